// Capture from devices: a capture card's video through V4L2 and its audio through PulseAudio or
// ALSA, either copied into a file or decoded and handed to the caller's callbacks.
#include "uKvEncoder.h"

#include "uCaptureInputs.h"
#include "uCapturePicture.h"

#include <QDebug>
#include <QElapsedTimer>

#include <cmath>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

// Stamps are handed out in 100 ns units, the time base capture devices report on the platform the
// callers were written for; the packet re-wrapper and the recorder's stamp handling rely on it.
constexpr AVRational kCallbackTimeBase{1, 10000000};
constexpr int kCallbackSampleRate = 44100;
constexpr int kCallbackChannels = 2;
constexpr int kCallbackBitDepth = 16;
// Both channels together: 2 channels of 16 bits give 4 bytes, so a count of samples per channel
// times this is a buffer size in bytes.
constexpr int kCallbackBytesPerSample = kCallbackChannels * kCallbackBitDepth / 8;
// Room for 4096 stereo samples, about 93 ms at 44100 Hz. It is only a starting size, since Convert
// grows the buffer when a frame needs more.
constexpr size_t kInitialAudioBufferBytes = 16384;

// A missing stamp is passed on as it is: rescaling the AV_NOPTS_VALUE sentinel would turn it into
// an ordinary-looking time. Example: 90000 in a 1/90000 time base is one second and becomes
// 10000000.
int64_t ToCallbackTime(int64_t stamp, AVRational timeBase)
{
    return stamp == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(stamp, timeBase, kCallbackTimeBase);
}

// Answers an empty holder when no decoder exists or a step fails; a half-built context is freed by
// its holder on the way out. The caller owns the decoder it gets.
ff::CodecContext OpenDecoder(const AVStream* stream)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return {};
    ff::CodecContext context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0)
        return {};
    // Set before the open so that the decoder knows the unit of the stamps on the packets it will
    // be sent.
    context->pkt_timebase = stream->time_base;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return {};
    return context;
}

// Some sources state only how many channels they have. Such a layout gets FFmpeg's default for
// that count, so 1 becomes mono and 2 stereo; a layout that already names its channels, or has
// none, is left alone.
void EnsureChannelLayout(AVChannelLayout& layout)
{
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC && layout.nb_channels > 0)
        av_channel_layout_default(&layout, layout.nb_channels);
}

// Audio as interleaved signed 16-bit stereo at 44100 Hz. The output of each frame is sized by what
// the resampler holds, so a low device rate never leaves samples piling up inside it.
class TAudioConverter {
public:
    // Must succeed before Convert is called. The input side is taken from the decoder, which
    // therefore has to be open already so that its sample format and rate are known.
    bool Open(AVCodecContext* decoder)
    {
        EnsureChannelLayout(decoder->ch_layout);
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        SwrContext* swr = nullptr;
        if (swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, kCallbackSampleRate, &decoder->ch_layout,
                                decoder->sample_fmt, decoder->sample_rate, 0, nullptr)
            < 0)
            return false;
        // The holder takes the context before swr_init, so a failed initialisation still frees it.
        m_Swr.reset(swr);
        m_Buffer.resize(kInitialAudioBufferBytes);
        return swr_init(swr) >= 0;
    }

    // Samples per channel now in Data(); a null frame drains what the resampler still holds.
    int Convert(const AVFrame* frame)
    {
        const int inSamples = frame ? frame->nb_samples : 0;
        // An upper bound that counts the samples still buffered inside the resampler as well as
        // the new ones. Example: 160 samples at 8000 Hz last 20 ms and need room for at least 882
        // at 44100 Hz.
        const int room = swr_get_out_samples(m_Swr.get(), inSamples);
        if (room <= 0)
            return 0;
        // The buffer grows and never shrinks. Growing may move it, so Data() has to be read after
        // Convert, not kept from an earlier call.
        if (m_Buffer.size() < size_t(room) * kCallbackBytesPerSample)
            m_Buffer.resize(size_t(room) * kCallbackBytesPerSample);
        // One output pointer is enough because the output format is interleaved; the input may be
        // planar, which is why extended_data with its one pointer per plane is passed.
        uint8_t* out = m_Buffer.data();
        const int converted = swr_convert(m_Swr.get(), &out, room,
                                          frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                                          inSamples);
        // A conversion error counts as no output, so callers need only test for more than zero.
        return std::max(converted, 0);
    }

    uint8_t* Data() { return m_Buffer.data(); }

