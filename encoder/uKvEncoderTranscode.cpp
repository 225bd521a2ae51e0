// The whole-recording transcodes: one job engine, told by an options record how EncodeFrames,
// EncodeFramesNoPTSCalc and EncodeFramesEx differ.
#include "FileNameBytes.h"
#include "uKvEncoder.h"

#include "uPaddedPicture.h"
#include "uThreadedScaler.h"
#include "uTranscodeAudioStage.h"
#include "uTranscodeError.h"
#include "uTranscodeNames.h"

#include <QDebug>

#include <QStringList>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Selects message texts, encoder tables and name rules; behaviour that can be switched by itself
// sits in TTranscodeOptions.
enum class TJobKind { Frames, NoPTSCalc, Ex };

// The steps whose messages differ between the jobs by more than the "EncodeFramesEx: " prefix.
enum class TStep { NoFamilyEncoder, FamilyFallbackOpen, NoEncoder, UnknownCodec, EncoderOpen, ConvBuffers };

constexpr int64_t kMinPullBuffer = 31457280;  // 30 MiB, room for any copied packet
// Added to the size of a raw frame, so a callback may hand over somewhat more than the bare
// picture.
constexpr int64_t kPullSlack = 65536;

struct THardwareOption {
    const char* key;
    const char* value;
};
struct THardwareEncoder {
    const char* name;
    std::vector<THardwareOption> options;
};

// Hardware encoders in the order they are tried, with the options each job gives them.
const std::vector<THardwareEncoder>& HardwareEncoders(AVCodecID id, bool exJob)
{
    // The tables are built on first use and returned by reference. The HEVC ones copy their
    // options from the H.264 ones by index, so those must be defined first and keep the order
    // nvenc, amf, qsv; an entry added in between would give the options to the wrong encoder.
    static const std::vector<THardwareEncoder> kH264 = {
        {"h264_nvenc",
         {{"preset", "slow"}, {"rc", "vbr"}, {"cq", "16"}, {"qmin", "0"}, {"qmax", "34"}, {"spatial_aq", "0"},
          {"temporal_aq", "0"}}},
        {"h264_amf",
         {{"preset", "slow"}, {"rc", "vbr_latency"}, {"qp_i", "16"}, {"qp_p", "16"}, {"qmin", "0"}, {"qmax", "34"}}},
        {"h264_qsv", {{"preset", "slow"}, {"global_quality", "18"}}}};
    static const std::vector<THardwareEncoder> kHevc = {
        {"hevc_nvenc", kH264[0].options}, {"hevc_amf", kH264[1].options}, {"hevc_qsv", kH264[2].options}};
    static const std::vector<THardwareEncoder> kH264Ex = {
        {"h264_nvenc", {{"preset", "slow"}, {"rc", "vbr"}, {"cq", "20"}, {"qmin", "20"}, {"qmax", "20"}}},
        {"h264_amf", {{"preset", "slow"}, {"rc", "cqp"}, {"qp_i", "22"}, {"qp_p", "22"}}},
        {"h264_qsv", {{"preset", "slow"}, {"global_quality", "25"}}}};
    static const std::vector<THardwareEncoder> kHevcEx = {
        {"hevc_nvenc", kH264Ex[0].options}, {"hevc_amf", kH264Ex[1].options}, {"hevc_qsv", kH264Ex[2].options}};
    if (id == AV_CODEC_ID_HEVC)
        return exJob ? kHevcEx : kHevc;
    return exJob ? kH264Ex : kH264;
}

// Decides between P010 and NV12 as the input of hardware encoders. Formats outside this list count
// as eight-bit, even deeper ones, and are reduced to NV12 there.
bool IsTenBit(AVPixelFormat F)
{
    return F == AV_PIX_FMT_YUV420P10LE || F == AV_PIX_FMT_YUV422P10LE || F == AV_PIX_FMT_YUV444P10LE
           || F == AV_PIX_FMT_P010LE;
}

// Turns a name such as "h264-nocopy" into the plain codec name for lookups; the marker itself is
// tested on the original name in ReadModes.
QString WithoutNoCopy(const QString& name)
{
    QString result = name;
    return result.remove(QStringLiteral("-nocopy"), Qt::CaseInsensitive);
}

// The format itself, or its MPEG-range twin when the encoder lists only that one (FFV1 takes
// no JPEG-range formats: a decoder's YUVJ output is converted to the listed twin).
AVPixelFormat ListedFormat(const AVCodec* codec, AVPixelFormat P)
{
    // Without a list the encoder does not say what it takes, and P stands.
    if (!codec->pix_fmts)
        return P;
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == P)
            return P;
    // When yuvj422p becomes yuv422p here, the result differs from m_F, and that difference makes
    // SetUpConversion build a scaler. Formats without a twin come back unchanged for avcodec_open2
    // to judge.
    switch (P) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    default: return P;
    }
}

}  // namespace

// The arguments of one job, as the public methods take them.
struct TTranscodeRequest {
    QString OutFile, InVideoCodec, OutContainer, OutVideoCodec, OutAudioCodec;
    // A negative InFmt means that no format was given; ReadModes then derives one from the name of
    // the input codec.
    int InWidth = 0, InHeight = 0, InFmt = -1;
    double OutFrameRate = 25;
    int InAudioSampleRate = 0, InAudioChannels = 0, InAudioBitDepth = 0;
    // Ticks per second of the caller's stamps. Read only with OwnStampClock, where it must be
    // above 0; the other jobs pass 0.
    int InDSTBDen = 0;
    // Borrowed from the caller and needed until Run returns, which holds because the public
    // methods run the job before they return.
    const TGetPacketData* cbGetPacket = nullptr;
    void* cbParam = nullptr;
};

// What sets the three jobs apart.
struct TTranscodeOptions {
    TJobKind Kind = TJobKind::Frames;
    QString Prefix;                // before every message
    bool OwnStampClock = false;    // stamps in 1/InDSTBDen, one base for all media, dts = pts
    bool HasAudioCopy = true;
    // Also decides how a video copy is chosen: with whole names by the output name "copy",
    // otherwise by input and output being the same codec.
    bool WholeNames = true;        // else containment lookups
    bool DebugLines = false;       // encoder selection, failed writes, "zero"
    TAudioStageOptions Audio;
};

// One transcode from set-up to trailer. Run fixes the modes, builds the streams and writes the
// header; then Loop pulls items and Finish drains what is held back. Fatal problems leave through
// Fail as ETranscodeError, while single lost frames and packets are counted in m_Failures and
// reported at the end. The members own the FFmpeg objects, so an exception during set-up frees
// what was already built.
class TTranscodeJob {
public:
    TTranscodeJob(KvEncoder& owner, TTranscodeOptions options, TTranscodeRequest request)
        : m_Owner(owner), m_Opt(std::move(options)), m_Req(std::move(request))
    {
    }
    // Runs on exceptions too, so the owner is not left marked ready after a failed job.
    ~TTranscodeJob() { m_Owner.m_EncoderReady = false; }
    TTranscodeJob(const TTranscodeJob&) = delete;
    TTranscodeJob& operator=(const TTranscodeJob&) = delete;

    bool Run();

private:
    [[noreturn]] void Fail(const QString& text) const { throw ETranscodeError(m_Opt.Prefix + text); }
    QString Message(TStep step) const;

