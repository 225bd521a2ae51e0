// The magnifier's picture functions beside the real thing: ffmpeg's scale filter on the same
// picture saved as PNG, over odd and tiny sizes, and the adjustment formulas channel by channel.
#include "uMagnifyPixels.h"

#include "TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

using namespace vtest;

// A picture whose every pixel differs from its neighbours, so a kernel that picks the wrong
// source pixel shows: blue and green carry the column, red mixes in the row.
QImage PatternPicture(int width, int height)
{
    // BGR888 stores blue, green, red in that byte order, like ffmpeg's bgr24, so both results can
    // be compared byte by byte.
    QImage picture(width, height, QImage::Format_BGR888);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = picture.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // Blue repeats after 256 columns, so the high bits of x go into green. Pixel (1600,
            // 400) gets blue 64, green 6 | 64 = 70 and red 16400 & 0xFF = 16.
            row[3 * x] = uint8_t(x & 0xFF);                    // blue
            row[3 * x + 1] = uint8_t(x >> 8 | (y & 0x3F) << 2); // green
            row[3 * x + 2] = uint8_t((x * 7 + y * 13) & 0xFF);  // red
        }
    }
    return picture;
}

struct ScaleCase {
    int width, height;   // of the picture
    QRect crop;
    QSize target;
};

class MagnifyPixels : public TempDirTest {};

TEST_F(MagnifyPixels, ResamplingMatchesFFmpegsScaleFilter)
{
    // The first crop ends exactly at the right edge (1600 + 320 = 1920) and doubles in size; the
    // others enlarge by a fraction, shrink, and enlarge 9 to 301.
    const ScaleCase cases[] = {
        {1920, 1080, QRect(1600, 400, 320, 160), QSize(640, 320)},
        {33, 17, QRect(5, 3, 21, 11), QSize(47, 25)},
        {13, 9, QRect(0, 0, 13, 9), QSize(7, 5)},
        {15, 15, QRect(1, 2, 9, 9), QSize(301, 301)},
    };
    // The tolerance is the largest difference allowed in one channel. Nearest neighbour only
    // copies bytes and must match exactly; the weighted kernels may round one step apart.
    const struct {
        const char* name;
        const char* flags;
        int tolerance;
    } kernels[] = {{"Nearest Neighbor", "neighbor", 0}, {"Bi-Linear", "bilinear", 1}, {"Bi-Cubic", "bicubic", 1}};

    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(QString("%1x%2").arg(c.width).arg(c.height).toStdString());
        const QImage picture = PatternPicture(c.width, c.height);
        const QString png = TempPath("frame.png");
        ASSERT_TRUE(picture.save(png));
        // One ffmpeg run for the three kernels.
        QString graph = "[0]split=3[s0][s1][s2]";
        QStringList outputs;
        for (int k = 0; k < 3; ++k) {
            // For k = 0 of the first case this appends
            // ;[s0]crop=320:160:1600:400,scale=640:320:flags=neighbor[o0]. The crop filter takes
            // width and height before x and y.
            graph += QString(";[s%1]crop=%2:%3:%4:%5,scale=%6:%7:flags=%8[o%1]")
                         .arg(k).arg(c.crop.width()).arg(c.crop.height()).arg(c.crop.x()).arg(c.crop.y())
                         .arg(c.target.width()).arg(c.target.height()).arg(kernels[k].flags);
            // ffmpeg applies these options to the next output it is given, so the path must close
            // each group.
            outputs << "-map" << QString("[o%1]").arg(k) << "-pix_fmt" << "bgr24" << "-f" << "rawvideo"
                    << TempPath(QString("k%1.raw").arg(k));
        }
        const ProcessResult made = RunFFmpeg(QStringList{"-y", "-i", png, "-filter_complex", graph} + outputs);
        ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();

        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(kernels[k].name);
            // Cropping first keeps the kernel from reading pixels beyond the crop, as in the graph
            // above, where crop runs before scale.
            const QImage ours = ResamplePicture(picture.copy(c.crop), c.target.width(), c.target.height(),
                                                QString::fromLatin1(kernels[k].name));
            ASSERT_EQ(ours.size(), c.target);
            ASSERT_EQ(ours.format(), QImage::Format_BGR888);
            const QByteArray theirs = ReadFile(TempPath(QString("k%1.raw").arg(k)));
            ASSERT_EQ(theirs.size(), c.target.width() * c.target.height() * 3);
            int worst = 0;
            for (int y = 0; y < c.target.height(); ++y) {
                const uint8_t* row = ours.constScanLine(y);
                // Raw video has no row padding: a 47 pixel row takes 141 bytes here but 144 in a
                // QImage, so the two rows are addressed separately.
                const auto* ref = reinterpret_cast<const uint8_t*>(theirs.constData()) + y * c.target.width() * 3;
                for (int i = 0; i < c.target.width() * 3; ++i)
                    worst = std::max(worst, std::abs(int(row[i]) - int(ref[i])));
            }
            EXPECT_LE(worst, kernels[k].tolerance);
        }
    }
}

