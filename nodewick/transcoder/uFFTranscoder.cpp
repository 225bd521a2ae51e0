// The transcoder component: tasks, the run on a worker or the calling thread, events.
#include "uFFTranscoder.h"

#include "FFmpegLog.h"
#include "uTranscodeRun.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QIODevice>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

namespace {

// Progress events at most this often: a queued event per packet would flood the receiver.
constexpr qint64 kProgressIntervalMs = 100;

}  // namespace

TFFTranscoder::TFFTranscoder(QObject* parent) : QObject(parent)
{
    InstallFFmpegLogCallback();
}

// The worker uses this object, so it has to be joined before the members go; aborting first keeps
// that wait short.
TFFTranscoder::~TFFTranscoder()
{
    Abort();
    Wait();
}

// The run reads m_Tasks without a lock. That works because the methods that change the list or a
// task's contents ask here first and give up while a run goes on.
bool TFFTranscoder::Refused()
{
    if (!m_Running.load())
        return false;
    m_LastError = QStringLiteral("The transcoder is running");
    return true;
}

bool TFFTranscoder::ValidTask(int task)
{
    if (task >= 0 && task < int(m_Tasks.size()) && m_Tasks[size_t(task)])
        return true;
    m_LastError = QStringLiteral("No task %1").arg(task);
    return false;
}

void TFFTranscoder::ClearTasks()
{
    if (!Refused())
        m_Tasks.clear();
}

// The task joins the list only after its input has opened, so a failure leaves the list as it was
// and a listed task starts with at least one input.
int TFFTranscoder::AddTask(const QString& input, const QString& inputOptions)
{
    if (Refused())
        return -1;
    auto task = std::make_unique<TTranscodeTask>();
    auto in = std::make_unique<TTranscodeInput>();
    if (!OpenTranscodeInput(*in, input, inputOptions, m_LastError))
        return -1;
    task->Inputs.push_back(std::move(in));
    m_Tasks.push_back(std::move(task));
    return int(m_Tasks.size()) - 1;
}

bool TFFTranscoder::AddInput(int task, const QString& input, const QString& inputOptions)
{
    if (Refused() || !ValidTask(task))
        return false;
    auto in = std::make_unique<TTranscodeInput>();
    if (!OpenTranscodeInput(*in, input, inputOptions, m_LastError))
        return false;
    m_Tasks[size_t(task)]->Inputs.push_back(std::move(in));
    return true;
}

bool TFFTranscoder::SetOutputImpl(int task, const QString& path, QIODevice* device, const QString& outputOptions)
{
    if (Refused() || !ValidTask(task))
        return false;
    return PlanTranscodeOutput(*m_Tasks[size_t(task)], path, device, outputOptions, m_LastError);
}

bool TFFTranscoder::SetOutput(int task, const QString& path, const QString& outputOptions)
{
    return SetOutputImpl(task, path, nullptr, outputOptions);
}

bool TFFTranscoder::SetOutput(int task, QIODevice* device, const QString& nominalName, const QString& outputOptions)
{
    if (!device) {
        m_LastError = QStringLiteral("No output device");
        return false;
    }
    return SetOutputImpl(task, nominalName, device, outputOptions);
}

bool TFFTranscoder::RemoveTask(int task)
{
    if (Refused() || !ValidTask(task))
        return false;
    // Later tasks move down by one: after task 0 is removed, the former task 2 answers to index 1.
    // Indexes the caller has kept must be adjusted.
    m_Tasks.erase(m_Tasks.begin() + task);
    return true;
}

bool TFFTranscoder::SetVideoOutputHook(int task, TVideoOutputHook hook)
{
    if (Refused() || !ValidTask(task))
        return false;
    m_Tasks[size_t(task)]->OutputHook = std::move(hook);
    return true;
}

bool TFFTranscoder::SetDecodedVideoHook(int task, TDecodedVideoHook hook)
{
    if (Refused() || !ValidTask(task))
        return false;
    m_Tasks[size_t(task)]->DecodedHook = std::move(hook);
    return true;
}

bool TFFTranscoder::SetFrameInput(int task, TFrameInputReader reader, TFrameInputStart start)
{
    if (Refused() || !ValidTask(task))
        return false;
    TTranscodeTask& t = *m_Tasks[size_t(task)];
    // front() is valid here because AddTask lists no task without an input.
    if (!t.Inputs.front()->FrameInput) {
        m_LastError = QStringLiteral("The task's input is no frame input");
        return false;
    }
    t.FrameReader = std::move(reader);
    t.FrameStart = std::move(start);
    return true;
}

int TFFTranscoder::TaskCount() const
{
    return int(m_Tasks.size());
}

QString TFFTranscoder::EffectiveOptions(int task) const
{
    // Checks the index itself instead of calling ValidTask, which would set m_LastError and is not
    // const. A task without a planned output gives an empty text.
    if (task < 0 || task >= int(m_Tasks.size()) || !m_Tasks[size_t(task)] || !m_Tasks[size_t(task)]->Output)
        return {};
    return JoinCommandLine(m_Tasks[size_t(task)]->Output->Args);
}

QString TFFTranscoder::LastErrMsg() const
{
    return m_LastError;
}