    void ReadModes();
    void SetUpVideoEncoder();
    bool TryOpenGpuEncoder(const THardwareEncoder& candidate, AVCodecID id, AVPixelFormat P);
    ff::CodecContext SoftwareContext(const AVCodec* codec, AVPixelFormat P) const;
    void OpenFamilyEncoder(AVCodecID id, bool hardware);
    void OpenNamedSoftware(const char* name, AVCodecID id, const QString& openFailed);
    void OpenOtherEncoder();
    void SetUpVideoStream();
    void SetUpDecoder();
    void SetUpConversion();
    void SetUpScaler(AVPixelFormat from);
    void SetUpAudio();

    void Loop();
    void HandleVideo(int64_t size, int64_t pts, int64_t dts, AVRational sourceTb);
    void HandleAudio(int64_t size, int64_t pts, int64_t dts, AVRational sourceTb);
    int64_t EncoderTicks(int64_t pts, AVRational sourceTb, bool stamped) const;
    bool TakeTick(int64_t ticks);
    void EncodeRawFrame(int64_t size, int64_t ticks);
    void EncodePicture(AVFrame* frame, int64_t ticks);
    void DecodeAndEncodeVideoPacket(AVPacket* packet);
    void EncodeVideoFrame(AVFrame* frame);
    void WritePacket(AVPacket* packet, bool encodedVideo);
    void Finish();

    KvEncoder& m_Owner;
    const TTranscodeOptions m_Opt;
    const TTranscodeRequest m_Req;

    // Modes and formats.
    AVRational m_Rate{25, 1};
    AVRational m_EncoderTb{1, 25};
    AVRational m_InputTb{1, 90000};  // the fixed stamp time base of EncodeFramesNoPTSCalc
    bool m_VideoCopy = false, m_Decode = false, m_AudioOn = false, m_AudioCopy = false;
    bool m_EncodedInput = false;
    QString m_VideoName;  // trimmed output video codec name
    // Format of the incoming pictures, set by ReadModes and replaced by SetUpDecoder when the
    // input is decoded; AV_PIX_FMT_NONE if unknown.
    AVPixelFormat m_F = AV_PIX_FMT_NONE;
    // Format the encoder is opened with. Where a picture's format differs from it, EncodePicture
    // converts.
    AVPixelFormat m_P = AV_PIX_FMT_NONE;
    // Source format m_Scaler was built for, so that EncodePicture notices when a decoder changes
    // its output.
    AVPixelFormat m_ScalerFrom = AV_PIX_FMT_NONE;
    int m_Stride = 0;
    bool m_BottomUp = false;
    bool m_Avi = false;

    // FFmpeg objects, freed in reverse order: the output context last.
    ff::OutputFormat m_Out;
    AVStream* m_VideoStream = nullptr;
    ff::CodecContext m_VideoEncoder;
    ff::CodecContext m_Decoder;
    ff::Frame m_SourceFrame, m_DecFrame;
    std::optional<TPictureRing> m_ConvPictures;  // the conversion's output
    ff::Sws m_Scaler;
    ff::Packet m_WorkPacket, m_EncodedPacket;
    std::unique_ptr<TTranscodeAudioStage> m_Audio;
    ff::AvBuffer m_PullBuffer;
    // What the callback is told; the buffer itself is longer by the decoder padding.
    int64_t m_Capacity = 0;

    // Loop state.
    int64_t m_FrameCounter = 0;
    // The first two are separate zero points for the jobs without OwnStampClock; m_Base is the
    // common one for the job that has it.
    int64_t m_FirstVideo = AV_NOPTS_VALUE, m_FirstAudio = AV_NOPTS_VALUE, m_Base = AV_NOPTS_VALUE;
    int64_t m_LastTicks = 0;
    bool m_HavePrevious = false;
    int64_t m_TotalWritten = 0;
    int64_t m_CopiedAudioSamples = 0;
    TTranscodeFailures m_Failures;
    int m_SurplusFrames = 0, m_UnmappableItems = 0, m_WhiteFrames = 0;
};

// The texts for failed opens and buffers come back with one marker left, which the caller fills
// with the error code.
QString TTranscodeJob::Message(TStep step) const
{
    const bool ex = m_Opt.Kind == TJobKind::Ex;
    switch (step) {
    case TStep::NoFamilyEncoder:
        return ex ? QStringLiteral("no encoder found for \"%1\"").arg(m_Req.OutVideoCodec)
                  : QStringLiteral("No encoder found for %1 (GPU or CPU)").arg(m_Req.OutVideoCodec);
    // QString::arg fills the lowest marker first: for "hevc" the second form becomes
    // "avcodec_open2 CPU fallback failed for hevc: %2", and the caller's arg(-22) then replaces
    // %2.
    case TStep::FamilyFallbackOpen:
        return ex ? QStringLiteral("avcodec_open2 CPU fallback failed: %1")
                  : QStringLiteral("avcodec_open2 CPU fallback failed for %1: %2").arg(m_Req.OutVideoCodec);
    case TStep::NoEncoder:
        return QString::fromLatin1(ex ? "no encoder found for \"%1\"" : "No encoder found for \"%1\"").arg(m_Req.OutVideoCodec);
    case TStep::UnknownCodec:
        return QString::fromLatin1(ex ? "unknown output video codec \"%1\"" : "Unknown output video codec \"%1\"")
            .arg(m_Req.OutVideoCodec);
    case TStep::EncoderOpen:
        return m_Opt.Kind == TJobKind::NoPTSCalc ? QStringLiteral("avcodec_open2 video failed: %1")
                                                 : QStringLiteral("avcodec_open2 video encoder failed: %1");
    case TStep::ConvBuffers:
        return m_Opt.Kind == TJobKind::NoPTSCalc ? QStringLiteral("av_frame_get_buffer ConvVFrame failed: %1")
                                                 : QStringLiteral("av_frame_get_buffer (ConvVFrame) failed: %1");
    }
    return {};
}

