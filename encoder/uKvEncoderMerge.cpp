// Stream merging: a downloaded video file joined with its separate audio and subtitle files.
#include "FileNameBytes.h"
#include "uAudioReblock.h"
#include "uKvEncoder.h"
#include "uLocalMediaInput.h"
#include "uMuxerOutput.h"

#include <QFileInfo>

#include <array>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace {

// Copy tables: a codec and the containers, separated by blanks, that take it as it is.
struct TCopyRule {
    AVCodecID id;
    const char* containers;
};

// The list is split at blanks and compared word by word, so a container matches by its whole name
// and not by a part of it. The first row with the codec decides, so a codec needs a single row;
// one without a row is not copied. SubRip for "mp4" finds the row "matroska" and gives false.
template <size_t N>
bool Copies(const TCopyRule (&table)[N], AVCodecID id, const QString& container)
{
    for (const TCopyRule& rule : table)
        if (rule.id == id)
            return QString::fromLatin1(rule.containers).split(' ').contains(container);
    return false;
}

// Gives the FFmpeg muxer name, which is also the spelling the copy tables use. The suffix is what
// follows the last dot, in lower case: "a.b.MKV" gives "matroska". An extension without a row is
// returned as it stands, so "mp4" stays "mp4", and a name without one gives an empty string, which
// MergeStreams rejects.
QString MergeContainerName(const QString& outFile)
{
    const QString ext = QFileInfo(outFile).suffix().toLower();
    static const std::pair<const char*, const char*> kTable[] = {
        {"mkv", "matroska"}, {"mov", "mov"}, {"avi", "avi"},   {"mxf", "mxf"},
        {"ts", "mpegts"},    {"flv", "flv"}, {"webm", "webm"}, {"ogv", "ogg"},
    };
    for (const auto& [extension, name] : kTable)
        if (ext == QLatin1String(extension))
            return QString::fromLatin1(name);
    return ext;
}

// Audio codecs each container takes as they are.
bool AudioCopies(const AVCodecParameters* par, const QString& container)
{
    static const TCopyRule kTable[] = {
        {AV_CODEC_ID_PCM_S16LE, "avi mxf matroska mov wav"},
        {AV_CODEC_ID_PCM_S32LE, "avi mxf matroska mov"},
        {AV_CODEC_ID_PCM_S24LE, "avi mxf matroska mov"},
        {AV_CODEC_ID_MP3, "mp4 mov avi matroska mpegts"},
        {AV_CODEC_ID_AAC, "mp4 mov matroska mpegts flv"},
        {AV_CODEC_ID_AC3, "mp4 mov avi matroska mpegts"},
        {AV_CODEC_ID_VORBIS, "matroska webm ogg"},
        {AV_CODEC_ID_FLAC, "matroska ogg flac"},
        {AV_CODEC_ID_ALAC, "mp4 mov matroska"},
        {AV_CODEC_ID_EAC3, "mp4 mov matroska mpegts"},
        {AV_CODEC_ID_OPUS, "matroska webm ogg"},
    };
    // FFmpeg's MXF muxer writes PCM at 48 kHz only.
    if (container == QLatin1String("mxf") && par->sample_rate != 48000)
        return false;
    return Copies(kTable, par->codec_id, container);
}

// Asked after AudioCopies has said no. For Opus the caller may still fall back to Vorbis when
// libopus is missing from the FFmpeg build.
AVCodecID AudioTarget(const QString& container)
{
    if (container == QLatin1String("webm"))
        return AV_CODEC_ID_OPUS;
    if (container == QLatin1String("avi"))
        return AV_CODEC_ID_MP3;
    if (container == QLatin1String("mxf") || container == QLatin1String("wav"))
        return AV_CODEC_ID_PCM_S16LE;
    return AV_CODEC_ID_AAC;
}

