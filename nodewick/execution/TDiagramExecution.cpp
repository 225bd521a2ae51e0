/*
 * Carries out a run: each listed source's outputs are matched by list name against a table of
 * member steps, source-level outputs before those of the filter chain, and the step found is
 * called. The image steps share one routine that prepares folders, clears earlier frames and hands
 * a single task to RunJob, which holds its caller in a local event loop while signals still
 * arrive. Failures are collected as text and the run goes on; the stop flag m_Cancel is what ends
 * it early. SetParams has to come before Run, which assigns the base names that keep equally named
 * sources apart.
 */
#include "TDiagramExecution.h"

#include "UIntList.h"
#include "uCommandText.h"
#include "uCommonLibs.h"
#include "uSourceFile.h"
#include "uTranscodeOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <set>

namespace {

// Decides the chain flag of a filter-level step. AudioChain turns it on only when the source has a
// trim or split filter, so an audio output behind other filters is made without the chain.
enum class TChainRule { Off, AudioChain, On };

// A null step means nothing runs for that output at that level: the report rows have no filter
// step, and "Same As Source" has no source step.
struct TStepRow {
    const char* Contains;
    TExecutionStep SourceStep;
    TExecutionStep FilterStep;
    TChainRule FilterChain;
};

using D = TDiagramExecution;

// Tried in order; the first row whose text the list name contains picks the step.
const TStepRow kSteps[] = {
    {"XML", &D::ExportFramesXml, nullptr, TChainRule::Off},
    {"TXT", &D::ExportContainersTxt, nullptr, TChainRule::Off},
    {"CSV", &D::ExportFrameHashes, nullptr, TChainRule::Off},
    {"PDF", &D::ExportStreamHashes, nullptr, TChainRule::Off},
    {"FLAC", &D::ExportFlac, &D::ExportFlac, TChainRule::AudioChain},
    {"WAV", &D::ExportWav, &D::ExportWav, TChainRule::AudioChain},
    {"MP3", &D::ExportMp3, &D::ExportMp3, TChainRule::AudioChain},
    {"BMP (Sequential)", &D::ExportBmpSequence, &D::ExportBmpSequence, TChainRule::On},
    {"BMP (I", &D::ExportBmpIFrames, &D::ExportBmpIFrames, TChainRule::On},
    {"PNG (Sequential)", &D::ExportPngSequence, &D::ExportPngSequence, TChainRule::On},
    {"PNG (I", &D::ExportPngIFrames, &D::ExportPngIFrames, TChainRule::On},
    {"JPG (Sequential)", &D::ExportJpgSequence, &D::ExportJpgSequence, TChainRule::On},
    {"JPG (I", &D::ExportJpgIFrames, &D::ExportJpgIFrames, TChainRule::On},
    {"MOV", &D::ExportMov, &D::ExportMov, TChainRule::On},
    {"MKV", &D::ExportMkv, &D::ExportMkv, TChainRule::On},
    {"MP4", &D::ExportMp4, &D::ExportMp4, TChainRule::On},
    {"Same As Source", nullptr, &D::ExportSameAsSource, TChainRule::On},
};

// The pictures an I-frames output writes instead of frames when the chain is one such filter.
struct TPictureRow {
    // Searched for anywhere in the filter's ListName, letter case counting.
    const char* Contains;
    const char* Suffix;
};
const TPictureRow kPictures[] = {
    {"Waveform", "_Waveform"},
    {"Spectrum", "_Spectrum"},
    {"Vertical stack", "_Vertical"},
    {"Horizontal stack", "_Horizontal"},
};

// "Frame" + digits + the extension: the files of one image-sequence output, and nothing else.
QRegularExpression FramePattern(const QString& extension)
{
    // Escaping keeps the dot literal and the anchors demand the whole name: with ".bmp",
    // "Frame12.bmp" matches, but "Frame.bmp" and "MyFrame12.bmp" do not. ExportImages deletes what
    // matches, so loosening this would delete other files.
    return QRegularExpression("^Frame[0-9]+" + QRegularExpression::escape(extension) + "$");
}

QStringList FrameFiles(const QString& folder, const QString& extension)
{
    const QRegularExpression pattern = FramePattern(extension);
    QStringList found;
    // Hidden and system entries are asked for explicitly because QDir leaves them out otherwise,
    // and an earlier frame with such an attribute would then stay behind. The results are bare
    // names, so callers join them with the folder again.
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names)
        if (pattern.match(name).hasMatch())
            found << name;
    return found;
}

