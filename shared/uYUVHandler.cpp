/*
 * Converts YUV pictures, given as FFmpeg frames or tightly packed buffers, to BGR bitmaps,
 * optionally flipped, greyed or rotated, and also packs, keeps and compares pictures. Packed input
 * and adjusted pictures are first written to m_readFrame; bitmap conversions then run through
 * ScaleToBitmap, ScaleFrame and PrepareConverter, which share one cached swscale context and the
 * scratch picture m_scaleTarget. The bitmap entry points hold m_Lock while they use these members.
 * A colour setting of -1 means no override, and other values replace the tags of the frames they
 * are applied to.
 */
#include "uYUVHandler.h"

#include "FFmpegPictures.h"
#include "TStream.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Applies to source and target sides alike. At this limit a BGR row takes 30000 bytes and a whole
// bitmap 300 million, so both still fit an int.
constexpr int kMaxBitmapSide = 10000;

bool SideInRange(int side)
{
    return side >= 1 && side <= kMaxBitmapSide;
}

// The three planes of an 8-bit 4:2:0 picture. Chroma sizes round up, as FFmpeg lays them out,
// so odd sizes keep the V plane where FFmpeg put it and reach the last chroma column and row.
struct Planes420 {
    // Index 0 is luma, 1 and 2 are chroma. The pointers refer to memory owned by the caller's
    // buffer or frame, so this struct must not outlive it.
    uint8_t* data[3] = {};
    // Bytes from one row to the next: the plane width in a packed buffer, the linesize in a frame,
    // where padding may follow each row.
    ptrdiff_t stride[3] = {};
    int width[3] = {};
    int height[3] = {};
};

// Fills in the sizes only; data and stride stay zero until the caller sets them. A width of 33
// gives chroma planes 17 wide, where plain halving would give 16 and lose the last column.
Planes420 Layout420(int width, int height)
{
    Planes420 p;
    p.width[0] = width;
    p.height[0] = height;
    p.width[1] = p.width[2] = AV_CEIL_RSHIFT(width, 1);
    p.height[1] = p.height[2] = AV_CEIL_RSHIFT(height, 1);
    return p;
}

// Computed in 64 bits so that large sides do not overflow before the comparison with the buffer
// size. A 5x3 picture takes 15 luma bytes and twice 3x2 chroma bytes, 27 in all.
int64_t PackedSize420(int width, int height)
{
    const Planes420 p = Layout420(width, height);
    return int64_t(width) * height + 2 * int64_t(p.width[1]) * p.height[1];
}

// The planes of a packed 4:2:0 buffer, or false when the buffer does not hold the whole picture.
std::optional<Planes420> PackedPlanes420(uint8_t* ptr, int64_t ptrSize, int width, int height)
{
    if (!ptr || ptrSize <= 0 || width <= 0 || height <= 0 || ptrSize < PackedSize420(width, height))
        return std::nullopt;
    Planes420 p = Layout420(width, height);
    // The planes follow each other without gaps: at 5x3 the luma starts at byte 0 and the chroma
    // planes at 15 and 21.
    uint8_t* at = ptr;
    for (int i = 0; i < 3; ++i) {
        p.data[i] = at;
        p.stride[i] = p.width[i];
        at += int64_t(p.width[i]) * p.height[i];
    }
    return p;
}

// Checks sizes and plane pointers but not the pixel format, so callers must pass 8-bit 4:2:0
// frames only. With another layout the chroma sizes worked out here would not fit the planes.
std::optional<Planes420> FramePlanes420(AVFrame* frame)
{
    if (!frame || frame->width <= 0 || frame->height <= 0 || !frame->data[0] || !frame->data[1]
        || !frame->data[2])
        return std::nullopt;
    Planes420 p = Layout420(frame->width, frame->height);
    for (int i = 0; i < 3; ++i) {
        p.data[i] = frame->data[i];
        p.stride[i] = frame->linesize[i];
    }
    return p;
}

// Mirrors left to right in place. Only the visible width of each row is reversed; reversing the
// whole stride would pull padding bytes into the picture.
void ReverseRows(const Planes420& p)
{
    for (int i = 0; i < 3; ++i)
        for (int y = 0; y < p.height[i]; ++y) {
            uint8_t* row = p.data[i] + y * p.stride[i];
            std::reverse(row, row + p.width[i]);
        }
}

void SwapRows(const Planes420& p)
{
    // Stops at half the height, since each swap settles two rows. With five rows, 0 and 4 then 1
    // and 3 change places, and the middle row stays.
    for (int i = 0; i < 3; ++i)
        for (int y = 0; y < p.height[i] / 2; ++y) {
            uint8_t* top = p.data[i] + y * p.stride[i];
            uint8_t* bottom = p.data[i] + (p.height[i] - 1 - y) * p.stride[i];
            std::swap_ranges(top, top + p.width[i], bottom);
        }
}

// 128 is the zero point of 8-bit chroma, so colour disappears while the luma plane keeps its
// brightness values.
void GreyChroma(const Planes420& p)
{
    for (int i = 1; i < 3; ++i)
        for (int y = 0; y < p.height[i]; ++y)
            std::memset(p.data[i] + y * p.stride[i], 128, size_t(p.width[i]));
}

