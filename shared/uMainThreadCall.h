#pragma once
// A synchronous hand-over from a worker thread to the thread of a QObject (the owner's, usually
// the main thread) that the owner can cancel while it closes. A blocking queued call would
// deadlock exactly there: the main thread joins the worker while the worker waits for the main
// thread. Close the owner with Cancel() first; every waiting Invoke then returns at once.

#include <QObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class TMainThreadCall {
public:
    // Posts fn to context's thread and waits until it ran: true. False without running fn when
    // cancel is cancelled before fn starts (also while waiting), or context is gone. Called on
    // context's thread, runs fn directly. Thread-safe.
    static bool Invoke(QObject* context, std::function<void()> fn, const std::shared_ptr<TMainThreadCall>& cancel);

    // Refuses every hand-over from now on and wakes the waiting ones. Thread-safe.
    void Cancel();
    // Accepts hand-overs again (a player that opens a new file). Thread-safe.
    void Reset();
    bool IsCancelled() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_cancelled = false;
};
