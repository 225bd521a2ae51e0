// Watched regions of a capture session: the frame handler's passes and the region exports.
#include "Regions.h"

#include "LastError.h"
#include "Session.h"

#include <memory>
#include <new>

using namespace lumenhook;
using Clock = std::chrono::steady_clock;

namespace lumenhook {

namespace {

// A region of the given size whose previous pixels start as zeros.
template <typename Region>
std::unique_ptr<Region> NewRegion(int32_t x, int32_t y, int32_t width, int32_t height,
                                  int32_t threshold)
{
    auto region = std::make_unique<Region>();
    region->x = x;
    region->y = y;
    region->width = width;
    region->height = height;
    region->threshold = EffectiveThreshold(threshold);
    // A 100 x 50 region gets 20000 zero bytes, so its first test compares with black. RegionBytes
    // throws when the size cannot be represented.
    region->previous.assign(RegionBytes(width, height), 0);
    return region;
}

// Reports the count once; the caller holds the session lock.
void Report(WGCSession& session, WGCROI& region)
{
    // Both marks are cleared before the callback runs, so the region counts as reported and
    // CountReportTime gives no further time.
    region.counting = false;
    session.countReportAt = 0;
    region.changeCallback(region.changeCount, region.durationMs, region.user);
}

bool CountDue(const WGCROI& region, Clock::time_point now)
{
    return now - region.startTime >= std::chrono::milliseconds(region.durationMs);
}

}  // namespace

void TestNumberedRegions(WGCSession& session, const FrameView& frame)
{
    // Held shared for the whole pass: the map and its regions cannot change while they are tested,
    // and an export that takes this lock exclusively waits until the last callback has returned.
    std::shared_lock regionLock(session.regionLock);
    for (auto& [id, region] : session.regions) {
        if (!RegionTest(frame, region->Rect(), region->threshold, region->previous.data()))
            continue;
        region->changeCount.fetch_add(1);
        {
            // After the test, previous holds this frame's pixels of the region.
            std::lock_guard bitsLock(region->bitsLock);
            // A separate copy, because previous moves on with every tested frame, even for
            // differences within the threshold, while bits keeps the last changed frame. If a
            // caller holds bitsLock through WGC_LockROIBits, the pass waits before this step.
            region->bits = region->previous;
            region->bitsWidth = region->width;
            region->bitsHeight = region->height;
        }
        std::lock_guard callbackLock(session.callbackLock);
        if (session.multiCallback)
            session.multiCallback(id, session.multiUser);
    }
}

// The caller holds the session lock, which guards singleRegion and which Report relies on. With
// frameCallback the region's pixels go out on each changed frame; otherwise changes are counted
// until the report.
void TestSingleRegion(WGCSession& session, const FrameView& frame)
{
    WGCROI* region = session.singleRegion.get();
    if (!region)
        return;
    if (region->frameCallback) {
        if (!RegionTest(frame, region->Rect(), region->threshold, region->previous.data()))
            return;
        // After the test, previous holds this frame's pixels of the region: they are handed out
        // as they are (valid during the call), without a second copy.
        region->frameCallback(region->previous.data(), region->width, region->height,
                              region->width * 4, region->user);
        return;
    }
    // Count mode; once reported the region needs no more tests.
    if (!region->counting)
        return;
    // Tested before the time is checked, so the frame that finds the count due is still part of
    // it: with durationMs 1000, a change in a frame handled at 1005 ms is counted and then
    // reported.
    if (RegionTest(frame, region->Rect(), region->threshold, region->previous.data()))
        ++region->changeCount;
    if (CountDue(*region, Clock::now()))
        Report(session, *region);
}

std::optional<Clock::time_point> CountReportTime(const WGCSession& session)
{
    // Read without the session lock. 0 stands for no pending report; other values are steady clock
    // ticks as WGC_SetROI stores them.
    const Clock::rep at = session.countReportAt.load();
    if (at == 0)
        return std::nullopt;
    return Clock::time_point(Clock::duration(at));
}

// Delivers a count when no frame comes to trigger it. The region is checked again under the lock,
// since it may have been reported, replaced or removed after the report time was read.
void ReportDueCount(WGCSession& session)
{
    std::lock_guard lock(session.sessionLock);
    WGCROI* region = session.singleRegion.get();
    if (region && region->changeCallback && region->counting && CountDue(*region, Clock::now()))
        Report(session, *region);
}

}  // namespace lumenhook

