// Cutting a piece out of a video without decoding it (lossless trim), or with its first and last
// pictures re-encoded so that the cut need not fall on key frames (smart trim, packet wrapping).
//
// Stamps: every copied stream is rebased to its first packet through TStreamTimingData, after the
// missing decoding stamps of Matroska B-frame streams are filled in (TMissingDts), and the first
// packet keeps its distance between pts and dts, so a B-frame piece starts at dts 0 with its
// reorder delay as pts. The smart trim's running time counts in the source's time base and each
// packet is rescaled to the muxer's at writing, so a Matroska or TS output (1/1000, 1/90000) is
// timed as an MP4 one.
//
// Framing: H.264/HEVC packets go out in the framing the output container stores (TVideoFraming),
// with a matching record; the re-encoded ends keep their own in-band parameter sets, and the
// source's sets go in front of the first copied key packet so that a decoder switches back.
#include "uTFFmpegRemuxer.h"

#include "FileNameBytes.h"
#include "uLocalMediaInput.h"
#include "uMissingDts.h"
#include "uMuxerOutput.h"
#include "uPacketChecks.h"
#include "uStreamTimingData.h"
#include "uVideoFraming.h"

#include <algorithm>
#include <optional>

namespace {

const char* const kOpenInputFailed = "Failed to open input file format context";
const char* const kStreamInfoFailed = "Failed to find input streams";
const char* const kNoOutputContext = "Could not create output context.";
const char* const kFinishFailed = "Failed to finish output file";

// Opens the input (through the named demuxer when one is given) and reads its stream information;
// null with the reason in error on failure.
ff::InputFormat OpenTrimInput(const QString& path, const QString& forceFormat, QString& error)
{
    const AVInputFormat* format =
        forceFormat.isEmpty() ? nullptr : av_find_input_format(forceFormat.toUtf8().constData());
    ff::InputFormat input;
    if (OpenLocalMediaInput(path, input, format) < 0) {
        error = WithLocalMediaRefusal(kOpenInputFailed, path);
        return nullptr;
    }
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        error = kStreamInfoFailed;
        return nullptr;
    }
    return input;
}

int LastStreamOf(const AVFormatContext* input, AVMediaType type)
{
    int found = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (input->streams[i]->codecpar->codec_type == type)
            found = int(i);
    return found;
}

ff::OutputFormat AllocTrimOutput(const QString& path)
{
    AVFormatContext* raw = nullptr;
    avformat_alloc_output_context2(&raw, nullptr, nullptr, FileNameToBytes(path).constData());
    if (!raw)
        throw ERemuxError(kNoOutputContext);
    return ff::OutputFormat(raw);
}

// An output stream with the source's parameters, its container tag cleared (a tag of the source
// container would make other muxers refuse the header), and the source's timing.
AVStream* AddCopiedStream(AVFormatContext* output, const AVStream* source, int id)
{
    AVStream* out = avformat_new_stream(output, nullptr);
    if (!out || avcodec_parameters_copy(out->codecpar, source->codecpar) < 0)
        return nullptr;
    out->codecpar->codec_tag = 0;
    out->id = id;
    out->start_time = 0;
    out->time_base = source->time_base;
    out->avg_frame_rate = source->avg_frame_rate;
    out->r_frame_rate = source->r_frame_rate;
    return out;
}

// One frame of the stream from its average frame rate, in its own time base; at least 1.
int64_t FrameTicks(const AVStream* stream)
{
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0 || stream->time_base.num <= 0 || stream->time_base.den <= 0)
        return 1;
    return std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), stream->time_base));
}

