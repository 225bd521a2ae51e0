// Snapshots: one frame of a window or monitor, grabbed on a short-lived connection, and its BMP.
#include "BmpFile.h"
#include "CaptureLoop.h"
#include "FrameGrabber.h"
#include "LastError.h"
#include "Lumenhook.h"

#include <chrono>
#include <memory>
#include <vector>

using namespace lumenhook;

struct WGCSnapshot {
    std::vector<uint8_t> bytes;  // height x stride bytes, BGRA, top-down
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
};

namespace {

constexpr int32_t kDefaultTimeoutMs = 5000;

// Takes the first frame, with the cursor as the pointer lies over the target.
class SnapshotSink : public FrameSink {
public:
    bool KeepRunning() override { return !m_snapshot; }
    bool CursorEnabled() override { return true; }
    void Deliver(const uint8_t* bits, int32_t width, int32_t height, int32_t stride) override
    {
        auto snapshot = std::make_unique<WGCSnapshot>();
        snapshot->bytes.assign(bits, bits + static_cast<size_t>(stride) * height);
        snapshot->width = width;
        snapshot->height = height;
        snapshot->stride = stride;
        m_snapshot = std::move(snapshot);
    }
    std::unique_ptr<WGCSnapshot> Take() { return std::move(m_snapshot); }

private:
    std::unique_ptr<WGCSnapshot> m_snapshot;
};

// Both snapshot exports. Waits, as a session's first frame does, until the target is mapped and
// settled, or until the timeout has passed on the monotonic clock.
WGCSnapshot* TakeSnap(const void* handle, const CaptureTarget& target, const char* nullText,
                      int32_t timeoutMs) noexcept
{
    return Guarded<WGCSnapshot*>(nullptr, [&]() -> WGCSnapshot* {
        if (!handle) {
            SetLastErrorText(nullText);
            return nullptr;
        }
        std::unique_ptr<FrameGrabber> grabber = FrameGrabber::Open(target);
        const auto deadline =
            std::chrono::steady_clock::now() +
            std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : kDefaultTimeoutMs);
        SnapshotSink sink;
        RunCapture(*grabber, sink, -1, deadline);
        std::unique_ptr<WGCSnapshot> snapshot = sink.Take();
        if (!snapshot)
            throw CaptureFailure("Snapshot timed out");
        ClearLastError();
        return snapshot.release();
    });
}

}  // namespace

LUMENHOOK_EXPORT WGCSnapshot* WGC_SnapshotWindow(HWND hwnd, int32_t timeoutMs)
{
    return TakeSnap(hwnd, CaptureTarget::Window(hwnd), "NULL hwnd", timeoutMs);
}

LUMENHOOK_EXPORT WGCSnapshot* WGC_SnapshotMonitor(HMONITOR hmonitor, int32_t timeoutMs)
{
    return TakeSnap(hmonitor, CaptureTarget::Monitor(hmonitor), "NULL hMonitor", timeoutMs);
}

LUMENHOOK_EXPORT int32_t WGC_SnapshotGetBits(WGCSnapshot* snapshot, const uint8_t** bits,
                                             int32_t* width, int32_t* height, int32_t* stride)
{
    if (!snapshot)
        return 0;
    if (bits)
        *bits = snapshot->bytes.data();
    if (width)
        *width = snapshot->width;
    if (height)
        *height = snapshot->height;
    if (stride)
        *stride = snapshot->stride;
    return 1;
}

LUMENHOOK_EXPORT int32_t WGC_SnapshotSaveBmp(WGCSnapshot* snapshot, const char* path)
{
    if (!snapshot)
        return 0;
    return WriteBmp(path, snapshot->bytes.data(), snapshot->width, snapshot->height,
                    snapshot->stride);
}

LUMENHOOK_EXPORT void WGC_SnapshotFree(WGCSnapshot* snapshot)
{
    delete snapshot;
}
