// The stack, overlay and concatenation renderers: their commands piece by piece against the
// texts the workflow report shows, then real runs of the ffmpeg program on clips it made, read
// back by ffprobe and ffmpeg (sizes, rates, durations, decoded pixels and tones).
#include "VideoStepSupport.h"

#include "uCommonLibs.h"
#include "uTitleVideo.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using D = TDiagramExecution;
using namespace vtest;

// The command tests compare texts and argument lists and run no program, so neither this folder
// nor the clips below /cases/17 have to exist.
const QString kFolder = "/opt/Varnholt.App";
const QString kOut = "/cases/17/Videos/out.mp4";
// The same options twice: here as the one text a preset holds, below split at its blanks as the
// program receives them. A change to one needs the same change to the other, or the overlay test
// compares unlike commands.
const QString kMp4 = "-c:v mpeg4 -q:v 1 -pix_fmt yuv420p -c:a libmp3lame -b:a 192k";
const QStringList kMp4Args = {"-c:v", "mpeg4", "-q:v", "1", "-pix_fmt", "yuv420p", "-c:a", "libmp3lame", "-b:a", "192k"};

// Expected input arguments. Each path becomes two arguments, and "file:" names ffmpeg's file
// protocol, so the rest is taken as a plain path whatever characters it holds.
QStringList Inputs(const QStringList& paths)
{
    QStringList arguments;
    for (const QString& path : paths)
        arguments << "-i" << "file:" + path;
    return arguments;
}

// The same inputs as the report prints them: quoted and without the "file:" prefix. Each begins
// with a blank, so the text can follow the program's path directly, and an empty list adds
// nothing.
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
    // This graph stops before its output label because ":shortest=1" has to fit between "inputs=2"
    // and "[v]"; the cases add the ending. A horizontal stack needs equal heights and one pixel
    // format, hence the scale to 480 rows and the format step. The -1 lets ffmpeg work out the
    // width from the picture's ratio.
    const QString hGraph = "[0:v]scale=-1:480,format=pix_fmts=yuv420p[v0];[1:v]scale=-1:480,format=pix_fmts=yuv420p[v1];"
                           "[v0][v1]hstack=inputs=2";
    // The vertical counterpart fixes the width at 640 and derives the height. No case here asks
    // for the shortest input, so the label is already part of the text.
    const QString vGraph = "[0:v]scale=640:-1,format=pix_fmts=yuv420p[v0];[1:v]scale=640:-1,format=pix_fmts=yuv420p[v1];"
                           "[v0][v1]vstack=inputs=2[v]";
    // layout has up to four parts separated by "~": the result's size, the encoded paths, the
    // sources' sizes and the path whose sound is used. actual and arguments describe the same
    // pieces, once with the quotes of the report and once as separate arguments.
    struct Case {
        const char* label;
        QString layout;
        QString options;
        D::TStackKind kind;
        QString params;
        QString actual;          // the filter's ActualCmd
        QStringList arguments;   // after the inputs, before the output
    };
    // The sound's path is looked up among the sources, so blue gives "1:a" and red "0:a"; an
    // empty, absent or unmatched path gives "-an". The preset is cut at "-c:a": kMp4 contributes
    // "-c:v mpeg4 -q:v 1 -pix_fmt yuv420p" and loses "libmp3lame -b:a 192k", even when sound is
    // mapped. "shortest=1" appears twice, as the stack filter's option and as ffmpeg's own
    // "-shortest".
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
        // StackCommand has two results: the command it returns, and the middle piece it writes to
        // its last parameter, which holds neither the program, the inputs nor the output path.
        const TCommandLine command = D::StackCommand(kFolder, c.layout, c.options, c.kind, "29.97", c.params, kOut, actual);
        EXPECT_EQ(actual, c.actual);
        EXPECT_EQ(command.Program(), kFolder + "/ffmpeg");
        EXPECT_EQ(command.Arguments(), Inputs({red, blue}) + c.arguments + QStringList{"file:" + kOut});
        // The shown command is the program, the inputs, the middle piece and the quoted output, so
        // the report's text and the filter's piece must agree to the blank. That includes the
        // doubled blank of the preset without "-c:a".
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
    // The header's fields are separated by ":", so a colon inside the audio path is written as
    // "*"; the source paths stand in a part of their own and need no such change. "~" separates
    // header, paths and placements. The default colour 65280 is 0x00FF00, a full green.
    return "Canvas=" + canvas + ":Color=" + color + ":Rate=" + rate + ":Audio=" + EncodeLayoutPath(audio).replace(':', '*')
           + ":Sources=" + QString::number(names.size()) + ":Rows=1:Columns=2:Interpolation=bicubic~"
           + encoded.join('|') + "~" + placements;
}

