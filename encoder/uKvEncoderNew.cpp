// Opens to a file or a caller's device with pass-through audio and subtitle streams, and the
// adds that take caller-stamped frames, bitmaps and encoded packets.
#include "FileNameBytes.h"
#include "uKvEncoder.h"

#include <QDebug>
#include <QIODevice>
#include <QImage>

#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

// Size in bytes, 32 KiB, of the buffer through which muxed output reaches a caller's device.
// OpenMemoryOutput uses it for the allocation and for the size it tells FFmpeg; the two must
// agree, or FFmpeg would write past the end.
constexpr int kMemoryIOBufferSize = 0x8000;

// Compares the trimmed, lower-cased name with the entries in order and returns the first match, so
// "  AAC " finds aac. Table names must be written in lower case, or they could not match. An empty
// or unknown name gives AV_CODEC_ID_NONE, which AddAudioStream and AddSubtitleStream turn into a
// failed open.
template <typename Table>
AVCodecID LookUp(const Table& table, const QString& name)
{
    const QString key = name.trimmed().toLower();
    for (const auto& entry : table)
        if (key == QLatin1String(entry.name))
            return entry.id;
    return AV_CODEC_ID_NONE;
}

// One row of a name table. Rows may share an id, which is how aliases work. LookUp reads the
// fields by these exact names.
struct TNamedCodec {
    const char* name;
    AVCodecID id;
};

}  // namespace

// The bare name pcm means 16-bit little-endian; the 24-bit and 32-bit forms have to be named in
// full, because the bit depth passed to the open plays no part in this choice.
AVCodecID AudioCodecIDFromName(const QString& name)
{
    static const TNamedCodec kTable[] = {
        {"aac", AV_CODEC_ID_AAC},       {"mp3", AV_CODEC_ID_MP3},
        {"mp2", AV_CODEC_ID_MP2},       {"opus", AV_CODEC_ID_OPUS},
        {"pcm", AV_CODEC_ID_PCM_S16LE}, {"pcm_s16le", AV_CODEC_ID_PCM_S16LE},
        {"pcm_s24le", AV_CODEC_ID_PCM_S24LE}, {"pcm_s32le", AV_CODEC_ID_PCM_S32LE},
    };
    return LookUp(kTable, name);
}

// Aliases share an id: srt and subrip both give AV_CODEC_ID_SUBRIP. The names ass and ssa look
// like such a pair but keep separate ids.
AVCodecID SubtitleCodecIDFromName(const QString& name)
{
    static const TNamedCodec kTable[] = {
        {"mov_text", AV_CODEC_ID_MOV_TEXT},   {"movtext", AV_CODEC_ID_MOV_TEXT},
        {"subrip", AV_CODEC_ID_SUBRIP},       {"srt", AV_CODEC_ID_SUBRIP},
        {"ass", AV_CODEC_ID_ASS},             {"ssa", AV_CODEC_ID_SSA},
        {"webvtt", AV_CODEC_ID_WEBVTT},       {"vtt", AV_CODEC_ID_WEBVTT},
        {"text", AV_CODEC_ID_TEXT},           {"dvd_subtitle", AV_CODEC_ID_DVD_SUBTITLE},
        {"dvdsub", AV_CODEC_ID_DVD_SUBTITLE}, {"dvb_subtitle", AV_CODEC_ID_DVB_SUBTITLE},
        {"dvbsub", AV_CODEC_ID_DVB_SUBTITLE},
    };
    return LookUp(kTable, name);
}

// Write callback of the I/O context made in OpenMemoryOutput, with the address of
// m_OutputMemoryStream as opaque. The bytes land at the device's current position, so the place
// depends on the last write or MemoryStreamSeek. A negative return tells FFmpeg that the write
// failed.
int MemoryStreamWritePacket(void* opaque, uint8_t* buf, int buf_size)
{
    auto* target = static_cast<TMemoryStreamTarget*>(opaque);
    if (!target || !target->Stream || !buf || buf_size < 0)
        return AVERROR(EINVAL);
    if (buf_size == 0)
        return 0;
    // A short write is a failure the muxer must see, not a success.
    if (target->Stream->write(reinterpret_cast<const char*>(buf), buf_size) != buf_size)
        return AVERROR(EIO);
    return buf_size;
}

