// Joining inputs one after another without decoding. Every copied stream keeps its own running
// timing record: each input's stamps are rebased to its first decoding stamp and moved by the
// stream's offset, which grows after each input by the last packet's decoding stamp and length.
// Presentation stamps are rebased on the same base as decoding stamps, so B-frame reordering
// survives the join. H.264/HEVC samples go through one framing converter per input, so every
// sample matches the output stream's record whatever framing its input used.
//
// Inputs may carry other parameter sets than the output's record under the same ids (another
// profile, entropy coder or size). A decoder keeps the sets it saw last, so every key sample that
// follows a change of sets brings its own input's sets in band, and so does every key sample
// whose sets differ from the record, which is what a decoder starts from after a seek. Transport
// streams get them at every key sample: the muxer would otherwise put the record's (the first
// input's) sets in front of a key sample without any. MP4-family outputs whose sets change are
// marked for in-band sets ("avc3"/"hev1"); a container that can hold neither is refused.
#include "uTFFmpegRemuxer.h"

#include "FileNameBytes.h"
#include "uLocalMediaInput.h"
#include "uMissingDts.h"
#include "uMuxerOutput.h"
#include "uStreamTimingData.h"
#include "uVideoFraming.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

enum class TConcatKind { Simple, Ex, Videos };

// A time span in seconds from a stream's duration, or the container's when the stream has none.
double DurationSeconds(const AVFormatContext* ctx, const AVStream* stream)
{
    if (stream && stream->duration != AV_NOPTS_VALUE && stream->duration >= 0)
        return double(stream->duration) * av_q2d(stream->time_base);
    return ctx->duration == AV_NOPTS_VALUE ? 0.0 : double(ctx->duration) / double(AV_TIME_BASE);
}

// The first stream of a media type, -1 when there is none.
int FirstStream(const AVFormatContext* ctx, AVMediaType type)
{
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (ctx->streams[i]->codecpar->codec_type == type)
            return int(i);
    return -1;
}

// One copied stream of the current input: its timing, the output stream it feeds, and the
// relative stamp and length of its last packet (output ticks) for the next input's offset.
struct TCopiedStream {
    AVStream* in = nullptr;
    AVStream* out = nullptr;
    TStreamTimingData timing;
    std::optional<TMissingDts> missingDts;
    int64_t lastRel = 0;
    int64_t lastDur = 0;
    bool any = false;
    int64_t frameIn = 0;       // one frame in the input's ticks, 0 without a frame rate
    int64_t nextIn = 0;        // where an unstamped packet goes, input ticks

    void Start(AVStream* input, AVStream* output)
    {
        in = input, out = output;
        timing.Init();
        timing.CalculateTB(out, in);
        missingDts.emplace(TMissingDts::ForStream(in));
        const AVRational rate = in->avg_frame_rate.num > 0 ? in->avg_frame_rate : in->r_frame_rate;
        frameIn = 0;
        if (rate.num > 0 && rate.den > 0)
            frameIn = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), in->time_base));
        nextIn = 0;
    }
    // Re-stamps the packet for the output: offset + its stamps relative to the input's first
    // decoding stamp. Returns the relative decoding stamp (output ticks).
    int64_t Stamp(AVPacket* pkt, int64_t offset)
    {
        // A raw stream gives no stamps at all: its packets are one frame apart in the stream's
        // own ticks. The frame comes from the rate, not the demuxer's duration, because a
        // time-base text may have replaced the time base that duration was counted in.
        if (pkt->pts == AV_NOPTS_VALUE && pkt->dts == AV_NOPTS_VALUE) {
            pkt->pts = pkt->dts = nextIn;
            if (frameIn > 0)
                pkt->duration = frameIn;
        }
        missingDts->Fill(pkt);
        nextIn = pkt->dts + std::max<int64_t>(1, pkt->duration > 0 ? pkt->duration : frameIn);
        timing.Cal(pkt);
        // The record rebases the first packet's pts to 0; the base is its dts, so a B-frame
        // input's first picture keeps its reorder delay like every later one.
        const int64_t relPtsIn = (timing.idx == 1 && pkt->pts != AV_NOPTS_VALUE && pkt->dts != AV_NOPTS_VALUE)
                                     ? pkt->pts - pkt->dts
                                     : timing.curPTS;
        const int64_t rel = RoundHalfEven(double(timing.curDTS) / timing.tbScale);
        // Durations are rescaled once, from the packet's own; an unknown one is a frame, which
        // the record already holds in output ticks.
        const int64_t dur = pkt->duration > 0 ? RoundHalfEven(double(pkt->duration) / timing.tbScale)
                                              : timing.ticksPerFrame;
        pkt->stream_index = out->index;
        pkt->pts = offset + RoundHalfEven(double(relPtsIn) / timing.tbScale);
        pkt->dts = offset + rel;
        pkt->duration = dur;
        pkt->pos = -1;
        return rel;
    }
    void Keep(int64_t rel, int64_t dur)
    {
        lastRel = rel, lastDur = dur, any = true;
    }
    // The next input's offset: one packet after this input's last one.
    int64_t Advance(int64_t offset) const
    {
        if (!any)
            return offset;
        return offset + lastRel + (lastDur > 0 ? lastDur : timing.ticksPerFrame);
    }
};

