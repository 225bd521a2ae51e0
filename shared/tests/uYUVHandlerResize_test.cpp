// Frame handler: crop, resize and letterbox on packed buffers, compared byte for byte with
// ffmpeg's crop and scale filters on the same raw bytes.
#include "uYUVHandler.h"

#include "TStream.h"
#include "YUVTestSupport.h"

#include <gtest/gtest.h>

using namespace yuvtest;

namespace {

constexpr AVPixelFormat kYUV420 = AV_PIX_FMT_YUV420P;

// Crops with exactly the rectangle's bytes on the heap, so a write outside is caught.
bool Crop(const QByteArray& source, int srcW, int srcH, AVPixelFormat format, int x, int y, int w, int h,
          QByteArray& out, int& actual)
{
    // The floor of 1 keeps dst non-empty when the size comes out as zero or less, so data() is a
    // real pointer and a refusal comes from the rectangle.
    const int size = std::max(1, TYUVHandler::GetYUVSize(w, h, format));
    // The source is copied as well: a QByteArray keeps a terminating zero behind its data, which
    // would hide a read one byte past the end. The vector has no such spare byte in its size.
    std::vector<uint8_t> src(source.begin(), source.end());
    // The filler makes bytes that the crop leaves unwritten likely to differ from the expected
    // picture.
    std::vector<uint8_t> dst(size_t(size), 0xCD);
    const bool ok = TYUVHandler::CropYUVEx(src.data(), int(src.size()), srcW, srcH, format, x, y, w, h, dst.data(),
                                           int(dst.size()), actual);
    // The output is handed over on failure too, so callers look at the result before they use it.
    out = QByteArray(reinterpret_cast<const char*>(dst.data()), qsizetype(dst.size()));
    return ok;
}

}  // namespace

TEST(YUVHandlerCrop, MatchesFFmpegsExactCrop)
{
    // The crop takes w x h pixels whose top left corner is at x, y of a srcW x srcH picture.
    struct Case {
        AVPixelFormat format;
        int srcW, srcH, x, y, w, h;
    };
    // The rows mix odd offsets, odd sizes and rectangles that end exactly on the edge, such as 540
    // + 101 = 641 and 310 + 51 = 361 in the fourth. The YUYV rows keep x even, because an odd x
    // there is moved to the pixel pair, which the next test covers.
    const Case cases[] = {
        {kYUV420, 640, 480, 10, 20, 100, 50},
        {kYUV420, 640, 360, 11, 21, 101, 51},
        {kYUV420, 641, 361, 0, 0, 641, 361},
        {kYUV420, 641, 361, 540, 310, 101, 51},
        {AV_PIX_FMT_YUV422P, 640, 360, 11, 21, 101, 51},
        {AV_PIX_FMT_NV12, 640, 360, 10, 21, 101, 51},
        {AV_PIX_FMT_YUYV422, 640, 360, 12, 21, 100, 51},
        {AV_PIX_FMT_YUYV422, 640, 360, 540, 0, 100, 360},
        {AV_PIX_FMT_YUVA420P, 160, 120, 3, 5, 33, 17},
        // ffmpeg's crop places odd x of two-byte chroma half a sample off: even x here.
        {AV_PIX_FMT_YUV420P10LE, 160, 120, 4, 5, 33, 17},
        {AV_PIX_FMT_BGR24, 160, 120, 3, 5, 33, 17},
    };
    FFmpegJobs jobs;
    // Both lists hold job numbers in the order of cases, so the position &c - cases finds the
    // source and the crop that belong to a row.
    std::vector<int> sources, crops;
    for (const Case& c : cases)
        sources.push_back(jobs.AddSource(c.srcW, c.srcH, c.format));
    // exact=1 makes ffmpeg take odd offsets and sizes as given; without it they would be rounded
    // down to the chroma grid and the two crops would differ.
    for (const Case& c : cases)
        crops.push_back(jobs.AddFilter(jobs.Result(sources[size_t(&c - cases)]), c.format, c.srcW, c.srcH,
                                       QString("crop=%1:%2:%3:%4:exact=1").arg(c.w).arg(c.h).arg(c.x).arg(c.y)));
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1 %2 at %3,%4 from %5")
                         .arg(Name(c.format), Size(c.w, c.h)).arg(c.x).arg(c.y).arg(Size(c.srcW, c.srcH))
                         .toStdString());
        const QByteArray source = jobs.Result(sources[size_t(&c - cases)]);
        const QByteArray expected = jobs.Result(crops[size_t(&c - cases)]);
        QByteArray cropped;
        int actual = 0;
        ASSERT_TRUE(Crop(source, c.srcW, c.srcH, c.format, c.x, c.y, c.w, c.h, cropped, actual));
        EXPECT_EQ(actual, TYUVHandler::GetYUVSize(c.w, c.h, c.format));
        EXPECT_TRUE(cropped == expected);
    }
    // The loop takes its expected size from GetYUVSize, the same function that sizes the buffers.
    // This check uses a number worked out by hand: 100 * 50 luma bytes plus two chroma planes of
    // 50 * 25 give 5000 + 2500 = 7500.
    int actual = 0;
    QByteArray cropped;
    ASSERT_TRUE(Crop(SourcePictures(640, 480, kYUV420), 640, 480, kYUV420, 10, 20, 100, 50, cropped, actual));
    EXPECT_EQ(actual, 7500);
}

