// The thumbnail grid's loader and model: pictures of many sizes and kinds fitted into the cell,
// damaged files, lists replaced while loading, and the cache's bound.
#include "uImageThumbnails.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Loads thumbnails straight from files that ffmpeg writes, then drives the model through its file
// list, its rows' data and its counters. Loader tests call LoadThumbnail and look at the returned
// image at once. Model tests call SetFiles and then wait in an event loop until LoadedOnce reaches
// the number of rows, because rows are loaded in the background. Test files live under the
// fixture's temporary path.
class ThumbnailsTest : public vtest::TempDirTest {
protected:
    // A picture of the size, written by ffmpeg as .jpg or .png.
    QString Picture(int width, int height, const QString& extension)
    {
        // The name carries size and type, so a second request for the same picture finds the file
        // and does not run ffmpeg again.
        const QString path = TempPath(QString("pic-%1x%2.%3").arg(width).arg(height).arg(extension));
        if (!QFile::exists(path)) {
            // testsrc2 draws nothing below 16 pixels: a plain colour there.
            const QString source = width < 16 || height < 16 ? "color=c=0x3080C0:size=%1x%2,format=rgb24" : "testsrc2=size=%1x%2";
            // Both lavfi sources are endless, so one frame is asked for. The JPEG is full range
            // without chroma subsampling, which keeps its colours close to the source even at one
            // pixel.
            const vtest::ProcessResult made =
                vtest::RunFFmpeg({"-f", "lavfi", "-i", source.arg(width).arg(height),
                                  "-frames:v", "1", "-pix_fmt", extension == "png" ? "rgb24" : "yuvj444p", path});
            // An ASSERT cannot be used in a function that returns a value; a failure is recorded
            // here and the path is returned all the same.
            EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        }
        return path;
    }
};

QColor MeanColor(const QImage& image)
{
    // Three bytes a pixel make x * 3 + c the index of a channel. Rows are fetched one by one
    // because QImage pads them.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    double sum[3] = {0, 0, 0};
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            for (int c = 0; c < 3; ++c)
                sum[c] += rgb.constScanLine(y)[x * 3 + c];
    // The image must have at least one pixel, or this divides by zero.
    const double count = double(rgb.width()) * rgb.height();
    return QColor(int(sum[0] / count), int(sum[1] / count), int(sum[2] / count));
}

TEST_F(ThumbnailsTest, PicturesOfEverySizeFitTheBoxWithTheirShapeAndColours)
{
    const QSize box = TImageThumbnailModel::kThumbnailBox;
    // The list runs from a single pixel to a strip whose height is under a hundredth of its width,
    // where rounding matters most.
    const QSize sizes[] = {{1, 1}, {7, 5}, {15, 9}, {312, 240}, {313, 241}, {640, 480}, {1920, 1080}, {240, 1000}, {4000, 30}};
    for (const char* extension : {"png", "jpg"}) {
        for (const QSize& size : sizes) {
            SCOPED_TRACE(QString("%1x%2.%3").arg(size.width()).arg(size.height()).arg(extension).toStdString());
            const QString path = Picture(size.width(), size.height(), extension);
            const QImage thumbnail = TImageThumbnailModel::LoadThumbnail(path, box);
            ASSERT_FALSE(thumbnail.isNull());
            // A picture that already fits is expected at its own size, not enlarged. The sizes may
            // be one pixel off through rounding, but never beyond the box.
            const QSize expected = size.width() <= box.width() && size.height() <= box.height()
                                       ? size
                                       : size.scaled(box, Qt::KeepAspectRatio);
            EXPECT_NEAR(thumbnail.width(), expected.width(), 1);
            EXPECT_NEAR(thumbnail.height(), expected.height(), 1);
            EXPECT_LE(thumbnail.width(), box.width());
            EXPECT_LE(thumbnail.height(), box.height());
            // The picture as a whole keeps its colours (a 1-pixel picture is its own mean).
            const QColor original = MeanColor(QImage(path)), small = MeanColor(thumbnail);
            EXPECT_NEAR(original.red(), small.red(), 8);
            EXPECT_NEAR(original.green(), small.green(), 8);
            EXPECT_NEAR(original.blue(), small.blue(), 8);
        }
    }
}