// Returns true or throws; it has no path that returns false. The steps depend on each other: the
// decoder may change m_F, the encoder chooses m_P from m_F, the conversion needs both, and the
// streams must exist before the header is written.
bool TTranscodeJob::Run()
{
    if (!m_Owner.m_Loaded)
        Fail(QStringLiteral("the FFmpeg libraries are not loaded"));
    m_Owner.FActiveGPUEncoder.clear();
    ReadModes();

    AVFormatContext* ctx = nullptr;
    const QByteArray muxer = OutputFormatNameFor(m_Req.OutContainer).toUtf8();
    const QByteArray path = FileNameToBytes(m_Req.OutFile);
    const int allocated = avformat_alloc_output_context2(&ctx, nullptr, muxer.constData(), path.constData());
    m_Out.reset(ctx);
    if (allocated < 0 || !m_Out)
        Fail(QStringLiteral("avformat_alloc_output_context2 failed: %1").arg(allocated < 0 ? allocated : -1));
    m_Avi = QLatin1String(m_Out->oformat->name) == QLatin1String("avi");
    // AVI keeps one chunk per tick of its stream, so it must tick at the frame rate.
    m_EncoderTb = m_Opt.OwnStampClock && !m_Avi ? m_InputTb : av_inv_q(m_Rate);

    if (m_Decode)
        SetUpDecoder();
    // A copied stream has no encoder to describe it, so codec, size and format come from the
    // request. The codec is looked up by the input name, since the output name may only say
    // "copy".
    if (m_VideoCopy) {
        m_VideoStream = avformat_new_stream(m_Out.get(), nullptr);
        if (!m_VideoStream)
            Fail(QStringLiteral("avformat_new_stream failed (video copy)"));
        AVCodecParameters* par = m_VideoStream->codecpar;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = VideoCodecIdLike(WithoutNoCopy(m_Req.InVideoCodec));
        if (par->codec_id == AV_CODEC_ID_NONE)
            Fail(QStringLiteral("cannot describe the copied video: unknown input codec \"%1\"").arg(m_Req.InVideoCodec));
        par->width = m_Req.InWidth;
        par->height = m_Req.InHeight;
        par->format = m_F;
        par->codec_tag = 0;
        m_VideoStream->time_base = av_inv_q(m_Rate);
        m_VideoStream->avg_frame_rate = m_Rate;
        m_VideoStream->start_time = 0;
    } else {
        SetUpVideoEncoder();
        SetUpVideoStream();
    }
    SetUpAudio();
    if (!m_VideoCopy)
        SetUpConversion();

    // Formats with AVFMT_NOFILE do their own output and need no pb, which is why Loop tests pb
    // before reading it.
    if (!(m_Out->oformat->flags & AVFMT_NOFILE))
        if (const int opened = avio_open(&m_Out->pb, path.constData(), AVIO_FLAG_WRITE); opened < 0)
            Fail(QStringLiteral("avio_open failed for \"%1\": %2")
                     .arg(FileNameForDisplay(m_Req.OutFile))
                     .arg(opened));
    if (const int written = avformat_write_header(m_Out.get(), nullptr); written < 0)
        Fail(QStringLiteral("avformat_write_header failed: %1").arg(written));

    m_WorkPacket = ff::MakePacket();
    m_EncodedPacket = ff::MakePacket();
    if (!m_WorkPacket || !m_EncodedPacket)
        Fail(QStringLiteral("av_packet_alloc (WorkPkt) failed"));
    m_Owner.m_EncoderReady = true;
    // A frame of any size fits: a desktop of 7680 x 2160 BGR24 alone is 49.8 MB.
    const int64_t frameBytes = m_BottomUp ? int64_t(m_Stride) * m_Req.InHeight
                                          : std::max(0, av_image_get_buffer_size(m_F, m_Req.InWidth, m_Req.InHeight, 1));
    // For an unknown format av_image_get_buffer_size is negative, which counts as 0 and leaves the
    // minimum. 1920 x 1080 yuv420p needs 3,110,400 + 65,536 bytes and gets the minimum too; the
    // desktop above gets 49,766,400 + 65,536 = 49,831,936.
    m_Capacity = std::max(kMinPullBuffer, frameBytes + kPullSlack);
    m_PullBuffer.reset(static_cast<uint8_t*>(av_malloc(size_t(m_Capacity + AV_INPUT_BUFFER_PADDING_SIZE))));
    if (!m_PullBuffer)
        Fail(QStringLiteral("cannot allocate the pull buffer of %1 bytes").arg(m_Capacity));
    m_FrameCounter = 0;
    m_HavePrevious = false;

    Loop();
    Finish();
    return true;
}

// Turns the request into the flags that the other steps test. Video is copied, or decoded and
// encoded, or taken raw and encoded; m_VideoCopy and m_Decode are never both set.
void TTranscodeJob::ReadModes()
{
    m_Rate = KvEncoder::FrameRateToRational(m_Req.OutFrameRate);
    if (m_Rate.num <= 0 || m_Rate.den <= 0)
        Fail(QStringLiteral("invalid output frame rate %1").arg(m_Req.OutFrameRate));
    if (m_Opt.OwnStampClock) {
        if (m_Req.InDSTBDen <= 0)
            Fail(QStringLiteral("invalid stamp time base 1/%1").arg(m_Req.InDSTBDen));
        m_InputTb = AVRational{1, m_Req.InDSTBDen};
    }
    m_VideoName = m_Req.OutVideoCodec.trimmed();
    const QString lowerVideo = m_VideoName.toLower();
    m_VideoCopy = lowerVideo == QLatin1String("copy");
    // A sample rate of 0 or less, or no audio codec name, turns audio off, and Loop then passes
    // over audio items.
    m_AudioOn = m_Req.InAudioSampleRate > 0
                && !(m_Opt.WholeNames ? m_Req.OutAudioCodec.isEmpty() : m_Req.OutAudioCodec.trimmed().isEmpty());
    m_AudioCopy = m_AudioOn && m_Opt.HasAudioCopy
                  && m_Req.OutAudioCodec.trimmed().compare(QLatin1String("copy"), Qt::CaseInsensitive) == 0;

    if (m_Opt.WholeNames) {
        m_F = m_Req.InFmt >= 0 ? AVPixelFormat(m_Req.InFmt) : InputPixelFormatFor(m_Req.InVideoCodec);
    } else {
        // A numeric JPEG-range format is its MPEG-range twin; the range is not carried further.
        m_F = m_Req.InFmt >= 0 ? AVPixelFormat(m_Req.InFmt) : InputPixelFormatLike(WithoutNoCopy(m_Req.InVideoCodec));
        if (m_Req.InFmt >= 0 && m_F == AV_PIX_FMT_YUVJ420P)
            m_F = AV_PIX_FMT_YUV420P;
        m_EncodedInput = IsEncodedVideoName(m_Req.InVideoCodec);
        if (m_EncodedInput) {
            const AVCodecID in = VideoCodecIdLike(WithoutNoCopy(m_Req.InVideoCodec));
            const bool noCopy = m_Req.InVideoCodec.contains(QLatin1String("-nocopy"), Qt::CaseInsensitive);
            // Packets pass through only if both names lead to the same known codec: "h264" to
            // "h264" is copied, while "h264-nocopy" to "h264" is decoded and encoded again. This
            // overrides the value taken from "copy" above.
            m_VideoCopy = !noCopy && in != AV_CODEC_ID_NONE && in == VideoCodecIdLike(m_VideoName);
            m_Decode = !m_VideoCopy;
        } else {
            m_VideoCopy = false;
        }
    }
    // InFmt is cast from a plain number, so a value FFmpeg cannot describe becomes
    // AV_PIX_FMT_NONE. Later size queries then report an error instead of working with it.
    if (m_F != AV_PIX_FMT_NONE && !av_pix_fmt_desc_get(m_F))
        m_F = AV_PIX_FMT_NONE;
    m_BottomUp = IsBottomUpFormat(m_F);
    m_Stride = m_BottomUp ? BottomUpStride(m_F, m_Req.InWidth) : 0;
}