// Creates each folder inside the one before; the last one's path, or '' with the reason.
QString MakeFolders(const QString& start, const QStringList& names, QString& reason)
{
    QString path = start;
    for (const QString& name : names) {
        // Going level by level lets the reason name the exact folder that failed. Callers
        // recognise failure by the empty result.
        path = JoinPath(path, name);
        if (!ForceFolder(path)) {
            reason = "the folder \"" + path + "\" could not be created";
            return QString();
        }
    }
    return path;
}

}  // namespace

// What differs between the six image steps. They fill it by position, so the field order matters.
// Format and PictureFormat are separate because the JPEG steps use the folder "JPG" but save
// pictures as "JPEG".
struct TDiagramExecution::TImageStep {
    // Picks the folder and allows the filter picture shortcut in ExportImages. It adds no option
    // that selects I-frames; the encoder options come from the output's Params and the chain.
    bool IFrames;
    const char* Format;        // folder name
    const char* Extension;
    const char* PictureFormat; // QImage's name of the format
};

TExecutionStep PickExecutionStep(const TSourceFile& source, const QString& listName, bool filterLevel, bool& chain)
{
    // Set first so that the caller gets a defined value on every path, including source-level
    // steps and names that match no row.
    chain = false;
    for (const TStepRow& row : kSteps) {
        if (!listName.contains(QLatin1String(row.Contains), Qt::CaseSensitive))
            continue;
        // The first matching row settles the search even if its step is null: a filter-level "TXT"
        // output gets null here, and later rows are not tried.
        if (!filterLevel)
            return row.SourceStep;
        switch (row.FilterChain) {
        case TChainRule::Off: chain = false; break;
        case TChainRule::AudioChain: chain = source.HasTrimFilter() || source.HasSplitFilter(); break;
        case TChainRule::On: chain = true; break;
        }
        return row.FilterStep;
    }
    return nullptr;
}

QString ImageOutputOptions(const QString& chain, const QString& params)
{
    if (chain.isEmpty())
        return params;
    QStringList args = SplitCommandLine(params);
    // The bound keeps args[i + 1] valid, so a "-vf" at the very end without a value is not taken
    // as a match. With chain "hflip" and params "-q:v 2 -vf fps=1", the value at index 3 becomes
    // "hflip,fps=1": the chain runs first, then the output's own filter.
    for (int i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("-vf") || args[i] == QLatin1String("-filter:v")) {
            // ffmpeg keeps only the last of several "-vf": the chain and the options' own
            // filters go into one.
            args[i + 1] = chain + "," + args[i + 1];
            return JoinCommandLine(args);
        }
    }
    return "-vf " + chain + " " + params;
}

TDiagramExecution::TDiagramExecution(QObject* parent) : QObject(parent)
{
    DefaultAudioParam2(m_AudioParam2);
    for (TFFTranscoder* encoder : {&FFEncoder, &FFEncoderAudio, &FFEncoderMagnify, &encoderImage2Video})
        encoder->SetFreeFinishedTasks(true);
}

TDiagramExecution::~TDiagramExecution()
{
    // The destructor's body runs before any member is destroyed, so the encoders are stopped while
    // the lock, the flags and the other shared data still exist.
    for (TFFTranscoder* encoder : {&FFEncoder, &FFEncoderAudio, &FFEncoderMagnify, &encoderImage2Video}) {
        encoder->Abort();
        encoder->Wait();
    }
}

void TDiagramExecution::SetParams(const TIntList* oSources, const QString& ProjectName, const QString& FolderPath,
                                  const TProject* oAllSources)
{
    // Only the pointers are kept, so the list and the project must outlive the run.
    m_oSources = oSources;
    m_ProjectName = ProjectName;
    m_FolderPath = FolderPath;
    m_oAllSources = oAllSources;
}

QString TDiagramExecution::ProjectFolder() const
{
    return JoinPath(m_FolderPath, StripInvalidFileNameChars(m_ProjectName));
}

