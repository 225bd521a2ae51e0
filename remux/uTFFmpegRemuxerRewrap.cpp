// Re-wrapping a file into the container its output name says, predicting that verdict, and
// rebuilding a video from numbered packet files. Inputs from DVRs need help to open: DAV files
// and "IMKH" program streams get their demuxer from the name or the first bytes, and a stream
// whose codec the demuxer cannot tell gets it from its parameter sets. The probe decides only on
// parameter sets and leaves typed streams alone, because slice headers, AUDs and PCM samples look
// like HEVC unit headers often enough to turn a good stream into a broken one.
#include "uTFFmpegRemuxerRewrap.h"

#include "FileNameBytes.h"
#include "uCommonLibs.h"
#include "uLocalMediaInput.h"
#include "uMuxerOutput.h"
#include "uNalUnits.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace rewrap {

namespace {

// Bounds both look-ahead passes, ProbeVideoCodecs and FindAvcCInKeyPackets. The packets they read
// stay in memory until the main loop takes them, so a higher value costs memory as well as
// start-up time.
constexpr int kProbePackets = 256;
constexpr int kProgressEvery = 128;

// The three lists let a stream be placed by its codec id when its codec_type does not settle the
// matter. Being listed does not make a codec copyable: MPEG-2 video is here, yet CanCopyCodec
// accepts it for no container.
const AVCodecID kVideoCodecs[] = {AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MJPEG, AV_CODEC_ID_MPEG4, AV_CODEC_ID_H264,
                                  AV_CODEC_ID_FFV1,       AV_CODEC_ID_DNXHD, AV_CODEC_ID_VP8,   AV_CODEC_ID_PRORES,
                                  AV_CODEC_ID_VP9,        AV_CODEC_ID_HEVC};
const AVCodecID kAudioCodecs[] = {AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_U8, AV_CODEC_ID_PCM_S32LE,
                                  AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_MP3,    AV_CODEC_ID_AAC,
                                  AV_CODEC_ID_AC3,       AV_CODEC_ID_VORBIS, AV_CODEC_ID_AAC_LATM,
                                  AV_CODEC_ID_OPUS};
const AVCodecID kSubtitleCodecs[] = {AV_CODEC_ID_DVD_SUBTITLE, AV_CODEC_ID_DVB_SUBTITLE, AV_CODEC_ID_TEXT,
                                     AV_CODEC_ID_SSA,          AV_CODEC_ID_MOV_TEXT,     AV_CODEC_ID_WEBVTT,
                                     AV_CODEC_ID_ASS};

template <size_t N>
bool OneOf(AVCodecID id, const AVCodecID (&list)[N])
{
    return std::find(std::begin(list), std::end(list), id) != std::end(list);
}

bool MuxerIn(const QString& muxer, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (muxer.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Both fields change together: ProbeVideoCodecs may retype a stream the demuxer had called audio
// or left unknown, and RewrapStreamKind believes codec_type before it looks at the codec id.
void SetCodec(AVStream* stream, AVCodecID id)
{
    stream->codecpar->codec_id = id;
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
}

ff::InputFormat OpenWith(const QString& path, const QString& format)
{
    const AVInputFormat* fmt = nullptr;
    if (!format.isEmpty()) {
        fmt = av_find_input_format(format.toUtf8().constData());
        if (!fmt)
            return nullptr;
    }
    ff::InputFormat input;
    if (OpenLocalMediaInput(path, input, fmt) < 0)
        return nullptr;
    avformat_find_stream_info(input.get(), nullptr);
    return input;
}

QString Extension(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix();
    return suffix.isEmpty() ? QString() : "." + suffix.toLower();
}

// H.264 IDR or HEVC IRAP unit in the packet (start codes or 4-byte lengths).
bool PacketHoldsKeyUnit(const uint8_t* data, size_t size, AVCodecID codec)
{
    std::vector<nal::TUnitSpan> units;
    if (nal::StartsWithStartCode(data, size))
        units = nal::SplitAnnexB(data, size);
    else
        nal::SplitLengthPrefixed(data, size, 4, units);
    for (const nal::TUnitSpan& u : units) {
        // The codec is tested first because the same byte means different things in the two. 0x65
        // has H.264 type 5 in its low five bits, an IDR slice; 0x26 in HEVC gives type 19, inside
        // the range 16 to 23 of random access points.
        if (codec == AV_CODEC_ID_H264 && nal::H264Type(u.data[0]) == 5)
            return true;
        if (codec == AV_CODEC_ID_HEVC && nal::HevcType(u.data[0]) >= 16 && nal::HevcType(u.data[0]) <= 23)
            return true;
    }
    return false;
}

}  // namespace

bool TRewrapInput::Read(AVPacket* packet)
{
    // m_Next splits m_Kept into packets already handed out and those still to come; only when none
    // is left does the demuxer deliver more. This keeps the order of the file across repeated Keep
    // and Replay rounds.
    if (m_Next < m_Kept.size()) {
        AVPacket* kept = m_Kept[m_Next++].get();
        // While keeping, the caller gets a reference and the stored packet stays for the next
        // Replay. Otherwise the content is moved out, so each packet leaves memory as the main
        // loop consumes it.
        if (m_Keeping)
            return av_packet_ref(packet, kept) >= 0;
        av_packet_move_ref(packet, kept);
        if (m_Next == m_Kept.size()) {
            m_Kept.clear();
            m_Next = 0;
        }
        return true;
    }
    if (av_read_frame(Ctx.get(), packet) < 0)
        return false;
    // A packet fresh from the demuxer is stored and m_Next put behind it, so it counts as handed
    // out and is not returned twice in this round. Only Replay makes it readable again.
    if (m_Keeping) {
        ff::Packet copy = ff::MakePacket();
        if (!copy || av_packet_ref(copy.get(), packet) < 0)
            return false;
        m_Kept.push_back(std::move(copy));
        m_Next = m_Kept.size();
    }
    return true;
}

void TRewrapInput::Keep()
{
    // Entries before m_Next were moved out during an earlier replay and are empty by now; they
    // must go, or the next Replay would return them as blank packets. Packets not yet reread stay
    // at the front and are kept for a further round.
    m_Kept.erase(m_Kept.begin(), m_Kept.begin() + static_cast<std::ptrdiff_t>(m_Next));
    m_Next = 0;
    m_Keeping = true;
}

void TRewrapInput::Replay()
{
    m_Keeping = false;
    m_Next = 0;
}

QString DetectRawInputFormat(const QString& path)
{
    if (Extension(path) == ".dav")
        return "dhav";
    QByteArray head;
    if (!ReadFileBytes(path, head, 16))
        return {};
    if (head.size() >= 5 && head.startsWith("DAHUA"))
        return "dhav";
    if (head.size() >= 4 && head.startsWith("IMKH"))
        return "mpeg";
    return {};
}

AVCodecID CodecIDFromTag(uint32_t tag)
{
    // The tag holds its first character in the lowest byte: 0x34363248 unpacks to H, 2, 6, 4 and
    // matches h264 once lower-cased. Tags outside the two name lists give no verdict.
    char text[5] = {char(tag & 0xFF), char((tag >> 8) & 0xFF), char((tag >> 16) & 0xFF), char((tag >> 24) & 0xFF), 0};
    const QString name = QString::fromLatin1(text, 4).toLower();
    if (name == "h264" || name == "avc1" || name == "avc3")
        return AV_CODEC_ID_H264;
    if (name == "h265" || name == "hevc" || name == "hvc1" || name == "hev1")
        return AV_CODEC_ID_HEVC;
    return AV_CODEC_ID_NONE;
}

AVCodecID CodecIDFromParameterSets(const uint8_t* data, size_t size)
{
    // A verdict needs the full set: VPS, SPS and PPS for HEVC, SPS and PPS for H.264. A lone match
    // proves little, since a stray byte can look like any single header.
    bool h264Sps = false, h264Pps = false, vps = false, hevcSps = false, hevcPps = false;
    for (const nal::TUnitSpan& u : nal::SplitAnnexB(data, size)) {
        const uint8_t h = u.data[0];
        if (h & 0x80)
            continue;  // forbidden bit
        const int refIdc = (h >> 5) & 3;
        // A parameter set must have a nonzero nal_ref_idc. 0x67 gives reference 3 and type 7, an
        // SPS; 0x68 gives 3 and type 8, a PPS; 0x07 has the SPS type but reference 0 and is
        // ignored.
        if (nal::H264Type(h) == 7 && refIdc != 0)
            h264Sps = true;
        else if (nal::H264Type(h) == 8 && refIdc != 0)
            h264Pps = true;
        // Byte 1 equal to 1 means temporal id 0, and together with a clear low bit in byte 0 it
        // means layer 0. The headers 40 01, 42 01 and 44 01 give types 32, 33 and 34: VPS, SPS and
        // PPS.
        if (u.size >= 2 && u.data[1] == 1 && (h & 1) == 0) {
            const int type = nal::HevcType(h);
            vps |= type == 32;
            hevcSps |= type == 33;
            hevcPps |= type == 34;
        }
    }
    if (vps && hevcSps && hevcPps)
        return AV_CODEC_ID_HEVC;
    if (h264Sps && h264Pps)
        return AV_CODEC_ID_H264;
    return AV_CODEC_ID_NONE;
}

AVCodecID CodecIDFromExtradata(const AVStream* stream)
{
    const AVCodecParameters* par = stream->codecpar;
    if (!par->extradata || par->extradata_size <= 0)
        return AV_CODEC_ID_NONE;
    const uint8_t* e = par->extradata;
    const size_t size = static_cast<size_t>(par->extradata_size);
    // Version 1 opens both kinds of configuration record, so the first byte alone cannot tell them
    // apart. A record that fits neither test below stays undecided and is not searched for start
    // codes, which leaves the stream to the packet probe.
    if (e[0] == 1) {
        // avcC keeps the six high bits of byte 4 set (reserved); an hvcC record is longer and
        // has them in its profile flags, mostly clear.
        if (size >= 7 && (e[4] & 0xFC) == 0xFC)
            return AV_CODEC_ID_H264;
        if (size >= 23)
            return AV_CODEC_ID_HEVC;
        return AV_CODEC_ID_NONE;
    }
    if (size >= 4 && nal::StartsWithStartCode(e, size))
        return CodecIDFromParameterSets(e, size);
    return AV_CODEC_ID_NONE;
}

AVCodecID CodecIDFromPacket(const AVPacket* packet)
{
    if (!packet->data || packet->size < 5)
        return AV_CODEC_ID_NONE;
    return CodecIDFromParameterSets(packet->data, static_cast<size_t>(packet->size));
}

bool ProbeVideoCodecs(TRewrapInput& input)
{
    AVFormatContext* ctx = input.Ctx.get();
    const QString demuxer = ctx->iformat ? QString::fromLatin1(ctx->iformat->name) : QString();
    // Only the program-stream and DAV demuxers leave audio of the DVRs untyped.
    const bool anyType = demuxer == "mpeg" || demuxer == "dhav";
    // Streams already known as H.264 or HEVC are left out, and correct sets one of these two ids,
    // so the first verdict for a stream is final. With the two DVR demuxers even a stream typed as
    // audio may be corrected to video.
    auto eligible = [&](const AVStream* s) {
        const AVCodecParameters* par = s->codecpar;
        if (!par || par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC)
            return false;
        return anyType || (par->codec_type != AVMEDIA_TYPE_AUDIO && par->codec_type != AVMEDIA_TYPE_SUBTITLE);
    };
    auto correct = [&](int index, AVCodecID id) { SetCodec(ctx->streams[index], id); };
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream* s = ctx->streams[i];
        if (!eligible(s))
            continue;
        AVCodecID id = CodecIDFromTag(s->codecpar->codec_tag);
        if (id == AV_CODEC_ID_NONE)
            id = CodecIDFromExtradata(s);
        if (id != AV_CODEC_ID_NONE)
            correct(int(i), id);
    }
    ff::Packet packet = ff::MakePacket();
    if (!packet)
        return false;
    // Keep must come before the first read and Replay after the last, or the probed packets would
    // be missing from the output. Up to 256 packets are read whatever their stream, so a stream
    // that begins later than that keeps the demuxer's verdict.
    input.Keep();
    for (int n = 0; n < kProbePackets && input.Read(packet.get()); ++n) {
        const int index = packet->stream_index;
        if (index >= 0 && index < int(ctx->nb_streams) && eligible(ctx->streams[index])) {
            const AVCodecID id = CodecIDFromPacket(packet.get());
            if (id != AV_CODEC_ID_NONE)
                correct(index, id);
        }
        av_packet_unref(packet.get());
    }
    input.Replay();
    return true;
}

bool HasVideoStream(const AVFormatContext* input)
{
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters* par = input->streams[i]->codecpar;
        if (par && (par->codec_type == AVMEDIA_TYPE_VIDEO || OneOf(par->codec_id, kVideoCodecs)))
            return true;
    }
    return false;
}

