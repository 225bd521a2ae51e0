// Audio made of silence: MP3 and WAV files of a given length or of a video's length, and
// headerless 16-bit PCM into a file, a memory stream or a file stream.
#include "uTFFmpegRemuxer.h"

#include "FileNameBytes.h"
#include "uLocalMediaInput.h"
#include "uMuxerOutput.h"

#include <QRegularExpression>

namespace {

// Describes one run of WriteSilence, which each public method fills in and passes on. The defaults
// are 16-bit stereo PCM at 44100 Hz, so a caller sets just what differs. When stream is set, path
// is ignored and muxer must be named, because there is no file name to choose it from.
struct TSilenceJob {
    AVCodecID codec = AV_CODEC_ID_PCM_S16LE;
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_S16;  // NONE: the encoder's first
    int rate = 44100;
    int channels = 2;
    int64_t bitRate = 0;
    const char* muxer = nullptr;  // nullptr: chosen from the file name
    QString path;                 // the output file, or
    TStream* stream = nullptr;    // the caller's stream
    int64_t totalSamples = 0;     // per channel
    bool wholeFrames = false;     // the last frame is never shortened (the total rounds up)
    const char* encoderMissing = "PCM encoder not found";
    const char* openFailed = "Failed to open codec";
};

// Drains what the encoder has ready. A negative result ends the loop, which covers both "needs
// more input" and "fully flushed", so the same helper serves after each frame and after the final
// flush.
void WriteReadyPackets(AVCodecContext* encoder, AVFormatContext* output, AVStream* stream, AVPacket* pkt)
{
    while (avcodec_receive_packet(encoder, pkt) >= 0) {
        pkt->stream_index = stream->index;
        // The encoder counts in samples (1/rate), but writing the header may have changed the
        // stream's time base, so timestamps are converted for each packet.
        av_packet_rescale_ts(pkt, encoder->time_base, stream->time_base);
        pkt->dts = pkt->pts;
        const int written = av_interleaved_write_frame(output, pkt);
        // Runs before the error check so that the packet is released even when the write failed
        // and the throw follows.
        av_packet_unref(pkt);
        if (written < 0)
            throw ERemuxError(QStringLiteral("Failed to write packet"));
    }
}

// Runs the whole encode: open encoder, write header, send silent frames, flush, write trailer.
// Failures are reported by exception, so the result is true whenever it returns.
bool WriteSilence(const TSilenceJob& job)
{
    AVFormatContext* rawOutput = nullptr;
    avformat_alloc_output_context2(&rawOutput, nullptr, job.muxer,
                                   job.stream ? nullptr : FileNameToBytes(job.path).constData());
    if (!rawOutput)
        throw ERemuxError(QStringLiteral("Failed to allocate output context"));
    ff::OutputFormat output(rawOutput);
    const AVCodec* codec = avcodec_find_encoder(job.codec);
    if (!codec)
        throw ERemuxError(QString::fromLatin1(job.encoderMissing));
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    if (!stream)
        throw ERemuxError(QStringLiteral("Failed to create stream"));
    ff::CodecContext encoder(avcodec_alloc_context3(codec));
    if (!encoder)
        throw ERemuxError(QStringLiteral("Could not allocate codec context"));
    // An explicit format wins, then the first one the encoder lists, then 16-bit as a last resort.
    encoder->sample_fmt = job.sampleFormat != AV_SAMPLE_FMT_NONE ? job.sampleFormat
                          : codec->sample_fmts                 ? codec->sample_fmts[0]
                                                               : AV_SAMPLE_FMT_S16;
    encoder->sample_rate = job.rate;
    av_channel_layout_default(&encoder->ch_layout, job.channels);
    encoder->bit_rate = job.bitRate;
    // One tick per sample, which lets the running sample count serve directly as the frame's pts.
    encoder->time_base = AVRational{1, job.rate};
    // Some containers keep codec setup data in their header instead of in the packets. The encoder
    // has to know this before it is opened.
    if (output->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Zero or negative rates and channel counts, which can come from the caller's text, are
    // refused here with the same message as a failed open.
    if (job.rate <= 0 || job.channels <= 0 || avcodec_open2(encoder.get(), codec, nullptr) < 0)
        throw ERemuxError(QString::fromLatin1(job.openFailed));
    // Must follow the open, since the encoder settles its frame size and extra data there, and
    // precede the header, which is written from these parameters.
    if (avcodec_parameters_from_context(stream->codecpar, encoder.get()) < 0)
        throw ERemuxError(QStringLiteral("Failed to copy codec parameters"));
    stream->time_base = encoder->time_base;

    // Declared outside the branch so that the attached I/O lasts until the trailer has been
    // written and flushed.
    ff::IOContext io;
    if (job.stream)
        io = TFFmpegRemuxer::AttachStream(output.get(), *job.stream, true);
    else if (OpenMuxerFile(output.get(), job.path) < 0)
        throw ERemuxError(QStringLiteral("Failed to open output file"));
    if (avformat_write_header(output.get(), nullptr) < 0)
        throw ERemuxError(QStringLiteral("Failed to write header"));

    // PCM encoders report 0, meaning any frame size is accepted, so 1024 is used. An encoder with
    // a fixed size, such as MP3, dictates its own.
    const int frameSize = encoder->frame_size > 0 ? encoder->frame_size : 1024;
    ff::Frame frame = ff::MakeFrame();
    if (!frame)
        throw ERemuxError(QStringLiteral("Failed to allocate frame buffer"));
    frame->format = encoder->sample_fmt;
    frame->sample_rate = encoder->sample_rate;
    // The buffer is allocated for a full frame; a shorter last frame later uses just part of it.
    frame->nb_samples = frameSize;
    if (av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout) < 0
        || av_frame_get_buffer(frame.get(), 0) < 0)
        throw ERemuxError(QStringLiteral("Failed to allocate frame buffer"));

    ff::Packet pkt = ff::MakePacket();
    // A total of zero or less sends no frames, leaving a header and trailer without audio.
    for (int64_t sent = 0; sent < job.totalSamples;) {
        // One second of PCM at 44100 Hz is 43 frames of 1024 and a last one of 68. With
        // wholeFrames and 1152-sample MP3 frames it is 39 full frames, 44928 samples.
        const int n = job.wholeFrames ? frameSize : int(std::min<int64_t>(frameSize, job.totalSamples - sent));
        // The encoder may still hold a reference to the previous buffer, in which case the frame
        // gets its own copy before being changed.
        if (av_frame_make_writable(frame.get()) < 0)
            throw ERemuxError(QStringLiteral("Failed to allocate frame buffer"));
        frame->nb_samples = n;
        // Silence depends on the format: unsigned 8-bit rests at 128, not 0, so plain zeroing
        // would not do.
        av_samples_set_silence(frame->extended_data, 0, n, job.channels, encoder->sample_fmt);
        frame->pts = sent;
        if (avcodec_send_frame(encoder.get(), frame.get()) < 0)
            throw ERemuxError(QStringLiteral("Failed to send frame"));
        WriteReadyPackets(encoder.get(), output.get(), stream, pkt.get());
        sent += n;
    }
    // A null frame tells the encoder that input has ended, so it releases the packets it was
    // holding back.
    if (avcodec_send_frame(encoder.get(), nullptr) < 0)
        throw ERemuxError(QStringLiteral("Failed to send frame"));
    WriteReadyPackets(encoder.get(), output.get(), stream, pkt.get());

    if (job.stream) {
        const bool ok = av_write_trailer(output.get()) >= 0;
        // Pushes buffered bytes out to the caller's stream first, so that a failed late write
        // shows up in the error field checked next.
        avio_flush(output->pb);
        if (!ok || output->pb->error < 0)
            throw ERemuxError(QStringLiteral("Failed to write trailer"));
    } else if (!FinishMuxerFile(output.get())) {
        throw ERemuxError(QStringLiteral("Failed to write trailer"));
    }
    return true;
}

// The whole text as a decimal integer, else the default.
int StrToIntDef(const QString& text, int fallback)
{
    // Stricter than toInt alone, which tolerates surrounding spaces: " 44100" and "44100Hz" give
    // the default. So does "99999999999", which matches but overflows int. "0" and "-1" are valid
    // here and are refused later by WriteSilence.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    bool ok = false;
    const int value = decimal.match(text).hasMatch() ? text.toInt(&ok) : 0;
    return ok ? value : fallback;
}

AVSampleFormat FormatForDepth(int bitDepth)
{
    return bitDepth == 8 ? AV_SAMPLE_FMT_U8 : bitDepth == 32 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
}

// Shared setup for the headerless PCM overloads; the caller still has to set path or stream.
TSilenceJob RawJob(double seconds, int rate, int channels, int bitDepth)
{
    TSilenceJob job;
    job.muxer = "s16le";
    job.sampleFormat = FormatForDepth(bitDepth);
    job.rate = rate;
    job.channels = channels;
    job.bitRate = int64_t(rate) * channels * bitDepth;
    // Fractional seconds are kept to the nearest sample: 1.00001 s at 44100 Hz is 44100.441, so
    // 44100 samples.
    job.totalSamples = RoundHalfEven(seconds * rate);
    return job;
}

}  // namespace

