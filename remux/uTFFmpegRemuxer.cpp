// The remuxer object: construction, inputs, the codec-to-format table, the small queries and the
// stream-backed custom I/O that the memory- and file-stream operations share.
#include "uTFFmpegRemuxer.h"

#include "uLocalMediaInput.h"

#include <QDebug>

extern "C" {
#include <libavutil/avutil.h>
}

#include <cmath>
#include <initializer_list>

void RemuxDebugOut(const QString& text)
{
    // noquote() keeps qDebug from putting the text in quotes and escaping its special characters.
    qDebug().noquote() << text;
}

namespace {

constexpr int kIOBufferSize = 32768;

// The program runs on the libraries it was built against: a different major version means a
// different binary interface, which is what a failed load meant where libraries were loaded by name.
bool LibrariesMatch()
{
    // The functions report the library present at run time, the macros the headers used for the
    // build. All three majors must agree; minor differences pass.
    return AV_VERSION_MAJOR(avformat_version()) == LIBAVFORMAT_VERSION_MAJOR
           && AV_VERSION_MAJOR(avcodec_version()) == LIBAVCODEC_VERSION_MAJOR
           && AV_VERSION_MAJOR(avutil_version()) == LIBAVUTIL_VERSION_MAJOR;
}

const QString kNotLoaded = QStringLiteral("Failed to load DLL");

}  // namespace

TFFmpegRemuxer::TFFmpegRemuxer(const QString& AOutputFile, TRemuxProgressCallback Callback, void* CallbackParam,
                               bool forceNotLoaded)
    : FOutputFile(AOutputFile), FCallback(std::move(Callback)), FCallbackParam(CallbackParam)
{
    // When this fails, the four input lists are never created and stay null. Each method that uses
    // them has to check m_Loaded or call RequireLoaded() first.
    m_Loaded = !forceNotLoaded && LibrariesMatch();
    if (!m_Loaded) {
        m_LastError = kNotLoaded;
        return;
    }
    FInputs = std::make_unique<QStringList>();
    FForceFormats = std::make_unique<QStringList>();
    FTimeBases = std::make_unique<QStringList>();
    FHasBFrame = std::make_unique<TIntList>();
}

TFFmpegRemuxer::~TFFmpegRemuxer() = default;

void TFFmpegRemuxer::RequireLoaded() const
{
    // For operations that raise; the query methods test m_Loaded themselves and return an empty
    // string instead.
    if (!m_Loaded)
        throw ERemuxError(kNotLoaded);
}

void TFFmpegRemuxer::AddInput(const QString& FilePath, const QString& ForceFormat, const QString& TimeBase,
                              int BFrameCount)
{
    // Comes before the appends, because the list pointers are null on an object that is not
    // loaded.
    RequireLoaded();
    // The four lists run in parallel: entry n of each describes input n, so an input must be added
    // to all of them, even with empty texts.
    FInputs->append(FilePath);
    FForceFormats->append(ForceFormat);
    FTimeBases->append(TimeBase);
    FHasBFrame->Add(BFrameCount);
    // One input with B-frames is enough to set the flag, and later inputs without them don't clear
    // it.
    if (BFrameCount > 0)
        m_HasBFrame = 1;
}

int64_t TFFmpegRemuxer::GetTicksPerFrame(int a, double x)
{
    // x must not be zero. 90000 ticks at 29.97 give 3003.003 and so 3003, while an exact half such
    // as 5 / 2 goes to the even 2.
    return RoundHalfEven(double(a) / x);
}

