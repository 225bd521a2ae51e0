// The encoder object, the name lookups and the classic frame path.
#include "uKvEncoder.h"

#include "uMuxerOutput.h"
#include "uThreadedScaler.h"

#include <QDebug>

#include <atomic>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

std::atomic<int> g_EncoderCount{0};

// Gives frame a buffer of its own for one picture of the encoder's size and format.
bool NewPictureBuffer(AVFrame* frame, const AVCodecContext* encoder)
{
    av_frame_unref(frame);
    frame->format = encoder->pix_fmt;
    frame->width = encoder->width;
    frame->height = encoder->height;
    return av_frame_get_buffer(frame, 0) >= 0;
}

// swscale's vector loads read up to AV_INPUT_BUFFER_PADDING_SIZE bytes past a picture's end.
// Within the page of its last byte that memory is mapped; past a page boundary (a buffer that
// ends where its mapping does) the read would fault. 4 KiB is the smallest page there is.
bool ReadsPastEndCrossPage(const uint8_t* data, int size)
{
    constexpr uintptr_t kPage = 4096;
    const uintptr_t last = reinterpret_cast<uintptr_t>(data) + uintptr_t(size) - 1;
    return last / kPage != (last + AV_INPUT_BUFFER_PADDING_SIZE) / kPage;
}

}  // namespace

void InitFPUMask()
{
    // The first encoder of the process masks every SSE floating-point exception (invalid,
    // denormal, divide by zero, overflow, underflow, precision), as codecs expect; nothing
    // restores it. Elsewhere the platform's default already masks them.
    if (++g_EncoderCount == 1) {
#if defined(__x86_64__)
        _mm_setcsr(_mm_getcsr() | 0x1F80);
#endif
    }
}

KvEncoder::KvEncoder() : KvEncoder(TLibraryState::Loaded) {}

KvEncoder::KvEncoder(TLibraryState state) : m_Loaded(state == TLibraryState::Loaded)
{
    if (m_Loaded)
        InitFPUMask();
}

KvEncoder::~KvEncoder()
{
    CloseEncoder();
}

AVCodecID KvEncoder::FindCodecID(const QString& name)
{
    const QByteArray key = name.trimmed().toLower().toUtf8();
    if (const AVCodec* decoder = avcodec_find_decoder_by_name(key.constData()))
        return decoder->id;
    if (const AVCodec* encoder = avcodec_find_encoder_by_name(key.constData()))
        return encoder->id;
    return AV_CODEC_ID_H264;
}

AVPixelFormat KvEncoder::FindPixelFormat(const QString& name)
{
    const AVPixelFormat format = av_get_pix_fmt(name.trimmed().toLower().toUtf8().constData());
    // The JPEG-range formats are deprecated in encoders: the range travels in color_range.
    if (format == AV_PIX_FMT_NONE || format == AV_PIX_FMT_YUVJ420P)
        return AV_PIX_FMT_YUV420P;
    return format;
}

AVRational KvEncoder::FrameRateToRational(double rate)
{
    // NTSC-family rates are exact fractions; a decimal approximation would drift over a recording.
    static const struct {
        double rate;
        AVRational fraction;
    } kFixed[] = {{29.97, {30000, 1001}},
                  {23.976, {24000, 1001}},
                  {59.94, {60000, 1001}},
                  {119.88, {120000, 1001}},
                  {14.985, {15000, 1001}}};
    for (const auto& entry : kFixed)
        if (std::fabs(rate - entry.rate) < 0.0001)
            return entry.fraction;
    return av_d2q(rate, 1000000);
}

QString KvEncoder::SupportedHardwareEncoders() const
{
    if (!m_Loaded)
        return {};
    QStringList names;
    for (AVHWDeviceType type = av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE); type != AV_HWDEVICE_TYPE_NONE;
         type = av_hwdevice_iterate_types(type))
        names << QString::fromUtf8(av_hwdevice_get_type_name(type));
    return names.join(',');
}

