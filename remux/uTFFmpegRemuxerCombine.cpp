// One file's video and another's audio in one output: the video always copied, the audio copied
// or encoded to AAC. Both inputs are read in time order so the muxer's queue stays short, every
// stamp is rescaled into the time base the muxer chose at the header, and AAC gets whole
// 1024-sample frames through the same regrouping the preview recorder's combination uses.
#include "uTFFmpegRemuxer.h"

#include "FileNameBytes.h"
#include "uAudioReblock.h"
#include "uLocalMediaInput.h"
#include "uMuxerOutput.h"

#include <QFileInfo>

namespace {

// Every public method here opens its two inputs, fills a TCombineJob and hands it to CombineCore,
// which does all the stream setup and packet work. CombineCore creates the output streams, opens
// the file, writes the header, merges the packets of two TPacketSource readers, flushes the audio
// chain and writes the trailer, in that order. Failures travel as ERemuxError: the methods that
// start with RequireLoaded let it reach the caller, the others turn it into a false result.
enum class TAudioPlan { Auto, Aac, Copy };

// The two contexts are borrowed: the caller's ff::InputFormat objects own them and must live until
// CombineCore returns.
struct TCombineJob {
    AVFormatContext* video = nullptr;
    AVFormatContext* audio = nullptr;
    QString outputFile;
    TAudioPlan plan = TAudioPlan::Auto;
    bool timestampScale = false;
    std::function<void(int percent, const QString& message)> progress;
};

// Decides the Auto plan only. Audio in a codec outside these three, other PCM layouts included, is
// copied under Auto.
bool IsPcmForAac(AVCodecID id)
{
    return id == AV_CODEC_ID_PCM_S16LE || id == AV_CODEC_ID_PCM_S24LE || id == AV_CODEC_ID_PCM_F32LE;
}

// The time of a packet in seconds for ordering; unknown stamps sort last.
double PacketSeconds(const AVPacket* pkt, AVRational tb)
{
    // Presentation time comes first, so with B-frames the values step back and forth. That is good
    // enough for choosing which input to read next, as av_interleaved_write_frame does the final
    // ordering by decoding stamp.
    const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    return t == AV_NOPTS_VALUE ? 1e12 : double(t) * tb.num / tb.den;
}

// One input's packets of one stream, read ahead by one.
class TPacketSource {
public:
    // Reads the first packet at once, so Has, Packet and Seconds are valid straight after
    // construction. Packets of the input's other streams are thrown away on the way, so one input
    // can serve only one source.
    TPacketSource(AVFormatContext* input, int index) : m_Input(input), m_Index(index), m_Pkt(ff::MakePacket())
    {
        if (!m_Pkt)
            throw ERemuxError(QStringLiteral("Failed to allocate AVPacket"));
        // Stays negative when there is no I/O context or its size can't be told, which makes
        // Percent return -1.
        m_Size = input->pb ? avio_size(input->pb) : -1;
        Next();
    }
    bool Has() const { return m_Has; }
    AVPacket* Packet() const { return m_Pkt.get(); }
    // An exhausted source reports the same huge time as an unstamped packet, so the other input
    // wins the comparison in the merge loop.
    double Seconds() const { return m_Has ? PacketSeconds(m_Pkt.get(), m_Input->streams[m_Index]->time_base) : 1e12; }
    // The read position as a percentage of the input's size, -1 when unknown.
    int Percent() const
    {
        // Counts the bytes the demuxer has consumed, those of skipped streams too: 512 of 2048
        // gives 25. A positive size implies that pb exists.
        return m_Size > 0 ? int(RoundHalfEven(double(avio_tell(m_Input->pb)) / double(m_Size) * 100)) : -1;
    }
    void Next()
    {
        // A packet sent to the decoder still holds its data and has to be released here; one that
        // was written is already blank, and releasing it again does nothing.
        av_packet_unref(m_Pkt.get());
        // Any negative result ends the source, a read error as well as the end of the file.
        while ((m_Has = av_read_frame(m_Input, m_Pkt.get()) >= 0)) {
            if (m_Pkt->stream_index == m_Index)
                return;
            av_packet_unref(m_Pkt.get());
        }
    }

private:
    AVFormatContext* m_Input;
    int m_Index;
    ff::Packet m_Pkt;
    int64_t m_Size;
    bool m_Has = false;
};

// Expects both inputs opened with their stream info already found. Each failure throws, and the
// local owners release the output, the codecs and the packets as the exception passes.
void CombineCore(const TCombineJob& job)
{
    const int videoIndex = av_find_best_stream(job.video, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoIndex < 0)
        throw ERemuxError(QStringLiteral("No video stream found"));
    const int audioIndex = av_find_best_stream(job.audio, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audioIndex < 0)
        throw ERemuxError(QStringLiteral("No audio stream found"));
    AVStream* videoSource = job.video->streams[videoIndex];
    AVStream* audioSource = job.audio->streams[audioIndex];

    AVFormatContext* rawOutput = nullptr;
    avformat_alloc_output_context2(&rawOutput, nullptr, nullptr, FileNameToBytes(job.outputFile).constData());
    if (!rawOutput)
        throw ERemuxError(QStringLiteral("Failed to allocate output context"));
    // Ownership passes to the wrapper here, before the first later throw that would otherwise leak
    // the context.
    ff::OutputFormat output(rawOutput);

    auto copyStream = [&](AVStream* source, int id) {
        AVStream* out = avformat_new_stream(output.get(), nullptr);
        if (!out || avcodec_parameters_copy(out->codecpar, source->codecpar) < 0)
            throw ERemuxError(QStringLiteral("Failed to create stream"));
        // A tag from the source container may be unknown to the output's; zero lets the muxer pick
        // its own.
        out->codecpar->codec_tag = 0;
        // Only a request: avformat_write_header may replace it, so packets are rescaled to the
        // stream's value as it stands after the header.
        out->time_base = source->time_base;
        out->id = id;
        return out;
    };
    AVStream* videoOut = copyStream(videoSource, 0);

    // Aac encodes whatever the source is, even audio that is AAC already, and Copy never encodes.
    // Only Auto looks at the codec.
    const bool encode = job.plan == TAudioPlan::Aac
                        || (job.plan == TAudioPlan::Auto && IsPcmForAac(audioSource->codecpar->codec_id));
    AVStream* audioOut = nullptr;
    // Declared at function level because the packet loop and the final flush use them long after
    // this block. On the copy path they stay unused.
    ff::CodecContext encoder, decoder;
    TAudioReblock reblock;
    if (encode) {
        const AVCodec* pcm = avcodec_find_decoder(audioSource->codecpar->codec_id);
        // An unknown codec leaves the decoder null, and the test below stops there before touching
        // anything else.
        decoder.reset(pcm ? avcodec_alloc_context3(pcm) : nullptr);
        if (!decoder || avcodec_parameters_to_context(decoder.get(), audioSource->codecpar) < 0
            || avcodec_open2(decoder.get(), pcm, nullptr) < 0 || decoder->ch_layout.nb_channels <= 0
            || decoder->sample_rate <= 0)
            throw ERemuxError(QStringLiteral("Failed to open audio decoder"));
        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!aac)
            throw ERemuxError(QStringLiteral("AAC encoder not found"));
        encoder.reset(avcodec_alloc_context3(aac));
        if (!encoder)
            throw ERemuxError(QStringLiteral("Could not allocate codec context"));
        encoder->bit_rate = 128000;
        // FFmpeg's own AAC encoder takes planar float, while PCM sources are usually interleaved
        // integers, so samples have to be converted on the way.
        encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
        encoder->sample_rate = decoder->sample_rate;
        av_channel_layout_default(&encoder->ch_layout, decoder->ch_layout.nb_channels);
        // One tick is one sample, so a 1024-sample frame advances the stamp by 1024, about 23 ms
        // at 44.1 kHz.
        encoder->time_base = AVRational{1, decoder->sample_rate};
        // Containers such as MP4 keep the codec setup in the file header instead of the frames.
        // The flag has to be set before avcodec_open2 to take effect.
        if (output->oformat->flags & AVFMT_GLOBALHEADER)
            encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (const int r = avcodec_open2(encoder.get(), aac, nullptr); r < 0)
            throw ERemuxError(QStringLiteral("Failed to open AAC encoder, ") + QString::fromStdString(ff::ErrorText(r)));
        audioOut = avformat_new_stream(output.get(), nullptr);
        // Taken from the encoder only after it is open, since opening it produces the setup data
        // the header needs.
        if (!audioOut || avcodec_parameters_from_context(audioOut->codecpar, encoder.get()) < 0)
            throw ERemuxError(QStringLiteral("Failed to create stream"));
        audioOut->time_base = encoder->time_base;
        audioOut->id = 1;
        AVChannelLayout inLayout{};
        // Built from the channel count alone, as PCM input may not say which speaker each channel
        // is for. The encoder's layout above is made the same way, so the two agree.
        av_channel_layout_default(&inLayout, decoder->ch_layout.nb_channels);
        const bool ready = reblock.Init(inLayout, decoder->sample_fmt, decoder->sample_rate, encoder.get(),
                                        encoder->frame_size > 0 ? encoder->frame_size : 1024, [&](AVFrame* f) {
                                            return EncodeAudioFrame(encoder.get(), f, output.get(), audioOut, true);
                                        });
        av_channel_layout_uninit(&inLayout);
        if (!ready)
            throw ERemuxError(QStringLiteral("Failed to open audio decoder"));
    } else {
        audioOut = copyStream(audioSource, 1);
    }

