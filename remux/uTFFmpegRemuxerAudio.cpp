// Audio decoded and written as signed 16-bit little-endian PCM: WAV files, headerless PCM padded
// with silence or aligned to a video, one WAV joining several inputs, and PCM into memory. Every
// frame is stamped with the running sample count, decoder and resampler are flushed at the end so
// no tail is lost, and silence is sent in chunks of at most one second so that long padding
// never needs one huge buffer.
#include "uTFFmpegRemuxer.h"

#include "FileNameBytes.h"
#include "uCommonLibs.h"
#include "uLocalMediaInput.h"
#include "uMuxerOutput.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <cmath>

namespace {

// Decoded frames turned into S16 frames of one rate and layout; passes frames through unchanged
// when they already are. The output frame grows to the largest conversion and is reused.
class TPcmConverter {
public:
    using Sink = std::function<void(AVFrame*)>;

    TPcmConverter(AVCodecContext* decoder, int rate, const AVChannelLayout& layout) : m_Rate(rate)
    {
        av_channel_layout_copy(&m_Layout, &layout);
        m_Out = ff::MakeFrame();
        if (decoder->sample_fmt == AV_SAMPLE_FMT_S16 && decoder->sample_rate == rate
            && av_channel_layout_compare(&decoder->ch_layout, &layout) == 0)
            return;
        m_InRate = decoder->sample_rate;
        SwrContext* raw = nullptr;
        if (swr_alloc_set_opts2(&raw, &m_Layout, AV_SAMPLE_FMT_S16, rate, &decoder->ch_layout, decoder->sample_fmt,
                                decoder->sample_rate, 0, nullptr)
            < 0)
            return;
        m_Swr.reset(raw);
        m_Converting = true;
        m_InitFailed = swr_init(m_Swr.get()) < 0;
    }
    ~TPcmConverter() { av_channel_layout_uninit(&m_Layout); }
    TPcmConverter(const TPcmConverter&) = delete;
    TPcmConverter& operator=(const TPcmConverter&) = delete;

    bool Converting() const { return m_Converting; }
    bool Failed() const { return m_InitFailed || (m_Converting && !m_Swr); }

    // Converts one decoded frame (nullptr: drains the resampler) and hands on what results.
    void Feed(AVFrame* in, const Sink& sink)
    {
        if (!m_Converting) {
            if (in && in->nb_samples > 0)
                sink(in);
            return;
        }
        if (in && (in->nb_samples <= 0 || !in->extended_data))
            return;
        if (!in) {
            while (Convert(nullptr, 0) > 0)
                sink(m_Out.get());
            return;
        }
        if (Convert(const_cast<const uint8_t**>(in->extended_data), in->nb_samples) > 0)
            sink(m_Out.get());
    }

private:
    // Converts into the output frame, sized for everything the resampler can give back.
    int Convert(const uint8_t** data, int samples)
    {
        const int64_t needed = std::max<int64_t>(
            swr_get_out_samples(m_Swr.get(), samples),
            TFFmpegRemuxer::RescaleRnd(swr_get_delay(m_Swr.get(), m_InRate) + samples, m_Rate, m_InRate));
        if (needed > m_Capacity) {
            av_frame_unref(m_Out.get());
            m_Out->format = AV_SAMPLE_FMT_S16;
            m_Out->sample_rate = m_Rate;
            m_Out->nb_samples = int(needed);
            if (av_channel_layout_copy(&m_Out->ch_layout, &m_Layout) < 0 || av_frame_get_buffer(m_Out.get(), 0) < 0)
                throw ERemuxError(QStringLiteral("Failed to allocate output buffer"));
            m_Capacity = needed;
        }
        if (needed <= 0)
            return 0;
        const int converted = swr_convert(m_Swr.get(), m_Out->extended_data, int(needed), data, samples);
        m_Out->nb_samples = std::max(converted, 0);
        return converted;
    }

