/*
 * Turns pictures into time-stamped PNG records and back. On the way out, Add stamps and copies a
 * picture, Encode fills ms through EncodePng, and Write puts pts, size and bytes on the stream; on
 * the way in, ReadEncoded fills ms and Decode turns it into bmpEx. ms carries the state between
 * the steps: empty means that Write must still encode, so both Add calls clear it, and Write and
 * Decode empty it once they are done with it.
 */
#include "uRecordedFrame.h"

#include "FFmpegHolders.h"
#include "StreamLE.h"
#include "uPlainPng.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>

int64_t GetTickCount64()
{
    timespec now {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    // The nanoseconds are cut to whole milliseconds: 2 s and 345678901 ns give 2345.
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool EncodePng(const QImage& image, TMemoryStream& out, const TPngSettings& settings)
{
    // Emptied before the checks, so that a false return leaves out empty, which Write takes as not
    // encoded yet.
    out.Clear();
    if (image.isNull())
        return false;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec)
        return false;
    ff::CodecContext ctx(avcodec_alloc_context3(codec));
    if (!ctx)
        return false;
    ctx->width = rgb.width();
    ctx->height = rgb.height();
    ctx->pix_fmt = AV_PIX_FMT_RGB24;
    ctx->time_base = AVRational{1, 1000};
    ctx->compression_level = settings.CompressionLevel;
    ctx->thread_count = 1;  // records are encoded in parallel one per worker instead
    av_opt_set_int(ctx->priv_data, "pred", settings.Prediction, 0);
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return false;

    // A frame that borrows the image's rows: the encoder copies what it keeps.
    ff::Frame frame = ff::MakeFrame();
    frame->width = rgb.width();
    frame->height = rgb.height();
    frame->format = AV_PIX_FMT_RGB24;
    frame->data[0] = const_cast<uint8_t*>(rgb.constBits());
    frame->linesize[0] = int(rgb.bytesPerLine());
    ff::Packet packet = ff::MakePacket();
    // The null frame tells the encoder that no more input follows, so its one packet can be
    // received at once. rgb must live until here, since the frame only points at its rows.
    if (avcodec_send_frame(ctx.get(), frame.get()) < 0 || avcodec_send_frame(ctx.get(), nullptr) < 0
        || avcodec_receive_packet(ctx.get(), packet.get()) < 0 || packet->size <= 0)
        return false;
    out.WriteBuffer(packet->data, packet->size);
    return true;
}

TRecordFrame::TRecordFrame() : bmpEx(0, 0, QImage::Format_BGR888) {}

void TRecordFrame::Add(const QImage& bmp)
{
    pts = GetTickCount64();
    bmpEx = bmp.convertToFormat(QImage::Format_BGR888);
    ms.Clear();
}

void TRecordFrame::Add(const QImage& bmpVideo, const QImage& bmp)
{
    pts = GetTickCount64();
    const int width = bmpVideo.width();
    int height = bmpVideo.height() + bmp.height();
    // Rounds up to an even height: 480 rows above 101 give 581, so 582, and the last row keeps the
    // black fill.
    height += height % 2;
    QImage stacked(width, height, QImage::Format_BGR888);
    stacked.fill(Qt::black);
    const QImage top = bmpVideo.convertToFormat(QImage::Format_BGR888);
    const QImage bottom = bmp.convertToFormat(QImage::Format_BGR888);
    const auto place = [&stacked](const QImage& part, int y0) {
        // Rows are copied one by one because the images may differ in line length; a part narrower
        // than the stack leaves black at its right, a wider one is cut.
        const size_t rowBytes = size_t(std::min(part.width(), stacked.width())) * 3;
        for (int y = 0; y < part.height(); ++y)
            std::memcpy(stacked.scanLine(y0 + y), part.constScanLine(y), rowBytes);
    };
    place(top, 0);
    place(bottom, top.height());
    bmpEx = stacked;
    ms.Clear();
}

bool TRecordFrame::Encode(const TPngSettings& settings)
{
    return EncodePng(bmpEx, ms, settings);
}

void TRecordFrame::Write(TStream& fs)
{
    if (ms.Size() == 0 && !Encode())
        throw Exception(QStringLiteral("Cannot encode the recorded picture as PNG"));
    // INT32_MAX itself is refused along with anything larger, as ReadEncoded rejects that size
    // too.
    if (ms.Size() >= INT32_MAX) {
        ms.Clear();
        throw Exception(QStringLiteral("Recorded picture too large for a record"));
    }
    WriteLE<int64_t>(fs, pts);
    WriteLE<int32_t>(fs, int32_t(ms.Size()));
    fs.WriteBuffer(ms.Memory(), ms.Size());
    ms.Clear();
}

bool TRecordFrame::Read(TStream& fs, int64_t limit)
{
    return ReadEncoded(fs, limit) && Decode();
}

bool TRecordFrame::ReadEncoded(TStream& fs, int64_t limit)
{
    const int64_t end = limit < 0 ? fs.Size() : limit;
    const int64_t position = fs.Position();
    if (position >= end || end - position < 12)
        return false;
    int64_t stamp = 0;
    int32_t size = 0;
    if (!ReadLE(fs, stamp) || !ReadLE(fs, size))
        return false;
    // A size that reaches past end is refused before anything is copied, so a record can't take in
    // bytes of a trailer that starts at limit; pts and ms are still unchanged here.
    if (size <= 0 || size == INT32_MAX || end - fs.Position() < size)
        return false;
    pts = stamp;
    ms.Clear();
    ms.CopyFrom(fs, size);
    return true;
}

bool TRecordFrame::Decode()
{
    // The recorder's own PNG form reads quickly; any other picture through Qt's decoder.
    if (std::optional<QImage> plain = DecodePlainRgbPng(ms.Memory(), size_t(ms.Size()))) {
        ms.Clear();
        bmpEx = std::move(*plain);
        return true;
    }
    QImage decoded;
    const bool ok = decoded.loadFromData(ms.Memory(), int(ms.Size()), "PNG");
    ms.Clear();
    if (!ok)
        return false;
    // Any colour type gives the 24-bit picture readers expect.
    bmpEx = decoded.convertToFormat(QImage::Format_BGR888);
    return true;
}
