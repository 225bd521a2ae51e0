// Execute in the real main window with an image folder under the Image2Video filter: a clip per
// camera folder, each image centred on the background, and an unreadable image named in the
// summary after the run.
#include "ufrmMain.h"

#include "ExecuteTestSupport.h"

#include <QDir>

namespace {

class ExecuteImage2VideoTest : public ExecuteTest {
protected:
    // testsrc2 frames first.. of 640 x 480 as PNG in the folder, in one ffmpeg run.
    void MakeImages(const QString& folder, int first, int count)
    {
        QDir().mkpath(folder);
        const vtest::ProcessResult made =
            vtest::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25", "-frames:v", QString::number(count),
                              "-start_number", QString::number(first), folder + "/%d.png"});
        ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    }

    static QByteArray Decoded(const QString& input, const QStringList& inputOptions = {})
    {
        const vtest::ProcessResult decoded = vtest::RunFFmpeg(
            inputOptions + QStringList{"-i", input, "-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
        EXPECT_EQ(decoded.exitCode, 0) << decoded.standardError.toStdString();
        return decoded.standardOutput;
    }
};

TEST_F(ExecuteImage2VideoTest, FoldersBecomeClipsAndTheSummaryNamesTheUnreadableImage)
{
    MakeImages(TempPath("cams/cam1"), 1, 3);
    MakeImages(TempPath("cams/cam2"), 4, 3);
    vtest::WriteFile(TempPath("cams/cam2/5.png"), QByteArray());
    auto window = Open();
    window->edtProjectTitle->setText("P");
    TSourceFile* source = AddSource(*window, TempPath("cams"));
    ASSERT_TRUE(source);
    // The dropped folder is listed too; it holds no image of its own.
    ASSERT_EQ(source->Folders(), (QStringList{"cams", "cam1", "cam2"}));
    TFilterInfo* filter = AddFilter(*window, source, "Image2Video");
    ASSERT_TRUE(filter);
    filter->Internal = "SortBy=File:FrameRate=25:Resolution=1280x720:Interpolation=None:BkColor=65280:"
                       "Segmentation=1:SegmentBy=Folders:Naming=[FOLDER_NAME]:Range=:Wrap=No";
    TOutputInfo* output = AddOutput(*window, source, "MKV");
    ASSERT_TRUE(output);

    const QStringList messages = Execute(*window, [](TdlgExecuteDiagram&) {}, 1);
    const QString videos = OutputFolder() + "/P/Videos/";
    const QString cam1 = videos + "cams_cam1_1.mkv", cam2 = videos + "cams_cam2_2.mkv";
    EXPECT_EQ(messages, QStringList{"The following outputs were not produced or are incomplete:\ncams - MKV: the clip \""
                                    + cam2 + "\" lacks the images that could not be read: 5.png"});
    EXPECT_EQ(output->FilePath, videos + "cams_[NAME].mkv");
    EXPECT_EQ(output->OutputFiles, (QStringList{cam1, cam2}));

    const qsizetype frame = 1280 * 720 * 3, image = 640 * 480 * 3;
    const QByteArray first = Decoded(cam1), second = Decoded(cam2);
    ASSERT_EQ(first.size(), 3 * frame);
    ASSERT_EQ(second.size(), 2 * frame);
    const QByteArray images = Decoded(TempPath("cams/cam1/%d.png"));
    const QByteArray six = Decoded(TempPath("cams/cam2/6.png"));
    ASSERT_EQ(images.size(), 3 * image);
    // Frame k holds image k at (320, 120); the rest is the green background.
    for (int k = 0; k < 4; ++k) {
        const QByteArray& frames = k < 3 ? first : second;
        const int f = k < 3 ? k : 1;
        const QByteArray picture = k < 3 ? images.mid(k * image, image) : six;
        for (int row = 0; row < 480; ++row)
            ASSERT_EQ(frames.mid(f * frame + (qsizetype(row + 120) * 1280 + 320) * 3, 640 * 3),
                      picture.mid(qsizetype(row) * 640 * 3, 640 * 3))
                << "frame " << k << " row " << row;
        for (const qsizetype pixel : {qsizetype(0), qsizetype(1279), qsizetype(719) * 1280, qsizetype(720) * 1280 - 1})
            EXPECT_EQ(frames.mid(f * frame + pixel * 3, 3), QByteArray("\x00\xFF\x00", 3)) << k;
    }
}

}  // namespace
