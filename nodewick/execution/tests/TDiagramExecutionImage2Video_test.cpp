// The Image2Video renderer on a real execution: image folders made by ffmpeg become clips whose
// decoded frames are compared with the images as ffmpeg decodes (and scales) them.
#include "VideoStepSupport.h"

#include "uNodeListRules.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace vtest;

// The helpers follow the order of a job: MakeImages() writes numbered images, ImageSource() turns
// their folder into a source, and Configure() adds the filter and the output. The test then calls
// an export step itself, and Decoded() with Holds() or a plain comparison checks the resulting
// pixels.
class Image2VideoRenderer : public VideoStepTest {
protected:
    // count testsrc2 frames of 640 x 480 as folder/<first>.<extension> ... in one ffmpeg run.
    void MakeImages(const QString& folder, int first, int count, const QString& extension,
                    const QString& size = QStringLiteral("640x480"))
    {
        // ffmpeg does not create folders, so this one must exist before the run.
        QDir().mkpath(folder);
        // The names carry no leading zeros: 1, 2, ... 10. In a plain text order 10 would come
        // before 2, so tests with ten images also depend on the numeric order.
        const ProcessResult made = RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v",
                                              QString::number(count), "-start_number", QString::number(first), "-q:v",
                                              "2", folder + "/%d." + extension});
        // ASSERT leaves only this helper. The test itself goes on, with the failure already
        // recorded.
        ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    }

    // The folder as a drop makes it a source.
    std::unique_ptr<TSourceFile> ImageSource(const QString& folder)
    {
        // Going through the drop planner gives the source the same files, sizes and times as a
        // folder dropped on the window. The lists run in parallel, one entry for each file.
        TDropPlan plan;
        PlanDroppedPaths({folder}, plan);
        EXPECT_TRUE(plan.ImageFolder);
        auto source = std::make_unique<TSourceFile>();
        source->SetFilePath(plan.FolderPath);
        source->m_SourceType = TSourceType::Image;
        source->AddFiles(plan.Files, plan.Folders, plan.Sizes, plan.Created, plan.Modified);
        return source;
    }

    // The Image2Video filter with its text and an output of the preset under it.
    TOutputInfo* Configure(TSourceFile& source, const QString& text, const QString& preset = QStringLiteral("MKV"))
    {
        TFilterInfo* filter = source.Filters().Add("Image2Video");
        EXPECT_TRUE(filter);
        // The renderer's settings are this one text of Name=value pairs separated by colons, as
        // Text() builds it.
        filter->Internal = text;
        return source.Filters().Outputs()->Add(preset);
    }

    // Fixes what the tests share: order by file, 25 frames per second, the background colour, and
    // empty Naming and Range. A Segmentation of 0 puts all images in one clip; 4 starts a new clip
    // after every four.
    static QString Text(const QString& resolution, const QString& interpolation, const QString& segmentation,
                        const QString& wrap, const QString& segmentBy = QStringLiteral("Images"))
    {
        return "SortBy=File:FrameRate=25:Resolution=" + resolution + ":Interpolation=" + interpolation
               + ":BkColor=16711935:Segmentation=" + segmentation + ":SegmentBy=" + segmentBy + ":Naming=:Range=:Wrap="
               + wrap;
    }

    // Every frame of the file (or image pattern) decoded to 24-bit BGR by ffmpeg, one after another.
    static QByteArray Decoded(const QString& input, const QStringList& filter = {}, const QStringList& inputOptions = {})
    {
        // ffmpeg applies options to the file named after them, so inputOptions must stand before
        // "-i" and the filter behind it. The result has no headers or padding: frame k starts at k
        // * width * height * 3.
        const ProcessResult decoded = RunFFmpeg(inputOptions + QStringList{"-i", input} + filter
                                                + QStringList{"-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
        EXPECT_EQ(decoded.exitCode, 0) << decoded.standardError.toStdString();
        return decoded.standardOutput;
    }

    // Whether frame k of w x h (in frames) holds image k of iw x ih (in images) at (x, y), each
    // byte within tolerance.
    static bool Holds(const QByteArray& frames, int k, int w, int h, const QByteArray& images, int iw, int ih, int x,
                      int y, int tolerance = 0)
    {
        const qsizetype frame = qsizetype(w) * h * 3, image = qsizetype(iw) * ih * 3;
        // Data too short for frame k counts as a mismatch. This also keeps the pointers below
        // within the arrays.
        if (frames.size() < (k + 1) * frame || images.size() < (k + 1) * image)
            return false;
        for (int row = 0; row < ih; ++row) {
            // Rows are compared one by one because the two pictures differ in width. With a 1280
            // wide frame and the image at (320, 120), its first row starts at byte (120 * 1280 +
            // 320) * 3 = 461'760 of the frame. The image must fit inside the frame at that place.
            const char* a = frames.constData() + k * frame + (qsizetype(row + y) * w + x) * 3;
            const char* b = images.constData() + k * image + qsizetype(row) * iw * 3;
            for (int i = 0; i < iw * 3; ++i)
                if (std::abs(int(uchar(a[i])) - int(uchar(b[i]))) > tolerance)
                    return false;
        }
        return true;
    }

    // Dots in the source's name become underscores, and another underscore precedes the clip's
    // name. For the folder shots, "" gives shots_.mkv and "_1" gives shots__1.mkv.
    QString Clip(const TSourceFile& source, const QString& name, const QString& extension) const
    {
        return Videos() + "/" + QString(source.FileName()).replace('.', '_') + "_" + name + extension;
    }
};

// The image keeps its size: (1280 - 640) / 2 = 320 and (720 - 480) / 2 = 120 put its corner at
// (320, 120). It then covers columns 320 to 959 and rows 120 to 599.
TEST_F(Image2VideoRenderer, NoneCentresEachImageOnTheBackground)
{
    MakeImages(TempPath("shots"), 1, 3, "png");
    auto source = ImageSource(TempPath("shots"));
    TOutputInfo* output = Configure(*source, Text("1280x720", "None", "0", "No"));
    m_Execution.ExportMkv(*source, *output, Project(), true);
    EXPECT_TRUE(m_Execution.Failures().empty()) << m_Execution.FailureSummary().toStdString();

    // One clip: the output's file, with "_" where the empty name went.
    EXPECT_EQ(output->FilePath, Clip(*source, "", ".mkv"));
    // A single clip is named by FilePath alone; the list is filled when the job is cut into
    // segments.
    EXPECT_TRUE(output->OutputFiles.isEmpty());
    EXPECT_EQ(CountFrames(output->FilePath), 3);
    EXPECT_EQ(ProbeEntry(output->FilePath, "v:0", "codec_name"), "ffv1");
    EXPECT_TRUE(output->OutputCommand.contains("-c:v ffv1")) << output->OutputCommand.toStdString();
    const QByteArray frames = Decoded(output->FilePath);
    const QByteArray images = Decoded(TempPath("shots/%d.png"));
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(Holds(frames, k, 1280, 720, images, 640, 480, 320, 120)) << k;
        // BkColor 16711935: red 0xFF and blue 0xFF; in BGR order.
        const QByteArray magenta("\xFF\x00\xFF", 3);
        // The four corners of the frame, then the pixel just left of the image and the one
        // diagonally past its lower right corner. An image placed one pixel too far left, or too
        // far right and down, would show up at these last two.
        for (const auto& [x, y] : {std::pair{0, 0}, {1279, 0}, {0, 719}, {1279, 719}, {319, 360}, {960, 600}})
            EXPECT_EQ(frames.mid((qsizetype(k) * 1280 * 720 + qsizetype(y) * 1280 + x) * 3, 3), magenta) << x << "," << y;
    }
}

