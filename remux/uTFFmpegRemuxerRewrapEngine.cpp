// Copying and re-encoding one stream of a re-wrap. Copied H.264 changes framing between start
// codes and length prefixes as the target container needs, and its output always carries the
// parameter sets in the form that framing calls for: an MP4 whose avcC is missing re-parses
// length-prefixed samples as start codes and stores garbage. Re-encoded audio goes through a FIFO
// into whole encoder frames at a rate the encoder takes, stamped from the input's first frame so
// an audio delay survives.
#include "uTFFmpegRemuxerRewrap.h"

#include "uExtraDataHandler.h"
#include "uNalUnits.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace rewrap {

namespace {

bool IsH264(const AVStream* stream)
{
    return stream && stream->codecpar->codec_id == AV_CODEC_ID_H264;
}

// Containers with this flag, MP4 and Matroska among them, keep codec headers once in the stream's
// extradata instead of in the packets, so the encoder must be told before it is opened.
bool GlobalHeader(const AVFormatContext* output)
{
    return output->oformat && (output->oformat->flags & AVFMT_GLOBALHEADER);
}

// Replaces the stream's extradata by a copy of the bytes, with the zeroed padding FFmpeg reads past.
bool SetExtradata(AVCodecParameters* par, const uint8_t* data, size_t size)
{
    // The new buffer is filled before the old one is freed, so data may point into the old
    // extradata and a failed allocation leaves the stream as it was. It comes from av_mallocz
    // because FFmpeg frees it together with the parameters.
    auto* buffer = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!buffer)
        return false;
    std::memcpy(buffer, data, size);
    av_freep(&par->extradata);
    par->extradata = buffer;
    par->extradata_size = static_cast<int>(size);
    return true;
}

// A new packet holding the bytes, with the stamps, duration, position and flags of from.
bool MakePacketFrom(const AVPacket* from, const TBytes& bytes, AVPacket* out)
{
    if (bytes.empty() || av_new_packet(out, static_cast<int>(bytes.size())) < 0)
        return false;
    std::memcpy(out->data, bytes.data(), bytes.size());
    CopyPacketProps(from, out);
    return true;
}

bool OpenStreamDecoder(const AVStream* stream, TRewrapStreamState& state)
{
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder)
        return false;
    state.DecCtx.reset(avcodec_alloc_context3(decoder));
    if (!state.DecCtx || avcodec_parameters_to_context(state.DecCtx.get(), stream->codecpar) < 0)
        return false;
    AVCodecContext* dec = state.DecCtx.get();
    // Without a known speaker order the resampler and encoder have nothing to map. The default
    // layout for the count is taken, such as 5.1 for 6 channels, and stereo if even the count is
    // missing.
    if (dec->codec_type == AVMEDIA_TYPE_AUDIO && dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int channels = dec->ch_layout.nb_channels > 0 ? dec->ch_layout.nb_channels : 2;
        av_channel_layout_uninit(&dec->ch_layout);
        av_channel_layout_default(&dec->ch_layout, channels);
    }
    dec->pkt_timebase = stream->time_base;
    return avcodec_open2(dec, decoder, nullptr) >= 0;
}

AVSampleFormat FirstSampleFormat(const AVCodec* encoder)
{
    return encoder->sample_fmts && encoder->sample_fmts[0] != AV_SAMPLE_FMT_NONE ? encoder->sample_fmts[0]
                                                                               : AV_SAMPLE_FMT_FLTP;
}

// The decoder's rate when the encoder takes it; else 48 kHz when listed (Opus refuses 44.1 kHz),
// else the encoder's first.
int EncoderSampleRate(const AVCodec* encoder, int wanted)
{
    if (wanted <= 0)
        wanted = 48000;
    // The list ends with 0, and no list means the wanted rate is taken as it is. A 44100 Hz track
    // keeps its rate for MP3 but goes to 48000 for Opus, and Reblock does the conversion.
    const int* rates = encoder->supported_samplerates;
    if (!rates || !rates[0])
        return wanted;
    for (const int* r = rates; *r; ++r)
        if (*r == wanted)
            return wanted;
    for (const int* r = rates; *r; ++r)
        if (*r == 48000)
            return 48000;
    return rates[0];
}