// The metadata that marks a trimmed file, and the muxer option that makes MP4/MOV store it.
void SetTrimTags(AVFormatContext* output, ff::Dictionary& options, const char* trimType, int64_t firstFrame,
                 int64_t lastFrame, const QString& softwareVersion)
{
    av_dict_set(&output->metadata, "trim_type", trimType, 0);
    av_dict_set(&output->metadata, "editing_software", (QStringLiteral("Corvane ") + softwareVersion).toUtf8().constData(),
                0);
    av_dict_set(&output->metadata, "original_start_frame", QByteArray::number(qlonglong(firstFrame)).constData(), 0);
    av_dict_set(&output->metadata, "original_end_frame", QByteArray::number(qlonglong(lastFrame)).constData(), 0);
    options.Set("movflags", "+use_metadata_tags");
}

// Muxer options of the two trims: MP4/MOV keep the source's time scale, Matroska starts at zero.
void SetTrimMuxerOptions(const AVFormatContext* output, const AVStream* videoSource, ff::Dictionary& options)
{
    const QString muxer = QString::fromUtf8(output->oformat->name).toLower();
    if (muxer == "mov" || muxer == "mp4" || muxer == "3gp") {
        const QByteArray scale = QByteArray::number(videoSource->time_base.den);
        options.Set("video_track_timescale", scale.constData());
        options.Set("movie_timescale", scale.constData());
    } else if (muxer == "avi") {
        options.Set("use_odml", "1");
    } else if (muxer == "matroska" || muxer == "webm") {
        options.Set("timecode_scale", "1000");
        options.Set("avoid_negative_ts", "make_zero");
    }
}

// The video stream's framing in the output: H.264/HEVC packets are rebuilt in the form the
// container stores. The source's own packets that already are in that form and need no parameter
// sets in front go out as they came, so a lossless copy stays byte for byte the source's.
class TTrimFraming {
public:
    // Before the header: gives the output stream the record (or in-band sets) that matches.
    TTrimFraming(const AVStream* source, AVStream* out, const AVOutputFormat* muxer)
    {
        const AVCodecParameters* par = source->codecpar;
        if (!TVideoFraming::Handles(par->codec_id))
            return;
        m_framing.emplace(par);
        m_target = TVideoFraming::ForMuxer(muxer->name);
        // A record (avcC/hvcC) begins with version 1; without one the stream is Annex B.
        m_sourceAnnexB = !(par->extradata && par->extradata_size > 0 && par->extradata[0] == 1);
        m_framing->SetOutputExtradata(out->codecpar, m_target);
    }

    // fromSource: a packet of the source stream (else one of the re-encoded ends, which are Annex
    // B with their own sets). withSets: the source's parameter sets go first. A sample the
    // converter cannot read is written as it came, so that a copy never loses a packet.
    void Apply(AVPacket* packet, bool fromSource, bool withSets) const
    {
        if (!m_framing || !packet->data || packet->size <= 0)
            return;
        const bool annexBTarget = m_target == TNalFraming::AnnexB;
        if (fromSource && !withSets && m_sourceAnnexB == annexBTarget &&
            (annexBTarget || m_framing->PrefixSize() == 4))
            return;
        if (!m_framing->ConvertPacket(packet, m_target, withSets))
            RemuxDebugOut(QStringLiteral("trim: packet kept in its own framing"));
    }

    // A key packet of the source without sets of its own needs them in front in a container that
    // carries them in band (a TS reader takes them from nowhere else).
    bool NeedsSets(const AVPacket* packet) const
    {
        if (!m_framing || m_target != TNalFraming::AnnexB || !(packet->flags & AV_PKT_FLAG_KEY))
            return false;
        return !m_sourceAnnexB ||
               !pktcheck::PacketContainParameterSet(packet->data, size_t(packet->size), m_framing->Codec());
    }

private:
    std::optional<TVideoFraming> m_framing;
    TNalFraming m_target = TNalFraming::AnnexB;
    bool m_sourceAnnexB = true;
};

// Both trims' input and output, set up up to the written header.
struct TTrimSession {
    ff::InputFormat input;
    ff::OutputFormat output;
    int video = -1, audio = -1, subtitle = -1;  // input stream indexes
    AVStream* outVideo = nullptr;
    AVStream* outAudio = nullptr;
    AVStream* outSubtitle = nullptr;
    TStreamTimingData videoTiming, audioTiming, subtitleTiming;
    std::optional<TTrimFraming> framing;