bool KvEncoder::OpenEncoder(const QString& OutputFile, const QString& CodecString, const QString& PixFmt,
                            double dFrameRate, int InWidth, int InHeight, int InFormat, int GOPSize,
                            int MaxBFrames)
{
    TVideoSettings video{CodecString, PixFmt, dFrameRate, InWidth, InHeight, InFormat, true, GOPSize, MaxBFrames};
    return OpenEncoderNew(nullptr, {}, OutputFile, video, {}, {});
}

bool KvEncoder::OpenEncoder(const QString& OutputFile, const QString& CodecString, const QString& PixFmt,
                            double dFrameRate, int InWidth, int InHeight, int InFormat, const QString&, int, int,
                            int)
{
    TVideoSettings video{CodecString, PixFmt, dFrameRate, InWidth, InHeight, InFormat, false, 0, 0};
    return OpenEncoderNew(nullptr, {}, OutputFile, video, {}, {});
}

bool KvEncoder::AddVideoStream(const TVideoSettings& video)
{
    const QString name = video.codecName.trimmed().toLower();
    const AVCodecID id = FindCodecID(name);
    const AVPixelFormat format = FindPixelFormat(video.pixFmtName);
    const AVRational rate = FrameRateToRational(video.frameRate);

    // An encoder named by library (a hardware encoder, libx265) is tried first; where it cannot
    // open (no device, no driver) the default encoder of the same codec takes over.
    std::vector<const AVCodec*> candidates;
    const AVCodec* named = avcodec_find_encoder_by_name(name.toUtf8().constData());
    if (named && named->id == id)
        candidates.push_back(named);
    if (const AVCodec* fallback = avcodec_find_encoder(id); fallback && fallback != named)
        candidates.push_back(fallback);
    if (candidates.empty())
        return false;

    m_VideoStream = avformat_new_stream(m_FmtCtx.get(), nullptr);
    if (!m_VideoStream)
        return false;
    m_VideoStream->id = int(m_FmtCtx->nb_streams) - 1;

    for (const AVCodec* codec : candidates) {
        if (codec->pix_fmts) {
            bool listed = false;
            for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
                listed = listed || *p == format;
            if (!listed)
                qDebug() << "Unsupported pixel format for this encoder!";
        }
        ff::CodecContext ctx(avcodec_alloc_context3(codec));
        if (!ctx)
            return false;
        ctx->codec_id = codec->id;
        ctx->codec_type = AVMEDIA_TYPE_VIDEO;
        ctx->codec_tag = 0;
        ctx->width = video.width;
        ctx->height = video.height;
        ctx->pix_fmt = format;
        ctx->time_base = AVRational{rate.den, rate.num};
        ctx->framerate = rate;
        // The name is looked up in any case, but only a lower-case "j" asks for full range.
        if (video.pixFmtName.contains(QLatin1Char('j')))
            ctx->color_range = AVCOL_RANGE_JPEG;
        if (video.setGop) {
            ctx->gop_size = video.gopSize;
            ctx->max_b_frames = video.maxBFrames;
        }
        ctx->bit_rate = 8000000;
        ctx->rc_max_rate = ctx->bit_rate;
        ctx->rc_buffer_size = int(2 * ctx->bit_rate);
        ctx->thread_count = 0;  // as many threads as the encoder finds useful
        if (m_FmtCtx->oformat->flags & AVFMT_GLOBALHEADER)
            ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(ctx.get(), codec, nullptr) >= 0) {
            m_CodecCtx = std::move(ctx);
            break;
        }
        qDebug() << "Encoder" << codec->name << "could not be opened";
    }
    if (!m_CodecCtx || avcodec_parameters_from_context(m_VideoStream->codecpar, m_CodecCtx.get()) < 0)
        return false;
    m_VideoStream->time_base = m_CodecCtx->time_base;
    m_VideoStream->avg_frame_rate = m_CodecCtx->framerate;
    m_VideoStream->start_time = 0;
    return true;
}

bool KvEncoder::OpenFileOutput(const QString& OutputFile)
{
    return OpenMuxerFile(m_FmtCtx.get(), OutputFile) >= 0;
}