// YUYV stores two pixels in four bytes with one U and one V between them, so a crop cannot begin
// at the second pixel of a pair. An x of 13 therefore gives the same bytes as 12, and the width
// stays 40.
TEST(YUVHandlerCrop, PackedYUVStartsOnAWholePixelPair)
{
    const QByteArray source = SourcePictures(160, 120, AV_PIX_FMT_YUYV422);
    QByteArray odd, even;
    int actual = 0;
    ASSERT_TRUE(Crop(source, 160, 120, AV_PIX_FMT_YUYV422, 13, 4, 40, 30, odd, actual));
    ASSERT_TRUE(Crop(source, 160, 120, AV_PIX_FMT_YUYV422, 12, 4, 40, 30, even, actual));
    EXPECT_TRUE(odd == even);
}

TEST(YUVHandlerCrop, RefusesRectanglesAndBuffersThatDoNotFit)
{
    const QByteArray source = SourcePictures(160, 120, kYUV420);
    struct Case {
        const char* name;
        int x, y, w, h;
        bool ok;
    };
    // The accepted rows touch the edge exactly, 60 + 100 = 160 and 20 + 100 = 120, and their
    // neighbours go one pixel beyond. The negative sizes start inside the picture, so a check of x
    // + w alone would let them through: 10 - 5 is still within 160.
    const Case cases[] = {
        {"right edge", 60, 0, 100, 120, true},   {"one past the right edge", 61, 0, 100, 120, false},
        {"bottom edge", 0, 20, 160, 100, true},  {"one past the bottom", 0, 21, 160, 100, false},
        {"zero width", 0, 0, 0, 10, false},      {"negative width", 10, 0, -5, 10, false},
        {"zero height", 0, 0, 10, 0, false},     {"negative height", 0, 10, 10, -5, false},
        {"negative x", -2, 0, 10, 10, false},    {"negative y", 0, -2, 10, 10, false},
    };
    for (const Case& c : cases) {
        QByteArray out;
        int actual = -1;
        EXPECT_EQ(Crop(source, 160, 120, kYUV420, c.x, c.y, c.w, c.h, out, actual), c.ok) << c.name;
    }
    std::vector<uint8_t> src(source.begin(), source.end());
    std::vector<uint8_t> dst(size_t(TYUVHandler::GetYUVSize(20, 20, kYUV420)));
    // The value -1 is a marker: the three refused calls below must leave it alone, which is
    // checked after them.
    int actual = -1;
    // The vectors keep their full size and only the stated length is one short: 28799 of the 28800
    // source bytes here, 599 of the 600 target bytes in the next call.
    EXPECT_FALSE(TYUVHandler::CropYUVEx(src.data(), int(src.size()) - 1, 160, 120, kYUV420, 0, 0, 20, 20,
                                        dst.data(), int(dst.size()), actual));
    EXPECT_FALSE(TYUVHandler::CropYUVEx(src.data(), int(src.size()), 160, 120, kYUV420, 0, 0, 20, 20, dst.data(),
                                        int(dst.size()) - 1, actual));
    EXPECT_FALSE(TYUVHandler::CropYUVEx(nullptr, int(src.size()), 160, 120, kYUV420, 0, 0, 20, 20, dst.data(),
                                        int(dst.size()), actual));
    EXPECT_EQ(actual, -1);
    // Palette and bit-packed pictures are refused.
    for (AVPixelFormat format : {AV_PIX_FMT_PAL8, AV_PIX_FMT_MONOWHITE})
        EXPECT_FALSE(TYUVHandler::CropYUV(src.data(), int(src.size()), 16, 16, format, 0, 0, 8, 8, dst.data(),
                                          int(dst.size())));
    // The same buffers with their true sizes are accepted, so the refusals above come from the
    // argument that was changed in each.
    EXPECT_TRUE(TYUVHandler::CropYUV(src.data(), int(src.size()), 160, 120, kYUV420, 0, 0, 20, 20, dst.data(),
                                     int(dst.size())));
}