TEST(OverlayCommand, PiecesAsTheReportShowsThem)
{
    // The colon is there on purpose: it would end the Audio field early if it were not replaced,
    // and the case with red's sound would then find no matching source.
    const QString red = "/cases/17/red:cam.mp4";
    const QString blue = "/cases/17/blue.mp4";
    // Inputs run from the last source to the first, because a later overlay covers an earlier one
    // and source 0 has to end on top. Blue, placed at 300:200:400:300, is therefore [0:v] and goes
    // onto the canvas first; red at 10:10:320:240 follows as [1:v]. The colour canvas has no end
    // of its own, so "shortest=1" is what ends the picture with a source.
    const QString two = "color=color=00FF00:size=800x600[tmp0];[0:v]scale=400:300:flags=bicubic[v0];"
                        "[1:v]scale=320:240:flags=bicubic[v1];[tmp0][v0]overlay=shortest=1:x=300:y=200[tmp1];"
                        "[tmp1][v1]overlay=shortest=1:x=10:y=10[v]";
    // The stored colour keeps red in its lowest byte: 16711680 is 0xFF0000, which becomes 0000FF,
    // blue, in ffmpeg's order. A negative x is passed on as it is and moves the picture partly off
    // the canvas.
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
    // The reversed inputs also change the sound's number: with two sources, the second is input 0
    // and the first is input 1. A number taken straight from the source list would map the wrong
    // clip's sound.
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
        // Unlike a stack, an overlay keeps the whole preset, with its audio options, even beside
        // "-an".
        EXPECT_EQ(command.Arguments(), (Inputs(c.inputs) + QStringList{"-filter_complex", c.graph} + c.mapping +
                                        kMp4Args + QStringList{"-s", c.size, "-r", "29.97", "file:" + kOut}));
        // Here one blank stands before "-r", where ActualCmd has two. The expected text is
        // therefore built anew instead of from actual, as the stack test does.
        EXPECT_EQ(command.Display(), kFolder + "/ffmpeg" + ShownInputs(c.inputs) + " -filter_complex \"" + c.graph +
                                         "\" " + c.shownMapping + " " + kMp4 + " -s " + c.size + " -r 29.97 \"" +
                                         kOut + "\"");
    }
}

// ---- Concatenation graphs

struct ConcatGraphCase {
    // Printed with a failure, so the case can be told from the others in the loop.
    const char* label;
    std::vector<QSize> sizes;  // of the sources, in entry order
    // Becomes bAudioStream, which decides whether the concat step takes an audio pad from each
    // entry and whether "[a]" is mapped.
    bool audio;
    // Becomes bScale. It stretches a source that is smaller than the target in both directions;
    // larger ones are fitted and padded with or without it.
    bool resize;
    QString interpolation;
    // Written without the leading "sws_flags=" step, which the loop adds for the cases whose tail
    // names a scaler.
    QString graph;
    QStringList tail;          // after the graph: mapping, "-strict", the scaler
};