// Returns a context that is filled in but not yet open, because encoder options have to be set
// before avcodec_open2. Without B-frames the packets leave in display order. The buffer of 16 Mbit
// holds two seconds at the limit of 8 Mbit/s.
ff::CodecContext TTranscodeJob::SoftwareContext(const AVCodec* codec, AVPixelFormat P) const
{
    ff::CodecContext ctx(avcodec_alloc_context3(codec));
    if (!ctx)
        Fail(QStringLiteral("avcodec_alloc_context3 (video) failed"));
    ctx->codec_id = codec->id;
    ctx->codec_type = AVMEDIA_TYPE_VIDEO;
    ctx->codec_tag = 0;
    ctx->width = m_Req.InWidth;
    ctx->height = m_Req.InHeight;
    ctx->pix_fmt = P;
    ctx->gop_size = 15;
    ctx->max_b_frames = 0;
    ctx->bit_rate = 8000000;
    ctx->rc_max_rate = 8000000;
    ctx->rc_buffer_size = 16000000;
    ctx->time_base = m_EncoderTb;
    ctx->framerate = m_Rate;
    // The library's default is one thread; the command line lets the encoder choose.
    ctx->thread_count = 0;
    // Formats with this flag keep the codec's headers in the container, so the encoder has to
    // deliver them as extradata. It reads the flag when it is opened.
    if (m_Out->oformat->flags & AVFMT_GLOBALHEADER)
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return ctx;
}

// Only avcodec_open2 shows whether the hardware can be used, so a failure is an ordinary answer
// here and not an error of the job. m_VideoEncoder and m_P are set only on success: a refused
// candidate leaves nothing behind but the attempt count, which also includes names FFmpeg does not
// know.
bool TTranscodeJob::TryOpenGpuEncoder(const THardwareEncoder& candidate, AVCodecID id, AVPixelFormat P)
{
    ++m_Owner.m_HardwareEncoderAttempts;
    const AVCodec* codec = avcodec_find_encoder_by_name(candidate.name);
    if (!codec)
        return false;
    ff::CodecContext ctx(avcodec_alloc_context3(codec));
    if (!ctx)
        return false;
    ctx->codec_id = id;
    ctx->width = m_Req.InWidth;
    ctx->height = m_Req.InHeight;
    ctx->pix_fmt = P;
    ctx->time_base = m_EncoderTb;
    ctx->framerate = m_Rate;
    // EncodeFramesEx leaves the number of B-frames to the encoder's default.
    if (m_Opt.Kind != TJobKind::Ex)
        ctx->max_b_frames = 0;
    if (m_Out->oformat->flags & AVFMT_GLOBALHEADER)
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The results are ignored: an option the encoder does not know is passed over and its own
    // default stays in force.
    for (const THardwareOption& option : candidate.options)
        av_opt_set(ctx->priv_data, option.key, option.value, 0);
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return false;
    m_VideoEncoder = std::move(ctx);
    m_P = P;
    return true;
}

// openFailed must have one marker left for the error code. HEVC gets its pixel format by the h264
// rule as well, so both software encoders of the family are fed alike.
void TTranscodeJob::OpenNamedSoftware(const char* name, AVCodecID id, const QString& openFailed)
{
    // Encoders named by library fall back to FFmpeg's encoder of the same codec ("libopenh264"
    // becomes libx264 where it is not built in).
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec)
        codec = avcodec_find_encoder(id);
    if (!codec)
        Fail(m_Opt.Kind == TJobKind::NoPTSCalc ? Message(TStep::NoEncoder) : Message(TStep::NoFamilyEncoder));
    m_P = EncoderPixelFormatFor(QStringLiteral("h264"), m_F);
    ff::CodecContext ctx = SoftwareContext(codec, m_P);
    // An encoder without these options refuses them without harm to the job and keeps to the
    // settings of SoftwareContext.
    av_opt_set(ctx->priv_data, "preset", "medium", 0);
    av_opt_set(ctx->priv_data, "crf", "18", 0);
    if (const int opened = avcodec_open2(ctx.get(), codec, nullptr); opened < 0)
        Fail(openFailed.arg(opened));
    m_VideoEncoder = std::move(ctx);
    if (m_Opt.DebugLines)
        qDebug().noquote() << QStringLiteral("video encoder selected: CPU fallback (%1)").arg(codec->name);
}

// Stays with the first hardware encoder that opens; if none does, or hardware is false, software
// takes over. FActiveGPUEncoder names the hardware encoder in use and is empty for software, so
// both outcomes have to set it.
void TTranscodeJob::OpenFamilyEncoder(AVCodecID id, bool hardware)
{
    if (hardware) {
        // Hardware encoders get semi-planar input. A yuv420p source therefore needs a conversion
        // to NV12 although its sampling is the same.
        const AVPixelFormat P = IsTenBit(m_F) ? AV_PIX_FMT_P010LE : AV_PIX_FMT_NV12;
        for (const THardwareEncoder& candidate : HardwareEncoders(id, m_Opt.Kind == TJobKind::Ex)) {
            if (TryOpenGpuEncoder(candidate, id, P)) {
                m_Owner.FActiveGPUEncoder = QString::fromLatin1(candidate.name);
                if (m_Opt.DebugLines)
                    qDebug().noquote() << QStringLiteral("video encoder selected: GPU (%1)").arg(candidate.name);
                return;
            }
        }
    }
    m_Owner.FActiveGPUEncoder.clear();
    OpenNamedSoftware(id == AV_CODEC_ID_HEVC ? "libx265" : "libopenh264", id, Message(TStep::FamilyFallbackOpen));
}

// Serves the codecs that SetUpVideoEncoder has no branch for. FFV1 keeps a native input format,
// which saves a conversion; the others follow the pixel rule. Whatever is chosen still passes
// through ListedFormat before the context is built.
void TTranscodeJob::OpenOtherEncoder()
{
    const bool ex = m_Opt.Kind == TJobKind::Ex;
    const AVCodecID id = ex ? VideoCodecIdLike(m_VideoName)
                            : VideoCodecIdFor(m_VideoName, m_Opt.Kind == TJobKind::NoPTSCalc);
    if (id == AV_CODEC_ID_NONE)
        Fail(Message(TStep::UnknownCodec));
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec)
        Fail(Message(TStep::NoEncoder));
    // EncodeFramesEx's names are containment matches: its pixel rule reads the codec's own name.
    const QString ruleName = ex ? QString::fromLatin1(avcodec_get_name(id)) : m_VideoName;
    if (id == AV_CODEC_ID_FFV1 && IsFFV1NativeFormat(m_F))
        m_P = m_F;
    else
        m_P = EncoderPixelFormatFor(ruleName, m_F, ex);
    m_P = ListedFormat(codec, m_P);
    ff::CodecContext ctx = SoftwareContext(codec, m_P);
    if (id == AV_CODEC_ID_MJPEG) {
        // Asks for fixed quality instead of a bit rate: quantiser 2 in FFmpeg's lambda units, 118
        // * 2 = 236.
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ctx->global_quality = FF_QP2LAMBDA * 2;
    }
    if (const int opened = avcodec_open2(ctx.get(), codec, nullptr); opened < 0)
        Fail(Message(TStep::EncoderOpen).arg(opened));
    m_VideoEncoder = std::move(ctx);
}