bool DrainEncoder(AVFormatContext* output, TRewrapStreamState& state)
{
    ff::Packet packet = ff::MakePacket();
    if (!packet)
        return false;
    for (;;) {
        // EAGAIN means the encoder wants another frame, AVERROR_EOF that a flush is complete; both
        // are a normal end. Draining after each frame sent makes room for the next
        // avcodec_send_frame, whose callers here treat EAGAIN as a failure.
        const int received = avcodec_receive_packet(state.EncCtx.get(), packet.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return true;
        if (received < 0)
            return false;
        packet->stream_index = state.OutStream->index;
        // The muxer may have replaced the stream's time base while writing the header, so it is
        // read now. Sample 48000 at 1/48000 becomes 1000 in a 1/1000 base.
        av_packet_rescale_ts(packet.get(), state.EncCtx->time_base, state.OutStream->time_base);
        const int written = av_interleaved_write_frame(output, packet.get());
        av_packet_unref(packet.get());
        if (written < 0)
            return false;
    }
}

// The stream's decoder opened and a context for the encoder allocated; the encoder, else nullptr.
const AVCodec* OpenDecoderFindEncoder(const AVStream* stream, AVCodecID encoderId, TRewrapStreamState& state)
{
    if (!OpenStreamDecoder(stream, state))
        return nullptr;
    const AVCodec* encoder = avcodec_find_encoder(encoderId);
    if (!encoder)
        return nullptr;
    state.EncCtx.reset(avcodec_alloc_context3(encoder));
    return state.EncCtx ? encoder : nullptr;
}

// Encoder stream setup shared by audio and video: opens the encoder and gives it an output stream.
bool OpenEncoderStream(AVFormatContext* output, const AVCodec* encoder, TRewrapStreamState& state)
{
    if (GlobalHeader(output))
        state.EncCtx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(state.EncCtx.get(), encoder, nullptr) < 0)
        return false;
    // The output stream is created only after the encoder has opened. Had it been added earlier, a
    // refused encoder would leave a stream without parameters in the output, while RewrapFile
    // carries on without that input stream.
    state.OutStream = avformat_new_stream(output, encoder);
    if (!state.OutStream || avcodec_parameters_from_context(state.OutStream->codecpar, state.EncCtx.get()) < 0)
        return false;
    state.OutStream->codecpar->codec_tag = 0;
    state.OutStream->time_base = state.EncCtx->time_base;
    return true;
}

// AVI counts frames: a finer time base makes its muxer fill every tick between two frames with
// an empty chunk, so video there is timed in frames.
AVRational VideoRate(const AVStream* stream)
{
    if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0)
        return stream->avg_frame_rate;
    if (stream->r_frame_rate.num > 0 && stream->r_frame_rate.den > 0)
        return stream->r_frame_rate;
    return AVRational{0, 1};
}

bool FrameTimedMuxer(const QString& muxer)
{
    return muxer.compare("avi", Qt::CaseInsensitive) == 0;
}

int64_t InputShift(const TRewrapStreamState& state)
{
    // StartShift is in microseconds and the result in the input stream's ticks: 1400000 gives
    // 126000 at 1/90000. It must therefore be subtracted before stamps are rescaled to another
    // time base. A zero or negative start shifts nothing.
    return state.StartShift > 0 ? av_rescale_q(state.StartShift, AV_TIME_BASE_Q, state.InStream->time_base) : 0;
}

// Receives every frame the decoder has and hands it on; EAGAIN and EOF end with success.
template <typename FrameStep>
bool DecodePacket(TRewrapStreamState& state, const AVPacket* packet, FrameStep step)
{
    // A null packet puts the decoder into draining, which ends with AVERROR_EOF. Since each call
    // takes out all ready frames, the decoder has room for the next packet, and a refused send is
    // a real error.
    if (avcodec_send_packet(state.DecCtx.get(), packet) < 0)
        return false;
    for (;;) {
        const int received = avcodec_receive_frame(state.DecCtx.get(), state.InFrame.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return true;
        if (received < 0)
            return false;
        const bool ok = step(state.InFrame.get());
        av_frame_unref(state.InFrame.get());
        if (!ok)
            return false;
    }
}

}  // namespace