// AspectFit keeps the shape of the source, fits it to the side of the target that limits it and
// returns even sides.
TEST(YUVHandlerResize, AspectFitSizes)
{
    struct Case {
        int srcW, srcH, trgW, trgH, w, h;
    };
    // 1920x1080 into 640x480 is limited by the width: 640 * 1080 / 1920 = 360. For 641 the height
    // is 360.56, rounded to 361 and then raised to the even 362, while the width goes up to 642.
    // The result can thus be larger than the box, and callers must size buffers from w and h, not
    // from the target.
    const Case cases[] = {
        {1920, 1080, 640, 480, 640, 360}, {1080, 1920, 640, 480, 270, 480}, {720, 576, 100, 100, 100, 80},
        {1920, 1080, 641, 480, 642, 362}, {1920, 1080, 642, 480, 642, 362},
        // 100 / 1.6 = 62.5 rounds to the even 62, where rounding away from zero would give 63 -> 64.
        {160, 100, 100, 100, 100, 62},
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        TYUVHandler::AspectFit(c.srcW, c.srcH, c.trgW, c.trgH, w, h);
        EXPECT_EQ(QSize(w, h), QSize(c.w, c.h)) << c.srcW << "x" << c.srcH << " into " << c.trgW << "x" << c.trgH;
    }
}

TEST(YUVHandlerResize, ResizeYUVMatchesFFmpegLanczosAndAppendsAtThePosition)
{
    const QByteArray source = SourcePictures(1920, 1080, kYUV420);
    const auto* bytes = reinterpret_cast<const uint8_t*>(source.constData());
    // A colour space set on the handler must not touch YUV to YUV scaling.
    TYUVHandler handler(AVCOL_SPC_BT709);
    // Each tuple is the requested width and the size that AspectFit gives for it with a height of
    // 480. ffmpeg is asked for that final size directly, so only the scaling is compared.
    for (const auto& [trgW, w, h] : {std::tuple{640, 640, 360}, std::tuple{641, 642, 362}}) {
        SCOPED_TRACE(trgW);
        const QByteArray expected = FFmpegFilter(source, kYUV420, 1920, 1080,
                                                 QString("scale=%1:%2:flags=lanczos").arg(w).arg(h));
        TMemoryStream ms;
        // Nine bytes are written and the position is set back to 6, so the picture has to
        // overwrite XYZ and leave the six bytes before it.
        ms.WriteBuffer("headerXYZ", 9);
        ms.SetPosition(6);
        // Both variables go in as the box and come back as the size used, so they are set anew on
        // each pass.
        int tw = trgW, th = 480;
        ASSERT_TRUE(handler.ResizeYUV(bytes, source.size(), 1920, 1080, kYUV420, &ms, tw, th));
        EXPECT_EQ(QSize(tw, th), QSize(w, h));
        // For 640x360 the picture has 345600 bytes and the stream ends at 345606.
        EXPECT_EQ(ms.Size(), 6 + expected.size());
        // The position is left at the end, so a following write carries on behind the picture.
        EXPECT_EQ(ms.Position(), ms.Size());
        const QByteArray written(reinterpret_cast<const char*>(ms.Memory()), qsizetype(ms.Size()));
        EXPECT_EQ(written.left(6), QByteArray("header"));
        EXPECT_TRUE(written.mid(6) == expected);
    }
    // A new, empty stream for the refusals: a source one byte short, no stream at all and a zero
    // width. Its size at the end shows that none of them wrote part of a picture.
    TMemoryStream ms;
    int tw = 640, th = 480;
    EXPECT_FALSE(handler.ResizeYUV(bytes, source.size() - 1, 1920, 1080, kYUV420, &ms, tw, th));
    EXPECT_FALSE(handler.ResizeYUV(bytes, source.size(), 1920, 1080, kYUV420, nullptr, tw, th));
    tw = 0;
    EXPECT_FALSE(handler.ResizeYUV(bytes, source.size(), 1920, 1080, kYUV420, &ms, tw, th));
    EXPECT_EQ(ms.Size(), 0);
}