    const AVStream* Source(int index) const { return input->streams[index]; }
};

struct TTrimRequest {
    QString outputFile, videoFile, forceFormat;
    int streamIndex = -1;
    const char* trimType = "lossless";
    int64_t firstFrame = 0, lastFrame = 0;
    QString softwareVersion;
    bool includeAudio = false, includeSubtitle = false;
};

// Opens the input, makes the output's streams, opens its file and writes the header, then starts
// the timing records on the muxer's final time bases. False with the reason in error, which keeps
// its text when there is none to tell; the session's holders release whatever was made.
bool OpenTrimSession(TTrimSession& s, const TTrimRequest& r, QString& error)
{
    s.input = OpenTrimInput(r.videoFile, r.forceFormat, error);
    if (!s.input)
        return false;
    AVFormatContext* in = s.input.get();
    if (r.streamIndex < 0 || unsigned(r.streamIndex) >= in->nb_streams ||
        in->streams[r.streamIndex]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
        return false;
    s.video = r.streamIndex;
    s.audio = r.includeAudio ? LastStreamOf(in, AVMEDIA_TYPE_AUDIO) : -1;
    s.subtitle = r.includeSubtitle ? LastStreamOf(in, AVMEDIA_TYPE_SUBTITLE) : -1;

    s.output = AllocTrimOutput(r.outputFile);
    AVFormatContext* out = s.output.get();
    s.outVideo = AddCopiedStream(out, in->streams[s.video], 0);
    if (s.outVideo && s.audio >= 0)
        s.outAudio = AddCopiedStream(out, in->streams[s.audio], 1);
    if (s.outVideo && s.subtitle >= 0)
        s.outSubtitle = AddCopiedStream(out, in->streams[s.subtitle], s.outAudio ? 2 : 1);
    if (!s.outVideo || (s.audio >= 0 && !s.outAudio) || (s.subtitle >= 0 && !s.outSubtitle)) {
        error = "Failed to create output streams";
        return false;
    }
    s.framing.emplace(in->streams[s.video], s.outVideo, out->oformat);

    if (OpenMuxerFile(out, r.outputFile) < 0)
        return false;
    ff::Dictionary options;
    SetTrimTags(out, options, r.trimType, r.firstFrame, r.lastFrame, r.softwareVersion);
    SetTrimMuxerOptions(out, in->streams[s.video], options);
    if (const int rc = avformat_write_header(out, &options); rc < 0) {
        error = QStringLiteral("Failed to write header: ") + QString::fromStdString(ff::ErrorText(rc));
        FinishMuxerFile(out, false);
        return false;
    }
    auto start = [&](TStreamTimingData& timing, const AVStream* o, int index) {
        timing.Init();
        if (o)
            timing.CalculateTB(o, in->streams[index]);
    };
    start(s.videoTiming, s.outVideo, s.video);
    start(s.audioTiming, s.outAudio, s.audio);
    start(s.subtitleTiming, s.outSubtitle, s.subtitle);
    return true;
}

// Input ticks to the output's, by the record's time-base ratio, halves to even.
int64_t ToOutputTicks(int64_t ticks, const TStreamTimingData& timing)
{
    return RoundHalfEven(double(ticks) / timing.tbScale);
}

// Rebases a copied packet through the stream's timing record. The first packet keeps its own
// pts - dts (Cal would put its pts at 0 and so move the first picture by the reorder delay).
void Rebase(AVPacket* packet, TStreamTimingData& timing, int64_t& rebasedPts, int64_t& rebasedDts)
{
    const bool first = timing.idx == 0;
    timing.Cal(packet);
    rebasedDts = timing.curDTS;
    rebasedPts = first && packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE
                     ? packet->pts - packet->dts
                     : timing.curPTS;
}

// Stamps the packet (ticks of the input) for the output stream and writes it.
bool WriteStamped(AVFormatContext* output, AVPacket* packet, int outIndex, int64_t pts, int64_t dts,
                  int64_t duration, const TStreamTimingData& timing)
{
    packet->stream_index = outIndex;
    packet->pts = ToOutputTicks(pts, timing);
    packet->dts = ToOutputTicks(dts, timing);
    packet->duration = duration > 0 ? ToOutputTicks(duration, timing) : 0;
    packet->pos = -1;
    return av_interleaved_write_frame(output, packet) >= 0;
}

// A packet holding a copy of the entry's bytes and flags.
ff::Packet PacketFromEntry(const TEncodedPacket& entry)
{
    ff::Packet packet = ff::MakePacket();
    if (!packet || entry.ptrSize <= 0 || !entry.ptr || av_new_packet(packet.get(), entry.ptrSize) < 0)
        return nullptr;
    memcpy(packet->data, entry.ptr, size_t(entry.ptrSize));
    packet->flags = entry.flags;
    return packet;
}

}  // namespace