// ---- copying ----

TRewrapPacketFormat TargetPacketFormatFor(AVCodecID codec, const QString& muxer)
{
    if (codec != AV_CODEC_ID_H264)
        return rpfKeep;
    const QString m = muxer.toLower();
    if (m == "avi" || m == "mpegts")
        return rpfAnnexB;
    if (m == "mp4" || m == "mov" || m == "ipod")
        return rpfAvcc;
    return rpfKeep;
}

TRewrapPacketFormat SourcePacketFormatOf(const AVStream* stream)
{
    // The framing is read from the extradata, not from the packets: a leading 1 marks an avcC
    // record and so length prefixes. rpfKeep means it could not be told, and for an MP4 target
    // WriteCopiedPacket then looks at the packet itself.
    if (!IsH264(stream) || stream->codecpar->extradata_size <= 3)
        return rpfKeep;
    const uint8_t* e = stream->codecpar->extradata;
    if (e[0] == 1)
        return rpfAvcc;
    if (nal::StartsWithStartCode(e, static_cast<size_t>(stream->codecpar->extradata_size)))
        return rpfAnnexB;
    return rpfKeep;
}

int NalLengthSizeOf(const AVStream* stream)
{
    const AVCodecParameters* par = stream->codecpar;
    int size = 4;
    // The low two bits of byte 4 hold the length size minus one: 0xFF gives 4, 0xFD gives 2.
    // Anything but 1 or 2 becomes 4, also when there is no record.
    if (par->extradata_size >= 5 && par->extradata[0] == 1)
        size = (par->extradata[4] & 3) + 1;
    return size == 1 || size == 2 ? size : 4;
}

int64_t DefaultPacketDuration(const AVStream* stream)
{
    // AAC with 1024 samples at 48000 Hz comes to 21 in a 1/1000 base, video at 25 frames a second
    // to 3600 in 1/90000. The floor of 1 covers unknown rates and bases coarser than a frame, so
    // stamps built from it still advance.
    int64_t d = 1;
    const AVCodecParameters* par = stream->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        // A frame size counts samples: into the stream's own time base (1/1000 in Matroska).
        if (par->frame_size > 0 && par->sample_rate > 0)
            d = av_rescale_q(par->frame_size, AVRational{1, par->sample_rate}, stream->time_base);
        else
            d = par->frame_size;
    } else if (stream->avg_frame_rate.num >= 1 && stream->avg_frame_rate.den >= 1) {
        d = av_rescale_q(1, av_inv_q(stream->avg_frame_rate), stream->time_base);
    }
    return d < 1 ? 1 : d;
}

// The avcC record's SPS and PPS units behind start codes; false when the record is malformed or
// gives nothing.
static bool ReadAvcCRecord(const AVCodecParameters* par, TBytes& out)
{
    out.clear();
    if (par->codec_id != AV_CODEC_ID_H264 || par->extradata_size <= 6 || par->extradata[0] != 1)
        return false;
    const uint8_t* e = par->extradata;
    const size_t size = static_cast<size_t>(par->extradata_size);
    // Byte 5 holds the SPS count in its low five bits, 0xE1 meaning one; after the SPS units a
    // full byte counts the PPS. Each unit follows a two-byte big-endian length, so 00 19 announces
    // 25 bytes.
    size_t pos = 5;
    for (int group = 0; group < 2; ++group) {
        if (pos >= size)
            return false;
        const int count = group == 0 ? (e[pos] & 31) : e[pos];
        ++pos;
        for (int i = 0; i < count; ++i) {
            if (pos + 2 > size)
                return false;
            const size_t length = (size_t(e[pos]) << 8) | e[pos + 1];
            pos += 2;
            if (length == 0 || pos + length > size)
                return false;
            nal::AppendAnnexB(out, e + pos, length);
            pos += length;
        }
    }
    return !out.empty();
}