// fn must own what it uses: a queued call runs after the caller's locals are gone, so the callers
// capture their values by copy.
template <typename Fn>
void TFFTranscoder::Post(Fn fn)
{
    if (m_Synchronous) {
        fn();
        return;
    }
    // Queued to the starting thread; dropped when the transcoder is gone by then.
    QPointer<TFFTranscoder> self(this);
    // The target object decides the thread: a queued call runs on the thread the object lives on,
    // once that thread's event loop gets to it.
    QMetaObject::invokeMethod(
        m_EventTarget.get(),
        [self, fn]() {
            if (self)
                fn();
        },
        Qt::QueuedConnection);
}

// Zero or a negative number runs the tasks before returning; a positive number, whatever its size,
// starts one worker. True means that the run took place or began, not that its tasks succeeded.
bool TFFTranscoder::Start(int threads)
{
    if (m_Running.load()) {
        m_LastError = QStringLiteral("The transcoder is running");
        return false;
    }
    // A finished run clears m_Running before its thread has ended, so the old thread may still
    // need joining. Assigning to a std::thread that is still joinable would terminate the program.
    Wait();
    // Clears an abort left from an earlier run, which would otherwise stop this one at its first
    // task.
    m_Abort = false;
    m_Running = true;
    m_Synchronous = threads <= 0;
    if (m_Synchronous) {
        RunAll();
        return true;
    }
    // A QObject belongs to the thread that creates it, so a start from another thread needs a new
    // target. The old worker is joined by now and no longer posts to the one replaced.
    if (!m_EventTarget || m_EventTarget->thread() != QThread::currentThread())
        m_EventTarget = std::make_unique<QObject>();
    m_Worker = std::thread([this] { RunAll(); });
    return true;
}

void TFFTranscoder::Abort()
{
    m_Abort = true;
}

void TFFTranscoder::Wait()
{
    if (m_Worker.joinable())
        m_Worker.join();
}

bool TFFTranscoder::RunTask(int index, QString& error)
{
    TTranscodeTask& task = *m_Tasks[size_t(index)];
    if (task.Done) {
        error = QStringLiteral("The task has run already");
        return false;
    }
    // Marked before anything can fail, so a failed task is not run again either; a later run
    // reports it as run already.
    task.Done = true;
    if (!task.Output) {
        error = QStringLiteral("The task has no output");
        return false;
    }
    // Exceptions become the task's error text here, since one that left the worker's thread
    // function would terminate the program.
    try {
        QElapsedTimer clock;
        clock.start();
        // Lets the first report through at once: at 0 ms the difference is 0 + 100, which is not
        // below the interval. Reports at 0, 40, 90 and 120 ms then send events at 0 and 120.
        qint64 last = -kProgressIntervalMs;
        int64_t total = 0, position = 0;
        TTranscodeRun job(task, m_Abort, [&](int64_t now) {
            // Kept even when the event is held back, so the closing event can give the final
            // position.
            position = now;
            if (clock.elapsed() - last < kProgressIntervalMs)
                return;
            last = clock.elapsed();
            const TFFProgress progress{index, now, total};
            Post([this, progress] { emit Progress(progress); });
        });
        // The callback holds total by reference, so it has to be filled in before Run starts
        // reporting.
        total = job.TotalDuration();
        // Called directly on the thread that runs the tasks, not posted to the starting thread
        // like the events.
        if (task.FrameStart)
            task.FrameStart(index);
        job.Run();
        // The last position, whatever the interval.
        const TFFProgress progress{index, position, total};
        Post([this, progress] { emit Progress(progress); });
        return true;
    } catch (const Exception& e) {
        error = e.Message;
        return false;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        return false;
    }
}

void TFFTranscoder::RunAll()
{
    bool anyFailed = false;
    QString lastError;
    const int count = int(m_Tasks.size());
    for (int i = 0; i < count; ++i) {
        TFFTerminate result;
        result.Task = i;
        // After an abort the remaining tasks get a Terminated event without a Started one, so
        // receivers must not count on pairs.
        if (m_Abort.load()) {
            result.Failed = true;
            result.ErrorText = QStringLiteral("Stopped");
        } else {
            Post([this, i] { emit Started(i); });
            QString error;
            result.Failed = !RunTask(i, error);
            result.ErrorText = error;
        }
        if (result.Failed) {
            anyFailed = true;
            lastError = result.ErrorText;
            qDebug().noquote() << "Transcoder task" << i << "failed:" << result.ErrorText;
        }
        // Released before Terminated is posted, so EffectiveOptions already gives an empty text
        // for this task in the handler. The entry itself stays, which keeps the indexes valid for
        // the rest of the loop.
        if (m_FreeFinishedTasks) {
            m_Tasks[size_t(i)]->Inputs.clear();
            m_Tasks[size_t(i)]->Output.reset();
        }
        Post([this, result] { emit Terminated(result); });
    }
    // Done while m_Running is still set, so calls that change the list are still refused.
    if (m_FreeFinishedTasks)
        m_Tasks.clear();
    // Task stays -1 to mark the end of the run. The error is that of the last failed task: if
    // tasks 0 and 2 fail, it is the text of task 2.
    TFFTerminate end;
    end.Finished = true;
    end.Failed = anyFailed;
    end.ErrorText = lastError;
    // The run counts as over before its end event, so a handler may start the next one.
    m_Running = false;
    Post([this, end] { emit Terminated(end); });
}