TEST_F(MagnifyPixels, UnknownInterpolationIsBicubicAndOtherFormatsAreConverted)
{
    const QImage picture = PatternPicture(40, 30);
    const QImage bicubic = ResamplePicture(picture, 17, 11, "Bi-Cubic");
    EXPECT_EQ(ResamplePicture(picture, 17, 11, ""), bicubic);
    EXPECT_EQ(ResamplePicture(picture, 17, 11, "Lanczos"), bicubic);
    // QImage equality includes the format, so this also shows that RGB32 input comes out in the
    // same format as BGR888 input.
    EXPECT_EQ(ResamplePicture(picture.convertToFormat(QImage::Format_RGB32), 17, 11, "Bi-Cubic"), bicubic);
    EXPECT_TRUE(ResamplePicture(QImage(), 17, 11, "Bi-Cubic").isNull());
    EXPECT_TRUE(ResamplePicture(picture, 0, 11, "Bi-Cubic").isNull());
}

TEST_F(MagnifyPixels, FitInsideKeepsTheAspectRatio)
{
    // The tighter side decides and the other is rounded: 1080 x 300 / 1920 = 168.75 gives 169, and
    // 320 x 320 / 1080 = 94.8 gives 95. An empty picture gives the default, invalid QSize.
    const struct {
        QSize picture, box, fitted;
    } cases[] = {
        {{1920, 1080}, {300, 300}, {300, 169}},
        {{1920, 1080}, {480, 270}, {480, 270}},
        {{320, 1080}, {640, 320}, {95, 320}},
        {{1, 1000}, {10, 10}, {1, 10}},   // never narrower than a pixel
        {{0, 10}, {10, 10}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitInside(c.picture, c.box), c.fitted);
}

TEST_F(MagnifyPixels, AdjustmentsFollowTheirFormulas)
{
    // One row holding every channel value.
    QImage ramp(86, 1, QImage::Format_BGR888);
    // 86 pixels hold 258 bytes, the fewest whole pixels that fit 256 values; the two bytes left
    // over repeat 255.
    for (int i = 0; i < 86 * 3; ++i)
        ramp.scanLine(0)[i] = uint8_t(std::min(i, 255));
    // ASSERT_EQ returns only from this lambda, so a mismatch ends this check while the test goes
    // on with the next adjustment.
    const auto check = [&](const QImage& adjusted, auto formula) {
        for (int i = 0; i < 86 * 3; ++i)
            ASSERT_EQ(int(adjusted.constScanLine(0)[i]), formula(std::min(i, 255))) << "value " << i;
    };

    QImage dark = ramp;
    DarkenPicture(dark, 80);  // round(255 x 0.8) = 204
    check(dark, [](int v) { return std::max(v - 204, 0); });
    dark = ramp;
    DarkenPicture(dark, 10);  // round(25.5) = 26, halves to even
    check(dark, [](int v) { return std::max(v - 26, 0); });

    QImage adjusted = ramp;
    AdjustBrightnessContrast(adjusted, 0, 0);
    EXPECT_EQ(adjusted, ramp);
    // The picture still equals the ramp after the 0, 0 call, so it needs no new copy here.
    AdjustBrightnessContrast(adjusted, 50, 0);
    check(adjusted, [](int v) { return std::min(v + 50, 255); });
    adjusted = ramp;
    AdjustBrightnessContrast(adjusted, -255, 0);
    check(adjusted, [](int) { return 0; });
    adjusted = ramp;
    AdjustBrightnessContrast(adjusted, 0, 100);  // doubles the distance from 128
    check(adjusted, [](int v) { return std::clamp((v - 128) * 2 + 128, 0, 255); });
    adjusted = ramp;
    AdjustBrightnessContrast(adjusted, 20, 50);
    // Brightness first, then (b - 128) x 1.5 + 128 with halves to even.
    const int table[][2] = {{0, 0}, {100, 116}, {109, 130}, {110, 131}, {111, 132}, {127, 156}, {200, 255}};
    // 109 becomes 129, then 129.5, which rounds up to the even 130; 111 becomes 131, then 132.5,
    // which rounds down to the even 132. 0 ends at -34 and 200 at 266, so both ends are clamped.
    for (const auto& row : table)
        EXPECT_EQ(int(adjusted.constScanLine(0)[row[0]]), row[1]) << "value " << row[0];
}

TEST_F(MagnifyPixels, FillAndPasteStayInsideThePicture)
{
    QImage picture(20, 10, QImage::Format_BGR888);
    picture.fill(Qt::black);
    // The rectangle spans x 15 to 24 and y 5 to 14, but the picture ends at (19, 9), so only its
    // upper left quarter can be painted.
    FillPicture(picture, QRect(15, 5, 10, 10), ColorOfValue(0x0000FF));  // red, partly outside
    EXPECT_EQ(picture.pixelColor(19, 9), QColor(255, 0, 0));
    EXPECT_EQ(picture.pixelColor(14, 9), QColor(0, 0, 0));
    QImage blue(8, 8, QImage::Format_RGB32);
    blue.fill(QColor(0, 0, 255));
    // At (-4, -4) only the lower right 4 x 4 pixels of the blue picture land inside, on (0, 0) to
    // (3, 3).
    PastePicture(picture, blue, QPoint(-4, -4));
    EXPECT_EQ(picture.pixelColor(0, 0), QColor(0, 0, 255));
    EXPECT_EQ(picture.pixelColor(3, 3), QColor(0, 0, 255));
    EXPECT_EQ(picture.pixelColor(4, 4), QColor(0, 0, 0));
}

}  // namespace
