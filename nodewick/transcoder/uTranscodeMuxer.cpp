// The output file, numbered files or memory of a run.
#include "uTranscodeMuxer.h"

#include "FileNameBytes.h"
#include "uMuxerOutput.h"

#include <QFile>

namespace {
// Bytes of buffer for each device context: what FFmpeg writes gathers here before it goes out
// through WriteDevice.
constexpr int kDeviceBufferSize = 64 * 1024;
}

TTranscodeMuxer::TTranscodeMuxer(AVFormatContext* ctx, const QString& path, QIODevice* device)
    : m_Ctx(ctx), m_Path(path), m_Device(device)
{
}

TTranscodeMuxer::~TTranscodeMuxer()
{
    // A run that ended early leaves the I/O open: close it before the contexts go.
    if (!m_Finished && m_Ctx->pb && !(m_Ctx->flags & AVFMT_FLAG_CUSTOM_IO)
        && !(m_Ctx->oformat->flags & AVFMT_NOFILE))
        avio_closep(&m_Ctx->pb);
    // A device context belongs to m_DeviceContexts, which goes away with this object. The pointer
    // is cleared so that the caller, who frees m_Ctx later, doesn't find I/O that is already gone.
    if (m_Ctx->flags & AVFMT_FLAG_CUSTOM_IO)
        m_Ctx->pb = nullptr;
}

AVIOContext* TTranscodeMuxer::MakeDeviceContext()
{
    auto* buffer = static_cast<unsigned char*>(av_malloc(kDeviceBufferSize));
    if (!buffer)
        return nullptr;
    // The 1 makes the context write-only, so there is no read callback. A sequential device gets
    // no seek callback, which tells FFmpeg that the output cannot be rewound.
    AVIOContext* io = avio_alloc_context(buffer, kDeviceBufferSize, 1, this, nullptr, WriteDevice,
                                         m_Device->isSequential() ? nullptr : SeekDevice);
    // Until the context exists the buffer still belongs to this function, so a failure has to free
    // it here.
    if (!io) {
        av_free(buffer);
        return nullptr;
    }
    m_DeviceContexts.emplace_back(io);
    return io;
}

int TTranscodeMuxer::Open()
{
    // Every file the muxer opens itself (image sequences) goes through the hooks.
    m_DefaultOpen = m_Ctx->io_open;
    // The defaults are saved before they are replaced because both hooks call them for real files.
    // The hooks find this object through opaque, so it must be set before the muxer opens
    // anything.
    m_DefaultClose = m_Ctx->io_close2;
    m_Ctx->opaque = this;
    m_Ctx->io_open = OpenHook;
    m_Ctx->io_close2 = CloseHook;
    if (m_Ctx->oformat->flags & AVFMT_NOFILE)
        return 0;
    if (m_Device) {
        // A device that is already open is used from its current position. Nothing in this class
        // closes the device.
        if (!m_Device->isOpen() && !m_Device->open(QIODevice::WriteOnly))
            return AVERROR(EIO);
        m_Ctx->pb = MakeDeviceContext();
        // From here on the flag tells Finish, RemoveOutputs and the destructor that pb is a device
        // context, which avio_closep must not touch.
        m_Ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
        return m_Ctx->pb ? 0 : AVERROR(ENOMEM);
    }
    // Only a file this run opened is ever removed again.
    const int opened = OpenMuxerFile(m_Ctx, m_Path);
    if (opened >= 0)
        m_Written << m_Path;
    return opened;
}

int TTranscodeMuxer::WriteHeader(AVDictionary** options)
{
    const int result = avformat_write_header(m_Ctx, options);
    // FFmpeg reports success with zero or a positive code, so only a negative one means that no
    // header was written.
    m_HeaderWritten = result >= 0;
    return result;
}

int TTranscodeMuxer::Write(AVPacket* packet)
{
    // The muxer may hold packets back to interleave them, so an error returned here can stem from
    // an earlier packet.
    int result = av_interleaved_write_frame(m_Ctx, packet);
    if (result >= 0 && m_Ctx->pb && m_Ctx->pb->error < 0)
        result = m_Ctx->pb->error;
    // Numbered files are closed in CloseHook and their failures show only in this flag, not in
    // m_Ctx->pb.
    if (result >= 0 && m_DeviceFailed)
        result = AVERROR(EIO);
    return result;
}

