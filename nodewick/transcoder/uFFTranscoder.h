#pragma once
// Nodewick's in-process transcoder: runs tasks (an input with its options, an optional second
// input, an output with its options) on one worker thread or on the calling thread, reports each
// task's start, progress and end and then the end of the whole run, and writes to a file or to a
// QIODevice. The options are FFmpeg command-line texts read as the ffmpeg program reads them;
// the work is our own code on the FFmpeg libraries.
//
// Events: with Start(0) they come synchronously on the calling thread; with Start(1) they are
// queued to the thread that called Start. Terminated comes once per task and once more with
// Finished for the whole run, after a failure and after Abort() too, so a wait on it always ends.

#include "uTranscodeHooks.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QIODevice;
struct TTranscodeTask;

struct TFFProgress {
    int Task = -1;
    int64_t CurrentDuration = 0;   // microseconds written
    int64_t TotalDuration = 0;     // microseconds: the input's duration or the "-t" value; 0 unknown
};

struct TFFTerminate {
    int Task = -1;                 // -1 for the end of the whole run
    bool Finished = false;         // the whole run has ended
    bool Failed = false;
    QString ErrorText;             // "Stopped" after Abort()
};

class TFFTranscoder : public QObject {
    Q_OBJECT
public:
    explicit TFFTranscoder(QObject* parent = nullptr);
    ~TFFTranscoder() override;

    // Calls that change the task list are refused (-1 / false, LastErrMsg) while a run goes on.
    void ClearTasks();
    // Opens the input; the task's index, or -1 with LastErrMsg().
    int AddTask(const QString& input, const QString& inputOptions);
    // A second input of the task.
    bool AddInput(int task, const QString& input, const QString& inputOptions);
    // Reads the output options, finds the muxer and the encoders. False with LastErrMsg().
    bool SetOutput(int task, const QString& path, const QString& outputOptions);
    // Memory output: the muxer is chosen by the nominal name ("wav.bmp" gives one BMP picture).
    // The device must stay alive and untouched until the run has ended.
    bool SetOutput(int task, QIODevice* device, const QString& nominalName, const QString& outputOptions);
    bool RemoveTask(int task);
    // Calls hook with every picture about to be encoded (see TVideoHookFrame); an empty hook
    // removes it.
    bool SetVideoOutputHook(int task, TVideoOutputHook hook);
    // Calls hook with every decoded video frame before the filters.
    bool SetDecodedVideoHook(int task, TDecodedVideoHook hook);
    // The pictures of a task whose input is the frame input ("-f frameinput -input_type canvas
    // -pix_fmt bgr24 -r R -s WxH"): start(task) before the first, then reader for each one; frame k
    // is stamped k/R. A reader that gives no picture at all fails the task ("No frames from the
    // frame input") and leaves no file.
    bool SetFrameInput(int task, TFrameInputReader reader, TFrameInputStart start = {});
    int TaskCount() const;
    // The output options a task uses, after a hardware encoder's fallback.
    QString EffectiveOptions(int task) const;
    QString LastErrMsg() const;

    // Releases each task's inputs and output when it has run, and the tasks themselves after
    // the run.
    void SetFreeFinishedTasks(bool value) { m_FreeFinishedTasks = value; }
    bool FreeFinishedTasks() const { return m_FreeFinishedTasks; }

    // 0: runs the tasks in queue order on the calling thread and returns when done; 1: one worker
    // thread, returns at once. False when a run is already going on.
    bool Start(int threads);
    // Stops the run: the running task ends with Failed "Stopped" and its output is removed; the
    // tasks not yet run end the same way. Thread-safe; returns at once.
    void Abort();
    bool IsRunning() const { return m_Running.load(); }
    // Waits for a worker thread's run to end (its events may still be queued).
    void Wait();

signals:
    void Started(int task);
    void Progress(const TFFProgress& progress);
    void Terminated(const TFFTerminate& result);

private:
    void RunAll();
    bool RunTask(int index, QString& error);
    // Hands an event to the thread that called Start.
    template <typename Fn>
    void Post(Fn fn);
    bool Refused();
    bool ValidTask(int task);
    bool SetOutputImpl(int task, const QString& path, QIODevice* device, const QString& outputOptions);

    std::vector<std::unique_ptr<TTranscodeTask>> m_Tasks;
    QString m_LastError;
    bool m_FreeFinishedTasks = false;
    bool m_Synchronous = true;
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_Abort{false};
    std::thread m_Worker;
    std::unique_ptr<QObject> m_EventTarget;  // lives on the thread that called Start
};