void TTranscodeJob::SetUpVideoEncoder()
{
    const QString lower = m_VideoName.toLower();
    switch (m_Opt.Kind) {
    case TJobKind::Frames:
        if (lower == QLatin1String("h264") || lower == QLatin1String("hevc") || lower == QLatin1String("h265")) {
            // Small pictures go straight to software; a side of exactly 128 is still large enough.
            const bool hardware = m_Req.InWidth >= 128 && m_Req.InHeight >= 128;
            OpenFamilyEncoder(lower == QLatin1String("h264") ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC, hardware);
            return;
        }
        break;
    case TJobKind::NoPTSCalc:
        if (lower == QLatin1String("h264")) {
            OpenNamedSoftware("libopenh264", AV_CODEC_ID_H264, Message(TStep::EncoderOpen));
            return;
        }
        break;
    case TJobKind::Ex: {
        // contains is case-sensitive here: "h264_high" matches and "H264" does not, which is why a
        // test of the lowered name follows below.
        const bool h264 = m_VideoName.contains(QLatin1String("h264"));
        if (h264 || m_VideoName.contains(QLatin1String("hevc")) || m_VideoName.contains(QLatin1String("h265"))) {
            // This job also wants both sides divisible by 16. 1280 x 720 qualifies, being 80 * 16
            // by 45 * 16; 1920 x 1080 does not, as 1080 leaves a remainder of 8, and goes to
            // software.
            const bool hardware = m_Req.InWidth >= 128 && m_Req.InHeight >= 128 && m_Req.InWidth % 16 == 0
                                  && m_Req.InHeight % 16 == 0;
            OpenFamilyEncoder(h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC, hardware);
            return;
        }
        if (lower == QLatin1String("h264")) {  // "H264": software without a hardware attempt
            OpenNamedSoftware("libopenh264", AV_CODEC_ID_H264, Message(TStep::FamilyFallbackOpen));
            return;
        }
        break;
    }
    }
    OpenOtherEncoder();
}

void TTranscodeJob::SetUpVideoStream()
{
    m_VideoStream = avformat_new_stream(m_Out.get(), nullptr);
    if (!m_VideoStream)
        Fail(QStringLiteral("avformat_new_stream failed (video)"));
    // Copies the open encoder's description, extradata included, so it must come after
    // avcodec_open2 and before the header.
    if (const int filled = avcodec_parameters_from_context(m_VideoStream->codecpar, m_VideoEncoder.get()); filled < 0)
        Fail(QStringLiteral("avcodec_parameters_from_context video failed: %1").arg(filled));
    // With its own stamp clock the muxer picks the stream's time base, except AVI (see Run).
    if (!m_Opt.OwnStampClock || m_Avi)
        m_VideoStream->time_base = m_VideoEncoder->time_base;
    m_VideoStream->avg_frame_rate = m_Rate;
    m_VideoStream->start_time = 0;
}

// Also sets m_F anew, since the pictures now come from the decoder and not from the callback. The
// encoder set-up that follows in Run relies on the new value.
void TTranscodeJob::SetUpDecoder()
{
    const AVCodec* codec = avcodec_find_decoder(VideoCodecIdLike(WithoutNoCopy(m_Req.InVideoCodec)));
    if (!codec)
        Fail(QStringLiteral("no decoder for input codec \"%1\"").arg(m_Req.InVideoCodec));
    m_Decoder.reset(avcodec_alloc_context3(codec));
    if (!m_Decoder)
        Fail(QStringLiteral("avcodec_alloc_context3 (decoder) failed"));
    m_Decoder->width = m_Req.InWidth;
    m_Decoder->height = m_Req.InHeight;
    if (const int opened = avcodec_open2(m_Decoder.get(), codec, nullptr); opened < 0)
        Fail(QStringLiteral("avcodec_open2 (decoder) failed: %1").arg(opened));
    m_DecFrame = ff::MakeFrame();
    if (!m_DecFrame)
        Fail(QStringLiteral("av_frame_alloc (DecFrame) failed"));
    // A decoder may not know its format before the first packet; yuvj422p is then assumed for
    // choosing the encoder's format. If the real frames differ, EncodePicture builds the scaler
    // again for them.
    m_F = m_Decoder->pix_fmt != AV_PIX_FMT_NONE ? m_Decoder->pix_fmt : AV_PIX_FMT_YUVJ422P;
    m_BottomUp = false;
}

void TTranscodeJob::SetUpConversion()
{
    m_SourceFrame = ff::MakeFrame();
    if (!m_SourceFrame)
        Fail(QStringLiteral("av_frame_alloc (RawVFrame) failed"));
    // With equal formats the encoder reads the source pictures directly and no scaler is made.
    // Decoded frames can still turn out different, and EncodePicture then calls SetUpScaler
    // itself.
    if (m_F != m_P)
        SetUpScaler(m_F);
}

// May run again when the source format changes: the scaler is replaced, but the picture ring
// stays, because its format m_P and its size do not change.
void TTranscodeJob::SetUpScaler(AVPixelFormat from)
{
    if (!m_ConvPictures) {
        m_ConvPictures.emplace(m_P, m_Req.InWidth, m_Req.InHeight);
        AVFrame* first = nullptr;
        // A trial picture, so that a lack of memory shows here and not at the first conversion.
        if (const int got = m_ConvPictures->Next(first); got < 0)
            Fail(Message(TStep::ConvBuffers).arg(got));
    }
    m_Scaler = MakeThreadedScaler(m_Req.InWidth, m_Req.InHeight, from, m_P);
    if (!m_Scaler)
        Fail(QStringLiteral("sws_getContext failed"));
    m_ScalerFrom = from;
}

void TTranscodeJob::SetUpAudio()
{
    if (!m_AudioOn)
        return;
    // Made before the header is written, as the output's streams must exist by then. The stage is
    // handed m_Failures, the same counters that Finish reads for the video.
    m_Audio = std::make_unique<TTranscodeAudioStage>(m_Out.get(), m_Opt.Audio, m_Failures);
    if (m_AudioCopy)
        m_Audio->SetUpCopied(m_Req.InAudioSampleRate, m_Req.InAudioChannels);
    else
        m_Audio->SetUpEncoded(m_Req.OutAudioCodec, m_Req.InAudioSampleRate, m_Req.InAudioChannels);
}