// dst[x][y] = src[y][x] for a w x h source; either stride may be negative to flip the result.
// Done in 8x8 tiles so both sides stay in cache.
void Transpose(const uint8_t* src, ptrdiff_t ss, uint8_t* dst, ptrdiff_t ds, int w, int h)
{
    int y = 0;
#if defined(__SSE2__)
    // Interleaving bytes, then pairs, then groups of four turns eight rows into eight columns.
    // With rows a to h, t0 begins a0 b0 a1 b1, u0 begins a0 b0 c0 d0, and v[0] holds a0 to h0
    // followed by a1 to h1.
    for (; y + 8 <= h; y += 8) {
        int x = 0;
        for (; x + 8 <= w; x += 8) {
            const uint8_t* s = src + y * ss + x;
            const __m128i r0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
            const __m128i r1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + ss));
            const __m128i r2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 2 * ss));
            const __m128i r3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 3 * ss));
            const __m128i r4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 4 * ss));
            const __m128i r5 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 5 * ss));
            const __m128i r6 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 6 * ss));
            const __m128i r7 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 7 * ss));
            const __m128i t0 = _mm_unpacklo_epi8(r0, r1);
            const __m128i t1 = _mm_unpacklo_epi8(r2, r3);
            const __m128i t2 = _mm_unpacklo_epi8(r4, r5);
            const __m128i t3 = _mm_unpacklo_epi8(r6, r7);
            const __m128i u0 = _mm_unpacklo_epi16(t0, t1);
            const __m128i u1 = _mm_unpackhi_epi16(t0, t1);
            const __m128i u2 = _mm_unpacklo_epi16(t2, t3);
            const __m128i u3 = _mm_unpackhi_epi16(t2, t3);
            const __m128i v[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2),
                                  _mm_unpacklo_epi32(u1, u3), _mm_unpackhi_epi32(u1, u3)};
            // v[k] carries source columns 2k and 2k+1, so its low half goes to output row x+2k and
            // its high half to the row after. Loads and stores move eight bytes each, so nothing
            // outside the tile is read or written, even at the picture's edge.
            uint8_t* d = dst + x * ds + y;
            for (int k = 0; k < 4; ++k) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(d + (2 * k) * ds), v[k]);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(d + (2 * k + 1) * ds), _mm_srli_si128(v[k], 8));
            }
        }
        // The columns left over when w is no multiple of 8, for these eight rows. A 17x9 plane has
        // two tiles and one such column, and its ninth row falls to the loop below.
        for (; x < w; ++x)
            for (int yy = y; yy < y + 8; ++yy)
                dst[x * ds + yy] = src[yy * ss + x];
    }
#endif
    // Takes the last h % 8 rows, or the whole plane when SSE2 is not available.
    for (; y < h; ++y)
        for (int x = 0; x < w; ++x)
            dst[x * ds + y] = src[y * ss + x];
}

struct ColourName {
    const char* text;
    int value;
};

// The first name of the table that the text contains, or -1.
int FirstContained(const QString& text, const ColourName* names, size_t count)
{
    // Table order decides, not the position in the text or the length of the match, so entries
    // must not be reordered without checking which names contain others.
    for (size_t i = 0; i < count; ++i)
        if (text.contains(QLatin1String(names[i].text)))
            return names[i].value;
    return -1;
}

// FFmpeg's own name for a colour value, as ffprobe prints it; -1 for none.
int FFmpegColourValue(int (*fromName)(const char*), const QString& text)
{
    // FFmpeg lists these words among its names, with values that are not negative; without this
    // test they would pass as real settings and replace an earlier one.
    if (text == QLatin1String("unknown") || text == QLatin1String("reserved"))
        return -1;
    const int value = fromName(text.toUtf8().constData());
    return value < 0 ? -1 : value;
}

// Sum of absolute differences over one row. The 64-bit result lets callers add up whole pictures:
// 10000x10000 samples differing by 255 come to 25.5 billion.
int64_t ScanlineSad(const uint8_t* a, const uint8_t* b, int width)
{
    int64_t sum = 0;
    for (int x = 0; x < width; ++x)
        sum += std::abs(int(a[x]) - int(b[x]));
    return sum;
}

}  // namespace

// ColorValue goes to matrix, transfer and primaries alike, while the range starts without an
// override whatever is passed.
TYUVHandler::TYUVHandler(int ColorValue)
    : m_ColorSpace(ColorValue), m_ColorRange(-1), m_ColorTransfer(ColorValue), m_ColorPrimatives(ColorValue)
{
}

TYUVHandler::~TYUVHandler() = default;

// ---------------------------------------------------------------------------------------------
// Colour settings

void TYUVHandler::SetColorSpace(const QString& str)
{
    if (str.isEmpty())
        return;
    static constexpr ColourName kNames[] = {
        {"bt709", AVCOL_SPC_BT709},       {"smpte170m", AVCOL_SPC_SMPTE170M},
        {"smpte240m", AVCOL_SPC_SMPTE240M}, {"bt2020nc", AVCOL_SPC_BT2020_NCL},
        {"bt2020c", AVCOL_SPC_BT2020_CL},
    };
    // FFmpeg's own name has precedence; the table then catches a known name inside longer text.
    // Both comparisons are case-sensitive, and text that matches neither leaves the current
    // setting alone.
    int value = FFmpegColourValue(av_color_space_from_name, str);
    if (value < 0)
        value = FirstContained(str, kNames, std::size(kNames));
    if (value >= 0)
        m_ColorSpace = value;
}