// Seek callback that goes with MemoryStreamWritePacket; it adds Base to get a device position and
// takes it off again for the answer. With Base 100 and a device of 350 bytes, the output size is
// 250, SEEK_SET 0 goes to device byte 100, and SEEK_END -10 gives output position 240, device byte
// 340.
int64_t MemoryStreamSeek(void* opaque, int64_t offset, int whence)
{
    auto* target = static_cast<TMemoryStreamTarget*>(opaque);
    if (!target || !target->Stream)
        return -1;
    // Positions count from where the output began, so a muxer that seeks back to finish its
    // header never touches what the device held before.
    const int64_t size = std::max<int64_t>(0, target->Stream->size() - target->Base);
    int64_t position = 0;
    // AVSEEK_FORCE is a flag that can be or'ed into whence; left in, it would send a valid request
    // to the default branch. AVSEEK_SIZE asks for the length and must return without moving the
    // device.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size;
    case SEEK_SET: position = offset; break;
    case SEEK_CUR: position = target->Stream->pos() - target->Base + offset; break;
    case SEEK_END: position = size + offset; break;
    default: return -1;
    }
    // A position before the output's start is refused even where the device has bytes: with Base
    // 100, position -20 would be device byte 80.
    if (position < 0 || !target->Stream->seek(target->Base + position))
        return -1;
    return position;
}

// The null device makes OpenEncoderNew write to OutputFile and let FFmpeg pick the container from
// that name. Empty audio and subtitle settings make it skip both streams.
bool KvEncoder::OpenEncoderNoAudioNew(const QString& OutputFile, const QString& VideoCodecName,
                                      const QString& OutputPixelFormatName, double OutputFrameRate, int SourceWidth,
                                      int SourceHeight, int SourcePixelFormat, int GOPSize, int MaxBFrames)
{
    return OpenEncoderNew(nullptr, {}, OutputFile,
                          {VideoCodecName, OutputPixelFormatName, OutputFrameRate, SourceWidth, SourceHeight,
                           SourcePixelFormat, true, GOPSize, MaxBFrames},
                          {}, {});
}

bool KvEncoder::OpenEncoderNoAudioNew(QIODevice* OutputStream, const QString& OutputContainer,
                                      const QString& VideoCodecName, const QString& OutputPixelFormatName,
                                      double OutputFrameRate, int SourceWidth, int SourceHeight,
                                      int SourcePixelFormat, int GOPSize, int MaxBFrames)
{
    // OpenEncoderNew reads a null device as "write to a file", so a null from the caller has to
    // stop here; otherwise it would go on with an empty file name.
    if (!OutputStream)
        return false;
    return OpenEncoderNew(OutputStream, OutputContainer, {},
                          {VideoCodecName, OutputPixelFormatName, OutputFrameRate, SourceWidth, SourceHeight,
                           SourcePixelFormat, true, GOPSize, MaxBFrames},
                          {}, {});
}

// An empty audio codec name, or a rate or channel count of zero or less, is no error: the open
// goes on without an audio track. A name that AudioCodecIDFromName does not know fails the whole
// open.
bool KvEncoder::OpenEncoderWithAudioNew(const QString& OutputFile, const QString& VideoCodecName,
                                        const QString& OutputPixelFormatName, double OutputFrameRate,
                                        int SourceWidth, int SourceHeight, int SourcePixelFormat,
                                        const QString& AudioCodecName, int AudioSampleRate, int AudioBitDepth,
                                        int AudioChannels, int GOPSize, int MaxBFrames)
{
    return OpenEncoderNew(nullptr, {}, OutputFile,
                          {VideoCodecName, OutputPixelFormatName, OutputFrameRate, SourceWidth, SourceHeight,
                           SourcePixelFormat, true, GOPSize, MaxBFrames},
                          {AudioCodecName, AudioSampleRate, AudioBitDepth, AudioChannels}, {});
}