// The target is 640x480 in each case. The sources carry a size and no file, which is enough
// because the graph depends on the sizes alone and nothing is run.
TEST(ConcatFilter, StepsMappingAndScaler)
{
    // Centres the picture: 320x240 gets its corner at (640-320)/2 = 160 and (480-240)/2 = 120. The
    // parameter below is 0x0000FF with red in the low byte, so ffmpeg is given 0xFF0000.
    const QString pad = "pad=640:480:(640-iw)/2:(480-ih)/2:color=0xFF0000";
    // The tail with sound and without scaling. In these cases "-strict -1" comes with the mapped
    // sound and is absent when there is none.
    const QStringList both = {"-map", "[v]", "-map", "[a]", "-strict", "-1"};
    // A larger source is fitted by its tighter side: 1920x800 gives 640 x 800*640/1920 = 266.7, so
    // 267 rows, and 480x1920 gives 480*480/1920 = 120 columns. Without a known size there is no
    // ratio to keep, and the target is filled. "setsar=1" follows each change because concat
    // refuses parts whose pixel shapes differ. The scaler is named when a scale step is present or
    // resizing is asked for, and an empty name means bicubic.
    const ConcatGraphCase cases[] = {
        {"two of the target size", {{640, 480}, {640, 480}}, true, false, "Bicubic",
         "[0:v][0:a][1:v][1:a]concat=n=2:v=1:a=1[v][a]", both},
        {"smaller, padded", {{320, 240}}, true, false, "Bilinear",
         "[0:v]" + pad + ",setsar=1[v0];[v0][0:a]concat=n=1:v=1:a=1[v][a]", both},
        {"smaller, resized", {{320, 240}}, true, true, "Bilinear",
         "[0:v]scale=640:480,setsar=1[v0];[v0][0:a]concat=n=1:v=1:a=1[v][a]", both + QStringList{"-sws_flags", "bilinear"}},
        {"wider, padded", {{1920, 800}}, true, false, "Nearest Neighbor",
         "[0:v]scale=640:267,setsar=1," + pad + "[v0];[v0][0:a]concat=n=1:v=1:a=1[v][a]",
         both + QStringList{"-sws_flags", "neighbor"}},
        {"wider, resized", {{1920, 800}}, true, true, "",
         "[0:v]scale=640:267,setsar=1," + pad + "[v0];[v0][0:a]concat=n=1:v=1:a=1[v][a]",
         both + QStringList{"-sws_flags", "bicubic"}},
        {"taller", {{480, 1920}}, false, false, "Bicubic",
         "[0:v]scale=120:480,setsar=1," + pad + "[v0];[v0]concat=n=1:v=1[v]", {"-map", "[v]", "-sws_flags", "bicubic"}},
        // Halves go to the even neighbour: 360.5 -> 360 and 22.5 -> 22.
        {"half a row", {{1280, 721}}, false, false, "Bicubic",
         "[0:v]scale=640:360,setsar=1," + pad + "[v0];[v0]concat=n=1:v=1[v]", {"-map", "[v]", "-sws_flags", "bicubic"}},
        {"half a column", {{48, 1024}}, false, false, "Bicubic",
         "[0:v]scale=22:480,setsar=1," + pad + "[v0];[v0]concat=n=1:v=1[v]", {"-map", "[v]", "-sws_flags", "bicubic"}},
        // As wide as the target and resized: the fit keeps its size, so it is padded.
        {"as wide, resized", {{640, 360}}, false, true, "Bicubic",
         "[0:v]" + pad + ",setsar=1[v0];[v0]concat=n=1:v=1[v]", {"-map", "[v]", "-sws_flags", "bicubic"}},
        {"without audio", {{640, 480}, {320, 240}}, false, false, "Bicubic",
         "[1:v]" + pad + ",setsar=1[v1];[0:v][v1]concat=n=2:v=1[v]", {"-map", "[v]"}},
        {"no known size", {{0, 0}}, false, false, "Bicubic",
         "[0:v]scale=640:480,setsar=1[v0];[v0]concat=n=1:v=1[v]", {"-map", "[v]", "-sws_flags", "bicubic"}},
    };
    for (const ConcatGraphCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Entries hold plain pointers to the sources. Each source has its own allocation, so those
        // pointers stay valid while this vector grows.
        std::vector<std::unique_ptr<TSourceFile>> sources;
        std::vector<D::TConcatEntry> entries;
        for (const QSize& size : c.sizes) {
            sources.push_back(std::make_unique<TSourceFile>());
            sources.back()->SetWidth(size.width());
            sources.back()->SetHeight(size.height());
            // An entry points to a source or to a title card, and the other pointer stays null.
            // Its place in the list is the number of its ffmpeg input.
            entries.push_back({"Source", sources.back().get(), nullptr});
        }
        TConcatParam2 param;
        param.bAudioStream = c.audio;
        param.iWidth = 640;
        param.iHeight = 480;
        param.bScale = c.resize;
        param.iPadColor = 0x0000FF;
        param.sInterpolation = c.interpolation;
        const TCommandLine pieces = D::BuildConcatFilter(entries, param);
        // The scaler's choice also heads the graph, where FFmpeg 5.1's scale steps take it.
        const QString graph = c.tail.contains("-sws_flags") ? "sws_flags=" + c.tail.last() + ";" + c.graph : c.graph;
        EXPECT_EQ(pieces.Arguments(), QStringList({"-filter_complex", graph}) + c.tail);
        QString shownTail;
        // Stream labels begin with "[" and are quoted in the shown text, as a shell would need;
        // the arguments themselves carry no quotes.
        for (const QString& piece : c.tail)
            shownTail += " " + (piece.startsWith('[') ? "\"" + piece + "\"" : piece);
        EXPECT_EQ(pieces.DisplayArguments(), "-filter_complex \"" + graph + "\"" + shownTail);
    }
}