// Pulls one item at a time into the same buffer until the callback answers 0. The next call
// overwrites the bytes of the last item, so whatever is to be kept must have been copied by then.
void TTranscodeJob::Loop()
{
    uint8_t* buffer = m_PullBuffer.get();
    for (;;) {
        // These are set anew for each call, so an answer left open does not inherit the previous
        // item's stamps. Without OwnStampClock a stamp counts in 1/90000 s unless the callback
        // says otherwise.
        int64_t size = m_Capacity;
        int64_t pts = AV_NOPTS_VALUE, dts = AV_NOPTS_VALUE;
        QString mediaType;
        int32_t tbNum = 1;
        int32_t tbDen = m_Opt.OwnStampClock ? m_Req.InDSTBDen : 90000;
        (*m_Req.cbGetPacket)(buffer, m_Req.cbParam, size, pts, dts, mediaType, tbNum, tbDen, m_TotalWritten);
        if (size == 0) {
            if (m_Opt.DebugLines)
                qDebug() << "zero";
            return;
        }
        if (size < 0 || size > m_Capacity)
            Fail(QStringLiteral("the callback answered %1 bytes for a buffer of %2 bytes").arg(size).arg(m_Capacity));
        // Decoders may read a little past the data; the padding keeps that inside zeroed memory.
        std::memset(buffer + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);

        const QString kind = mediaType.toLower();
        const bool video = kind == QLatin1String("video");
        const bool audio = kind == QLatin1String("audio");
        // White frames are skipped before the stamps are looked at: they neither set a base nor
        // advance m_FrameCounter, so an unstamped recording closes up over them. With
        // m_EncodedInput the bytes are not pixels and the test is left out.
        if (video && m_Owner.FWGCFrame && !m_EncodedInput
            && IsMostlyWhite(buffer, size, m_Req.InWidth, m_Req.InHeight)) {
            ++m_WhiteFrames;
            continue;
        }
        if (!video && !(audio && m_AudioOn))
            continue;

        // With OwnStampClock the time base of the request holds, and what the callback wrote into
        // tbNum and tbDen is not used.
        AVRational sourceTb = m_Opt.OwnStampClock ? m_InputTb : AVRational{tbNum, tbDen};
        // One common base keeps the offset between sound and picture; the other jobs measure each
        // medium from its own first stamp. A first video stamp of -1, meaning none, makes the base
        // 0, while AV_NOPTS_VALUE leaves the base open for the next item.
        if (m_Opt.OwnStampClock) {
            if (m_Base == AV_NOPTS_VALUE && pts != AV_NOPTS_VALUE)
                m_Base = pts;
        } else if (video && m_FirstVideo == AV_NOPTS_VALUE) {
            m_FirstVideo = pts == -1 ? 0 : pts;
        } else if (audio && m_FirstAudio == AV_NOPTS_VALUE) {
            m_FirstAudio = pts;
        }
        if (video) {
            HandleVideo(size, pts, dts, sourceTb);
            // Advanced even if the frame was dropped, because unstamped frames are timed by this
            // count: at 25 a second, the frame with number 50 belongs at 2 s whatever became of
            // those before it.
            ++m_FrameCounter;
            if (m_Out->pb)
                m_TotalWritten = m_Out->pb->bytes_written;
        } else {
            HandleAudio(size, pts, dts, sourceTb);
        }
    }
}

// Converts to the encoder's clock. An unstamped frame is timed by its number: at 25 a second,
// number 3 is tick 3, or tick 120 on a clock of 1/1000 s. For a stamped one the distance from the
// base counts: 7200 units of 1/90000 s are 2 ticks at 25 a second. Loop must have set the base
// before this is called with a stamp.
int64_t TTranscodeJob::EncoderTicks(int64_t pts, AVRational sourceTb, bool stamped) const
{
    if (!stamped)
        return av_rescale_q(m_FrameCounter, av_inv_q(m_Rate), m_EncoderTb);
    const int64_t base = m_Opt.OwnStampClock ? m_Base : m_FirstVideo;
    if (sourceTb.num <= 0 || sourceTb.den <= 0)
        sourceTb = AVRational{1, 90000};
    return av_rescale_q(pts - base, sourceTb, m_EncoderTb);
}

// Ensures that ticks reach the encoder strictly rising. Frames at 50 a second on a clock of 25
// fall on 0, 0.5, 1, 1.5 and 2, rounded to 0, 1, 1, 2 and 2, so the second 1 and the second 2 are
// dropped. A true answer uses up the tick, so call it only for a frame that is about to be
// encoded.
bool TTranscodeJob::TakeTick(int64_t ticks)
{
    // A frame whose tick is taken is surplus: pushing it to the next tick would make the video
    // fall behind real time while the audio stays on its sample clock.
    if (m_HavePrevious && ticks <= m_LastTicks) {
        ++m_SurplusFrames;
        return false;
    }
    m_LastTicks = ticks;
    m_HavePrevious = true;
    return true;
}

void TTranscodeJob::HandleVideo(int64_t size, int64_t pts, int64_t dts, AVRational sourceTb)
{
    // Without OwnStampClock, -1 also means that there is no stamp; with it, -1 is an ordinary
    // value.
    const bool stamped = m_Opt.OwnStampClock ? pts != AV_NOPTS_VALUE : pts != -1 && pts != AV_NOPTS_VALUE;
    AVPacket* pkt = m_WorkPacket.get();
    av_packet_unref(pkt);
    // The packet only borrows the pull buffer and holds no buffer reference. FFmpeg copies such
    // data when it has to keep it, so the buffer is free for the next item, and av_packet_unref
    // does not release it.
    pkt->data = m_PullBuffer.get();
    pkt->size = int(size);

    if (m_VideoCopy) {
        if (!stamped) {
            pkt->pts = av_rescale_q(m_FrameCounter, av_inv_q(m_Rate), m_VideoStream->time_base);
            pkt->dts = pkt->pts;
        } else {
            const int64_t base = m_Opt.OwnStampClock ? m_Base : m_FirstVideo;
            pkt->pts = pts - base;
            // With a base of 1000, pts 1400 and dts 1200 become 400 and 200, so the gap between
            // them survives. Without a usable source time base the numbers go out unscaled.
            pkt->dts = m_Opt.OwnStampClock || dts == AV_NOPTS_VALUE ? pkt->pts : dts - base;
            if (sourceTb.num > 0 && sourceTb.den > 0)
                av_packet_rescale_ts(pkt, sourceTb, m_VideoStream->time_base);
        }
        pkt->stream_index = m_VideoStream->index;
        WritePacket(pkt, false);
        return;
    }

    const int64_t ticks = EncoderTicks(pts, sourceTb, stamped);
    if (m_Decode) {
        // The stamps travel through the decoder, so frames it holds back keep their own.
        pkt->pts = ticks;
        pkt->dts = stamped && dts != AV_NOPTS_VALUE && !m_Opt.OwnStampClock ? EncoderTicks(dts, sourceTb, true) : ticks;
        DecodeAndEncodeVideoPacket(pkt);
        return;
    }
    EncodeRawFrame(size, ticks);
}

// Describes the pull buffer as a frame without copying pixels. Items too short for the format are
// counted and left out; longer ones are accepted. The tick is claimed last, so a bad item does not
// use up a tick that a later frame could take.
void TTranscodeJob::EncodeRawFrame(int64_t size, int64_t ticks)
{
    AVFrame* src = m_SourceFrame.get();
    av_frame_unref(src);
    src->format = m_F;
    src->width = m_Req.InWidth;
    src->height = m_Req.InHeight;
    uint8_t* buffer = m_PullBuffer.get();
    if (m_BottomUp) {
        // With 1080 rows of 5760 bytes, an item needs 6,220,800 bytes; the top row of the picture
        // then starts at 1079 * 5760 = 6,215,040 and the line size is -5760.
        if (size < int64_t(m_Stride) * m_Req.InHeight) {
            ++m_UnmappableItems;
            return;
        }
        // Bitmaps are stored bottom row first: start at the last stored row and step backwards.
        src->data[0] = buffer + int64_t(m_Req.InHeight - 1) * m_Stride;
        src->linesize[0] = -m_Stride;
    } else {
        const int needed = av_image_get_buffer_size(m_F, m_Req.InWidth, m_Req.InHeight, 1);
        // av_image_fill_arrays only computes pointers, so the size test is what keeps them inside
        // the item.
        if (needed <= 0 || size < needed
            || av_image_fill_arrays(src->data, src->linesize, buffer, m_F, m_Req.InWidth, m_Req.InHeight, 1) <= 0) {
            ++m_UnmappableItems;
            return;
        }
    }
    if (!TakeTick(ticks))
        return;
    EncodePicture(src, ticks);
}