bool KvEncoder::OpenEncoderWithAudioNew(QIODevice* OutputStream, const QString& OutputContainer,
                                        const QString& VideoCodecName, const QString& OutputPixelFormatName,
                                        double OutputFrameRate, int SourceWidth, int SourceHeight,
                                        int SourcePixelFormat, const QString& AudioCodecName, int AudioSampleRate,
                                        int AudioBitDepth, int AudioChannels, int GOPSize, int MaxBFrames)
{
    if (!OutputStream)
        return false;
    return OpenEncoderNew(OutputStream, OutputContainer, {},
                          {VideoCodecName, OutputPixelFormatName, OutputFrameRate, SourceWidth, SourceHeight,
                           SourcePixelFormat, true, GOPSize, MaxBFrames},
                          {AudioCodecName, AudioSampleRate, AudioBitDepth, AudioChannels}, {});
}

// SubtitleExtraData is copied into the stream during this call, so the caller may free it
// afterwards. With an empty subtitle codec name the track is left out and the other subtitle
// arguments are not checked.
bool KvEncoder::OpenEncoderWithAudioAndSubtitlesNew(
    const QString& OutputFile, const QString& VideoCodecName, const QString& OutputPixelFormatName,
    double OutputFrameRate, int SourceWidth, int SourceHeight, int SourcePixelFormat, const QString& AudioCodecName,
    int AudioSampleRate, int AudioBitDepth, int AudioChannels, const QString& SubtitleCodecName,
    int SubtitleTimeBaseNum, int SubtitleTimeBaseDen, const void* SubtitleExtraData, int SubtitleExtraDataSize,
    int GOPSize, int MaxBFrames)
{
    return OpenEncoderNew(nullptr, {}, OutputFile,
                          {VideoCodecName, OutputPixelFormatName, OutputFrameRate, SourceWidth, SourceHeight,
                           SourcePixelFormat, true, GOPSize, MaxBFrames},
                          {AudioCodecName, AudioSampleRate, AudioBitDepth, AudioChannels},
                          {SubtitleCodecName, SubtitleTimeBaseNum, SubtitleTimeBaseDen, SubtitleExtraData,
                           SubtitleExtraDataSize});
}

bool KvEncoder::OpenEncoderWithAudioAndSubtitlesNew(
    QIODevice* OutputStream, const QString& OutputContainer, const QString& VideoCodecName,
    const QString& OutputPixelFormatName, double OutputFrameRate, int SourceWidth, int SourceHeight,
    int SourcePixelFormat, const QString& AudioCodecName, int AudioSampleRate, int AudioBitDepth, int AudioChannels,
    const QString& SubtitleCodecName, int SubtitleTimeBaseNum, int SubtitleTimeBaseDen,
    const void* SubtitleExtraData, int SubtitleExtraDataSize, int GOPSize, int MaxBFrames)
{
    if (!OutputStream)
        return false;
    return OpenEncoderNew(OutputStream, OutputContainer, {},
                          {VideoCodecName, OutputPixelFormatName, OutputFrameRate, SourceWidth, SourceHeight,
                           SourcePixelFormat, true, GOPSize, MaxBFrames},
                          {AudioCodecName, AudioSampleRate, AudioBitDepth, AudioChannels},
                          {SubtitleCodecName, SubtitleTimeBaseNum, SubtitleTimeBaseDen, SubtitleExtraData,
                           SubtitleExtraDataSize});
}

