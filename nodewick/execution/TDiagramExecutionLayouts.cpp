// The renderers that join several sources into one video with the ffmpeg program: stacks side by
// side or one above the other, overlays on a coloured canvas, and concatenations of sources and
// title cards. The command builders are pure, so the argument lists and the shown texts can be
// compared piece by piece; both come from the same pieces.
#include "TDiagramExecution.h"

#include "UIntList.h"
#include "uCommonLibs.h"
#include "uNumberText.h"
#include "uSourceFile.h"
#include "uTitleVideo.h"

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

// The size of a concatenation entry's picture.
QSize EntrySize(const D::TConcatEntry& entry)
{
    if (entry.Source)
        return QSize(entry.Source->Width(), entry.Source->Height());
    if (entry.Title)
        return entry.Title->bmp().size();
    return QSize();
}

QString PadStep(int width, int height, uint32_t color)
{
    const QString w = QString::number(width);
    const QString h = QString::number(height);
    return "pad=" + w + ":" + h + ":(" + w + "-iw)/2:(" + h + "-ih)/2:color=0x" + ColorToHex(color);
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

// ---- Concatenations

void TDiagramExecution::CreateTitleVideos(TTitleVideos& titles, double frameRate, bool audio)
{
    if (m_TitleVideoMaker)
        m_TitleVideoMaker(titles, frameRate, audio);
}

TCommandLine TDiagramExecution::BuildConcatInputs(const TConcatParam2& param, const TTitleVideos& titles,
                                                  std::vector<TConcatEntry>& entries, QStringList& copies,
                                                  QStringList& leftOut)
{
    entries.clear();
    TCommandLine inputs = Pieces();
    const QString folder = TitleWorkFolder();
    for (int i = 0; i < param.oList.size() && !m_Cancel; ++i) {
        const QString& entry = param.oList[i];
        if (!entry.contains(QLatin1String("Source="))) {
            TTitleVideo* card = titles.GetTitleVideo(QString(entry).remove(QLatin1String("Title=")));
            if (!card || !QFileInfo(card->Path).isFile())
                continue;
            entries.push_back({QStringLiteral("Title"), nullptr, card});
            inputs.AddArgument("-i").AddPath(card->Path);
            continue;
        }

        const QString path = QString(entry).remove(QLatin1String("Source="));
        TSourceFile* source = nullptr;
        for (int k = 0; m_oAllSources && k < m_oAllSources->SourceCount() && !source; ++k)
            if (m_oAllSources->GetSource(k) && m_oAllSources->GetSource(k)->FilePath() == path)
                source = m_oAllSources->GetSource(k);
        if (!source || !QFileInfo(path).isFile())
            continue;
        if (!param.bAudioStream || !source->AudioCodec().isEmpty()) {
            entries.push_back({QStringLiteral("Source"), source, nullptr});
            inputs.AddArgument("-i").AddPath(path);
            continue;
        }

        // The concat filter needs an audio stream from every entry: a copy of the video with a
        // silent track, named after the entry's place in the text.
        const QString copy = JoinPath(folder, QString::number(i) + ".mkv");
        source->SetTempFile(copy);
        copies << copy;
        QString reason;
        if (RemoveEarlier(copy, reason)) {
            TCommandLine command = TCommandLine::FFmpeg(ProgramFolder());
            command.AddArgument("-i").AddPath(path);
            command.AddOptions("-f lavfi -i anullsrc=r=44100:cl=stereo -c:v copy -c:a aac -shortest").AddPath(copy);
            m_Runner.RunAndCapture(command);
        }
        const QFileInfo made(copy);
        if (!made.isFile() || made.size() == 0) {
            // Its input would be missing and fail the whole graph.
            if (!m_Cancel)
                leftOut << source->FileName();
            continue;
        }
        entries.push_back({QStringLiteral("Source"), source, nullptr});
        inputs.AddArgument("-i").AddPath(copy);
    }
    return inputs;
}

TCommandLine TDiagramExecution::BuildConcatFilter(const std::vector<TConcatEntry>& entries,
                                                  const TConcatParam2& param)
{
    const int W = param.iWidth;
    const int H = param.iHeight;
    QStringList steps;
    QString concatInputs;
    bool fitted = false;
    for (size_t e = 0; e < entries.size(); ++e) {
        const QString i = QString::number(e);
        const QSize size = EntrySize(entries[e]);
        const int w = size.width();
        const int h = size.height();
        QString label;
        if (w != W || h != H) {
            int newWidth = w;
            int newHeight = h;
            if (w <= 0 || h <= 0) {
                // No known picture size: the picture is made the target size.
                newWidth = W;
                newHeight = H;
                fitted = true;
            } else if (param.bScale || w > W || h > H) {
                newWidth = W;
                newHeight = int(RoundHalfEven(double(W) * h / w));
                if (newHeight > H) {
                    newHeight = H;
                    newWidth = int(RoundHalfEven(double(w) / h * H));
                }
                fitted = true;
            }
            label = "[v" + i + "]";
            const QString scale = "scale=" + QString::number(newWidth) + ":" + QString::number(newHeight);
            if (newWidth == W && newHeight == H)
                steps << "[" + i + ":v]" + scale + ",setsar=1" + label;
            else if (newWidth == w && newHeight == h)
                steps << "[" + i + ":v]" + PadStep(W, H, param.iPadColor) + ",setsar=1" + label;
            else
                steps << "[" + i + ":v]" + scale + ",setsar=1," + PadStep(W, H, param.iPadColor) + label;
        }
        concatInputs += label.isEmpty() ? "[" + i + ":v]" : label;
        if (param.bAudioStream)
            concatInputs += "[" + i + ":a]";
    }

    QString scaler;
    if (fitted) {
        const QString choice = param.sInterpolation.toLower();
        scaler = choice.contains(QLatin1String("neighbor")) ? QStringLiteral("neighbor")
                 : choice.contains(QLatin1String("linear")) ? QStringLiteral("bilinear")
                                                           : QStringLiteral("bicubic");
    }
    const QString count = QString::number(entries.size());
    // FFmpeg 5.1 hands "-sws_flags" to no scale step of a "-filter_complex" graph: the graph's own
    // first line carries the choice to them.
    QString graph = scaler.isEmpty() ? QString() : "sws_flags=" + scaler + ";";
    graph += steps.isEmpty() ? QString() : steps.join(';') + ";";
    graph += concatInputs + "concat=n=" + count + (param.bAudioStream ? ":v=1:a=1[v][a]" : ":v=1[v]");
    TCommandLine pieces = Pieces();
    pieces.AddArgument("-filter_complex").AddQuoted(graph).AddArgument("-map").AddQuoted("[v]");
    if (param.bAudioStream)
        pieces.AddArgument("-map").AddQuoted("[a]").AddArgument("-strict").AddArgument("-1");
    if (fitted)
        pieces.AddArgument("-sws_flags").AddArgument(scaler);
    return pieces;
}

TCommandLine TDiagramExecution::ConcatCommand(const QString& programFolder, const TCommandLine& inputs,
                                              const std::vector<TConcatEntry>& entries, const TConcatParam2& param,
                                              const QString& outputParams, const QString& outputPath)
{
    TCommandLine command = TCommandLine::FFmpeg(programFolder);
    command.Append(inputs).Append(BuildConcatFilter(entries, param)).AddOptions(outputParams);
    command.AddArgument("-r").AddArgument(DecimalText(param.dFrameRate, 2));
    command.AddArgument("-s").AddArgument(QString::number(param.iWidth) + "x" + QString::number(param.iHeight));
    return command.AddPath(outputPath);
}

void TDiagramExecution::DeleteConcatTempFiles(const TTitleVideos& titles, const QStringList& copies)
{
    for (int i = 0; i < titles.Count(); ++i) {
        const TTitleVideo* card = titles.GetTitleVideo(i);
        if (card && !card->Path.isEmpty() && QFileInfo::exists(card->Path))
            QFile::remove(card->Path);
    }
    // A source entered twice names only its last copy.
    for (const QString& copy : copies)
        if (QFileInfo::exists(copy))
            QFile::remove(copy);
    for (int k = 0; m_oAllSources && k < m_oAllSources->SourceCount(); ++k) {
        const TSourceFile* source = m_oAllSources->GetSource(k);
        if (source && !source->TempFile().isEmpty() && QFileInfo::exists(source->TempFile()))
            QFile::remove(source->TempFile());
    }
}

void TDiagramExecution::RenderConcatenation(TSourceFile& source, TFilterInfo& filter, TOutputInfo& output,
                                            const QString&)
{
    TConcatParam2 param;
    param.Parse(filter.Internal);
    TTitleVideos titles;
    if (!param.oTitles.isEmpty()) {
        titles.AddItems(param.oTitles.join(QChar(2)), param.iWidth, param.iHeight);
        if (titles.Count() > 0)
            CreateTitleVideos(titles, param.dFrameRate, param.bAudioStream);
    }

    std::vector<TConcatEntry> entries;
    QStringList copies;
    QStringList leftOut;
    QString reason;
    if (!RemoveEarlier(output.FilePath, reason)) {
        Fail(source, output, reason);
    } else {
        const TCommandLine inputs = BuildConcatInputs(param, titles, entries, copies, leftOut);
        for (const QString& name : leftOut)
            Fail(source, output, "left out: " + name);
        if (!m_Cancel && entries.empty())
            Fail(source, output, QStringLiteral("nothing to concatenate"));
        if (!m_Cancel && !entries.empty()) {
            m_Encoding = true;
            RunViewProgram(source, output,
                           ConcatCommand(ProgramFolder(), inputs, entries, param, output.Params, output.FilePath));
        }
    }
    DeleteConcatTempFiles(titles, copies);
}
