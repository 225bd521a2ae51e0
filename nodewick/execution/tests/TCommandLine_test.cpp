/*
 * Pins the two forms a command line keeps of one command: the text shown to the reader, and the
 * program path with the argument list the process receives. The plain tests build commands and
 * compare both forms without starting a process. The fixture tests link the installed ffmpeg and
 * ffprobe into a temporary program folder, make a clip and run the built commands on it, so the
 * splitting of option texts is judged by ffmpeg itself. Calls are chained, and their order is the
 * order of the arguments, which matters because ffmpeg applies options to the file that follows
 * them.
 */
#include "TCommandLine.h"
#include "TCommandRunner.h"

#include "TestMedia.h"
#include "TestSupport.h"
#include "uSourceFile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <atomic>

namespace {

TEST(CommandLineTest, ProgramsOfTheProgramFolder)
{
    EXPECT_EQ(TCommandLine::FFmpeg("/opt/drive/Varnholt.App").Program(), "/opt/drive/Varnholt.App/ffmpeg");
    EXPECT_EQ(TCommandLine::FFprobe("/opt/drive/Varnholt.App").Program(), "/opt/drive/Varnholt.App/ffprobe");
    EXPECT_EQ(TCommandLine::MacroblockFFmpeg("/opt/drive/Varnholt.App").Program(),
              "/opt/drive/Varnholt.App/mb_ffmpeg/ffmpeg");
    // Without arguments the text is the bare program path, with no blank after it.
    EXPECT_EQ(TCommandLine::FFmpeg("/opt/drive/Varnholt.App").Display(), "/opt/drive/Varnholt.App/ffmpeg");
}

// The report commands shown as the examiner has always read them: the program, the source
// between double quotes, the node's options verbatim; the source reaches the program as one
// "file:" argument.
TEST(CommandLineTest, ReportCommandsShowTheConcatenatedText)
{
    const QString folder = "/media/usb drive/Varnholt.App";
    // The name holds blanks, double quotes and a colon. The shown text puts quotes around it
    // without escaping the inner ones, so it cannot be split back into arguments; only the
    // argument list is fit to run.
    const QString source = "/cases/2024-17/camera \"B\" 03:12.mp4";
    const QString xml = "-hide_banner -show_frames -print_format xml";
    const QString csv = "-hide_banner -f framehash -hash md5";

    const TCommandLine plain = TCommandLine::FFprobe(folder).AddArgument("-i").AddPath(source).AddOptions(xml);
    EXPECT_EQ(plain.Display(), folder + "/ffprobe -i \"" + source + "\" " + xml);
    EXPECT_EQ(plain.Program(), folder + "/ffprobe");
    EXPECT_EQ(plain.Arguments(),
              (QStringList{"-i", "file:" + source, "-hide_banner", "-show_frames", "-print_format", "xml"}));

    // The forced format stands before "-i" because ffprobe applies it to the input that follows.
    const TCommandLine forced = TCommandLine::FFprobe(folder).AddArgument("-f").AddArgument("h264")
                                    .AddArgument("-i").AddPath(source).AddOptions(xml);
    EXPECT_EQ(forced.Display(), folder + "/ffprobe -f h264 -i \"" + source + "\" " + xml);
    EXPECT_EQ(forced.Arguments().mid(0, 4), (QStringList{"-f", "h264", "-i", "file:" + source}));

    // The closing "-" means standard output to ffmpeg. It goes in through AddArgument, since
    // AddPath would turn it into a quoted file name with the "file:" prefix.
    const TCommandLine hashes =
        TCommandLine::FFmpeg(folder).AddArgument("-i").AddPath(source).AddOptions(csv).AddArgument("-");
    EXPECT_EQ(hashes.Display(), folder + "/ffmpeg -i \"" + source + "\" " + csv + " -");
    EXPECT_EQ(hashes.Arguments().last(), "-");

    // An empty options text still takes its blank, as the concatenation gives it.
    EXPECT_EQ(TCommandLine::FFprobe(folder).AddArgument("-i").AddPath(source).AddOptions("").Display(),
              folder + "/ffprobe -i \"" + source + "\" ");
}

TEST(CommandLineTest, RelativePathsBecomeAbsolute)
{
    // A leading dash would make ffmpeg read the name as an option. The argument therefore becomes
    // "file:" plus the absolute path, while the shown text keeps the name as it was given.
    const TCommandLine command = TCommandLine::FFmpeg("/p").AddPath("-clip.mp4");
    EXPECT_EQ(command.Arguments(), QStringList{"file:" + QDir::current().absoluteFilePath("-clip.mp4")});
    EXPECT_EQ(command.Display(), "/p/ffmpeg \"-clip.mp4\"");
}

// The real ffmpeg in a private program folder.
class RealFFmpegTest : public vtest::TempDirTest {
protected:
    void SetUp() override
    {
        vtest::TempDirTest::SetUp();
        // The links carry the names the command line looks for in a program folder, so
        // TCommandLine::FFmpeg(TempPath()) starts the installed program. A failed ASSERT here
        // keeps the test body from running.
        for (const char* name : {"ffmpeg", "ffprobe"}) {
            const QString installed = QStandardPaths::findExecutable(name);
            ASSERT_FALSE(installed.isEmpty()) << name;
            ASSERT_TRUE(QFile::link(installed, TempPath(name)));
        }
        m_clip = vtest::MakeClip({});
        ASSERT_FALSE(m_clip.isEmpty());
    }