bool OpenRewrapInput(const QString& path, const QString& forceFormat, TRewrapInput& input)
{
    QString name = forceFormat.trimmed();
    if (name.isEmpty())
        name = DetectRawInputFormat(path);
    // A forced name has priority over the detected one, and a name FFmpeg does not know moves on
    // to probing. The result counts only if it shows a video stream: a file misnamed .dav may open
    // with dhav and yield nothing useful.
    if (!name.isEmpty() && av_find_input_format(name.toUtf8().constData())) {
        input = TRewrapInput();
        input.Ctx = OpenWith(path, name);
        if (input.Ctx && ProbeVideoCodecs(input) && HasVideoStream(input.Ctx.get()))
            return true;
    }
    // Assigning a fresh object closes the first attempt and drops its kept packets, which would
    // otherwise be replayed in front of the second one's. This attempt accepts inputs without
    // video, such as a plain audio file.
    input = TRewrapInput();
    input.Ctx = OpenWith(path, QString());
    return input.Ctx && ProbeVideoCodecs(input);
}

QString MuxerNameFromExtension(const QString& path)
{
    // The result is the key for CanCopyCodec, TargetPacketFormatFor and the default encoders, so
    // its spelling must match theirs. Extensions not mapped here just lose their dot: clip.MOV
    // gives mov, and a name without extension gives an empty string.
    const QString ext = Extension(path);
    if (ext == ".m4v" || ext == ".mp4")
        return "mp4";
    if (ext == ".m4a")
        return "ipod";
    if (ext == ".mkv" || ext == ".mk3d" || ext == ".mka")
        return "matroska";
    if (ext == ".ts" || ext == ".m2ts" || ext == ".mts")
        return "mpegts";
    return ext.mid(1);  // mov, webm, avi, flv, wav, caf, mxf and any other
}

