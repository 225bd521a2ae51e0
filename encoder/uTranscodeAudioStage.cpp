// The transcodes' audio stage.
#include "uTranscodeAudioStage.h"

#include "uTranscodeNames.h"

#include <algorithm>
#include <cstdlib>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace {

constexpr int kBitRate = 192000;
// The FIFO starts with room for four frames: 4096 samples at a frame size of 1024, or 4 * 4096 =
// 16384 when the encoder has no frame size.
constexpr int kFifoFramesRoom = 4;
constexpr int kFifoRoomWithoutFrameSize = 4096;
constexpr int kResamplerSlack = 512;
// Bounds DrainResampler, so that a resampler which keeps giving samples can't hold it in an
// endless loop.
constexpr int kMaxDrainPasses = 16;

}  // namespace

// A codec without a list states no limits, so the wanted format stands. Otherwise the first listed
// format is the fallback, and the resampler converts to whatever is chosen here.
AVSampleFormat ChooseSampleFormat(const AVCodec* codec, AVSampleFormat wanted)
{
    if (!codec->sample_fmts)
        return wanted;
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == wanted)
            return wanted;
    return codec->sample_fmts[0];
}

int ChooseSampleRate(const AVCodec* codec, int rate)
{
    if (!codec->supported_samplerates)
        return rate;
    // Nearest listed rate: 44100 against 48000, 24000 and 16000 picks 48000, which is 3900 away.
    // On a tie the earlier entry stays, because the comparison is strict. Zero ends the list.
    int best = 0;
    for (const int* r = codec->supported_samplerates; *r != 0; ++r) {
        if (*r == rate)
            return rate;
        if (best == 0 || std::abs(*r - rate) < std::abs(best - rate))
            best = *r;
    }
    return best > 0 ? best : rate;
}

TTranscodeAudioStage::TTranscodeAudioStage(AVFormatContext* output, TAudioStageOptions options,
                                           TTranscodeFailures& failures)
    : m_Output(output), m_Options(std::move(options)), m_Failures(failures)
{
}

TTranscodeAudioStage::~TTranscodeAudioStage()
{
    // The samples are one block that the first plane pointer leads to, and the pointer array is a
    // second allocation. The block has to go first, while the array can still be read.
    if (m_Converted)
        av_freep(&m_Converted[0]);
    av_freep(&m_Converted);
}

// Setup errors leave through this exception. Once samples flow, refused frames and failed writes
// are counted in m_Failures instead.
void TTranscodeAudioStage::Fail(const QString& text) const
{
    throw ETranscodeError(m_Options.Prefix + text);
}

int TTranscodeAudioStage::SampleRate() const
{
    return m_Encoder ? m_Encoder->sample_rate : m_InputRate;
}

