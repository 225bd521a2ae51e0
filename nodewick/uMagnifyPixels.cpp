/*
 * Resamples, recolours, fills and pastes 24-bit pictures whose bytes lie in blue, green, red
 * order. A resample converts the picture if needed, fetches a context kept for its sizes and
 * kernel, copies the pixels into a padded frame, scales into a second one and copies the rows out
 * into a new QImage. Darkening and brightness with contrast each reduce to a table of 256 values
 * that one loop applies. The state kept between calls is the thread-local set of resample slots,
 * so threads share no contexts or frames.
 */
#include "uMagnifyPixels.h"

#include "FFmpegPictures.h"
#include "uNumberText.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// What one thread keeps between calls: a renderer resamples two pictures of fixed sizes on
// every frame, and making a bicubic context costs more than using it. The padded pictures are
// kept too (swscale's vector paths read and write past a plain row).
struct TResampleSlot {
    // The key of Ctx: a slot is reused only when all five values match.
    int SrcW = 0, SrcH = 0, DstW = 0, DstH = 0, Flags = 0;
    ff::Sws Ctx;
    ff::Frame Src;
    ff::Frame Dst;
    // The thread's clock at the last use. 0 means never used, so empty slots are filled before a
    // live context is dropped.
    uint64_t Used = 0;
};

// Keeps the four most recently used contexts of the thread. The reference is good until the next
// call on the same thread, which may give the slot to another key.
TResampleSlot& SlotFor(int srcW, int srcH, int dstW, int dstH, int flags)
{
    thread_local std::array<TResampleSlot, 4> kept;
    thread_local uint64_t clock = 0;
    TResampleSlot* oldest = &kept[0];
    for (TResampleSlot& slot : kept) {
        if (slot.Ctx && slot.SrcW == srcW && slot.SrcH == srcH && slot.DstW == dstW && slot.DstH == dstH
            && slot.Flags == flags) {
            slot.Used = ++clock;
            return slot;
        }
        // With Used values 5, 2, 7 and 0 the fourth slot is taken; on a tie the earlier one stays.
        if (slot.Used < oldest->Used)
            oldest = &slot;
    }
    // The reset frees the context of the evicted key. When swscale refuses, Ctx is null and the
    // slot matches no later lookup, so the same request is tried again next time.
    oldest->Ctx.reset(sws_getContext(srcW, srcH, AV_PIX_FMT_BGR24, dstW, dstH, AV_PIX_FMT_BGR24, flags, nullptr,
                                     nullptr, nullptr));
    oldest->SrcW = srcW;
    oldest->SrcH = srcH;
    oldest->DstW = dstW;
    oldest->DstH = dstH;
    oldest->Flags = flags;
    oldest->Used = ++clock;
    return *oldest;
}

// Takes 64 bits so that the caller's sum is clamped before it is narrowed to a byte.
uint8_t Clamp255(int64_t value)
{
    return uint8_t(std::clamp<int64_t>(value, 0, 255));
}

// Applies a table of 256 values to every byte of a 24-bit picture.
void ApplyTable(QImage& picture, const uint8_t (&table)[256])
{
    if (picture.format() != QImage::Format_BGR888)
        return;
    // Leaves out the padding at the end of a scan line: a picture 5 pixels wide has 15 colour
    // bytes in a row of 16.
    const int bytes = picture.width() * 3;
    for (int y = 0; y < picture.height(); ++y) {
        uint8_t* row = picture.scanLine(y);
        for (int x = 0; x < bytes; ++x)
            row[x] = table[row[x]];
    }
}

}  // namespace

// The names are compared exactly and with case, so "bi-linear" also ends at bicubic.
int MagnifyScaleFlags(const QString& interpolation)
{
    if (interpolation == QLatin1String("Nearest Neighbor"))
        return SWS_POINT;
    if (interpolation == QLatin1String("Bi-Linear"))
        return SWS_BILINEAR;
    return SWS_BICUBIC;
}

QSize FitInside(const QSize& picture, const QSize& box)
{
    if (picture.isEmpty() || box.isEmpty())
        return {};
    // The full width of the box is tried first. 1920 x 1080 in 300 x 300 gives a height of 168.75,
    // so 300 x 169; 1080 x 1920 would need a height of 533, so the height becomes 300 and the
    // width 169.
    const double aspect = double(picture.width()) / double(picture.height());
    int width = box.width();
    int height = int(RoundHalfEven(width / aspect));
    if (height > box.height()) {
        height = box.height();
        width = int(RoundHalfEven(height * aspect));
    }
    // A 1000 x 1 picture in a 100 x 100 box rounds to a height of 0, which is raised to 1.
    return {std::max(width, 1), std::max(height, 1)};
}