bool AvcCToAnnexBParameterSets(const AVStream* stream, TBytes& out)
{
    return ReadAvcCRecord(stream->codecpar, out);
}

bool ReplaceExtradataWithAnnexB(const AVStream* inStream, AVStream* outStream, TRewrapPacketFormat target)
{
    const AVCodecParameters* par = inStream->codecpar;
    // True covers both a replaced record and a case with nothing to do: another codec, another
    // target, or extradata that is no avcC. False means an unreadable avcC or no memory, and
    // SetupCopyStream then fails.
    if (target != rpfAnnexB || par->codec_id != AV_CODEC_ID_H264 || par->extradata_size <= 6
        || par->extradata[0] != 1)
        return true;
    TBytes annexB;
    if (!ReadAvcCRecord(par, annexB))
        return false;
    return SetExtradata(outStream->codecpar, annexB.data(), annexB.size());
}

bool SetAvcCFromAnnexB(AVStream* outStream, const uint8_t* data, int size)
{
    TExtraDataHandler handler;
    TMemoryStream record;
    // The record is built apart from the stream, so data may be the stream's own extradata, as in
    // SetupCopyStream. When no record comes out, the extradata stays as it was and
    // FindAvcCInKeyPackets can try the next packet.
    handler.ConvertAnnexBExtradata2Avcc(data, size, record);
    if (record.Size() <= 0)
        return false;
    return SetExtradata(outStream->codecpar, record.Memory(), static_cast<size_t>(record.Size()));
}

bool PacketStartsWithStartCode(const AVPacket* packet)
{
    return packet->data && nal::StartsWithStartCode(packet->data, static_cast<size_t>(packet->size));
}

void CopyPacketProps(const AVPacket* from, AVPacket* to)
{
    to->pts = from->pts;
    to->dts = from->dts;
    to->duration = from->duration;
    to->pos = from->pos;
    to->flags = from->flags;
}

bool AnnexBToLengthPrefixed(const AVPacket* in, AVPacket* out)
{
    if (!in->data || in->size <= 0)
        return false;
    TBytes bytes;
    if (!nal::AnnexBToLengthPrefixed(in->data, static_cast<size_t>(in->size), bytes))
        return false;
    return MakePacketFrom(in, bytes, out);
}

bool LengthPrefixedToAnnexB(const AVPacket* in, int lengthSize, const TBytes& paramSets, bool isKey, AVPacket* out)
{
    if (!in->data || in->size <= 0)
        return false;
    if (lengthSize != 1 && lengthSize != 2)
        lengthSize = 4;
    TBytes units;
    if (!nal::LengthPrefixedToAnnexB(in->data, static_cast<size_t>(in->size), lengthSize, units))
        return false;
    TBytes bytes;
    // Length-prefixed samples usually leave their SPS and PPS to the extradata, so these go in
    // front of each key packet. That lets a player of a transport stream join at a key frame and
    // not only at the start. paramSets already has start codes.
    if (isKey)
        bytes = paramSets;
    bytes.insert(bytes.end(), units.begin(), units.end());
    return MakePacketFrom(in, bytes, out);
}

