#pragma once
// The regions a capture session watches: the single region (its pixels to a callback on every
// changed frame, or changed frames counted over a duration and reported once) and the numbered
// regions, each with a change counter and its last changed pixels. The session's frame handler
// tests them on every frame (RegionTest on the CPU).

#include "Lumenhook.h"
#include "RegionTest.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

// The single region of a session.
struct WGCROI {
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t threshold = 0;  // at least 1
    uint32_t durationMs = 0;
    WGCROIFrameCallback frameCallback = nullptr;    // bits mode
    WGCROIChangeCallback changeCallback = nullptr;  // count mode
    void* user = nullptr;
    // The region's pixels of the last frame tested, zero-filled at first; in bits mode also what
    // the callback gets.
    std::vector<uint8_t> previous;
    // Count mode.
    std::chrono::steady_clock::time_point startTime;
    int32_t changeCount = 0;
    bool counting = false;

    lumenhook::RegionRect Rect() const { return {x, y, width, height}; }
};

// One numbered region.
struct WGCMultiROI {
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t threshold = 0;  // at least 1
    std::vector<uint8_t> previous;  // only the frame handler touches it
    // The pixels of the last changed frame; empty (and 0 x 0) until the first change.
    std::mutex bitsLock;
    std::vector<uint8_t> bits;
    int32_t bitsWidth = 0, bitsHeight = 0;
    std::atomic<int32_t> changeCount{0};

    lumenhook::RegionRect Rect() const { return {x, y, width, height}; }
};

struct WGCSession;

namespace lumenhook {

// The frame handler's passes. The numbered pass takes the region lock shared and must run without
// the session lock; the single pass runs with the session lock held, before the frame callback.
void TestNumberedRegions(WGCSession& session, const FrameView& frame);
void TestSingleRegion(WGCSession& session, const FrameView& frame);

// When a counting single region is due to report; nullopt when none counts.
std::optional<std::chrono::steady_clock::time_point> CountReportTime(const WGCSession& session);
// Reports the count of a counting single region whose duration has passed (takes the session
// lock), also when no frame came since: a window that stops changing delivers no frames.
void ReportDueCount(WGCSession& session);

}  // namespace lumenhook
