// Still images into a video of lossless PNG frames: from a folder of PNG files, from PNG files a
// callback hands over, or from bitmaps a callback draws. Each image is one frame, stamped with its
// number in a time base of one tick per frame, so the video keeps every image exactly.
#include "uTFFmpegRemuxer.h"

#include "FileNameBytes.h"
#include "uCommonLibs.h"
#include "uKvEncoder.h"
#include "uMuxerOutput.h"
#include "uPaddedPicture.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <algorithm>

namespace {

// One tick per frame: the rate rounded to whole frames per second (29.97 -> 30). Zero for a rate
// that gives no usable time base.
int TicksPerSecond(double frameRate)
{
    if (!(frameRate > 0) || frameRate > 1e6)
        return 0;
    return int(RoundHalfEven(frameRate));
}

// The output file with one PNG video stream (24-bit RGB, Width x Height, one tick per frame)
// and its encoder, up to the written header.
class TPngOutput {
public:
    // muxer: a muxer name, or null for the one OutFile's name implies.
    bool Open(const QString& outFile, const char* muxer, int ticksPerSecond, int width, int height)
    {
        if (ticksPerSecond <= 0 || width <= 0 || height <= 0)
            return false;
        AVFormatContext* raw = nullptr;
        avformat_alloc_output_context2(&raw, nullptr, muxer, FileNameToBytes(outFile).constData());
        m_output.reset(raw);
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
        if (!m_output || !codec)
            return false;
        m_stream = avformat_new_stream(m_output.get(), nullptr);
        m_encoder.reset(avcodec_alloc_context3(codec));
        if (!m_stream || !m_encoder)
            return false;
        m_encoder->codec_type = AVMEDIA_TYPE_VIDEO;
        m_encoder->pix_fmt = AV_PIX_FMT_RGB24;
        m_encoder->width = width;
        m_encoder->height = height;
        m_encoder->time_base = AVRational{1, ticksPerSecond};
        if (m_output->oformat->flags & AVFMT_GLOBALHEADER)
            m_encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(m_encoder.get(), codec, nullptr) < 0
            || avcodec_parameters_from_context(m_stream->codecpar, m_encoder.get()) < 0)
            return false;
        m_stream->time_base = m_encoder->time_base;
        m_stream->avg_frame_rate = m_stream->r_frame_rate = AVRational{ticksPerSecond, 1};
        // MOV would otherwise multiply a small time scale up (30 -> 15360); one tick per frame
        // keeps each frame's stamp its number in the file too.
        av_opt_set_int(m_output->priv_data, "video_track_timescale", ticksPerSecond, AV_OPT_SEARCH_CHILDREN);
        if (OpenMuxerFile(m_output.get(), outFile) < 0 || avformat_write_header(m_output.get(), nullptr) < 0)
            return false;
        m_packet = ff::MakePacket();
        m_rgb = ff::MakeFrame();
        if (!m_packet || !m_rgb)
            return false;
        m_rgb->format = AV_PIX_FMT_RGB24;
        m_rgb->width = width;
        m_rgb->height = height;
        return av_frame_get_buffer(m_rgb.get(), 32) >= 0;
    }

    // The frame pictures are put into before Encode, writable.
    AVFrame* Picture() { return av_frame_make_writable(m_rgb.get()) >= 0 ? m_rgb.get() : nullptr; }

    // Sends the frame (null drains the encoder) and writes every packet it gives.
    bool Encode(AVFrame* frame)
    {
        if (avcodec_send_frame(m_encoder.get(), frame) < 0)
            return false;
        for (;;) {
            const int r = avcodec_receive_packet(m_encoder.get(), m_packet.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return true;
            if (r < 0)
                return false;
            av_packet_rescale_ts(m_packet.get(), m_encoder->time_base, m_stream->time_base);
            m_packet->stream_index = m_stream->index;
            if (av_interleaved_write_frame(m_output.get(), m_packet.get()) < 0)
                m_writeFailed = true;
        }
    }

    // Drains the encoder and finishes the file; false when any write failed.
    bool Finish()
    {
        Encode(nullptr);
        return FinishMuxerFile(m_output.get()) && !m_writeFailed;
    }

private:
    ff::OutputFormat m_output;
    ff::CodecContext m_encoder;
    ff::Packet m_packet;
    ff::Frame m_rgb;
    AVStream* m_stream = nullptr;
    bool m_writeFailed = false;
};

// FFmpeg's PNG decoder for one complete file at a time.
class TPngDecoder {
public:
    bool Open()
    {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
        m_decoder.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
        m_frame = ff::MakeFrame();
        m_packet = ff::MakePacket();
        return m_decoder && m_frame && m_packet && avcodec_open2(m_decoder.get(), codec, nullptr) >= 0;
    }