// Unlike ResizeYUV, this call does not fit the aspect: a 16:9 source is squeezed into 320x240 as
// asked. The target length must match the picture exactly.
TEST(YUVHandlerResize, ResizeYUVExScalesToTheExactSize)
{
    const QByteArray source = SourcePictures(640, 360, kYUV420);
    const auto* bytes = reinterpret_cast<const uint8_t*>(source.constData());
    const QByteArray expected = FFmpegFilter(source, kYUV420, 640, 360, "scale=320:240:flags=lanczos");
    TYUVHandler handler;
    // 320 * 240 * 3 / 2 = 115200 bytes, taken from ffmpeg's output and not from the handler.
    std::vector<uint8_t> out(size_t(expected.size()));
    ASSERT_TRUE(handler.ResizeYUVEx(bytes, source.size(), 640, 360, kYUV420, out.data(), int(out.size()), 320, 240));
    EXPECT_TRUE(QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(out.size())) == expected);

    // One byte too many is refused just as one too few, so a caller cannot pass a roomy buffer
    // here as it can to LetterBoxScale.
    std::vector<uint8_t> larger(out.size() + 1);
    EXPECT_FALSE(handler.ResizeYUVEx(bytes, source.size(), 640, 360, kYUV420, larger.data(), int(larger.size()),
                                     320, 240));
    EXPECT_FALSE(handler.ResizeYUVEx(bytes, source.size(), 640, 360, kYUV420, out.data(), int(out.size()) - 1,
                                     320, 240));
    // The buffer has the right size for 320x101, which leaves the odd height of a 4:2:0 picture as
    // the reason for the refusal.
    std::vector<uint8_t> oddHeight(size_t(TYUVHandler::GetYUVSize(320, 101, kYUV420)));
    EXPECT_FALSE(handler.ResizeYUVEx(bytes, source.size(), 640, 360, kYUV420, oddHeight.data(),
                                     int(oddHeight.size()), 320, 101));
}

// ---------------------------------------------------------------------------------------------
// Letterbox

namespace {

// colour: $00BBGGRR
QByteArray Background(uint32_t colour, AVPixelFormat format, int w, int h)
{
    QByteArray pixels;
    // The casts keep the low byte of each shift, giving the order blue, green, red that BGR24
    // needs: 0xFF0000 becomes FF 00 00.
    for (int i = 0; i < 4; ++i)
        pixels.append(char(colour >> 16)).append(char(colour >> 8)).append(char(colour));
    // ffmpeg does the conversion from RGB, so the bars are compared with its colour values and not
    // with the handler's own. All four pixels are alike, and enlarging them by nearest neighbour
    // keeps the area flat.
    return FFmpegRaw(pixels, AV_PIX_FMT_BGR24, 2, 2, {"-vf", QString("scale=%1:%2:flags=neighbor").arg(w).arg(h)},
                     Name(format));
}

// Cuts with the handler's own CropYUVEx, which the crop tests compare with ffmpeg; if those fail,
// look there before trusting a letterbox result. On packed YUV the rectangle must start at an even
// x, or the cut begins one pixel earlier.
QByteArray CropOf(const QByteArray& picture, AVPixelFormat format, int srcW, int srcH, const QRect& r)
{
    QByteArray out;
    int actual = 0;
    EXPECT_TRUE(Crop(picture, srcW, srcH, format, r.x(), r.y(), r.width(), r.height(), out, actual));
    return out;
}

}  // namespace

