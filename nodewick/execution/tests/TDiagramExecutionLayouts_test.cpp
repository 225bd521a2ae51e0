// The stack, overlay and concatenation renderers: their commands piece by piece against the
// texts the workflow report shows, then real runs of the ffmpeg program on clips it made, read
// back by ffprobe and ffmpeg (sizes, rates, durations, decoded pixels and tones).
#include "VideoStepSupport.h"

#include "uCommonLibs.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using D = TDiagramExecution;
using namespace vtest;

const QString kFolder = "/opt/Varnholt.App";
const QString kOut = "/cases/17/Videos/out.mp4";
const QString kMp4 = "-c:v mpeg4 -q:v 1 -pix_fmt yuv420p -c:a libmp3lame -b:a 192k";
const QStringList kMp4Args = {"-c:v", "mpeg4", "-q:v", "1", "-pix_fmt", "yuv420p", "-c:a", "libmp3lame", "-b:a", "192k"};

QStringList Inputs(const QStringList& paths)
{
    QStringList arguments;
    for (const QString& path : paths)
        arguments << "-i" << "file:" + path;
    return arguments;
}

QString ShownInputs(const QStringList& paths)
{
    QString shown;
    for (const QString& path : paths)
        shown += " -i \"" + path + "\"";
    return shown;
}

// ---- Stacks

