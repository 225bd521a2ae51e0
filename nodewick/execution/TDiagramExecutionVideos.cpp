// The video steps of an execution and the renderers of the split-audio, macroblock and
// quantization filters.
#include "TDiagramExecution.h"

#include "uCommonLibs.h"
#include "uSourceFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

using D = TDiagramExecution;
using TRenderer = void (TDiagramExecution::*)(TSourceFile&, TFilterInfo&, TOutputInfo&, const QString&);

// A chain of exactly one of these filters is handed to its renderer instead of being transcoded:
// the first row whose text the filter's list name contains.
struct THandOverRow {
    const char* Contains;
    const char* Suffix;
    TRenderer Renderer;
};
const THandOverRow kHandOvers[] = {
    {"Waveform", "_Waveform", &D::RenderAudioVisualisation},
    {"Spectrum", "_Spectrum", &D::RenderAudioVisualisation},
    {"Macroblock", "_Macroblock", &D::RenderMacroblocks},
    {"Quantization", "_Quantizations", &D::RenderQuantizations},
    {"Vertical stack", "_Vertical_Stack", &D::RenderStack},
    {"Horizontal stack", "_Horizontal_Stack", &D::RenderStack},
    {"Magnify", "_Magnify", &D::RenderMagnify},
    {"Overlay", "_Overlay", &D::RenderOverlay},
    {"Image2Video", "_[NAME]", &D::RenderImage2Video},
    {"Concat", "_Concatenate", &D::RenderConcatenation},
};

const THandOverRow* HandOverRow(const TSourceFile& source)
{
    if (source.Filters().Count() != 1 || !source.Filters().Get(0))
        return nullptr;
    const QString& name = source.Filters().Get(0)->ListName;
    for (const THandOverRow& row : kHandOvers)
        if (name.contains(QLatin1String(row.Contains), Qt::CaseSensitive))
            return &row;
    return nullptr;
}

// The "Videos" folder of the project folder, or '' with the reason.
QString VideosFolder(const QString& projectFolder, QString& reason)
{
    const QString folder = JoinPath(projectFolder, QStringLiteral("Videos"));
    if (!ForceFolder(folder)) {
        reason = "the folder \"" + folder + "\" could not be created";
        return QString();
    }
    return folder;
}

// A file of an earlier run must not pass for this run's result.
QString LastLine(const QString& text)
{
    const QStringList lines = text.split(QRegularExpression("[\r\n]+"), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last().trimmed();
}

// The extension of "Same As Source": containers that take any stream stay, H.264 and HEVC go
// into MP4, every other source keeps its own extension.
QString SameAsSourceExtension(const TSourceFile& source)
{
    const QString suffix = QFileInfo(source.FilePath()).suffix().toLower();
    const QString extension = suffix.isEmpty() ? QString() : "." + suffix;
    if (extension == ".mp4" || extension == ".avi" || extension == ".webm")
        return extension;
    const QString codec = source.VideoCodec().toLower();
    if (codec.contains("h264") || codec.contains("hevc"))
        return QStringLiteral(".mp4");
    return extension;
}

// The output path with its audio extension (".flac", ".wav", ".mp3", tried in that order) at the
// end replaced by the channel's suffix and the extension; '' when it has none of them.
QString ChannelFile(const QString& path, const QString& channel)
{
    for (const char* extension : {".flac", ".wav", ".mp3"}) {
        const QLatin1String ext(extension);
        if (path.endsWith(ext))
            return path.left(path.size() - ext.size()) + "_" + channel + ext;
    }
    return QString();
}

}  // namespace

QString TDiagramExecution::ProgramFolder() const
{
    return m_ProgramFolder.isEmpty() ? GetApplicationFolder() : m_ProgramFolder;
}

