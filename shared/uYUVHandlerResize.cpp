// TYUVHandler's geometric operations on packed buffers: crop, aspect-fit and exact resize, and
// letterbox.
#include "uYUVHandler.h"

#include "FFmpegPictures.h"
#include "TStream.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <cmath>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Where pixel (x, y) starts in one plane of a picture, by FFmpeg's own layout rules: the plane's
// widest pixel step, counted in chroma units when that step belongs to a chroma component (so a
// packed YUV pixel pair of 4 bytes sits at x / 2 * 4), and chroma rows on planes 1 and 2.
struct PlaneGeometry {
    int step = 0;
    int shiftW = 0;
    int shiftH = 0;
};

PlaneGeometry GeometryOf(const AVPixFmtDescriptor* desc, int plane)
{
    int maxStep[4] = {};
    int maxStepComp[4] = {};
    av_image_fill_max_pixsteps(maxStep, maxStepComp, desc);
    PlaneGeometry g;
    g.step = maxStep[plane];
    g.shiftW = (maxStepComp[plane] == 1 || maxStepComp[plane] == 2) ? desc->log2_chroma_w : 0;
    g.shiftH = (plane == 1 || plane == 2) ? desc->log2_chroma_h : 0;
    return g;
}

int64_t PlaneOffset(const PlaneGeometry& g, int x, int y, int linesize)
{
    return int64_t(y >> g.shiftH) * linesize + int64_t(x >> g.shiftW) * g.step;
}

constexpr unsigned kRefusedFlags = AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL;

// The default colours of the classic Windows scheme, by system-colour index, as $00BBGGRR.
// Settings written on Windows may name a system colour (top bit set) as the background.
constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b)
{
    return r | (g << 8) | (b << 16);
}
constexpr uint32_t kSystemColours[] = {
    Rgb(212, 208, 200),  // scroll bar
    Rgb(58, 110, 165),   // desktop
    Rgb(10, 36, 106),    // active caption
    Rgb(128, 128, 128),  // inactive caption
    Rgb(212, 208, 200),  // menu
    Rgb(255, 255, 255),  // window
    Rgb(0, 0, 0),        // window frame
    Rgb(0, 0, 0),        // menu text
    Rgb(0, 0, 0),        // window text
    Rgb(255, 255, 255),  // caption text
    Rgb(212, 208, 200),  // active border
    Rgb(212, 208, 200),  // inactive border
    Rgb(128, 128, 128),  // application workspace
    Rgb(10, 36, 106),    // highlight
    Rgb(255, 255, 255),  // highlight text
    Rgb(212, 208, 200),  // button face
    Rgb(128, 128, 128),  // button shadow
    Rgb(128, 128, 128),  // grey text
    Rgb(0, 0, 0),        // button text
    Rgb(212, 208, 200),  // inactive caption text
    Rgb(255, 255, 255),  // button highlight
    Rgb(64, 64, 64),     // 3D dark shadow
    Rgb(212, 208, 200),  // 3D light
    Rgb(0, 0, 0),        // info text
    Rgb(255, 255, 225),  // info background
    Rgb(181, 181, 181),  // alternate button face
    Rgb(0, 0, 200),      // hot-tracking
    Rgb(166, 202, 240),  // gradient active caption
    Rgb(192, 192, 192),  // gradient inactive caption
    Rgb(10, 36, 106),    // menu highlight
    Rgb(212, 208, 200),  // menu bar
};

bool ColorToRGB(int color, uint32_t& rgb)
{
    if (color >= 0) {
        rgb = uint32_t(color) & 0xFFFFFF;
        return true;
    }
    const uint32_t index = uint32_t(color) & 0xFF;
    if (index >= std::size(kSystemColours))
        return false;
    rgb = kSystemColours[index];
    return true;
}

int InterpolationFlags(TScaleInterpolation interpolation)
{
    switch (interpolation) {
    case TScaleInterpolation::siNearest: return SWS_POINT;
    case TScaleInterpolation::siBilinear: return SWS_BILINEAR;
    case TScaleInterpolation::siBicubic: return SWS_BICUBIC;
    case TScaleInterpolation::siArea: return SWS_AREA;
    case TScaleInterpolation::siLanczos4: return SWS_LANCZOS;
    }
    return SWS_BILINEAR;
}

