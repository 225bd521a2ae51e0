// Packed YUV pictures from a callback encoded to FFV1 in Matroska or H.264 in MP4. One encoder
// serves the whole file: its stream's size, format and headers are fixed when the header is
// written, so a picture of another size or format is scaled to the first one's.

#include "uTFFmpegRemuxer.h"

#include "uMuxerOutput.h"
#include "uPictureOutput.h"
#include "uThreadedScaler.h"

using namespace picture_output;

namespace {

// Converts pictures of any size and format to the encoder's; the scaler is kept while the
// pictures keep one size and format.
class TPictureFitter {
public:
    // The converted picture (owned here until the next call), or nullptr on failure.
    AVFrame* Fit(const AVCodecContext* encoder, AVFrame* picture)
    {
        const AVPixelFormat format = AVPixelFormat(picture->format);
        if (!m_scaler || m_width != picture->width || m_height != picture->height || m_format != format) {
            m_scaler = MakeThreadedScaler(picture->width, picture->height, format, encoder->width, encoder->height,
                                          encoder->pix_fmt, 1);
            m_width = picture->width, m_height = picture->height, m_format = format;
        }
        if (!m_frame) {
            m_frame = ff::MakeFrame();
            if (!m_frame)
                return nullptr;
            m_frame->format = encoder->pix_fmt;
            m_frame->width = encoder->width;
            m_frame->height = encoder->height;
            if (av_frame_get_buffer(m_frame.get(), 32) < 0) {
                m_frame.reset();
                return nullptr;
            }
        }
        // The encoder may still hold the last picture.
        if (!m_scaler || av_frame_make_writable(m_frame.get()) < 0
            || ScaleFrame(m_scaler.get(), m_frame.get(), picture) < 0)
            return nullptr;
        return m_frame.get();
    }

private:
    ff::Sws m_scaler;
    ff::Frame m_frame;
    int m_width = 0, m_height = 0;
    AVPixelFormat m_format = AV_PIX_FMT_NONE;
};

}  // namespace

bool TFFmpegRemuxer::EncodeYUVs(const QString&, const QString& OutputFile, double dFrameRate,
                                TGetYUVDataCallback cbGetYUVFrame, void* cbParam)
{
    if (!m_Loaded || !cbGetYUVFrame)
        return false;
    const bool matroska = OutputFile.contains(QLatin1String("mkv"));
    const AVCodec* codec = avcodec_find_encoder(matroska ? AV_CODEC_ID_FFV1 : AV_CODEC_ID_H264);
    ff::OutputFormat output = AllocOutput(OutputFile, matroska ? "matroska" : "mp4");
    if (!codec || !output || OpenMuxerFile(output.get(), OutputFile) < 0)
        return false;

    ff::CodecContext encoder;
    AVStream* stream = nullptr;
    ff::Packet packet = ff::MakePacket();
    if (!packet)
        return false;
    TPictureFitter fitter;
    int64_t sent = 0;
    bool ok = true;
    for (int64_t number = 0;; ++number) {
        void* ptr = nullptr;
        int64_t size = 0;
        int format = AV_PIX_FMT_NONE, width = 0, height = 0;
        cbGetYUVFrame(number, cbParam, ptr, size, format, width, height);
        if (size == 0)
            break;
        if (size < 0)  // no picture under this number
            continue;
        ff::Frame picture =
            BorrowedPicture(static_cast<const uint8_t*>(ptr), size, AVPixelFormat(format), width, height);
        if (!picture) {  // a picture smaller than its size and format say
            ok = false;
            break;
        }
        if (!encoder) {
            TVideoSettings settings;
            settings.codec = codec->id;
            settings.pixelFormat = AVPixelFormat(format);
            settings.width = width;
            settings.height = height;
            settings.rate = FrameRateToRational(dFrameRate);
            settings.gop = int(RoundHalfEven(dFrameRate));
            settings.bitExact = true;
            encoder = AllocVideoEncoder(codec, settings, output.get());
            if (!encoder || avcodec_open2(encoder.get(), codec, nullptr) < 0)
                return false;
            stream = NewStream(output.get());
            if (!stream || !CopyParameters(stream, encoder.get(), false)
                || avformat_write_header(output.get(), nullptr) < 0)
                return false;
        }
        AVFrame* toSend = picture.get();
        if (width != encoder->width || height != encoder->height || format != encoder->pix_fmt)
            toSend = fitter.Fit(encoder.get(), toSend);
        if (!toSend) {
            ok = false;
            break;
        }
        toSend->pts = sent++;
        if (avcodec_send_frame(encoder.get(), toSend) < 0
            || !WriteReadyPackets(encoder.get(), output.get(), stream, packet.get())) {
            ok = false;
            break;
        }
    }
    if (!encoder)  // nothing came: the file stays empty
        return FinishMuxerFile(output.get(), false) && ok;
    if (avcodec_send_frame(encoder.get(), nullptr) < 0
        || !WriteReadyPackets(encoder.get(), output.get(), stream, packet.get()))
        ok = false;
    return FinishMuxerFile(output.get()) && ok;
}