bool SetupCopyStream(AVFormatContext* output, AVStream* stream, const QString& muxer, TRewrapStreamState& state)
{
    state.OutStream = avformat_new_stream(output, nullptr);
    if (!state.OutStream || avcodec_parameters_copy(state.OutStream->codecpar, stream->codecpar) < 0)
        return false;
    state.OutStream->codecpar->codec_tag = 0;
    state.OutStream->time_base = stream->time_base;
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && FrameTimedMuxer(muxer) && VideoRate(stream).num > 0)
        state.OutStream->time_base = av_inv_q(VideoRate(stream));
    const AVCodecID codec = stream->codecpar->codec_id;
    state.TargetPacketFormat = TargetPacketFormatFor(codec, muxer);
    state.SourcePacketFormat = SourcePacketFormatOf(stream);
    state.NalLengthSize = NalLengthSizeOf(stream);
    state.LastCopyDts = AV_NOPTS_VALUE;
    state.CopyPacketCount = 0;
    state.DefaultDuration = DefaultPacketDuration(stream);
    state.H264ParamSets.clear();
    if (state.TargetPacketFormat == rpfAnnexB && state.SourcePacketFormat == rpfAvcc
        && !AvcCToAnnexBParameterSets(stream, state.H264ParamSets))
        return false;
    if (!ReplaceExtradataWithAnnexB(stream, state.OutStream, state.TargetPacketFormat))
        return false;
    // Length-prefixed samples need an avcC record: from Annex B extradata now, else from the
    // first key packet before the header.
    const AVCodecParameters* out = state.OutStream->codecpar;
    // Annex B extradata, if present, is turned into the record now. If that fails NeedsAvcC is
    // raised, and FindAvcCInKeyPackets must clear it before the header is written.
    if (state.TargetPacketFormat == rpfAvcc && !(out->extradata_size > 6 && out->extradata[0] == 1))
        state.NeedsAvcC = !SetAvcCFromAnnexB(state.OutStream, out->extradata, out->extradata_size);
    // Mode is set last, so a setup that returned early leaves the record at rwmSkip.
    state.Mode = rwmCopy;
    return true;
}

void AdjustCopyTimestamps(TRewrapStreamState& state, AVPacket* packet, int64_t& offset)
{
    const AVRational outTb = state.OutStream->time_base;
    int64_t d = packet->duration;
    if (d < 1)
        d = av_rescale_q(state.DefaultDuration, state.InStream->time_base, outTb);
    if (d < 1)
        d = 1;
    if (packet->dts == AV_NOPTS_VALUE)
        packet->dts = packet->pts;
    if (packet->pts == AV_NOPTS_VALUE)
        packet->pts = packet->dts;
    if (packet->dts == AV_NOPTS_VALUE) {
        packet->dts = state.LastCopyDts == AV_NOPTS_VALUE ? d * state.CopyPacketCount : state.LastCopyDts + d;
        packet->pts = packet->dts;
    }
    const int64_t shift = av_rescale_q(offset, AVRational{1, 1000000}, outTb);
    packet->dts += shift;
    packet->pts += shift;
    // Muxers refuse a dts that falls back. With a last dts of 1000, d of 40 and a new dts of 900
    // in a 1/1000 base, gap is 140: the packet moves to 1040 and offset grows by 140000. The next
    // packet, read as 940, then lands on 1080 without a new repair.
    if (state.LastCopyDts != AV_NOPTS_VALUE && packet->dts <= state.LastCopyDts) {
        const int64_t gap = std::max<int64_t>(1, state.LastCopyDts + d - packet->dts);
        offset += av_rescale_q(gap, outTb, AVRational{1, 1000000});
        packet->dts += gap;
        packet->pts += gap;
    }
    if (packet->pts < packet->dts)
        packet->pts = packet->dts;
    packet->duration = d;
    state.LastCopyDts = packet->dts;
    ++state.CopyPacketCount;
}

