// The renderers that join several sources into one video with the ffmpeg program: stacks side by
// side or one above the other, overlays on a coloured canvas, and concatenations of sources and
// title cards. The command builders are pure, so the argument lists and the shown texts can be
// compared piece by piece; both come from the same pieces.
#include "TDiagramExecution.h"

#include "UIntList.h"
#include "uCommonLibs.h"
#include "uNumberText.h"
#include "uSourceFile.h"

#include <QFile>
#include <QFileInfo>

namespace {

using D = TDiagramExecution;

// A command of pieces alone, to be appended to a program's.
TCommandLine Pieces()
{
    return TCommandLine(QString());
}

// The picture is mapped from the graph; the audio of input k, or none for k < 0.
void AddMapping(TCommandLine& pieces, qsizetype k)
{
    pieces.AddArgument("-map").AddQuoted("[v]");
    if (k >= 0)
        pieces.AddArgument("-map").AddArgument(QString::number(k) + ":a");
    else
        pieces.AddArgument("-an");
}

}  // namespace

// ---- Stacks

QString TDiagramExecution::BuildStackFilter(int count, int commonSize, TStackKind kind, bool shortest)
{
    const QString size = QString::number(commonSize);
    const QString scale = kind == TStackKind::Horizontal ? "scale=-1:" + size : "scale=" + size + ":-1";
    QString graph;
    QString labels;
    for (int i = 0; i < count; ++i) {
        const QString label = "[v" + QString::number(i) + "]";
        graph += "[" + QString::number(i) + ":v]" + scale + ",format=pix_fmts=yuv420p" + label + ";";
        labels += label;
    }
    // The stack itself must end with its shortest input: ffmpeg's "-shortest" alone ends the
    // output only with its shortest stream, which is the whole stack when the audio is longer.
    return graph + labels + (kind == TStackKind::Horizontal ? "hstack" : "vstack") + "=inputs="
           + QString::number(count) + (shortest ? ":shortest=1" : "") + "[v]";
}

TCommandLine TDiagramExecution::StackCommand(const QString& programFolder, const QString& layoutText,
                                             const QString& optionsText, TStackKind kind, const QString& rate,
                                             const QString& outputParams, const QString& outputPath,
                                             QString& actualCmd)
{
    TStackLayout layout;
    ParseStackLayout(layoutText, layout);
    TCommandLine command = TCommandLine::FFmpeg(programFolder);
    for (const QString& name : layout.Sources)
        command.AddArgument("-i").AddPath(name);

    TCommandLine pieces = Pieces();
    const int common = kind == TStackKind::Horizontal ? layout.CanvasHeight : layout.CanvasWidth;
    const bool shortest = ParseStackOptions(optionsText).Shortest;
    pieces.AddArgument("-filter_complex").AddQuoted(BuildStackFilter(int(layout.Sources.size()), common, kind, shortest));
    if (shortest)
        pieces.AddArgument("-shortest");
    // Without "-map" ffmpeg refuses a graph whose output is not mapped, so a text without an
    // audio part gets the picture alone, like one without an audio source.
    AddMapping(pieces, layout.AudioFile.isEmpty() ? -1 : layout.Sources.indexOf(layout.AudioFile));
    // The output's audio options are never used: the chosen source's audio gets the container's
    // default codec.
    const qsizetype audioOptions = outputParams.indexOf(QLatin1String("-c:a"));
    pieces.AddOptions(audioOptions < 0 ? QString() : outputParams.left(audioOptions).trimmed());
    pieces.AddArgument("-s").AddArgument(layout.Canvas).AddArgument("-r").AddArgument(rate);

    actualCmd = pieces.DisplayArguments();
    return command.Append(pieces).AddPath(outputPath);
}