// Title cards take input numbers like sources do, so the list mixes both: a card of the target
// size at 0, a source at 1 and a small card at 2.
TEST(ConcatFilter, TitleCardsCountWithTheirRenderedSize)
{
    TTitleVideos titles;
    // QChar(2) separates the cards and QChar(3) the fields of a card, the first of which is the
    // name used for the lookup below.
    titles.AddItems(QString("fit") + QChar(3) + "" + QChar(3) + "0" + QChar(3) + "0" + QChar(3) + "12" + QChar(3) + "1" +
                        QChar(2) + "small" + QChar(3) + "" + QChar(3) + "0" + QChar(3) + "0" + QChar(3) + "12" +
                        QChar(3) + "1",
                    640, 480);
    // Rendered again at half the size. The graph must go by this size and not by the 640x480 given
    // to AddItems, or the card would join the others unpadded and concat would refuse it.
    titles.GetTitleVideo("small")->Render(320, 240);
    TSourceFile source;
    source.SetWidth(640);
    source.SetHeight(480);
    const std::vector<D::TConcatEntry> entries = {{"Title", nullptr, titles.GetTitleVideo("fit")},
                                                  {"Source", &source, nullptr},
                                                  {"Title", nullptr, titles.GetTitleVideo("small")}};
    TConcatParam2 param;
    param.bAudioStream = true;
    param.iWidth = 640;
    param.iHeight = 480;
    param.iPadColor = 0xFFFFFF;
    // Argument 1 is the graph, after "-filter_complex". The two entries of the target size go into
    // concat directly, so their labels stay "[0:v]" and "[1:v]" while the padded card becomes
    // "[v2]".
    EXPECT_EQ(D::BuildConcatFilter(entries, param).Arguments().value(1),
              "[2:v]pad=640:480:(640-iw)/2:(480-ih)/2:color=0xFFFFFF,setsar=1[v2];"
              "[0:v][0:a][1:v][1:a][v2][2:a]concat=n=3:v=1:a=1[v][a]");
}

// Checks the order of the pieces: inputs, graph with mapping, the whole preset, then rate before
// size, the reverse of a stack or overlay.
TEST(ConcatFilter, WholeCommand)
{
    TSourceFile source;
    source.SetWidth(320);
    source.SetHeight(240);
    const std::vector<D::TConcatEntry> entries = {{"Source", &source, nullptr}};
    TConcatParam2 param;
    param.bAudioStream = true;
    param.iWidth = 640;
    param.iHeight = 480;
    param.dFrameRate = 29.97;
    // Has no program: it merely collects the inputs, which ConcatCommand places behind the real
    // one. AddPath gives "file:" to the argument and quotes to the shown text.
    TCommandLine inputs{QString()};
    inputs.AddArgument("-i").AddPath("/cases/17/0.mkv");
    const TCommandLine command = D::ConcatCommand(kFolder, inputs, entries, param, "-c:v ffv1 -c:a flac", kOut);
    // The pad colour was left at its default, which is black.
    const QString graph = "[0:v]pad=640:480:(640-iw)/2:(480-ih)/2:color=0x000000,setsar=1[v0];"
                          "[v0][0:a]concat=n=1:v=1:a=1[v][a]";
    EXPECT_EQ(command.Display(), kFolder + "/ffmpeg -i \"/cases/17/0.mkv\" -filter_complex \"" + graph +
                                     "\" -map \"[v]\" -map \"[a]\" -strict -1 -c:v ffv1 -c:a flac -r 29.97 -s 640x480 \"" +
                                     kOut + "\"");
    EXPECT_EQ(command.Arguments(),
              (QStringList{"-i", "file:/cases/17/0.mkv", "-filter_complex", graph, "-map", "[v]", "-map", "[a]",
                           "-strict", "-1", "-c:v", "ffv1", "-c:a", "flac", "-r", "29.97", "-s", "640x480",
                           "file:" + kOut}));
}

// ---- Real runs

const QRgb kRed = qRgb(255, 0, 0);
const QRgb kBlue = qRgb(0, 0, 255);
// The green clip's tone, darker than the full green of the overlay test's canvas, which is
// therefore spelled out there.
const QRgb kGreen = qRgb(0, 192, 0);
const QRgb kYellow = qRgb(255, 255, 0);
// The pad colour of the concatenation runs. 0xFF00FF reads the same in either byte order, and no
// clip has this colour, so padding cannot be mistaken for a picture.
const QRgb kMagenta = qRgb(255, 0, 255);

// What libavformat reads of a written file: the picture's size, rate (avg_frame_rate), codec
// and seconds, and whether it has sound.
struct TWritten {
    QString Size;
    // Kept as a fraction such as "2997/100", so a rate is compared exactly and not within a
    // tolerance.
    QString Rate;
    QString Codec;
    double Seconds = 0;
    bool Audio = false;
};

// A file without a picture leaves size, rate and codec empty and the seconds at 0, so the caller's
// comparison fails with a readable value instead of a crash. The sound is noted before that early
// return.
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

// A macro and not a function, so a failure is reported at the line of the test that made the
// check. The message gives the colour found.
#define EXPECT_COLOR(picture, x, y, color) \
    EXPECT_TRUE(NearColor(picture, x, y, color)) << "(" << x << ", " << y << ") is " \
                                                 << QColor((picture).pixel(x, y)).name().toStdString()