bool TFFmpegRemuxer::IsValidPacket(const uint8_t* data, int size, int codecId)
{
    return pktcheck::IsValidPacket(data, size, codecId);
}

bool TFFmpegRemuxer::IsValidSmallPacket(const uint8_t* data, int size, int codecId)
{
    return pktcheck::IsValidSmallPacket(data, size, codecId);
}

bool TFFmpegRemuxer::SeekInput(AVFormatContext* formatCtx, AVCodecContext* codecCtx, int64_t seekPTS, int64_t seekPOS,
                               int streamIndex, bool SearchByPOS)
{
    const int rc = SearchByPOS ? av_seek_frame(formatCtx, streamIndex, seekPOS, AVSEEK_FLAG_BYTE)
                               : av_seek_frame(formatCtx, streamIndex, seekPTS, AVSEEK_FLAG_ANY);
    if (rc < 0)
        return false;
    if (codecCtx)
        avcodec_flush_buffers(codecCtx);
    return true;
}

bool TFFmpegRemuxer::LosslessTrim(const QString& OutputFile, const QString& VideoFile, const QString& ForceFormat,
                                  const QString& /*EditList*/, bool IncludeAudio, bool IncludeSubtitle,
                                  double /*FPS*/, int64_t seekPTS, int64_t seekPOS, int StreamIndex, bool SearchByPOS,
                                  int64_t StartPos, int64_t StartPTS, int64_t EndPos, int64_t /*EndPTS*/,
                                  int64_t InFrame, int64_t OutFrame, const QString& SoftwareVersion,
                                  int64_t& EncodedCount)
{
    EncodedCount = 0;
    if (!m_Loaded)
        return false;
    TTrimSession s;
    if (!OpenTrimSession(s, {OutputFile, VideoFile, ForceFormat, StreamIndex, "lossless", InFrame, OutFrame,
                             SoftwareVersion, IncludeAudio, IncludeSubtitle},
                         m_LastError))
        return false;
    if (seekPTS != 0 && seekPOS != 0)
        SeekInput(s.input.get(), nullptr, seekPTS, seekPOS, s.video, SearchByPOS);

    const AVStream* videoSource = s.Source(s.video);
    const int codecId = videoSource->codecpar->codec_id;
    TMissingDts videoDts = TMissingDts::ForStream(videoSource);
    TMissingDts audioDts = TMissingDts::ForStream(s.audio >= 0 ? s.Source(s.audio) : nullptr);
    TMissingDts subtitleDts = TMissingDts::ForStream(s.subtitle >= 0 ? s.Source(s.subtitle) : nullptr);
    const int64_t frameCount = OutFrame - InFrame + 1;
    AVFormatContext* out = s.output.get();

    // Writes a packet of a carried stream, rebased on its own record.
    auto carry = [&](AVPacket* packet, TMissingDts& dts, TStreamTimingData& timing, const AVStream* o) {
        dts.Fill(packet);
        int64_t pts = 0, rebasedDts = 0;
        Rebase(packet, timing, pts, rebasedDts);
        return WriteStamped(out, packet, o->index, pts, rebasedDts, packet->duration, timing);
    };

    ff::Packet packet = ff::MakePacket();
    while (av_read_frame(s.input.get(), packet.get()) >= 0) {
        AVPacket* p = packet.get();
        const bool isVideo = p->stream_index == s.video;
        if (p->pos < StartPos || (isVideo && p->pts != AV_NOPTS_VALUE && p->pts < StartPTS)) {
            av_packet_unref(p);
            continue;
        }
        if (p->pos >= EndPos && EncodedCount >= frameCount) {
            av_packet_unref(p);
            break;
        }
        if (isVideo) {
            if (p->size <= 100 && !IsValidSmallPacket(p->data, p->size, codecId)) {
                av_packet_unref(p);
                continue;
            }
            s.framing->Apply(p, true, s.framing->NeedsSets(p));
            if (carry(p, videoDts, s.videoTiming, s.outVideo))
                ++EncodedCount;
            else
                RemuxDebugOut(QStringLiteral("dropped"));
        } else if (s.outAudio && p->stream_index == s.audio) {
            carry(p, audioDts, s.audioTiming, s.outAudio);
        } else if (s.outSubtitle && p->stream_index == s.subtitle) {
            carry(p, subtitleDts, s.subtitleTiming, s.outSubtitle);
        }
        av_packet_unref(p);
    }
    if (!FinishMuxerFile(out)) {
        m_LastError = kFinishFailed;
        return false;
    }
    return true;
}