// True when the packet carries its own sequence parameter set, in either framing. A sample with
// only a picture parameter set still needs its input's SPS (and the TS muxer would put the first
// input's in front of it).
bool CarriesSets(const TVideoFraming& framing, const AVPacket* pkt)
{
    if (!pkt->data || pkt->size <= 0)
        return false;
    const size_t size = size_t(pkt->size);
    std::vector<nal::TUnitSpan> units;
    if (nal::StartsWithStartCode(pkt->data, size))
        units = nal::SplitAnnexB(pkt->data, size);
    else
        nal::SplitLengthPrefixed(pkt->data, size, framing.PrefixSize(), units);
    const bool hevc = framing.Codec() == AV_CODEC_ID_HEVC;
    return std::any_of(units.begin(), units.end(), [hevc](const nal::TUnitSpan& u) {
        return u.size > 0 && (hevc ? nal::HevcType(u.data[0]) == 33 : nal::H264Type(u.data[0]) == 7);
    });
}

// The sample entry that allows parameter sets in band, in the MP4 family.
uint32_t InBandSetsTag(AVCodecID codec)
{
    return codec == AV_CODEC_ID_HEVC ? MKTAG('h', 'e', 'v', '1') : MKTAG('a', 'v', 'c', '3');
}

bool IsMatroska(const AVOutputFormat* format)
{
    return std::strcmp(format->name, "matroska") == 0 || std::strcmp(format->name, "webm") == 0;
}

}  // namespace

// One run of a concatenation: the output, its streams and the totals. Inputs are opened one at
// a time; everything is released when the run ends, by return or by exception.
class TConcatRun {
public:
    TConcatRun(TFFmpegRemuxer& owner, TConcatKind kind, bool audio, bool subtitle)
        : m_Owner(owner), m_Kind(kind), m_Audio(audio), m_Subtitle(subtitle)
    {
    }

    bool Run(int primary);

private:
    struct TInput {
        ff::InputFormat ctx;
        int video = -1, audio = -1, subtitle = -1;
    };

    const QStringList& Inputs() const { return *m_Owner.FInputs; }
    QString ForceFormat(int i) const { return m_Owner.FForceFormats->value(i); }
    QString TimeBaseText(int i) const { return m_Owner.FTimeBases->value(i); }
    void ApplyTimeBaseText(int i, AVStream* stream) const;
    ff::InputFormat OpenInput(int i);
    std::unique_ptr<TVideoFraming> InputFraming(AVFormatContext* ctx, int video) const;
    bool PrepareForChangingSets();
    AVStream* NewOutputStream(const AVStream* in, int& index);
    bool CreateStreamsFromFirstInputs();
    bool CreateStreamFromPrimary(int primary);
    void SetOutputFraming(const AVStream* in);
    bool OpenOutput();
    void CopyInput(int i, TInput& input);
    bool WriteVideo(AVPacket* pkt, const TVideoFraming* framing, bool withSets);
    bool Write(AVPacket* pkt);
    void StampCue(AVPacket* pkt, const AVStream* in, double baseSeconds) const;
    void Notify(int64_t a, int64_t b, int c, const QString& msg);