// The encoder is opened first because its final sample format, rate, layout and frame size decide
// how the resampler, the FIFO and the reusable frame are built. The stream comes last, described
// from the opened encoder.
void TTranscodeAudioStage::SetUpEncoded(const QString& codecName, int inputRate, int inputChannels)
{
    m_InputRate = inputRate;
    const AVCodecID id = AudioCodecIdFor(codecName);
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec)
        throw ETranscodeError(m_Options.NoEncoderText.arg(codecName));

    m_Encoder.reset(avcodec_alloc_context3(codec));
    if (!m_Encoder)
        Fail(QStringLiteral("avcodec_alloc_context3 (audio) failed"));
    AVCodecContext* ctx = m_Encoder.get();
    ctx->sample_rate = ChooseSampleRate(codec, inputRate);
    av_channel_layout_default(&ctx->ch_layout, inputChannels);
    ctx->bit_rate = kBitRate;
    ctx->time_base = AVRational{1, ctx->sample_rate};
    ctx->sample_fmt = ChooseSampleFormat(codec, AudioSampleFormatFor(id));
    // Must be set before avcodec_open2: the encoder then puts its headers into extradata, which
    // avcodec_parameters_from_context later copies to the stream for the muxer.
    if (m_Output->oformat->flags & AVFMT_GLOBALHEADER)
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int opened = avcodec_open2(ctx, codec, nullptr); opened < 0)
        throw ETranscodeError(m_Options.OpenFailedText.arg(opened));

    AVChannelLayout inLayout{};
    av_channel_layout_default(&inLayout, inputChannels);
    SwrContext* swr = nullptr;
    const int allocated = swr_alloc_set_opts2(&swr, &ctx->ch_layout, ctx->sample_fmt, ctx->sample_rate, &inLayout,
                                              AV_SAMPLE_FMT_S16, inputRate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    // The holder takes the context before the result is checked, so a failure below still frees
    // it.
    m_Resampler.reset(swr);
    if (allocated < 0 || !m_Resampler)
        Fail(QStringLiteral("swr_init failed"));
    // Without the resample flag swr_set_compensation has nothing to work with at equal rates.
    if (m_Options.ResampleAlways)
        av_opt_set_int(swr, "flags", SWR_FLAG_RESAMPLE, 0);
    if (swr_init(swr) < 0)
        Fail(QStringLiteral("swr_init failed"));
    // At the input's rate and channels the samples bypass the resampler while no drift correction
    // runs, whose filter (on for drift compensation) would touch them: as they came when the
    // encoder takes 16-bit interleaved samples, else through a plain format converter.
    m_Passthrough = ctx->sample_rate == inputRate && ctx->ch_layout.nb_channels == inputChannels;
    // The stage starts without drift correction. UpdateAudioDriftCompensation switches this on and
    // off, and with m_Passthrough and m_Plain it decides which way QueueAudioSamples sends a
    // chunk.
    m_Compensating = false;
    m_Plain.reset();
    if (m_Passthrough && ctx->sample_fmt != AV_SAMPLE_FMT_S16) {
        SwrContext* plain = nullptr;
        av_channel_layout_default(&inLayout, inputChannels);
        const int made = swr_alloc_set_opts2(&plain, &ctx->ch_layout, ctx->sample_fmt, ctx->sample_rate, &inLayout,
                                             AV_SAMPLE_FMT_S16, inputRate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        m_Plain.reset(plain);
        if (made < 0 || !m_Plain || swr_init(plain) < 0)
            Fail(QStringLiteral("swr_init failed"));
    }

    // PCM encoders take any number of samples (frame size 0); the FIFO still needs room.
    const int room = ctx->frame_size > 0 ? kFifoFramesRoom * ctx->frame_size
                                         : kFifoFramesRoom * kFifoRoomWithoutFrameSize;
    m_Fifo.reset(av_audio_fifo_alloc(ctx->sample_fmt, ctx->ch_layout.nb_channels, room));
    if (!m_Fifo)
        Fail(QStringLiteral("av_audio_fifo_alloc failed"));

    m_Frame = ff::MakeFrame();
    m_Packet = ff::MakePacket();
    if (!m_Frame || !m_Packet)
        Fail(QStringLiteral("av_frame_alloc (audio) failed"));
    // With a fixed frame size this one frame and its buffer serve for the whole run. With frame
    // size 0 it gets no buffer here; EncodeFromFifo allocates one to fit each time.
    m_Frame->format = ctx->sample_fmt;
    m_Frame->sample_rate = ctx->sample_rate;
    av_channel_layout_copy(&m_Frame->ch_layout, &ctx->ch_layout);
    m_Frame->nb_samples = ctx->frame_size;
    if (ctx->frame_size > 0)
        if (const int got = av_frame_get_buffer(m_Frame.get(), 0); got < 0)
            Fail(QStringLiteral("av_frame_get_buffer (audio) failed: %1").arg(got));

    m_Stream = avformat_new_stream(m_Output, nullptr);
    if (!m_Stream)
        Fail(QStringLiteral("avformat_new_stream failed (audio)"));
    if (const int filled = avcodec_parameters_from_context(m_Stream->codecpar, ctx); filled < 0)
        Fail(QStringLiteral("avcodec_parameters_from_context audio failed: %1").arg(filled));
    // This is only a request, as the muxer may choose another time base when it writes the header.
    // EncodeAudioFrame therefore rescales the stamps of each packet.
    m_Stream->time_base = ctx->time_base;
    m_SampleCounter = 0;
}

void TTranscodeAudioStage::SetUpCopied(int inputRate, int inputChannels)
{
    m_InputRate = inputRate;
    m_Stream = avformat_new_stream(m_Output, nullptr);
    if (!m_Stream)
        Fail(QStringLiteral("avformat_new_stream failed (audio copy)"));
    // The items are s16le PCM, so that is what the muxer is told the stream holds.
    AVCodecParameters* par = m_Stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_PCM_S16LE;
    par->format = AV_SAMPLE_FMT_S16;
    par->sample_rate = inputRate;
    av_channel_layout_default(&par->ch_layout, inputChannels);
    par->bits_per_coded_sample = 16;
    // Bytes for one sample of all channels: 4 for stereo. At 48000 Hz stereo the bit rate below
    // comes to 48000 * 2 * 16 = 1536000.
    par->block_align = 2 * inputChannels;
    par->bit_rate = int64_t(inputRate) * inputChannels * 16;
    m_Stream->time_base = AVRational{1, inputRate};
}

// Sets the first stamp, in samples at the encoder's rate. It counts once and only before the first
// queued samples, since moving the counter later would break the run of stamps. Call it after
// SetUpEncoded, which resets the counter to zero.
void TTranscodeAudioStage::StartAt(int64_t position)
{
    if (m_Started)
        return;
    m_Started = true;
    m_SampleCounter = position;
}

// Leaves the result in m_Converted and answers the samples per channel, or zero or less when there
// are none. A null buffer asks the converter for what it still holds. The next call overwrites
// m_Converted, so callers move the samples to the FIFO at once.
int TTranscodeAudioStage::Convert(const uint8_t* buffer, int n, int capacity, SwrContext* converter)
{
    if (capacity > m_ConvertedCapacity) {
        if (m_Converted)
            av_freep(&m_Converted[0]);
        av_freep(&m_Converted);
        // Cleared before allocating, so that after a failure the next call tries again instead of
        // writing through a null array.
        m_ConvertedCapacity = 0;
        if (av_samples_alloc_array_and_samples(&m_Converted, nullptr, m_Encoder->ch_layout.nb_channels, capacity,
                                               m_Encoder->sample_fmt, 0)
            < 0)
            return 0;  // the chunk is lost, as any audio the system cannot hold
        m_ConvertedCapacity = capacity;
    }
    const uint8_t* in[] = {buffer};
    return swr_convert(converter ? converter : m_Resampler.get(), m_Converted, capacity, buffer ? in : nullptr, n);
}

void TTranscodeAudioStage::QueueAudioSamples(const uint8_t* buffer, int n)
{
    if (!m_Encoder || n <= 0)
        return;
    m_Started = true;
    // Here the encoder takes 16-bit interleaved samples at the input's rate and channels, so the
    // caller's bytes are already in the FIFO's layout: one plane, whatever the channel count.
    if (m_Passthrough && !m_Compensating && !m_Plain) {
        void* planes[] = {const_cast<uint8_t*>(buffer)};
        if (av_audio_fifo_write(m_Fifo.get(), planes, n) < n)
            return;
        EncodeFromFifo(false);
        return;
    }
    // The plain converter keeps the rate, so n samples in give at most n out. The resampler can
    // also release samples held from earlier chunks, hence its own upper estimate plus slack.
    const bool plain = m_Passthrough && !m_Compensating;
    const int converted = plain ? Convert(buffer, n, n, m_Plain.get())
                                : Convert(buffer, n, swr_get_out_samples(m_Resampler.get(), n) + kResamplerSlack);
    if (converted <= 0)
        return;
    if (av_audio_fifo_write(m_Fifo.get(), reinterpret_cast<void**>(m_Converted), converted) < converted)
        return;
    EncodeFromFifo(false);
}

void TTranscodeAudioStage::EncodeFromFifo(bool final)
{
    const int frameSize = m_Encoder->frame_size;
    // Lossless encoders that take a short last frame get it unpadded, so the decoded audio is
    // exactly what came in; the others get a whole frame filled up with silence.
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(m_Encoder->codec_id);
    const bool shortLast = descriptor && (descriptor->props & AV_CODEC_PROP_LOSSLESS)
                           && (m_Encoder->codec->capabilities
                               & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
    for (;;) {
        const int queued = av_audio_fifo_size(m_Fifo.get());
        // With a frame size of 1024 and 2500 samples queued, two frames go out and 452 samples
        // wait for the next chunk. On the final call those 452 go out too, as a short frame or
        // followed by 572 samples of silence.
        if (queued <= 0 || (!final && frameSize > 0 && queued < frameSize))
            return;
        const int take = frameSize > 0 ? std::min(queued, frameSize) : queued;
        const int samples = frameSize > 0 && !shortLast ? frameSize : take;
        if (frameSize > 0) {
            // The encoder may still hold a reference to the frame sent last, so writing into it
            // directly could change audio that is not yet encoded.
            if (av_frame_make_writable(m_Frame.get()) < 0)
                return;
        } else {
            av_frame_unref(m_Frame.get());
            m_Frame->format = m_Encoder->sample_fmt;
            m_Frame->sample_rate = m_Encoder->sample_rate;
            av_channel_layout_copy(&m_Frame->ch_layout, &m_Encoder->ch_layout);
            m_Frame->nb_samples = samples;
            if (av_frame_get_buffer(m_Frame.get(), 0) < 0)
                return;
        }
        m_Frame->nb_samples = samples;
        if (take < samples)
            av_samples_set_silence(m_Frame->extended_data, take, samples - take, m_Encoder->ch_layout.nb_channels,
                                   m_Encoder->sample_fmt);
        if (av_audio_fifo_read(m_Fifo.get(), reinterpret_cast<void**>(m_Frame->extended_data), take) < take)
            return;
        // The encoder's time base is one sample, so the running count is the stamp itself. Added
        // silence counts as well, which keeps stamps in step with what the encoder received.
        m_Frame->pts = m_SampleCounter;
        m_SampleCounter += samples;
        EncodeAudioFrame(m_Frame.get());
    }
}

// Sends one frame and writes every packet the encoder has ready, which may be none or several. A
// null frame tells the encoder that the input has ended, and the loop then collects its delayed
// packets.
void TTranscodeAudioStage::EncodeAudioFrame(AVFrame* frame)
{
    if (!m_Encoder || !m_Stream)
        return;
    const int sent = avcodec_send_frame(m_Encoder.get(), frame);
    if (sent < 0 && sent != AVERROR_EOF) {
        ++m_Failures.RefusedFrames;
        return;
    }
    for (;;) {
        av_packet_unref(m_Packet.get());
        if (avcodec_receive_packet(m_Encoder.get(), m_Packet.get()) < 0)
            break;
        if (m_Packet->size <= 0)
            continue;
        // From samples to the muxer's ticks: at 48000 Hz and a stream time base of 1/90000, stamp
        // 1024 becomes 1920.
        av_packet_rescale_ts(m_Packet.get(), m_Encoder->time_base, m_Stream->time_base);
        m_Packet->stream_index = m_Stream->index;
        if (av_interleaved_write_frame(m_Output, m_Packet.get()) < 0)
            ++m_Failures.FailedWrites;
    }
}

void TTranscodeAudioStage::UpdateAudioDriftCompensation(int64_t expected, int n)
{
    // Copied streams have no resampler, so their timing can't be corrected here.
    if (!m_Resampler || n <= 0)
        return;
    // The chunk's length at the encoder's rate: 1024 samples at 44100 Hz become 1115 at 48000 Hz.
    const int64_t outputSamples = av_rescale(n, m_Encoder->sample_rate, m_InputRate);
    int64_t produced = m_SampleCounter;
    // Samples waiting in the FIFO are produced but not yet counted. Without a frame size
    // EncodeFromFifo takes all that is queued, so there is no remainder to add.
    if (m_Encoder->frame_size > 0)
        produced += av_audio_fifo_size(m_Fifo.get());
    const TDriftStep step = DriftCompensationStep(m_Drift, expected, produced, outputSamples, m_Encoder->sample_rate);
    m_Drift = step.State;
    switch (step.Action) {
    case TDriftStep::TAction::Compensate:
        // Spreads the step's Delta over this chunk's output samples. The flag sends the following
        // chunks through the resampler even where they could have bypassed it, until a Reset.
        swr_set_compensation(m_Resampler.get(), step.Delta, int(outputSamples));
        m_Compensating = true;
        break;
    case TDriftStep::TAction::Reset:
        swr_set_compensation(m_Resampler.get(), 0, 0);
        if (m_Passthrough && m_Compensating) {
            // Back to untouched samples: what the resampler holds goes first, and it starts
            // afresh for the next correction.
            DrainResampler();
            swr_init(m_Resampler.get());
            m_Compensating = false;
        }
        break;
    case TDriftStep::TAction::None: break;
    }
}

void TTranscodeAudioStage::DrainResampler()
{
    // The reported delay sizes the buffer, and the loop goes on until a pass gives nothing. The
    // samples only reach the FIFO here; encoding them is left to the next EncodeFromFifo.
    for (int pass = 0; pass < kMaxDrainPasses; ++pass) {
        const int64_t delay = swr_get_delay(m_Resampler.get(), m_Encoder->sample_rate);
        const int drained = Convert(nullptr, 0, int(delay) + kResamplerSlack);
        if (drained <= 0)
            break;
        if (av_audio_fifo_write(m_Fifo.get(), reinterpret_cast<void**>(m_Converted), drained) < drained)
            break;
    }
}

void TTranscodeAudioStage::Finish()
{
    if (!m_Encoder)
        return;
    // The order follows the samples: the resampler's rest enters the FIFO, the FIFO empties into
    // the encoder, and the encoder gives up its delayed packets. Call this before the trailer is
    // written, as it still writes packets.
    DrainResampler();
    EncodeFromFifo(true);
    EncodeAudioFrame(nullptr);
}
