#pragma once
// The execution of a diagram: source after source, every output node of the source runs through
// the step its list name picks, into the project folder (the output folder joined with the
// project title). Everything runs on the main thread; a wait for an in-process job runs a local
// event loop, so the window stays live, and a child program runs through the command runner.
// The execution dialog shows what this reports through its signals and asks it to stop.

#include "TCommandRunner.h"
#include "uCommonVars.h"
#include "uFFTranscoder.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

class TFileDigestJob;
class TFilterInfo;
class TIntList;
class TOutputInfo;
class TProject;
class TSourceFile;
class TTitleVideo;
class TTitleVideos;

class TDiagramExecution : public QObject {
    Q_OBJECT
public:
    explicit TDiagramExecution(QObject* parent = nullptr);
    ~TDiagramExecution() override;

    // oSources: value the row of the source list, object the source (not owned), in row order.
    // oAllSources: the project, where renderers find other sources (not owned).
    void SetParams(const TIntList* oSources, const QString& ProjectName, const QString& FolderPath,
                   const TProject* oAllSources);

    // The whole run: each listed source while no stop was asked. The bar goes 0..100.
    void Run();
    // Runs every output node of the source: source-level ones, then filter-level ones. False
    // when a stop ended it.
    bool ExecuteSource(TSourceFile& source);

    // Asks the run to stop: the running transcoder is aborted, a running child program ended
    // (the runner reads the flag); no further output starts.
    void Cancel();
    // A stop was asked: no reports and no summary follow.
    bool Stopped() const { return m_Cancel.load(); }
    bool Running() const { return m_Running; }

    // The output folder joined with the project title stripped of invalid characters.
    QString ProjectFolder() const;
    // The source's base name of this run: its file name with "." -> "_", and "_2", "_3", ... for
    // a later source whose name (letter case ignored) an earlier one already has.
    QString BaseName(const TSourceFile& source) const;

    // One output that failed, with the reason.
    struct TFailure {
        QString FileName;
        QString ListName;
        QString Reason;
    };
    const std::vector<TFailure>& Failures() const { return m_Failures; }
    // The message that lists the failed outputs; '' when none failed or the run was stopped.
    QString FailureSummary() const;

    // The wait of every in-process step: one task, started on a worker thread; the local event
    // loop runs until the run's end. False with the reason (the transcoder's text) on failure;
    // a set-up failure returns at once with LastErrMsg.
    // secondInput: a further input of the task (with no options of its own), '' for none.
    bool RunJob(TFFTranscoder& encoder, const QString& input, const QString& inputOptions, const QString& output,
                const QString& outputOptions, QString& reason, const QString& secondInput = QString());

    TCommandRunner& Runner() { return m_Runner; }
    void EndOwnFFmpegProcesses() { m_Runner.EndOwnFFmpegProcesses(); }

    // The steps. Each takes the source, the output node, the project folder and, for the audio,
    // image and video steps, the chain flag (apply the source's filter chain).
    void ExportFramesXml(TSourceFile& source, TOutputInfo& output, const QString& folder, bool chain);
    void ExportContainersTxt(TSourceFile& source, TOutputInfo& output, const QString& folder, bool chain);
    void ExportFrameHashes(TSourceFile& source, TOutputInfo& output, const QString& folder, bool chain);
    void ExportStreamHashes(TSourceFile& source, TOutputInfo& output, const QString& folder, bool chain);
    void ExportFlac(TSourceFile& source, TOutputInfo& output, const QString& folder, bool chain);
    void ExportWav(TSourceFile& source, TOutputInfo& output, const QString& folder, bool chain);
    void ExportMp3(TSourceFile& source, TOutputInfo& output, const QString& folder, bool chain);
    // The stream-hash PDF from the source's description, its file digests and the hash lines:
    // True when the PDF was written.
    bool BuildStreamHashPdf(TSourceFile& source, TOutputInfo& output, const QString& hashText);
    void ExportBmpSequence(TSourceFile& source, TOutputInfo& output, const QString& folder, bool chain);
    void ExportBmpIFrames(TSourceFile& source, TOutputInfo& output, const QString& folder, bool chain);
    void ExportPngSequence(TSourceFile& source, TOutputInfo& output, const QString& folder, bool chain);
    void ExportPngIFrames(TSourceFile& source, TOutputInfo& output, const QString& folder, bool chain);
    void ExportJpgSequence(TSourceFile& source, TOutputInfo& output, const QString& folder, bool chain);
    void ExportJpgIFrames(TSourceFile& source, TOutputInfo& output, const QString& folder, bool chain);
    void ExportMov(TSourceFile& source, TOutputInfo& output, const QString& folder, bool chain);
    void ExportMkv(TSourceFile& source, TOutputInfo& output, const QString& folder, bool chain);
    void ExportMp4(TSourceFile& source, TOutputInfo& output, const QString& folder, bool chain);
    void ExportSameAsSource(TSourceFile& source, TOutputInfo& output, const QString& folder, bool chain);