    TFFmpegRemuxer& m_Owner;
    TConcatKind m_Kind;
    bool m_Audio, m_Subtitle;

    ff::OutputFormat m_Out;
    int m_OutVideo = -1, m_OutAudio = -1, m_OutSubtitle = -1;
    int64_t m_VideoOffset = 0, m_AudioOffset = 0, m_SubtitleOffset = 0;
    int64_t m_LastVideoDts = -1000;
    int64_t m_VideoShownEnd = 0;  // end of the latest display stamp written so far
    bool m_AnyVideo = false;
    int64_t m_WriteErrors = 0;
    int64_t m_Read = 0, m_Written = 0, m_Failed = 0;
    bool m_HeaderWritten = false;

    // H.264/HEVC: the framing the muxer stores and the sets of the output stream's record.
    bool m_Reframe = false;
    TNalFraming m_Target = TNalFraming::LengthPrefixed;
    std::unique_ptr<TVideoFraming> m_OutputSets;
    // The sets a decoder of the output holds at this point (start codes and units): the
    // record's, then the last ones sent in band.
    nal::TBytes m_HeldSets, m_RecordSets;
};

void TConcatRun::Notify(int64_t a, int64_t b, int c, const QString& msg)
{
    if (m_Owner.FCallback)
        m_Owner.FCallback(m_Owner.FCallbackParam, a, b, c, msg);
}

void TConcatRun::ApplyTimeBaseText(int i, AVStream* stream) const
{
    if (ForceFormat(i).isEmpty())
        return;
    const QString text = TimeBaseText(i);
    // The extended join takes only a plain "num/den".
    if (m_Kind == TConcatKind::Ex && text.split('/').size() != 2)
        return;
    TFFmpegRemuxer::SetTimeBaseFromString(stream, text);
}

ff::InputFormat TConcatRun::OpenInput(int i)
{
    const QString force = ForceFormat(i);
    const AVInputFormat* format = nullptr;
    if (!force.isEmpty())
        format = av_find_input_format(force.toUtf8().constData());
    ff::InputFormat ctx;
    // A demuxer name that does not exist is a failure, not a reason to guess.
    if ((!force.isEmpty() && !format) || OpenLocalMediaInput(Inputs()[i], ctx, format) < 0) {
        m_Owner.m_LastError =
            WithLocalMediaRefusal(QStringLiteral("Failed to open input file format context"), Inputs()[i]);
        return nullptr;
    }
    if (m_Kind == TConcatKind::Videos) {
        ctx->probesize = 52428800;
        ctx->max_analyze_duration = 10 * int64_t(AV_TIME_BASE);
    }
    if (avformat_find_stream_info(ctx.get(), nullptr) < 0) {
        m_Owner.m_LastError = QStringLiteral("Failed to find input streams");
        return nullptr;
    }
    return ctx;
}

AVStream* TConcatRun::NewOutputStream(const AVStream* in, int& index)
{
    const AVCodec* encoder = avcodec_find_encoder(in->codecpar->codec_id);
    AVStream* out = avformat_new_stream(m_Out.get(), m_Kind == TConcatKind::Videos ? nullptr : encoder);
    if (!out)
        return nullptr;
    if (avcodec_parameters_copy(out->codecpar, in->codecpar) < 0)
        return nullptr;
    out->codecpar->codec_tag = 0;
    out->time_base = in->time_base;
    out->avg_frame_rate = in->avg_frame_rate;
    out->r_frame_rate = in->r_frame_rate;
    index = out->index;
    return out;
}

// The output stream's record in the muxer's framing, from the sets of the input it came from.
void TConcatRun::SetOutputFraming(const AVStream* in)
{
    const AVCodecID codec = in->codecpar->codec_id;
    if (!TVideoFraming::Handles(codec))
        return;
    m_Reframe = true;
    m_Target = TVideoFraming::ForMuxer(m_Out->oformat->name);
    m_OutputSets = std::make_unique<TVideoFraming>(in->codecpar);
    m_OutputSets->SetOutputExtradata(m_Out->streams[m_OutVideo]->codecpar, m_Target);
    m_OutputSets->BuildExtradata(TNalFraming::AnnexB, m_RecordSets);
    m_HeldSets = m_RecordSets;
}

