// The blocking change count: how many frames a window delivered over a lapse, and in how many of
// them a rectangle differed from the frame before. It runs its own short-lived capture.
#include "CaptureLoop.h"
#include "FrameGrabber.h"
#include "LastError.h"
#include "Lumenhook.h"
#include "RegionTest.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

using namespace lumenhook;
using Clock = std::chrono::steady_clock;

namespace {

// A window that delivers no frame after the lapse is waited for this much longer.
constexpr std::chrono::milliseconds kGrace{500};

// Counts the frames of the worker's capture. Deliver runs on the worker; the counters, the done
// flag and the stop flag are shared with the waiting call under m_mutex.
class CountSink : public FrameSink {
public:
    CountSink(const RegionRect& rect, Clock::time_point end)
        : m_rect(rect),
          m_end(end),
          m_current(RegionBytes(rect.width, rect.height), 0),
          m_previous(m_current.size(), 0)
    {
    }

    bool KeepRunning() override
    {
        std::lock_guard lock(m_mutex);
        return !m_stop;
    }
    bool CursorEnabled() override { return false; }

    // One grab per damage event: every event counts one frame. The comparison is exact; the
    // previous pixels start as zeros.
    void Deliver(const uint8_t* bits, int32_t width, int32_t height, int32_t stride) override
    {
        CopyRegion({bits, width, height, stride}, m_rect, m_current.data());
        const bool changed = m_current != m_previous;
        m_current.swap(m_previous);
        std::lock_guard lock(m_mutex);
        ++m_allFrames;
        if (changed)
            ++m_changedFrames;
        if (Clock::now() >= m_end && !m_done) {
            m_done = true;
            m_doneSignal.notify_all();
        }
    }

    // Waits until a frame came at or after the end, or until the lapse and the grace have passed
    // since the wait began.
    void WaitUntilDone(Clock::time_point limit)
    {
        std::unique_lock lock(m_mutex);
        m_doneSignal.wait_until(lock, limit, [&] { return m_done; });
    }
    void Stop()
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    void Counts(int32_t& allFrames, int32_t& changedFrames)
    {
        std::lock_guard lock(m_mutex);
        allFrames = m_allFrames;
        changedFrames = m_changedFrames;
    }

private:
    const RegionRect m_rect;
    const Clock::time_point m_end;
    std::vector<uint8_t> m_current, m_previous;  // the worker's alone
    std::mutex m_mutex;
    std::condition_variable m_doneSignal;
    bool m_done = false;
    bool m_stop = false;
    int32_t m_allFrames = 0;
    int32_t m_changedFrames = 0;
};

// Closes the eventfd that wakes the worker.
struct WakeDescriptor {
    int fd = -1;
    WakeDescriptor() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (fd < 0)
            throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    ~WakeDescriptor() { close(fd); }
    void Wake() const
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
    }
};

}  // namespace

LUMENHOOK_EXPORT int32_t WGC_CountChanges(HWND hwnd, int32_t x, int32_t y, int32_t width,
                                          int32_t height, int32_t /*threshold*/, uint32_t lapseMs,
                                          int32_t* allFrames, int32_t* changedFrames)
{
    if (allFrames)
        *allFrames = 0;
    if (changedFrames)
        *changedFrames = 0;
    return Guarded(-1, [&]() -> int32_t {
        if (!hwnd) {
            SetLastErrorText("NULL hwnd");
            return -1;
        }
        if (!ValidRegionSize(width, height)) {
            SetLastErrorText("Invalid ROI");
            return -1;
        }
        if (lapseMs == 0) {
            SetLastErrorText("lapseMs must be > 0");
            return -1;
        }
        // Opened here, so that an X failure leaves its text on the calling thread.
        std::unique_ptr<FrameGrabber> grabber = FrameGrabber::Open(CaptureTarget::Window(hwnd));
        const WakeDescriptor wake;
        const Clock::time_point begin = Clock::now();
        const auto lapse = std::chrono::milliseconds(lapseMs);
        CountSink sink({x, y, width, height}, begin + lapse);
        LoopEnd end = LoopEnd::Stopped;
        std::exception_ptr failure;
        std::thread worker([&] {
            try {
                end = RunCapture(*grabber, sink, wake.fd, std::nullopt);
            } catch (...) {
                failure = std::current_exception();
            }
        });
        sink.WaitUntilDone(begin + lapse + kGrace);
        sink.Stop();
        wake.Wake();
        // Joined before returning: no frame handler outlives the call.
        worker.join();
        if (failure)
            std::rethrow_exception(failure);
        if (end == LoopEnd::Broken)
            throw CaptureFailure("X connection lost");
        int32_t all = 0, changed = 0;
        sink.Counts(all, changed);
        if (allFrames)
            *allFrames = all;
        if (changedFrames)
            *changedFrames = changed;
        ClearLastError();
        return changed;
    });
}