bool TFFmpegRemuxer::GenerateSilentMP3(const QString& OutputFile, int DurationSeconds, int BitRate, int Channels)
{
    RequireLoaded();
    TSilenceJob job;
    job.codec = AV_CODEC_ID_MP3;
    // The MP3 encoder takes planar samples, so the packed 16-bit default would not open; NONE lets
    // WriteSilence pick a supported format.
    job.sampleFormat = AV_SAMPLE_FMT_NONE;
    job.channels = Channels;
    job.bitRate = BitRate;
    job.path = OutputFile;
    // Widened before multiplying, as an int product would overflow beyond 48695 seconds. The 44100
    // must match the job's default rate, which is left unchanged here.
    job.totalSamples = int64_t(DurationSeconds) * 44100;
    job.wholeFrames = true;
    job.encoderMissing = "MP3 encoder not found (libmp3lame missing?)";
    job.openFailed = "Failed to open MP3 encoder";
    return WriteSilence(job);
}

bool TFFmpegRemuxer::GenerateAudioFile(const QString& OutputFile, int Duration)
{
    RequireLoaded();
    TSilenceJob job;
    job.muxer = "wav";
    job.path = OutputFile;
    job.bitRate = 44100 * 2 * 16;
    // Adds a second, then cuts down to whole 1024-sample frames. A Duration of 10 gives 485100,
    // cut to 473 frames or 484352 samples, about 10.98 s.
    job.totalSamples = (int64_t(Duration) + 1) * 44100 / 1024 * 1024;
    return WriteSilence(job);
}