namespace {

// Finds a numbered region; the caller holds the region lock.
WGCMultiROI* Find(WGCSession& session, int32_t id)
{
    // An unknown id must not go through operator[], which would insert an empty entry, here
    // possibly under a shared lock.
    const auto found = session.regions.find(id);
    return found == session.regions.end() ? nullptr : found->second.get();
}

// Takes the single region out under the session lock; it is freed after the lock is released.
std::unique_ptr<WGCROI> TakeSingleRegion(WGCSession& session)
{
    std::lock_guard lock(session.sessionLock);
    // Cancels a pending report: a count under way is dropped without a callback.
    session.countReportAt = 0;
    return std::move(session.singleRegion);
}

}  // namespace

LUMENHOOK_EXPORT int32_t WGC_SetROI(WGCSession* session, int32_t x, int32_t y, int32_t width,
                                    int32_t height, int32_t threshold, uint32_t durationMs,
                                    WGCROIFrameCallback frameCallback,
                                    WGCROIChangeCallback changeCallback, void* user)
{
    return Guarded(0, [&]() -> int32_t {
        if (!session) {
            SetLastErrorText("NULL session");
            return 0;
        }
        // The upper bound on the width keeps width * 4 within int32: the widest region, 536870911
        // pixels, has a stride of 2147483644.
        if (!ValidRegionSize(width, height)) {
            SetLastErrorText("Invalid ROI size");
            return 0;
        }
        if (frameCallback && changeCallback) {
            SetLastErrorText("Callbacks mutually exclusive");
            return 0;
        }
        if (!frameCallback && !changeCallback) {
            TakeSingleRegion(*session);
            return 1;
        }
        if (changeCallback && durationMs == 0) {
            SetLastErrorText("durationMs must be > 0 for count mode");
            return 0;
        }
        // Made before the lock is taken: running out of memory leaves the old region in place.
        std::unique_ptr<WGCROI> region = NewRegion<WGCROI>(x, y, width, height, threshold);
        region->durationMs = durationMs;
        region->frameCallback = frameCallback;
        region->changeCallback = changeCallback;
        region->user = user;
        std::unique_ptr<WGCROI> old;
        {
            std::lock_guard lock(session->sessionLock);
            if (changeCallback) {
                // Read under the lock, so time spent waiting for it does not shorten the count.
                // countReportAt is derived from the same instant and thus agrees with CountDue.
                region->startTime = Clock::now();
                region->counting = true;
                session->countReportAt =
                    (region->startTime + std::chrono::milliseconds(durationMs)).time_since_epoch().count();
            } else {
                session->countReportAt = 0;
            }
            old = std::move(session->singleRegion);
            session->singleRegion = std::move(region);
        }
        // The frame handler learns the new report time.
        if (changeCallback)
            WakeSession(*session);
        ClearLastError();
        return 1;
    });
}

LUMENHOOK_EXPORT void WGC_ClearROI(WGCSession* session)
{
    if (!session)
        return;
    GuardedVoid([&] { TakeSingleRegion(*session); });
}

LUMENHOOK_EXPORT void WGC_SetMultiROICallback(WGCSession* session,
                                              WGCMultiROIChangeCallback callback, void* user)
{
    if (!session)
        return;
    GuardedVoid([&] {
        // A pass holds this lock while it calls back, so once this export returns the earlier
        // callback is not running and will not be called again. Function and user pointer change
        // as a pair.
        std::lock_guard lock(session->callbackLock);
        session->multiCallback = callback;
        session->multiUser = user;
    });
}