bool TConcatRun::CreateStreamsFromFirstInputs()
{
    for (int i = 0; i < Inputs().size(); ++i) {
        ff::InputFormat in = OpenInput(i);
        if (!in)
            continue;
        for (unsigned s = 0; s < in->nb_streams; ++s) {
            AVStream* stream = in->streams[s];
            const AVMediaType type = stream->codecpar->codec_type;
            if (type == AVMEDIA_TYPE_VIDEO && m_OutVideo < 0) {
                ApplyTimeBaseText(i, stream);
                if (!NewOutputStream(stream, m_OutVideo))
                    break;
                SetOutputFraming(stream);
            } else if (type == AVMEDIA_TYPE_AUDIO && m_Audio && m_OutAudio < 0) {
                if (!NewOutputStream(stream, m_OutAudio))
                    break;
            } else if (type == AVMEDIA_TYPE_SUBTITLE && m_Subtitle && m_OutSubtitle < 0) {
                if (!NewOutputStream(stream, m_OutSubtitle))
                    break;
            }
        }
        const bool allFound =
            m_OutVideo >= 0 && (!m_Audio || m_OutAudio >= 0) && (!m_Subtitle || m_OutSubtitle >= 0);
        if (allFound)
            break;
    }
    return m_OutVideo >= 0;
}

bool TConcatRun::CreateStreamFromPrimary(int primary)
{
    if (primary < 0 || primary >= Inputs().size())
        return false;
    ff::InputFormat in = OpenInput(primary);
    if (!in)
        return false;
    const int v = FirstStream(in.get(), AVMEDIA_TYPE_VIDEO);
    if (v < 0)
        return false;
    AVStream* stream = in->streams[v];
    ApplyTimeBaseText(primary, stream);
    if (!NewOutputStream(stream, m_OutVideo))
        return false;
    SetOutputFraming(stream);
    return true;
}

bool TConcatRun::OpenOutput()
{
    if (OpenMuxerFile(m_Out.get(), m_Owner.FOutputFile) < 0) {
        m_Owner.m_LastError = QStringLiteral("Failed to open the output file");
        return false;
    }
    const int rc = avformat_write_header(m_Out.get(), nullptr);
    if (rc < 0) {
        const QString line = QStringLiteral("failed to write header: ") + QString::fromStdString(ff::ErrorText(rc));
        m_Owner.m_Log << line;
        m_Owner.m_LastError = QStringLiteral("Failed to write the output file's header");
        if (m_Kind == TConcatKind::Videos)
            RemuxDebugOut(line);
        return false;
    }
    m_HeaderWritten = true;
    return true;
}

void TConcatRun::StampCue(AVPacket* pkt, const AVStream* in, double baseSeconds) const
{
    const AVStream* out = m_Out->streams[m_OutSubtitle];
    const int64_t stamp = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    int64_t at = m_SubtitleOffset;
    if (stamp != AV_NOPTS_VALUE)
        at += std::max<int64_t>(0, RoundHalfEven((double(stamp) * av_q2d(in->time_base) - baseSeconds) / av_q2d(out->time_base)));
    pkt->stream_index = out->index;
    pkt->pts = pkt->dts = at;
    pkt->duration = pkt->duration > 0 ? av_rescale_q(pkt->duration, in->time_base, out->time_base) : 0;
    pkt->pos = -1;
}

bool TConcatRun::WriteVideo(AVPacket* pkt, const TVideoFraming* framing, bool withSets)
{
    // A sample that is neither valid Annex B nor tiled by lengths is kept as it came.
    if (framing)
        framing->ConvertPacket(pkt, m_Target, withSets);
    return av_interleaved_write_frame(m_Out.get(), pkt) == 0;
}

bool TConcatRun::Write(AVPacket* pkt)
{
    if (av_interleaved_write_frame(m_Out.get(), pkt) == 0)
        return true;
    ++m_WriteErrors;
    return false;
}