// The preferred format holds if the encoder lists it or publishes no list at all; otherwise the
// encoder's first listed format is taken, since opening it with an unlisted one would fail.
// libopus takes interleaved samples, so the planar FLTP is not in its list and its first entry is
// used.
AVSampleFormat PreferredSampleFormat(const AVCodec* encoder)
{
    AVSampleFormat preferred = AV_SAMPLE_FMT_S16;
    switch (encoder->id) {
    case AV_CODEC_ID_MP3: preferred = AV_SAMPLE_FMT_S16P; break;
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_VORBIS:
    case AV_CODEC_ID_OPUS: preferred = AV_SAMPLE_FMT_FLTP; break;
    case AV_CODEC_ID_ALAC: preferred = AV_SAMPLE_FMT_S32P; break;
    default: break;
    }
    if (!encoder->sample_fmts)
        return preferred;
    for (const AVSampleFormat* f = encoder->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == preferred)
            return preferred;
    return encoder->sample_fmts[0];
}

// SubRip is left out of MP4 and MOV: FFmpeg's muxer has no tag for it there.
bool SubtitleCopies(AVCodecID id, const QString& container)
{
    static const TCopyRule kTable[] = {
        {AV_CODEC_ID_DVB_SUBTITLE, "matroska mpegts"},
        {AV_CODEC_ID_HDMV_PGS_SUBTITLE, "matroska mpegts"},
        {AV_CODEC_ID_SSA, "matroska"},
        {AV_CODEC_ID_ASS, "matroska"},
        {AV_CODEC_ID_MOV_TEXT, "mp4 mov"},
        {AV_CODEC_ID_SUBRIP, "matroska"},
        {AV_CODEC_ID_WEBVTT, "matroska webm"},
    };
    return Copies(kTable, id, container);
}

// One input of the merge with its chosen stream, its next packet, and the offset that makes it
// present from zero.
struct TMergeInput {
    ff::InputFormat fmt;
    // Borrowed from fmt, so it is valid as long as fmt is. Null when the input is absent or has no
    // stream of the wanted type.
    AVStream* in = nullptr;
    // Borrowed from the output context. While it is null the input takes no part in the merge
    // loop.
    AVStream* out = nullptr;
    // One packet reused for every read; it must be unreferenced before the next ReadNext.
    ff::Packet pending = ff::MakePacket();
    bool hasPending = false;
    // Set by the end of the file and by a read error alike; after that ReadNext does nothing but
    // clear hasPending.
    bool ended = false;
    // In ticks of the input's time base. Fixed by the first packet of the chosen stream and not
    // changed later, so the spacing between packets is kept.
    int64_t offset = AV_NOPTS_VALUE;
    // A subtitle file's clock is the video's own: its first cue may come minutes in and must
    // stay there, so subtitles are never moved.
    bool keepStamps = false;

    // Skips packets of other streams until one of the chosen stream is pending or the input ends.
    // The caller must have set in, and keepStamps too, because the first packet found settles the
    // offset.
    void ReadNext()
    {
        hasPending = false;
        while (!ended) {
            if (av_read_frame(fmt.get(), pending.get()) < 0) {
                ended = true;
                return;
            }
            if (pending->stream_index == in->index) {
                // Presentation should start at zero, so pts is preferred to dts. A first packet
                // with pts 9000 and dts 3000 gives offset 9000 and leaves as pts 0 and dts -6000.
                if (offset == AV_NOPTS_VALUE)
                    offset = keepStamps                       ? 0
                             : pending->pts != AV_NOPTS_VALUE ? pending->pts
                             : pending->dts != AV_NOPTS_VALUE ? pending->dts
                                                              : 0;
                hasPending = true;
                return;
            }
            av_packet_unref(pending.get());
        }
    }

    // Decoding order on a common clock in nanoseconds.
    int64_t Key() const
    {
        // Muxers expect packets in decoding order, so dts comes first here, unlike in the choice
        // of the offset. With offset 3000 and a time base of 1/90000, dts 12000 gives 9000 ticks,
        // or 100,000,000 ns.
        const int64_t stamp = pending->dts != AV_NOPTS_VALUE   ? pending->dts
                              : pending->pts != AV_NOPTS_VALUE ? pending->pts
                                                               : 0;
        const int64_t key = stamp - offset;
        // Rescaling needs a valid denominator; without one the raw tick count serves as the key.
        if (in->time_base.den <= 0)
            return key;
        return av_rescale_q(key, in->time_base, AVRational{1, 1000000000});
    }

