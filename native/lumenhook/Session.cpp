// Capture sessions: start, frame delivery, cursor switch, size query and stop.
#include "Session.h"

#include "CaptureLoop.h"
#include "LastError.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <system_error>

using namespace lumenhook;

namespace {

// The session's side of the capture loop.
class SessionSink : public FrameSink {
public:
    explicit SessionSink(WGCSession& session) : m_session(session) {}

    bool KeepRunning() override { return m_session.running.load(); }
    bool CursorEnabled() override { return m_session.cursorCapture.load(); }

    // The frame handler's delivery. The callback gets the grab segment itself: no copy.
    // The regions are tested first: the numbered ones without the session lock, the single one
    // under it, so that its callbacks come before the frame callback of the same frame.
    void Deliver(const uint8_t* bits, int32_t width, int32_t height, int32_t stride) override
    {
        const FrameView frame{bits, width, height, stride};
        TestNumberedRegions(m_session, frame);
        std::lock_guard lock(m_session.sessionLock);
        TestSingleRegion(m_session, frame);
        m_session.frameWidth = width;
        m_session.frameHeight = height;
        m_session.frameStride = stride;
        m_session.frameCallback(bits, width, height, stride, m_session.user);
    }

    std::optional<std::chrono::steady_clock::time_point> TimerDue() override
    {
        return CountReportTime(m_session);
    }
    void OnTimer() override { ReportDueCount(m_session); }

private:
    WGCSession& m_session;
};

void RunSession(WGCSession* session)
{
    SessionSink sink(*session);
    // A broken connection ends the thread; the session stays, silent, until it is stopped.
    RunCapture(*session->grabber, sink, session->wakeFd, std::nullopt);
    if (session->freedByThread) {
        session->thread.detach();
        delete session;
    }
}

// Both start exports. The fourth argument is not honoured: sessions start without the cursor,
// which only WGC_SetSessionIsCursorCaptureEnabled switches on.
WGCSession* StartSess(const void* handle, const CaptureTarget& target, WGCFrameCallback callback,
                      void* user) noexcept
{
    return Guarded<WGCSession*>(nullptr, [&]() -> WGCSession* {
        if (!handle || !callback) {
            SetLastErrorText("NULL parameter");
            return nullptr;
        }
        auto session = std::make_unique<WGCSession>();
        session->grabber = FrameGrabber::Open(target);
        session->frameCallback = callback;
        session->user = user;
        session->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (session->wakeFd < 0)
            throw std::system_error(errno, std::generic_category(), "eventfd");
        session->running = true;
        session->thread = std::thread(RunSession, session.get());
        ClearLastError();
        return session.release();
    });
}

}  // namespace

void WakeSession(const WGCSession& session)
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(session.wakeFd, &one, sizeof one);
}

WGCSession::~WGCSession()
{
    if (wakeFd >= 0)
        close(wakeFd);
}

LUMENHOOK_EXPORT WGCSession* WGC_StartCaptureWindow(HWND target, WGCFrameCallback callback,
                                                    void* user, int32_t /*captureCursor*/)
{
    return StartSess(target, CaptureTarget::Window(target), callback, user);
}

LUMENHOOK_EXPORT WGCSession* WGC_StartCaptureMonitor(HMONITOR target, WGCFrameCallback callback,
                                                     void* user, int32_t /*captureCursor*/)
{
    return StartSess(target, CaptureTarget::Monitor(target), callback, user);
}

LUMENHOOK_EXPORT void WGC_StopCapture(WGCSession* session)
{
    if (!session)
        return;
    GuardedVoid([&] {
        session->running.exchange(false);
        WakeSession(*session);
        // From inside its own callback the thread cannot be joined: it frees the session once
        // the callback has returned.
        if (std::this_thread::get_id() == session->thread.get_id()) {
            session->freedByThread = true;
            return;
        }
        session->thread.join();
        delete session;
    });
}

LUMENHOOK_EXPORT int32_t WGC_GetSessionSize(WGCSession* session, int32_t* width, int32_t* height)
{
    return Guarded(0, [&]() -> int32_t {
        if (!session)
            return 0;
        std::lock_guard lock(session->sessionLock);
        if (width)
            *width = session->frameWidth;
        if (height)
            *height = session->frameHeight;
        return session->frameWidth > 0 ? 1 : 0;
    });
}

LUMENHOOK_EXPORT void WGC_SetSessionIsCursorCaptureEnabled(WGCSession* session, int32_t enabled)
{
    if (!session)
        return;
    session->cursorCapture = enabled != 0;
    WakeSession(*session);
}