int RewrapStreamKind(const AVStream* stream)
{
    if (!stream || !stream->codecpar)
        return -1;
    const AVCodecParameters* par = stream->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO || par->codec_type == AVMEDIA_TYPE_AUDIO
        || par->codec_type == AVMEDIA_TYPE_SUBTITLE)
        return par->codec_type;
    if (OneOf(par->codec_id, kVideoCodecs))
        return AVMEDIA_TYPE_VIDEO;
    if (OneOf(par->codec_id, kAudioCodecs))
        return AVMEDIA_TYPE_AUDIO;
    if (OneOf(par->codec_id, kSubtitleCodecs))
        return AVMEDIA_TYPE_SUBTITLE;
    return par->codec_type;
}

QString StreamKindName(int kind)
{
    switch (kind) {
    case AVMEDIA_TYPE_VIDEO:
        return "video";
    case AVMEDIA_TYPE_AUDIO:
        return "audio";
    case AVMEDIA_TYPE_SUBTITLE:
        return "sub";
    default:
        return "stream";
    }
}

bool StreamKindSelected(const QString& streams, int kind)
{
    // The text is searched for letters, not parsed: "va", "v, a" and "video audio" all select
    // video and audio. An empty text selects every stream here, even a data stream, which
    // RewrapFile then skips because CanCopyCodec refuses its kind.
    const QString letters = streams.toLower().remove(' ');
    if (letters.isEmpty())
        return true;
    switch (kind) {
    case AVMEDIA_TYPE_VIDEO:
        return letters.contains('v');
    case AVMEDIA_TYPE_AUDIO:
        return letters.contains('a');
    case AVMEDIA_TYPE_SUBTITLE:
        return letters.contains('s');
    default:
        return false;
    }
}