bool TFFmpegRemuxer::GenerateSilentAudio(const QString& InputVideoFile, const QString& OutputWaveFile)
{
    RequireLoaded();
    int64_t seconds = 0;
    {
        // Scoped to this block so that the input is gone before the output is opened.
        ff::InputFormat input;
        if (OpenLocalMediaInput(InputVideoFile, input) < 0)
            throw ERemuxError(WithLocalMediaRefusal(QStringLiteral("Failed to open input video"), InputVideoFile));
        if (avformat_find_stream_info(input.get(), nullptr) < 0)
            throw ERemuxError(QStringLiteral("Failed to find stream info"));
        // The duration is in microseconds, so 10400000 becomes 10 seconds and 441000 samples. An
        // unknown duration is a negative marker and leaves 0, giving a WAV without audio.
        if (input->duration > 0)
            seconds = RoundHalfEven(double(input->duration) / AV_TIME_BASE);
    }
    TSilenceJob job;
    job.muxer = "wav";
    job.path = OutputWaveFile;
    job.bitRate = 44100 * 2 * 16;
    job.totalSamples = seconds * 44100;
    return WriteSilence(job);
}

bool TFFmpegRemuxer::GenerateSilentAudio(const QString& OutputWaveFile, const QString& SampleRate,
                                         const QString& BitDepth, const QString& Channel, int DurationInSeconds)
{
    RequireLoaded();
    TSilenceJob job;
    job.muxer = "wav";
    job.path = OutputWaveFile;
    // Text that is not a plain integer falls back to 44100 Hz, and likewise to 2 channels and 16
    // bits below.
    job.rate = StrToIntDef(SampleRate, 44100);
    job.channels = StrToIntDef(Channel, 2);
    job.bitRate = int64_t(job.rate) * job.channels * StrToIntDef(BitDepth, 16);
    job.totalSamples = int64_t(DurationInSeconds) * job.rate;
    return WriteSilence(job);
}

bool TFFmpegRemuxer::GenerateSilentRawWav(const QString& OutputWaveFile, double audioDurationInSeconds,
                                          int SampleRate, int Channels, int BitDepth)
{
    RequireLoaded();
    TSilenceJob job = RawJob(audioDurationInSeconds, SampleRate, Channels, BitDepth);
    // Replaces the depth-based bit rate from RawJob with one for 16-bit samples.
    job.bitRate = int64_t(SampleRate) * Channels * 16;
    job.path = OutputWaveFile;
    return WriteSilence(job);
}

bool TFFmpegRemuxer::GenerateSilentRawWav(TMemoryStream& msOut, double audioDurationInSeconds, int SampleRate,
                                          int Channels, int BitDepth)
{
    RequireLoaded();
    TSilenceJob job = RawJob(audioDurationInSeconds, SampleRate, Channels, BitDepth);
    // The job just borrows the stream, which stays the caller's and is used only until
    // WriteSilence returns or throws.
    job.stream = &msOut;
    return WriteSilence(job);
}

bool TFFmpegRemuxer::GenerateSilentRawWav(TFileStream& fsOut, double audioDurationInSeconds, int SampleRate,
                                          int Channels, int BitDepth)
{
    RequireLoaded();
    TSilenceJob job = RawJob(audioDurationInSeconds, SampleRate, Channels, BitDepth);
    job.stream = &fsOut;
    return WriteSilence(job);
}