// Expects ticks that TakeTick has accepted. The comparison uses the frame's own format and not
// m_F, because a decoder can change format in mid-stream. A failed conversion loses this one frame
// and is counted with the refused ones.
void TTranscodeJob::EncodePicture(AVFrame* frame, int64_t ticks)
{
    AVFrame* toEncode = frame;
    if (frame->format != m_P) {
        if (!m_Scaler || m_ScalerFrom != frame->format)
            SetUpScaler(AVPixelFormat(frame->format));
        // A frame-threaded encoder may still read earlier pictures: the conversion writes into
        // one it has let go of.
        AVFrame* conv = nullptr;
        if (m_ConvPictures->Next(conv) < 0)
            Fail(QStringLiteral("av_frame_make_writable (ConvVFrame) failed"));
        if (ScaleFrame(m_Scaler.get(), conv, frame) < 0) {
            ++m_Failures.RefusedFrames;
            return;
        }
        toEncode = conv;
    }
    toEncode->pts = ticks;
    toEncode->pkt_dts = ticks;
    // Without a buffer reference the encoder copies what it keeps, so the next item may
    // overwrite the pull buffer while encoder threads still work.
    EncodeVideoFrame(toEncode);
}

// Sends one packet, then takes out the frames the decoder has ready, which makes room for the next
// send. Null starts the draining at the end, when frames still held back come out. A refused
// packet is counted and the job goes on.
void TTranscodeJob::DecodeAndEncodeVideoPacket(AVPacket* packet)
{
    const int sent = avcodec_send_packet(m_Decoder.get(), packet);
    if (sent < 0 && sent != AVERROR_EOF) {
        ++m_Failures.DecodeFailures;
        return;
    }
    for (;;) {
        // A decoder that needs more input and one that is fully drained both answer below zero,
        // which ends the loop.
        if (avcodec_receive_frame(m_Decoder.get(), m_DecFrame.get()) < 0)
            return;
        // Already in encoder ticks, as HandleVideo converted the stamps before sending. A frame
        // without a stamp follows the last accepted tick, or starts at 0.
        int64_t ticks = m_DecFrame->best_effort_timestamp;
        if (ticks == AV_NOPTS_VALUE)
            ticks = m_HavePrevious ? m_LastTicks + 1 : 0;
        // Scaler and encoder are set up for the requested size, so a frame of another size is
        // turned away before it can take a tick.
        if (m_DecFrame->width != m_Req.InWidth || m_DecFrame->height != m_Req.InHeight) {
            ++m_UnmappableItems;
        } else if (TakeTick(ticks)) {
            EncodePicture(m_DecFrame.get(), ticks);
        }
        av_frame_unref(m_DecFrame.get());
    }
}

// Null ends the input and draws out the packets the encoder still holds; no frame may follow it.
// One frame can yield no packet or several, hence the loop. A refused null is not counted, since
// no frame is lost by it.
void TTranscodeJob::EncodeVideoFrame(AVFrame* frame)
{
    if (!m_VideoEncoder)
        return;
    const int sent = avcodec_send_frame(m_VideoEncoder.get(), frame);
    if (sent < 0) {
        if (frame)
            ++m_Failures.RefusedFrames;
        return;
    }
    AVPacket* pkt = m_EncodedPacket.get();
    for (;;) {
        av_packet_unref(pkt);
        if (avcodec_receive_packet(m_VideoEncoder.get(), pkt) < 0)
            return;
        // The header may have changed the stream's time base, so it is read here for each packet:
        // tick 2 of 1/25 s becomes 7200 when the stream counts in 1/90000 s.
        av_packet_rescale_ts(pkt, m_VideoEncoder->time_base, m_VideoStream->time_base);
        pkt->stream_index = m_VideoStream->index;
        WritePacket(pkt, true);
    }
}

// A failed write is counted and the job continues; Finish turns the count into an error. Only
// packets from the video encoder can get a debug line, copied ones are just counted.
void TTranscodeJob::WritePacket(AVPacket* packet, bool encodedVideo)
{
    // av_interleaved_write_frame blanks a packet it takes over, so the numbers for the message are
    // saved first. The copy holds no reference, and its data pointer must not be used after the
    // call.
    const AVPacket before = *packet;
    const int written = av_interleaved_write_frame(m_Out.get(), packet);
    if (written >= 0)
        return;
    ++m_Failures.FailedWrites;
    if (!encodedVideo)
        return;
    if (m_Opt.Kind == TJobKind::NoPTSCalc) {
        qDebug().noquote() << QStringLiteral("DrainVideoEncoder write failed: %1").arg(written);
    } else if (m_Opt.DebugLines) {
        const AVRational enc = m_VideoEncoder->time_base, st = m_VideoStream->time_base;
        qDebug().noquote() << QString::asprintf(
            "video encoder write failed ret=%d (%s), stream=%d, pts=%lld, dts=%lld, duration=%lld, size=%d, "
            "flags=%d, enc_tb=%d/%d, stream_tb=%d/%d",
            written, ff::ErrorText(written).c_str(), before.stream_index, static_cast<long long>(before.pts),
            static_cast<long long>(before.dts), static_cast<long long>(before.duration), before.size, before.flags,
            enc.num, enc.den, st.num, st.den);
    }
}

void TTranscodeJob::HandleAudio(int64_t size, int64_t pts, int64_t dts, AVRational sourceTb)
{
    const bool stamped = pts != AV_NOPTS_VALUE && (m_Opt.OwnStampClock || pts != -1);
    if (m_AudioCopy) {
        AVStream* stream = m_Audio->Stream();
        AVPacket* pkt = m_WorkPacket.get();
        av_packet_unref(pkt);
        pkt->data = m_PullBuffer.get();
        pkt->size = int(size);
        // Copied audio is counted as 16-bit samples: 4096 bytes of stereo are 4096 / 2 / 2 = 1024.
        // A channel count of 0 is taken as 1 to keep the division valid.
        const int64_t samples = size / 2 / std::max(1, m_Req.InAudioChannels);
        if (!stamped) {
            pkt->pts = pkt->dts = m_CopiedAudioSamples;  // already in 1/sample rate
        } else {
            const int64_t base = m_Opt.OwnStampClock ? m_Base : m_FirstAudio;
            pkt->pts = pts - base;
            pkt->dts = m_Opt.OwnStampClock || dts == AV_NOPTS_VALUE ? pkt->pts : dts - base;
            if (sourceTb.num > 0 && sourceTb.den > 0)
                av_packet_rescale_ts(pkt, sourceTb, stream->time_base);
        }
        // Advanced for stamped packets too, so that a later one without a stamp continues after
        // the sound already copied.
        m_CopiedAudioSamples += samples;
        pkt->stream_index = stream->index;
        WritePacket(pkt, false);
        return;
    }
    // Below 8 bits the bytes per sample would come out as 0, and the next step divides by them.
    if (m_Req.InAudioBitDepth < 8)
        Fail(QStringLiteral("audio bit depth %1 is below 8 bits: the audio items cannot be read")
                 .arg(m_Req.InAudioBitDepth));
    // Samples per channel: 6144 bytes of 24-bit stereo are 6144 / 3 / 2 = 1024.
    const int64_t n = size / (m_Req.InAudioBitDepth / 8) / std::max(1, m_Req.InAudioChannels);
    // expected is the item's place on the sample clock, counted from the common base: 500 ticks of
    // 1/1000 s at 48 kHz give 24000. The stage learns it before the item's samples are queued. In
    // the other jobs the stamps of audio that is to be encoded are not used.
    if (m_Opt.OwnStampClock && stamped) {
        const int64_t expected = av_rescale_q(pts - m_Base, m_InputTb, AVRational{1, m_Audio->SampleRate()});
        m_Audio->StartAt(expected);
        m_Audio->UpdateAudioDriftCompensation(expected, int(n));
    }
    m_Audio->QueueAudioSamples(m_PullBuffer.get(), int(n));
}