void TYUVHandler::SetColorInformation(const QString& sClrRange, const QString& sClrSpace,
                                      const QString& sClrTransfer, const QString& sClrPrimatives)
{
    // Empty and "unknown" both mean that nothing is known, so a setting made earlier survives.
    // Each of the details is judged separately.
    auto wanted = [](const QString& text) { return !text.isEmpty() && text != QLatin1String("unknown"); };

    const QString range = sClrRange.toLower();
    if (wanted(range)) {
        int value = FFmpegColourValue(av_color_range_from_name, range);
        if (value < 0) {
            // FFmpeg calls the two ranges "tv" and "pc" only, so "mpeg" and "jpeg" have to be
            // recognised here.
            if (range == QLatin1String("tv") || range == QLatin1String("mpeg"))
                value = AVCOL_RANGE_MPEG;
            else if (range == QLatin1String("pc") || range == QLatin1String("jpeg"))
                value = AVCOL_RANGE_JPEG;
        }
        if (value >= 0)
            m_ColorRange = value;
    }

    const QString space = sClrSpace.toLower();
    if (wanted(space)) {
        static constexpr ColourName kNames[] = {
            {"bt709", AVCOL_SPC_BT709},          {"fcc", AVCOL_SPC_FCC},
            {"bt470", AVCOL_SPC_BT470BG},        {"smpte170", AVCOL_SPC_SMPTE170M},
            {"smpte240", AVCOL_SPC_SMPTE240M},   {"ycgco", AVCOL_SPC_YCGCO},
            {"ycocg", AVCOL_SPC_YCOCG},          {"bt2020n", AVCOL_SPC_BT2020_NCL},
            {"bt2020c", AVCOL_SPC_BT2020_CL},    {"smpte2085", AVCOL_SPC_SMPTE2085},
            {"chromanc", AVCOL_SPC_CHROMA_DERIVED_NCL}, {"chromac", AVCOL_SPC_CHROMA_DERIVED_CL},
            {"ictcp", AVCOL_SPC_ICTCP},
        };
        int value = FFmpegColourValue(av_color_space_from_name, space);
        if (value < 0) {
            SetColorSpace(space);
            value = FirstContained(space, kNames, std::size(kNames));
        }
        if (value >= 0)
            m_ColorSpace = value;
    }

    const QString transfer = sClrTransfer.toLower();
    if (wanted(transfer)) {
        // "logsqrt" before "log": the longer name holds the shorter one.
        static constexpr ColourName kNames[] = {
            {"bt709", AVCOL_TRC_BT709},          {"gamma22", AVCOL_TRC_GAMMA22},
            {"gamma28", AVCOL_TRC_GAMMA28},      {"smpte170", AVCOL_TRC_SMPTE170M},
            {"smpte240", AVCOL_TRC_SMPTE240M},   {"linear", AVCOL_TRC_LINEAR},
            {"logsqrt", AVCOL_TRC_LOG_SQRT},     {"log", AVCOL_TRC_LOG},
            {"iec61966_2_4", AVCOL_TRC_IEC61966_2_4}, {"bt1361ecg", AVCOL_TRC_BT1361_ECG},
            {"iec61966_2_1", AVCOL_TRC_IEC61966_2_1}, {"bt2020_10", AVCOL_TRC_BT2020_10},
            {"bt2020_12", AVCOL_TRC_BT2020_12},  {"smpte2084", AVCOL_TRC_SMPTE2084},
            {"smptest2084", AVCOL_TRC_SMPTEST2084}, {"smpte428", AVCOL_TRC_SMPTE428},
            {"smptest428_1", AVCOL_TRC_SMPTEST428_1}, {"arib_std_b67", AVCOL_TRC_ARIB_STD_B67},
        };
        int value = FFmpegColourValue(av_color_transfer_from_name, transfer);
        if (value < 0)
            value = FirstContained(transfer, kNames, std::size(kNames));
        if (value >= 0)
            m_ColorTransfer = value;
    }
    // The primaries only travel with frames the caller describes; nothing here converts by them.
    Q_UNUSED(sClrPrimatives);
}

// Dropping the context makes the next PrepareConverter build a new one, which reads m_ColorSpace
// afresh.
void TYUVHandler::ResetConverter()
{
    // PrepareConverter gets here while the bitmap entry points already hold m_Lock on the same
    // thread, so the mutex has to be a recursive one; a plain one would deadlock.
    std::lock_guard lock(m_Lock);
    m_ptrConverter.reset();
    m_ctxFormat = m_ctxDstFormat = -1;
    m_ctxWidth = m_ctxHeight = m_ctxDstWidth = m_ctxDstHeight = m_ctxFlags = 0;
}

// Changes the tags in the given frame and no pixels. Fields whose setting is -1 keep what the
// frame already says.
void TYUVHandler::ApplyColorOverrides(AVFrame* frame) const
{
    if (m_ColorSpace != -1)
        frame->colorspace = AVColorSpace(m_ColorSpace);
    if (m_ColorRange != -1)
        frame->color_range = AVColorRange(m_ColorRange);
    if (m_ColorTransfer != -1)
        frame->color_trc = AVColorTransferCharacteristic(m_ColorTransfer);
    if (m_ColorPrimatives != -1)
        frame->color_primaries = AVColorPrimaries(m_ColorPrimatives);
}

