// Still bitmaps and bitmap sequences encoded to video, the codec and pixel-format lookups, and
// the time base a muxer chooses. A still bitmap is converted once and sent as exactly
// FrameRate x DurationInSeconds pictures stamped 0, 1, 2, ...; every packet, flushed ones too,
// keeps the encoder's stamps converted to the stream's time base.

#include "uTFFmpegRemuxer.h"

#include "uKvEncoder.h"
#include "uMuxerOutput.h"
#include "uPictureOutput.h"
#include "uThreadedScaler.h"
#include "uTranscodeAudioStage.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>

using namespace picture_output;

namespace {

// The codec a still bitmap is encoded with, by a word in the codec name, and the audio that
// goes with it.
struct TCodecRow {
    // An entry matches when either word occurs in the codec name; the second is nullptr where one
    // word is enough, and CodecRowFor skips it.
    const char* words[2];
    AVCodecID video;
    AVPixelFormat pixelFormat;
    AVCodecID audio;
};

// Rows are tried from the top and the first hit wins, so a name holding both "h264" and "hevc"
// gets HEVC. Keep this in mind when adding a word that can occur inside another codec's name.
const TCodecRow kCodecRows[] = {
    {{"hevc", "h265"}, AV_CODEC_ID_HEVC, AV_PIX_FMT_YUV420P, AV_CODEC_ID_AAC},
    {{"h264", "avc"}, AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, AV_CODEC_ID_AAC},
    {{"ffv1", nullptr}, AV_CODEC_ID_FFV1, AV_PIX_FMT_YUV420P, AV_CODEC_ID_FLAC},
    {{"vp8", nullptr}, AV_CODEC_ID_VP8, AV_PIX_FMT_YUV420P, AV_CODEC_ID_OPUS},
    {{"vp9", nullptr}, AV_CODEC_ID_VP9, AV_PIX_FMT_YUV420P, AV_CODEC_ID_OPUS},
    {{"wmv", nullptr}, AV_CODEC_ID_WMV2, AV_PIX_FMT_YUV420P, AV_CODEC_ID_WMAV2},
    {{"mpeg2", nullptr}, AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV420P, AV_CODEC_ID_AAC},
    {{"mpeg4", nullptr}, AV_CODEC_ID_MPEG4, AV_PIX_FMT_YUV420P, AV_CODEC_ID_AAC},
    {{"av1", nullptr}, AV_CODEC_ID_AV1, AV_PIX_FMT_YUV420P, AV_CODEC_ID_AAC},
    {{"theora", nullptr}, AV_CODEC_ID_THEORA, AV_PIX_FMT_YUV420P, AV_CODEC_ID_AAC},
    {{"prores", nullptr}, AV_CODEC_ID_PRORES, AV_PIX_FMT_YUV422P10LE, AV_CODEC_ID_PCM_S16LE},
    {{"dnxhd", nullptr}, AV_CODEC_ID_DNXHD, AV_PIX_FMT_YUV422P, AV_CODEC_ID_PCM_S16LE},
};
// Serves both as the fallback for names no row matches and as the starting row of TStillJob, which
// is how EncodeBitmapToMP4 gets H.264 without a lookup.
const TCodecRow kDefaultRow = {{nullptr, nullptr}, AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, AV_CODEC_ID_AAC};

// Case matters: "ProRes" is not "prores" and falls to H.264.
const TCodecRow& CodecRowFor(const QString& codecName)
{
    for (const TCodecRow& row : kCodecRows)
        for (const char* word : row.words)
            if (word && codecName.contains(QLatin1String(word)))
                return row;
    return kDefaultRow;
}

// Throws instead of returning, so the code after a failed check can rely on what was checked.
[[noreturn]] void Fail(const char* text)
{
    throw ERemuxError(QString::fromLatin1(text));
}

// The bitmap as the scalers read it: 24-bit BGR at width x height.
QImage AsBgr(const QImage& bitmap, int width, int height)
{
    // BGR888 has the same byte order in memory as AV_PIX_FMT_BGR24, which is what ScaleBitmap
    // declares the pixels to be.
    QImage image = bitmap.format() == QImage::Format_BGR888 ? bitmap : bitmap.convertToFormat(QImage::Format_BGR888);
    // Aspect ratio is ignored: a 100 x 50 bitmap asked for at 200 x 200 is stretched to fill it. A
    // null image is passed back as null for the caller to check.
    if (!image.isNull() && (image.width() != width || image.height() != height))
        image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

// The bitmap converted into dst (writable, the scaler's output). Rows are read top row first,
// so the video shows the picture upright.
int ScaleBitmap(SwsContext* scaler, const QImage& image, AVFrame* dst)
{
    // The row stride goes along because QImage pads rows to 4 bytes: 101 pixels take 303 bytes but
    // each row starts 304 bytes after the last. The image has to stay alive until the scaling is
    // done.
    ff::Frame source = BorrowedPicture(image.constBits(), image.sizeInBytes(), AV_PIX_FMT_BGR24, image.width(),
                                       image.height(), int(image.bytesPerLine()));
    if (!source)
        return AVERROR(EINVAL);
    return ScaleFrame(scaler, dst, source.get());
}

// A frame with its own 32-byte aligned buffers in the encoder's format and size.
ff::Frame EncoderFrame(const AVCodecContext* encoder)
{
    ff::Frame frame = ff::MakeFrame();
    if (!frame)
        return nullptr;
    // av_frame_get_buffer works out the plane sizes from format, width and height, so all three
    // must be set before it is called.
    frame->format = encoder->pix_fmt;
    frame->width = encoder->width;
    frame->height = encoder->height;
    if (av_frame_get_buffer(frame.get(), 32) < 0)
        return nullptr;
    return frame;
}

// Encoder options that only some encoders have; the others ignore them.
void SetOptionalOption(AVCodecContext* encoder, const char* name, const char* value)
{
    // The result of av_opt_set is dropped on purpose: an encoder without this option returns an
    // error and keeps its settings. Call this before avcodec_open2, since encoders read their
    // private options while opening.
    if (encoder->priv_data)
        av_opt_set(encoder->priv_data, name, value, 0);
}

// A silent audio track written beside the video, a little ahead of it, so the muxer never has
// to hold more than a few packets back.
class TSilentTrack {
public:
    // False when there is no encoder for the codec (the file then has no audio).
    bool Open(AVFormatContext* output, AVCodecID codecId, int64_t sampleRate, int channels, int seconds)
    {
        // This is the one case that returns false; later failures throw. No stream has been added
        // yet, so the output stays a plain video file. Open has to run before the header is
        // written, because the muxer needs to know its streams by then.
        const AVCodec* codec = avcodec_find_encoder(codecId);
        if (!codec)
            return false;
        m_encoder.reset(avcodec_alloc_context3(codec));
        if (!m_encoder)
            Fail("Failed to open audio codec");
        AVCodecContext* enc = m_encoder.get();
        // The range is checked before narrowing to int, as 5000000000 would otherwise turn into
        // some other rate. An unusable rate becomes 0 and is rejected just before the encoder is
        // opened.
        const int rate = sampleRate > 0 && sampleRate <= INT32_MAX ? ChooseSampleRate(codec, int(sampleRate)) : 0;
        // FLAC codes integers, so 16-bit samples are asked for; the other codecs are asked for in
        // planar float.
        enc->sample_fmt = ChooseSampleFormat(codec, codecId == AV_CODEC_ID_FLAC ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP);
        enc->sample_rate = rate;
        av_channel_layout_default(&enc->ch_layout, channels);
        enc->bit_rate = 128000;
        // With a time base of 1/rate a stamp is simply a sample count: at 48000 Hz, pts 48000 is
        // one second. The max keeps the denominator above zero until the rate check below.
        enc->time_base = AVRational{1, std::max(rate, 1)};
        // Containers with this flag store the codec setup once in the header, not in the packets.
        // The encoder has to know before it is opened.
        if (output->oformat->flags & AVFMT_GLOBALHEADER)
            enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        SetOptionalOption(enc, "sei", "0");
        if (rate <= 0 || channels <= 0 || avcodec_open2(enc, codec, nullptr) < 0)
            Fail("Failed to open audio codec");
        m_stream = NewStream(output);
        if (!m_stream)
            Fail("Failed to create audio stream");
        // Copied only after opening, because avcodec_open2 is what fills in the extradata and the
        // frame size.
        if (!CopyParameters(m_stream, enc, false))
            Fail("Failed to copy audio parameters");

        // Encoders that take any number of samples, such as PCM, report a frame size of 0; they
        // are fed 1024 at a time.
        m_frameSize = enc->frame_size > 0 ? enc->frame_size : 1024;
        // The track length in samples: 5 seconds at 48000 Hz is 240000. Negative durations count
        // as 0.
        m_total = int64_t(std::max(seconds, 0)) * rate;
        m_frame = ff::MakeFrame();
        if (!m_frame)
            Fail("Failed to allocate audio frame");
        m_frame->format = enc->sample_fmt;
        m_frame->sample_rate = rate;
        // The buffer is allocated for a full frame, so the shorter last frame in WriteUpTo fits in
        // it too.
        m_frame->nb_samples = m_frameSize;
        if (av_channel_layout_copy(&m_frame->ch_layout, &enc->ch_layout) < 0
            || av_frame_get_buffer(m_frame.get(), 0) < 0)
            Fail("Failed to allocate audio buffer");
        return true;
    }

    // The rate the encoder was opened with, which callers must use in place of the requested one.
    // Valid only after Open has returned true.
    int Rate() const { return m_encoder->sample_rate; }

    // Silence up to the sample count (frames of the encoder's size; only the very last one is
    // shorter), each frame stamped with the samples before it.
    void WriteUpTo(int64_t samples, AVFormatContext* output, AVPacket* packet)
    {
        AVCodecContext* enc = m_encoder.get();
        // Whole frames are sent until the target is reached, so the audio may run past it. With
        // 1024-sample frames, a target of 1600 sends frames at 0 and 1024 and leaves m_sent at
        // 2048; a next target of 3200 sends those at 2048 and 3072.
        while (m_sent < std::min(samples, m_total)) {
            // Limited by what is left of the whole track, not by the target, so a short frame can
            // only be the last. Of 240000 samples, 234 full frames cover 239616 and the last one
            // has 384.
            const int n = int(std::min<int64_t>(m_frameSize, m_total - m_sent));
            // The encoder may still hold a reference to the buffer from the previous round; in
            // that case this gives the frame a copy of its own.
            if (av_frame_make_writable(m_frame.get()) < 0)
                Fail("Failed to make audio frame writable");
            m_frame->nb_samples = n;
            av_samples_set_silence(m_frame->extended_data, 0, n, enc->ch_layout.nb_channels, enc->sample_fmt);
            m_frame->pts = m_sent;
            if (avcodec_send_frame(enc, m_frame.get()) < 0)
                Fail("Failed to send audio frame");
            m_sent += n;
            // Packets are taken out after every frame; an encoder whose output is not collected
            // ends up refusing input, which would count as a failure above.
            if (!WriteReadyPackets(enc, output, m_stream, packet))
                Fail("Failed to write audio packet");
        }
    }

    void Finish(AVFormatContext* output, AVPacket* packet)
    {
        WriteUpTo(m_total, output, packet);
        // The null frame puts the encoder into draining mode, after which it takes no more input.
        // Finish is therefore called once, before the trailer is written.
        if (avcodec_send_frame(m_encoder.get(), nullptr) < 0
            || !WriteReadyPackets(m_encoder.get(), output, m_stream, packet))
            Fail("Failed to write final audio packet");
    }

private:
    ff::CodecContext m_encoder;
    // Owned by the output context, so it is not freed here and must not be used after that context
    // is gone.
    AVStream* m_stream = nullptr;
    ff::Frame m_frame;
    int m_frameSize = 1024;
    int64_t m_total = 0;
    // Samples sent so far, which is also the stamp of the next frame. It never exceeds m_total.
    int64_t m_sent = 0;
};

// What differs between the public still-bitmap methods; EncodeStill does the rest the same way for
// all of them. The sample rate and channel count are read only when withAudio is set.
struct TStillJob {
    const char* muxer = nullptr;  // nullptr: from the file name
    TCodecRow row = kDefaultRow;
    // A distance of 1 makes every picture a key frame.
    int gop = 1;
    const char* encoderMissing = "encoder not found";
    const char* copyFailed = "Failed to copy video codec parameters";
    bool tuned = false;  // no SEI, length-prefixed units; HEVC prefix SEI left out
    bool startAtZero = true;
    bool withAudio = false;
    int64_t sampleRate = 0;
    int channels = 0;
};

void EncodeStill(const QImage& bitmap, const QString& path, int seconds, int frameRate, const TStillJob& job)
{
    ff::OutputFormat output = AllocOutput(path, job.muxer);
    if (!output)
        Fail("Could not allocate output format context");
    const AVCodec* codec = avcodec_find_encoder(job.row.video);
    if (!codec)
        Fail(job.encoderMissing);
    // The bitmap's own size is passed, so only the pixel format can change here and the video
    // takes the size of the bitmap.
    const QImage image = AsBgr(bitmap, bitmap.width(), bitmap.height());
    TVideoSettings settings;
    settings.codec = job.row.video;
    settings.pixelFormat = job.row.pixelFormat;
    settings.width = image.width();
    settings.height = image.height();
    settings.rate = AVRational{frameRate, 1};
    settings.gop = job.gop;
    ff::CodecContext encoder = AllocVideoEncoder(codec, settings, output.get());
    if (!encoder)
        Fail("Could not allocate codec context");
    if (job.tuned) {
        SetOptionalOption(encoder.get(), "sei", "0");
        SetOptionalOption(encoder.get(), "annexb", "0");
        SetOptionalOption(encoder.get(), "nal_length_size", "4");
    }
    // The frame rate and image are checked here, ahead of the audio step in the loop that divides
    // by frameRate.
    if (frameRate <= 0 || image.isNull() || avcodec_open2(encoder.get(), codec, nullptr) < 0)
        Fail("Failed to open codec");
    AVStream* stream = NewStream(output.get());
    if (!stream)
        Fail("Failed to create stream");
    if (!CopyParameters(stream, encoder.get(), true))
        Fail(job.copyFailed);
    if (job.startAtZero)
        stream->start_time = 0;

    TSilentTrack audio;
    // The audio stream has to be added before the header is written. When no audio is wanted Open
    // is never run and the track has no encoder, so each later use is guarded by hasAudio.
    const bool hasAudio =
        job.withAudio && audio.Open(output.get(), job.row.audio, job.sampleRate, job.channels, seconds);

    if (OpenMuxerFile(output.get(), path) < 0)
        Fail("Failed to open output file");
    // The muxer may replace the time base of a stream during this call, so packets can be stamped
    // for the stream only from here on.
    if (avformat_write_header(output.get(), nullptr) < 0)
        Fail("Failed to write header");
    ff::Frame frame = EncoderFrame(encoder.get());
    ff::Packet packet = ff::MakePacket();
    if (!frame || !packet)
        Fail("Failed to allocate frame buffer");
    ff::Sws scaler = MakeThreadedScaler(image.width(), image.height(), AV_PIX_FMT_BGR24, encoder->pix_fmt, 1);
    if (!scaler || ScaleBitmap(scaler.get(), image, frame.get()) < 0)
        Fail("sws_getContext failed");

    // Exactly this many pictures, however many packets an encoder holds back.
    const int64_t pictures = int64_t(frameRate) * std::max(seconds, 0);
    // At 25 pictures a second for 4 seconds this sends 100 pictures, stamped 0 to 99. Only the
    // stamp changes between rounds; the pixels are never written again, so the encoder may keep
    // references to the same buffer.
    for (int64_t i = 0; i < pictures; ++i) {
        frame->pts = i;
        if (avcodec_send_frame(encoder.get(), frame.get()) < 0)
            Fail("Failed to send frame");
        if (!WriteReadyPackets(encoder.get(), output.get(), stream, packet.get(), job.tuned))
            Fail("Failed to write packet");
        // Audio is written up to the end of the picture just sent. Multiplying before dividing
        // keeps the rounding from adding up: at 44100 Hz and 24 pictures a second the targets are
        // 1837, then exactly 3675.
        if (hasAudio)
            audio.WriteUpTo((i + 1) * audio.Rate() / frameRate, output.get(), packet.get());
    }
    // Draining brings out the pictures the encoder held back for reordering or lookahead; without
    // it the end of the video would be lost.
    if (avcodec_send_frame(encoder.get(), nullptr) < 0)
        Fail("Failed to send frame");
    if (!WriteReadyPackets(encoder.get(), output.get(), stream, packet.get(), job.tuned))
        Fail("Failed to write packet");
    if (hasAudio)
        audio.Finish(output.get(), packet.get());
    if (!FinishMuxerFile(output.get()))
        Fail("Failed to write trailer");
}

}  // namespace

int TFFmpegRemuxer::GetCodecID(const QString& name)
{
    return KvEncoder::FindCodecID(name);
}

int TFFmpegRemuxer::GetPixFmtFromString(const QString& name)
{
    const AVPixelFormat format = av_get_pix_fmt(name.toUtf8().constData());
    // An unknown name does not fail; it selects 8-bit 4:2:0.
    return format == AV_PIX_FMT_NONE ? AV_PIX_FMT_YUV420P : format;
}

// Keeps the default row and key frame distance, so the result is H.264 with every picture a key
// frame, in an MP4 container whatever the file extension says.
void TFFmpegRemuxer::EncodeBitmapToMP4(const TBitmap& bitmap, const QString& outputFile, int DurationInSeconds,
                                       int FrameRate)
{
    RequireLoaded();
    TStillJob job;
    job.muxer = "mp4";
    job.encoderMissing = "H.264 encoder not found";
    job.copyFailed = "Failed to copy codec parameters";
    job.startAtZero = false;
    EncodeStill(bitmap, outputFile, DurationInSeconds, FrameRate, job);
}

void TFFmpegRemuxer::EncodeBitmap(const TBitmap& bitmap, const QString& outputFile, const QString& sCodec,
                                  int DurationInSeconds, int FrameRate)
{
    RequireLoaded();
    TStillJob job;
    job.row = CodecRowFor(sCodec);
    // One key frame per second of video.
    job.gop = FrameRate;
    EncodeStill(bitmap, outputFile, DurationInSeconds, FrameRate, job);
}

void TFFmpegRemuxer::EncodeBitmap(const TBitmap& bitmap, const QString& outputFile, const QString& sCodec,
                                  int DurationInSeconds, int FrameRate, bool IncludeAudio, int64_t SampleRate,
                                  int Channels, const QString&)
{
    RequireLoaded();
    TStillJob job;
    job.row = CodecRowFor(sCodec);
    job.gop = FrameRate;
    // Applies to this overload whether or not audio is included.
    job.tuned = true;
    job.withAudio = IncludeAudio;
    job.sampleRate = SampleRate;
    job.channels = Channels;
    EncodeStill(bitmap, outputFile, DurationInSeconds, FrameRate, job);
}

// Reports failure by returning false. The callback is asked for picture 0, 1, 2 and so on until it
// leaves valid false.
bool TFFmpegRemuxer::EncodeBitmaps(const QString& OutputFile, double dFrameRate, const QString& CodecIDString,
                                   const QString& PixFmt, int Width, int Height,
                                   TGetBitmapDataCallback cbGetBitmap, void* cbParam)
{
    if (!m_Loaded || !cbGetBitmap)
        return false;
    const AVCodec* codec = avcodec_find_encoder(AVCodecID(GetCodecID(CodecIDString)));
    ff::OutputFormat output = AllocOutput(OutputFile);
    if (!codec || !output)
        return false;
    TVideoSettings settings;
    settings.codec = codec->id;
    settings.pixelFormat = AVPixelFormat(GetPixFmtFromString(PixFmt));
    settings.width = Width;
    settings.height = Height;
    settings.rate = FrameRateToRational(dFrameRate);
    settings.gop = 15;
    settings.bitRate = 8000000;
    settings.rateControl = true;
    AVStream* stream = NewStream(output.get());
    ff::CodecContext encoder = stream ? AllocVideoEncoder(codec, settings, output.get()) : nullptr;
    if (!encoder || avcodec_open2(encoder.get(), codec, nullptr) < 0 || !CopyParameters(stream, encoder.get(), true))
        return false;
    stream->start_time = 0;
    if (OpenMuxerFile(output.get(), OutputFile) < 0 || avformat_write_header(output.get(), nullptr) < 0)
        return false;
    ff::Frame frame = EncoderFrame(encoder.get());
    ff::Packet packet = ff::MakePacket();
    // Built once for Width x Height, so AsBgr has to bring each bitmap to that size before it is
    // scaled.
    ff::Sws scaler = MakeThreadedScaler(Width, Height, AV_PIX_FMT_BGR24, encoder->pix_fmt);
    if (!frame || !packet || !scaler)
        return false;

    bool ok = true;
    for (int64_t number = 0;; ++number) {
        // Reset every round, so a callback that does not touch it ends the video.
        bool valid = false;
        QImage bitmap;
        cbGetBitmap(number, cbParam, Width, Height, valid, bitmap);
        if (!valid)
            break;
        if (bitmap.width() <= 0 || bitmap.height() <= 0) {
            RemuxDebugOut(QStringLiteral("error"));
            // The number still advances, so a skipped picture leaves a gap: if picture 2 is empty
            // the stamps run 0, 1, 3 and picture 1 stays on screen longer.
            continue;
        }
        const QImage image = AsBgr(bitmap, Width, Height);
        // Unlike the still bitmap, the pixels change each round. The encoder may still refer to
        // the previous picture, and writing over it would alter a picture not yet encoded.
        if (av_frame_make_writable(frame.get()) < 0 || ScaleBitmap(scaler.get(), image, frame.get()) < 0) {
            ok = false;
            break;
        }
        frame->pts = number;
        if (avcodec_send_frame(encoder.get(), frame.get()) < 0
            || !WriteReadyPackets(encoder.get(), output.get(), stream, packet.get())) {
            ok = false;
            break;
        }
    }
    // Also reached after a failure in the loop, so that the pictures already accepted still get
    // into the file.
    if (avcodec_send_frame(encoder.get(), nullptr) < 0
        || !WriteReadyPackets(encoder.get(), output.get(), stream, packet.get()))
        ok = false;
    // The file is finished first and ok tested second; the other way round, a failed run would
    // skip closing the file.
    return FinishMuxerFile(output.get()) && ok;
}

bool TFFmpegRemuxer::OpenYUVEncoder(const QString& OutputFile, const QString& CodecString, double dFrameRate,
                                    int Width, int Height, int)
{
    if (!m_Loaded)
        return false;
    ff::OutputFormat output = AllocOutput(OutputFile);
    const AVCodec* codec = avcodec_find_encoder(AVCodecID(GetCodecID(CodecString)));
    if (!output || !codec)
        return false;
    TVideoSettings settings;
    settings.codec = codec->id;
    settings.width = Width;
    settings.height = Height;
    settings.rate = FrameRateToRational(dFrameRate);
    settings.rateControl = true;
    ff::CodecContext encoder = AllocVideoEncoder(codec, settings, output.get());
    if (!encoder || avcodec_open2(encoder.get(), codec, nullptr) < 0)
        return false;
    AVStream* stream = NewStream(output.get());
    // The checks run left to right and each needs the one before it. The last one allocates a
    // picture in the encoder's format and size and releases it at once.
    if (!stream || !CopyParameters(stream, encoder.get(), true) || OpenMuxerFile(output.get(), OutputFile) < 0
        || avformat_write_header(output.get(), nullptr) < 0 || !EncoderFrame(encoder.get()))
        return false;
    return FinishMuxerFile(output.get(), false);
}

// Gets the answer from the muxer itself: a small H.264 stream is set up, the header is really
// written to TempFile, and the resulting time base is read back. No picture is encoded.
bool TFFmpegRemuxer::GetTimeBaseData(const QString& TempFile, const QString& Ext, double dFrameRate, int64_t& Num,
                                     int64_t& Den, int64_t& TicksPerFrame)
{
    RequireLoaded();
    const QByteArray muxer = Ext.toUtf8();
    // Ext is passed as the muxer name, so it decides the container and the extension of TempFile
    // does not.
    ff::OutputFormat output = AllocOutput(TempFile, muxer.constData());
    if (!output)
        Fail("Could not allocate output format context");
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec)
        Fail("H.264 encoder not found");
    TVideoSettings settings;
    // The encoder needs a valid picture size to open; even numbers suit 4:2:0 chroma.
    settings.width = 100;
    settings.height = 100;
    settings.rate = FrameRateToRational(dFrameRate);
    ff::CodecContext encoder = AllocVideoEncoder(codec, settings, output.get());
    if (!encoder)
        Fail("Could not allocate codec context");
    if (avcodec_open2(encoder.get(), codec, nullptr) < 0)
        Fail("Failed to open codec");
    AVStream* stream = NewStream(output.get());
    if (!stream)
        Fail("Failed to create stream");
    if (!CopyParameters(stream, encoder.get(), true))
        Fail("Failed to copy codec parameters");
    if (OpenMuxerFile(output.get(), TempFile) < 0)
        Fail("Failed to open output file");
    if (avformat_write_header(output.get(), nullptr) < 0)
        Fail("Failed to write header");
    // Read only after the header is written, since the muxer may have changed the time base until
    // then.
    Num = stream->time_base.num;
    Den = stream->time_base.den;
    // Ticks per frame for a time base of 1/Den: 1/16000 at 25 pictures a second gives 640, and
    // 1/90000 at 29.97 gives 3003.003, rounded to 3003.
    TicksPerFrame = RoundHalfEven(double(Den) / dFrameRate);
    FinishMuxerFile(output.get(), false);
    return true;
}