bool KvEncoder::WriteHeaderAndFrame(int inFormat)
{
    m_WroteHeader = false;
    if (avformat_write_header(m_FmtCtx.get(), nullptr) < 0)
        return false;
    m_WroteHeader = true;

    m_Frame = ff::MakeFrame();
    if (!m_Frame || !NewPictureBuffer(m_Frame.get(), m_CodecCtx.get()))
        return false;

    // Any packed layout is read through av_image_fill_arrays, so every format sws knows works.
    if (inFormat < 0 || inFormat >= AV_PIX_FMT_NB || !av_pix_fmt_desc_get(AVPixelFormat(inFormat)))
        return false;
    m_InFormat = AVPixelFormat(inFormat);
    m_InWidth = m_CodecCtx->width;
    m_InHeight = m_CodecCtx->height;
    m_InFrame = ff::MakeFrame();
    if (!m_InFrame)
        return false;
    m_InFrame->format = m_InFormat;
    m_InFrame->width = m_InWidth;
    m_InFrame->height = m_InHeight;
    if (m_InFormat != m_CodecCtx->pix_fmt) {
        // Sliced where that leaves the pixels as this path has always converted them.
        const int threads = SlicingChangesPixels(m_InFormat, m_CodecCtx->pix_fmt) ? 1 : 0;
        m_sws = MakeThreadedScaler(m_InWidth, m_InHeight, m_InFormat, m_CodecCtx->pix_fmt, threads);
        if (!m_sws)
            return false;
    }
    m_VideTiming.Init();
    m_VideTiming.CalculateTB(m_VideoStream, m_VideoStream);
    return true;
}

bool KvEncoder::AddYUVFrame(const void* ptrYUV, int ptrYUVSize, int Width, int Height, int)
{
    return EncodeFrame(ptrYUV, ptrYUVSize, Width, Height, TFrameStamps{m_FrameIndex, -1, TStampBase::Encoder});
}

bool KvEncoder::AddYUVFrameEx(const void* ptrYUV, int ptrYUVSize, int Width, int Height, int, int64_t pkt_pts,
                              int64_t)
{
    return EncodeFrame(ptrYUV, ptrYUVSize, Width, Height, TFrameStamps{pkt_pts, -1, TStampBase::Stream});
}

bool KvEncoder::EncodeFrame(const void* data, int size, int width, int height, const TFrameStamps& stamps)
{
    if (!m_Frame || !m_CodecCtx || !m_FmtCtx || !data)
        return false;
    // The buffer must hold a whole picture of the open's size, or the conversion reads past it.
    if (width != m_InWidth || height != m_InHeight)
        return false;
    const int needed = av_image_get_buffer_size(m_InFormat, width, height, 1);
    if (needed < 0 || size < needed)
        return false;
    // The encoder may keep frames it was given: a picture of our own is filled, never the
    // caller's memory lent out.
    AVFrame* frame = FreePicture();
    if (!frame)
        return false;
    const uint8_t* picture = static_cast<const uint8_t*>(data);
    if (m_sws && ReadsPastEndCrossPage(picture, needed)) {
        if (!m_PaddedIn)
            m_PaddedIn.reset(static_cast<uint8_t*>(av_mallocz(size_t(needed) + AV_INPUT_BUFFER_PADDING_SIZE)));
        if (!m_PaddedIn)
            return false;
        std::memcpy(m_PaddedIn.get(), picture, size_t(needed));
        picture = m_PaddedIn.get();
    }
    AVFrame* in = m_InFrame.get();
    if (av_image_fill_arrays(in->data, in->linesize, picture, m_InFormat, width, height, 1) < 0)
        return false;
    if (m_sws) {
        if (ScaleFrame(m_sws.get(), frame, in) < 0)
            return false;
    } else {
        av_image_copy(frame->data, frame->linesize, const_cast<const uint8_t**>(in->data), in->linesize,
                      m_InFormat, width, height);
    }
    const int64_t index = m_FrameIndex++;
    frame->pts = index;
    m_PendingStamps[index] = stamps;
    if (index == 1 && m_PendingStamps.count(0) && stamps.pts > m_PendingStamps[0].pts)
        m_StampStep = stamps.pts - m_PendingStamps[0].pts;
    if (avcodec_send_frame(m_CodecCtx.get(), frame) < 0) {
        m_PendingStamps.erase(index);
        return false;
    }
    return DrainPackets();
}