// Makes m_ptrConverter fit the wanted conversion, reusing it when sizes, formats, flags and source
// range all equal the recorded ones. The range counts because the same format can carry limited or
// full range, and the two need different scaling to RGB.
bool TYUVHandler::PrepareConverter(int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH,
                                   AVPixelFormat dstFormat, int flags, AVColorRange srcRange)
{
    if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0)
        return false;
    if (m_ptrConverter && srcW == m_ctxWidth && srcH == m_ctxHeight && srcFormat == m_ctxFormat
        && srcRange == m_ctxRange && dstW == m_ctxDstWidth && dstH == m_ctxDstHeight && dstFormat == m_ctxDstFormat
        && flags == m_ctxFlags)
        return true;
    // A fresh context whenever anything recorded differs. sws_getCachedContext would compare
    // against the normalised format (yuvj420p as yuv420p) and keep a full-range converter for a
    // limited-range picture of the same size.
    ResetConverter();
    m_ptrConverter.reset(sws_getContext(srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, nullptr, nullptr,
                                        nullptr));
    if (!m_ptrConverter)
        return false;
    // The colour matrix and range serve the conversion to bitmaps only: on a YUV to YUV scale the
    // same details would also stretch limited range to full and store it as limited.
    const AVPixFmtDescriptor* dstDesc = av_pix_fmt_desc_get(dstFormat);
    if ((m_ColorSpace != -1 || srcRange == AVCOL_RANGE_JPEG) && dstDesc && (dstDesc->flags & AV_PIX_FMT_FLAG_RGB)) {
        int *inverse = nullptr, *table = nullptr;
        int srcFull = 0, dstFull = 0, brightness = 0, contrast = 0, saturation = 0;
        // The current details are fetched first because the setter takes them all at once;
        // brightness, contrast, saturation and the target range go back unchanged. When swscale
        // cannot report them, the context keeps its defaults.
        if (sws_getColorspaceDetails(m_ptrConverter.get(), &inverse, &srcFull, &table, &dstFull, &brightness,
                                     &contrast, &saturation)
            >= 0) {
            // With only a full-range source and no matrix override, the tables just fetched stay
            // in use.
            if (m_ColorSpace != -1)
                inverse = table = const_cast<int*>(sws_getCoefficients(m_ColorSpace));
            // A picture that says it is full range is read as such, as ffmpeg's scale filter does.
            if (srcRange == AVCOL_RANGE_JPEG)
                srcFull = 1;
            sws_setColorspaceDetails(m_ptrConverter.get(), inverse, srcFull, table, dstFull, brightness, contrast,
                                     saturation);
        }
    }
    // Recorded only once the context exists. After a failed creation m_ptrConverter is null, so
    // the next call tries again whatever these fields hold.
    m_ctxWidth = srcW;
    m_ctxHeight = srcH;
    m_ctxFormat = srcFormat;
    m_ctxRange = srcRange;
    m_ctxDstWidth = dstW;
    m_ctxDstHeight = dstH;
    m_ctxDstFormat = dstFormat;
    m_ctxFlags = flags;
    return true;
}

// Leaves the result in m_scaleTarget, where it stays until the next scale overwrites it. Returns
// -1 when a step before the scaling fails; ScaleToBitmap accepts only a return equal to the target
// height. The converter is described by the original frame, while the pixels are read from what
// ReadablePicture returns.
int TYUVHandler::ScaleFrame(const AVFrame* frame, int dstW, int dstH, AVPixelFormat dstFormat, int flags)
{
    if (!frame)
        return -1;
    const AVFrame* source = ff::ReadablePicture(frame, m_scaleSource);
    if (!source
        || !PrepareConverter(frame->width, frame->height, AVPixelFormat(frame->format), dstW, dstH, dstFormat, flags,
                             frame->color_range)
        || !ff::AllocPicture(m_scaleTarget, dstW, dstH, dstFormat))
        return -1;
    return ff::ScalePicture(m_ptrConverter.get(), source, m_scaleTarget.get());
}

// Goes through m_readFrame, so whatever picture that held is replaced, and the handler's colour
// overrides apply to the packed data.
int TYUVHandler::ScalePacked(const uint8_t* ptr, int64_t ptrSize, int srcW, int srcH, AVPixelFormat srcFormat,
                             int dstW, int dstH, AVPixelFormat dstFormat, int flags)
{
    if (!WrapYUVBuffer(ptr, ptrSize, srcW, srcH, srcFormat))
        return -1;
    return ScaleFrame(m_readFrame.get(), dstW, dstH, dstFormat, flags);
}

// ---------------------------------------------------------------------------------------------
// Conversion to bitmaps

bool TYUVHandler::ScaleToBitmap(const AVFrame* frame, TIEBitmap& bitmap, int width, int height)
{
    if (!frame || !SideInRange(frame->width) || !SideInRange(frame->height) || !SideInRange(width)
        || !SideInRange(height))
        return false;
    // Fast bilinear scales. At the frame's own size the bitmap is what ffmpeg itself gives (its
    // default, accurate path): where libswscale has no exact converter for the format or size (an
    // odd height, NV12, packed 4:2:2) fast bilinear misplaces the chroma, about 15 dB off at 33x17.
    const bool sameSize = width == frame->width && height == frame->height;
    const int flags = sameSize ? SWS_BICUBIC : SWS_FAST_BILINEAR;
    // A result other than the full height counts as failure, and the bitmap is still untouched at
    // this point.
    if (ScaleFrame(frame, width, height, AV_PIX_FMT_BGR24, flags) != height)
        return false;
    // A bitmap that already has the right size and format keeps its memory, which spares an
    // allocation per picture when frames of one size follow each other.
    if (bitmap.isNull() || bitmap.width() != width || bitmap.height() != height
        || bitmap.format() != QImage::Format_BGR888)
        bitmap = QImage(width, height, QImage::Format_BGR888);
    if (bitmap.isNull() || bitmap.bytesPerLine() < width * 3)
        return false;
    // Copied row by row because the strides may differ: QImage pads rows to four bytes, so 33
    // pixels take 99 bytes of data in a row of at least 100. The non-const scanLine detaches a
    // shared QImage first, so other copies of the bitmap do not change.
    av_image_copy_plane(bitmap.scanLine(0), int(bitmap.bytesPerLine()), m_scaleTarget->data[0],
                        m_scaleTarget->linesize[0], width * 3, height);
    return true;
}

