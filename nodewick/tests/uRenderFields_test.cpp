// The deinterlace preview: small hand-made frames against the formulas written out here pixel by
// pixel, and real frames against ffmpeg's own chains; the eighteen chains against ffmpeg's frame
// counts.
#include "uRenderFields.h"

#include "TestMedia.h"
#include "TestSupport.h"

#include <QImage>

#include <array>
#include <cfenv>
#include <cmath>
#include <functional>
#include <iostream>

namespace {

// ---- The formulas, one pixel at a time, as plainly as they read

using TPixel = std::array<int, 3>;  // blue, green, red

// Reads with the column and the row clamped into the picture.
TPixel At(const QImage& picture, int x, int y)
{
    x = std::clamp(x, 0, picture.width() - 1);
    y = std::clamp(y, 0, picture.height() - 1);
    const QRgb rgb = picture.pixel(x, y);
    return {qBlue(rgb), qGreen(rgb), qRed(rgb)};
}

int Rounded(double value)
{
    // std::nearbyint in the default rounding mode: halves to the even neighbour.
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    return std::clamp(int(std::nearbyint(value)), 0, 255);
}

QImage Picture(int width, int height, const std::function<TPixel(int x, int y)>& pixel)
{
    QImage out(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const TPixel p = pixel(x, y);
            out.setPixel(x, y, qRgba(p[2], p[1], p[0], 255));
        }
    return out;
}

QImage ExpectedBlend(const QImage& W)
{
    return Picture(W.width(), W.height(), [&](int x, int y) {
        const TPixel a = At(W, x, y / 2 * 2), b = At(W, x, y / 2 * 2 + 1);
        TPixel p;
        for (int c = 0; c < 3; ++c)
            p[c] = (a[c] + b[c]) / 2;
        return p;
    });
}

QImage ExpectedInterpolated(const QImage& W, int f, bool bwdif)
{
    const int w = W.width();
    return Picture(w, W.height(), [&](int x, int y) {
        if (y % 2 == f)
            return At(W, x, y);
        TPixel p;
        for (int c = 0; c < 3; ++c) {
            if (bwdif && x > 0 && x < w - 1)
                p[c] = (At(W, x, y - 1)[c] + At(W, x, y + 1)[c] + At(W, x - 1, y - 1)[c] + At(W, x + 1, y + 1)[c]) / 4;
            else
                p[c] = (At(W, x, y - 1)[c] + At(W, x, y + 1)[c]) / 2;
        }
        return p;
    });
}

QImage ExpectedStretched(const QImage& W, int f, const QString& word)
{
    const int h = W.height();
    const QImage F = Picture(W.width(), h / 2, [&](int x, int k) { return At(W, x, 2 * k + f); });
    return Picture(W.width(), h, [&](int x, int b) {
        if (word == "neighbor")
            return At(F, x, b / 2);
        const double v = h < 2 ? 0 : double(b) * (F.height() - 1) / (h - 1);
        const int i = int(std::floor(v));
        const double t = v - i;
        TPixel p;
        for (int c = 0; c < 3; ++c) {
            if (word == "bilinear") {
                p[c] = Rounded(At(F, x, i)[c] * (1 - t) + At(F, x, i + 1)[c] * t);
            } else {
                const double p0 = At(F, x, i - 1)[c], p1 = At(F, x, i)[c], p2 = At(F, x, i + 1)[c],
                             p3 = At(F, x, i + 2)[c];
                p[c] = Rounded(p1 + t / 2 * (p2 - p0 + t * (2 * p0 - 5 * p1 + 4 * p2 - p3 + t * (3 * (p1 - p2) + p3 - p0))));
            }
        }
        return p;
    });
}

// A frame whose every line differs from the others in every channel, with values that reach both
// ends of the range (the bicubic overshoot is clamped).
QImage LinesFixture(int width, int height)
{
    return Picture(width, height, [](int x, int y) {
        static const int lines[] = {0, 255, 31, 200, 120, 7, 250, 64};
        const int v = lines[y % 8];
        return TPixel{v, std::clamp(255 - v + 3 * x, 0, 255), (v * 7 + 11 * x + 5 * y) % 256};
    });
}

TEST(RenderFieldsTest, EveryMethodFollowsItsFormulaOnSmallFrames)
{
    for (const QSize size : {QSize(4, 4), QSize(3, 6)}) {
        const QImage W = LinesFixture(size.width(), size.height());
        // The outputs of one run are the next run's: pictures of the right size are written in
        // place, as the dialog keeps them.
        QImage A, B;
        for (const char* order : {"tff", "bff", "auto"}) {
            const int f1 = QString(order) == "bff" ? 1 : 0;
            for (const QString word : {"neighbor", "bilinear", "bicubic", "bwdifm", "yadif", "blend"}) {
                SCOPED_TRACE(QString("%1x%2 %3 %4").arg(size.width()).arg(size.height()).arg(word, order).toStdString());
                ASSERT_TRUE(RenderFields(W, word, order, &A, &B));
                EXPECT_EQ(A.format(), QImage::Format_ARGB32);
                if (word == "blend") {
                    EXPECT_EQ(A, ExpectedBlend(W));
                    EXPECT_EQ(B.size(), QSize(0, 0));
                } else if (word == "bwdifm" || word == "yadif") {
                    EXPECT_EQ(A, ExpectedInterpolated(W, f1, word == "bwdifm"));
                    EXPECT_EQ(B, ExpectedInterpolated(W, 1 - f1, word == "bwdifm"));
                } else {
                    EXPECT_EQ(A, ExpectedStretched(W, f1, word));
                    EXPECT_EQ(B, ExpectedStretched(W, 1 - f1, word));
                }
            }
        }
    }
}

TEST(RenderFieldsTest, HandWorkedValues)
{
    // Two lines, blue 11 over 20: blend halves whole (15, not 16); bilinear stretches the single
    // field line; on four lines bwdif takes the diagonal neighbours.
    const QImage two = Picture(3, 2, [](int x, int y) { return TPixel{y == 0 ? 11 : 20, 10 * x, 0}; });
    QImage A, B;
    ASSERT_TRUE(RenderFields(two, "blend", "tff", &A, &B));
    EXPECT_EQ(qBlue(A.pixel(0, 0)), 15);
    EXPECT_EQ(qBlue(A.pixel(0, 1)), 15);
    EXPECT_EQ(qAlpha(A.pixel(0, 1)), 255);
    ASSERT_TRUE(RenderFields(two, "bilinear", "bff", &A, &B));
    EXPECT_EQ(qBlue(A.pixel(0, 0)), 20);
    EXPECT_EQ(qBlue(A.pixel(0, 1)), 20);
    EXPECT_EQ(qBlue(B.pixel(2, 1)), 11);
    // Column x, line y: blue = 40 y + x. A keeps the even lines; its line 1 at x = 1 is
    // (1 + 81 + 0 + 82) / 4 = 41 (above, below, above-left, below-right), at the first column
    // (0 + 80) / 2 = 40.
    const QImage four = Picture(3, 4, [](int x, int y) { return TPixel{40 * y + x, 0, 0}; });
    ASSERT_TRUE(RenderFields(four, " BWDIFM ", "tff", &A, &B));
    EXPECT_EQ(qBlue(A.pixel(1, 1)), 41);
    EXPECT_EQ(qBlue(A.pixel(0, 1)), 40);
    EXPECT_EQ(qBlue(A.pixel(0, 2)), 80);
    // The last line of A has no line below: the clamp reads the line itself, (80 + 120) / 2.
    EXPECT_EQ(qBlue(A.pixel(0, 3)), 100);
    // B keeps the odd lines; its first line has no line above: (2 + 42) / 2 at the last column.
    EXPECT_EQ(qBlue(B.pixel(2, 0)), 22);
    EXPECT_EQ(qBlue(B.pixel(2, 1)), 42);
}

TEST(RenderFieldsTest, RefusedFramesAndWordsLeaveTheOutputsAlone)
{
    const QImage marker = Picture(2, 2, [](int, int) { return TPixel{1, 2, 3}; });
    struct Case {
        QImage source;
        const char* word;
    };
    const Case cases[] = {
        {LinesFixture(4, 7), "neighbor"},   // odd height
        {LinesFixture(4, 1), "blend"},      // one line
        {QImage(0, 4, QImage::Format_ARGB32), "neighbor"},  // no width
        {QImage(), "neighbor"},
        {LinesFixture(4, 4), "lanczos"},    // unknown word
        {LinesFixture(4, 4), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        QImage A = marker, B = marker;
        EXPECT_FALSE(RenderFields(c.source, c.word, "tff", &A, &B));
        EXPECT_EQ(A, marker);
        EXPECT_EQ(B, marker);
    }
    QImage A = marker;
    EXPECT_FALSE(RenderFields(LinesFixture(4, 4), "neighbor", "tff", &A, nullptr));
    EXPECT_FALSE(RenderFields(LinesFixture(4, 4), "neighbor", "tff", &A, &A));
    EXPECT_EQ(A, marker);
    // The source itself as an output: the result is computed from the source as it was.
    QImage frame = LinesFixture(4, 4);
    const QImage before = frame.copy();
    QImage B;
    ASSERT_TRUE(RenderFields(frame, "yadif", "tff", &frame, &B));
    EXPECT_EQ(frame, ExpectedInterpolated(before, 0, false));
    EXPECT_EQ(B, ExpectedInterpolated(before, 1, false));
}

TEST(RenderFieldsTest, TheEighteenTextsReadBackAndOnlyThey)
{
    EXPECT_EQ(DeinterlaceText(2, 0), "separatefields,scale=iw:ih*2:flags=neighbor");
    EXPECT_EQ(DeinterlaceText(0, 2), "bwdif=mode=send_field:parity=bff");
    EXPECT_EQ(DeinterlaceText(5, 1),
              "setfield=tff,separatefields,tblend=all_mode=average,select='not(mod(n,2))',scale=iw:ih*2");
    QStringList seen;
    for (int m = 0; m < kDeinterlaceMethodCount; ++m)
        for (int o = 0; o < kDeinterlaceOrderCount; ++o) {
            const QString text = DeinterlaceText(m, o);
            EXPECT_FALSE(seen.contains(text));
            seen << text;
            int method = -1, order = -1;
            ASSERT_TRUE(ParseDeinterlaceText('"' + text + '"', &method, &order)) << text.toStdString();
            EXPECT_EQ(method, m);
            EXPECT_EQ(order, o);
            ASSERT_TRUE(ParseDeinterlaceText(text, &method, &order));
            EXPECT_EQ(method, m);
        }
    int method = 9, order = 9;
    for (const QString text : {"", "\"\"", "\"hflip\"", "separatefields", "\"bwdif=mode=send_field:parity=tff\" "})
        EXPECT_FALSE(ParseDeinterlaceText(text, &method, &order)) << text.toStdString();
    EXPECT_EQ(method, 9);
    EXPECT_EQ(order, 9);
}

// ---- Against ffmpeg

class RenderFieldsFFmpegTest : public vtest::TempDirTest {
protected:
    // Runs each chain on the picture in one ffmpeg run; the frames each gave, as BGR24 rows.
    std::vector<QByteArray> Theirs(const QString& picture, const QStringList& chains, int frames)
    {
        QString graph = QString("[0]split=%1").arg(chains.size());
        for (int i = 0; i < chains.size(); ++i)
            graph += QString("[i%1]").arg(i);
        for (int i = 0; i < chains.size(); ++i)
            graph += QString(";[i%1]%2[o%1]").arg(i).arg(chains[i]);
        QStringList args{"-i", picture, "-filter_complex", graph};
        for (int i = 0; i < chains.size(); ++i)
            args << "-map" << QString("[o%1]").arg(i) << "-frames:v" << QString::number(frames) << "-pix_fmt"
                 << "bgr24" << "-f" << "rawvideo" << "-y" << TempPath(QString("o%1.raw").arg(i));
        const auto run = vtest::RunFFmpeg(args);
        EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
        std::vector<QByteArray> out;
        for (int i = 0; i < chains.size(); ++i)
            out.push_back(vtest::ReadFile(TempPath(QString("o%1.raw").arg(i))));
        return out;
    }

    // Frame `index` of concatenated BGR24 frames of that size.
    static QByteArray FrameOf(const QByteArray& frames, QSize size, int index)
    {
        const qsizetype bytes = qsizetype(size.width()) * size.height() * 3;
        return frames.mid(index * bytes, bytes);
    }

    static QByteArray Rows(const QImage& picture)
    {
        const QImage bgr = picture.convertToFormat(QImage::Format_BGR888);
        QByteArray out;
        for (int y = 0; y < bgr.height(); ++y)
            out.append(reinterpret_cast<const char*>(bgr.constScanLine(y)), bgr.width() * 3);
        return out;
    }

    static double Psnr(const QByteArray& a, const QByteArray& b)
    {
        EXPECT_EQ(a.size(), b.size());
        if (a.size() != b.size() || a.isEmpty())
            return 0;
        double sum = 0;
        for (qsizetype i = 0; i < a.size(); ++i) {
            const double d = double(uchar(a[i])) - double(uchar(b[i]));
            sum += d * d;
        }
        const double mse = sum / a.size();
        return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    }

    static bool SameLines(const QImage& a, const QImage& b, int first)
    {
        for (int y = first; y < a.height(); y += 2)
            for (int x = 0; x < a.width(); ++x)
                if ((a.pixel(x, y) & 0xffffff) != (b.pixel(x, y) & 0xffffff))
                    return false;
        return true;
    }
};

TEST_F(RenderFieldsFFmpegTest, FieldsOfAnInterlacedFrameMatchFFmpegsSeparatedFields)
{
    // Two different pictures woven into one frame: even lines from the first, odd from the second.
    const QString frame = vtest::MakeMedia({"-f", "lavfi", "-i", "testsrc2=s=320x240", "-f", "lavfi", "-i",
                                            "testsrc2=s=320x240,hflip,negate", "-filter_complex",
                                            "[0][1]interleave,tinterlace=mode=interleave_top", "-frames:v", "1"},
                                           "bmp");
    const QImage source(frame);
    ASSERT_EQ(source.size(), QSize(320, 240));
    const auto theirs = Theirs(frame, {DeinterlaceText(2, 1), DeinterlaceText(3, 1), DeinterlaceText(4, 1)}, 2);
    for (int method : {2, 3, 4}) {
        const QString word = DeinterlaceMethodWord(method);
        SCOPED_TRACE(word.toStdString());
        QImage A, B;
        ASSERT_TRUE(RenderFields(source, word, "tff", &A, &B));
        const QByteArray& frames = theirs[size_t(method - 2)];
        const QByteArray first = FrameOf(frames, source.size(), 0), second = FrameOf(frames, source.size(), 1);
        if (word == "neighbor") {
            EXPECT_TRUE(Rows(A) == first);
            EXPECT_TRUE(Rows(B) == second);
        } else {
            EXPECT_GE(Psnr(Rows(A), first), 25);
            EXPECT_GE(Psnr(Rows(B), second), 25);
        }
        // The fields are two different pictures: swapped, they are far apart.
        EXPECT_LT(Psnr(Rows(A), second), 22);
    }
}

TEST_F(RenderFieldsFFmpegTest, BlendAndMotionMethodsComeCloseToFFmpegsFilters)
{
    const QString frame = vtest::MakeMedia({"-f", "lavfi", "-i", "testsrc2=s=320x240", "-frames:v", "1"}, "bmp");
    const QImage source(frame);
    ASSERT_EQ(source.size(), QSize(320, 240));
    const auto theirs = Theirs(frame, {DeinterlaceText(5, 1), DeinterlaceText(0, 1), DeinterlaceText(1, 1)}, 2);
    const struct {
        int method;
        size_t index;
    } cases[] = {{5, 0}, {0, 1}, {1, 2}};
    for (const auto& c : cases) {
        const QString word = DeinterlaceMethodWord(c.method);
        SCOPED_TRACE(word.toStdString());
        QImage A, B;
        ASSERT_TRUE(RenderFields(source, word, "tff", &A, &B));
        const double first = Psnr(Rows(A), FrameOf(theirs[c.index], source.size(), 0));
        EXPECT_GE(first, 25);
        if (word != "blend") {
            EXPECT_GE(Psnr(Rows(B), FrameOf(theirs[c.index], source.size(), 1)), 25);
            // The field each frame keeps is the source's own.
            EXPECT_TRUE(SameLines(A, source, 0));
            EXPECT_TRUE(SameLines(B, source, 1));
        }
        std::cout << word.toStdString() << " PSNR " << first << " dB\n";
    }
}

TEST_F(RenderFieldsFFmpegTest, MethodsZeroToFourDoubleTheFramesAndBlendKeepsThem)
{
    // Two seconds at 25 interlaced frames a second, top field first.
    const QString clip = vtest::MakeMedia({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=50:d=2", "-vf",
                                           "tinterlace=mode=interleave_top,setfield=tff", "-c:v", "ffv1"},
                                          "mkv");
    QStringList chains;
    for (int m = 0; m < kDeinterlaceMethodCount; ++m)
        for (int o = 0; o < kDeinterlaceOrderCount; ++o)
            chains << DeinterlaceText(m, o);
    QString graph = QString("[0:v]split=%1").arg(chains.size());
    for (int i = 0; i < chains.size(); ++i)
        graph += QString("[i%1]").arg(i);
    for (int i = 0; i < chains.size(); ++i)
        graph += QString(";[i%1]%2[o%1]").arg(i).arg(chains[i]);
    // Every chain's frames as one stream of one file, counted by one ffprobe.
    QStringList args{"-i", clip, "-filter_complex", graph, "-vsync", "passthrough"};
    for (int i = 0; i < chains.size(); ++i)
        args << "-map" << QString("[o%1]").arg(i);
    args << "-c:v" << "rawvideo" << "-y" << TempPath("fields.nut");
    const auto run = vtest::RunFFmpeg(args);
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    const auto probe = vtest::RunFFprobe({"-v", "error", "-count_frames", "-show_entries", "stream=index,nb_read_frames",
                                          "-of", "csv=p=0", TempPath("fields.nut")});
    const QStringList lines = QString::fromUtf8(probe.standardOutput).trimmed().split('\n');
    ASSERT_EQ(lines.size(), chains.size()) << probe.standardOutput.toStdString();
    for (int i = 0; i < chains.size(); ++i) {
        SCOPED_TRACE(chains[i].toStdString());
        EXPECT_EQ(lines[i].trimmed(), QString("%1,%2").arg(i).arg(i / kDeinterlaceOrderCount == 5 ? 50 : 100));
    }
}

}  // namespace
