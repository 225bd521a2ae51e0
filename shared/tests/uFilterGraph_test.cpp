#include "uFilterGraph.h"

#include "TestSupport.h"

#include <QImage>

#include <cstring>

namespace {

class FilterPictureTest : public vtest::TempDirTest {
protected:
    // A testsrc2 picture of that size, as ffmpeg draws it.
    QImage Picture(int width, int height)
    {
        const QString path = TempPath(QString("in_%1x%2.png").arg(width).arg(height));
        const auto made = vtest::RunFFmpeg({"-f", "lavfi", "-i", QString("testsrc2=size=%1x%2").arg(width).arg(height),
                                            "-frames:v", "1", "-pix_fmt", "rgb24", "-y", path});
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        return QImage(path).convertToFormat(QImage::Format_BGR888);
    }
};

TEST_F(FilterPictureTest, HflipEqualsMirrored)
{
    for (const QSize size : {QSize(7, 6), QSize(161, 120), QSize(320, 240)}) {
        const QImage in = Picture(size.width(), size.height());
        QImage out;
        ASSERT_TRUE(FilterPicture(in, "hflip", out)) << size.width();
        EXPECT_EQ(out.format(), QImage::Format_BGR888);
        EXPECT_EQ(out, in.mirrored(true, false)) << size.width();
    }
}

TEST_F(FilterPictureTest, SeparatedFieldIsTheFirstFieldLineDoubled)
{
    const QImage in = Picture(160, 120);
    QImage out;
    ASSERT_TRUE(FilterPicture(in, "separatefields,scale=iw:ih*2:flags=neighbor", out));
    ASSERT_EQ(out.size(), in.size());
    // A picture not marked top field first gives its bottom field (the odd lines) first.
    QImage expected(in.size(), QImage::Format_BGR888);
    for (int y = 0; y < in.height(); ++y)
        std::memcpy(expected.scanLine(y), in.constScanLine(y / 2 * 2 + 1), size_t(in.width()) * 3);
    EXPECT_EQ(out, expected);
    // And so does ffmpeg's own filter on the same picture.
    const QString theirs = TempPath("theirs.png");
    const auto run = vtest::RunFFmpeg({"-i", TempPath("in_160x120.png"), "-vf",
                                       "separatefields,scale=iw:ih*2:flags=neighbor", "-frames:v", "1", "-pix_fmt",
                                       "rgb24", "-y", theirs});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(out, QImage(theirs).convertToFormat(QImage::Format_BGR888));
}

TEST_F(FilterPictureTest, FilterThatNeedsTwoPicturesGivesNothing)
{
    QImage out;
    QString error;
    EXPECT_FALSE(FilterPicture(Picture(64, 48), "tblend=all_mode=average", out, &error));
    EXPECT_TRUE(out.isNull());
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(FilterPictureTest, EndOfStreamFlushesHeldFields)
{
    const QImage in = Picture(160, 120);
    QImage out;
    ASSERT_TRUE(FilterPicture(
        in, "setfield=tff,separatefields,tblend=all_mode=average,select='not(mod(n,2))',scale=iw:ih*2", out));
    EXPECT_EQ(out.format(), QImage::Format_BGR888);
    EXPECT_EQ(out.size(), in.size());
}

TEST_F(FilterPictureTest, RefusedDescriptionSaysWhy)
{
    QImage out;
    QString error;
    EXPECT_FALSE(FilterPicture(Picture(32, 32), "nosuchfilter", out, &error));
    EXPECT_TRUE(error.contains("No such filter: 'nosuchfilter'")) << error.toStdString();
    EXPECT_FALSE(FilterPicture(QImage(), "hflip", out, &error));
}

}  // namespace