// m_readFrame := a padded copy of the packed picture, with the handler's colour overrides.
bool TYUVHandler::WrapYUVBuffer(const uint8_t* buffer, int64_t size, int width, int height,
                                AVPixelFormat format)
{
    if (!buffer || size <= 0 || width <= 0 || height <= 0)
        return false;
    // Zero or a negative value means FFmpeg rejects the format or size. A buffer longer than the
    // picture is accepted.
    const int pictureSize = GetYUVSize(width, height, format);
    if (pictureSize <= 0 || pictureSize > size)
        return false;
    if (!ff::CopyPackedIntoPicture(m_readFrame, buffer, size, width, height, format))
        return false;
    // Raw bytes carry no colour tags, and m_readFrame is used again and again. Clearing the tags
    // before the overrides keeps those of an earlier picture from steering this conversion.
    m_readFrame->color_range = AVCOL_RANGE_UNSPECIFIED;
    m_readFrame->colorspace = AVCOL_SPC_UNSPECIFIED;
    m_readFrame->color_trc = AVCOL_TRC_UNSPECIFIED;
    m_readFrame->color_primaries = AVCOL_PRI_UNSPECIFIED;
    ApplyColorOverrides(m_readFrame.get());
    return true;
}

// The DecodeYUV overloads convert the picture as it is; flips, grey and rotation come in only
// through Frame2Bitmap and ReadYUV.
bool TYUVHandler::DecodeYUV(const AVFrame* frame, TIEBitmap& bmpEx)
{
    std::lock_guard lock(m_Lock);
    return frame && ScaleToBitmap(frame, bmpEx, frame->width, frame->height);
}

bool TYUVHandler::DecodeYUV(const uint8_t* ptr, int64_t ptrSize, int width, int height, AVPixelFormat format,
                            TIEBitmap& bmpEx)
{
    std::lock_guard lock(m_Lock);
    return WrapYUVBuffer(ptr, ptrSize, width, height, format)
        && ScaleToBitmap(m_readFrame.get(), bmpEx, width, height);
}

bool TYUVHandler::DecodeYUV(const AVFrame* frame, TIEBitmap& bmpEx, int width, int height)
{
    std::lock_guard lock(m_Lock);
    if (!frame || !SideInRange(frame->width) || !SideInRange(frame->height) || width <= 0 || height <= 0)
        return false;
    // The smaller ratio makes the picture fit the box with its proportions kept, enlarging it if
    // need be. A 1920x1080 frame in an 800x800 box gets min(0.4167, 0.7407) and becomes 800x450.
    const double scale = std::min(double(width) / frame->width, double(height) / frame->height);
    // Halves to even, as everywhere in the suite.
    const int fittedWidth = int(std::nearbyint(frame->width * scale));
    const int fittedHeight = int(std::nearbyint(frame->height * scale));
    // A very narrow frame can round to a side of 0, such as 10000x1 in a 100x100 box;
    // ScaleToBitmap then refuses it.
    return ScaleToBitmap(frame, bmpEx, fittedWidth, fittedHeight);
}

// A rotation of 0 or 360 alone does not count, so such pictures take the direct path without the
// extra pass.
bool TYUVHandler::AdjustmentsWanted() const
{
    return m_EnableAdjustments
        && (m_hflip || m_vflip || m_grayscale || (m_rotate != 0 && m_rotate != 360));
}

// Flips, grey and rotation in one pass from the source planes into m_readFrame, then the
// conversion. Whatever the flips and the rotation, each output plane is the source plane with its
// rows and columns read forwards or backwards, and transposed for a quarter turn; so every plane
// is read and written once. The caller holds the lock.
bool TYUVHandler::AdjustAndConvert(const uint8_t* const data[3], const int linesize[3], int width, int height,
                                   AVPixelFormat format, TIEBitmap& bmpEx)
{
    const int degree = std::abs(m_rotate);
    const bool quarter = degree == 90 || degree == 270;
    bool hflip = m_hflip, vflip = m_vflip;
    // Half a turn equals both flips together, so it is folded into them. With a horizontal flip
    // already set, the two horizontal ones cancel and only a vertical flip remains.
    if (degree == 180) {
        hflip = !hflip;
        vflip = !vflip;
    }
    // A quarter turn swaps the sides. An angle other than 90, 180 or 270 passes through without
    // being rotated.
    const int outW = quarter ? height : width, outH = quarter ? width : height;
    if (!ff::AllocPicture(m_readFrame, outW, outH, format))
        return false;
    const Planes420 in = Layout420(width, height);
    for (int i = 0; i < 3; ++i) {
        const int w = in.width[i], h = in.height[i];
        const ptrdiff_t ss = linesize[i], ds = m_readFrame->linesize[i];
        const uint8_t* s = data[i];
        uint8_t* d = m_readFrame->data[i];
        if (quarter) {
            // Output row Y is source column Y or W-1-Y; output column X is source row X or H-1-X.
            const bool sourceBottomUp = degree == 90 ? !vflip : vflip;
            const bool outputBottomUp = degree == 90 ? hflip : !hflip;
            // Bottom-up means starting at the last row with a negative stride. The output has w
            // rows, one for each source column, hence w - 1 on that side.
            Transpose(sourceBottomUp ? s + int64_t(h - 1) * ss : s, sourceBottomUp ? -ss : ss,
                      outputBottomUp ? d + int64_t(w - 1) * ds : d, outputBottomUp ? -ds : ds, w, h);
            continue;
        }
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = s + int64_t(vflip ? h - 1 - y : y) * ss;
            uint8_t* out = d + int64_t(y) * ds;
            if (hflip)
                std::reverse_copy(row, row + w, out);
            else
                std::memcpy(out, row, size_t(w));
        }
    }
    // Done on the finished output planes, whose layout is 4:2:0 because callers send only the two
    // planar 4:2:0 formats here.
    if (m_grayscale)
        if (const auto p = FramePlanes420(m_readFrame.get()))
            GreyChroma(*p);
    m_readFrame->color_range = AVCOL_RANGE_UNSPECIFIED;
    m_readFrame->colorspace = AVCOL_SPC_UNSPECIFIED;
    m_readFrame->color_trc = AVCOL_TRC_UNSPECIFIED;
    m_readFrame->color_primaries = AVCOL_PRI_UNSPECIFIED;
    ApplyColorOverrides(m_readFrame.get());
    return ScaleToBitmap(m_readFrame.get(), bmpEx, outW, outH);
}