// The order follows the data: the decoder is drained first, because its last frames still go to
// the encoder, which accepts none after its own flush. Sound and picture both have to be complete
// before the trailer.
void TTranscodeJob::Finish()
{
    if (m_Decode)
        DecodeAndEncodeVideoPacket(nullptr);
    if (!m_VideoCopy)
        EncodeVideoFrame(nullptr);
    if (m_Audio)
        m_Audio->Finish();
    if (const int trailer = av_write_trailer(m_Out.get()); trailer < 0)
        Fail(QStringLiteral("av_write_trailer failed: %1").arg(trailer));
    // Surplus and unmappable frames are only logged; they do not make the job fail.
    if (m_SurplusFrames > 0)
        qDebug().noquote() << QStringLiteral("%1 video frames dropped: their time was already taken").arg(m_SurplusFrames);
    if (m_UnmappableItems > 0)
        qDebug().noquote() << QStringLiteral("%1 video items not mappable").arg(m_UnmappableItems);
    // Losses are raised after the trailer, so the file is closed off as a container even when the
    // job ends in an exception. Failed writes and refused frames together give one message with
    // two parts.
    QStringList lost;
    if (m_Failures.FailedWrites > 0)
        lost << QStringLiteral("av_interleaved_write_frame failed for %1 packets").arg(m_Failures.FailedWrites);
    if (m_Failures.RefusedFrames > 0)
        lost << QStringLiteral("avcodec_send_frame refused %1 frames").arg(m_Failures.RefusedFrames);
    if (m_Failures.DecodeFailures > 0)
        lost << QStringLiteral("avcodec_send_packet refused %1 packets").arg(m_Failures.DecodeFailures);
    if (!lost.isEmpty())
        Fail(lost.join(QStringLiteral("; ")));
}

namespace {

// The defaults fit EncodeFrames apart from its debug lines and audio texts; each case sets only
// what differs.
TTranscodeOptions OptionsFor(TJobKind kind)
{
    TTranscodeOptions options;
    options.Kind = kind;
    switch (kind) {
    case TJobKind::Frames:
        options.DebugLines = true;
        options.Audio = {{}, QStringLiteral("No encoder for audio codec \"%1\""),
                         QStringLiteral("avcodec_open2 audio encoder failed: %1"), false};
        break;
    case TJobKind::NoPTSCalc:
        // Makes ReadModes demand a positive InDSTBDen, and moves sound and picture onto one base.
        options.OwnStampClock = true;
        options.Audio = {{}, QStringLiteral("No encoder for audio codec \"%1\""),
                         QStringLiteral("avcodec_open2 audio failed: %1"), true};
        break;
    case TJobKind::Ex:
        options.Prefix = QStringLiteral("EncodeFramesEx: ");
        // m_AudioCopy stays false for this job, whatever the audio codec is called.
        options.HasAudioCopy = false;
        options.WholeNames = false;
        options.Audio = {options.Prefix, QStringLiteral("EncodeFramesEx: no encoder for audio codec \"%1\""),
                         QStringLiteral("EncodeFramesEx: avcodec_open2 audio encoder failed: %1"), false};
        break;
    }
    return options;
}

}  // namespace

// Takes whole codec names; "copy" passes video or audio through without encoding. Failures arrive
// as ETranscodeError and not as false. The request is filled by position, so the strings must keep
// the order of TTranscodeRequest: two of them swapped would still compile.
bool KvEncoder::EncodeFrames(const QString& OutFile, const QString& InVideoCodec, const QString&,
                             const QString& OutContainer, const QString& OutVideoCodec, const QString& OutAudioCodec,
                             int InWidth, int InHeight, int InFmt, double OutFrameRate, int InAudioSampleRate,
                             int InAudioChannels, int InAudioBitDepth, const TGetPacketData& cbGetPacket,
                             void* cbParam)
{
    TTranscodeJob job(*this, OptionsFor(TJobKind::Frames),
                      {OutFile, InVideoCodec, OutContainer, OutVideoCodec, OutAudioCodec, InWidth, InHeight, InFmt,
                       OutFrameRate, InAudioSampleRate, InAudioChannels, InAudioBitDepth, 0, &cbGetPacket, cbParam});
    return job.Run();
}

// For sound and picture stamped on one clock of 1/InDSTBDen s. Encoded frames with a stamp are
// placed by it and not by OutFrameRate, except in AVI, where they are rounded to frame ticks.
bool KvEncoder::EncodeFramesNoPTSCalc(const QString& OutFile, const QString& InVideoCodec, const QString&,
                                      const QString& OutContainer, const QString& OutVideoCodec,
                                      const QString& OutAudioCodec, int InWidth, int InHeight, int InFmt,
                                      double OutFrameRate, int InAudioSampleRate, int InAudioChannels,
                                      int InAudioBitDepth, int InDSTBDen, const TGetPacketData& cbGetPacket,
                                      void* cbParam)
{
    TTranscodeJob job(*this, OptionsFor(TJobKind::NoPTSCalc),
                      {OutFile, InVideoCodec, OutContainer, OutVideoCodec, OutAudioCodec, InWidth, InHeight, InFmt,
                       OutFrameRate, InAudioSampleRate, InAudioChannels, InAudioBitDepth, InDSTBDen, &cbGetPacket,
                       cbParam});
    return job.Run();
}

// Whether video is copied follows from the codec names: the same codec on both sides passes
// through unless the input name contains "-nocopy". The container is the fifth parameter here but
// the third field of the request, so the arguments are put in another order below.
bool KvEncoder::EncodeFramesEx(const QString& OutFile, const QString& InVideoCodec, const QString& OutVideoCodec,
                               const QString& OutAudioCodec, const QString& OutContainer, int InWidth, int InHeight,
                               int InFmt, double OutFrameRate, int InAudioSampleRate, int InAudioChannels,
                               int InAudioBitDepth, const TGetPacketData& cbGetPacket, void* cbParam)
{
    TTranscodeJob job(*this, OptionsFor(TJobKind::Ex),
                      {OutFile, InVideoCodec, OutContainer, OutVideoCodec, OutAudioCodec, InWidth, InHeight, InFmt,
                       OutFrameRate, InAudioSampleRate, InAudioChannels, InAudioBitDepth, 0, &cbGetPacket, cbParam});
    return job.Run();
}