    if (OpenMuxerFile(output.get(), job.outputFile) < 0)
        throw ERemuxError(QStringLiteral("Failed to open output file"));
    // Has to come before the header, which is where the muxer writes the file's metadata.
    if (job.timestampScale)
        av_dict_set(&output->metadata, "timestamp_scale", "1", 0);
    if (avformat_write_header(output.get(), nullptr) < 0)
        throw ERemuxError(QStringLiteral("Failed to write header"));

    // Copied packets go into the time base the muxer settled on at the header.
    auto writeCopy = [&](AVPacket* pkt, const AVStream* source, AVStream* out) {
        // The packet still carries its index in the input, which may differ: audio at index 0 of
        // its own file becomes stream 1 here.
        pkt->stream_index = out->index;
        // For example, a stamp of 3600 in 1/90000 becomes 40 in 1/1000. The packet's duration is
        // rescaled along with its stamps.
        av_packet_rescale_ts(pkt, source->time_base, out->time_base);
        // The byte position belongs to the input file and means nothing in the output.
        pkt->pos = -1;
        // Takes over the packet's data and leaves the packet blank, so nothing may read it after
        // this call.
        if (av_interleaved_write_frame(output.get(), pkt) < 0)
            throw ERemuxError(QStringLiteral("Failed to write packet"));
    };
    ff::Frame decoded = ff::MakeFrame();
    auto drainDecoder = [&] {
        // Stops when the decoder wants more input or is fully flushed. Emptying it after each
        // packet means the next send isn't turned away for a full queue.
        while (avcodec_receive_frame(decoder.get(), decoded.get()) >= 0) {
            // The result is kept until the frame is released, so the shared frame is empty whether
            // or not the throw follows.
            const bool ok = reblock.Add(decoded->extended_data, decoded->nb_samples);
            av_frame_unref(decoded.get());
            if (!ok)
                throw ERemuxError(QStringLiteral("Failed to write packet"));
        }
    };
    auto report = [&](const TPacketSource& source, const QString& message) {
        const int p = source.Percent();
        // Reports only multiples of 5, and the same value can come more than once while packets
        // are small. Each input has its own percentage, so the number may jump back when the
        // message changes from video to audio.
        if (job.progress && p >= 0 && p % 5 == 0)
            job.progress(p, message);
    };