TEST(StackCommand, PiecesAsTheReportShowsThem)
{
    const QString red = "/cases/17/red cam.mp4";
    const QString blue = "/cases/17/blue|cam.mp4";  // stored as "%7C" between the separators
    const QString names = EncodeLayoutPath(red) + "|" + EncodeLayoutPath(blue);
    const QString hGraph = "[0:v]scale=-1:480,format=pix_fmts=yuv420p[v0];[1:v]scale=-1:480,format=pix_fmts=yuv420p[v1];"
                           "[v0][v1]hstack=inputs=2";
    const QString vGraph = "[0:v]scale=640:-1,format=pix_fmts=yuv420p[v0];[1:v]scale=640:-1,format=pix_fmts=yuv420p[v1];"
                           "[v0][v1]vstack=inputs=2[v]";
    struct Case {
        const char* label;
        QString layout;
        QString options;
        D::TStackKind kind;
        QString params;
        QString actual;          // the filter's ActualCmd
        QStringList arguments;   // after the inputs, before the output
    };
    const Case cases[] = {
        {"audio of the second, shortest", "1280x480~" + names + "~640x480|640x480~" + EncodeLayoutPath(blue),
         "shortest=1,color=000000", D::TStackKind::Horizontal, kMp4,
         "-filter_complex \"" + hGraph + ":shortest=1[v]\" -shortest -map \"[v]\" -map 1:a "
         "-c:v mpeg4 -q:v 1 -pix_fmt yuv420p -s 1280x480 -r 29.97",
         QStringList{"-filter_complex", hGraph + ":shortest=1[v]", "-shortest", "-map", "[v]", "-map", "1:a", "-c:v",
                     "mpeg4", "-q:v", "1", "-pix_fmt", "yuv420p", "-s", "1280x480", "-r", "29.97"}},
        {"text ending in ~", "1280x480~" + names + "~640x480|640x480~", "shortest=0,color=FF0000",
         D::TStackKind::Horizontal, kMp4,
         "-filter_complex \"" + hGraph + "[v]\" -map \"[v]\" -an -c:v mpeg4 -q:v 1 -pix_fmt yuv420p -s 1280x480 -r 29.97",
         QStringList{"-filter_complex", hGraph + "[v]", "-map", "[v]", "-an", "-c:v", "mpeg4", "-q:v", "1",
                     "-pix_fmt", "yuv420p", "-s", "1280x480", "-r", "29.97"}},
        {"vertical, audio of the first", "640x720~" + names + "~320x240|640x480~" + EncodeLayoutPath(red), "",
         D::TStackKind::Vertical, kMp4,
         "-filter_complex \"" + vGraph + "\" -map \"[v]\" -map 0:a -c:v mpeg4 -q:v 1 -pix_fmt yuv420p -s 640x720 -r 29.97",
         QStringList{"-filter_complex", vGraph, "-map", "[v]", "-map", "0:a", "-c:v", "mpeg4", "-q:v", "1", "-pix_fmt",
                     "yuv420p", "-s", "640x720", "-r", "29.97"}},
        // No "-c:a": no video options either, and their blank stays.
        {"preset without -c:a", "640x720~" + names + "~320x240|640x480~", "", D::TStackKind::Vertical, "-c:v ffv1",
         "-filter_complex \"" + vGraph + "\" -map \"[v]\" -an  -s 640x720 -r 29.97",
         QStringList{"-filter_complex", vGraph, "-map", "[v]", "-an", "-s", "640x720", "-r", "29.97"}},
        // Unmapped, ffmpeg would refuse the graph's output.
        {"three parts", "640x720~" + names + "~320x240|640x480", "", D::TStackKind::Vertical, "-c:v ffv1 -c:a flac",
         "-filter_complex \"" + vGraph + "\" -map \"[v]\" -an -c:v ffv1 -s 640x720 -r 29.97",
         QStringList{"-filter_complex", vGraph, "-map", "[v]", "-an", "-c:v", "ffv1", "-s", "640x720", "-r", "29.97"}},
        {"audio of no source", "640x720~" + names + "~320x240|640x480~/cases/17/gone.mp4", "", D::TStackKind::Vertical,
         "-c:v ffv1 -c:a flac", "-filter_complex \"" + vGraph + "\" -map \"[v]\" -an -c:v ffv1 -s 640x720 -r 29.97",
         QStringList{"-filter_complex", vGraph, "-map", "[v]", "-an", "-c:v", "ffv1", "-s", "640x720", "-r", "29.97"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QString actual;
        const TCommandLine command = D::StackCommand(kFolder, c.layout, c.options, c.kind, "29.97", c.params, kOut, actual);
        EXPECT_EQ(actual, c.actual);
        EXPECT_EQ(command.Program(), kFolder + "/ffmpeg");
        EXPECT_EQ(command.Arguments(), Inputs({red, blue}) + c.arguments + QStringList{"file:" + kOut});
        EXPECT_EQ(command.Display(), kFolder + "/ffmpeg" + ShownInputs({red, blue}) + " " + c.actual + " \"" + kOut + "\"");
    }
}

// ---- Overlays

QString OverlayText(const QString& rate, const QString& audio, const QStringList& names, const QString& placements,
                    const QString& canvas = "800x600", const QString& color = "65280")
{
    QStringList encoded;
    for (const QString& name : names)
        encoded << EncodeLayoutPath(name);
    return "Canvas=" + canvas + ":Color=" + color + ":Rate=" + rate + ":Audio=" + EncodeLayoutPath(audio).replace(':', '*')
           + ":Sources=" + QString::number(names.size()) + ":Rows=1:Columns=2:Interpolation=bicubic~"
           + encoded.join('|') + "~" + placements;
}

TEST(OverlayCommand, PiecesAsTheReportShowsThem)
{
    const QString red = "/cases/17/red:cam.mp4";
    const QString blue = "/cases/17/blue.mp4";
    const QString two = "color=color=00FF00:size=800x600[tmp0];[0:v]scale=400:300:flags=bicubic[v0];"
                        "[1:v]scale=320:240:flags=bicubic[v1];[tmp0][v0]overlay=shortest=1:x=300:y=200[tmp1];"
                        "[tmp1][v1]overlay=shortest=1:x=10:y=10[v]";
    const QString one = "color=color=0000FF:size=640x480[tmp0];[0:v]scale=320:240:flags=bicubic[v0];"
                        "[tmp0][v0]overlay=shortest=1:x=-5:y=7[v]";
    struct Case {
        const char* label;
        QString text;
        QStringList inputs;  // last source first
        QString graph;
        QStringList mapping;
        QString shownMapping;
        QString size;
    };
    const Case cases[] = {
        {"two sources, audio of the second", OverlayText("29.97", blue, {red, blue}, "10:10:320:240|300:200:400:300"),
         {blue, red}, two, {"-map", "[v]", "-map", "0:a"}, "-map \"[v]\" -map 0:a", "800x600"},
        {"two sources, audio of the first", OverlayText("29.97", red, {red, blue}, "10:10:320:240|300:200:400:300"),
         {blue, red}, two, {"-map", "[v]", "-map", "1:a"}, "-map \"[v]\" -map 1:a", "800x600"},
        {"one source", OverlayText("29.97", "", {red}, "-5:7:320:240", "640x480", "16711680"), {red}, one,
         {"-map", "[v]", "-an"}, "-map \"[v]\" -an", "640x480"},
        // Its source left the project: the picture alone, not a graph ffmpeg refuses.
        {"audio of no source", OverlayText("29.97", "/cases/17/gone.mp4", {red}, "-5:7:320:240", "640x480", "16711680"),
         {red}, one, {"-map", "[v]", "-an"}, "-map \"[v]\" -an", "640x480"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TOverlayParam2 param;
        param.Parse(c.text);
        EXPECT_EQ(D::BuildOverlayFilter(param), c.graph);
        QString actual;
        const TCommandLine command = D::OverlayCommand(kFolder, param, kMp4, kOut, actual);
        // The report shows the rate after two blanks.
        EXPECT_EQ(actual, "-filter_complex \"" + c.graph + "\" " + c.shownMapping + " " + kMp4 + " -s " + c.size +
                              "  -r 29.97");
        EXPECT_EQ(command.Arguments(), (Inputs(c.inputs) + QStringList{"-filter_complex", c.graph} + c.mapping +
                                        kMp4Args + QStringList{"-s", c.size, "-r", "29.97", "file:" + kOut}));
        EXPECT_EQ(command.Display(), kFolder + "/ffmpeg" + ShownInputs(c.inputs) + " -filter_complex \"" + c.graph +
                                         "\" " + c.shownMapping + " " + kMp4 + " -s " + c.size + " -r 29.97 \"" +
                                         kOut + "\"");
    }
}

// ---- Real runs

const QRgb kRed = qRgb(255, 0, 0);
const QRgb kBlue = qRgb(0, 0, 255);
const QRgb kGreen = qRgb(0, 192, 0);
const QRgb kYellow = qRgb(255, 255, 0);
const QRgb kMagenta = qRgb(255, 0, 255);

// What libavformat reads of a written file: the picture's size, rate (avg_frame_rate), codec
// and seconds, and whether it has sound.
struct TWritten {
    QString Size;
    QString Rate;
    QString Codec;
    double Seconds = 0;
    bool Audio = false;
};

TWritten Read(const QString& path)
{
    const ProbedFile file = ProbeFile(path, false);
    TWritten written;
    written.Audio = file.FirstOfType("audio") != nullptr;
    const ProbedStream* video = file.FirstOfType("video");
    if (!video)
        return written;
    written.Size = QString::number(video->width) + "x" + QString::number(video->height);
    written.Rate = QString::number(video->frameRate.num) + "/" + QString::number(video->frameRate.den);
    written.Codec = video->codec;
    // Matroska keeps no stream durations: the file's.
    written.Seconds = video->duration > 0 ? double(video->duration) * av_q2d(video->timeBase) : file.durationUs / 1e6;
    return written;
}

#define EXPECT_COLOR(picture, x, y, color) \
    EXPECT_TRUE(NearColor(picture, x, y, color)) << "(" << x << ", " << y << ") is " \
                                                 << QColor((picture).pixel(x, y)).name().toStdString()

// A project of copies of the clips (so each test owns its files), the run's sources, and the
// work folder below a Temp folder of the test's own.
class LayoutRenderers : public VideoStepTest {
protected:
    void SetUp() override
    {
        VideoStepTest::SetUp();
        m_SavedTemp = AppTempPath;
        AppTempPath = TempPath("Temp");
        m_Execution.SetParams(&m_Run, "project", TempPath(), &m_Project);
    }
    void TearDown() override { AppTempPath = m_SavedTemp; }

    // The clip as a project source; in the run when asked.
    TSourceFile* Add(const QString& clip, const QString& name, bool inRun)
    {
        const QString path = TempPath("clips/" + name);
        QDir().mkpath(TempPath("clips"));
        EXPECT_TRUE(QFile::copy(clip, path));
        // As a drop opens it: the picture gives the size.
        TSourceFile* source = m_Project.AddSource(path);
        QString format, info;
        QImage picture;
        EXPECT_TRUE(ProbeMediaFile(path, format, info, picture));
        source->SetForceFormat(format);
        source->SetFileInfo(info);
        source->SetWidth(picture.width());
        source->SetHeight(picture.height());
        if (inRun)
            m_Run.AddObject(m_Run.Count(), source);
        return source;
    }

    QString WorkFolder() const { return AppTempPath + "/Nodewick"; }
    QStringList WorkFiles() const { return QDir(WorkFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    TProject m_Project;
    TIntList m_Run;
    QString m_SavedTemp;
};

TEST_F(LayoutRenderers, StacksSideBySideAndAboveEachOther)
{
    TSourceFile* red = Add(RedClip(), "red.mp4", true);
    TSourceFile* blue = Add(BlueClip(), "blue.mp4", true);
    const QString names = red->FilePath() + "|" + blue->FilePath();
    struct Case {
        const char* label;
        const char* filter;
        QString layout;
        QString options;
        QString params;
        QString size;
        double seconds;       // of the picture
        double frequency;     // 0: no audio
        QPoint first, second; // where each source shows
    };
    const Case cases[] = {
        // The layout the stack dialog writes after its common height of 480.
        {"horizontal", "Horizontal stack", "1280x480~" + names + "~640x480|640x480~" + blue->FilePath(),
         "shortest=0,color=000000", kMp4, "1280x480", 3.0, 880, {320, 240}, {960, 240}},
        {"horizontal, shortest, no audio", "Horizontal stack", "1280x480~" + names + "~640x480|640x480~",
         "shortest=1,color=000000", "-c:v libx264 -preset ultrafast -c:a aac", "1280x480", 2.0, 0, {320, 240}, {960, 240}},
        // Without "-c:a" the container's default codecs.
        {"vertical, shortest", "Vertical stack", "640x960~" + names + "~640x480|640x480~" + blue->FilePath(),
         "shortest=1,color=000000", "-c:v libx264", "640x960", 2.0, 880, {320, 240}, {320, 720}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        red->Filters().Clear();
        TFilterInfo* filter = red->Filters().Add(c.filter);
        filter->Internal = c.layout;
        filter->Params2 = c.options;
        TOutputInfo* output = red->Filters().Outputs()->Add("MP4");
        output->Params = c.params;
        // An earlier file is replaced without ffmpeg asking.
        QDir().mkpath(Videos());
        output->FilePath = Videos() + "/out.mp4";
        WriteFile(output->FilePath, "earlier run");
        m_Execution.RenderStack(*red, *filter, *output, Project());

        EXPECT_TRUE(m_Execution.Failures().empty()) << m_Execution.FailureSummary().toStdString();
        EXPECT_FALSE(m_Execution.m_Encoding);
        const TWritten written = Read(output->FilePath);
        EXPECT_EQ(written.Size, c.size);
        // The run's highest rate.
        EXPECT_EQ(written.Rate, "2997/100");
        EXPECT_NEAR(written.Seconds, c.seconds, 0.1);
        const QImage picture = FramePicture(output->FilePath, 1.0);
        EXPECT_COLOR(picture, c.first.x(), c.first.y(), kRed);
        EXPECT_COLOR(picture, c.second.x(), c.second.y(), kBlue);
        if (c.frequency == 0)
            EXPECT_FALSE(written.Audio);
        else
            EXPECT_NEAR(ToneFrequency(output->FilePath), c.frequency, c.frequency * 0.02);
        EXPECT_TRUE(output->OutputCommand.endsWith(filter->ActualCmd + " \"" + output->FilePath + "\""))
            << output->OutputCommand.toStdString();
        red->Filters().Outputs()->Delete("MP4");
    }
}

TEST_F(LayoutRenderers, VideoStepHandsTheStackOver)
{
    TSourceFile* red = Add(RedClip(), "red.mp4", true);
    TSourceFile* blue = Add(BlueClip(), "blue.mp4", false);
    TFilterInfo* filter = red->Filters().Add("Horizontal stack");
    filter->Internal = "1280x480~" + red->FilePath() + "|" + blue->FilePath() + "~640x480|640x480~" + red->FilePath();
    filter->Params2 = "shortest=1,color=000000";
    TOutputInfo* output = red->Filters().Outputs()->Add("MKV");
    m_Execution.ExportMkv(*red, *output, Project(), true);
    EXPECT_EQ(output->FilePath, Videos() + "/red_mp4_Horizontal_Stack.mkv");
    EXPECT_TRUE(m_Execution.Failures().empty()) << m_Execution.FailureSummary().toStdString();
    // The run holds only the red clip.
    const TWritten written = Read(output->FilePath);
    EXPECT_EQ(written.Rate, "25/1");
    EXPECT_EQ(written.Codec, "ffv1");
    EXPECT_NEAR(ToneFrequency(output->FilePath), 440, 440 * 0.02);
}

TEST_F(LayoutRenderers, FailedStackNamesWhatFFmpegSaid)
{
    TSourceFile* red = Add(RedClip(), "red.mp4", true);
    TFilterInfo* filter = red->Filters().Add("Vertical stack");
    filter->Internal = "640x480~" + red->FilePath() + "|" + TempPath("missing.mp4") + "~320x240|320x240~";
    TOutputInfo* output = red->Filters().Outputs()->Add("MP4");
    m_Execution.ExportMp4(*red, *output, Project(), true);
    EXPECT_FALSE(QFileInfo::exists(output->FilePath));
    ASSERT_EQ(m_Execution.Failures().size(), 1u);
    EXPECT_TRUE(m_Execution.Failures()[0].Reason.contains("No such file or directory"))
        << m_Execution.Failures()[0].Reason.toStdString();
}

TEST_F(LayoutRenderers, OverlayPlacesTheSourcesOnTheCanvas)
{
    TSourceFile* red = Add(RedClip(), "red.mp4", true);
    TSourceFile* blue = Add(BlueClip(), "blue.mp4", true);
    TFilterInfo* filter = red->Filters().Add("Overlay");
    // The dialog writes the rate with the user's decimal separator.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    filter->Internal = OverlayText("29,97", blue->FilePath(), {red->FilePath(), blue->FilePath()},
                                   "10:10:320:240|300:200:400:300");
    TOutputInfo* output = red->Filters().Outputs()->Add("MP4");
    m_Execution.ExportMp4(*red, *output, Project(), true);
    QLocale::setDefault(saved);

    EXPECT_TRUE(m_Execution.Failures().empty()) << m_Execution.FailureSummary().toStdString();
    EXPECT_EQ(output->FilePath, Videos() + "/red_mp4_Overlay.mp4");
    const TWritten written = Read(output->FilePath);
    EXPECT_EQ(written.Size, "800x600");
    EXPECT_EQ(written.Rate, "2997/100");
    EXPECT_TRUE(filter->ActualCmd.endsWith(" -s 800x600  -r 29.97")) << filter->ActualCmd.toStdString();
    const QImage picture = FramePicture(output->FilePath, 1.0);
    EXPECT_COLOR(picture, 5, 5, qRgb(0, 255, 0));
    EXPECT_COLOR(picture, 100, 100, kRed);
    EXPECT_COLOR(picture, 600, 400, kBlue);
    // Where they overlap source 0 lies on top.
    EXPECT_COLOR(picture, 320, 225, kRed);
    EXPECT_NEAR(ToneFrequency(output->FilePath), 880, 880 * 0.02);
}

TEST_F(LayoutRenderers, OverlayWithoutAudioSourceOrWithoutSources)
{
    TSourceFile* red = Add(RedClip(), "red.mp4", true);
    TFilterInfo* filter = red->Filters().Add("Overlay");
    filter->Internal = OverlayText("25", TempPath("gone.mp4"), {red->FilePath()}, "0:0:320:240", "320x240");
    TOutputInfo* output = red->Filters().Outputs()->Add("MKV");
    m_Execution.ExportMkv(*red, *output, Project(), true);
    EXPECT_TRUE(m_Execution.Failures().empty()) << m_Execution.FailureSummary().toStdString();
    EXPECT_NEAR(Read(output->FilePath).Seconds, 2.0, 0.1);
    EXPECT_FALSE(Read(output->FilePath).Audio);

    // No sources: nothing runs (a stand-in ffmpeg would leave its mark), and the step says why.
    const QString fake = TempPath("fake");
    QDir().mkpath(fake);
    WriteFile(fake + "/ffmpeg", ("#!/bin/sh\ntouch '" + TempPath("ran") + "'\n").toUtf8());
    QFile::setPermissions(fake + "/ffmpeg", QFile::permissions(fake + "/ffmpeg") | QFile::ExeOwner);
    m_Execution.SetProgramFolder(fake);
    filter->Internal = "Canvas=320x240:Color=0:Rate=25:Audio=:Sources=0:Rows=0:Columns=0:Interpolation=bicubic~~";
    m_Execution.ExportMkv(*red, *output, Project(), true);
    EXPECT_FALSE(QFileInfo::exists(TempPath("ran")));
    EXPECT_FALSE(QFileInfo::exists(output->FilePath));
    ASSERT_EQ(m_Execution.Failures().size(), 1u);
    EXPECT_EQ(m_Execution.Failures()[0].Reason, "The overlay has no sources");
}

}  // namespace