    // The renderers of a source whose chain is the one filter: each given the source, the filter,
    // the output node and the project folder. A failure is recorded in the run's failures. The
    // split renderer sets the output's FilePath.
    void RenderSplitAudio(TSourceFile& source, TFilterInfo& filter, TOutputInfo& output, const QString& folder);
    void RenderMacroblocks(TSourceFile& source, TFilterInfo& filter, TOutputInfo& output, const QString& folder);
    void RenderQuantizations(TSourceFile& source, TFilterInfo& filter, TOutputInfo& output, const QString& folder);

    // Stack, overlay and concatenation renderers: the ffmpeg program makes one video of several
    // sources (and title cards), laid side by side, placed on a canvas, or played one after the
    // other. Stacks and overlays leave the shown command in the filter's ActualCmd.
    void RenderStack(TSourceFile& source, TFilterInfo& filter, TOutputInfo& output, const QString& folder);
    void RenderOverlay(TSourceFile& source, TFilterInfo& filter, TOutputInfo& output, const QString& folder);
    void RenderConcatenation(TSourceFile& source, TFilterInfo& filter, TOutputInfo& output, const QString& folder);
    enum class TStackKind { Horizontal, Vertical };
    // The graph of a stack of count inputs, each scaled to the common height (horizontal) or
    // width (vertical) with its aspect ratio kept; with shortest it ends with the shortest input.
    static QString BuildStackFilter(int count, int commonSize, TStackKind kind, bool shortest);
    // The whole stack command from the layout and options texts; actualCmd gets its middle
    // pieces (graph to rate), as the workflow report shows them.
    static TCommandLine StackCommand(const QString& programFolder, const QString& layoutText,
                                     const QString& optionsText, TStackKind kind, const QString& rate,
                                     const QString& outputParams, const QString& outputPath, QString& actualCmd);
    // The graph of an overlay: the canvas, every source scaled, laid on it from the last source to
    // the first, so that source 0 lies on top.
    static QString BuildOverlayFilter(const TOverlayParam2& param);
    static TCommandLine OverlayCommand(const QString& programFolder, const TOverlayParam2& param,
                                       const QString& outputParams, const QString& outputPath, QString& actualCmd);
    // One usable entry of a concatenation, in input order: a project source or a title card.
    struct TConcatEntry {
        QString Name;  // "Source" or "Title"
        TSourceFile* Source = nullptr;
        TTitleVideo* Title = nullptr;
    };
    // Shows the window that turns every card into its video (the card's Path); the window side
    // supplies it. Without one no card gets a video.
    void CreateTitleVideos(TTitleVideos& titles, double frameRate, bool audio);
    void SetTitleVideoMaker(std::function<void(TTitleVideos&, double, bool)> maker)
    {
        m_TitleVideoMaker = std::move(maker);
    }
    // The inputs of the usable entries, filling entries. Sources without audio get a silent copy
    // in the title work folder when audio is wanted: copies names every copy tried, leftOut the
    // file names of sources left out because theirs was not made.
    TCommandLine BuildConcatInputs(const TConcatParam2& param, const TTitleVideos& titles,
                                   std::vector<TConcatEntry>& entries, QStringList& copies, QStringList& leftOut);
    // The graph (fit, pad and scale steps, concat), the mapping and the scaler option.
    static TCommandLine BuildConcatFilter(const std::vector<TConcatEntry>& entries, const TConcatParam2& param);
    static TCommandLine ConcatCommand(const QString& programFolder, const TCommandLine& inputs,
                                      const std::vector<TConcatEntry>& entries, const TConcatParam2& param,
                                      const QString& outputParams, const QString& outputPath);
    // Deletes the cards' videos, the copies and every project source's TempFile that exists.
    void DeleteConcatTempFiles(const TTitleVideos& titles, const QStringList& copies);

    // The folder of the FFmpeg programs the steps run ("ffmpeg", "ffprobe", "mb_ffmpeg/ffmpeg"): the
    // program's own folder unless one was set (the folder start-up checked; tests run the programs of
    // the build tree).
    QString ProgramFolder() const;
    void SetProgramFolder(const QString& folder) { m_ProgramFolder = folder; }

    // Writes the filter node's picture in the format ("BMP", "PNG" or "JPEG") with Qt's defaults.
    // False with the reason when there is no picture or it cannot be written.
    static bool SaveFilterPicture(const TFilterInfo& filter, const QString& path, const char* format,
                                  QString& reason);

    // The data of the run, read and written by the steps and renderers.
    const TProject* m_oAllSources = nullptr;
    const TIntList* m_oSources = nullptr;
    std::atomic<bool> m_Cancel{false};
    std::atomic<bool> m_Encoding{false};
    QString m_ProjectName;
    QString m_FolderPath;
    std::mutex FLock;  // the renderers' per-frame drawing hooks
    TFilterInfo* m_oFilter = nullptr;
    TAudioParam2 m_AudioParam2;