void TDiagramExecution::RenderStack(TSourceFile& source, TFilterInfo& filter, TOutputInfo& output, const QString&)
{
    // The highest rate of the run, so that no source loses frames.
    double highest = 0;
    for (int i = 0; m_oSources && i < m_oSources->Count(); ++i)
        if (const auto* runSource = static_cast<const TSourceFile*>(m_oSources->GetObject(i)))
            highest = std::max(highest, runSource->FrameRate());
    const QString rate = highest == 0 ? QStringLiteral("25") : DecimalText(highest, 2);
    const TStackKind kind = filter.ListName.contains(QLatin1String("Vertical"), Qt::CaseInsensitive)
                                ? TStackKind::Vertical
                                : TStackKind::Horizontal;
    const TCommandLine command = StackCommand(ProgramFolder(), filter.Internal, filter.Params2, kind, rate,
                                              output.Params, output.FilePath, filter.ActualCmd);
    m_Encoding = true;
    RunViewProgram(source, output, command);
}

// ---- Overlays

QString TDiagramExecution::BuildOverlayFilter(const TOverlayParam2& param)
{
    const int n = param.SourceCount;
    QString graph = "color=color=" + ColorToHex(param.BkClr) + ":size=" + QString::number(param.wCanvas) + "x"
                    + QString::number(param.hCanvas) + "[tmp0];";
    // Input k is source n - 1 - k.
    const auto rectOf = [&param, n](int k) {
        TRect rect;
        param.GetSourceRect(n - 1 - k, rect);
        return rect;
    };
    for (int k = 0; k < n; ++k) {
        const TRect r = rectOf(k);
        graph += "[" + QString::number(k) + ":v]scale=" + QString::number(r.Width()) + ":"
                 + QString::number(r.Height()) + ":flags=" + param.Interpolation + "[v" + QString::number(k) + "];";
    }
    for (int k = 0; k < n; ++k) {
        const TRect r = rectOf(k);
        graph += "[tmp" + QString::number(k) + "][v" + QString::number(k) + "]overlay=shortest=1:x="
                 + QString::number(r.Left) + ":y=" + QString::number(r.Top);
        graph += k + 1 < n ? "[tmp" + QString::number(k + 1) + "];" : QStringLiteral("[v]");
    }
    return graph;
}

TCommandLine TDiagramExecution::OverlayCommand(const QString& programFolder, const TOverlayParam2& param,
                                               const QString& outputParams, const QString& outputPath,
                                               QString& actualCmd)
{
    TCommandLine command = TCommandLine::FFmpeg(programFolder);
    for (int i = param.SourceCount - 1; i >= 0; --i)
        command.AddArgument("-i").AddPath(param.GetSourceName(i));

    TCommandLine pieces = Pieces();
    pieces.AddArgument("-filter_complex").AddQuoted(BuildOverlayFilter(param));
    // An audio path that names no source (its source left the project) gets the picture alone:
    // unmapped, ffmpeg would refuse the graph's output and write nothing.
    AddMapping(pieces, param.GetAudioIndex());
    pieces.AddOptions(outputParams).AddArgument("-s").AddArgument(QString::number(param.wCanvas) + "x"
                                                                  + QString::number(param.hCanvas));
    TCommandLine rate = Pieces();
    rate.AddArgument("-r").AddArgument(DecimalText(param.FrameRate, 2));

    // The report has always shown the rate after two blanks.
    actualCmd = pieces.DisplayArguments() + " " + rate.Display();
    return command.Append(pieces).Append(rate).AddPath(outputPath);
}

void TDiagramExecution::RenderOverlay(TSourceFile& source, TFilterInfo& filter, TOutputInfo& output, const QString&)
{
    TOverlayParam2 param;
    param.Parse(filter.Internal);
    if (param.SourceCount == 0) {
        // Its graph would name inputs that do not exist.
        QString reason;
        if (!RemoveEarlier(output.FilePath, reason))
            Fail(source, output, reason);
        Fail(source, output, QStringLiteral("The overlay has no sources"));
        return;
    }
    const TCommandLine command =
        OverlayCommand(ProgramFolder(), param, output.Params, output.FilePath, filter.ActualCmd);
    m_Encoding = true;
    RunViewProgram(source, output, command);
}