bool TYUVHandler::Frame2Bitmap(AVFrame* frame, TIEBitmap& bmpEx)
{
    if (!frame || frame->width <= 0 || frame->height <= 0)
        return false;
    // This writes the overrides into the caller's own frame, where they remain after the call. It
    // comes first so that an overridden range is the one ScaleToBitmap hands to PrepareConverter.
    ApplyColorOverrides(frame);
    const auto format = AVPixelFormat(frame->format);
    std::lock_guard lock(m_Lock);
    // The adjustments need planar 8-bit 4:2:0; a picture in another format is converted without
    // them, and the call can still succeed.
    if (!AdjustmentsWanted() || (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P))
        return ScaleToBitmap(frame, bmpEx, frame->width, frame->height);
    return frame->data[0] && frame->data[1] && frame->data[2]
        && AdjustAndConvert(frame->data, frame->linesize, frame->width, frame->height, format, bmpEx);
}

bool TYUVHandler::ReadYUV(const uint8_t* ptr, int64_t ptrSize, int iWidth, int iHeight, AVPixelFormat iFormat,
                         TIEBitmap& bmpEx)
{
    if (!ptr || iWidth <= 0 || iHeight <= 0)
        return false;
    const int pictureSize = GetYUVSize(iWidth, iHeight, iFormat);
    if (pictureSize <= 0 || ptrSize < pictureSize)
        return false;
    std::lock_guard lock(m_Lock);
    // WrapYUVBuffer copies the packed bytes first; the adjusting path below reads them straight
    // from the caller's buffer and so saves that copy.
    if (!AdjustmentsWanted() || (iFormat != AV_PIX_FMT_YUV420P && iFormat != AV_PIX_FMT_YUVJ420P))
        return WrapYUVBuffer(ptr, ptrSize, iWidth, iHeight, iFormat)
            && ScaleToBitmap(m_readFrame.get(), bmpEx, iWidth, iHeight);
    // The cast only satisfies PackedPlanes420, which also serves the in-place edits. Here the
    // planes are read and not written.
    const auto planes = PackedPlanes420(const_cast<uint8_t*>(ptr), ptrSize, iWidth, iHeight);
    if (!planes)
        return false;
    const int linesize[3] = {planes->width[0], planes->width[1], planes->width[2]};
    return AdjustAndConvert(planes->data, linesize, iWidth, iHeight, iFormat, bmpEx);
}

bool TYUVHandler::Picture2Bitmap(const TAVPicture& picture, AVPixelFormat format, int width, int height,
                                 TIEBitmap& bmpEx)
{
    // Starts empty, so after packing its size is exactly that of the picture, as ReadYUV is told.
    // The detour removes any row padding of the source planes.
    std::vector<uint8_t> packed;
    return Picture2YUV(picture, format, width, height, packed)
        && ReadYUV(packed.data(), int64_t(packed.size()), width, height, format, bmpEx);
}

// ---------------------------------------------------------------------------------------------
// Flips, grey and rotation

void TYUVHandler::HFlip(uint8_t* ptr, int64_t ptrSize, int width, int height)
{
    // A buffer too small for the whole picture is left untouched rather than flipped in part. The
    // other in-place edits on packed buffers follow the same rule.
    if (const auto p = PackedPlanes420(ptr, ptrSize, width, height))
        ReverseRows(*p);
}

void TYUVHandler::HFlip(AVFrame* frame)
{
    if (const auto p = FramePlanes420(frame))
        ReverseRows(*p);
}

void TYUVHandler::VFlip(uint8_t* ptr, int64_t ptrSize, int width, int height)
{
    if (const auto p = PackedPlanes420(ptr, ptrSize, width, height))
        SwapRows(*p);
}

void TYUVHandler::VFlip(AVFrame* frame)
{
    if (const auto p = FramePlanes420(frame))
        SwapRows(*p);
}

void TYUVHandler::DoGrayscale(uint8_t* ptr, int64_t ptrSize, int width, int height)
{
    if (const auto p = PackedPlanes420(ptr, ptrSize, width, height))
        GreyChroma(*p);
}

void TYUVHandler::DoGrayscale(AVFrame* frame)
{
    if (const auto p = FramePlanes420(frame))
        GreyChroma(*p);
}