// Fills a whole padded picture with one colour, the way the scaler draws a 2 x 2 picture of it.
bool FillBackground(uint32_t rgb, ff::Frame& canvas)
{
    uint8_t pixels[12];
    for (int i = 0; i < 4; ++i) {
        pixels[3 * i] = uint8_t(rgb >> 16);
        pixels[3 * i + 1] = uint8_t(rgb >> 8);
        pixels[3 * i + 2] = uint8_t(rgb);
    }
    ff::Frame source;
    if (!ff::CopyPackedIntoPicture(source, pixels, sizeof pixels, 2, 2, AV_PIX_FMT_BGR24))
        return false;
    ff::Sws ctx(sws_getContext(2, 2, AV_PIX_FMT_BGR24, canvas->width, canvas->height, AVPixelFormat(canvas->format),
                               SWS_POINT, nullptr, nullptr, nullptr));
    return ctx && ff::ScalePicture(ctx.get(), source.get(), canvas.get()) == canvas->height;
}

// What letterboxing keeps between calls, as making a Lanczos context takes longer than scaling a
// picture with it: scaler contexts by geometry, format and flags, and packed background pictures
// by size, format and colour. A context is lent to one caller at a time (swscale contexts are not
// shared between threads) and given back afterwards; a background is shared read-only. Both
// stores are bounded: the entries used least recently go first.
class TLetterBoxStore {
public:
    struct ScalerKey {
        int srcW, srcH, dstW, dstH, flags;
        AVPixelFormat format;
        bool operator==(const ScalerKey&) const = default;
    };
    struct BackgroundKey {
        int width, height;
        AVPixelFormat format;
        uint32_t rgb;
        bool operator==(const BackgroundKey&) const = default;
    };
    using Background = std::shared_ptr<const std::vector<uint8_t>>;

    static constexpr size_t kScalers = 8;
    static constexpr size_t kBackgrounds = 4;

    // A context of this kind that no other caller holds: a kept one or a new one.
    ff::Sws TakeScaler(const ScalerKey& key)
    {
        {
            std::lock_guard lock(m_lock);
            for (auto it = m_scalers.begin(); it != m_scalers.end(); ++it)
                if (it->first == key) {
                    ff::Sws ctx = std::move(it->second);
                    m_scalers.erase(it);
                    return ctx;
                }
        }
        return ff::Sws(sws_getContext(key.srcW, key.srcH, key.format, key.dstW, key.dstH, key.format, key.flags,
                                      nullptr, nullptr, nullptr));
    }

    void GiveBack(const ScalerKey& key, ff::Sws ctx)
    {
        std::lock_guard lock(m_lock);
        m_scalers.emplace_front(key, std::move(ctx));
        if (m_scalers.size() > kScalers)
            m_scalers.pop_back();
    }

    // The whole output picture in the background colour, packed; null when it can't be made.
    Background BackgroundOf(const BackgroundKey& key, int size)
    {
        {
            std::lock_guard lock(m_lock);
            for (auto it = m_backgrounds.begin(); it != m_backgrounds.end(); ++it)
                if (it->first == key) {
                    m_backgrounds.splice(m_backgrounds.begin(), m_backgrounds, it);
                    return it->second;
                }
        }
        ff::Frame canvas;
        auto packed = std::make_shared<std::vector<uint8_t>>(size_t(size));
        if (!ff::AllocPicture(canvas, key.width, key.height, key.format) || !FillBackground(key.rgb, canvas)
            || !ff::CopyPictureToPacked(canvas.get(), packed->data(), size))
            return nullptr;
        std::lock_guard lock(m_lock);
        m_backgrounds.emplace_front(key, packed);
        if (m_backgrounds.size() > kBackgrounds)
            m_backgrounds.pop_back();
        return packed;
    }

private:
    std::mutex m_lock;
    std::list<std::pair<ScalerKey, ff::Sws>> m_scalers;           // most recently given back first
    std::list<std::pair<BackgroundKey, Background>> m_backgrounds;  // most recently used first
};

TLetterBoxStore& LetterBoxStore()
{
    static TLetterBoxStore store;
    return store;
}

}  // namespace