bool IsHevcForAvi(AVCodecID codec, const QString& muxer)
{
    return codec == AV_CODEC_ID_HEVC && MuxerIn(muxer, {"avi"});
}

bool CanCopyCodec(AVCodecID codec, int kind, const QString& muxer)
{
    // TestWrap and RewrapFile both ask this table, so forecast and run agree on what is copied. A
    // pair missing here means no copy: AAC going to avi returns false, and the audio is re-encoded
    // with the choice of DefaultAudioEncoderID, MP3.
    switch (kind) {
    case AVMEDIA_TYPE_VIDEO:
        switch (codec) {
        case AV_CODEC_ID_MJPEG:
        case AV_CODEC_ID_MPEG4:
            return MuxerIn(muxer, {"mp4", "mov", "matroska", "avi"});
        case AV_CODEC_ID_H264:
            return MuxerIn(muxer, {"mp4", "mov", "matroska", "avi", "mpegts"});
        case AV_CODEC_ID_FFV1:
            return MuxerIn(muxer, {"matroska", "avi"});
        case AV_CODEC_ID_DNXHD:
        case AV_CODEC_ID_PRORES:
            return MuxerIn(muxer, {"mov", "mxf", "matroska"});
        case AV_CODEC_ID_VP8:
        case AV_CODEC_ID_VP9:
            return MuxerIn(muxer, {"matroska", "webm"});
        case AV_CODEC_ID_HEVC:
            return MuxerIn(muxer, {"mp4", "mov", "matroska", "mpegts"});
        default:
            return false;
        }
    case AVMEDIA_TYPE_AUDIO:
        switch (codec) {
        case AV_CODEC_ID_PCM_S16LE:
        case AV_CODEC_ID_PCM_U8:
        case AV_CODEC_ID_PCM_S32LE:
        case AV_CODEC_ID_PCM_S24LE:
            return MuxerIn(muxer, {"wav", "avi", "mov", "mxf", "matroska"});
        case AV_CODEC_ID_MP3:
            return MuxerIn(muxer, {"mp4", "mov", "matroska", "avi", "mpegts", "flv"});
        case AV_CODEC_ID_AAC:
        case AV_CODEC_ID_AAC_LATM:
            return MuxerIn(muxer, {"mp4", "mov", "matroska", "mpegts", "flv"});
        case AV_CODEC_ID_AC3:
            return MuxerIn(muxer, {"mp4", "mov", "matroska", "mpegts"});
        case AV_CODEC_ID_VORBIS:
        case AV_CODEC_ID_OPUS:
            return MuxerIn(muxer, {"matroska", "webm"});
        default:
            return false;
        }
    case AVMEDIA_TYPE_SUBTITLE:
        switch (codec) {
        case AV_CODEC_ID_DVD_SUBTITLE:
        case AV_CODEC_ID_DVB_SUBTITLE:
            return MuxerIn(muxer, {"matroska", "mpegts"});
        case AV_CODEC_ID_TEXT:
        case AV_CODEC_ID_SSA:
        case AV_CODEC_ID_ASS:
            return MuxerIn(muxer, {"matroska"});
        case AV_CODEC_ID_MOV_TEXT:
            return MuxerIn(muxer, {"mp4", "mov"});
        case AV_CODEC_ID_WEBVTT:
            return MuxerIn(muxer, {"webm", "matroska"});
        default:
            return false;
        }
    default:
        return false;
    }
}