    int m_Rate;
    int m_InRate = 0;
    AVChannelLayout m_Layout{};
    ff::Swr m_Swr;
    ff::Frame m_Out;
    int64_t m_Capacity = 0;
    bool m_Converting = false;
    bool m_InitFailed = false;
};

// Sends pkt (nullptr: flushes) to the decoder and hands on every frame it returns. False when
// the decoder refused the packet.
bool DecodePacket(AVCodecContext* decoder, const AVPacket* pkt, AVFrame* frame,
                  const std::function<void(AVFrame*)>& onFrame)
{
    if (avcodec_send_packet(decoder, pkt) < 0)
        return false;
    while (avcodec_receive_frame(decoder, frame) >= 0) {
        onFrame(frame);
        av_frame_unref(frame);
    }
    return true;
}

// A decoder context for stream, opened, with a default layout where the stream names none.
ff::CodecContext OpenDecoder(const AVStream* stream, const AVCodec* codec)
{
    if (!codec)
        codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return nullptr;
    ff::CodecContext decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
        return nullptr;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return nullptr;
    if (decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int channels = decoder->ch_layout.nb_channels;
        av_channel_layout_uninit(&decoder->ch_layout);
        av_channel_layout_default(&decoder->ch_layout, channels);
    }
    return decoder;
}

// The first audio stream's index, -1 without one.
int FirstAudioStream(const AVFormatContext* input)
{
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            return int(i);
    return -1;
}

// Decodes and converts stream index to its end (or until stop() holds before a packet is used),
// then flushes decoder and converter, handing every S16 frame to sink.
void DecodeStream(AVFormatContext* input, int index, AVCodecContext* decoder, TPcmConverter& converter,
                  const TPcmConverter::Sink& sink, const std::function<bool()>& stop = {})
{
    const auto decoded = [&](AVFrame* f) { converter.Feed(f, sink); };
    ff::Frame frame = ff::MakeFrame();
    ff::Packet pkt = ff::MakePacket();
    if (!frame || !pkt)
        throw ERemuxError(QStringLiteral("Failed to allocate output buffer"));
    while (av_read_frame(input, pkt.get()) >= 0) {
        if (stop && stop()) {
            av_packet_unref(pkt.get());
            break;
        }
        if (pkt->stream_index == index)
            DecodePacket(decoder, pkt.get(), frame.get(), decoded);
        av_packet_unref(pkt.get());
    }
    DecodePacket(decoder, nullptr, frame.get(), decoded);
    converter.Feed(nullptr, sink);
}

// The PCM encoder and its output: a WAV or headerless file, or the caller's stream.
class TPcmOutput {
public:
    TPcmOutput(const char* muxer, const QString& path, TStream* stream, int64_t rate, int channels)
    {
        if (rate <= 0 || rate > INT32_MAX || channels <= 0)
            throw ERemuxError(QStringLiteral("Failed to open output codec"));
        AVFormatContext* raw = nullptr;
        avformat_alloc_output_context2(&raw, nullptr, muxer, stream ? nullptr : FileNameToBytes(path).constData());
        if (!raw)
            throw ERemuxError(QStringLiteral("Failed to allocate output format"));
        m_Output.reset(raw);
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
        if (!codec)
            throw ERemuxError(QStringLiteral("PCM encoder not found"));
        m_Stream = avformat_new_stream(m_Output.get(), nullptr);
        m_Encoder.reset(avcodec_alloc_context3(codec));
        if (!m_Stream || !m_Encoder)
            throw ERemuxError(QStringLiteral("Failed to open output codec"));
        m_Encoder->codec_type = AVMEDIA_TYPE_AUDIO;
        m_Encoder->sample_fmt = AV_SAMPLE_FMT_S16;
        m_Encoder->sample_rate = int(rate);
        av_channel_layout_default(&m_Encoder->ch_layout, channels);
        m_Encoder->bit_rate = rate * channels * 16;
        m_Encoder->time_base = AVRational{1, int(rate)};
        if (avcodec_open2(m_Encoder.get(), codec, nullptr) < 0)
            throw ERemuxError(QStringLiteral("Failed to open output codec"));
        if (avcodec_parameters_from_context(m_Stream->codecpar, m_Encoder.get()) < 0)
            throw ERemuxError(QStringLiteral("Failed to copy codec parameters"));
        m_Stream->time_base = m_Encoder->time_base;
        if (stream)
            m_Io = TFFmpegRemuxer::AttachStream(m_Output.get(), *stream, true);
        else if (OpenMuxerFile(m_Output.get(), path) < 0)
            throw ERemuxError(QStringLiteral("Failed to open output file"));
        if (avformat_write_header(m_Output.get(), nullptr) < 0)
            throw ERemuxError(QStringLiteral("Failed to write output header"));
        m_Packet = ff::MakePacket();
    }

    AVCodecContext* Encoder() const { return m_Encoder.get(); }
    int Rate() const { return m_Encoder->sample_rate; }
    int64_t Written() const { return m_Samples; }  // samples per channel sent so far

    // Stamps and encodes one frame and writes its packets. A frame the encoder refuses is
    // dropped (false).
    bool Send(AVFrame* frame)
    {
        frame->pts = m_Samples;
        if (avcodec_send_frame(m_Encoder.get(), frame) < 0)
            return false;
        m_Samples += frame->nb_samples;
        WritePackets();
        return true;
    }