AVFrame* KvEncoder::FreePicture()
{
    // Encoders hold on to the last picture or so (libavcodec's FFV1 does); filling one they
    // have let go of keeps the conversion writing to warm memory instead of a fresh allocation
    // or a copy of a picture about to be overwritten.
    constexpr size_t kMaxSpares = 4;
    if (av_frame_is_writable(m_Frame.get()))
        return m_Frame.get();
    for (const ff::Frame& spare : m_SparePictures)
        if (av_frame_is_writable(spare.get()))
            return spare.get();
    if (m_SparePictures.size() < kMaxSpares) {
        ff::Frame spare = ff::MakeFrame();
        if (!spare || !NewPictureBuffer(spare.get(), m_CodecCtx.get()))
            return nullptr;
        m_SparePictures.push_back(std::move(spare));
        return m_SparePictures.back().get();
    }
    return NewPictureBuffer(m_Frame.get(), m_CodecCtx.get()) ? m_Frame.get() : nullptr;
}

int64_t KvEncoder::CallerStamp(int64_t frameIndex, TStampBase base) const
{
    if (const auto it = m_PendingStamps.find(frameIndex); it != m_PendingStamps.end())
        return it->second.pts;
    if (m_PendingStamps.empty())
        return frameIndex;
    // Encoders with reordering start their decoding stamps before frame 0: extend the caller's
    // spacing backwards (or forwards past the last frame known).
    int64_t step = m_StampStep;
    if (step <= 0)
        step = base == TStampBase::Stream
                   ? std::max<int64_t>(1, av_rescale_q(1, m_CodecCtx->time_base, m_VideoStream->time_base))
                   : 1;
    const auto first = m_PendingStamps.begin();
    if (frameIndex < first->first)
        return first->second.pts - (first->first - frameIndex) * step;
    const auto last = std::prev(m_PendingStamps.end());
    return last->second.pts + (frameIndex - last->first) * step;
}

void KvEncoder::StampPacket(AVPacket* pkt)
{
    const int64_t k = pkt->pts;
    const int64_t d = pkt->dts == AV_NOPTS_VALUE ? k : pkt->dts;
    TFrameStamps own{k, -1, TStampBase::Encoder};
    if (const auto it = m_PendingStamps.find(k); it != m_PendingStamps.end())
        own = it->second;
    const int64_t pts = k == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : own.pts;
    const int64_t dts = CallerStamp(d, own.base);
    if (own.base == TStampBase::Encoder) {
        pkt->pts = pts;
        pkt->dts = dts;
        if (own.duration >= 0)
            pkt->duration = own.duration;
        av_packet_rescale_ts(pkt, m_CodecCtx->time_base, m_VideoStream->time_base);
    } else {
        pkt->pts = pts;
        pkt->dts = dts;
        pkt->duration = own.duration >= 0
                            ? own.duration
                            : av_rescale_q(pkt->duration, m_CodecCtx->time_base, m_VideoStream->time_base);
    }
    // Muxers refuse a decoding stamp that does not grow.
    if (m_LastVideoDTS != AV_NOPTS_VALUE && pkt->dts <= m_LastVideoDTS)
        pkt->dts = m_LastVideoDTS + 1;
    m_LastVideoDTS = pkt->dts;
    // Later packets decode after this one, so no earlier frame is asked for again.
    if (d != AV_NOPTS_VALUE)
        m_PendingStamps.erase(m_PendingStamps.begin(), m_PendingStamps.lower_bound(d));
}