void TDiagramExecution::AssignBaseNames()
{
    m_BaseNames.clear();
    std::set<QString> taken;
    const int count = m_oSources ? m_oSources->Count() : 0;
    for (int i = 0; i < count; ++i) {
        const auto* source = static_cast<const TSourceFile*>(m_oSources->GetObject(i));
        // Names are keyed by the source's address; a source listed twice keeps its first name.
        if (!source || m_BaseNames.count(source))
            continue;
        const QString plain = QString(source->FileName()).replace('.', '_');
        QString name = plain;
        // Each candidate is checked against all names taken so far, in lower case, because some
        // file systems treat "Clip" and "clip" as the same folder. For "a.mp4", "a_mp4_2" and
        // another "a.mp4" the names are "a_mp4", "a_mp4_2" and "a_mp4_3".
        for (int n = 2; taken.count(name.toLower()); ++n)
            name = plain + "_" + QString::number(n);
        taken.insert(name.toLower());
        m_BaseNames[source] = name;
    }
}

QString TDiagramExecution::BaseName(const TSourceFile& source) const
{
    const auto found = m_BaseNames.find(&source);
    if (found != m_BaseNames.end())
        return found->second;
    // A source that AssignBaseNames has not seen gets its plain name, without any check for
    // clashes.
    return QString(source.FileName()).replace('.', '_');
}

void TDiagramExecution::Run()
{
    m_Running = true;
    m_Failures.clear();
    AssignBaseNames();
    emit PositionChanged(0);
    const int count = m_oSources ? m_oSources->Count() : 0;
    // The stop flag is not cleared at the start, so with a stop already set no source is
    // processed.
    for (int i = 0; i < count && !m_Cancel; ++i) {
        auto* source = static_cast<TSourceFile*>(m_oSources->GetObject(i));
        // Four sources give 0, 25, 50 and 75. RunJob reports each job's own percentage through the
        // same signal, so the position can move backwards between these values.
        emit PositionChanged(int(int64_t(i) * 100 / count));
        if (!source)
            continue;
        emit HeaderChanged("Working on " + source->FileName() + "...");
        // Lets the window repaint and a stop request come in before the next step; ExecuteSource
        // therefore reads the flag again before each output.
        QCoreApplication::processEvents();
        ExecuteSource(*source);
    }
    if (!m_Cancel)
        emit PositionChanged(100);
    QCoreApplication::processEvents();
    m_Running = false;
}

bool TDiagramExecution::ExecuteSource(TSourceFile& source)
{
    const QString folder = ProjectFolder();
    ForceFolder(folder);
    for (const bool filterLevel : {false, true}) {
        TOutputInfos* outputs = filterLevel ? source.Filters().Outputs() : &source.Outputs();
        // The filter chain may have no output list; the null test in the condition then skips that
        // level.
        for (int i = 0; outputs && i < outputs->Count(); ++i) {
            if (m_Cancel)
                return false;
            TOutputInfo* output = outputs->Get(i);
            if (!output)
                continue;
            output->Processed = false;
            emit InfoChanged("processing " + output->ListName + "...");
            QCoreApplication::processEvents();
            bool chain = false;
            if (const TExecutionStep step = PickExecutionStep(source, output->ListName, filterLevel, chain))
                (this->*step)(source, *output, folder, chain);
            // Means that the output has been dealt with, not that it succeeded: it is also set
            // after a failed step or when no step matched. Failures are found in m_Failures.
            output->Processed = true;
        }
    }
    return true;
}

void TDiagramExecution::Cancel()
{
    // The flag goes first, so that no further job starts once the encoder is aborted.
    // m_RunningEncoder is a plain pointer that RunJob sets and clears, so this belongs on the
    // thread of the run.
    m_Cancel = true;
    if (m_RunningEncoder)
        m_RunningEncoder->Abort();
}

void TDiagramExecution::Fail(const TSourceFile& source, const TOutputInfo& output, const QString& reason)
{
    m_Failures.push_back({source.FileName(), output.ListName, reason});
}

QString TDiagramExecution::FailureSummary() const
{
    // After a stop the summary is empty, though failures recorded before it remain available
    // through Failures().
    if (m_Failures.empty() || Stopped())
        return QString();
    QString text = "The following outputs were not produced or are incomplete:";
    for (const TFailure& failure : m_Failures)
        text += "\n" + failure.FileName + " - " + failure.ListName + ": " + failure.Reason;
    return text;
}