// Turns the packed picture in place by way of m_rotateWork. After 90 or 270 degrees the same bytes
// describe a picture of height x width, and the caller must swap its sizes. The byte count stays
// equal: 33x17 and 17x33 both take 867 bytes.
void TYUVHandler::RotateYUV(uint8_t* ptr, int64_t ptrSize, int degree, int width, int height)
{
    if (!ptr || ptrSize <= 0 || width <= 0 || height <= 0)
        return;
    // Thrown only for usable arguments, since the test above returns first. Other multiples of 90,
    // such as 0, 360 or -90, leave the picture as it is.
    if (degree % 90 != 0)
        throw Exception(QStringLiteral("Rotation must be 0, 90, 180, or 270 degrees"));
    if (degree != 90 && degree != 180 && degree != 270)
        return;
    const auto planes = PackedPlanes420(ptr, ptrSize, width, height);
    if (!planes)
        return;
    const Planes420& src = *planes;
    // Only the picture is rebuilt: bytes the caller keeps behind it stay as they were.
    const int64_t pictureSize = PackedSize420(width, height);
    // The work buffer grows when needed and is kept for the next call. It belongs to the handler
    // and no lock is taken here, so rotations on one handler must not overlap.
    if (int64_t(m_rotateWork.size()) < pictureSize)
        m_rotateWork.resize(size_t(pictureSize));
    uint8_t* out = m_rotateWork.data();
    for (int i = 0; i < 3; ++i) {
        const int w = src.width[i], h = src.height[i];
        const uint8_t* s = src.data[i];
        // The source stride is w and the rotated stride h, because both pictures are packed. For
        // half a turn, output row y is source row h-1-y read backwards.
        if (degree == 90)  // clockwise: read the source bottom-up
            Transpose(s + int64_t(h - 1) * w, -w, out, h, w, h);
        else if (degree == 270)  // counter-clockwise: write the result bottom-up
            Transpose(s, w, out + int64_t(w - 1) * h, -h, w, h);
        else
            for (int y = 0; y < h; ++y)
                std::reverse_copy(s + int64_t(h - 1 - y) * w, s + int64_t(h - y) * w, out + int64_t(y) * w);
        out += int64_t(w) * h;
    }
    // Copied back only when all planes are done, since the source is still being read until then.
    std::memcpy(ptr, m_rotateWork.data(), size_t(pictureSize));
}

// ---------------------------------------------------------------------------------------------
// Packing

int TYUVHandler::GetYUVSize(int w, int h, AVPixelFormat format)
{
    // The alignment of 1 means rows without padding, the layout the packed-buffer methods expect.
    // Errors come back negative, which is why callers test for values above zero.
    return av_image_get_buffer_size(format, w, h, 1);
}

namespace {

// Copies the planes into dst; true when the whole picture (exactly size bytes) was copied.
bool PackPlanes(uint8_t* const data[], const int linesize[], AVPixelFormat format, int width, int height,
                uint8_t* dst, int size)
{
    // The copy returns the bytes written or a negative error, so comparing with size covers both a
    // failure and an incomplete picture. dst must have room for size bytes.
    return data[0] && av_image_copy_to_buffer(dst, size, data, linesize, format, width, height, 1) == size;
}

bool PackFrame(const AVFrame* frame, uint8_t* dst, int size)
{
    return PackPlanes(frame->data, frame->linesize, AVPixelFormat(frame->format), frame->width, frame->height,
                      dst, size);
}

// A null frame gives 0, which callers handle like an unusable format, so they need no null test of
// their own before asking.
int FrameSize(const AVFrame* frame)
{
    return frame ? TYUVHandler::GetYUVSize(frame->width, frame->height, AVPixelFormat(frame->format)) : 0;
}

}  // namespace

bool TYUVHandler::Frame2YUV(const AVFrame* frame, std::vector<uint8_t>& ptr)
{
    const int size = FrameSize(frame);
    if (size <= 0)
        return false;
    // Resized to exactly the picture, so the vector's size is the picture's size; Frame2YUV2
    // relies on that for writtenSize.
    ptr.resize(size_t(size));
    return PackFrame(frame, ptr.data(), size);
}

bool TYUVHandler::Frame2YUV(const AVFrame* frame, uint8_t* ptr, int64_t ptrSize)
{
    const int size = FrameSize(frame);
    return size > 0 && ptr && ptrSize >= size && PackFrame(frame, ptr, size);
}

bool TYUVHandler::Frame2YUV(const AVFrame* frame, TMemoryStream* ms)
{
    const int size = FrameSize(frame);
    if (size <= 0 || !ms)
        return false;
    // The stream only grows here. One that is already longer keeps its size, and the bytes behind
    // the picture stay.
    if (ms->Size() < size)
        ms->SetSize(size);
    if (!PackFrame(frame, ms->Memory(), size))
        return false;
    // The position ends just behind the picture, as if it had been written in the ordinary way.
    ms->SetPosition(size);
    return true;
}

bool TYUVHandler::Frame2YUV(const TAVPicture& picture, int Width, int Height, AVPixelFormat Format,
                            TMemoryStream* ms)
{
    const int size = GetYUVSize(Width, Height, Format);
    if (size <= 0 || !ms)
        return false;
    if (ms->Size() < size)
        ms->SetSize(size);
    return PackPlanes(picture.data, picture.linesize, Format, Width, Height, ms->Memory(), size);
}

bool TYUVHandler::Frame2YUV2(const AVFrame* frame, std::vector<uint8_t>& ptr, int64_t& writtenSize)
{
    const bool ok = Frame2YUV(frame, ptr);
    writtenSize = ok ? int64_t(ptr.size()) : 0;
    return ok;
}