// The image fills the whole frame without keeping its shape: 640 x 480 grows by 2 across and by
// 1.5 down. A byte may differ by 1 from ffmpeg's scaling.
TEST_F(Image2VideoRenderer, NearestNeighbourStretchesAsFFmpegDoes)
{
    MakeImages(TempPath("shots"), 1, 2, "png");
    auto source = ImageSource(TempPath("shots"));
    TOutputInfo* output = Configure(*source, Text("1280x720", "NN", "0", "No"));
    m_Execution.ExportMkv(*source, *output, Project(), true);
    EXPECT_TRUE(m_Execution.Failures().empty()) << m_Execution.FailureSummary().toStdString();
    const QByteArray frames = Decoded(output->FilePath);
    const QByteArray reference = Decoded(TempPath("shots/%d.png"), {"-vf", "scale=1280:720:flags=neighbor"});
    for (int k = 0; k < 2; ++k)
        EXPECT_TRUE(Holds(frames, k, 1280, 720, reference, 1280, 720, 0, 0, 1)) << k;
}

TEST_F(Image2VideoRenderer, SegmentsOfFourGiveThreeClipsListedOnTheOutput)
{
    MakeImages(TempPath("shots"), 1, 10, "png", "64x48");
    auto source = ImageSource(TempPath("shots"));
    TOutputInfo* output = Configure(*source, Text("64x48", "NN", "4", "No"));
    m_Execution.ExportMkv(*source, *output, Project(), true);
    EXPECT_TRUE(m_Execution.Failures().empty()) << m_Execution.FailureSummary().toStdString();
    // With several clips FilePath keeps the placeholder [NAME], and the real files are listed in
    // OutputFiles, numbered from 1.
    EXPECT_EQ(output->FilePath, Clip(*source, "[NAME]", ".mkv"));
    const QStringList clips{Clip(*source, "_1", ".mkv"), Clip(*source, "_2", ".mkv"), Clip(*source, "_3", ".mkv")};
    EXPECT_EQ(output->OutputFiles, clips);
    const int counts[] = {4, 4, 2};
    const QByteArray images = Decoded(TempPath("shots/%d.png"));
    // 9216 bytes for each image. Clip i starts at image 4 * i, so the third begins at byte 73'728
    // and holds the last two images, 18'432 bytes.
    const qsizetype image = 64 * 48 * 3;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(CountFrames(clips[i]), counts[i]);
        // The clip's frames are its own images, in order.
        EXPECT_EQ(Decoded(clips[i]), images.mid(4 * i * image, counts[i] * image)) << i;
    }
}