bool TDiagramExecution::RunJob(TFFTranscoder& encoder, const QString& input, const QString& inputOptions,
                               const QString& output, const QString& outputOptions, QString& reason,
                               const QString& secondInput, const TTaskSetup& setup)
{
    // The encoder is reused from job to job; clearing it leaves just the task added below.
    encoder.ClearTasks();
    encoder.SetFreeFinishedTasks(true);
    const int task = encoder.AddTask(input, inputOptions);
    // The order matters: the later calls need a valid task index, and the short circuit stops at
    // the first one that fails, before LastErrMsg is read.
    if (task < 0 || (!secondInput.isEmpty() && !encoder.AddInput(task, secondInput, QString()))
        || !encoder.SetOutput(task, output, outputOptions) || (setup && !setup(encoder, task))) {
        reason = encoder.LastErrMsg();
        return false;
    }
    if (m_Cancel) {
        reason = "Stopped";
        return false;
    }
    QEventLoop loop;
    bool failed = false;
    QString error;
    // Both come queued on this thread: the loop below is running when they arrive.
    const auto terminated = connect(&encoder, &TFFTranscoder::Terminated, &loop, [&](const TFFTerminate& result) {
        // The first failure's text is kept; a later one does not replace it. Only a result with
        // Finished set ends the loop, so a failure alone keeps waiting.
        if (result.Failed && !failed) {
            failed = true;
            error = result.ErrorText;
        }
        if (result.Finished) {
            m_Encoding = false;
            loop.quit();
        }
    });
    const auto progress = connect(&encoder, &TFFTranscoder::Progress, this, [this](const TFFProgress& p) {
        // Without a known duration there is no percentage, and the test also avoids a division by
        // zero. A position of 1500 in 6000 gives 25.
        if (p.TotalDuration > 0)
            emit PositionChanged(int(std::lround(double(p.CurrentDuration) * 100.0 / double(p.TotalDuration))));
    });
    // Both are set before Start: Cancel can then reach this encoder, and m_Encoding is already
    // true when the finish is reported.
    m_Encoding = true;
    m_RunningEncoder = &encoder;
    if (!encoder.Start(1)) {
        m_Encoding = false;
        failed = true;
        error = encoder.LastErrMsg();
    } else if (m_Cancel) {
        // Catches a stop set while the encoder was starting. The loop below is still entered, to
        // wait for the finish.
        encoder.Abort();
    }
    // A failed start has cleared m_Encoding; entering the loop then would wait for a finish that
    // never comes.
    if (m_Encoding)
        loop.exec();
    m_RunningEncoder = nullptr;
    // The handlers capture locals of this call by reference, and the encoder outlives them, so
    // they are disconnected before returning.
    disconnect(terminated);
    disconnect(progress);
    if (failed)
        reason = error.isEmpty() ? QStringLiteral("the transcoder failed") : error;
    return !failed;
}

bool TDiagramExecution::SaveFilterPicture(const TFilterInfo& filter, const QString& path, const char* format,
                                          QString& reason)
{
    if (filter.bmp.isNull()) {
        reason = "No picture to save";
        return false;
    }
    // The format is passed explicitly, so the path's extension does not decide how the picture is
    // encoded.
    if (!filter.bmp.save(path, format)) {
        reason = "the picture could not be written to \"" + path + "\"";
        return false;
    }
    return true;
}