bool TYUVHandler::CropYUVEx(const uint8_t* ptr, int ptrSize, int srcW, int srcH, AVPixelFormat srcFormat,
                            int x, int y, int w, int h, uint8_t* ptrDst, int ptrDstSize, int& ptrActualSize)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(srcFormat);
    if (!ptr || !ptrDst || !desc || (desc->flags & kRefusedFlags))
        return false;
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || int64_t(x) + w > srcW || int64_t(y) + h > srcH)
        return false;
    const int srcSize = GetYUVSize(srcW, srcH, srcFormat);
    const int dstSize = GetYUVSize(w, h, srcFormat);
    if (srcSize <= 0 || ptrSize < srcSize || dstSize <= 0 || ptrDstSize < dstSize)
        return false;

    uint8_t* src[4] = {};
    int srcLines[4] = {};
    uint8_t* dst[4] = {};
    int dstLines[4] = {};
    if (av_image_fill_arrays(src, srcLines, ptr, srcFormat, srcW, srcH, 1) < 0
        || av_image_fill_arrays(dst, dstLines, ptrDst, srcFormat, w, h, 1) < 0)
        return false;
    for (int plane = 0; plane < 4 && dst[plane]; ++plane) {
        const PlaneGeometry g = GeometryOf(desc, plane);
        const int rows = AV_CEIL_RSHIFT(h, g.shiftH);
        const uint8_t* from = src[plane] + PlaneOffset(g, x, y, srcLines[plane]);
        for (int r = 0; r < rows; ++r)
            std::memcpy(dst[plane] + int64_t(r) * dstLines[plane], from + int64_t(r) * srcLines[plane],
                        size_t(dstLines[plane]));
    }
    ptrActualSize = dstSize;
    return true;
}

bool TYUVHandler::CropYUV(const uint8_t* ptr, int ptrSize, int srcW, int srcH, AVPixelFormat srcFormat, int x,
                          int y, int w, int h, uint8_t* ptrDst, int ptrDstSize)
{
    int actual = 0;
    return CropYUVEx(ptr, ptrSize, srcW, srcH, srcFormat, x, y, w, h, ptrDst, ptrDstSize, actual);
}

void TYUVHandler::AspectFit(int srcW, int srcH, int trgW, int trgH, int& w, int& h)
{
    const double aspect = double(srcW) / srcH;
    // Halves to even (the default rounding mode), as everywhere in the suite.
    w = trgW;
    h = int(std::nearbyint(trgW / aspect));
    if (h > trgH) {
        h = trgH;
        w = int(std::nearbyint(trgH * aspect));
    }
    // Encoders of 4:2:0 pictures need even sides.
    w += w & 1;
    h += h & 1;
}

// The caller holds the lock.
int TYUVHandler::ScaleIntoWorkBuffer(const uint8_t* ptr, int SrcW, int SrcH, AVPixelFormat SrcFormat, int TrgW,
                                     int TrgH, int& pictureSize)
{
    pictureSize = GetYUVSize(TrgW, TrgH, SrcFormat);
    const int srcSize = GetYUVSize(SrcW, SrcH, SrcFormat);
    if (pictureSize <= 0 || srcSize <= 0)
        return -1;
    if (m_ptr.size() < size_t(pictureSize))
        m_ptr.resize(size_t(pictureSize));
    const int rows = ScalePacked(ptr, srcSize, SrcW, SrcH, SrcFormat, TrgW, TrgH, SrcFormat, SWS_LANCZOS);
    if (rows < 0 || !ff::CopyPictureToPacked(m_scaleTarget.get(), m_ptr.data(), pictureSize))
        return -1;
    return rows;
}

bool TYUVHandler::ResizeYUV(const uint8_t* ptr, int64_t ptrSize, int SrcW, int SrcH, AVPixelFormat SrcFormat,
                            TMemoryStream* ms, int& TrgW, int& TrgH)
{
    std::lock_guard lock(m_Lock);
    if (!ptr || !ms || ptrSize <= 0 || SrcW <= 0 || SrcH <= 0 || TrgW <= 0 || TrgH <= 0)
        return false;
    const int srcSize = GetYUVSize(SrcW, SrcH, SrcFormat);
    if (srcSize <= 0 || ptrSize < srcSize)
        return false;
    AspectFit(SrcW, SrcH, TrgW, TrgH, TrgW, TrgH);
    int pictureSize = 0;
    const int rows = ScaleIntoWorkBuffer(ptr, SrcW, SrcH, SrcFormat, TrgW, TrgH, pictureSize);
    if (rows < 0)
        return false;
    ms->WriteBuffer(m_ptr.data(), pictureSize);
    return rows == TrgH;
}

bool TYUVHandler::ResizeYUVEx(const uint8_t* ptrSrc, int64_t ptrSrcSize, int SrcW, int SrcH,
                              AVPixelFormat SrcFormat, uint8_t* ptrDst, int ptrDstSize, int TrgW, int TrgH)
{
    std::lock_guard lock(m_Lock);
    if (!ptrSrc || !ptrDst || ptrSrcSize <= 0 || ptrDstSize <= 0 || SrcW <= 0 || SrcH <= 0 || TrgW <= 0
        || TrgH <= 0 || (TrgH & 1))
        return false;
    const int srcSize = GetYUVSize(SrcW, SrcH, SrcFormat);
    if (srcSize <= 0 || ptrSrcSize < srcSize || ptrDstSize != GetYUVSize(TrgW, TrgH, SrcFormat))
        return false;
    int pictureSize = 0;
    const int rows = ScaleIntoWorkBuffer(ptrSrc, SrcW, SrcH, SrcFormat, TrgW, TrgH, pictureSize);
    if (rows < 0)
        return false;
    std::memcpy(ptrDst, m_ptr.data(), size_t(pictureSize));
    return rows == TrgH;
}