// With Wrap the job replaces the preset's codec options by ones that suit the images' own format,
// and writes them back to output->Params.
TEST_F(Image2VideoRenderer, WrapKeepsPngAndJpegOrEncodesLosslessly)
{
    MakeImages(TempPath("png"), 1, 3, "png", "64x48");
    MakeImages(TempPath("jpeg"), 1, 3, "jpg", "64x48");
    const QByteArray images = Decoded(TempPath("png/%d.png"));
    struct Case {
        const char* folder;
        const char* preset;
        // A pointer to the member function that runs the export, so one loop can drive both
        // containers.
        TExecutionStep step;
        const char* codec;
        const char* params;   // '' when the preset's stay
        bool sameFrames;
    };
    // The jpeg case compares no pixels, because the reference images below are those of the png
    // folder.
    const Case cases[] = {
        {"png", "MKV", &TDiagramExecution::ExportMkv, "png", "-c:v png", true},
        {"jpeg", "MP4", &TDiagramExecution::ExportMp4, "mjpeg", "-c:v mjpeg -q:v 1", false},
        // No such card here: the software fallback encodes it losslessly and says so.
        {"png", "MP4", &TDiagramExecution::ExportMp4, "h264", "-c:v h264_nvenc -preset losslesshp -pix_fmt rgb24", true},
    };
    // Replaces the query for the machine's graphics card, so the choice of the nvenc encoder does
    // not depend on where the test runs.
    m_Execution.m_VideoControllerNames = [] { return QStringLiteral("NVIDIA GeForce RTX 3060"); };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " " + c.preset);
        auto source = ImageSource(TempPath(c.folder));
        TOutputInfo* output = Configure(*source, Text("64x48", "NN", "0", "Yes"), c.preset);
        (m_Execution.*c.step)(*source, *output, Project(), true);
        EXPECT_TRUE(m_Execution.Failures().empty()) << m_Execution.FailureSummary().toStdString();
        // In the h264 case Params keeps the encoder that was chosen, while OutputCommand and
        // CmdInfo must show the software encoder that really made the file.
        EXPECT_EQ(output->Params, c.params);
        EXPECT_EQ(ProbeEntry(output->FilePath, "v:0", "codec_name"), c.codec);
        EXPECT_EQ(CountFrames(output->FilePath), 3);
        if (c.sameFrames) {
            EXPECT_EQ(Decoded(output->FilePath), images);
        }
        EXPECT_TRUE(output->CmdInfo.startsWith("<b>")) << output->CmdInfo.toStdString();
        if (QString(c.codec) == "h264") {
            EXPECT_TRUE(output->OutputCommand.contains("-c:v libx264rgb")) << output->OutputCommand.toStdString();
            EXPECT_TRUE(output->CmdInfo.contains("<b>-c:v libx264rgb</b>")) << output->CmdInfo.toStdString();
            EXPECT_FALSE(output->CmdInfo.contains("nvenc")) << output->CmdInfo.toStdString();
        }
    }
}

// One bad image must not stop the clip. It is left out, the other nine follow each other without a
// gap, and the file's name is reported as a failure.
TEST_F(Image2VideoRenderer, UnreadableImageIsSkippedAndNamed)
{
    MakeImages(TempPath("shots"), 1, 10, "png", "64x48");
    // The file stays in the folder with no content, so it is still listed as a source and fails
    // only when it is read.
    WriteFile(TempPath("shots/5.png"), QByteArray());
    auto source = ImageSource(TempPath("shots"));
    TOutputInfo* output = Configure(*source, Text("64x48", "NN", "0", "No"));
    m_Execution.ExportMkv(*source, *output, Project(), true);
    EXPECT_EQ(CountFrames(output->FilePath), 9);
    // Starts at image 6, past the empty file. Four images come before the gap, so the same
    // pictures begin at byte 4 * 9216 = 36'864 of the clip.
    const QByteArray images = Decoded(TempPath("shots/%d.png"), {}, {"-start_number", "6"});
    // The frames after the gap are the images after it.
    EXPECT_EQ(Decoded(output->FilePath).mid(4 * 64 * 48 * 3), images);
    ASSERT_EQ(m_Execution.Failures().size(), 1u);
    EXPECT_TRUE(m_Execution.FailureSummary().contains("images that could not be read: 5.png"))
        << m_Execution.FailureSummary().toStdString();
}