    const QString videoMessage = QStringLiteral("Setting video timing...");
    const QString audioMessage = QStringLiteral("Setting audio timing...");
    if (job.progress)
        job.progress(0, videoMessage);
    TPacketSource videoPackets(job.video, videoIndex), audioPackets(job.audio, audioIndex);
    while (videoPackets.Has() || audioPackets.Has()) {
        // Ties go to the video. With video at 0.040 s and audio at 0.046 s the video packet is
        // written; once the next video packet stands at 0.080 s, the audio's turn comes. When the
        // audio has run out, its huge time lets the remaining video through.
        if (videoPackets.Has() && videoPackets.Seconds() <= audioPackets.Seconds()) {
            writeCopy(videoPackets.Packet(), videoSource, videoOut);
            videoPackets.Next();
            report(videoPackets, videoMessage);
            continue;
        }
        if (encode) {
            // A packet the decoder rejects is skipped and the job goes on, whereas a failed write
            // ends it.
            if (avcodec_send_packet(decoder.get(), audioPackets.Packet()) >= 0)
                drainDecoder();
        } else {
            writeCopy(audioPackets.Packet(), audioSource, audioOut);
        }
        audioPackets.Next();
        report(audioPackets, audioMessage);
    }
    if (encode) {
        // The chain is flushed from its start to its end: the null packet brings out the decoder's
        // last frames, Finish hands on the samples still waiting in the regrouping, and the null
        // frame empties the encoder. The encoder accepts no frames after its null one, so the
        // order can't change.
        if (avcodec_send_packet(decoder.get(), nullptr) >= 0)
            drainDecoder();
        if (!reblock.Finish(false) || !EncodeAudioFrame(encoder.get(), nullptr, output.get(), audioOut, true))
            throw ERemuxError(QStringLiteral("Failed to write packet"));
    }
    if (!FinishMuxerFile(output.get()))
        throw ERemuxError(QStringLiteral("Failed to write trailer"));
}