// A project of copies of the clips (so each test owns its files), the run's sources, and the
// work folder below a Temp folder of the test's own.
class LayoutRenderers : public VideoStepTest {
protected:
    // The base class sets up first because the temporary paths used here come from it. SetParams
    // is given the addresses of the run and the project while both are empty; the tests fill them
    // later through Add.
    void SetUp() override
    {
        VideoStepTest::SetUp();
        // AppTempPath is shared by the whole program, so the old value is put back in TearDown;
        // later tests would otherwise work below this test's folder.
        m_SavedTemp = AppTempPath;
        AppTempPath = TempPath("Temp");
        m_Execution.SetParams(&m_Run, "project", TempPath(), &m_Project);
    }
    void TearDown() override { AppTempPath = m_SavedTemp; }

    // The clip as a project source; in the run when asked.
    TSourceFile* Add(const QString& clip, const QString& name, bool inRun)
    {
        const QString path = TempPath("clips/" + name);
        // QFile::copy neither creates folders nor replaces a file, so the folder comes first and a
        // test must give each clip a different name.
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
        // The run decides the rate of stacks: a source that is only in the project can be shown
        // and heard but does not raise it.
        if (inRun)
            m_Run.AddObject(m_Run.Count(), source);
        return source;
    }

    QString WorkFolder() const { return AppTempPath + "/Nodewick"; }
    // Hidden and system entries are listed too, so a leftover with an unusual name still counts. A
    // work folder that was not created gives an empty list.
    QStringList WorkFiles() const { return QDir(WorkFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    TProject m_Project;
    TIntList m_Run;
    QString m_SavedTemp;
};

// The expectations rest on what the clips hold: red lasts 2 s with a tone of 440 Hz, blue 3 s with
// 880 Hz at 29.97 pictures a second.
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
    // With "shortest=0" the picture lasts the 3 s of blue; with "shortest=1" it ends after the 2 s
    // of red. The points are the middles of the halves: x 320 and 960 of 1280 columns, or y 240
    // and 720 of 960 rows.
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
        // The cases share one source, so the filter of the case before has to go first.
        red->Filters().Clear();
        TFilterInfo* filter = red->Filters().Add(c.filter);
        filter->Internal = c.layout;
        filter->Params2 = c.options;
        TOutputInfo* output = red->Filters().Outputs()->Add("MP4");
        output->Params = c.params;
        // An earlier file is replaced without ffmpeg asking.
        QDir().mkpath(Videos());
        output->FilePath = Videos() + "/out.mp4";
        // If this text survived the run, reading the file back would find no picture and the size
        // check would fail.
        WriteFile(output->FilePath, "earlier run");
        m_Execution.RenderStack(*red, *filter, *output, Project());

        EXPECT_TRUE(m_Execution.Failures().empty()) << m_Execution.FailureSummary().toStdString();
        // The flag must be down again once the step returns, or the object would still count as
        // encoding.
        EXPECT_FALSE(m_Execution.m_Encoding);
        const TWritten written = Read(output->FilePath);
        EXPECT_EQ(written.Size, c.size);
        // The run's highest rate.
        EXPECT_EQ(written.Rate, "2997/100");
        EXPECT_NEAR(written.Seconds, c.seconds, 0.1);
        // One second in, both clips still have pictures, in the shortened cases too.
        const QImage picture = FramePicture(output->FilePath, 1.0);
        EXPECT_COLOR(picture, c.first.x(), c.first.y(), kRed);
        EXPECT_COLOR(picture, c.second.x(), c.second.y(), kBlue);
        if (c.frequency == 0)
            EXPECT_FALSE(written.Audio);
        else
            EXPECT_NEAR(ToneFrequency(output->FilePath), c.frequency, c.frequency * 0.02);
        // The report's command and the filter's own piece come from the same run and must end
        // alike.
        EXPECT_TRUE(output->OutputCommand.endsWith(filter->ActualCmd + " \"" + output->FilePath + "\""))
            << output->OutputCommand.toStdString();
        // Removed so that the next case adds a fresh MP4 output without this one's path and
        // command.
        red->Filters().Outputs()->Delete("MP4");
    }
}