bool KvEncoder::DrainPackets()
{
    ff::Packet pkt = ff::MakePacket();
    if (!pkt)
        return false;
    for (;;) {
        const int received = avcodec_receive_packet(m_CodecCtx.get(), pkt.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return true;
        if (received < 0)
            return false;
        StampPacket(pkt.get());
        pkt->stream_index = m_VideoStream->index;
        if (av_interleaved_write_frame(m_FmtCtx.get(), pkt.get()) < 0)
            return false;
    }
}

bool KvEncoder::WriteRawPacket(AVStream* stream, const void* data, int size, int64_t pts, int64_t dts,
                               int64_t duration, int flags, AVRational source)
{
    if (!stream || !data || size < 0)
        return false;
    ff::Packet pkt = ff::MakePacket();
    if (!pkt || av_new_packet(pkt.get(), size) < 0)
        return false;
    std::memcpy(pkt->data, data, size_t(size));
    pkt->pts = pts;
    pkt->dts = dts;
    pkt->duration = duration;
    pkt->flags = flags;
    pkt->pos = -1;
    if (source.num != 0 && source.den != 0)
        av_packet_rescale_ts(pkt.get(), source, stream->time_base);
    pkt->stream_index = stream->index;
    return av_interleaved_write_frame(m_FmtCtx.get(), pkt.get()) >= 0;
}

bool KvEncoder::AddPacket(const void* pDataPtr, int iDataSize, int64_t pkt_pts, int64_t pkt_dts, int num, int dem,
                          const QString& MediaType)
{
    if (!m_CodecCtx || !m_FmtCtx)
        return false;
    AVStream* stream = MediaType == QLatin1String("audio") ? m_AudioStream : m_VideoStream;
    return WriteRawPacket(stream, pDataPtr, iDataSize, pkt_pts, pkt_dts, 0, 0, AVRational{num, dem});
}

bool KvEncoder::CloseEncoder()
{
    // A re-wrap output closed before its first packet still gets its header.
    if (m_RewrapHeaderPending && m_FmtCtx)
        WriteRewrapHeader(nullptr, 0);
    bool ok = true;
    if (m_FrameIndex > 0 && m_CodecCtx && m_FmtCtx && m_VideoStream)
        ok = avcodec_send_frame(m_CodecCtx.get(), nullptr) >= 0 && DrainPackets();
    if (m_WroteHeader && m_FmtCtx) {
        // The held pictures, the trailer and the last buffered bytes: a full disk shows up here.
        if (m_OutputAVIOContext) {
            ok = av_write_trailer(m_FmtCtx.get()) >= 0 && ok;
            avio_flush(m_OutputAVIOContext.get());
            ok = ok && m_OutputAVIOContext->error >= 0;
        } else {
            ok = FinishMuxerFile(m_FmtCtx.get()) && ok;
        }
        if (!ok)
            FLastError = QStringLiteral("Failed to finish the output file");
    }
    m_sws.reset();
    m_Frame.reset();
    m_SparePictures.clear();
    m_InFrame.reset();
    m_PaddedIn.reset();
    m_CodecCtx.reset();
    if (m_FmtCtx && m_OutputAVIOContext) {
        if (!m_WroteHeader)
            avio_flush(m_OutputAVIOContext.get());
        m_FmtCtx->pb = nullptr;
    }
    m_FmtCtx.reset();
    m_OutputAVIOContext.reset();

    m_FrameIndex = 0;
    m_AudioPacketIndex = 0;
    m_SubtitlePacketIndex = 0;
    m_OutputMemoryStream = {};
    m_VideoStream = nullptr;
    m_AudioStream = nullptr;
    m_SubtitleStream = nullptr;
    m_InFormat = AV_PIX_FMT_NONE;
    m_InWidth = m_InHeight = 0;
    m_PendingStamps.clear();
    m_StampStep = 0;
    m_LastVideoDTS = AV_NOPTS_VALUE;
    m_RewrapHeaderPending = false;
    m_RewrapLengthPrefix = 0;
    m_WroteHeader = false;
    return ok;
}

KvEncoders::~KvEncoders()
{
    Clear();
}

KvEncoder* KvEncoders::GetEncoder(const QString& EncoderName) const
{
    for (const auto& [name, encoder] : m_Items)
        if (QString::compare(name, EncoderName, Qt::CaseInsensitive) == 0)
            return encoder.get();
    return nullptr;
}

KvEncoder* KvEncoders::AddEncoder(const QString& EncoderName)
{
    if (GetEncoder(EncoderName))
        return nullptr;
    m_Items.emplace_back(EncoderName, std::make_unique<KvEncoder>());
    return m_Items.back().second.get();
}

void KvEncoders::CloseEncoders()
{
    for (auto& item : m_Items)
        item.second->CloseEncoder();
}

void KvEncoders::Clear()
{
    while (!m_Items.empty())
        m_Items.pop_back();
}