// Copied H.264 bound for length prefixes whose input gave no parameter sets to build an avcC
// from: they come from the first key packets, before the header fixes the output's extradata.
static bool FindAvcCInKeyPackets(TRewrapInput& input, std::vector<TRewrapStreamState>& states)
{
    auto missing = [&states] {
        return std::count_if(states.begin(), states.end(), [](const TRewrapStreamState& s) { return s.NeedsAvcC; });
    };
    if (missing() == 0)
        return true;
    ff::Packet packet = ff::MakePacket();
    if (!packet)
        return false;
    // The packets ProbeVideoCodecs held back are read again here before the demuxer supplies more,
    // and are kept for the main loop a second time. The pass ends early once each waiting stream
    // has its record.
    input.Keep();
    for (int n = 0; n < kProbePackets && missing() > 0 && input.Read(packet.get()); ++n) {
        const int index = packet->stream_index;
        if (index >= 0 && index < int(states.size()) && states[index].NeedsAvcC
            && SetAvcCFromAnnexB(states[index].OutStream, packet->data, packet->size))
            states[index].NeedsAvcC = false;
        av_packet_unref(packet.get());
    }
    input.Replay();
    return missing() == 0;
}

}  // namespace rewrap

using namespace rewrap;

QString TFFmpegRemuxer::TestWrap(const QString& InputFile, const QString& OutputFile, const QString& ForceFormat)
{
    const QString muxer = MuxerNameFromExtension(OutputFile);
    TRewrapInput input;
    if (!OpenRewrapInput(InputFile, ForceFormat, input))
        return "error: cannot open input";
    QStringList lines;
    for (unsigned i = 0; i < input.Ctx->nb_streams; ++i) {
        const AVStream* s = input.Ctx->streams[i];
        const int kind = RewrapStreamKind(s);
        if (kind != AVMEDIA_TYPE_VIDEO && kind != AVMEDIA_TYPE_AUDIO && kind != AVMEDIA_TYPE_SUBTITLE)
            continue;
        const AVCodecID codec = s->codecpar->codec_id;
        const bool copy = !IsHevcForAvi(codec, muxer) && CanCopyCodec(codec, kind, muxer);
        lines << StreamKindName(kind) + ": " + (copy ? "ok" : "transcode");
    }
    return lines.join("; ").trimmed();
}