TEST(YUVHandlerLetterBox, GeometryInnerPictureAndBackground)
{
    // The interpolation goes to the handler and flags names the ffmpeg scaler that must give the
    // same bytes. inner is where the scaled picture has to land in the output.
    struct Case {
        AVPixelFormat format;
        int sw, sh, dw, dh;
        bool wholeStep;
        TScaleInterpolation interpolation;
        const char* flags;
        QRect inner;
    };
    // With wholeStep the factor is cut to a whole number: 320x240 into 1000x1000 allows 3.125, so
    // 3 is used, giving 960x720 at (1000 - 960) / 2 = 20 and (1000 - 720) / 2 = 140. Without it
    // the picture fills the limiting side: into 1000x1002 it becomes 1000x750 at y = (1002 - 750)
    // / 2 = 126.
    const Case cases[] = {
        {kYUV420, 320, 240, 640, 480, true, TScaleInterpolation::siBilinear, "bilinear", QRect(0, 0, 640, 480)},
        {kYUV420, 320, 240, 800, 480, true, TScaleInterpolation::siNearest, "neighbor", QRect(80, 0, 640, 480)},
        {kYUV420, 320, 240, 800, 480, false, TScaleInterpolation::siLanczos4, "lanczos", QRect(80, 0, 640, 480)},
        {kYUV420, 320, 240, 1000, 1000, true, TScaleInterpolation::siBicubic, "bicubic", QRect(20, 140, 960, 720)},
        {kYUV420, 320, 240, 1000, 1002, false, TScaleInterpolation::siArea, "area", QRect(0, 126, 1000, 750)},
        {AV_PIX_FMT_NV12, 320, 240, 800, 480, false, TScaleInterpolation::siBilinear, "bilinear", QRect(80, 0, 640, 480)},
        {AV_PIX_FMT_YUYV422, 320, 240, 800, 480, false, TScaleInterpolation::siBilinear, "bilinear",
         QRect(80, 0, 640, 480)},
        // The centred offset 83 rounds down to a whole pixel pair.
        {AV_PIX_FMT_YUYV422, 320, 240, 806, 480, false, TScaleInterpolation::siBilinear, "bilinear",
         QRect(82, 0, 640, 480)},
        {AV_PIX_FMT_GRAY8, 320, 240, 320, 400, false, TScaleInterpolation::siBilinear, "bilinear",
         QRect(0, 80, 320, 240)},
    };
    const int blue = 0xFF0000;  // $00BBGGRR
    FFmpegJobs jobs;
    std::vector<int> sources, inners;
    for (const Case& c : cases)
        sources.push_back(jobs.AddSource(c.sw, c.sh, c.format));
    for (const Case& c : cases)
        inners.push_back(jobs.AddFilter(jobs.Result(sources[size_t(&c - cases)]), c.format, c.sw, c.sh,
                                        QString("scale=%1:%2:flags=%3")
                                            .arg(c.inner.width()).arg(c.inner.height()).arg(c.flags)));
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1 %2 into %3 %4").arg(Name(c.format), Size(c.sw, c.sh), Size(c.dw, c.dh), c.flags)
                         .toStdString());
        const QByteArray source = jobs.Result(sources[size_t(&c - cases)]);
        std::vector<uint8_t> out;
        ASSERT_TRUE(TYUVHandler::LetterBoxScale(reinterpret_cast<const uint8_t*>(source.constData()), source.size(),
                                                c.sw, c.sh, c.format, c.dw, c.dh, blue, c.wholeStep,
                                                c.interpolation, out));
        // The buffer started empty, so it must end up at exactly the picture's size; the crops
        // below rely on that layout.
        ASSERT_EQ(out.size(), size_t(TYUVHandler::GetYUVSize(c.dw, c.dh, c.format)));
        const QByteArray picture(reinterpret_cast<const char*>(out.data()), qsizetype(out.size()));
        const QByteArray inner = jobs.Result(inners[size_t(&c - cases)]);
        EXPECT_TRUE(CropOf(picture, c.format, c.dw, c.dh, c.inner) == inner);
        // A picture that fills the output has no bands, and cutting empty rectangles would make
        // CropOf fail.
        if (c.inner.size() == QSize(c.dw, c.dh))
            continue;
        // The background is made at the full output size, so a band is cut at the same place from
        // both pictures.
        const QByteArray background = Background(0xFF0000, c.format, c.dw, c.dh);
        // The bands on either side of the picture.
        const QRect before = c.inner.x() > 0 ? QRect(0, 0, c.inner.x(), c.dh) : QRect(0, 0, c.dw, c.inner.y());
        // QRect::right() is the last column inside the rectangle, not the one after it. For x = 80
        // and width 640 it is 719, so the band starts at 720 and is 800 - 719 - 1 = 80 wide.
        // bottom() works the same way.
        const QRect after = c.inner.x() > 0 ? QRect(c.inner.right() + 1, 0, c.dw - c.inner.right() - 1, c.dh)
                                            : QRect(0, c.inner.bottom() + 1, c.dw, c.dh - c.inner.bottom() - 1);
        for (const QRect& band : {before, after})
            EXPECT_TRUE(CropOf(picture, c.format, c.dw, c.dh, band) == CropOf(background, c.format, c.dw, c.dh, band));
    }
}