bool WriteCopiedPacket(AVFormatContext* output, TRewrapStreamState& state, const AVPacket* packet, int64_t& offset)
{
    ff::Packet out = ff::MakePacket();
    if (!out)
        return false;
    bool made = false;
    if (state.TargetPacketFormat == rpfAnnexB && state.SourcePacketFormat == rpfAvcc) {
        made = LengthPrefixedToAnnexB(packet, state.NalLengthSize, state.H264ParamSets,
                                      (packet->flags & AV_PKT_FLAG_KEY) != 0, out.get());
        // An input with an avcC record may still hold packets framed by start codes. Such a packet
        // is passed on unchanged when the conversion fails; one that does not begin with a start
        // code either ends the run.
        if (!made) {
            av_packet_unref(out.get());
            if (!PacketStartsWithStartCode(packet))
                return false;
        }
    } else if (state.TargetPacketFormat == rpfAvcc
               && (state.SourcePacketFormat == rpfAnnexB
                   || (state.SourcePacketFormat == rpfKeep && PacketStartsWithStartCode(packet)))) {
        // A length-prefixed sample whose first unit is 256-511 bytes long also begins 00 00 01:
        // only input not known to be length-prefixed is taken for start codes.
        if (!AnnexBToLengthPrefixed(packet, out.get()))
            return false;
        made = true;
    }
    if (!made && av_packet_ref(out.get(), packet) < 0)
        return false;
    out->stream_index = state.OutStream->index;
    // The order is fixed: the shift is in input ticks and goes off first, then the stamps are
    // rescaled, and AdjustCopyTimestamps works in output ticks. Missing stamps are skipped because
    // subtracting from AV_NOPTS_VALUE would produce an ordinary-looking number.
    const int64_t shift = InputShift(state);
    if (out->pts != AV_NOPTS_VALUE)
        out->pts -= shift;
    if (out->dts != AV_NOPTS_VALUE)
        out->dts -= shift;
    av_packet_rescale_ts(out.get(), state.InStream->time_base, state.OutStream->time_base);
    AdjustCopyTimestamps(state, out.get(), offset);
    return av_interleaved_write_frame(output, out.get()) >= 0;
}

// ---- re-encoding ----

AVCodecID DefaultAudioEncoderID(const QString& muxer)
{
    // Asked for audio that CanCopyCodec refuses: AC-3 going to AVI becomes MP3, AAC going to WebM
    // becomes Opus.
    const QString m = muxer.toLower();
    if (m == "webm")
        return AV_CODEC_ID_OPUS;
    if (m == "wav")
        return AV_CODEC_ID_PCM_S16LE;
    if (m == "avi")
        return AV_CODEC_ID_MP3;
    return AV_CODEC_ID_AAC;
}

AVCodecID DefaultVideoEncoderID(const QString& muxer)
{
    const QString m = muxer.toLower();
    if (m == "webm")
        return AV_CODEC_ID_VP9;
    if (m == "avi")
        return AV_CODEC_ID_MPEG4;
    return AV_CODEC_ID_H264;
}

bool SetupAudioTranscode(AVFormatContext* output, AVStream* stream, const QString& muxer, TRewrapStreamState& state)
{
    const AVCodec* encoder = OpenDecoderFindEncoder(stream, DefaultAudioEncoderID(muxer), state);
    if (!encoder)
        return false;
    const AVCodecContext* dec = state.DecCtx.get();
    AVCodecContext* enc = state.EncCtx.get();
    enc->codec_type = AVMEDIA_TYPE_AUDIO;
    enc->sample_rate = EncoderSampleRate(encoder, dec->sample_rate);
    if (av_channel_layout_copy(&enc->ch_layout, &dec->ch_layout) < 0)
        return false;
    enc->sample_fmt = FirstSampleFormat(encoder);
    enc->bit_rate = 128000;
    enc->time_base = AVRational{1, enc->sample_rate};
    if (!OpenEncoderStream(output, encoder, state))
        return false;
    // Encoders that take any size get blocks of 1024; the rest exactly their frame size, with
    // only the last frame padded where the encoder refuses a short one.
    const int frameSize = enc->frame_size > 0 ? enc->frame_size : 1024;
    state.Reblock = std::make_unique<TAudioReblock>();
    AVFormatContext* out = output;
    // The callback keeps this pointer for the whole run, so the record must not move. RewrapFile
    // sizes its vector once before the setups and does not grow it afterwards.
    TRewrapStreamState* s = &state;
    const bool ok = state.Reblock->Init(dec->ch_layout, dec->sample_fmt, dec->sample_rate, enc, frameSize,
                                        [out, s](AVFrame* frame) {
                                            // Stamps come from counting samples, not from the
                                            // input: with 1024-sample frames and a first stamp of
                                            // 24000 the next is 25024. This works because one tick
                                            // of the encoder's time base is one sample.
                                            frame->pts = s->NextAudioPts;
                                            s->NextAudioPts += frame->nb_samples;
                                            return avcodec_send_frame(s->EncCtx.get(), frame) >= 0
                                                && DrainEncoder(out, *s);
                                        });
    state.InFrame = ff::MakeFrame();
    if (!ok || !state.InFrame)
        return false;
    state.NextAudioPts = AV_NOPTS_VALUE;
    state.Mode = rwmAudioTranscode;
    return true;
}