    // The picture of one PNG file; null when it does not decode.
    AVFrame* Decode(const QByteArray& bytes)
    {
        avcodec_flush_buffers(m_decoder.get());
        av_frame_unref(m_frame.get());
        av_packet_unref(m_packet.get());
        if (bytes.isEmpty() || av_new_packet(m_packet.get(), int(bytes.size())) < 0)
            return nullptr;
        std::copy(bytes.begin(), bytes.end(), m_packet->data);
        // FFmpeg's PNG decoder adds a packet without the key flag to the previous picture (the
        // inter-frame PNG of some capture codecs); every file here is a picture of its own.
        m_packet->flags |= AV_PKT_FLAG_KEY;
        if (avcodec_send_packet(m_decoder.get(), m_packet.get()) < 0
            || avcodec_receive_frame(m_decoder.get(), m_frame.get()) < 0)
            return nullptr;
        return m_frame.get();
    }

private:
    ff::CodecContext m_decoder;
    ff::Frame m_frame;
    ff::Packet m_packet;
};

// The PNG files of a folder as "*.png" finds them on Windows: the extension in any case, names in
// case-blind order. Names that differ only in case are distinct files here and both kept; names
// that are not UTF-8 are listed by their own bytes.
QStringList PngFiles(const QString& folder)
{
    QStringList files, paths;
    GetFolderFileList(folder, files, false);
    for (const QString& path : files)
        if (path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
            paths << path;
    return paths;
}

}  // namespace

AVRational TFFmpegRemuxer::FrameRateToRational(double rate)
{
    return KvEncoder::FrameRateToRational(rate);
}

bool TFFmpegRemuxer::RewrapPNG2MOV(const QString& OutFile, const QString& InFolder, double FrameRate, int Width,
                                   int Height)
{
    if (!m_Loaded)
        return false;
    TPngOutput out;
    TPngDecoder png;
    if (!out.Open(OutFile, "mov", TicksPerSecond(FrameRate), Width, Height) || !png.Open())
        return false;
    ff::Sws scaler;

    int64_t i = 0;
    for (const QString& path : PngFiles(InFolder)) {
        const int64_t number = i++;
        QByteArray bytes;
        AVFrame* frame = ReadFileBytes(path, bytes) ? png.Decode(bytes) : nullptr;
        // An image of another size has no place in the video; reading it as this size would
        // run past its pixels.
        if (!frame || frame->width != Width || frame->height != Height)
            continue;
        if (frame->format != AV_PIX_FMT_RGB24) {
            AVFrame* rgb = out.Picture();
            scaler.reset(sws_getCachedContext(scaler.release(), Width, Height, AVPixelFormat(frame->format), Width,
                                              Height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr));
            if (!scaler || !rgb)
                continue;
            sws_scale(scaler.get(), frame->data, frame->linesize, 0, Height, rgb->data, rgb->linesize);
            frame = rgb;
        }
        frame->pts = number;
        out.Encode(frame);
    }
    return out.Finish();
}

bool TFFmpegRemuxer::RewrapPNG2MOVEx(const QString& OutFile, double FrameRate, int Width, int Height, void* ptr,
                                     TGetPNGDataAsMSCallback Callback)
{
    if (!m_Loaded || !Callback)
        return false;
    // FFmpeg's log level is the process's: other threads log too, so it is left as it is.
    TPngOutput out;
    TPngDecoder png;
    if (!out.Open(OutFile, "mov", TicksPerSecond(FrameRate), Width, Height) || !png.Open())
        return false;

    TMemoryStream ms;
    for (int64_t n = 0;; ++n) {
        ms.Clear();
        bool bValid = false;
        Callback(n, ptr, bValid, ms);
        if (!bValid)
            break;
        QByteArray bytes(int(ms.Size()), '\0');
        ms.SetPosition(0);
        if (!bytes.isEmpty())
            ms.ReadBuffer(bytes.data(), bytes.size());
        const AVFrame* decoded = png.Decode(bytes);
        // Only 24-bit RGB of exactly this size is taken: av_frame_copy would accept a smaller
        // picture and leave the rest of the frame from the previous image.
        if (!decoded || decoded->format != AV_PIX_FMT_RGB24 || decoded->width != Width || decoded->height != Height)
            return false;
        AVFrame* rgb = out.Picture();
        if (!rgb || av_frame_copy(rgb, decoded) < 0 || av_frame_copy_props(rgb, decoded) < 0)
            return false;
        rgb->pts = n;
        if (!out.Encode(rgb))
            return false;
    }
    return out.Finish();
}

bool TFFmpegRemuxer::RewrapBGR24ToMOVEx(const QString& OutFile, double FrameRate, int Width, int Height, void* Ptr,
                                        TGetFrameBitmapCallback Callback)
{
    if (!m_Loaded || !Callback)
        return false;
    TPngOutput out;
    if (!out.Open(OutFile, nullptr, TicksPerSecond(FrameRate), Width, Height))
        return false;
    ff::Sws scaler(sws_getContext(Width, Height, AV_PIX_FMT_BGR24, Width, Height, AV_PIX_FMT_RGB24,
                                  SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
    QImage bmp(Width, Height, QImage::Format_BGR888);
    if (!scaler || bmp.isNull())
        return false;
    ff::Frame padded;

    for (int64_t n = 0;; ++n) {
        bool bValid = false;
        Callback(n, Ptr, Width, Height, bValid, bmp);
        if (!bValid)
            break;
        // The callback may have replaced the bitmap; only one of the agreed form can be read.
        if (bmp.format() != QImage::Format_BGR888 || bmp.width() != Width || bmp.height() != Height)
            return false;
        AVFrame* rgb = out.Picture();
        if (!rgb)
            return false;
        // swscale may read past the bitmap's last row: it reads a padded copy.
        if (!CopyIntoPaddedFrame(padded, bmp.constBits(), int(bmp.bytesPerLine()), AV_PIX_FMT_BGR24, Width, Height))
            return false;
        sws_scale(scaler.get(), padded->data, padded->linesize, 0, Height, rgb->data, rgb->linesize);
        rgb->pts = n;
        if (!out.Encode(rgb))
            return false;
    }
    return out.Finish();
}