    // count samples of silence, sent in chunks of at most one second.
    void SendSilence(int64_t count)
    {
        if (count <= 0)
            return;
        ff::Frame pad = ff::MakeFrame();
        if (!pad)
            throw ERemuxError(QStringLiteral("Failed to allocate pad frame buffer"));
        pad->format = AV_SAMPLE_FMT_S16;
        pad->sample_rate = Rate();
        pad->nb_samples = int(std::min<int64_t>(count, Rate()));
        if (av_channel_layout_copy(&pad->ch_layout, &m_Encoder->ch_layout) < 0 || av_frame_get_buffer(pad.get(), 0) < 0)
            throw ERemuxError(QStringLiteral("Failed to allocate pad frame buffer"));
        av_samples_set_silence(pad->extended_data, 0, pad->nb_samples, m_Encoder->ch_layout.nb_channels,
                               AV_SAMPLE_FMT_S16);
        const int full = pad->nb_samples;
        while (count > 0) {
            // The encoder may keep a reference; a shortened last chunk needs its own frame state.
            ff::Frame chunk(av_frame_clone(pad.get()));
            if (!chunk)
                throw ERemuxError(QStringLiteral("Failed to allocate pad frame buffer"));
            chunk->nb_samples = int(std::min<int64_t>(count, full));
            if (!Send(chunk.get()))
                throw ERemuxError(QStringLiteral("Failed to send pad frame"));
            count -= chunk->nb_samples;
        }
    }

    // Drains the encoder, writes the trailer and closes the file; the caller's stream stays open.
    void Finish()
    {
        if (avcodec_send_frame(m_Encoder.get(), nullptr) >= 0)
            WritePackets();
        bool ok;
        if (m_Io) {
            ok = av_write_trailer(m_Output.get()) >= 0;
            avio_flush(m_Output->pb);
            ok = ok && m_Output->pb->error >= 0;
        } else {
            ok = FinishMuxerFile(m_Output.get());
        }
        if (!ok)
            throw ERemuxError(QStringLiteral("Failed to write trailer"));
    }

private:
    void WritePackets()
    {
        while (avcodec_receive_packet(m_Encoder.get(), m_Packet.get()) >= 0) {
            m_Packet->stream_index = m_Stream->index;
            av_packet_rescale_ts(m_Packet.get(), m_Encoder->time_base, m_Stream->time_base);
            const int written = av_interleaved_write_frame(m_Output.get(), m_Packet.get());
            av_packet_unref(m_Packet.get());
            if (written < 0)
                throw ERemuxError(QStringLiteral("Failed to write packet"));
        }
    }

    ff::OutputFormat m_Output;
    ff::IOContext m_Io;
    AVStream* m_Stream = nullptr;
    ff::CodecContext m_Encoder;
    ff::Packet m_Packet;
    int64_t m_Samples = 0;
};

struct TPcmJob {
    QString input;
    const char* muxer = "wav";
    QString path;
    TStream* stream = nullptr;
    int64_t rate = 44100;
    int channels = 2;
    bool padded = false;        // lead-in, a length limit and closing silence
    bool alignToVideo = false;  // lead-in and length from the file's video
    double padStart = 0;
    double desired = 0;
    bool tailInMilliseconds = false;
};

ff::InputFormat OpenInputOrRaise(const QString& path)
{
    ff::InputFormat input;
    if (OpenLocalMediaInput(path, input) < 0)
        throw ERemuxError(WithLocalMediaRefusal(QStringLiteral("Failed to open input"), path));
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        throw ERemuxError(QStringLiteral("Failed to find stream info"));
    return input;
}

double Seconds(int64_t ticks, AVRational tb) { return double(ticks) * tb.num / tb.den; }

// Lead-in and length of the audio from the file's streams: the audio's start against the video's
// (unknown starts count as 0) and the longest video, a video without a duration taking the
// container's. Without video the whole audio is written, with no padding.
void AlignToVideo(const AVFormatContext* input, TPcmJob& job)
{
    double videoStart = 0, target = 0, audioOffset = 0;
    bool video = false;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* st = input->streams[i];
        const int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            video = true;
            videoStart = Seconds(start, st->time_base);
            double length = 0;
            if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
                length = Seconds(st->duration, st->time_base);
            else if (input->duration != AV_NOPTS_VALUE)
                length = double(input->duration) / AV_TIME_BASE;
            target = std::max(target, length);
        } else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && start != 0) {
            audioOffset = Seconds(start, st->time_base) - videoStart;
        }
    }
    job.padded = video;
    job.padStart = std::max(audioOffset, 0.0);
    job.desired = target;
}