    TFFTranscoder FFEncoder;
    TFFTranscoder FFEncoderAudio;
    TFFTranscoder FFEncoderMagnify;
    TFFTranscoder encoderImage2Video;

signals:
    void HeaderChanged(const QString& text);
    void InfoChanged(const QString& text);
    void PositionChanged(int position);

private:
    struct TImageStep;
    void ExportImages(TSourceFile& source, TOutputInfo& output, const QString& projectFolder, bool chain,
                      const TImageStep& step);
    void Fail(const TSourceFile& source, const TOutputInfo& output, const QString& reason);
    // Deletes a file of an earlier run (a link itself, not what it points at), so that it cannot
    // pass for this run's when the job fails. False with the reason when it stays.
    static bool RemoveEarlier(const QString& path, QString& reason);
    // The in-process job of an audio or video step on the source (with its forced format): a
    // failure, or no file afterwards, is recorded unless the run was stopped.
    void RunSourceJob(TSourceFile& source, TOutputInfo& output, const QString& path, const QString& outputOptions);
    void AssignBaseNames();
    // The report and audio steps' helpers.
    QString OutputPath(TSourceFile& source, TOutputInfo& output, const QString& projectFolder, const char* subfolder,
                       const QString& suffix);
    TCommandLine ReportCommand(const TCommandLine& program, const TSourceFile& source, const TOutputInfo& output,
                               bool toStandardOutput) const;
    void ExportProbeText(TSourceFile& source, TOutputInfo& output, const QString& projectFolder, const QString& suffix,
                         const QString& end, bool decodedFrames);
    bool CaptureFFmpegReport(TSourceFile& source, TOutputInfo& output, const QString& projectFolder,
                             const QString& suffix, QString& captured);
    void ExportAudio(TSourceFile& source, TOutputInfo& output, const QString& projectFolder, bool chain,
                     const QString& extension);
    void ShowStatus(const TOutputInfo& output, const QString& message);
    QString FileRows(const TSourceFile& source, const TOutputInfo& output, TFileDigestJob& job);
    bool BuildStreamHashPdf(TSourceFile& source, TOutputInfo& output, const QString& hashText, TFileDigestJob& digests);
    // The video steps' one algorithm, with the container's extension.
    void ExportVideo(TSourceFile& source, TOutputInfo& output, const QString& folder, bool chain,
                     const QString& extension);
    // Runs a child program to its end for the output: its command and what it printed are kept in
    // the output node. False with the reason when it was stopped or a file is missing or empty.
    bool RunChild(const TCommandLine& command, TOutputInfo& output, const QStringList& files, QString& reason);
    // The renderers' child program (the view program of macroblock and quantization views, ffmpeg
    // for the rest): the earlier file deleted, then the program run.
    void RunViewProgram(TSourceFile& source, TOutputInfo& output, const TCommandLine& command);

    TCommandRunner m_Runner{m_Cancel};
    TFFTranscoder* m_RunningEncoder = nullptr;
    QString m_ProgramFolder;
    bool m_Running = false;
    std::map<const TSourceFile*, QString> m_BaseNames;
    std::vector<TFailure> m_Failures;
    std::function<void(TTitleVideos&, double, bool)> m_TitleVideoMaker;
};

// The source-level or filter-level step an output's list name picks, and its chain flag:
// the first row whose text the list name contains (letter case counts). Null when none matches
// (nothing runs) or the row has no step at that level.
using TExecutionStep = void (TDiagramExecution::*)(TSourceFile&, TOutputInfo&, const QString&, bool);
TExecutionStep PickExecutionStep(const TSourceFile& source, const QString& listName, bool filterLevel, bool& chain);

// The frame-hash CSV from what ffmpeg's framehash printed: the header line, then a row for each
// frame line, typed by its stream ("video," ...), each line ended by CR LF.
QString FrameHashesCsv(const QString& captured, const QString& hashType, const TSourceFile& source);
// The stream-hash lines of what ffmpeg's streamhash printed, each preceded by a line feed.
QString StreamHashLines(const QString& captured, const QString& hashType);
// The rows of the stream-hash table from a source's description and its hash lines; every value
// is escaped. At the "File Name:" line fileRows gives the rows of the file's times and digests;
// status hears each stage, progress the share of the description looked at (0..1).
QString StreamHashRows(const QString& fileInfo, const QString& hashText, const std::function<QString()>& fileRows,
                       const std::function<void(const QString&)>& status, const std::function<void(double)>& progress);
// The stream-hash PDF's whole HTML document around the rows.
QString StreamHashDocument(const QString& rows);

// The output options of an image step: with the chain flag and a chain text, the chain goes into
// the one "-vf" of the options (before their own filters), else "-vf " + chain leads them.
QString ImageOutputOptions(const QString& chain, const QString& params);