void TDiagramExecution::ExportImages(TSourceFile& source, TOutputInfo& output, const QString& projectFolder,
                                     bool chain, const TImageStep& step)
{
    const QString extension = QLatin1String(step.Extension);
    QString reason;
    const QString formatFolder = MakeFolders(
        projectFolder, {"Images", step.IFrames ? "IFrames" : "Sequential", QLatin1String(step.Format)}, reason);
    if (formatFolder.isEmpty()) {
        Fail(source, output, reason);
        return;
    }

    // One filter that draws a picture of its own: an I-frames output writes that picture.
    if (step.IFrames && source.Filters().Count() == 1) {
        const TFilterInfo* filter = source.Filters().Get(0);
        for (const TPictureRow& row : kPictures) {
            if (!filter || !filter->ListName.contains(QLatin1String(row.Contains), Qt::CaseSensitive))
                continue;
            // The picture lies directly in the format folder, not in a folder per source, for
            // example "clip_mp4_Waveform.png" for "clip.mp4".
            output.FilePath = JoinPath(formatFolder, BaseName(source) + row.Suffix + extension);
            if (!SaveFilterPicture(*filter, output.FilePath, step.PictureFormat, reason))
                Fail(source, output, reason);
            // Also leaves after a failed save: frames are not extracted in place of the picture.
            return;
        }
    }

    // Each source's frames in a folder of its own, without the frames of an earlier run.
    const QString folder = MakeFolders(formatFolder, {BaseName(source)}, reason);
    if (folder.isEmpty()) {
        Fail(source, output, reason);
        return;
    }
    // The "%d" becomes the frame number, giving names that FramePattern must recognise; change the
    // two together.
    output.FilePath = JoinPath(folder, "Frame%d" + extension);
    // Without this a shorter run would leave the old last frames among the new ones, and the check
    // at the end would count old frames as output. One frame that cannot be deleted ends the step
    // before encoding.
    for (const QString& name : FrameFiles(folder, extension)) {
        if (!QFile::remove(JoinPath(folder, name))) {
            Fail(source, output, "the earlier frame \"" + name + "\" could not be deleted");
            return;
        }
    }

    const QString inputOptions = source.ForceFormat().isEmpty() ? QString() : "-f " + source.ForceFormat();
    const QString outputOptions = ImageOutputOptions(chain ? source.Filters().GetCommands() : QString(), output.Params);
    if (!RunJob(FFEncoder, source.FilePath(), inputOptions, output.FilePath, outputOptions, reason)) {
        // A stop also makes the job return false, but it is not recorded as a failure of the
        // output.
        if (!m_Cancel)
            Fail(source, output, reason);
        return;
    }
    // A job can end without an error and still write nothing, for instance when its filters pass
    // no frame.
    if (FrameFiles(folder, extension).isEmpty())
        Fail(source, output, "no file was written");
}

// The image steps: every frame or the I-frames, as BMP, PNG or JPEG.
void TDiagramExecution::ExportBmpSequence(TSourceFile& s, TOutputInfo& o, const QString& f, bool c)
{
    ExportImages(s, o, f, c, {false, "BMP", ".bmp", "BMP"});
}
void TDiagramExecution::ExportPngSequence(TSourceFile& s, TOutputInfo& o, const QString& f, bool c)
{
    ExportImages(s, o, f, c, {false, "PNG", ".png", "PNG"});
}
void TDiagramExecution::ExportJpgSequence(TSourceFile& s, TOutputInfo& o, const QString& f, bool c)
{
    ExportImages(s, o, f, c, {false, "JPG", ".jpg", "JPEG"});
}
void TDiagramExecution::ExportBmpIFrames(TSourceFile& s, TOutputInfo& o, const QString& f, bool c)
{
    ExportImages(s, o, f, c, {true, "BMP", ".bmp", "BMP"});
}
void TDiagramExecution::ExportPngIFrames(TSourceFile& s, TOutputInfo& o, const QString& f, bool c)
{
    ExportImages(s, o, f, c, {true, "PNG", ".png", "PNG"});
}
void TDiagramExecution::ExportJpgIFrames(TSourceFile& s, TOutputInfo& o, const QString& f, bool c)
{
    ExportImages(s, o, f, c, {true, "JPG", ".jpg", "JPEG"});
}

bool TDiagramExecution::RemoveEarlier(const QString& path, QString& reason)
{
    const QFileInfo file(path);
    // exists() follows links and is false for one whose target is gone, so isSymLink() is asked as
    // well; otherwise a dangling link would stay in place. Nothing at the path counts as success.
    if ((!file.exists() && !file.isSymLink()) || QFile::remove(path))
        return true;
    reason = "the earlier file \"" + path + "\" could not be deleted";
    return false;
}

void TDiagramExecution::RunSourceJob(TSourceFile& source, TOutputInfo& output, const QString& path,
                                     const QString& outputOptions, TFFTranscoder* encoder, const TTaskSetup& setup)
{
    const QString inputOptions = source.ForceFormat().isEmpty() ? QString() : "-f " + source.ForceFormat();
    QString reason;
    // Without an encoder of its own the step uses FFEncoder.
    if (!RunJob(encoder ? *encoder : FFEncoder, source.FilePath(), inputOptions, path, outputOptions, reason,
                QString(), setup)) {
        if (!m_Cancel)
            Fail(source, output, reason);
        return;
    }
    // This proves only that a file is there. The path must have been cleared beforehand, as
    // RemoveEarlier does, or an earlier run's file would satisfy it.
    if (!QFileInfo::exists(path))
        Fail(source, output, QStringLiteral("no file was written"));
}