QImage ResamplePicture(const QImage& picture, int width, int height, const QString& interpolation)
{
    if (picture.isNull() || width <= 0 || height <= 0)
        return {};
    // Held until the end of the function, because the plane pointer below points into its pixels.
    const QImage source =
        picture.format() == QImage::Format_BGR888 ? picture : picture.convertToFormat(QImage::Format_BGR888);
    TResampleSlot& slot = SlotFor(source.width(), source.height(), width, height, MagnifyScaleFlags(interpolation));
    if (!slot.Ctx)
        return {};
    const uint8_t* planes[4] = {source.constBits(), nullptr, nullptr, nullptr};
    const int linesizes[4] = {int(source.bytesPerLine()), 0, 0, 0};
    // The steps run in this order and stop at the first failure. A scale that yields fewer rows
    // than asked counts as a failure too.
    if (!ff::CopyIntoPicture(slot.Src, planes, linesizes, source.width(), source.height(), AV_PIX_FMT_BGR24)
        || !ff::AllocPicture(slot.Dst, width, height, AV_PIX_FMT_BGR24)
        || ff::ScalePicture(slot.Ctx.get(), slot.Src.get(), slot.Dst.get()) != height)
        return {};
    QImage result(width, height, QImage::Format_BGR888);
    if (result.isNull())
        return {};
    // Copied row by row because the frame's line size and the QImage's can differ.
    for (int y = 0; y < height; ++y)
        std::memcpy(result.scanLine(y), slot.Dst->data[0] + ptrdiff_t(y) * slot.Dst->linesize[0], size_t(width) * 3);
    return result;
}

void DarkenPicture(QImage& picture, int darkness)
{
    // Darkness 80 gives a step of 204: 255 becomes 51, and 204 or less becomes 0.
    const int64_t step = RoundHalfEven(255.0 * darkness / 100.0);
    uint8_t table[256];
    for (int v = 0; v < 256; ++v)
        table[v] = Clamp255(v - step);
    ApplyTable(picture, table);
}

void AdjustBrightnessContrast(QImage& picture, int brightness, int contrast)
{
    // Returning here also spares a shared QImage the deep copy that scanLine would cause.
    if (brightness == 0 && contrast == 0)
        return;
    uint8_t table[256];
    for (int v = 0; v < 256; ++v) {
        // Brightness is clamped before contrast spreads the values around 128. With brightness 20
        // and contrast 50, 100 becomes 120 and then 116, while 200 becomes 220 and then 266,
        // clamped to 255.
        const int bright = Clamp255(int64_t(v) + brightness);
        table[v] = Clamp255(RoundHalfEven((bright - 128) * (100.0 + contrast) / 100.0 + 128.0));
    }
    ApplyTable(picture, table);
}

// 255 is pure red and 0xFF0000 pure blue; the top eight bits are ignored.
QColor ColorOfValue(uint32_t value)
{
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

void FillPicture(QImage& picture, const QRect& rect, const QColor& color)
{
    // Clipping comes before any scanLine call, so no row or column outside the picture is
    // addressed.
    const QRect area = rect.intersected(picture.rect());
    if (area.isEmpty() || picture.format() != QImage::Format_BGR888)
        return;
    const uint8_t pixel[3] = {uint8_t(color.blue()), uint8_t(color.green()), uint8_t(color.red())};
    uint8_t* first = picture.scanLine(area.top()) + ptrdiff_t(area.left()) * 3;
    // The first row is written pixel by pixel and then serves as the pattern that is copied whole
    // into the rows below.
    for (int x = 0; x < area.width(); ++x)
        std::memcpy(first + ptrdiff_t(x) * 3, pixel, 3);
    for (int y = area.top() + 1; y <= area.bottom(); ++y)
        std::memcpy(picture.scanLine(y) + ptrdiff_t(area.left()) * 3, first, size_t(area.width()) * 3);
}

void PastePicture(QImage& picture, const QImage& source, const QPoint& at)
{
    if (picture.format() != QImage::Format_BGR888 || source.isNull())
        return;
    const QImage bgr =
        source.format() == QImage::Format_BGR888 ? source : source.convertToFormat(QImage::Format_BGR888);
    // For a negative position the source is entered further in: at x = -10 the area starts at
    // column 0 and reads from source column 10. Without an overlap the area is empty and the loop
    // does not run.
    const QRect area = QRect(at, bgr.size()).intersected(picture.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        std::memcpy(picture.scanLine(y) + ptrdiff_t(area.left()) * 3,
                    bgr.constScanLine(y - at.y()) + ptrdiff_t(area.left() - at.x()) * 3, size_t(area.width()) * 3);
}