    QString m_clip;
};

TEST_F(RealFFmpegTest, StreamHashesComeWithTheStatusText)
{
    const QString options = "-hide_banner -map 0 -c copy -f streamhash -hash md5";
    std::atomic<bool> cancel{false};
    TCommandRunner runner(cancel);
    // The capture takes both channels by default: ffmpeg writes its status text to standard error
    // and the hashes to standard output. The "Press [q]" line would be absent if "-nostdin" had
    // been added to the command.
    const QString captured = runner.RunAndCapture(
        TCommandLine::FFmpeg(TempPath()).AddArgument("-i").AddPath(m_clip).AddOptions(options).AddArgument("-"));
    EXPECT_TRUE(captured.contains("Press [q] to stop, [?] for help")) << captured.toStdString();

    const vtest::ProcessResult reference = vtest::RunFFmpeg(
        QStringList{"-i", "file:" + m_clip} + options.split(' ') + QStringList{"-"});
    ASSERT_EQ(reference.exitCode, 0);
    const QStringList hashLines = QString::fromUtf8(reference.standardOutput).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(hashLines.size(), 2);  // the video and the audio stream
    for (const QString& line : hashLines) {
        EXPECT_TRUE(line.contains(",md5=", Qt::CaseInsensitive)) << line.toStdString();
        // Lines are looked up one by one because the status text surrounds them in the capture.
        EXPECT_TRUE(captured.contains(line)) << line.toStdString();
    }
}

TEST_F(RealFFmpegTest, NodeOptionTextsRunAsWritten)
{
    TOutputInfos outputs;
    TFilterInfos filters;
    // The filters' texts are joined by a comma into a single "-vf" chain, as a second "-vf" would
    // replace the first.
    const QString vf = "-vf " + filters.Add("Deinterlace")->Params + "," + filters.Add("Scale")->Params;
    struct Case {
        QString options;
        const char* output;
    };
    // The last row checks quoting: the quotes must group the filter graph into one argument and be
    // gone when ffmpeg sees it, and the output name has blanks. Each row writes a name of its own,
    // so no run meets the file of another.
    const Case cases[] = {
        {outputs.Add("MOV")->Params, "out.mov"},
        {outputs.Add("MKV")->Params, "out.mkv"},
        {outputs.Add("MP4")->Params, "out.mp4"},
        {outputs.Add("PNG (I-frames)")->Params, "iframes_%03d.png"},
        {vf, "deinterlaced.mkv"},
        {"-filter_complex \"[0:v]split[a][b];[a][b]hstack[out]\" -map \"[out]\"", "side by side.mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.toStdString());
        ASSERT_FALSE(c.options.isEmpty());
        const QString output = TempPath(c.output);
        const TCommandLine command =
            TCommandLine::FFmpeg(TempPath()).AddArgument("-i").AddPath(m_clip).AddOptions(c.options).AddPath(output);
        EXPECT_EQ(command.Display(),
                  TempPath("ffmpeg") + " -i \"" + m_clip + "\" " + c.options + " \"" + output + "\"");
        // Run through the test helper because the exit code is needed, which RunAndCapture does
        // not return.
        const vtest::ProcessResult result = vtest::RunProcess(command.Program(), command.Arguments());
        EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    }

    // The key-frame selection reached ffmpeg's filter parser unchanged: one picture per I-frame.
    const vtest::ProcessResult types = vtest::RunFFprobe(
        {"-select_streams", "v", "-show_entries", "frame=pict_type", "-of", "csv=p=0", m_clip});
    qsizetype iFrames = 0;
    for (const QString& line : QString::fromUtf8(types.standardOutput).split(u'\n'))
        iFrames += line.section(u',', 0, 0) == QLatin1String("I");  // a frame with side data adds a field
    // Without this, a failed probe and a missing set of pictures would agree at 0.
    EXPECT_GT(iFrames, 0);
    EXPECT_EQ(QDir(TempPath()).entryList({"iframes_*.png"}, QDir::Files).size(), iFrames);
    // Both fields of every frame: twice the frames at the frame's own height.
    const vtest::ProcessResult fields = vtest::RunFFprobe({"-select_streams", "v", "-count_frames", "-show_entries",
                                                           "stream=nb_read_frames,height", "-of", "csv=p=0",
                                                           TempPath("deinterlaced.mkv")});
    // ffprobe prints the fields in its own order, not the requested one: the height of 240 comes
    // first, then 50 frames, two for each of the clip's 25.
    EXPECT_EQ(QString::fromUtf8(fields.standardOutput).trimmed(), "240,50");
}

}  // namespace