std::unique_ptr<TVideoFraming> TConcatRun::InputFraming(AVFormatContext* ctx, int video) const
{
    const AVCodecParameters* par = ctx->streams[video]->codecpar;
    if (!m_Reframe || par->codec_id != m_OutputSets->Codec())
        return nullptr;
    auto framing = std::make_unique<TVideoFraming>(par);
    if (m_Kind == TConcatKind::Videos && !framing->HasSets()) {
        // Some MP4 writers leave the stream's extradata empty; the sample description holds the sets.
        TExtraDataHandler moov;
        moov.ParseMOOV(ctx);
        TMemoryStream sets;
        moov.SaveParameterSetToStream(sets, true, false);
        if (sets.Size() > 0)
            framing = std::make_unique<TVideoFraming>(par->codec_id, sets.Memory(), int(sets.Size()));
    }
    return framing;
}

// Before the header: when an input's sets differ from the record and the output keeps samples
// behind lengths, the stream is marked for in-band sets, or the join is refused where the
// container has no such mark (Matroska takes them as they are).
bool TConcatRun::PrepareForChangingSets()
{
    if (!m_Reframe || m_Target != TNalFraming::LengthPrefixed || IsMatroska(m_Out->oformat))
        return true;
    // The scan opens the inputs once more; their failures are reported when they are joined.
    const QString lastError = m_Owner.m_LastError;
    bool change = false;
    for (int i = 0; i < Inputs().size() && !change; ++i) {
        ff::InputFormat in = OpenInput(i);
        const int v = in ? FirstStream(in.get(), AVMEDIA_TYPE_VIDEO) : -1;
        if (v < 0)
            continue;
        std::unique_ptr<TVideoFraming> framing = InputFraming(in.get(), v);
        if (!framing)
            continue;
        // Sets that only travel in band come with the first samples.
        ff::Packet pkt = ff::MakePacket();
        for (int n = 0; !framing->HasSets() && n < 500 && av_read_frame(in.get(), pkt.get()) >= 0; ++n) {
            if (pkt->stream_index == v)
                framing->TakeSetsFromPacket(pkt->data, size_t(pkt->size));
            av_packet_unref(pkt.get());
        }
        change = framing->HasSets() && !framing->SameSetsAs(*m_OutputSets);
    }
    m_Owner.m_LastError = lastError;
    if (!change)
        return true;
    AVCodecParameters* par = m_Out->streams[m_OutVideo]->codecpar;
    const uint32_t tag = InBandSetsTag(par->codec_id);
    if (m_Out->oformat->codec_tag && av_codec_get_id(m_Out->oformat->codec_tag, tag) == par->codec_id) {
        par->codec_tag = tag;
        return true;
    }
    m_Owner.m_LastError = QStringLiteral("The inputs' parameter sets differ and a %1 file cannot change them within "
                                         "its stream: join them into MP4, Matroska or MPEG-TS")
                              .arg(QString::fromUtf8(m_Out->oformat->name).toUpper());
    return false;
}