bool TYUVHandler::Frame2YUV2(const TAVPicture& picture, AVPixelFormat format, int width, int height,
                             std::vector<uint8_t>& ptr, int64_t& written)
{
    written = 0;
    const int size = GetYUVSize(width, height, format);
    if (size <= 0)
        return false;
    // A larger vector is not shrunk, so it can serve pictures of several sizes; written, not
    // ptr.size(), tells how many bytes are valid.
    if (ptr.size() < size_t(size))
        ptr.resize(size_t(size));
    if (!PackPlanes(picture.data, picture.linesize, format, width, height, ptr.data(), size))
        return false;
    written = size;
    return true;
}

bool TYUVHandler::Picture2YUV(const TAVPicture& picture, AVPixelFormat format, int width, int height,
                              std::vector<uint8_t>& ptr)
{
    // The written count is dropped, so a caller who needs the exact length from the vector should
    // pass one that is not larger than the picture.
    int64_t written = 0;
    return Frame2YUV2(picture, format, width, height, ptr, written);
}

// ---------------------------------------------------------------------------------------------
// Kept frame

bool TYUVHandler::KeepFrame(int width, int height, AVPixelFormat format)
{
    // Prepares m_yuvFrame to receive a picture. An existing frame is reused only when size and
    // format match, because its buffers were laid out for them.
    if (m_yuvFrame
        && (m_yuvFrame->width != width || m_yuvFrame->height != height || m_yuvFrame->format != format))
        m_yuvFrame.reset();
    if (!m_yuvFrame) {
        ff::Frame frame = ff::MakeFrame();
        if (!frame)
            return false;
        frame->width = width;
        frame->height = height;
        frame->format = format;
        // The new frame becomes the kept one only after its buffers exist; on failure the local
        // owner frees it and m_yuvFrame stays empty.
        if (av_frame_get_buffer(frame.get(), 32) < 0)
            return false;
        m_yuvFrame = std::move(frame);
    }
    // If someone else still holds a reference to the kept buffers, FFmpeg gives this frame its own
    // copy, so the coming overwrite does not alter their picture.
    if (av_frame_make_writable(m_yuvFrame.get()) < 0) {
        m_yuvFrame.reset();
        return false;
    }
    return true;
}

bool TYUVHandler::CloneFrame(const AVFrame* frame)
{
    // An unusable source is refused before KeepFrame runs, so the frame kept earlier survives such
    // a call.
    if (FrameSize(frame) <= 0 || !frame->data[0]
        || !KeepFrame(frame->width, frame->height, AVPixelFormat(frame->format)))
        return false;
    av_image_copy(m_yuvFrame->data, m_yuvFrame->linesize, const_cast<const uint8_t**>(frame->data),
                  frame->linesize, AVPixelFormat(frame->format), frame->width, frame->height);
    // The image copy moves pixels only; timestamps, colour tags and other properties follow here.
    // If that fails the frame is dropped, so no picture remains with the wrong description.
    if (av_frame_copy_props(m_yuvFrame.get(), frame) < 0) {
        m_yuvFrame.reset();
        return false;
    }
    return true;
}

bool TYUVHandler::CloneFrame(const TAVPicture& picture, int Width, int Height, AVPixelFormat Format)
{
    if (GetYUVSize(Width, Height, Format) <= 0 || !picture.data[0] || !KeepFrame(Width, Height, Format))
        return false;
    av_image_copy(m_yuvFrame->data, m_yuvFrame->linesize, const_cast<const uint8_t**>(picture.data),
                  picture.linesize, Format, Width, Height);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Scene-change score

double TYUVHandler::SceneChangeScore(const AVFrame* frame1, const AVFrame* frame2)
{
    // Returns the mean absolute luma difference, without regard to chroma or to earlier calls.
    // Frames that cannot be compared give 0, the same as identical ones. Differences of 4, 0, 0
    // and 8 in a 2x2 picture give 3.
    if (!frame1 || !frame2 || frame1->width != frame2->width || frame1->height != frame2->height
        || frame1->width <= 0 || frame1->height <= 0 || !frame1->data[0] || !frame2->data[0])
        return 0;
    int64_t sum = 0;
    for (int y = 0; y < frame1->height; ++y)
        sum += ScanlineSad(frame1->data[0] + int64_t(y) * frame1->linesize[0],
                           frame2->data[0] + int64_t(y) * frame2->linesize[0], frame1->width);
    return double(sum) / (double(frame1->width) * frame1->height);
}

double TYUVHandler::SceneChangeScore(const AVFrame* frame1, const TAVPicture& picture, int Width, int Height)
{
    // These early returns leave m_PrevMAFD alone, so an unusable picture does not disturb the
    // comparison with the last usable one.
    if (!frame1 || frame1->width != Width || frame1->height != Height || Width <= 0 || Height <= 0
        || !frame1->data[0] || !picture.data[0])
        return 0;
    int64_t sum = 0;
    for (int y = 0; y < Height; ++y)
        sum += ScanlineSad(picture.data[0] + int64_t(y) * picture.linesize[0],
                           frame1->data[0] + int64_t(y) * frame1->linesize[0], Width);
    // The score of FFmpeg's select filter: a cut is a jump in the difference, not the difference.
    const double mafd = double(sum) / (double(Width) * Height);
    // The score depends on the previous call, so pictures must be passed in playing order and each
    // pair once. If the mean difference goes from 2 to 30, the result is min(30, 28) / 100 = 0.28;
    // a second 30 in a row gives 0, so steady motion does not look like a cut.
    const double diff = std::fabs(mafd - m_PrevMAFD);
    m_PrevMAFD = mafd;
    return std::clamp(std::min(mafd, diff) / 100.0, 0.0, 1.0);
}