private:
    ff::Swr m_Swr;
    std::vector<uint8_t> m_Buffer;
};

// The first video and the first audio stream across the inputs.
struct TStreamChoice {
    // Source picks the input and Stream the stream inside it, numbered as packets number it.
    // Source stays -1 when nothing was found, which no real input matches. CombinedIndex is only
    // what the callbacks are told.
    int Source = -1;
    int Stream = -1;
    int CombinedIndex = 0;
    AVRational TimeBase{0, 1};
    bool Found() const { return Source >= 0; }
};

// The lowest input wins, then the lowest stream in it; further streams of the same type are
// ignored. Codec types and time bases are read here, so Capture calls FindStreamInfo first.
TStreamChoice FirstStream(const TCaptureInputs& inputs, AVMediaType type)
{
    for (int source = 0; source < inputs.Count(); ++source) {
        const AVFormatContext* input = inputs.Input(source);
        for (unsigned i = 0; i < input->nb_streams; ++i)
            if (input->streams[i]->codecpar->codec_type == type)
                return {source, int(i), inputs.CombinedIndex(source, int(i)), input->streams[i]->time_base};
    }
    return {};
}

// The packet last sent to a decoder, as the callbacks describe it.
struct TPacketView {
    // Borrowed from the packet, not copied: it is valid only while that packet is being handled,
    // and null during a flush.
    void* Data = nullptr;
    int Size = 0;
    int64_t Pts = AV_NOPTS_VALUE;
    int64_t Dts = AV_NOPTS_VALUE;
    // Kept so that a flush can continue the stamps after the last packet.
    int64_t Duration = 0;
};

// The one form in which both public overloads reach the decoder. An empty function means the
// caller does not want that kind; its stream is still decoded, but nothing is delivered.
struct TCaptureCallbacks {
    TDecodedVideoCallbackEx Video;
    TDecodedAudioCallbackEx Audio;
};

// Decoders and converters of one capture call; every callback is made from here.
class TCaptureDecoder {
public:
    // Both arguments are kept as references and must outlive this object.
    TCaptureDecoder(const TCaptureInputs& inputs, const TCaptureCallbacks& callbacks)
        : m_Inputs(inputs), m_Callbacks(callbacks)
    {
    }

    // One stream is enough, but a stream that is present must also be decodable: a found audio
    // stream without a usable decoder or resampler fails the whole capture, even if the video
    // would work.
    bool Open()
    {
        m_Video = FirstStream(m_Inputs, AVMEDIA_TYPE_VIDEO);
        m_Audio = FirstStream(m_Inputs, AVMEDIA_TYPE_AUDIO);
        if (!m_Video.Found() && !m_Audio.Found())
            return false;
        if (m_Video.Found()) {
            m_VideoDecoder = OpenDecoder(m_Inputs.Input(m_Video.Source)->streams[m_Video.Stream]);
            if (!m_VideoDecoder)
                return false;
        }
        if (m_Audio.Found()) {
            m_AudioDecoder = OpenDecoder(m_Inputs.Input(m_Audio.Source)->streams[m_Audio.Stream]);
            if (!m_AudioDecoder || !m_Resampler.Open(m_AudioDecoder.get()))
                return false;
        }
        // One frame serves both decoders. That works because everything runs on one thread and
        // each decode loop releases the frame before it asks for the next.
        m_Frame = ff::MakeFrame();
        return m_Frame != nullptr;
    }