// The output against ffmpeg's scale and pad on the same bytes, pad given the centred offset as it
// is (pad itself puts it on the chroma grid): margins of 0 and 1, odd offsets, odd sizes. pad draws
// whole chroma samples only, so a picture of odd sides is compared with scale's output and the
// bands around it with pad's.
TEST(YUVHandlerLetterBox, EqualsFFmpegsScaleAndPad)
{
    struct Case {
        AVPixelFormat format;
        int sw, sh, dw, dh;
        QRect inner;  // where the scaled picture lands
    };
    // The fitted side is cut down, not rounded as in AspectFit: 101 * 90 / 160 = 56.8 gives 56.
    // The centred offset then drops to a multiple of the chroma step, so 4:1:0, with one sample
    // for four columns, moves (171 - 160) / 2 = 5 down to 4.
    const Case cases[] = {
        {kYUV420, 320, 240, 640, 480, QRect(0, 0, 640, 480)},    // no margin
        {kYUV420, 320, 240, 321, 240, QRect(0, 0, 320, 240)},    // right margin 1
        {kYUV420, 320, 240, 322, 240, QRect(0, 0, 320, 240)},    // 1 on either side: offset 1 down to 0
        {kYUV420, 320, 240, 326, 240, QRect(2, 0, 320, 240)},    // offset 3 down to 2
        {kYUV420, 320, 240, 320, 241, QRect(0, 0, 320, 240)},    // bottom margin 1
        {kYUV420, 320, 240, 320, 246, QRect(0, 2, 320, 240)},    // offset 3 down to 2
        {kYUV420, 160, 90, 101, 90, QRect(0, 16, 101, 56)},      // odd width, offset 17 down to 16
        {kYUV420, 90, 160, 90, 101, QRect(16, 0, 56, 101)},      // odd height, offset 17 down to 16
        {AV_PIX_FMT_NV12, 320, 240, 327, 240, QRect(2, 0, 320, 240)},
        {AV_PIX_FMT_NV12, 160, 120, 322, 240, QRect(0, 0, 320, 240)},
        {AV_PIX_FMT_YUV422P, 90, 160, 93, 99, QRect(18, 0, 55, 99)},
        {AV_PIX_FMT_YUV444P, 90, 160, 93, 99, QRect(19, 0, 55, 99)},  // no chroma grid: odd offset kept
        {AV_PIX_FMT_YUV410P, 160, 120, 171, 120, QRect(4, 0, 160, 120)},
    };
    const int blue = 0xFF0000;  // $00BBGGRR
    // Shared by the plain scale and the pad chain, so both start from the same scaled picture.
    const auto scaleOf = [](const Case& c) {
        return QString("scale=%1:%2:flags=lanczos").arg(c.inner.width()).arg(c.inner.height());
    };
    FFmpegJobs jobs;
    std::vector<int> sources, scaled, paddeds;
    for (const Case& c : cases)
        sources.push_back(jobs.AddSource(c.sw, c.sh, c.format));
    // The padded sides go up to a multiple of 4, the widest chroma step in the table: 321 becomes
    // 324 and 171 becomes 172. The offsets still come from dw and dh, because centring in the
    // widened frame would shift the picture. ffmpeg reads the colour as RRGGBB, so its 0x0000FF is
    // the same blue as the handler's 0xFF0000.
    for (const Case& c : cases) {
        const QByteArray source = jobs.Result(sources[size_t(&c - cases)]);
        scaled.push_back(jobs.AddFilter(source, c.format, c.sw, c.sh, scaleOf(c)));
        // Odd output sides are padded wider and cropped back.
        paddeds.push_back(jobs.AddFilter(
            source, c.format, c.sw, c.sh,
            QString("%1,pad=%2:%3:%4:%5:color=0x0000FF,crop=%6:%7:0:0:exact=1")
                .arg(scaleOf(c)).arg((c.dw + 3) & ~3).arg((c.dh + 3) & ~3).arg((c.dw - c.inner.width()) / 2)
                .arg((c.dh - c.inner.height()) / 2).arg(c.dw).arg(c.dh)));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1 %2 into %3").arg(Name(c.format), Size(c.sw, c.sh), Size(c.dw, c.dh)).toStdString());
        const size_t k = size_t(&c - cases);
        const QByteArray source = jobs.Result(sources[k]);
        std::vector<uint8_t> out;
        ASSERT_TRUE(TYUVHandler::LetterBoxScale(reinterpret_cast<const uint8_t*>(source.constData()), source.size(),
                                                c.sw, c.sh, c.format, c.dw, c.dh, blue, false,
                                                TScaleInterpolation::siLanczos4, out));
        ASSERT_EQ(out.size(), size_t(TYUVHandler::GetYUVSize(c.dw, c.dh, c.format)));
        const QByteArray picture(reinterpret_cast<const char*>(out.data()), qsizetype(out.size()));
        EXPECT_TRUE(CropOf(picture, c.format, c.dw, c.dh, c.inner) == jobs.Result(scaled[k]));
        const QByteArray padded = jobs.Result(paddeds[k]);
        ASSERT_EQ(padded.size(), picture.size());
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(c.format);
        // The number of luma columns and rows that share one chroma sample: 2 and 2 for 4:2:0, 2
        // and 1 for 4:2:2, 1 and 1 for 4:4:4.
        const int gridW = 1 << desc->log2_chroma_w, gridH = 1 << desc->log2_chroma_h;
        // When the picture ends on whole chroma samples, the complete output can be compared and
        // the bands need no separate look.
        if (c.inner.width() % gridW == 0 && c.inner.height() % gridH == 0) {
            EXPECT_TRUE(picture == padded);
            continue;
        }
        // The bands from the picture's edges, the far ones from the next whole chroma sample.
        const int right = (c.inner.x() + c.inner.width() + gridW - 1) / gridW * gridW;
        const int bottom = (c.inner.y() + c.inner.height() + gridH - 1) / gridH * gridH;
        // Sides without a margin give a width or height of zero or even -1, as with an inner width
        // of 101 in an output of 101, where right is 102. isEmpty() skips them.
        for (const QRect& band : {QRect(0, 0, c.inner.x(), c.dh), QRect(0, 0, c.dw, c.inner.y()),
                                  QRect(right, 0, c.dw - right, c.dh), QRect(0, bottom, c.dw, c.dh - bottom)})
            if (!band.isEmpty()) {
                EXPECT_TRUE(CropOf(picture, c.format, c.dw, c.dh, band) == CropOf(padded, c.format, c.dw, c.dh, band))
                    << band.x() << "," << band.y() << " " << band.width() << "x" << band.height();
            }
    }
}