// Wrap is set to Yes, yet the clip is encoded with the preset's ffv1, as these images are not
// carried over in their own format. They were compressed with loss, so only the codec and the
// number of frames are checked.
TEST_F(Image2VideoRenderer, HeicFolderBecomesAClip)
{
    MakeImages(TempPath("png"), 1, 3, "png", "64x48");
    QDir().mkpath(TempPath("heic"));
    for (int n = 1; n <= 3; ++n) {
        // Needs the heif-enc program on the machine, as the images are not made by ffmpeg here.
        const ProcessResult made = RunProcess("heif-enc", {"-q", "90", "-o", TempPath(QString("heic/%1.heic").arg(n)),
                                                           TempPath(QString("png/%1.png").arg(n))});
        ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    }
    auto source = ImageSource(TempPath("heic"));
    TOutputInfo* output = Configure(*source, Text("64x48", "NN", "0", "Yes"));
    m_Execution.ExportMkv(*source, *output, Project(), true);
    EXPECT_TRUE(m_Execution.Failures().empty()) << m_Execution.FailureSummary().toStdString();
    EXPECT_EQ(ProbeEntry(output->FilePath, "v:0", "codec_name"), "ffv1");
    EXPECT_EQ(CountFrames(output->FilePath), 3);
}

TEST_F(Image2VideoRenderer, CancelStopsALongEncodeWhileTheWindowRuns)
{
    MakeImages(TempPath("shots"), 1, 1, "png");
    // One image listed many times: a clip of minutes.
    QStringList files;
    // Needs one entry for each file, so the three lists grow together with files. 3000 images at
    // 25 frames per second make two minutes of video.
    TIntList sizes, created, modified;
    for (int i = 0; i < 3000; ++i) {
        files << TempPath("shots/1.png");
        sizes.Add(1);
        created.Add(i);
        modified.Add(i);
    }
    TSourceFile source;
    source.SetFilePath(TempPath("shots"));
    source.m_SourceType = TSourceType::Image;
    source.AddFiles(files, {"shots"}, sizes, created, modified);
    TOutputInfo* output = Configure(source, Text("1280x720", "BC", "0", "No"));

    // A timer of the window's thread keeps firing while the clip is encoded; once 20 images are
    // in, Cancel.
    int ticks = 0, ticksWhileEncoding = 0;
    // Also serves as the flag for the cancel: it is invalid until start() is called, so isValid()
    // tells whether Cancel() has been issued.
    QElapsedTimer sinceCancel;
    QTimer timer;
    // The timer belongs to this thread, which is also inside ExportMkv(). It can fire only if the
    // job keeps handling events while it encodes, and that is what the ticks prove.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        int read = 0;
        {
            // The index is shared with the encoding and is read under its lock. The inner block
            // releases the lock before Cancel() is called.
            std::lock_guard lock(m_Execution.FLock);
            read = m_Execution.m_Image2Video.CurrentFileIndex;
        }
        if (read > 0 && !sinceCancel.isValid())
            ++ticksWhileEncoding;
        // The check on sinceCancel makes sure that Cancel() is called once, though the timer may
        // fire again before the job has ended.
        if (read >= 20 && !sinceCancel.isValid()) {
            sinceCancel.start();
            m_Execution.Cancel();
        }
    });
    timer.start(10);
    m_Execution.ExportMkv(source, *output, Project(), true);
    timer.stop();
    // If this fails, the export ended before 20 images were read, and the checks after it would
    // say nothing about a cancel.
    ASSERT_TRUE(sinceCancel.isValid());
    // Counts from the cancel to the job's return, including whatever it does to stop the encoding.
    EXPECT_LT(sinceCancel.elapsed(), 1000);
    EXPECT_GE(ticksWhileEncoding, 5);
    EXPECT_TRUE(m_Execution.Stopped());
    // A cancel is not an error: no failure is recorded, the unfinished clip is gone from the disk
    // and none is listed on the output.
    EXPECT_TRUE(m_Execution.Failures().empty());
    EXPECT_FALSE(QFileInfo::exists(Clip(source, "", ".mkv")));
    EXPECT_TRUE(output->OutputFiles.isEmpty());
}

}  // namespace