    void Handle(int source, AVPacket* packet)
    {
        // A stream that was not found has Source -1 and never matches, so neither decode method is
        // reached without its decoder. Packets of unchosen streams are dropped here.
        if (source == m_Video.Source && packet->stream_index == m_Video.Stream)
            DecodeVideo(packet);
        else if (source == m_Audio.Source && packet->stream_index == m_Audio.Stream)
            DecodeAudio(packet);
    }

    // At the end of the input: what the decoders and the resampler still hold.
    void Flush()
    {
        // A null packet puts a decoder into draining mode, after which it takes no more packets,
        // so this runs once, after the last Handle.
        if (m_VideoDecoder)
            DecodeVideo(nullptr);
        if (m_AudioDecoder) {
            DecodeAudio(nullptr);
            // Comes after the decoder is drained, because the decoder's last frames still pass
            // through the resampler. The remainder belongs to no single frame, hence the input
            // format AV_SAMPLE_FMT_NONE.
            const int samples = m_Resampler.Convert(nullptr);
            if (samples > 0)
                DeliverAudio(samples, AV_SAMPLE_FMT_NONE);
        }
    }

private:
    // Example for a flush: a last packet at 10000000 with duration 333333 gives 10333333 for the
    // frames that follow. The new duration is 0, so all frames of one flush share that stamp, and
    // a missing stamp stays missing.
    static TPacketView View(AVPacket* packet, AVRational timeBase, const TPacketView& last)
    {
        if (!packet)  // a flush: the stamps continue after the last packet's
            return {nullptr, 0, last.Pts == AV_NOPTS_VALUE ? last.Pts : last.Pts + last.Duration,
                    last.Dts == AV_NOPTS_VALUE ? last.Dts : last.Dts + last.Duration, 0};
        return {packet->data, packet->size, ToCallbackTime(packet->pts, timeBase),
                ToCallbackTime(packet->dts, timeBase), ToCallbackTime(packet->duration, timeBase)};
    }

    void DecodeVideo(AVPacket* packet)
    {
        // Replaced before the packet is sent, from its own old value. The callbacks thus describe
        // the packet sent last, which for a decoder that delays its output need not be the one the
        // picture was coded in.
        m_VideoPacket = View(packet, m_Video.TimeBase, m_VideoPacket);
        // A packet the decoder refuses is skipped and the capture goes on. The loop below takes
        // every ready frame, so the decoder is not left full when the next packet comes.
        if (avcodec_send_packet(m_VideoDecoder.get(), packet) < 0)
            return;
        while (avcodec_receive_frame(m_VideoDecoder.get(), m_Frame.get()) >= 0) {
            const int inputFormat = m_Frame->format;
            if (m_Picture.Prepare(m_Frame.get()) && m_Picture.Convert(m_Frame.get())) {
                if (m_Callbacks.Video)
                    m_Callbacks.Video(m_VideoCount, m_Picture.Data(), m_Picture.Size(), m_Picture.Format(),
                                      m_Picture.Width(), m_Picture.Height(), m_VideoPacket.Data, m_VideoPacket.Size,
                                      inputFormat, m_VideoPacket.Pts, m_VideoPacket.Dts, m_Video.CombinedIndex,
                                      m_VideoType, kCallbackTimeBase.num, kCallbackTimeBase.den);
            }
            // Counts decoded frames, including those that could not be converted, so a gap in the
            // frame numbers shows a picture that was not delivered.
            ++m_VideoCount;
            av_frame_unref(m_Frame.get());
        }
    }

    void DecodeAudio(AVPacket* packet)
    {
        m_AudioPacket = View(packet, m_Audio.TimeBase, m_AudioPacket);
        if (avcodec_send_packet(m_AudioDecoder.get(), packet) < 0)
            return;
        while (avcodec_receive_frame(m_AudioDecoder.get(), m_Frame.get()) >= 0) {
            // Decoded frames can carry a bare channel count just as the decoder's own layout can.
            EnsureChannelLayout(m_Frame->ch_layout);
            const int samples = m_Resampler.Convert(m_Frame.get());
            if (samples > 0)
                DeliverAudio(samples, m_Frame->format);
            // Advances even when the resampler gave nothing yet, so the number counts decoded
            // frames and not callbacks.
            ++m_AudioCount;
            av_frame_unref(m_Frame.get());
        }
    }