bool TranscodeAudioPacket(AVFormatContext* output, TRewrapStreamState& state, const AVPacket* packet)
{
    (void)output;
    return DecodePacket(state, packet, [&state](AVFrame* frame) {
        // Only the first decoded frame sets the clock. A first frame at 45000 in 1/90000 is half a
        // second in and starts the track at 24000 with a 48000 Hz encoder. Without a stamp it
        // starts at 0.
        if (state.NextAudioPts == AV_NOPTS_VALUE) {
            // The audio keeps its place beside the video: stamps start at the first frame's time.
            int64_t t = frame->best_effort_timestamp;
            if (t != AV_NOPTS_VALUE)
                t -= InputShift(state);
            state.NextAudioPts =
                t == AV_NOPTS_VALUE ? 0 : av_rescale_q(t, state.InStream->time_base, state.EncCtx->time_base);
        }
        // Reblock was set up for the rate and format known when the decoder was opened. Samples of
        // another kind would be misread, so a change in mid-stream ends the run.
        if (frame->sample_rate != state.DecCtx->sample_rate || frame->format != state.DecCtx->sample_fmt)
            return false;
        return state.Reblock->Add(frame->extended_data, frame->nb_samples);
    });
}

bool SetupVideoTranscode(AVFormatContext* output, AVStream* stream, const QString& muxer, TRewrapStreamState& state)
{
    const AVCodec* encoder = OpenDecoderFindEncoder(stream, DefaultVideoEncoderID(muxer), state);
    if (!encoder)
        return false;
    const AVCodecContext* dec = state.DecCtx.get();
    AVCodecContext* enc = state.EncCtx.get();
    enc->codec_type = AVMEDIA_TYPE_VIDEO;
    enc->width = dec->width;
    enc->height = dec->height;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    const AVRational rate = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0 ? stream->avg_frame_rate
                                                                                            : AVRational{25, 1};
    // Input ticks are kept where possible so that frame times carry over exactly, uneven ones too.
    // AVI, and MPEG-4 with too fine a base, get one tick per frame instead.
    enc->time_base =
        stream->time_base.num > 0 && stream->time_base.den > 0 ? stream->time_base : AVRational{1, 25};
    // MPEG-4 Part 2 refuses a time base denominator above 65535 (1/90000 of a TS).
    if ((encoder->id == AV_CODEC_ID_MPEG4 && enc->time_base.den > 65535) || FrameTimedMuxer(muxer))
        enc->time_base = av_inv_q(rate);
    enc->framerate = rate;
    enc->bit_rate = dec->bit_rate > 0 ? dec->bit_rate : 4000000;
    if (encoder->id == AV_CODEC_ID_VP9) {
        // The library's default is its slowest setting; a re-wrap wants throughput.
        av_opt_set(enc->priv_data, "deadline", "realtime", 0);
        av_opt_set_int(enc->priv_data, "cpu-used", 8, 0);
    }
    if (!OpenEncoderStream(output, encoder, state))
        return false;
    state.InFrame = ff::MakeFrame();
    state.OutFrame = ff::MakeFrame();
    if (!state.InFrame || !state.OutFrame)
        return false;
    state.OutFrame->format = enc->pix_fmt;
    state.OutFrame->width = enc->width;
    state.OutFrame->height = enc->height;
    if (av_frame_get_buffer(state.OutFrame.get(), 32) < 0)
        return false;
    state.Mode = rwmVideoTranscode;
    state.DefaultDuration = DefaultPacketDuration(stream);
    state.NextVideoPts = 0;
    state.LastVideoPts = AV_NOPTS_VALUE;
    return true;
}