// Opens an input and reads its stream info, throwing the caller's own text for whichever step
// fails. A null format leaves the demuxer to be detected from the content.
ff::InputFormat OpenOrRaise(const QString& path, const AVInputFormat* format, AVDictionary** options,
                            const char* openText, const char* infoText)
{
    ff::InputFormat input;
    if (OpenLocalMediaInput(path, input, format, options) < 0)
        throw ERemuxError(WithLocalMediaRefusal(QString::fromLatin1(openText), path));
    // Fills in the codec parameters that stream selection and the output streams rely on.
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        throw ERemuxError(QString::fromLatin1(infoText));
    return input;
}

ff::InputFormat OpenVideo(const QString& path)
{
    return OpenOrRaise(path, nullptr, nullptr, "Failed to open video file", "Failed to find video stream info");
}

// Headerless 16-bit PCM at rate and channels.
ff::InputFormat OpenRawAudio(const QString& path, int rate, int channels, const char* openText,
                             const char* infoText)
{
    // A file without a header gives detection nothing to go by, so the demuxer is named and told
    // the rate and layout through options.
    const AVInputFormat* s16le = av_find_input_format("s16le");
    if (!s16le)
        throw ERemuxError(QStringLiteral("s16le input format not found"));
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    char layoutName[64] = {};
    // The demuxer option takes the layout as text: 2 channels give "stereo", 1 gives "mono".
    av_channel_layout_describe(&layout, layoutName, sizeof layoutName);
    av_channel_layout_uninit(&layout);
    ff::Dictionary options;
    options.Set("sample_rate", QByteArray::number(rate).constData());
    options.Set("ch_layout", layoutName);
    return OpenOrRaise(path, s16le, &options, openText, infoText);
}

// The raw input of the combining jobs: 16-bit stereo at 44.1 kHz.
ff::InputFormat OpenRawStereo(const QString& path)
{
    return OpenRawAudio(path, 44100, 2, "Failed to open audio file", "Failed to find audio stream info");
}

}  // namespace

// Keeps the Auto plan: PCM of the three listed kinds becomes AAC and other audio is copied.
bool TFFmpegRemuxer::CombineFile(const QString& VideoFile, const QString& AudioFile, const QString& OutputFile)
{
    RequireLoaded();
    ff::InputFormat video = OpenVideo(VideoFile);
    ff::InputFormat audio =
        OpenOrRaise(AudioFile, nullptr, nullptr, "Failed to open audio file", "Failed to find audio stream info");
    TCombineJob job;
    job.video = video.get(), job.audio = audio.get(), job.outputFile = OutputFile;
    CombineCore(job);
    return true;
}

bool TFFmpegRemuxer::CombineFileEx(const QString& VideoFile, const QString& AudioFile, const QString& OutputFile)
{
    RequireLoaded();
    ff::InputFormat video = OpenVideo(VideoFile);
    ff::InputFormat audio = OpenRawStereo(AudioFile);
    TCombineJob job;
    job.video = video.get(), job.audio = audio.get(), job.outputFile = OutputFile;
    job.plan = TAudioPlan::Aac, job.timestampScale = true;
    // Without a callback job.progress stays empty, and CombineCore tests for that before each
    // call.
    if (FCallback)
        job.progress = [this](int percent, const QString& message) {
            FCallback(FCallbackParam, percent, 0, 0, message);
        };
    CombineCore(job);
    return true;
}

bool TFFmpegRemuxer::CombineFileRawAudio(const QString& VideoFile, const QString& AudioFile,
                                         const QString& OutputFile)
{
    RequireLoaded();
    ff::InputFormat video = OpenVideo(VideoFile);
    ff::InputFormat audio = OpenRawStereo(AudioFile);
    TCombineJob job;
    job.video = video.get(), job.audio = audio.get(), job.outputFile = OutputFile;
    // The choice rests on the video input's name, compared without regard to case: "Clip.MKV"
    // keeps the PCM, "clip.mp4" has it encoded.
    job.plan = VideoFile.toLower().contains(QLatin1String(".mkv")) ? TAudioPlan::Copy : TAudioPlan::Aac;
    CombineCore(job);
    return true;
}