    // Both stamps move by the same amount, so pts never falls below dts; a dts that lands
    // below zero is left to the muxer's own handling of negative stamps.
    void Shift(AVPacket* pkt) const
    {
        // AV_NOPTS_VALUE is a reserved number, and subtracting from it would turn "no stamp" into
        // a wrong one.
        if (pkt->pts != AV_NOPTS_VALUE)
            pkt->pts -= offset;
        if (pkt->dts != AV_NOPTS_VALUE)
            pkt->dts -= offset;
    }
};

// Audio that the container cannot take as it is: decoded, resampled, re-blocked, encoded.
struct TAudioConversion {
    ff::CodecContext dec;
    ff::CodecContext enc;
    // Cuts the decoded audio into the block size the encoder asks for. It cannot be set up before
    // the first decoded frame shows its format.
    TAudioReblock reblock;
    bool reblockReady = false;
    ff::Frame decoded = ff::MakeFrame();
};

struct TSubtitleConversion {
    ff::CodecContext dec;
    ff::CodecContext enc;
    // Tells MOV text from ASS when a cue comes without a duration.
    bool movText = false;
    // Upper limit for one encoded cue; the buffer is reused for each of them.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(65536);
};

// Has to run between opening the decoder, which produces the header with the styles, and opening
// the encoder, which reads it. A decoder without a header counts as success here.
bool CopyHeaderToSubtitleEncoder(AVCodecContext* dec, AVCodecContext* enc)
{
    if (!dec->subtitle_header || dec->subtitle_header_size <= 0)
        return true;
    // Allocated with FFmpeg's allocator because the encoder context frees it. The extra zeroed
    // byte ends the text, and the size set below leaves it out.
    enc->subtitle_header = static_cast<uint8_t*>(av_mallocz(size_t(dec->subtitle_header_size) + 1));
    if (!enc->subtitle_header)
        return false;
    std::memcpy(enc->subtitle_header, dec->subtitle_header, size_t(dec->subtitle_header_size));
    enc->subtitle_header_size = dec->subtitle_header_size;
    return true;
}

// Text subtitles are decoded and written again by FFmpeg's encoder for the target (MOV text or
// ASS); bitmap subtitles cannot become text and are left out. Null when the stream cannot be made.
std::unique_ptr<TSubtitleConversion> MakeSubtitleConversion(TMergeInput& subs, AVFormatContext* out, bool movText)
{
    const AVCodecDescriptor* desc = avcodec_descriptor_get(subs.in->codecpar->codec_id);
    // Every return up to the creation of the stream leaves subs.out null, which tells the caller
    // that the file can still be written without subtitles.
    if (!desc || (desc->props & AV_CODEC_PROP_BITMAP_SUB))
        return nullptr;
    auto conv = std::make_unique<TSubtitleConversion>();
    conv->movText = movText;
    const AVCodec* decoder = avcodec_find_decoder(subs.in->codecpar->codec_id);
    const AVCodec* encoder = avcodec_find_encoder(movText ? AV_CODEC_ID_MOV_TEXT : AV_CODEC_ID_ASS);
    if (!decoder || !encoder)
        return nullptr;
    conv->dec.reset(avcodec_alloc_context3(decoder));
    if (!conv->dec || avcodec_parameters_to_context(conv->dec.get(), subs.in->codecpar) < 0)
        return nullptr;
    conv->dec->pkt_timebase = subs.in->time_base;
    if (avcodec_open2(conv->dec.get(), decoder, nullptr) < 0)
        return nullptr;
    conv->enc.reset(avcodec_alloc_context3(encoder));
    if (!conv->enc || !CopyHeaderToSubtitleEncoder(conv->dec.get(), conv->enc.get()))
        return nullptr;
    // Milliseconds, matching the time base requested for the output stream below.
    conv->enc->time_base = AVRational{1, 1000};
    if (out->oformat->flags & AVFMT_GLOBALHEADER)
        conv->enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(conv->enc.get(), encoder, nullptr) < 0)
        return nullptr;
    // Created last on purpose: a stream cannot be taken back out of the output context, so
    // whatever may fail earlier is done first.
    subs.out = avformat_new_stream(out, nullptr);
    if (!subs.out || avcodec_parameters_from_context(subs.out->codecpar, conv->enc.get()) < 0)
        return nullptr;
    subs.out->codecpar->codec_tag = 0;
    subs.out->time_base = AVRational{1, 1000};
    return conv;
}

}  // namespace