// Common end of the public opens. It closes the previous output, creates the container context,
// adds the streams, connects the file or device and writes the header, in that order. A failure at
// any step returns false; once the context exists, CloseEncoder also clears what was built so far.
bool KvEncoder::OpenEncoderNew(QIODevice* OutputStream, const QString& OutputContainer, const QString& OutputFile,
                               const TVideoSettings& video, const TAudioSettings& audio,
                               const TSubtitleSettings& subtitles)
{
    if (!m_Loaded)
        return false;
    // The previous output ends here, before the new settings are checked, so a refused open still
    // leaves the earlier recording closed.
    CloseEncoder();
    m_WroteHeader = false;
    // Asked before anything is allocated: a video codec without an encoder in this FFmpeg build
    // ends the open early.
    if (!avcodec_find_encoder(FindCodecID(video.codecName)))
        return false;

    AVFormatContext* raw = nullptr;
    if (OutputStream) {
        const QByteArray container = OutputContainer.trimmed().toUtf8();
        // A device has no file name to guess from, so the container must be named; a blank name is
        // refused.
        if (container.isEmpty()
            || avformat_alloc_output_context2(&raw, nullptr, container.constData(), nullptr) < 0)
            return false;
    } else if (avformat_alloc_output_context2(&raw, nullptr, nullptr, FileNameToBytes(OutputFile).constData()) < 0) {
        return false;
    }
    // From here m_FmtCtx owns the context, and the Add and Open helpers below reach it through
    // that member.
    m_FmtCtx.reset(raw);

    // The && chain fixes the order and stops at the first failure. Streams come before the header
    // because the header describes them, and the output must be connected before anything can be
    // written. Each optional track passes as true when its settings are blank, so leaving it out
    // does not break the chain.
    const bool opened =
        AddVideoStream(video)
        && (audio.codecName.trimmed().isEmpty() || audio.sampleRate <= 0 || audio.channels <= 0
            || AddAudioStream(audio))
        && (subtitles.codecName.trimmed().isEmpty() || AddSubtitleStream(subtitles))
        && (OutputStream ? OpenMemoryOutput(OutputStream) : OpenFileOutput(OutputFile))
        && WriteHeaderAndFrame(video.inFormat);
    if (!opened)
        CloseEncoder();
    return opened;
}

// Describes a track whose packets arrive already encoded through AddPacketNew; no encoder is
// opened for it. The stream belongs to m_FmtCtx, and m_AudioStream is just a pointer into it.
bool KvEncoder::AddAudioStream(const TAudioSettings& audio)
{
    const AVCodecID id = AudioCodecIDFromName(audio.codecName);
    if (id == AV_CODEC_ID_NONE)
        return false;
    // The stream gets no codec configuration: these muxers would write an AAC or Opus header
    // without it and the track could not be decoded.
    const QString muxer = QString::fromUtf8(m_FmtCtx->oformat->name);
    if ((id == AV_CODEC_ID_AAC || id == AV_CODEC_ID_OPUS)
        && QStringList({"mp4", "mov", "matroska", "webm"}).contains(muxer)) {
        qDebug() << "Pass-through" << audio.codecName << "needs codec configuration that" << muxer
                 << "cannot do without";
        return false;
    }
    m_AudioStream = avformat_new_stream(m_FmtCtx.get(), nullptr);
    if (!m_AudioStream)
        return false;
    AVCodecParameters* par = m_AudioStream->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = id;
    par->sample_rate = audio.sampleRate;
    av_channel_layout_default(&par->ch_layout, audio.channels);
    par->bits_per_coded_sample = audio.bitDepth;
    // For 2 channels of 16 bits this gives 4 bytes per sample frame. The bit rate below is the
    // uncompressed one, 48000 * 2 * 16 = 1536000, multiplied in 64 bits so that large values do
    // not overflow an int.
    par->block_align = audio.channels * (audio.bitDepth / 8);
    par->bit_rate = int64_t(audio.sampleRate) * audio.channels * audio.bitDepth;
    // Zero leaves the choice of tag to the muxer, which knows what its container expects.
    par->codec_tag = 0;
    // One tick per sample. This is a request: writing the header may put the muxer's own time base
    // in its place, so later code must read it from the stream.
    m_AudioStream->time_base = AVRational{1, audio.sampleRate};
    return true;
}