// Copies the PCM without encoding. Bad arguments and failed jobs both come back as false instead
// of an exception.
bool TFFmpegRemuxer::CombineFileRawAudio(const QString& inVideo, const QString& inAudio, const QString& outMerged,
                                         int sampleRate, int channels, int bitDepth)
{
    if (!m_Loaded || sampleRate <= 0 || channels <= 0)
        return false;
    try {
        ff::InputFormat video = OpenOrRaise(inVideo, nullptr, nullptr, "Failed to open input video file",
                                            "Failed to find stream info for video input");
        ff::InputFormat audio = OpenRawAudio(inAudio, sampleRate, channels, "Failed to open raw audio input",
                                             "Failed to find stream info for audio input");
        // Set before CombineCore, which copies these parameters into the output stream. 48000 Hz,
        // 2 channels and 16 bits give 1536000; the cast makes the product 64-bit from its first
        // factor.
        audio->streams[0]->codecpar->bit_rate = int64_t(sampleRate) * channels * bitDepth;
        TCombineJob job;
        job.video = video.get(), job.audio = audio.get(), job.outputFile = outMerged, job.plan = TAudioPlan::Copy;
        CombineCore(job);
    } catch (const ERemuxError&) {
        return false;
    }
    return true;
}

// Writes next to the video and leaves both inputs as they are. The message of a failed job is kept
// in m_LastError.
bool TFFmpegRemuxer::MergeFiles(const QString& VideoFile, const QString& AudioFile)
{
    if (!m_Loaded)
        return false;
    const QFileInfo info(VideoFile);
    const QString suffix = info.suffix();
    // Cuts the last suffix and its dot: "/a/clip.mp4" has 11 characters, 7 remain, and the result
    // is "/a/clip.merged.mp4". A name without a suffix just gains ".merged".
    QString merged = VideoFile.left(VideoFile.size() - suffix.size() - (suffix.isEmpty() ? 0 : 1)) + ".merged";
    if (!suffix.isEmpty())
        merged += '.' + suffix;
    try {
        ff::InputFormat video = OpenVideo(VideoFile);
        ff::InputFormat audio =
            OpenOrRaise(AudioFile, nullptr, nullptr, "Failed to open audio file", "Failed to find audio stream info");
        TCombineJob job;
        job.video = video.get(), job.audio = audio.get(), job.outputFile = merged, job.plan = TAudioPlan::Copy;
        CombineCore(job);
    } catch (const ERemuxError& e) {
        m_LastError = e.Message();
        return false;
    }
    return true;
}

bool TFFmpegRemuxer::MergeStreamsToFile(TMemoryStream& VideoStream, TMemoryStream& AudioStream,
                                        const QString& OutputFile)
{
    if (!m_Loaded)
        return false;
    // Each input reads its memory stream through its own I/O context, which outlives the input.
    struct TMemoryInput {
        // The order of these two members matters: they are destroyed in reverse, so the input
        // closes while its I/O context still exists.
        ff::IOContext io;
        ff::InputFormat input;
    };
    auto open = [](TMemoryStream& stream) {
        TMemoryInput in;
        // Ownership of ctx changes hands step by step: it is freed by hand if attaching throws, by
        // the open call if that fails, and by in.input once it is open.
        AVFormatContext* ctx = avformat_alloc_context();
        if (!ctx)
            throw ERemuxError(QStringLiteral("Failed to allocate input context"));
        try {
            in.io = AttachStream(ctx, stream, false);
        } catch (...) {
            avformat_free_context(ctx);
            throw;
        }
        if (OpenLocalMediaStream(ctx) < 0)  // frees ctx on failure
            throw ERemuxError(QStringLiteral("Failed to open input"));
        // From here the wrapper owns the context, so the throw below needs no cleanup of its own.
        in.input.reset(ctx);
        if (avformat_find_stream_info(ctx, nullptr) < 0)
            throw ERemuxError(QStringLiteral("Failed to find stream info"));
        return in;
    };
    try {
        TMemoryInput video = open(VideoStream);
        TMemoryInput audio = open(AudioStream);
        TCombineJob job;
        job.video = video.input.get(), job.audio = audio.input.get(), job.outputFile = OutputFile;
        job.plan = TAudioPlan::Copy;
        CombineCore(job);
    } catch (const ERemuxError& e) {
        m_LastError = e.Message();
        return false;
    }
    return true;
}