void TConcatRun::CopyInput(int i, TInput& input)
{
    AVFormatContext* ctx = input.ctx.get();
    TCopiedStream video, audio;
    video.Start(ctx->streams[input.video], m_Out->streams[m_OutVideo]);
    if (input.audio >= 0)
        audio.Start(ctx->streams[input.audio], m_Out->streams[m_OutAudio]);

    // This input's framing; a stream of another codec than the output's is copied as it is.
    std::unique_ptr<TVideoFraming> framing = InputFraming(ctx, input.video);
    const bool annexB = m_Target == TNalFraming::AnnexB;
    bool firstVideo = true, audioStarted = false;

    // The simple join cuts audio that runs past the input's video. Both ends are measured on the
    // joined timeline, so the part of a packet that overhangs never adds up over many joins.
    const bool cutAudio = m_Kind == TConcatKind::Simple && input.audio >= 0;
    int64_t videoOffsetAtStart = m_VideoOffset;
    const double videoLength = DurationSeconds(ctx, ctx->streams[input.video]);
    const AVRational videoBase = m_Out->streams[m_OutVideo]->time_base;
    double videoEnd = double(videoOffsetAtStart) * av_q2d(videoBase) + videoLength;

    int64_t read = 0, written = 0, failed = 0;
    ff::Packet pkt = ff::MakePacket();
    while (av_read_frame(ctx, pkt.get()) >= 0) {
        const int s = pkt->stream_index;
        if (s == input.video) {
            ++read;
            const int64_t rel = video.Stamp(pkt.get(), m_VideoOffset);
            if (firstVideo && m_AnyVideo && pkt->pts != AV_NOPTS_VALUE) {
                // An input with a shorter reorder delay than the one before would show its first
                // pictures at the stamps of the previous input's last ones: it starts later,
                // after the last picture shown, and the whole input moves with it.
                const int64_t shift = m_VideoShownEnd - pkt->pts;
                if (shift > 0) {
                    m_VideoOffset += shift, videoOffsetAtStart += shift;
                    videoEnd += double(shift) * av_q2d(videoBase);
                    pkt->pts += shift, pkt->dts += shift;
                    if (m_Kind == TConcatKind::Simple && m_OutAudio >= 0 && !audioStarted)
                        m_AudioOffset = std::max(m_AudioOffset,
                                                 av_rescale_q(m_VideoOffset, videoBase, m_Out->streams[m_OutAudio]->time_base));
                }
            }
            video.Keep(rel, pkt->duration);
            const bool key = pkt->flags & AV_PKT_FLAG_KEY;
            const int64_t dts = pkt->dts;
            if (dts <= m_LastVideoDts) {
                RemuxDebugOut(QStringLiteral("dts backwards"));
                ++failed;
            } else {
                bool withSets = false;
                if (framing && !framing->HasSets())
                    framing->TakeSetsFromPacket(pkt->data, size_t(pkt->size));
                if (framing && (key || firstVideo)) {
                    nal::TBytes own;
                    framing->BuildExtradata(TNalFraming::AnnexB, own);
                    if (CarriesSets(*framing, pkt.get())) {
                        // The sample brings its own: the decoder holds this input's sets after it.
                        m_HeldSets = own;
                    } else {
                        withSets = annexB || own != m_HeldSets || own != m_RecordSets || m_Kind == TConcatKind::Videos
                                   || (m_Kind == TConcatKind::Ex && firstVideo);
                        if (withSets && !own.empty())
                            m_HeldSets = own;
                    }
                }
                firstVideo = false;
                const int64_t shownEnd = pkt->pts + std::max<int64_t>(pkt->duration, 1);
                if (WriteVideo(pkt.get(), framing.get(), withSets)) {
                    ++written;
                } else {
                    ++failed;
                    ++m_WriteErrors;
                }
                m_VideoShownEnd = std::max(m_VideoShownEnd, shownEnd);
                m_AnyVideo = true;
            }
            m_LastVideoDts = dts;
        } else if (s == input.audio) {
            const int64_t rel = audio.Stamp(pkt.get(), m_AudioOffset);
            const double start = double(pkt->dts) * av_q2d(audio.out->time_base);
            if (!cutAudio || start < videoEnd) {
                audio.Keep(rel, pkt->duration);
                audioStarted = true;
                if (!Write(pkt.get()))
                    ++failed;
            }
        } else if (s == input.subtitle) {
            // Cues are sparse: each keeps its time from the input's start (the base of the
            // video's stamps), not from the input's first cue, so it stays with its pictures.
            const double base = video.timing.idx > 0
                                    ? double(video.timing.lastDTS) * av_q2d(video.in->time_base)
                                    : (ctx->start_time == AV_NOPTS_VALUE ? 0.0 : double(ctx->start_time) / AV_TIME_BASE);
            StampCue(pkt.get(), ctx->streams[input.subtitle], base);
            if (!Write(pkt.get()))
                ++failed;
        }
        av_packet_unref(pkt.get());
    }
    input.ctx.reset();

    m_Owner.m_Log << QStringLiteral("%1|%2|%3|%4|%5|%6")
                         .arg(i)
                         .arg(FileNameForDisplay(QFileInfo(Inputs()[i]).fileName()))
                         .arg(videoOffsetAtStart)
                         .arg(read)
                         .arg(written)
                         .arg(failed);
    m_VideoOffset = video.Advance(m_VideoOffset);
    if (input.audio >= 0)
        m_AudioOffset = audio.Advance(m_AudioOffset);
    // Audio that ended before its video leaves a gap: the next input's audio starts with its
    // video. The offset is counted in the output audio stream's own ticks.
    if (m_Kind == TConcatKind::Simple && m_OutAudio >= 0)
        m_AudioOffset = std::max(m_AudioOffset, av_rescale_q(m_VideoOffset, m_Out->streams[m_OutVideo]->time_base,
                                                             m_Out->streams[m_OutAudio]->time_base));
    // The next input's cues count from its video's start.
    if (m_OutSubtitle >= 0)
        m_SubtitleOffset = av_rescale_q(m_VideoOffset, m_Out->streams[m_OutVideo]->time_base,
                                        m_Out->streams[m_OutSubtitle]->time_base);
    m_Read += read, m_Written += written, m_Failed += failed;
}