TEST(YUVHandlerLetterBox, ColoursOutputBufferAndRefusedFormats)
{
    const QByteArray source = SourcePictures(160, 120, kYUV420);
    const auto* bytes = reinterpret_cast<const uint8_t*>(source.constData());
    // 160x120 in a 160x160 output keeps its size and leaves bars of (160 - 120) / 2 = 20 rows
    // above and below.
    auto letterbox = [&](int colour, std::vector<uint8_t>& out) {
        return TYUVHandler::LetterBoxScale(bytes, source.size(), 160, 120, kYUV420, 160, 160, colour, false,
                                           TScaleInterpolation::siBilinear, out);
    };
    // Despite the name, the rectangle is the full-width bar at the top, rows 0 to 19.
    auto leftColumnBand = [](const std::vector<uint8_t>& out) {
        return CropOf(QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(out.size())), kYUV420, 160,
                      160, QRect(0, 0, 160, 20));
    };
    // A system colour (button face) is the classic scheme's 212, 208, 200.
    std::vector<uint8_t> system, plain;
    // The high bit marks the value as a system colour and the low byte is its index, here 15. The
    // plain colour in the next call has red in the lowest byte, so 212 stands last.
    ASSERT_TRUE(letterbox(int(0x8000000F), system));
    ASSERT_TRUE(letterbox(200 << 16 | 208 << 8 | 212, plain));
    EXPECT_EQ(leftColumnBand(system), leftColumnBand(plain));
    // Two equal bars could still both have the wrong colour, so the plain one is also held against
    // ffmpeg's conversion.
    EXPECT_TRUE(leftColumnBand(plain)
                == CropOf(Background(200 << 16 | 208 << 8 | 212, kYUV420, 160, 160), kYUV420, 160, 160,
                          QRect(0, 0, 160, 20)));
    std::vector<uint8_t> unknown;
    // A system colour index without an entry makes the call fail; no other colour is put in its
    // place.
    EXPECT_FALSE(letterbox(int(0x800000FF), unknown));

    // A larger buffer stays as it is; a smaller one grows to the picture.
    const size_t pictureSize = size_t(TYUVHandler::GetYUVSize(160, 160, kYUV420));
    // The vector only ever grows, so a caller who reuses one for smaller pictures must take the
    // length from GetYUVSize and not from size(). The last of the ten spare bytes must keep its
    // 0x77.
    std::vector<uint8_t> large(pictureSize + 10, 0x77);
    ASSERT_TRUE(letterbox(0, large));
    EXPECT_EQ(large.size(), pictureSize + 10);
    EXPECT_EQ(large.back(), 0x77);
    std::vector<uint8_t> small(5);
    ASSERT_TRUE(letterbox(0, small));
    EXPECT_EQ(small.size(), pictureSize);

    std::vector<uint8_t> out;
    // A 16x16 picture needs far fewer bytes than the source holds, so it is the format that is
    // refused and not the length.
    for (AVPixelFormat format : {AV_PIX_FMT_RGB24, AV_PIX_FMT_PAL8, AV_PIX_FMT_BGR24})
        EXPECT_FALSE(TYUVHandler::LetterBoxScale(bytes, source.size(), 16, 16, format, 32, 32, 0, false,
                                                 TScaleInterpolation::siBilinear, out))
            << Name(format).toStdString();
    EXPECT_FALSE(TYUVHandler::LetterBoxScale(bytes, source.size() - 1, 160, 120, kYUV420, 320, 240, 0, false,
                                             TScaleInterpolation::siBilinear, out));
    // None of the refused calls above may have resized the vector, so the checks come before the
    // output is allocated.
    EXPECT_TRUE(out.empty());
}