bool RunPcmJob(TPcmJob job)
{
    ff::InputFormat input = OpenInputOrRaise(job.input);
    if (job.alignToVideo)
        AlignToVideo(input.get(), job);
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (index < 0)
        throw ERemuxError(QStringLiteral("No audio stream found"));
    ff::CodecContext decoder = OpenDecoder(input->streams[index], codec);
    if (!decoder)
        throw ERemuxError(QStringLiteral("Failed to open decoder"));

    TPcmOutput out(job.muxer, job.path, job.stream, job.rate, job.channels);
    TPcmConverter converter(decoder.get(), out.Rate(), out.Encoder()->ch_layout);
    if (converter.Failed())
        throw ERemuxError(QStringLiteral("Failed to initialize resampler"));

    const int64_t rate = out.Rate();
    if (job.padded)
        out.SendSilence(RoundHalfEven(job.padStart * rate));
    auto written = [&] { return double(out.Written()) / rate; };
    const auto send = [&](AVFrame* f) { out.Send(f); };
    const auto reachedTarget = [&] { return written() >= job.desired; };
    DecodeStream(input.get(), index, decoder.get(), converter, send,
                 job.padded ? std::function<bool()>(reachedTarget) : std::function<bool()>());

    if (job.padded) {
        if (job.tailInMilliseconds) {
            const int64_t have = RoundHalfEven(written() * 1000), want = RoundHalfEven(job.desired * 1000);
            if (want > have)
                out.SendSilence(RoundHalfEven(double(want - have) / 1000 * rate));
        } else if (job.desired > written()) {
            out.SendSilence(RoundHalfEven((job.desired - written()) * rate));
        }
    }
    out.Finish();
    return true;
}

}  // namespace

int64_t TFFmpegRemuxer::RescaleRnd(int64_t a, int64_t b, int64_t c)
{
    if (c <= 0)
        throw ERemuxError(QStringLiteral("av_rescale_rnd: c must be > 0"));
    return av_rescale_rnd(a, b, c, AV_ROUND_UP);
}

AVSampleFormat TFFmpegRemuxer::GetAudioSampleFormat(const QString& Name, AVSampleFormat Default)
{
    static const std::pair<const char*, AVSampleFormat> names[] = {
        {"u8p", AV_SAMPLE_FMT_U8P},   {"u8", AV_SAMPLE_FMT_U8},     {"s16p", AV_SAMPLE_FMT_S16P},
        {"s16", AV_SAMPLE_FMT_S16},   {"s32p", AV_SAMPLE_FMT_S32P}, {"s32", AV_SAMPLE_FMT_S32},
        {"fltp", AV_SAMPLE_FMT_FLTP}, {"flt", AV_SAMPLE_FMT_FLT},   {"dblp", AV_SAMPLE_FMT_DBLP},
        {"dbl", AV_SAMPLE_FMT_DBL},   {"s64p", AV_SAMPLE_FMT_S64P}, {"s64", AV_SAMPLE_FMT_S64}};
    // Sample-format names are ASCII; a locale's lower case could turn an 'I' into something else.
    QString lower = Name;
    for (QChar& c : lower)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    for (const auto& [text, format] : names)
        if (lower.contains(QLatin1String(text)))
            return format;
    return Default;
}

bool TFFmpegRemuxer::IsPlanarSampleFmt(int SampleFmt)
{
    return SampleFmt >= 0 && SampleFmt < AV_SAMPLE_FMT_NB && av_sample_fmt_is_planar(AVSampleFormat(SampleFmt));
}

int TFFmpegRemuxer::BytesPerSample(int SampleFmt)
{
    if (SampleFmt < 0 || SampleFmt >= AV_SAMPLE_FMT_NB)
        return 2;
    return av_get_bytes_per_sample(AVSampleFormat(SampleFmt));
}

void TFFmpegRemuxer::SetTimeBaseFromString(AVStream* Stream, const QString& Text)
{
    if (!Stream || !Text.contains('/'))
        return;
    const QStringList parts = Text.split('/');
    const int num = parts.value(0).trimmed().toInt();
    const int den = parts.value(1).trimmed().toInt();
    if (num != 0 && den != 0)
        Stream->time_base = AVRational{num, den};
}

bool TFFmpegRemuxer::TranscodeAudio(const QString& InputFile, const QString& OutputFile, int64_t SampleRate,
                                    int Channels)
{
    RequireLoaded();
    TPcmJob job;
    job.input = InputFile, job.path = OutputFile, job.rate = SampleRate, job.channels = Channels;
    return RunPcmJob(job);
}