bool KvEncoder::AddSubtitleStream(const TSubtitleSettings& subtitles)
{
    // Pointer and size must agree: null with 0 is fine, while null with 10 or a pointer with 0 is
    // refused. A time base with a zero or negative part could not be used to rescale stamps.
    if (subtitles.tbNum <= 0 || subtitles.tbDen <= 0 || subtitles.extraDataSize < 0
        || (subtitles.extraData != nullptr) != (subtitles.extraDataSize > 0))
        return false;
    const AVCodecID id = SubtitleCodecIDFromName(subtitles.codecName);
    if (id == AV_CODEC_ID_NONE)
        return false;
    m_SubtitleStream = avformat_new_stream(m_FmtCtx.get(), nullptr);
    if (!m_SubtitleStream)
        return false;
    AVCodecParameters* par = m_SubtitleStream->codecpar;
    par->codec_type = AVMEDIA_TYPE_SUBTITLE;
    par->codec_id = id;
    par->codec_tag = 0;
    m_SubtitleStream->time_base = AVRational{subtitles.tbNum, subtitles.tbDen};
    if (subtitles.extraData) {
        // FFmpeg's parsers read up to the padding past the end; it must be zero.
        par->extradata = static_cast<uint8_t*>(av_mallocz(size_t(subtitles.extraDataSize) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par->extradata)
            return false;
        std::memcpy(par->extradata, subtitles.extraData, size_t(subtitles.extraDataSize));
        // The codec parameters own this block and free it with the stream, which is why it comes
        // from FFmpeg's allocator. The size leaves out the padding: 20 bytes of data are recorded
        // as 20.
        par->extradata_size = subtitles.extraDataSize;
    }
    return true;
}

bool KvEncoder::OpenMemoryOutput(QIODevice* OutputStream)
{
    // Muxers may go back to complete their headers, so a device that cannot seek, such as a
    // socket, is refused.
    if (!OutputStream->isWritable() || OutputStream->isSequential())
        return false;
    // The current position becomes Base, so output is placed after whatever the caller wrote
    // before. The target is a member because the I/O context keeps its address and uses it on
    // later writes; a local would be gone by then.
    m_OutputMemoryStream = TMemoryStreamTarget{OutputStream, OutputStream->pos()};
    ff::AvBuffer buffer(static_cast<uint8_t*>(av_malloc(kMemoryIOBufferSize)));
    if (!buffer)
        return false;
    // The 1 makes the context writable, and no read callback is given. If this fails, buffer still
    // owns the memory and frees it on return.
    AVIOContext* io = avio_alloc_context(buffer.get(), kMemoryIOBufferSize, 1, &m_OutputMemoryStream, nullptr,
                                         MemoryStreamWritePacket, MemoryStreamSeek);
    if (!io)
        return false;
    buffer.release();  // the I/O context owns it now (and may replace it)
    m_OutputAVIOContext.reset(io);
    m_FmtCtx->pb = io;
    // Tells libavformat that pb was supplied from outside, so it does not close it as its own;
    // m_OutputAVIOContext holds it instead.
    m_FmtCtx->flags |= AVFMT_FLAG_CUSTOM_IO;
    return true;
}

bool KvEncoder::AddFrameNew(const void* FrameData, int FrameDataSize, int FrameWidth, int FrameHeight,
                            int FramePixelFormat, int64_t FramePTS, int64_t, int64_t FrameDuration)
{
    // The converter was made for the open's layout; another one would be read as garbage.
    if (FramePixelFormat != m_InFormat)
        return false;
    // A negative FramePTS takes m_FrameIndex as its stamp; 0 is a real stamp and is kept.
    // AddPacketNew numbers video packets from the same counter.
    return EncodeFrame(FrameData, FrameDataSize, FrameWidth, FrameHeight,
                       TFrameStamps{FramePTS >= 0 ? FramePTS : m_FrameIndex, FrameDuration, TStampBase::Encoder});
}

bool KvEncoder::AddImageNew(const void* ImageData, int ImageDataSize, int ImageWidth, int ImageHeight,
                            int ImagePixelFormat, int64_t ImagePTS, int64_t ImageDTS, int64_t ImageDuration)
{
    return AddFrameNew(ImageData, ImageDataSize, ImageWidth, ImageHeight, ImagePixelFormat, ImagePTS, ImageDTS,
                       ImageDuration);
}

// Converts the image in place, so the caller's QImage is left in BGR888. That matches
// AV_PIX_FMT_BGR24 byte for byte, so AddFrameNew accepts it only if the encoder was opened with
// that source format.
bool KvEncoder::AddImageNew(QImage& Image, int64_t ImagePTS, int64_t ImageDTS, int64_t ImageDuration)
{
    if (Image.isNull() || Image.width() <= 0 || Image.height() <= 0)
        return false;
    Image.convertTo(QImage::Format_BGR888);
    // QImage pads its rows to 4 bytes, so they are copied one by one into a block without gaps: at
    // width 5 a row has 15 bytes of pixels but takes 16 in the image.
    const int rowBytes = Image.width() * 3;
    QByteArray packed(qsizetype(rowBytes) * Image.height(), Qt::Uninitialized);
    for (int y = 0; y < Image.height(); ++y)
        std::memcpy(packed.data() + qsizetype(y) * rowBytes, Image.constScanLine(y), size_t(rowBytes));
    return AddFrameNew(packed.constData(), int(packed.size()), Image.width(), Image.height(), AV_PIX_FMT_BGR24,
                       ImagePTS, ImageDTS, ImageDuration);
}

// Writes a packet the caller encoded, without passing it through an encoder. Stamps and duration
// count in the source time base, which goes to WriteRawPacket along with them.
bool KvEncoder::AddPacketNew(const void* PacketData, int PacketDataSize, int64_t PacketPTS, int64_t PacketDTS,
                             int64_t PacketDuration, int PacketFlags, int SourceTimeBaseNum, int SourceTimeBaseDen,
                             const QString& PacketMediaType)
{
    if (!PacketData || PacketDataSize <= 0 || !m_FmtCtx)
        return false;
    const QString type = PacketMediaType.trimmed().toLower();
    // Video is the default: an empty type, or one not named below, goes to the video stream.
    // Stream and counter must be switched together, or one track would be numbered from another's
    // count.
    AVStream* stream = m_VideoStream;
    int64_t* counter = &m_FrameIndex;
    if (type == QLatin1String("audio")) {
        stream = m_AudioStream;
        counter = &m_AudioPacketIndex;
    } else if (type == QLatin1String("subtitle") || type == QLatin1String("subtitles")) {
        stream = m_SubtitleStream;
        counter = &m_SubtitlePacketIndex;
    }
    // Null when the open left this track out; the packet is refused.
    if (!stream)
        return false;
    // With the counter at 7 and both stamps negative, PTS and DTS become 7. With PTS 100 and DTS
    // -1, DTS becomes 100. A negative duration becomes 1, while 0 is kept.
    const int64_t pts = PacketPTS < 0 ? *counter : PacketPTS;
    const int64_t dts = PacketDTS < 0 ? pts : PacketDTS;
    const int64_t duration = PacketDuration < 0 ? 1 : PacketDuration;
    if (!WriteRawPacket(stream, PacketData, PacketDataSize, pts, dts, duration, PacketFlags,
                        AVRational{SourceTimeBaseNum, SourceTimeBaseDen}))
        return false;
    // Moves on once the packet is written, so a failed one can be sent again under the same
    // number. A missing DTS alone also counts, even though the counter supplied no stamp then.
    if (PacketPTS < 0 || PacketDTS < 0)
        ++*counter;
    return true;
}