// Tries the table, then the codec's name for PCM and ADPCM, then falls back to Matroska, so muxer
// is set on every path. The extension alone does not determine the muxer: ".m4a" is written by
// "mp4", and the still image formats share "image2".
QString TFFmpegRemuxer::GetFormatFromCodecID(int codecId, QString& muxer)
{
    struct Row {
        std::initializer_list<AVCodecID> ids;
        const char* extension;
        const char* muxer;
    };
    static const Row rows[] = {
        {{AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO}, ".mpg", "mpeg"},
        {{AV_CODEC_ID_MJPEG, AV_CODEC_ID_MSMPEG4V1, AV_CODEC_ID_MSMPEG4V2, AV_CODEC_ID_MSMPEG4V3, AV_CODEC_ID_CINEPAK,
          AV_CODEC_ID_MSVIDEO1, AV_CODEC_ID_LAGARITH},
         ".avi", "avi"},
        {{AV_CODEC_ID_MPEG4, AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_AV1}, ".mp4", "mp4"},
        {{AV_CODEC_ID_WMV1, AV_CODEC_ID_WMV2, AV_CODEC_ID_VC1, AV_CODEC_ID_WMV3, AV_CODEC_ID_WMV3IMAGE}, ".wmv", "asf"},
        {{AV_CODEC_ID_FLV1}, ".flv", "flv"},
        {{AV_CODEC_ID_QTRLE, AV_CODEC_ID_JPEG2000, AV_CODEC_ID_PRORES}, ".mov", "mov"},
        {{AV_CODEC_ID_PNG}, ".png", "image2"},
        {{AV_CODEC_ID_BMP}, ".bmp", "image2"},
        {{AV_CODEC_ID_TIFF}, ".tiff", "image2"},
        {{AV_CODEC_ID_GIF}, ".gif", "gif"},
        {{AV_CODEC_ID_VP8, AV_CODEC_ID_VP9}, ".webm", "webm"},
        {{AV_CODEC_ID_WEBP}, ".webp", "webp"},
        {{AV_CODEC_ID_VP7}, ".mkv", "matroska"},
        {{AV_CODEC_ID_MP2, AV_CODEC_ID_MP3}, ".mp3", "mp3"},
        {{AV_CODEC_ID_AAC, AV_CODEC_ID_AAC_LATM}, ".aac", "adts"},
        {{AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3}, ".ac3", "ac3"},
        {{AV_CODEC_ID_VORBIS}, ".ogg", "ogg"},
        {{AV_CODEC_ID_FLAC}, ".flac", "flac"},
        {{AV_CODEC_ID_ALAC}, ".m4a", "mp4"},
        {{AV_CODEC_ID_OPUS}, ".opus", "opus"},
        {{AV_CODEC_ID_SSA, AV_CODEC_ID_ASS}, ".ass", "text"},
        {{AV_CODEC_ID_MOV_TEXT}, ".mp4", "mp4"},
        {{AV_CODEC_ID_HDMV_PGS_SUBTITLE}, ".sup", "m2ts"},
        {{AV_CODEC_ID_SRT, AV_CODEC_ID_SUBRIP}, ".srt", "text"},
        {{AV_CODEC_ID_WEBVTT}, ".vtt", "webvtt"},
        {{AV_CODEC_ID_BINTEXT, AV_CODEC_ID_XBIN, AV_CODEC_ID_BIN_DATA}, ".bin", "matroska"},
        {{AV_CODEC_ID_SMPTE_KLV}, ".klv", "mpegts"},
        {{AV_CODEC_ID_MPEG2TS, AV_CODEC_ID_MPEG4SYSTEMS}, ".ts", "mpegts"},
        {{AV_CODEC_ID_FFMETADATA}, ".ffmeta", "matroska"},
    };
    // The first row holding the id wins, so an id should stand in one row only.
    for (const Row& row : rows)
        for (AVCodecID id : row.ids)
            if (id == codecId) {
                muxer = QString::fromLatin1(row.muxer);
                return QString::fromLatin1(row.extension);
            }
    // PCM and ADPCM ids are matched by name: their numbers moved between library versions.
    if (const AVCodecDescriptor* d = avcodec_descriptor_get(AVCodecID(codecId))) {
        const QByteArray name(d->name);
        if (name.startsWith("pcm_") || name.startsWith("adpcm_")) {
            muxer = QStringLiteral("wav");
            return QStringLiteral(".wav");
        }
    }
    muxer = QStringLiteral("matroska");
    return QStringLiteral(".mkv");
}

QString TFFmpegRemuxer::GetFileExensionFromCodecID(int CodecID)
{
    if (!m_Loaded)
        return QString();
    QString muxer;
    return GetFormatFromCodecID(CodecID, muxer);
}

// Opens the file, finds the first stream of the wanted type and passes its codec id to
// GetFormatFromCodecID. Every failure returns an empty string, but only a failed open also leaves
// its reason in LastError().
QString TFFmpegRemuxer::GetFileExtensionFromInput(const QString& FilePath, const QString& ForceFormat,
                                                  TRemuxerStreamType StreamType)
{
    if (!m_Loaded)
        return QString();
    const AVInputFormat* format = nullptr;
    if (!ForceFormat.isEmpty()) {
        // An unknown demuxer name ends the query here rather than falling back to probing the
        // file.
        format = av_find_input_format(ForceFormat.toUtf8().constData());
        if (!format)
            return QString();
    }
    ff::InputFormat input;
    if (const int opened = OpenLocalMediaInput(FilePath, input, format); opened < 0) {
        m_LastError = LocalMediaOpenError(FilePath, opened);
        return QString();
    }
    // Some containers don't give the codec parameters in their header; this reads packets ahead to
    // fill them in before the streams are examined.
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return QString();
    // Indexed by TRemuxerStreamType, so the order here must follow that enum: video, audio,
    // subtitle, data.
    static const AVMediaType types[] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE,
                                        AVMEDIA_TYPE_DATA};
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (input->streams[i]->codecpar->codec_type == types[StreamType]) {
            QString muxer;
            return GetFormatFromCodecID(input->streams[i]->codecpar->codec_id, muxer);
        }
    return QString();
}