    // samples is per channel: 1024 are delivered as 4096 bytes. The buffer is reused by the next
    // Convert, so the callback must copy what it keeps.
    void DeliverAudio(int samples, int inputFormat)
    {
        if (m_Callbacks.Audio)
            m_Callbacks.Audio(m_AudioCount, m_Resampler.Data(), samples * kCallbackBytesPerSample,
                              kCallbackSampleRate, kCallbackChannels, kCallbackBitDepth, m_AudioPacket.Data,
                              m_AudioPacket.Size, inputFormat, m_AudioPacket.Pts, m_AudioPacket.Dts,
                              m_Audio.CombinedIndex, m_AudioType, kCallbackTimeBase.num, kCallbackTimeBase.den);
    }

    const TCaptureInputs& m_Inputs;
    const TCaptureCallbacks& m_Callbacks;
    const QString m_VideoType = QStringLiteral("video");
    const QString m_AudioType = QStringLiteral("audio");
    TStreamChoice m_Video, m_Audio;
    ff::CodecContext m_VideoDecoder, m_AudioDecoder;
    ff::Frame m_Frame;
    TCapturePictureConverter m_Picture;
    TAudioConverter m_Resampler;
    TPacketView m_VideoPacket, m_AudioPacket;
    int64_t m_VideoCount = 0;
    int64_t m_AudioCount = 0;
};

// Also selects how the request is mapped: LastError uses the Extended operation, Silent the Plain
// one. With Silent the lastError pointer is not touched and may be null.
enum class TCaptureReport { Silent, LastError };

// Both overloads of the decoding capture. With TCaptureReport::LastError an open failure fills
// *lastError with FFmpeg's text and the lines it logged, and is appended to the capture log.
bool Capture(const platform::TCaptureRequest& request, const TCaptureCallbacks& callbacks,
             std::atomic<bool>& bCancel, TCaptureReport report, QString* lastError)
{
    // A flag that is already set ends the call before any device is opened.
    if (bCancel)
        return false;
    if (request.VideoDevice.isEmpty() && request.AudioDevice.isEmpty()) {
        qDebug().noquote() << QStringLiteral("DirectshowCapture: no device");
        return false;
    }
    const platform::TCapturePlan plan = platform::MapCaptureRequest(
        request, report == TCaptureReport::LastError ? platform::TCaptureOperation::Extended
                                                     : platform::TCaptureOperation::Plain);
    TCaptureInputs inputs(&bCancel, plan.QueueLimitBytes);

    int ret = 0;
    if (report == TCaptureReport::LastError) {
        lastError->clear();
        QStringList lines;
        av_log_set_callback(FFmpegLogCallback);
        // Puts the thread's previous line list back when this block ends. It is declared after
        // lines and so destroyed before it, which keeps the log callback from being left with a
        // pointer to a dead list.
        struct TLinesScope {
            QStringList* previous;
            ~TLinesScope() { SetThreadFFmpegLogLines(previous); }
        } scope{SetThreadFFmpegLogLines(&lines)};
        ret = inputs.OpenAll(plan);
        // A cancel during the open is the caller's doing, not a device fault to report.
        if (ret < 0 && ret != kCaptureNoInputFormat && !bCancel) {
            *lastError = QString::fromStdString(ff::ErrorText(ret));
            // FFmpeg's error text comes first, then the lines logged during the open, each on its
            // own line.
            if (!lines.isEmpty())
                *lastError += QStringLiteral("\r\n") + lines.join(QStringLiteral("\r\n")).trimmed();
            WriteCaptureLog(QStringLiteral("open error: ") + plan.Address + QStringLiteral("\r\n") + *lastError);
        }
    } else {
        ret = inputs.OpenAll(plan);
        if (ret == kCaptureNoInputFormat)
            qDebug().noquote() << QStringLiteral("DirectshowCapture: no dshow");
    }
    // Only the open itself is reported in lastError; a failure here or in the decoders below
    // answers false and leaves it empty.
    if (ret < 0 || inputs.FindStreamInfo() < 0)
        return false;

    TCaptureDecoder decoder(inputs, callbacks);
    if (!decoder.Open())
        return false;
    qDebug().noquote() << QStringLiteral("DirectshowCapture: entering decode loop");
    // Started only once the streams are known and the decoders are open, so packets are not queued
    // for a capture that cannot run.
    inputs.StartReaders();
    bool inputEnded = false;
    while (!bCancel && !inputEnded) {
        // Waits for a limited time and may come back empty; the loop then looks at bCancel again,
        // so a silent device cannot hold up a cancel.
        std::optional<TCaptureItem> item = inputs.Next(kCaptureIdleWait);
        if (!item)
            continue;
        if (item->Packet)
            decoder.Handle(item->Source, item->Packet.get());
        else
            inputEnded = true;  // one device of the pair ended or failed: the capture is over
    }
    // Reading ends before the decoders are drained. Items still queued from the other device at
    // this point are not decoded.
    inputs.Stop();
    // After a cancel the caller gets no held-back frames. The flag is read again for the result,
    // so a cancel during the flush also answers false.
    if (!bCancel)
        decoder.Flush();
    return !bCancel;
}

}  // namespace