bool TConcatRun::Run(int primary)
{
    if (Inputs().isEmpty())
        return false;
    AVFormatContext* raw = nullptr;
    avformat_alloc_output_context2(&raw, nullptr, nullptr, FileNameToBytes(m_Owner.FOutputFile).constData());
    if (!raw) {
        m_Owner.m_LastError = QStringLiteral("CopyStream: Failed to allocate output context");
        throw ERemuxError(QStringLiteral("Could not create output context."));
    }
    m_Out.reset(raw);
    m_Owner.m_Log.clear();
    const bool streams =
        m_Kind == TConcatKind::Videos ? CreateStreamFromPrimary(primary) : CreateStreamsFromFirstInputs();
    if (!streams || !PrepareForChangingSets())
        return false;

    for (int i = 0; i < Inputs().size(); ++i) {
        TInput input;
        input.ctx = OpenInput(i);
        if (!input.ctx)
            continue;
        input.video = FirstStream(input.ctx.get(), AVMEDIA_TYPE_VIDEO);
        if (input.video < 0) {
            m_Owner.m_LastError = QStringLiteral("Video stream not found");
            continue;
        }
        if (m_Kind == TConcatKind::Videos) {
            ApplyTimeBaseText(i, input.ctx->streams[input.video]);
        } else {
            if (m_OutAudio >= 0)
                input.audio = FirstStream(input.ctx.get(), AVMEDIA_TYPE_AUDIO);
            if (m_OutSubtitle >= 0)
                input.subtitle = FirstStream(input.ctx.get(), AVMEDIA_TYPE_SUBTITLE);
        }
        Notify(0, m_Read, i, QStringLiteral("Writing ") + FileNameForDisplay(QFileInfo(Inputs()[i]).fileName()));
        // The first input that can be joined opens the output, so no packet ever precedes the header.
        if (!m_HeaderWritten && !OpenOutput())
            return false;
        CopyInput(i, input);
    }

    m_Owner.m_Log << QStringLiteral("Files:%1|%2|%3|%4|%5|%6|%7")
                         .arg(Inputs().size())
                         .arg(m_Read)
                         .arg(m_Written)
                         .arg(m_Failed)
                         .arg(m_Out->streams[m_OutVideo]->time_base.num)
                         .arg(m_Out->streams[m_OutVideo]->time_base.den)
                         .arg(m_VideoOffset);
    Notify(m_Written, m_Read, int(m_Failed), QStringLiteral("Completed"));
    if (!m_HeaderWritten)
        return false;
    // A trailer, flush or close that fails leaves an unfinished file: not a success; nor does a
    // packet the muxer refused to write.
    const bool finished = FinishMuxerFile(m_Out.get());
    if (m_WriteErrors > 0 || !finished) {
        m_Owner.m_LastError = m_WriteErrors > 0 ? QStringLiteral("Failed to write %1 packets").arg(m_WriteErrors)
                                                : QStringLiteral("Failed to finish the output file");
        return false;
    }
    return true;
}

bool TFFmpegRemuxer::ConcatenateSimple(bool bIncludeAudio, bool bIncludeSubtitle)
{
    if (!m_Loaded)
        return false;
    return TConcatRun(*this, TConcatKind::Simple, bIncludeAudio, bIncludeSubtitle).Run(-1);
}

bool TFFmpegRemuxer::ConcatenateEx(bool bIncludeAudio, bool bIncludeSubtitle)
{
    if (!m_Loaded)
        return false;
    return TConcatRun(*this, TConcatKind::Ex, bIncludeAudio, bIncludeSubtitle).Run(-1);
}

bool TFFmpegRemuxer::ConcatenateVideos(int PrimaryStreamIndex)
{
    if (!m_Loaded)
        return false;
    return TConcatRun(*this, TConcatKind::Videos, false, false).Run(PrimaryStreamIndex);
}