QString TFFmpegRemuxer::GetValidOutputFormats()
{
    if (!m_Loaded)
        return QString();
    QStringList names;
    // The iterator keeps its place in this pointer; null starts at the first muxer, and a null
    // result ends the list.
    void* it = nullptr;
    while (const AVOutputFormat* muxer = av_muxer_iterate(&it))
        names << QString::fromUtf8(muxer->name);
    return names.join(',');
}

QString TFFmpegRemuxer::GetEncodersShort()
{
    if (!m_Loaded)
        return QString();
    QStringList names;
    void* it = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&it))
        if (av_codec_is_encoder(codec))
            names << QString::fromUtf8(codec->name);
    return names.join(',');
}

QString TFFmpegRemuxer::GetEncodersFull()
{
    if (!m_Loaded)
        return QString();
    QString text;
    void* it = nullptr;
    // Each encoder's line ends in "\r\n", the last one included, and a codec without a long name
    // leaves nothing after the "|".
    while (const AVCodec* codec = av_codec_iterate(&it))
        if (av_codec_is_encoder(codec))
            text += QString::fromUtf8(codec->name) + '|' + QString::fromUtf8(codec->long_name ? codec->long_name : "")
                    + "\r\n";
    return text;
}

// Serves FFmpeg's read requests from the stream's present position. No exception may pass through
// FFmpeg's C code, so a failed read is turned into an error code.
int TFFmpegRemuxer::StreamReadPacket(void* opaque, uint8_t* buf, int buf_size)
{
    auto* stream = static_cast<TStream*>(opaque);
    try {
        const int64_t left = stream->Size() - stream->Position();
        // The end must be reported as AVERROR_EOF, because a read callback should not return 0.
        if (left <= 0)
            return AVERROR_EOF;
        // Cuts the request to what is left: with a 32768-byte buffer, 40000 bytes arrive as 32768,
        // then 7232, then the end of file.
        const int count = int(std::min<int64_t>(buf_size, left));
        stream->ReadBuffer(buf, count);
        return count;
    } catch (const std::exception&) {
        return AVERROR(EIO);
    }
}

int TFFmpegRemuxer::StreamWritePacket(void* opaque, uint8_t* buf, int buf_size)
{
    try {
        static_cast<TStream*>(opaque)->WriteBuffer(buf, buf_size);
        // WriteBuffer either takes the whole block or throws, so no partial count is reported;
        // FFmpeg sees any negative result as a failure.
        return buf_size;
    } catch (const std::exception&) {
        return -1;
    }
}

// Gives FFmpeg the stream's new position, or a negative error code. Muxers such as MP4 depend on
// it to go back and fill in sizes once the data is written.
int64_t TFFmpegRemuxer::StreamSeek(void* opaque, int64_t offset, int whence)
{
    auto* stream = static_cast<TStream*>(opaque);
    try {
        switch (whence) {
        case SEEK_SET:
            return stream->Seek(offset, TSeekOrigin::soBeginning);
        case SEEK_CUR:
            return stream->Seek(offset, TSeekOrigin::soCurrent);
        case SEEK_END:
            return stream->Seek(offset, TSeekOrigin::soEnd);
        // FFmpeg asks for the total size this way, and the position must stay where it is.
        case AVSEEK_SIZE:
            return stream->Size();
        default:
            return AVERROR(EINVAL);
        }
    } catch (const std::exception&) {
        return AVERROR(EIO);
    }
}

// Connects a TStream to a format context through the three callbacks above. The I/O context keeps
// only the stream's address, so the stream must live as long as the returned holder is in use.
ff::IOContext TFFmpegRemuxer::AttachStream(AVFormatContext* ctx, TStream& stream, bool write)
{
    // Has to come from av_malloc, because FFmpeg may free or replace the buffer itself later on.
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIOBufferSize));
    if (!buffer)
        throw ERemuxError(QStringLiteral("Failed to allocate IO buffer"));
    ff::IOContext io(avio_alloc_context(buffer, kIOBufferSize, write ? 1 : 0, &stream, &StreamReadPacket,
                                        write ? &StreamWritePacket : nullptr, &StreamSeek));
    if (!io) {
        // No context took the buffer over, so it is still this function's to free.
        av_free(buffer);
        throw ERemuxError(QStringLiteral("Failed to allocate AVIOContext"));
    }
    // The format context only borrows the pointer; ownership goes to the caller with the returned
    // holder.
    ctx->pb = io.get();
    // Tells libavformat that the I/O context belongs to the caller, so closing the input does not
    // close it too.
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    return io;
}