bool TFFmpegRemuxer::TranscodeAudioPad(const QString& InputFile, const QString& OutputFile, int64_t SampleRate,
                                       int Channels, double PadStart, double DesiredDuration)
{
    RequireLoaded();
    TPcmJob job;
    job.input = InputFile, job.path = OutputFile, job.rate = SampleRate, job.channels = Channels;
    job.padded = true, job.padStart = PadStart, job.desired = DesiredDuration;
    return RunPcmJob(job);
}

bool TFFmpegRemuxer::TranscodeRawWavPadding(const QString& InputFile, const QString& OutputFile,
                                            int64_t SampleRate, int Channels)
{
    RequireLoaded();
    TPcmJob job;
    job.input = InputFile, job.path = OutputFile, job.rate = SampleRate, job.channels = Channels;
    job.muxer = "s16le", job.alignToVideo = true;
    return RunPcmJob(job);
}

bool TFFmpegRemuxer::TranscodeRawWavPadding(const QString& InputFile, TFileStream& fsOut, int64_t SampleRate,
                                            int Channels)
{
    RequireLoaded();
    TPcmJob job;
    job.input = InputFile, job.stream = &fsOut, job.rate = SampleRate, job.channels = Channels;
    job.muxer = "s16le", job.alignToVideo = true, job.tailInMilliseconds = true;
    return RunPcmJob(job);
}

bool TFFmpegRemuxer::TranscodeWaveAudio()
{
    if (!m_Loaded || !FInputs || FInputs->isEmpty() || !av_guess_format("wav", nullptr, nullptr))
        return false;
    std::unique_ptr<TPcmOutput> out;
    try {
        out = std::make_unique<TPcmOutput>("wav", FOutputFile, nullptr, 44100, 2);
    } catch (const ERemuxError& e) {
        if (e.Message() == QLatin1String("Failed to open output codec"))
            throw;
        return false;
    }
    // A write that fails leaves no complete file: reported as false like the other failures.
    try {
        const auto send = [&](AVFrame* f) { out->Send(f); };
        int joined = 0;
        for (const QString& path : *FInputs) {
            ff::InputFormat input;
            if (OpenLocalMediaInput(path, input) < 0)
                continue;
            if (avformat_find_stream_info(input.get(), nullptr) < 0)
                continue;
            const int index = FirstAudioStream(input.get());
            ff::CodecContext decoder = index < 0 ? nullptr : OpenDecoder(input->streams[index], nullptr);
            if (!decoder)
                continue;
            TPcmConverter converter(decoder.get(), out->Rate(), out->Encoder()->ch_layout);
            if (!converter.Failed()) {
                DecodeStream(input.get(), index, decoder.get(), converter, send);
                ++joined;
            }
        }
        if (joined == 0) {
            // Not one input was audio: an empty wave would pass for a result.
            out.reset();
            DeleteFile(FOutputFile);
            m_LastError = QStringLiteral("No input could be read as audio");
            return false;
        }
        out->Finish();
    } catch (const ERemuxError&) {
        return false;  // a file that could not be completed is no result
    }
    return true;
}

bool TFFmpegRemuxer::ExtractAsPCMAudio(const QString& InputFile, TMemoryStream& ms)
{
    if (!m_Loaded)
        return false;
    ff::InputFormat input;
    if (const int opened = OpenLocalMediaInput(InputFile, input); opened < 0) {
        m_LastError = LocalMediaOpenError(InputFile, opened);
        return false;
    }
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return false;
    const int index = FirstAudioStream(input.get());
    if (index < 0)
        return false;
    ff::CodecContext decoder = OpenDecoder(input->streams[index], nullptr);
    if (!decoder)
        return false;
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, decoder->ch_layout.nb_channels);
    // The decoder's own layout when it is already S16, so that such input passes unchanged.
    TPcmConverter converter(decoder.get(), decoder->sample_rate,
                            decoder->sample_fmt == AV_SAMPLE_FMT_S16 ? decoder->ch_layout : layout);
    av_channel_layout_uninit(&layout);
    if (converter.Failed())
        return false;
    const auto append = [&](AVFrame* f) {
        ms.WriteBuffer(f->data[0], int64_t(f->nb_samples) * f->ch_layout.nb_channels * 2);
    };
    try {
        DecodeStream(input.get(), index, decoder.get(), converter, append);
    } catch (const ERemuxError&) {
        return false;
    }
    return true;
}