bool TDiagramExecution::RunChild(const TCommandLine& command, TOutputInfo& output, const QStringList& files,
                                 QString& reason)
{
    output.OutputCommand = command.Display();
    const QString text = m_Runner.RunAndCapture(command);
    output.Log = text.split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts);
    if (m_Cancel) {
        reason = QStringLiteral("Stopped");
        return false;
    }
    if (text.isEmpty() && !QFileInfo::exists(command.Program())) {
        reason = "the program \"" + command.Program() + "\" is missing";
        return false;
    }
    for (const QString& file : files) {
        const QFileInfo written(file);
        if (!written.exists() || written.size() == 0) {
            const QString said = LastLine(text);
            reason = said.isEmpty() ? "no file was written" : said;
            return false;
        }
    }
    return true;
}

void TDiagramExecution::ExportVideo(TSourceFile& source, TOutputInfo& output, const QString& projectFolder,
                                    bool chain, const QString& extension)
{
    QString reason;
    const QString folder = VideosFolder(projectFolder, reason);
    if (folder.isEmpty()) {
        Fail(source, output, reason);
        return;
    }
    output.FilePath = JoinPath(folder, BaseName(source) + extension);
    if (!RemoveEarlier(output.FilePath, reason)) {
        Fail(source, output, reason);
        return;
    }

    if (const THandOverRow* row = HandOverRow(source)) {
        output.FilePath = JoinPath(folder, BaseName(source) + QLatin1String(row->Suffix) + extension);
        if (!RemoveEarlier(output.FilePath, reason))
            Fail(source, output, reason);
        else
            (this->*row->Renderer)(source, *source.Filters().Get(0), output, projectFolder);
        return;
    }

    // The job passes a raw stream's forced format, whatever the container.
    const QString commands = chain ? source.Filters().GetCommands() : QString();
    RunSourceJob(source, output, output.FilePath,
                 commands.isEmpty() ? output.Params : "-vf " + commands + " " + output.Params);
}

void TDiagramExecution::ExportMov(TSourceFile& s, TOutputInfo& o, const QString& f, bool c)
{
    ExportVideo(s, o, f, c, QStringLiteral(".mov"));
}
void TDiagramExecution::ExportMkv(TSourceFile& s, TOutputInfo& o, const QString& f, bool c)
{
    ExportVideo(s, o, f, c, QStringLiteral(".mkv"));
}
void TDiagramExecution::ExportMp4(TSourceFile& s, TOutputInfo& o, const QString& f, bool c)
{
    ExportVideo(s, o, f, c, QStringLiteral(".mp4"));
}

void TDiagramExecution::ExportSameAsSource(TSourceFile& source, TOutputInfo& output, const QString& projectFolder,
                                           bool)
{
    TFilterInfo* filter = source.Filters().Get(0);
    if (!filter)
        return;
    QString reason;
    const QString folder = VideosFolder(projectFolder, reason);
    if (folder.isEmpty()) {
        Fail(source, output, reason);
        return;
    }
    output.FilePath = JoinPath(folder, BaseName(source) + SameAsSourceExtension(source));
    // Both ways overwrite it on success; a failed run must not leave an earlier run's file as
    // this run's result.
    if (!RemoveEarlier(output.FilePath, reason)) {
        Fail(source, output, reason);
        return;
    }
    const bool replace = filter->ListName.contains(QLatin1String("Replace audio"), Qt::CaseSensitive);

    if (!replace || !filter->Internal.isEmpty()) {
        QString options = filter->Params;
        if (filter->ListName.contains(QLatin1String("Strip audio"), Qt::CaseSensitive))
            options += " " + output.Params;
        const QString audio = replace ? filter->Internal : QString();
        if (!RunJob(FFEncoder, source.FilePath(), QString(), output.FilePath, options, reason, audio)) {
            if (!m_Cancel)
                Fail(source, output, reason);
        } else if (!QFileInfo::exists(output.FilePath)) {
            Fail(source, output, QStringLiteral("no file was written"));
        }
        return;
    }

    // Without a replacement file the audio becomes silence: the source's own silenced, or a
    // silent stereo track where the source has none. Our own child, waited for alone.
    TCommandLine command = TCommandLine::FFmpeg(ProgramFolder());
    if (!source.ForceFormat().isEmpty())
        command.AddArgument("-f").AddArgument(source.ForceFormat());
    command.AddArgument("-i").AddPath(source.FilePath());
    if (!source.AudioCodec().isEmpty()) {
        command.AddArgument("-filter:a").AddArgument("volume=0").AddArgument("-c:v").AddArgument("copy");
    } else {
        command.AddArgument("-f").AddArgument("lavfi").AddArgument("-i");
        command.AddArgument("anullsrc=channel_layout=stereo:sample_rate=44100").AddOptions(filter->Params);
    }
    command.AddArgument("-y").AddPath(output.FilePath);
    m_Encoding = true;
    const bool made = RunChild(command, output, {output.FilePath}, reason);
    m_Encoding = false;
    if (!made && !m_Cancel)
        Fail(source, output, reason);
}