AVPixelFormat KvEncoder::CallbackPixelFormat(AVPixelFormat decoded)
{
    // Packed and semi-planar YUV becomes planar with the same chroma subsampling, full-range
    // formats their limited-range twins, palettes RGB; the listed RGB, grey and planar formats
    // pass unchanged, and everything else becomes 4:2:0.
    static const struct {
        AVPixelFormat from, to;
    } kTable[] = {
        {AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV422P},         {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV422P},
        {AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV422P},        {AV_PIX_FMT_UYVY422, AV_PIX_FMT_YUV422P},
        {AV_PIX_FMT_NV16, AV_PIX_FMT_YUV422P},            {AV_PIX_FMT_YVYU422, AV_PIX_FMT_YUV422P},
        {AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV444P},         {AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV444P},
        {AV_PIX_FMT_NV24, AV_PIX_FMT_YUV444P},            {AV_PIX_FMT_NV42, AV_PIX_FMT_YUV444P},
        {AV_PIX_FMT_YUV410P, AV_PIX_FMT_YUV410P},         {AV_PIX_FMT_YUV411P, AV_PIX_FMT_YUV411P},
        {AV_PIX_FMT_YUVJ411P, AV_PIX_FMT_YUV411P},        {AV_PIX_FMT_PAL8, AV_PIX_FMT_RGB24},
        {AV_PIX_FMT_YUV440P, AV_PIX_FMT_YUV440P},         {AV_PIX_FMT_YUVJ440P, AV_PIX_FMT_YUV440P},
        {AV_PIX_FMT_YUV420P16LE, AV_PIX_FMT_YUV420P16LE}, {AV_PIX_FMT_P016LE, AV_PIX_FMT_YUV420P16LE},
        {AV_PIX_FMT_YUV422P16LE, AV_PIX_FMT_YUV422P16LE}, {AV_PIX_FMT_YUV444P16LE, AV_PIX_FMT_YUV444P16LE},
        {AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P10LE}, {AV_PIX_FMT_P010LE, AV_PIX_FMT_YUV420P10LE},
        {AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV422P10LE}, {AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUV444P10LE},
        {AV_PIX_FMT_RGB24, AV_PIX_FMT_RGB24},             {AV_PIX_FMT_BGR24, AV_PIX_FMT_BGR24},
        {AV_PIX_FMT_GRAY8, AV_PIX_FMT_GRAY8},             {AV_PIX_FMT_ARGB, AV_PIX_FMT_ARGB},
        {AV_PIX_FMT_RGBA, AV_PIX_FMT_RGBA},               {AV_PIX_FMT_ABGR, AV_PIX_FMT_ABGR},
        {AV_PIX_FMT_BGRA, AV_PIX_FMT_BGRA},               {AV_PIX_FMT_GRAY16LE, AV_PIX_FMT_GRAY16LE},
        {AV_PIX_FMT_RGB48LE, AV_PIX_FMT_RGB48LE},         {AV_PIX_FMT_BGR48LE, AV_PIX_FMT_BGR48LE},
        {AV_PIX_FMT_GBRP, AV_PIX_FMT_GBRP},               {AV_PIX_FMT_GBRP10LE, AV_PIX_FMT_GBRP10LE},
        {AV_PIX_FMT_GBRP16LE, AV_PIX_FMT_GBRP16LE},       {AV_PIX_FMT_RGBA64LE, AV_PIX_FMT_RGBA64LE},
        {AV_PIX_FMT_GBRAP, AV_PIX_FMT_GBRAP},             {AV_PIX_FMT_GRAY10LE, AV_PIX_FMT_GRAY10LE},
    };
    for (const auto& entry : kTable)
        if (entry.from == decoded)
            return entry.to;
    // Reached by 4:2:0 formats without an entry, such as NV12, and by unlisted formats of other
    // layouts or depths, which lose chroma detail or bits. A format that must keep them needs its
    // own row above.
    return AV_PIX_FMT_YUV420P;
}