bool TTranscodeMuxer::Finish()
{
    // Set before the work, so that the destructor and RemoveOutputs leave pb alone even when the
    // trailer fails.
    m_Finished = true;
    if (m_Ctx->flags & AVFMT_FLAG_CUSTOM_IO) {
        const bool written = av_write_trailer(m_Ctx) >= 0;
        // The error can be judged only after the flush, since the last buffered bytes reach the
        // device here.
        avio_flush(m_Ctx->pb);
        const bool ok = written && m_Ctx->pb->error >= 0 && !m_DeviceFailed;
        m_Ctx->pb = nullptr;
        return ok;
    }
    // The flag is read after the call on the left, because closing files there can still set it
    // through CloseHook.
    return FinishMuxerFile(m_Ctx) && !m_DeviceFailed;
}

void TTranscodeMuxer::RemoveOutputs()
{
    // The file is closed first: Windows refuses to delete a file that is still open.
    if (!m_Finished && m_Ctx->pb && !(m_Ctx->flags & AVFMT_FLAG_CUSTOM_IO)
        && !(m_Ctx->oformat->flags & AVFMT_NOFILE))
        avio_closep(&m_Ctx->pb);
    for (const QString& path : m_Written)
        QFile::remove(path);
    m_Written.clear();
}

int TTranscodeMuxer::OpenHook(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                              AVDictionary** options)
{
    auto* self = static_cast<TTranscodeMuxer*>(s->opaque);
    if (self->m_Device) {
        *pb = self->MakeDeviceContext();
        // With a device the url is ignored: the files of a sequence follow one another into the
        // same device.
        return *pb ? 0 : AVERROR(ENOMEM);
    }
    const int result = self->m_DefaultOpen(s, pb, url, flags, options);
    if (result >= 0 && (flags & AVIO_FLAG_WRITE))
        self->m_Written << FileNameFromBytes(QByteArray(url));
    return result;
}

int TTranscodeMuxer::CloseHook(AVFormatContext* s, AVIOContext* pb)
{
    auto* self = static_cast<TTranscodeMuxer*>(s->opaque);
    if (self->m_Device) {
        // The context stays with the muxer object; only what it buffered goes out now.
        avio_flush(pb);
        if (pb->error < 0)
            self->m_DeviceFailed = true;
        return 0;
    }
    // Flushed before the close, while the context still exists and its error can be read.
    avio_flush(pb);
    const bool failed = pb->error < 0;
    const int result = self->m_DefaultClose ? self->m_DefaultClose(s, pb) : avio_close(pb);
    // A full disk shows up here for each numbered file.
    if (failed || result < 0)
        self->m_DeviceFailed = true;
    return result;
}

int TTranscodeMuxer::WriteDevice(void* opaque, uint8_t* buffer, int size)
{
    auto* self = static_cast<TTranscodeMuxer*>(opaque);
    const qint64 written = self->m_Device->write(reinterpret_cast<const char*>(buffer), size);
    // A short write counts as a failure too. The flag outlives the context, so Write and Finish
    // still see it later.
    if (written != size) {
        self->m_DeviceFailed = true;
        return AVERROR(EIO);
    }
    return size;
}

int64_t TTranscodeMuxer::SeekDevice(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<TTranscodeMuxer*>(opaque);
    QIODevice* device = self->m_Device;
    // AVSEEK_FORCE is only a hint and is masked off. AVSEEK_SIZE asks for the size and moves
    // nothing. The other cases turn offset into an absolute position: SEEK_END with -10 on a
    // device of 100 bytes seeks to 90 and returns 90.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return device->size();
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += device->pos();
        break;
    case SEEK_END:
        offset += device->size();
        break;
    default:
        return AVERROR(EINVAL);
    }
    return device->seek(offset) ? offset : AVERROR(EIO);
}