void TDiagramExecution::RenderSplitAudio(TSourceFile& source, TFilterInfo& filter, TOutputInfo& output,
                                         const QString&)
{
    const QString left = ChannelFile(output.FilePath, "left");
    const QString right = ChannelFile(output.FilePath, "right");
    if (left.isEmpty()) {
        Fail(source, output, "the output \"" + output.FilePath + "\" is no FLAC, WAV or MP3 file");
        return;
    }
    QStringList files;
    if (filter.Params.contains("[left]"))
        files << left;
    if (filter.Params.contains("[right]"))
        files << right;
    if (files.isEmpty()) {
        Fail(source, output, QStringLiteral("the filter names no channel"));
        return;
    }
    QString reason;
    for (const QString& file : files) {
        if (!RemoveEarlier(file, reason)) {
            Fail(source, output, reason);
            return;
        }
    }

    // One decoding pass writes every channel's file with the output's codec options.
    TCommandLine command = TCommandLine::FFmpeg(ProgramFolder());
    command.AddArgument("-i").AddPath(source.FilePath());
    command.AddArgument("-filter_complex").AddArgument(filter.Params);
    for (const QString& file : files) {
        command.AddArgument("-map").AddArgument(file == left ? "[left]" : "[right]");
        command.AddOptions(output.Params).AddPath(file);
    }
    const bool made = RunChild(command, output, files, reason);
    EndOwnFFmpegProcesses();
    output.FilePath = files.join('|');
    if (!made && !m_Cancel)
        Fail(source, output, reason);
}

void TDiagramExecution::RunViewProgram(TSourceFile& source, TOutputInfo& output, const TCommandLine& command)
{
    QString reason;
    if (!RemoveEarlier(output.FilePath, reason)) {
        Fail(source, output, reason);
        return;
    }
    const bool made = RunChild(command, output, {output.FilePath}, reason);
    m_Encoding = false;
    EndOwnFFmpegProcesses();
    if (!made && !m_Cancel)
        Fail(source, output, reason);
}

void TDiagramExecution::RenderMacroblocks(TSourceFile& source, TFilterInfo& filter, TOutputInfo& output,
                                          const QString&)
{
    // The decoder's options stand before the input, the video filter after it.
    TCommandLine command = TCommandLine::MacroblockFFmpeg(ProgramFolder());
    const qsizetype vf = filter.Params.indexOf(QLatin1String("-vf"));
    command.AddOptions(vf < 0 ? filter.Params : filter.Params.left(vf));
    command.AddArgument("-i").AddPath(source.FilePath());
    if (vf >= 0)
        command.AddOptions("-vf" + filter.Params.mid(vf + 3));
    command.AddOptions(output.Params).AddPath(output.FilePath);
    RunViewProgram(source, output, command);
}

void TDiagramExecution::RenderQuantizations(TSourceFile& source, TFilterInfo& filter, TOutputInfo& output,
                                            const QString&)
{
    // No output options: the container's default codecs.
    TCommandLine command = TCommandLine::MacroblockFFmpeg(ProgramFolder());
    command.AddOptions(filter.Params).AddArgument("-i").AddPath(source.FilePath()).AddPath(output.FilePath);
    RunViewProgram(source, output, command);
}