TEST_F(ThumbnailsTest, DamagedFilesGiveNoThumbnailOrOneInsideTheBox)
{
    const QSize box = TImageThumbnailModel::kThumbnailBox;
    for (const char* extension : {"png", "jpg"}) {
        const QByteArray bytes = vtest::ReadFile(Picture(96, 64, extension));
        ASSERT_GT(bytes.size(), 100);
        const QString path = TempPath(QString("damaged.%1").arg(extension));
        // Every third round cuts the file: round 0 leaves it empty, round 60 leaves half. The
        // others change one to five bytes in place, so round 7 changes three.
        for (int round = 0; round < 120; ++round) {
            QByteArray damaged = bytes;
            if (round % 3 == 0) {
                damaged.truncate(qsizetype(bytes.size()) * round / 120);
            } else {
                const qsizetype at = (qsizetype(round) * 7919) % bytes.size();
                // The masks run from 0x5B to 0xD1 in these rounds and are never zero, so each byte
                // touched really changes. The end is clipped to the file's size.
                for (qsizetype i = at; i < std::min<qsizetype>(at + round % 5 + 1, damaged.size()); ++i)
                    damaged[i] = char(damaged[i] ^ (0x5A + round));
            }
            vtest::WriteFile(path, damaged);
            const QImage thumbnail = TImageThumbnailModel::LoadThumbnail(path, box);
            if (!thumbnail.isNull()) {
                EXPECT_LE(thumbnail.width(), box.width()) << round;
                EXPECT_LE(thumbnail.height(), box.height()) << round;
            }
        }
    }
    EXPECT_TRUE(TImageThumbnailModel::LoadThumbnail(TempPath("missing.jpg"), box).isNull());
}

TEST_F(ThumbnailsTest, EveryRowIsTriedOnceAndAnotherListDropsTheOldResults)
{
    const QString png = Picture(64, 48, "png"), jpg = Picture(40, 30, "jpg");
    vtest::WriteFile(TempPath("broken.jpg"), "not a picture");
    auto model = std::make_unique<TImageThumbnailModel>();
    QSignalSpy done(model.get(), &TImageThumbnailModel::AllLoaded);
    model->SetFiles({png, TempPath("broken.jpg"), jpg, TempPath("missing.png")});
    // Replaced at once: only the new list's rows come.
    model->SetFiles({jpg, png});
    // LoadedOnce counts for the current list and includes rows that failed: 2 here although four
    // files were listed before, and 3 below although two of those give no picture.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->LoadedOnce() == 2; }, 20000));
    EXPECT_GE(done.count(), 1);
    EXPECT_EQ(model->index(0).data(Qt::DecorationRole).value<QImage>().size(), QSize(40, 30));
    EXPECT_EQ(model->index(1).data(Qt::DecorationRole).value<QImage>().size(), QSize(64, 48));
    // Numbers start at one, so row 1 carries 2.
    EXPECT_EQ(model->index(1).data(TImageThumbnailModel::NumberRole).toInt(), 2);
    EXPECT_EQ(model->index(1).data(Qt::DisplayRole).toString(), QFileInfo(png).fileName());

    model->SetFiles({png, TempPath("broken.jpg"), TempPath("missing.png")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->LoadedOnce() == 3; }, 20000));
    // A failed file counts as loaded with a null picture.
    EXPECT_TRUE(model->IsLoaded(1));
    EXPECT_TRUE(model->index(1).data(Qt::DecorationRole).value<QImage>().isNull());
    // Freed while its workers read: they stop, and nothing reaches the freed model.
    QStringList many(300, png);
    model->SetFiles(many);
    model.reset();
}

TEST_F(ThumbnailsTest, TheCacheKeepsItsBoundAndReloadsADroppedRowWhenShown)
{
    // One picture is copied under many names, so every row has its own path while ffmpeg runs
    // once.
    const QByteArray bytes = vtest::ReadFile(Picture(16, 12, "png"));
    QStringList paths;
    const int count = TImageThumbnailModel::kCacheLimit + 50;
    for (int i = 0; i < count; ++i) {
        paths << TempPath(QString("p%1.png").arg(i));
        vtest::WriteFile(paths.last(), bytes);
    }
    TImageThumbnailModel model;
    // Rows on screen are asked for first and stay while rows never shown make room.
    model.SetFiles(paths);
    // The result is not needed: asking for the data is what marks the row as shown.
    model.index(count - 1).data(Qt::DecorationRole);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.LoadedOnce() == count; }, 30000));
    int kept = 0;
    for (int row = 0; row < count; ++row)
        kept += model.IsLoaded(row) ? 1 : 0;
    EXPECT_EQ(kept, TImageThumbnailModel::kCacheLimit);
    EXPECT_TRUE(model.IsLoaded(count - 1));
    int dropped = 0;
    // Which rows were dropped is not fixed, so the first one is searched for; the bound ends the
    // search if none was.
    while (dropped < count && model.IsLoaded(dropped))
        ++dropped;
    ASSERT_LT(dropped, count);
    // The first request returns nothing but starts the reload that the next line waits for.
    EXPECT_TRUE(model.index(dropped).data(Qt::DecorationRole).isNull());
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.IsLoaded(dropped); }, 20000));
    EXPECT_EQ(model.index(dropped).data(Qt::DecorationRole).value<QImage>().size(), QSize(16, 12));
}

}  // namespace