TEST_F(LayoutRenderers, VideoStepHandsTheStackOver)
{
    TSourceFile* red = Add(RedClip(), "red.mp4", true);
    // Outside the run on purpose: its 29.97 must not count, so the result keeps red's rate of 25.
    TSourceFile* blue = Add(BlueClip(), "blue.mp4", false);
    TFilterInfo* filter = red->Filters().Add("Horizontal stack");
    filter->Internal = "1280x480~" + red->FilePath() + "|" + blue->FilePath() + "~640x480|640x480~" + red->FilePath();
    filter->Params2 = "shortest=1,color=000000";
    TOutputInfo* output = red->Filters().Outputs()->Add("MKV");
    m_Execution.ExportMkv(*red, *output, Project(), true);
    // The name is built from the source's file name with its dot as "_" and the filter's name with
    // capitals and "_".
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
    // The second input does not exist, so the command is well formed and ffmpeg itself fails while
    // opening it.
    filter->Internal = "640x480~" + red->FilePath() + "|" + TempPath("missing.mp4") + "~320x240|320x240~";
    TOutputInfo* output = red->Filters().Outputs()->Add("MP4");
    m_Execution.ExportMp4(*red, *output, Project(), true);
    EXPECT_FALSE(QFileInfo::exists(output->FilePath));
    // Stops the test here if the count is wrong, since the next check reads element 0. The same
    // guard stands before each such access below.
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
    // With a German locale "29,97" has to be read as a number and still reach ffmpeg as "29.97"; a
    // comma in "-r" would be refused.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    filter->Internal = OverlayText("29,97", blue->FilePath(), {red->FilePath(), blue->FilePath()},
                                   "10:10:320:240|300:200:400:300");
    TOutputInfo* output = red->Filters().Outputs()->Add("MP4");
    m_Execution.ExportMp4(*red, *output, Project(), true);
    // Put back before the checks, since the default locale belongs to the whole process.
    QLocale::setDefault(saved);

    EXPECT_TRUE(m_Execution.Failures().empty()) << m_Execution.FailureSummary().toStdString();
    EXPECT_EQ(output->FilePath, Videos() + "/red_mp4_Overlay.mp4");
    const TWritten written = Read(output->FilePath);
    EXPECT_EQ(written.Size, "800x600");
    EXPECT_EQ(written.Rate, "2997/100");
    EXPECT_TRUE(filter->ActualCmd.endsWith(" -s 800x600  -r 29.97")) << filter->ActualCmd.toStdString();
    // Red covers x 10 to 329 and y 10 to 249, blue x 300 to 699 and y 200 to 499. So (5, 5) is
    // bare canvas, (100, 100) red alone, (600, 400) blue alone, and (320, 225) lies in both.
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
    // Red's 2 s end the otherwise endless canvas.
    EXPECT_NEAR(Read(output->FilePath).Seconds, 2.0, 0.1);
    EXPECT_FALSE(Read(output->FilePath).Audio);

    // No sources: nothing runs (a stand-in ffmpeg would leave its mark), and the step says why.
    const QString fake = TempPath("fake");
    QDir().mkpath(fake);
    WriteFile(fake + "/ffmpeg", ("#!/bin/sh\ntouch '" + TempPath("ran") + "'\n").toUtf8());
    // Without the right to run, the script could not leave its mark even if it were started, and
    // the check below would prove nothing.
    QFile::setPermissions(fake + "/ffmpeg", QFile::permissions(fake + "/ffmpeg") | QFile::ExeOwner);
    m_Execution.SetProgramFolder(fake);
    // Nothing stands between or after the two "~": the lists of paths and placements are both
    // empty, in keeping with "Sources=0".
    filter->Internal = "Canvas=320x240:Color=0:Rate=25:Audio=:Sources=0:Rows=0:Columns=0:Interpolation=bicubic~~";
    m_Execution.ExportMkv(*red, *output, Project(), true);
    EXPECT_FALSE(QFileInfo::exists(TempPath("ran")));
    EXPECT_FALSE(QFileInfo::exists(output->FilePath));
    ASSERT_EQ(m_Execution.Failures().size(), 1u);
    EXPECT_EQ(m_Execution.Failures()[0].Reason, "The overlay has no sources");
}

// ---- Concatenation runs

QString ConcatText(bool audio, const QString& mode, uint32_t padColor, const QString& interpolation,
                   const QStringList& entries, const QString& titles = QString())
{
    // Ten fields told apart by position and joined by QChar(1), so an empty one, such as sound
    // switched off or no titles, must stay in its place. The pad colour is written in decimal, and
    // the entries are joined by QChar(2).
    const QStringList fields = {"1", audio ? "1" : "", "640", "480", mode, QString::number(padColor), interpolation,
                                "25", titles, entries.join(QChar(2))};
    return fields.join(QChar(1));
}