LUMENHOOK_EXPORT int32_t WGC_AddROI(WGCSession* session, int32_t id, int32_t x, int32_t y,
                                    int32_t width, int32_t height, int32_t threshold)
{
    return Guarded(0, [&]() -> int32_t {
        if (!session) {
            SetLastErrorText("NULL session");
            return 0;
        }
        if (!ValidRegionSize(width, height)) {
            SetLastErrorText("Invalid ROI size");
            return 0;
        }
        std::unique_ptr<WGCMultiROI> region = NewRegion<WGCMultiROI>(x, y, width, height, threshold);
        std::unique_ptr<WGCMultiROI> old;
        {
            std::unique_lock lock(session->regionLock);
            std::unique_ptr<WGCMultiROI>& slot = session->regions[id];
            // For a new id the slot was just created empty and old stays null. A replaced region
            // is freed after the block, once the lock is released.
            old = std::move(slot);
            slot = std::move(region);
        }
        ClearLastError();
        return 1;
    });
}

LUMENHOOK_EXPORT void WGC_RemoveROI(WGCSession* session, int32_t id)
{
    if (!session)
        return;
    GuardedVoid([&] {
        // Declared before the lock and so destroyed after it: the region's pixels are freed once
        // the lock is released.
        std::unique_ptr<WGCMultiROI> old;
        std::unique_lock lock(session->regionLock);
        const auto found = session->regions.find(id);
        if (found == session->regions.end())
            return;
        old = std::move(found->second);
        session->regions.erase(found);
    });
}

LUMENHOOK_EXPORT void WGC_ClearAllROIs(WGCSession* session)
{
    if (!session)
        return;
    GuardedVoid([&] {
        std::unique_lock lock(session->regionLock);
        session->regions.clear();
    });
}

LUMENHOOK_EXPORT int32_t WGC_GetROIChangeCount(WGCSession* session, int32_t id)
{
    return Guarded(-1, [&]() -> int32_t {
        if (!session)
            return -1;
        std::shared_lock lock(session->regionLock);
        const WGCMultiROI* region = Find(*session, id);
        return region ? region->changeCount.load() : -1;
    });
}

LUMENHOOK_EXPORT void WGC_ResetROIChangeCount(WGCSession* session, int32_t id)
{
    if (!session)
        return;
    GuardedVoid([&] {
        std::shared_lock lock(session->regionLock);
        // The previous pixels stay, so the next frame is compared with the last one tested, not
        // with zeros.
        if (WGCMultiROI* region = Find(*session, id))
            region->changeCount = 0;
    });
}

// Returns 1 with the region's pixel lock held: the caller releases it with WGC_UnlockROIBits on
// the same thread.
LUMENHOOK_EXPORT int32_t WGC_LockROIBits(WGCSession* session, int32_t id, const uint8_t** bits,
                                         int32_t* width, int32_t* height, int32_t* stride)
{
    return Guarded(0, [&]() -> int32_t {
        if (!session || !bits)
            return 0;
        std::shared_lock lock(session->regionLock);
        WGCMultiROI* region = Find(*session, id);
        if (!region)
            return 0;
        // Taken while the region lock is held, the same order as in TestNumberedRegions. On
        // success the region lock ends with this function and the pixel lock stays.
        std::unique_lock bitsLock(region->bitsLock);
        if (region->bits.empty() || region->bitsWidth == 0)
            return 0;
        *bits = region->bits.data();
        if (width)
            *width = region->bitsWidth;
        if (height)
            *height = region->bitsHeight;
        if (stride)
            *stride = region->bitsWidth * 4;
        // Detaches the guard without unlocking. Otherwise its destructor would unlock here, and
        // the next changed frame could overwrite the pixels while the caller reads them.
        bitsLock.release();
        return 1;
    });
}

LUMENHOOK_EXPORT void WGC_UnlockROIBits(WGCSession* session, int32_t id)
{
    if (!session)
        return;
    GuardedVoid([&] {
        // Must be shared: a frame pass may hold the region lock shared while it waits for this
        // very bitsLock, and an exclusive lock here would then wait for that pass forever. The
        // calling thread must hold the pixel lock from a WGC_LockROIBits that returned 1.
        std::shared_lock lock(session->regionLock);
        if (WGCMultiROI* region = Find(*session, id))
            region->bitsLock.unlock();
    });
}
