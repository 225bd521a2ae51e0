#include "uMainThreadCall.h"

#include <QPointer>
#include <QThread>

bool TMainThreadCall::Invoke(QObject* context, std::function<void()> fn,
                             const std::shared_ptr<TMainThreadCall>& cancel)
{
    if (!context || cancel->IsCancelled())
        return false;
    if (QThread::currentThread() == context->thread()) {
        fn();
        return true;
    }
    // The posted call and this waiter share one record: whoever comes second sees the other's
    // decision under the lock, so fn never runs after the waiter gave up.
    struct Call {
        std::function<void()> fn;
        bool started = false, done = false, abandoned = false;
    };
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    // Runs when the last copy of the posted call goes: a call that Qt dropped unrun (its context
    // went away) releases the waiter.
    std::shared_ptr<void> dropped(nullptr, [call, cancel](void*) {
        std::lock_guard lock(cancel->m_mutex);
        if (!call->done)
            call->abandoned = true;
        cancel->m_changed.notify_all();
    });
    const bool posted = QMetaObject::invokeMethod(
        context,
        [call, cancel, dropped] {
            {
                std::lock_guard lock(cancel->m_mutex);
                if (call->abandoned || cancel->m_cancelled) {
                    call->abandoned = true;
                    cancel->m_changed.notify_all();
                    return;
                }
                call->started = true;
            }
            call->fn();
            std::lock_guard lock(cancel->m_mutex);
            call->done = true;
            cancel->m_changed.notify_all();
        },
        Qt::QueuedConnection);
    if (!posted)
        return false;
    std::unique_lock lock(cancel->m_mutex);
    cancel->m_changed.wait(lock, [&] {
        return call->done || call->abandoned || (cancel->m_cancelled && !call->started);
    });
    if (call->done)
        return true;
    call->abandoned = true;
    return false;
}

void TMainThreadCall::Cancel()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    m_changed.notify_all();
}

void TMainThreadCall::Reset()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = false;
}

bool TMainThreadCall::IsCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}