bool TYUVHandler::LetterBoxScale(const uint8_t* ptr, int ptrSize, int SourceWidth, int SourceHeight,
                                 AVPixelFormat SourceFormat, int DesiredWidth, int DesiredHeight, int bkColor,
                                 bool bWholeStep, TScaleInterpolation Interpolation, std::vector<uint8_t>& pOut)
{
    if (!ptr || SourceWidth <= 0 || SourceHeight <= 0 || DesiredWidth <= 0 || DesiredHeight <= 0)
        return false;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(SourceFormat);
    if (!desc || (desc->flags & (kRefusedFlags | AV_PIX_FMT_FLAG_RGB)))
        return false;
    const int srcSize = GetYUVSize(SourceWidth, SourceHeight, SourceFormat);
    const int outSize = GetYUVSize(DesiredWidth, DesiredHeight, SourceFormat);
    if (srcSize <= 0 || srcSize > ptrSize || outSize <= 0)
        return false;

    int fw = DesiredWidth, fh = DesiredHeight;
    const int64_t wide = int64_t(SourceWidth) * DesiredHeight;
    const int64_t high = int64_t(SourceHeight) * DesiredWidth;
    if (wide != high) {
        const int k = std::min(DesiredWidth / SourceWidth, DesiredHeight / SourceHeight);
        if (bWholeStep && k >= 1) {
            fw = SourceWidth * k;
            fh = SourceHeight * k;
        } else if (wide < high) {
            fh = DesiredHeight;
            fw = std::max(1, int(wide / SourceHeight));
        } else {
            fw = DesiredWidth;
            fh = std::max(1, int(int64_t(SourceHeight) * DesiredWidth / SourceWidth));
        }
    }

    // The inner picture is scaled on its own and copied in, so the scaler never writes beside it.
    ff::Frame source, inner;
    if (!ff::CopyPackedIntoPicture(source, ptr, ptrSize, SourceWidth, SourceHeight, SourceFormat)
        || !ff::AllocPicture(inner, fw, fh, SourceFormat))
        return false;
    TLetterBoxStore& store = LetterBoxStore();
    const TLetterBoxStore::ScalerKey key{SourceWidth, SourceHeight, fw, fh, InterpolationFlags(Interpolation),
                                         SourceFormat};
    ff::Sws ctx = store.TakeScaler(key);
    if (!ctx || ff::ScalePicture(ctx.get(), source.get(), inner.get()) != fh)
        return false;
    store.GiveBack(key, std::move(ctx));

    if (pOut.size() < size_t(outSize))
        pOut.resize(size_t(outSize));
    int ox = 0, oy = 0;
    if (fw != DesiredWidth || fh != DesiredHeight) {
        uint32_t rgb = 0;
        if (!ColorToRGB(bkColor, rgb))
            return false;
        const TLetterBoxStore::Background background =
            store.BackgroundOf({DesiredWidth, DesiredHeight, SourceFormat, rgb}, outSize);
        if (!background)
            return false;
        std::memcpy(pOut.data(), background->data(), size_t(outSize));
        // Centred, then down to the chroma grid as ffmpeg's pad filter places it: an odd offset
        // would put subsampled chroma (or a packed pixel pair) half a sample off.
        ox = ((DesiredWidth - fw) / 2) & ~((1 << desc->log2_chroma_w) - 1);
        oy = ((DesiredHeight - fh) / 2) & ~((1 << desc->log2_chroma_h) - 1);
    }
    uint8_t* planes[4] = {};
    int lines[4] = {};
    if (av_image_fill_arrays(planes, lines, pOut.data(), SourceFormat, DesiredWidth, DesiredHeight, 1) < 0)
        return false;
    uint8_t* at[4] = {};
    for (int plane = 0; plane < 4 && planes[plane]; ++plane) {
        const PlaneGeometry g = GeometryOf(desc, plane);
        if (g.step < 1)
            return false;
        at[plane] = planes[plane] + PlaneOffset(g, ox, oy, lines[plane]);
    }
    av_image_copy(at, lines, const_cast<const uint8_t**>(inner->data), inner->linesize, SourceFormat, fw, fh);
    return true;
}