bool TFFmpegRemuxer::SmartTrim(const QString& OutputFile, const QString& VideoFile, const QString& ForceFormat,
                               const QString& /*EditList*/, bool /*IncludeAudio*/, bool /*IncludeSubtitle*/,
                               double /*FPS*/, int64_t seekPTS, int64_t seekPOS, int StreamIndex, bool SearchByPOS,
                               int64_t /*StartPTS*/, int64_t /*StartPOS*/, int64_t /*EndPTS*/, int64_t /*EndPOS*/,
                               const TSmartTrimParam& oSmart, TEncodedPackets& oEncodedPackets,
                               const QString& SoftwareVersion, int64_t& EncodedCount)
{
    EncodedCount = 0;
    if (!m_Loaded)
        return false;
    // The audio and subtitles of the re-encoded ends lie before and after the copied range, where
    // no position in the parameters points; the piece is made of its video alone.
    TTrimSession s;
    if (!OpenTrimSession(s, {OutputFile, VideoFile, ForceFormat, StreamIndex, "smart", oSmart.InFrame,
                             oSmart.OutFrame, SoftwareVersion},
                         m_LastError))
        return false;
    if (seekPTS != 0 && seekPOS != 0)
        SeekInput(s.input.get(), nullptr, seekPTS, seekPOS, s.video, SearchByPOS);

    const AVStream* source = s.Source(s.video);
    const int64_t frame = FrameTicks(source);  // the running time counts in the source's ticks
    const TStreamTimingData& timing = s.videoTiming;
    AVFormatContext* out = s.output.get();
    TTrimFraming& framing = *s.framing;
    auto durationOf = [&](int64_t d) { return d > 0 && d != AV_NOPTS_VALUE ? d : frame; };

    // The re-encoded pictures carry pts = dts; when the copied middle reorders (B-frames), every
    // decoding stamp of the piece moves back by the middle's reorder delay so that its first
    // picture is shown right after the head's last and dts keeps rising across the joins.
    int64_t T = 0, delay = 0;
    const int headCount = std::max(0, oSmart.ReEncodeHeadCount);
    const int tailCount = std::max(0, oSmart.ReEncodeTailCount);
    auto writeEntries = [&](int from, int count) {
        int written = 0;
        for (int64_t k = from; k < int64_t(from) + count && k < oEncodedPackets.Count(); ++k) {
            const TEncodedPacket* entry = oEncodedPackets.GetEx(int(k));
            ff::Packet packet = entry ? PacketFromEntry(*entry) : nullptr;
            if (!packet)
                continue;
            const int64_t d = durationOf(entry->pkt_duration);
            framing.Apply(packet.get(), false, false);
            WriteStamped(out, packet.get(), 0, T, T - delay, d, timing);
            T += d;
            ++written;
        }
        return written;
    };

    TMissingDts missing = TMissingDts::ForStream(source);
    bool headWritten = false, firstKey = true;
    int64_t Th = 0, middleEnd = 0;
    ff::Packet packet = ff::MakePacket();
    while (av_read_frame(s.input.get(), packet.get()) >= 0) {
        AVPacket* p = packet.get();
        if (p->stream_index != s.video || p->pos < oSmart.CopiedPOS) {
            av_packet_unref(p);
            continue;
        }
        if (p->pos >= oSmart.ReEncodeTailPOS) {
            av_packet_unref(p);
            break;
        }
        missing.Fill(p);
        int64_t pts = 0, dts = 0;
        Rebase(p, s.videoTiming, pts, dts);
        if (!headWritten) {
            delay = std::max<int64_t>(0, pts - dts);
            writeEntries(0, headCount);
            Th = T;
            middleEnd = Th;
            headWritten = true;
        }
        const int64_t d = durationOf(p->duration);
        T += d;
        pts += Th - delay;
        dts += Th - delay;
        middleEnd = std::max(middleEnd, pts + d);
        const bool key = p->flags & AV_PKT_FLAG_KEY;
        framing.Apply(p, true, (key && firstKey) || framing.NeedsSets(p));
        if (key)
            firstKey = false;
        if (WriteStamped(out, p, 0, pts, dts, d, timing))
            ++EncodedCount;
        av_packet_unref(p);
    }
    if (!headWritten) {
        writeEntries(0, headCount);
        middleEnd = T;
    }
    // The tail follows the last picture shown, which with B-frames is not the last one decoded.
    T = std::max(T, middleEnd);
    if (tailCount > 0)
        EncodedCount = writeEntries(headCount, tailCount);

    if (!FinishMuxerFile(out)) {
        m_LastError = kFinishFailed;
        return false;
    }
    return true;
}