bool TFFmpegRemuxer::RewrapFile(const QString& InputFile, const QString& Streams, const QString& OutputFile,
                                TFileRewrapCallback cb, const QString& ForceFormat)
{
    auto report = [&](int percent, const char* message) {
        if (cb)
            cb(InputFile, percent, QString::fromLatin1(message));
    };
    report(0, "opening input");
    TRewrapInput input;
    if (!OpenRewrapInput(InputFile, ForceFormat, input)) {
        m_LastError = LocalMediaOpenError(InputFile);
        return false;
    }
    report(0, "creating output");
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, nullptr, FileNameToBytes(OutputFile).constData()) < 0 || !raw)
        return false;
    // output owns raw from here on, so each early return below frees it. FFmpeg picked its muxer
    // from the file name by itself; the string muxer is used only for the per-stream decisions.
    ff::OutputFormat output(raw);
    const QString muxer = MuxerNameFromExtension(OutputFile);

    // The states go before the output (declared later, freed first): their codec contexts and
    // the output's streams are released in that order.
    std::vector<TRewrapStreamState> states(input.Ctx->nb_streams);
    bool any = false;
    for (unsigned i = 0; i < input.Ctx->nb_streams; ++i) {
        TRewrapStreamState& state = states[i];
        AVStream* stream = input.Ctx->streams[i];
        state.InStream = stream;
        // Only AVI gets the shift; for other containers the input's start stays in the stamps.
        // start_time is in AV_TIME_BASE units and is converted for each stream by InputShift.
        if (muxer == "avi" && input.Ctx->start_time != AV_NOPTS_VALUE)
            state.StartShift = input.Ctx->start_time;
        const int kind = RewrapStreamKind(stream);
        if (!StreamKindSelected(Streams, kind))
            continue;
        const AVCodecID codec = stream->codecpar->codec_id;
        if (!IsHevcForAvi(codec, muxer) && CanCopyCodec(codec, kind, muxer)) {
            // A copy that cannot be set up ends the run, whereas a transcoder that cannot be set
            // up leaves its Mode at rwmSkip, and the run goes on without that stream.
            if (!SetupCopyStream(output.get(), stream, muxer, state))
                return false;
        } else if (kind == AVMEDIA_TYPE_AUDIO) {
            SetupAudioTranscode(output.get(), stream, muxer, state);
        } else if (kind == AVMEDIA_TYPE_VIDEO) {
            SetupVideoTranscode(output.get(), stream, muxer, state);
        }
        if (state.Mode == rwmSkip)
            FreeStreamState(state);
        any = any || state.Mode != rwmSkip;
    }
    // The avcC search must come after the setups that raise NeedsAvcC and before
    // avformat_write_header, when the muxer takes over the streams' parameters. A stream still
    // without a record ends the run here.
    if (!any || !FindAvcCInKeyPackets(input, states))
        return false;
    if (OpenMuxerFile(output.get(), OutputFile) < 0 || avformat_write_header(output.get(), nullptr) < 0)
        return false;
    report(0, "rewrapping streams");

    ff::Packet packet = ff::MakePacket();
    if (!packet)
        return false;
    // Shared by all copied streams, in microseconds: a jump repaired in one stream also moves the
    // later packets of the others, so they stay in step.
    int64_t offset = 0;
    int64_t count = 0;
    while (input.Read(packet.get())) {
        bool ok = true;
        const int index = packet->stream_index;
        if (index >= 0 && index < int(states.size())) {
            TRewrapStreamState& state = states[index];
            switch (state.Mode) {
            case rwmCopy:
                ok = WriteCopiedPacket(output.get(), state, packet.get(), offset);
                break;
            case rwmAudioTranscode:
                ok = TranscodeAudioPacket(output.get(), state, packet.get());
                break;
            case rwmVideoTranscode:
                ok = TranscodeVideoPacket(output.get(), state, packet.get());
                break;
            case rwmSkip:
                break;
            }
        }
        av_packet_unref(packet.get());
        if (!ok)
            return false;
        if (++count % kProgressEvery == 0)
            report(0, "rewrapping streams");
    }
    // Decoders, the audio FIFO and encoders may still hold frames after the last packet. They must
    // be emptied before FinishMuxerFile closes the output; copied and skipped streams pass
    // straight through.
    for (TRewrapStreamState& state : states)
        if (!FlushTranscoder(output.get(), state))
            return false;
    if (!FinishMuxerFile(output.get()))
        return false;
    report(100, "done");
    return true;
}