// Opens the inputs, picks one stream from each, creates the output streams, then writes packets in
// time order and drains the converters. Video is required; audio and subtitles are optional, and
// an input without a matching stream is passed over. Packets are copied where the container takes
// the codec, while video is never re-encoded.
bool KvEncoder::MergeStreams(const QString& InVideo, const QString& InAudio, const QString& InSubtitle,
                             const QString& OutFile, const TMergeProgressProc& OnProgress)
{
    // A percentage of -100 reports failure to the callback, apart from the -1 that means the
    // length is unknown.
    auto fail = [&] {
        if (OnProgress)
            OnProgress(0, -100.0);
        return false;
    };
    if (InVideo.trimmed().isEmpty())
        return fail();
    const bool withAudio = !InAudio.trimmed().isEmpty();
    const bool withSubtitles = !InSubtitle.trimmed().isEmpty();

    // Every input is opened before the output exists, so a missing one leaves no file behind.
    TMergeInput video, audio, subs;
    // Must be set before the first ReadNext, which fixes the offset.
    subs.keepStamps = true;
    const auto open = [this](const QString& path, ff::InputFormat& input) {
        const int opened = OpenLocalMediaInput(path, input);
        if (opened < 0)
            FLastError = LocalMediaOpenError(path, opened);
        return opened >= 0;
    };
    // A path that was not given is not opened, so its fmt stays null and bestStream passes over
    // it.
    if (!open(InVideo, video.fmt) || (withAudio && !open(InAudio, audio.fmt))
        || (withSubtitles && !open(InSubtitle, subs.fmt)))
        return fail();
    auto bestStream = [](TMergeInput& input, AVMediaType type) {
        if (!input.fmt)
            return;
        avformat_find_stream_info(input.fmt.get(), nullptr);
        const int index = av_find_best_stream(input.fmt.get(), type, -1, -1, nullptr, 0);
        if (index >= 0)
            input.in = input.fmt->streams[index];
    };
    bestStream(video, AVMEDIA_TYPE_VIDEO);
    bestStream(audio, AVMEDIA_TYPE_AUDIO);
    bestStream(subs, AVMEDIA_TYPE_SUBTITLE);
    if (!video.in)
        return fail();
    // Seconds, from FFmpeg's microseconds: 90,500,000 gives 90.5. Zero stands for unknown and
    // turns the percentage off.
    const double duration =
        video.fmt->duration != AV_NOPTS_VALUE && video.fmt->duration > 0 ? double(video.fmt->duration) / AV_TIME_BASE : 0;

    const QString container = MergeContainerName(OutFile);
    AVFormatContext* raw = nullptr;
    if (container.isEmpty()
        || avformat_alloc_output_context2(&raw, nullptr, container.toUtf8().constData(),
                                          FileNameToBytes(OutFile).constData()) < 0
        || !raw)
        return fail();
    // Owns the context from here on, so each early return below releases it.
    ff::OutputFormat out(raw);
    const bool globalHeader = out->oformat->flags & AVFMT_GLOBALHEADER;

    video.out = avformat_new_stream(out.get(), nullptr);
    if (!video.out || avcodec_parameters_copy(video.out->codecpar, video.in->codecpar) < 0)
        return fail();
    // The tag belongs to the source container and may be refused by another; zero lets the muxer
    // choose its own.
    video.out->codecpar->codec_tag = 0;
    // Only a request: writing the header may replace it, so packets are later rescaled to the
    // value the stream then holds.
    video.out->time_base = video.in->time_base.den != 0 ? video.in->time_base : AVRational{1, 90000};
    video.out->avg_frame_rate = video.in->avg_frame_rate;
    video.out->r_frame_rate = video.in->r_frame_rate;
    // MXF takes its edit rate from the time base: one tick per frame.
    if (container == QLatin1String("mxf") && video.in->avg_frame_rate.num > 0 && video.in->avg_frame_rate.den > 0)
        video.out->time_base = av_inv_q(video.in->avg_frame_rate);

    std::unique_ptr<TAudioConversion> audioConv;
    if (audio.in) {
        if (AudioCopies(audio.in->codecpar, container)) {
            audio.out = avformat_new_stream(out.get(), nullptr);
            if (!audio.out || avcodec_parameters_copy(audio.out->codecpar, audio.in->codecpar) < 0)
                return fail();
            audio.out->codecpar->codec_tag = 0;
            const int rate = audio.in->codecpar->sample_rate >= 1 ? audio.in->codecpar->sample_rate : 48000;
            audio.out->time_base = audio.in->time_base.den != 0 ? audio.in->time_base : AVRational{1, rate};
        } else {
            audioConv = std::make_unique<TAudioConversion>();
            const AVCodec* decoder = avcodec_find_decoder(audio.in->codecpar->codec_id);
            if (!decoder)
                return fail();
            audioConv->dec.reset(avcodec_alloc_context3(decoder));
            if (!audioConv->dec || avcodec_parameters_to_context(audioConv->dec.get(), audio.in->codecpar) < 0)
                return fail();
            audioConv->dec->pkt_timebase = audio.in->time_base;
            if (avcodec_open2(audioConv->dec.get(), decoder, nullptr) < 0)
                return fail();
            AVCodecID targetId = AudioTarget(container);
            // libopus is asked for by name because FFmpeg's own Opus encoder is marked
            // experimental. WebM takes Vorbis as well, which makes it the fallback.
            const AVCodec* encoder = targetId == AV_CODEC_ID_OPUS ? avcodec_find_encoder_by_name("libopus")
                                                                  : avcodec_find_encoder(targetId);
            if (!encoder && targetId == AV_CODEC_ID_OPUS) {
                targetId = AV_CODEC_ID_VORBIS;
                encoder = avcodec_find_encoder(targetId);
            }
            if (!encoder)
                return fail();
            const int inRate = audio.in->codecpar->sample_rate >= 1 ? audio.in->codecpar->sample_rate : 44100;
            // Tested on the encoder found, not on the one wanted: 44100 Hz audio for WebM becomes
            // 48000 Hz with Opus but stays at 44100 Hz with the Vorbis fallback.
            const bool at48k = encoder->id == AV_CODEC_ID_OPUS || container == QLatin1String("mxf");
            const int outRate = at48k ? 48000 : inRate;
            const int channels = audio.in->codecpar->ch_layout.nb_channels >= 1 ? audio.in->codecpar->ch_layout.nb_channels : 2;
            audioConv->enc.reset(avcodec_alloc_context3(encoder));
            AVCodecContext* enc = audioConv->enc.get();
            if (!enc)
                return fail();
            enc->codec_type = AVMEDIA_TYPE_AUDIO;
            av_channel_layout_default(&enc->ch_layout, channels);
            enc->sample_rate = outRate;
            enc->sample_fmt = PreferredSampleFormat(encoder);
            enc->bit_rate = 192000;
            // One tick per sample, so audio stamps are sample counts.
            enc->time_base = AVRational{1, outRate};
            // Such containers keep the codec's setup data in their own header, so the encoder must
            // be told before it is opened.
            if (globalHeader)
                enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            ff::Dictionary options;
            if (encoder->id == AV_CODEC_ID_OPUS)
                options.Set("application", "audio");
            if (avcodec_open2(enc, encoder, &options) < 0)
                return fail();
            audio.out = avformat_new_stream(out.get(), nullptr);
            // Read after the encoder is open, because opening it fills in the setup data and frame
            // size.
            if (!audio.out || avcodec_parameters_from_context(audio.out->codecpar, enc) < 0)
                return fail();
            audio.out->time_base = enc->time_base;
        }
    }

    std::unique_ptr<TSubtitleConversion> subConv;
    if (subs.in) {
        if (SubtitleCopies(subs.in->codecpar->codec_id, container)) {
            subs.out = avformat_new_stream(out.get(), nullptr);
            if (!subs.out)
                return fail();
            avcodec_parameters_copy(subs.out->codecpar, subs.in->codecpar);
            subs.out->codecpar->codec_tag = 0;
            subs.out->time_base = subs.in->time_base.den != 0 ? subs.in->time_base : AVRational{1, 1000};
        } else {
            const bool movText = container == QLatin1String("mp4") || container == QLatin1String("mov");
            subConv = MakeSubtitleConversion(subs, out.get(), movText);
            // Null with no stream made means the subtitles cannot be converted, and the merge goes
            // on without them.
            if (!subConv && subs.out) {
                // A stream made for a conversion that then failed would stay empty in the file.
                return fail();
            }
        }
    }

    if (OpenMuxerFile(out.get(), OutFile) < 0)
        return fail();
    if (avformat_write_header(out.get(), nullptr) < 0) {
        FinishMuxerFile(out.get(), false);
        return fail();
    }

    // Once false it stays false. The merge still runs to its end and finishes the file, and the
    // failure is reported after that.
    bool ok = true;
    double lastPct = -1.0;
    auto writeCopied = [&](TMergeInput& input, AVPacket* pkt) {
        // The offset is in input ticks, so the shift comes before the rescaling. With offset 9000,
        // pts 12000 at 1/90000 becomes 3000 and then 33 at 1/1000.
        input.Shift(pkt);
        av_packet_rescale_ts(pkt, input.in->time_base, input.out->time_base);
        pkt->stream_index = input.out->index;
        pkt->pos = -1;
        // Saved now because the interleaved write takes over the packet's contents and leaves it
        // blank.
        const int64_t pts = pkt->pts;
        if (av_interleaved_write_frame(out.get(), pkt) < 0)
            ok = false;
        return pts;
    };
    auto reportProgress = [&](int64_t pts) {
        if (!OnProgress)
            return;
        double pct = -1.0;
        const AVRational tb = video.out->time_base;
        // With a duration of 40 seconds, pts 900000 at 1/90000 is 10 seconds, or 25 percent. The
        // cap covers files that run longer than their header says.
        if (duration > 0 && pts != AV_NOPTS_VALUE && tb.den > 0)
            pct = std::min(100.0, double(pts) * tb.num / tb.den / duration * 100.0);
        // Known progress is reported in steps of at least half a percent: after 10.0 the next call
        // comes at 10.5 or later. Unknown progress is reported for each video packet, so the byte
        // count keeps moving.
        if (pct < 0 || pct >= lastPct + 0.5) {
            lastPct = pct;
            OnProgress(MuxerBytesWritten(out.get()), pct);
        }
    };
    auto encodeAudio = [&](AVFrame* frame) {
        return EncodeAudioFrame(audioConv->enc.get(), frame, out.get(), audio.out, true);
    };
    // Decoded frames go to the resampler, which is set up from the first frame's real format.
    auto drainDecoder = [&] {
        // Ends when the decoder wants more input or is fully drained. Emptying it after each
        // packet leaves it room for the next one.
        while (avcodec_receive_frame(audioConv->dec.get(), audioConv->decoded.get()) >= 0) {
            AVFrame* f = audioConv->decoded.get();
            if (!audioConv->reblockReady) {
                AVChannelLayout inLayout{};
                // A layout without a defined order gives the resampler nothing to map by, so the
                // usual one for the channel count is used: 2 becomes stereo, and a count of 0 is
                // treated as mono.
                if (f->ch_layout.nb_channels > 0 && f->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
                    av_channel_layout_copy(&inLayout, &f->ch_layout);
                else
                    av_channel_layout_default(&inLayout, std::max(1, f->ch_layout.nb_channels));
                const AVCodecContext* enc = audioConv->enc.get();
                // Encoders such as PCM report 0 because they take blocks of any length; 4096
                // samples is then the block size.
                const int frameSize = enc->frame_size > 0 ? enc->frame_size : 4096;
                const int rate = f->sample_rate > 0 ? f->sample_rate : enc->sample_rate;
                audioConv->reblockReady =
                    audioConv->reblock.Init(inLayout, AVSampleFormat(f->format), rate, enc, frameSize, encodeAudio);
                av_channel_layout_uninit(&inLayout);
                if (!audioConv->reblockReady) {
                    ok = false;
                    av_frame_unref(f);
                    continue;
                }
            }
            // Add stands before ok so that it still runs after an earlier failure; the other way
            // round, && would skip it.
            ok = audioConv->reblock.Add(f->extended_data, f->nb_samples) && ok;
            av_frame_unref(f);
        }
    };
    auto writeSubtitle = [&](AVPacket* pkt) {
        subs.Shift(pkt);
        AVSubtitle sub{};
        int got = 0;
        // A packet that yields no cue is passed over and does not fail the merge.
        if (avcodec_decode_subtitle2(subConv->dec.get(), &sub, &got, pkt) < 0 || !got)
            return;
        const int size = avcodec_encode_subtitle(subConv->enc.get(), subConv->buffer.data(),
                                                 int(subConv->buffer.size()), &sub);
        // The encoded text is already in the buffer, so the decoded cue can go before the early
        // return below.
        avsubtitle_free(&sub);
        if (size <= 0)
            return;
        ff::Packet outPkt = ff::MakePacket();
        if (!outPkt || av_new_packet(outPkt.get(), size) < 0) {
            ok = false;
            return;
        }
        std::memcpy(outPkt->data, subConv->buffer.data(), size_t(size));
        const int64_t pts = pkt->pts != AV_NOPTS_VALUE ? av_rescale_q(pkt->pts, subs.in->time_base, subs.out->time_base) : 0;
        // Subtitles are not reordered, so both stamps are equal.
        outPkt->pts = outPkt->dts = pts;
        // A cue without a length gets 3000 ms in MOV text; for ASS the duration stays unset.
        if (pkt->duration > 0)
            outPkt->duration = av_rescale_q(pkt->duration, subs.in->time_base, subs.out->time_base);
        else if (subConv->movText)
            outPkt->duration = av_rescale_q(3000, AVRational{1, 1000}, subs.out->time_base);
        outPkt->stream_index = subs.out->index;
        if (av_interleaved_write_frame(out.get(), outPkt.get()) < 0)
            ok = false;
    };

    // Video stands first, and the strict comparison in the loop keeps the earlier entry, so on
    // equal keys video goes before audio and audio before subtitles.
    std::array<TMergeInput*, 3> inputs = {&video, audio.out ? &audio : nullptr, subs.out ? &subs : nullptr};
    for (TMergeInput* input : inputs)
        if (input)
            input->ReadNext();
    // Each round takes the pending packet with the smallest key. With video at 40 ms, audio at 21
    // ms and a cue at 60 s, audio goes first, and the cue waits until the others have caught up.
    // The loop ends when no input has a packet left.
    for (;;) {
        TMergeInput* next = nullptr;
        int64_t best = 0;
        for (TMergeInput* input : inputs) {
            if (!input || !input->hasPending)
                continue;
            const int64_t key = input->Key();
            if (!next || key < best) {
                next = input;
                best = key;
            }
        }
        if (!next)
            break;
        AVPacket* pkt = next->pending.get();
        if (next == &video) {
            reportProgress(writeCopied(video, pkt));
        } else if (next == &audio && !audioConv) {
            writeCopied(audio, pkt);
        } else if (next == &audio) {
            audio.Shift(pkt);
            const int sent = avcodec_send_packet(audioConv->dec.get(), pkt);
            if (sent < 0 && sent != AVERROR_EOF)
                ok = false;
            drainDecoder();
        } else if (!subConv) {
            writeCopied(subs, pkt);
        } else {
            writeSubtitle(pkt);
        }
        // A copied packet is already blank here, but a decoded one still holds its data. Only the
        // input just used is read again; the others keep their pending packets.
        av_packet_unref(pkt);
        next->ReadNext();
    }

    // Each stage holds back samples, so they are emptied in the order of flow: decoder,
    // re-blocking, encoder. All of it must happen before the file is finished, or the end of the
    // audio would be lost.
    if (audioConv) {
        avcodec_send_packet(audioConv->dec.get(), nullptr);
        drainDecoder();
        // Without a single decoded frame the re-blocking was never set up and has nothing to give.
        if (audioConv->reblockReady)
            ok = audioConv->reblock.Finish(audioConv->enc->frame_size > 0) && ok;
        ok = EncodeAudioFrame(audioConv->enc.get(), nullptr, out.get(), audio.out, true) && ok;
    }
    // Called first so that the file is finished even when an earlier step failed.
    ok = FinishMuxerFile(out.get()) && ok;
    return ok ? true : fail();
}