bool TFFmpegRemuxer::WrapPackets(const QString& SourceFile, const QString& OutputFile, const QString& ForceFormat,
                                 bool bHasBFrame, TEncodedPackets& oEncodedPackets, int IndexOfCopyPackets,
                                 const QString& SoftwareVersion, int64_t& EncodedCount)
{
    EncodedCount = 0;
    if (!m_Loaded)
        return false;
    ff::InputFormat input = OpenTrimInput(SourceFile, ForceFormat, m_LastError);
    if (!input)
        return false;
    int video = -1;
    for (unsigned i = 0; i < input->nb_streams && video < 0; ++i)
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            video = int(i);
    if (video < 0) {
        m_LastError = "Specified stream type not found";
        return false;
    }
    const AVStream* source = input->streams[video];

    AVFormatContext* raw = nullptr;
    avformat_alloc_output_context2(&raw, nullptr, nullptr, FileNameToBytes(OutputFile).constData());
    if (!raw) {
        m_LastError = "CopyStream: Failed to allocate output context";
        throw ERemuxError(kNoOutputContext);
    }
    ff::OutputFormat output(raw);
    AVStream* out = AddCopiedStream(raw, source, 0);
    if (!out) {
        m_LastError = "Failed to create output streams";
        return false;
    }
    out->codecpar->video_delay = bHasBFrame ? 1 : 0;
    const TTrimFraming framing(source, out, raw->oformat);

    if (OpenMuxerFile(raw, OutputFile) < 0)
        return false;
    ff::Dictionary options;
    SetTrimTags(raw, options, "smart", oEncodedPackets.GetFirstFrame(), oEncodedPackets.GetLastFrame(),
                SoftwareVersion);
    if (const int rc = avformat_write_header(raw, &options); rc < 0) {
        FinishMuxerFile(raw, false);
        m_Log.append(QStringLiteral("failed to write header: ") + QString::fromStdString(ff::ErrorText(rc)));
        return false;
    }
    TStreamTimingData timing;
    timing.Init();
    timing.CalculateTB(out, source);
    const int64_t frame = FrameTicks(source);
    auto durationOf = [&](int64_t d) { return d > 0 && d != AV_NOPTS_VALUE ? d : frame; };

    int64_t T = 0;
    int idx = 0;
    const int count = int(oEncodedPackets.Count());
    for (; idx < count && idx != IndexOfCopyPackets; ++idx) {
        const TEncodedPacket* entry = oEncodedPackets.GetEx(idx);
        ff::Packet packet = entry ? PacketFromEntry(*entry) : nullptr;
        if (!packet)
            continue;
        const int64_t d = durationOf(entry->pkt_duration);
        framing.Apply(packet.get(), false, false);
        if (WriteStamped(raw, packet.get(), 0, T, T, d, timing))
            ++EncodedCount;
        T += d;
    }

    // The copied entries in decoding order, moved to start where the re-encoded ones end. Stamps
    // the source left out (Matroska's B-frame dts) are filled in the list first, in the order the
    // entries were read, as the trims do; an unknown stamp would otherwise sort first and wreck
    // the shift.
    TIntList copied;
    TMissingDts missing = TMissingDts::ForStream(source);
    int64_t previousDts = AV_NOPTS_VALUE;
    for (int k = idx; k < count; ++k) {
        TEncodedPacket* entry = oEncodedPackets.GetEx(k);
        if (!entry || entry->display_picture_number == -1)
            continue;
        entry->pkt_dts = missing.Fill(entry->pkt_pts, entry->pkt_dts, entry->pkt_duration);
        if (entry->pkt_dts == AV_NOPTS_VALUE)
            entry->pkt_dts = previousDts == AV_NOPTS_VALUE ? 0 : previousDts + durationOf(entry->pkt_duration);
        if (entry->pkt_pts == AV_NOPTS_VALUE)
            entry->pkt_pts = entry->pkt_dts;
        previousDts = entry->pkt_dts;
        copied.AddObject(entry->pkt_dts, entry);
    }
    copied.Sort();
    if (copied.Count() > 0) {
        const auto* first = static_cast<const TEncodedPacket*>(copied.GetObject(0));
        const int64_t shift = T - std::min(first->pkt_pts, first->pkt_dts);
        for (int k = 0; k < copied.Count(); ++k) {
            auto* entry = static_cast<TEncodedPacket*>(copied.GetObject(k));
            entry->pkt_pts += shift;
            entry->pkt_dts += shift;
        }
        bool firstKey = true;
        for (int k = 0; k < copied.Count(); ++k) {
            const auto* entry = static_cast<const TEncodedPacket*>(copied.GetObject(k));
            ff::Packet packet = PacketFromEntry(*entry);
            if (!packet)
                continue;
            const bool key = entry->flags & AV_PKT_FLAG_KEY;
            framing.Apply(packet.get(), true, (key && firstKey) || framing.NeedsSets(packet.get()));
            if (key)
                firstKey = false;
            if (WriteStamped(raw, packet.get(), 0, entry->pkt_pts, entry->pkt_dts, durationOf(entry->pkt_duration),
                             timing))
                ++EncodedCount;
        }
    }
    if (!FinishMuxerFile(raw)) {
        m_LastError = kFinishFailed;
        return false;
    }
    return true;
}