bool KvEncoder::DirectshowCapture(const QString& VideoDevice, const QString& AudioDevice, int Width, int Height,
                                  double FrameRate, const QString& VCodec, const QString& PixFmt, int SampleRate,
                                  int BitDepth, int Channels, TDecodedVideoCallback VideoCallback,
                                  TDecodedAudioCallback AudioCallback, void* pParam, std::atomic<bool>& bCancel)
{
    if (!m_Loaded)
        return false;
    TCaptureCallbacks callbacks;
    // Wrapped only when set: a wrapper around an empty function would look callable to the decoder
    // and throw when called. Capturing by reference is sound because Capture makes its callbacks
    // on this thread and before it returns.
    if (VideoCallback)
        callbacks.Video = [&](int64_t FrameNumber, void* ptrYUV, int ptrYUVSize, int Format, int W, int H, void*, int,
                              int, int64_t, int64_t, int, const QString&, int, int) {
            VideoCallback(FrameNumber, pParam, ptrYUV, ptrYUVSize, Format, W, H);
        };
    if (AudioCallback)
        callbacks.Audio = [&](int64_t FrameNumber, uint8_t* ASample, int ASize, int ASampleRate, int AChannels,
                              int ABitDepth, void*, int, int, int64_t, int64_t, int, const QString&, int, int) {
            AudioCallback(FrameNumber, pParam, ASample, ASize, ASampleRate, AChannels, ABitDepth);
        };
    return Capture({VideoDevice, AudioDevice, Width, Height, FrameRate, VCodec, PixFmt, SampleRate, BitDepth, Channels},
                   callbacks, bCancel, TCaptureReport::Silent, nullptr);
}

bool KvEncoder::DirectshowCapture(const QString& VideoDevice, const QString& AudioDevice, int Width, int Height,
                                  double FrameRate, const QString& VCodec, const QString& PixFmt, int SampleRate,
                                  int BitDepth, int Channels, TDecodedVideoCallbackEx VideoCallback,
                                  TDecodedAudioCallbackEx AudioCallback, std::atomic<bool>& bCancel)
{
    if (!m_Loaded)
        return false;
    // The temporaries built here live until Capture returns, which covers the references the
    // decoder keeps to the callbacks.
    return Capture({VideoDevice, AudioDevice, Width, Height, FrameRate, VCodec, PixFmt, SampleRate, BitDepth, Channels},
                   {std::move(VideoCallback), std::move(AudioCallback)}, bCancel, TCaptureReport::LastError,
                   &FLastError);
}