bool TranscodeVideoPacket(AVFormatContext* output, TRewrapStreamState& state, const AVPacket* packet)
{
    return DecodePacket(state, packet, [&state, output](AVFrame* frame) {
        // sws_getCachedContext reuses the scaler while size and format stay the same and replaces
        // it when they change. Ownership is given up with release first, because the call may free
        // the old context itself.
        AVCodecContext* enc = state.EncCtx.get();
        // The decoder's format is known for sure only from its frames.
        state.SwsCtx.reset(sws_getCachedContext(state.SwsCtx.release(), frame->width, frame->height,
                                                static_cast<AVPixelFormat>(frame->format), enc->width,
                                                enc->height, enc->pix_fmt, SWS_BILINEAR, nullptr, nullptr,
                                                nullptr));
        // The encoder may still hold a reference to the previous picture; av_frame_make_writable
        // then gives OutFrame a new buffer, so the scaling does not paint over a frame waiting to
        // be encoded.
        if (!state.SwsCtx || av_frame_make_writable(state.OutFrame.get()) < 0)
            return false;
        sws_scale(state.SwsCtx.get(), frame->data, frame->linesize, 0, frame->height, state.OutFrame->data,
                  state.OutFrame->linesize);
        const int64_t step =
            std::max<int64_t>(1, av_rescale_q(state.DefaultDuration, state.InStream->time_base, enc->time_base));
        int64_t t = frame->best_effort_timestamp;
        if (t != AV_NOPTS_VALUE)
            t = av_rescale_q(t - InputShift(state), state.InStream->time_base, enc->time_base);
        // The encoder needs rising stamps. When two frames round to the same tick, say 10 and 10,
        // the second becomes 10 + step. A missing stamp is treated alike, and a first frame
        // without one starts at NextVideoPts, which is 0.
        if (t == AV_NOPTS_VALUE || (state.LastVideoPts != AV_NOPTS_VALUE && t <= state.LastVideoPts))
            t = state.LastVideoPts != AV_NOPTS_VALUE ? state.LastVideoPts + step : state.NextVideoPts;
        state.OutFrame->pts = t;
        state.LastVideoPts = t;
        state.NextVideoPts = t + step;
        return avcodec_send_frame(enc, state.OutFrame.get()) >= 0 && DrainEncoder(output, state);
    });
}

bool FlushTranscoder(AVFormatContext* output, TRewrapStreamState& state)
{
    if (state.Mode == rwmAudioTranscode) {
        // The order follows the data: the decoder gives up its last frames, Reblock its remainder,
        // and the encoder is flushed last. An encoder takes no frames after its null frame, so
        // turning this round would lose the tail.
        if (!TranscodeAudioPacket(output, state, nullptr))
            return false;
        const int caps = state.EncCtx->codec->capabilities;
        const bool pad = !(caps & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
        // No frame was decoded, so the clock was not started. It is set to 0 so that stamps for
        // anything Finish sends do not count up from AV_NOPTS_VALUE.
        if (state.NextAudioPts == AV_NOPTS_VALUE)
            state.NextAudioPts = 0;
        if (!state.Reblock->Finish(pad))
            return false;
    } else if (state.Mode == rwmVideoTranscode) {
        if (!TranscodeVideoPacket(output, state, nullptr))
            return false;
    } else {
        return true;
    }
    const int sent = avcodec_send_frame(state.EncCtx.get(), nullptr);
    return (sent >= 0 || sent == AVERROR_EOF) && DrainEncoder(output, state);
}

void FreeStreamState(TRewrapStreamState& state)
{
    // Users go before what they use: Reblock's callback sends to EncCtx. OutStream is not freed
    // here because it belongs to the output context.
    state.Reblock.reset();
    state.SwsCtx.reset();
    state.InFrame.reset();
    state.OutFrame.reset();
    state.EncCtx.reset();
    state.DecCtx.reset();
}

}  // namespace rewrap