TEST_F(LayoutRenderers, ConcatenationPadsAndAddsSilentTracks)
{
    TSourceFile* red = Add(RedClip(), "red.mp4", true);
    TSourceFile* green = Add(GreenClip(), "green.mp4", false);
    TSourceFile* wide = Add(WideClip(), "wide.mp4", false);
    // Copied but not added to the project, so the file exists and is still no source. It is left
    // out without counting as a failure.
    const QString stranger = TempPath("clips/stranger.mp4");
    ASSERT_TRUE(QFile::copy(RedClip(), stranger));
    TFilterInfo* filter = red->Filters().Add("Concatenate");
    // Entry 1 is no project source; the green one is entry 2.
    filter->Internal = ConcatText(true, "Pad", 0xFF00FF, "Bicubic",
                                  {"Source=" + red->FilePath(), "Source=" + stranger, "Source=" + green->FilePath(),
                                   "Source=" + wide->FilePath()});
    TOutputInfo* output = red->Filters().Outputs()->Add("MKV");
    QStringList seen;
    QTimer look;
    // Silent copies are gone once the step returns, so they have to be caught while it runs. The
    // timer can fire then because the step keeps the event loop going while it waits for ffmpeg.
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (const QString& name : WorkFiles())
            if (!seen.contains(name))
                seen << name;
    });
    look.start(5);
    m_Execution.ExportMkv(*red, *output, Project(), true);
    look.stop();

    EXPECT_TRUE(m_Execution.Failures().empty()) << m_Execution.FailureSummary().toStdString();
    EXPECT_EQ(output->FilePath, Videos() + "/red_mp4_Concatenate.mkv");
    // A copy is named after its entry's position. The stranger keeps number 1 although it is left
    // out, so green is 2 and wide is 3.
    EXPECT_TRUE(seen.contains("2.mkv")) << seen.join(' ').toStdString();
    EXPECT_TRUE(seen.contains("3.mkv")) << seen.join(' ').toStdString();
    EXPECT_TRUE(WorkFiles().isEmpty()) << WorkFiles().join(' ').toStdString();
    struct stat folder {};
    ASSERT_EQ(stat(QFile::encodeName(WorkFolder()).constData(), &folder), 0);
    // The work folder belongs to its owner alone: 0700 gives the group and others no access.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    // The source still names its copy after the file itself has been removed.
    EXPECT_EQ(green->TempFile(), WorkFolder() + "/2.mkv");

    const TWritten written = Read(output->FilePath);
    EXPECT_EQ(written.Size, "640x480");
    EXPECT_EQ(written.Rate, "25/1");
    // Red 2 s, green 2 s, wide 1 s, within a frame; the stranger is left out. Sound all through.
    EXPECT_NEAR(CountFrames(output->FilePath), 125, 1);
    // The samples are counted at 44100 a second, so 5 s are 220500. If the silent clips had added
    // no sound, about 2 s would be left.
    EXPECT_NEAR(FirstChannel(output->FilePath).size() / 44100.0, 5.0, 0.15);
    // The pictures are taken inside the parts: red runs from 0 to 2 s, green to 4 s and wide to 5
    // s.
    const QImage redPart = FramePicture(output->FilePath, 1.0);
    EXPECT_COLOR(redPart, 5, 5, kMagenta);
    EXPECT_COLOR(redPart, 320, 240, kRed);
    const QImage greenPart = FramePicture(output->FilePath, 3.0);
    EXPECT_COLOR(greenPart, 5, 5, kMagenta);
    EXPECT_COLOR(greenPart, 320, 240, kGreen);
    // 640 x 267 between pad rows.
    const QImage widePart = FramePicture(output->FilePath, 4.5);
    // The fitted picture has 267 rows, leaving (480-267)/2, about 106, above and below. Rows 100
    // and 380 are therefore padding, 120 and 360 picture.
    EXPECT_COLOR(widePart, 320, 100, kMagenta);
    EXPECT_COLOR(widePart, 320, 120, kYellow);
    EXPECT_COLOR(widePart, 320, 360, kYellow);
    EXPECT_COLOR(widePart, 320, 380, kMagenta);
}

TEST_F(LayoutRenderers, ResizedConcatenationWithoutAudio)
{
    TSourceFile* red = Add(RedClip(), "red.mp4", true);
    TSourceFile* green = Add(GreenClip(), "green.mp4", false);
    TFilterInfo* filter = red->Filters().Add("Concatenate");
    // The pad colour is given although resizing is chosen, so padding made by mistake would show
    // up as magenta in the corners.
    filter->Internal = ConcatText(false, "Resize", 0xFF00FF, "Bilinear",
                                  {"Source=" + red->FilePath(), "Source=" + green->FilePath()});
    TOutputInfo* output = red->Filters().Outputs()->Add("MP4");
    QStringList seen;
    QTimer look;
    // Without sound no silent copies are needed, so each look into the work folder must find it
    // empty.
    QObject::connect(&look, &QTimer::timeout, [&] { seen << WorkFiles(); });
    look.start(5);
    m_Execution.ExportMp4(*red, *output, Project(), true);
    look.stop();

    EXPECT_TRUE(m_Execution.Failures().empty()) << m_Execution.FailureSummary().toStdString();
    EXPECT_TRUE(seen.isEmpty()) << seen.join(' ').toStdString();
    EXPECT_TRUE(green->TempFile().isEmpty());
    EXPECT_TRUE(output->OutputCommand.contains(" -sws_flags bilinear ")) << output->OutputCommand.toStdString();
    const TWritten written = Read(output->FilePath);
    EXPECT_EQ(written.Size, "640x480");
    EXPECT_FALSE(written.Audio);
    EXPECT_NEAR(written.Seconds, 4.0, 0.1);
    const QImage greenPart = FramePicture(output->FilePath, 3.0);
    // Opposite corners, just inside the edge: both are green only when the picture fills the whole
    // 640x480.
    EXPECT_COLOR(greenPart, 2, 2, kGreen);
    EXPECT_COLOR(greenPart, 637, 477, kGreen);
}