bool TFFmpegRemuxer::Rebuild(const QString& SourceFile, const QString& PacketFolder, int PacketCount)
{
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, nullptr, FileNameToBytes(FOutputFile).constData()) < 0 || !raw)
        throw ERemuxError("Could not create output context.");
    ff::OutputFormat output(raw);
    ff::InputFormat input;
    if (const int opened = OpenLocalMediaInput(SourceFile, input); opened < 0) {
        m_LastError = LocalMediaOpenError(SourceFile, opened);
        return false;
    }
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return false;
    const AVStream* source = nullptr;
    for (unsigned i = 0; i < input->nb_streams && !source; ++i)
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            source = input->streams[i];
    if (!source)
        return false;
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    if (!stream)
        return false;
    avcodec_parameters_copy(stream->codecpar, source->codecpar);
    stream->codecpar->codec_tag = 0;
    stream->time_base = source->time_base;
    stream->avg_frame_rate = source->avg_frame_rate;
    stream->r_frame_rate = source->r_frame_rate;
    if (OpenMuxerFile(output.get(), FOutputFile) < 0 || avformat_write_header(output.get(), nullptr) < 0)
        return false;
    // One frame apart at the source's rate: counting ticks of its time base would play a
    // 1/1200000 raw stream at 48000 times its speed.
    AVRational rate = source->avg_frame_rate.num > 0 && source->avg_frame_rate.den > 0 ? source->avg_frame_rate
                                                                                      : source->r_frame_rate;
    // The average rate is preferred, then r_frame_rate, then 25 frames a second, so both parts of
    // rate are positive when it is inverted below.
    if (rate.num <= 0 || rate.den <= 0)
        rate = AVRational{25, 1};
    const AVCodecID codec = source->codecpar->codec_id;
    ff::Packet packet = ff::MakePacket();
    if (!packet)
        return false;
    bool ok = true;
    for (int n = 1; n <= PacketCount; ++n) {
        const QString name = QDir(PacketFolder).filePath(QString::number(n) + ".raw");
        TFileStream file(name, fmOpenRead);
        const int64_t size = file.Size();
        if (size <= 0 || size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE || av_new_packet(packet.get(), int(size)) < 0)
            return false;
        file.ReadBuffer(packet->data, size);
        packet->stream_index = 0;
        // Packet n starts at n - 1 frames. At 25 frames a second and a 1/90000 time base, packet 3
        // gets 2 x 3600 = 7200. The time base is read from the stream after the header, because
        // the muxer may have changed it there.
        packet->pts = packet->dts = av_rescale_q(n - 1, av_inv_q(rate), stream->time_base);
        packet->duration = av_rescale_q(1, av_inv_q(rate), stream->time_base);
        if (PacketHoldsKeyUnit(packet->data, size_t(size), codec))
            packet->flags |= AV_PKT_FLAG_KEY;
        // The write stands first in the expression so that later packets are still written after a
        // failure, while ok remembers it for the result.
        ok = av_interleaved_write_frame(output.get(), packet.get()) >= 0 && ok;
        av_packet_unref(packet.get());
    }
    // source points into input and is invalid after this line; the output stream has its own copy
    // of the parameters.
    input.reset();
    return FinishMuxerFile(output.get()) && ok;
}