// The interpolation chosen reaches the scale steps: the pictures of ffmpeg's own scaler with it.
TEST_F(LayoutRenderers, ResizedConcatenationUsesTheChosenScaler)
{
    // The plain colour clips would come out alike from different scalers, so this test uses
    // another clip.
    TSourceFile* pattern = Add(MakeClip(H264Clip("mp4", false)), "pattern.mp4", true);
    TFilterInfo* filter = pattern->Filters().Add("Concatenate");
    filter->Internal = ConcatText(false, "Resize", 0, "Nearest Neighbor", {"Source=" + pattern->FilePath()});
    TOutputInfo* output = pattern->Filters().Outputs()->Add("MKV");
    m_Execution.ExportMkv(*pattern, *output, Project(), true);
    EXPECT_TRUE(m_Execution.Failures().empty()) << m_Execution.FailureSummary().toStdString();

    const QString reference = TempPath("reference.mkv");
    // The reference goes through the same scale and setsar steps directly. Both files are stored
    // with the lossless ffv1, so equal pictures give equal checksums.
    ASSERT_EQ(RunFFmpeg({"-i", pattern->FilePath(), "-vf", "scale=640:480:flags=neighbor,setsar=1", "-c:v", "ffv1",
                         "-r", "25", reference})
                  .exitCode,
              0);
    const QStringList frames = FrameMD5s(output->FilePath, 0);
    // 2 s at 25 pictures a second. The count also keeps two empty lists from passing as equal.
    EXPECT_EQ(frames.size(), 50);
    EXPECT_EQ(frames, FrameMD5s(reference, 0));
}

TEST_F(LayoutRenderers, FailedSilentCopyLeavesItsEntryOut)
{
    TSourceFile* red = Add(RedClip(), "red.mp4", true);
    TSourceFile* green = Add(GreenClip(), "green.mp4", false);
    // The program folder's ffmpeg fails for the silent copies and is the real one otherwise.
    const QString wrapper = TempPath("wrapper");
    QDir().mkpath(wrapper);
    // The script looks for "anullsrc", the silent sound source, in its arguments and fails with a
    // message when it is there. Otherwise exec puts the real ffmpeg in its place, so its exit code
    // comes back unchanged, and "$@" keeps arguments with blanks whole.
    WriteFile(wrapper + "/ffmpeg", "#!/bin/sh\ncase \"$*\" in *anullsrc*) echo 'Unknown input format: lavfi'; exit 1;; "
                                   "esac\nexec '" VARNHOLT_PROGRAM_FOLDER "/ffmpeg' \"$@\"\n");
    QFile::setPermissions(wrapper + "/ffmpeg", QFile::permissions(wrapper + "/ffmpeg") | QFile::ExeOwner);
    m_Execution.SetProgramFolder(wrapper);
    TFilterInfo* filter = red->Filters().Add("Concatenate");
    // Red stands on both sides of green, so the 4 s below show that the entry after the failed one
    // is still joined: 2 + 2 without green.
    filter->Internal = ConcatText(true, "Pad", 0, "Bicubic",
                                  {"Source=" + red->FilePath(), "Source=" + green->FilePath(), "Source=" + red->FilePath()});
    TOutputInfo* output = red->Filters().Outputs()->Add("MP4");
    m_Execution.ExportMp4(*red, *output, Project(), true);

    EXPECT_NEAR(Read(output->FilePath).Seconds, 4.0, 0.1);
    EXPECT_TRUE(Read(output->FilePath).Audio);
    // A missing part is reported as a failure although the file was written, so a shortened result
    // does not pass unnoticed.
    ASSERT_EQ(m_Execution.Failures().size(), 1u);
    EXPECT_EQ(m_Execution.Failures()[0].Reason, "left out: green.mp4");
    EXPECT_TRUE(m_Execution.FailureSummary().contains("red.mp4 - MP4: left out: green.mp4"))
        << m_Execution.FailureSummary().toStdString();
    // The failed copy must not leave a partial file behind either.
    EXPECT_TRUE(WorkFiles().isEmpty()) << WorkFiles().join(' ').toStdString();
}

}  // namespace
