#pragma once
// The capture session behind a WGCSession handle: a grabber on its own connection and the thread
// that paces it and hands every frame to the caller's callback. The thread is the session's frame
// handler: frames never overlap, and the watched regions are tested on it before the callback.

#include "FrameGrabber.h"
#include "Lumenhook.h"
#include "Regions.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

struct WGCSession {
    ~WGCSession();

    // The connection, the redirected target and the grab segment that holds the last frame.
    std::unique_ptr<lumenhook::FrameGrabber> grabber;
    WGCFrameCallback frameCallback = nullptr;
    void* user = nullptr;

    // Guards the size of the last frame delivered and the delivery itself (with the single
    // region's callbacks).
    std::mutex sessionLock;
    int32_t frameWidth = 0, frameHeight = 0, frameStride = 0;

    // True from the start until the stop; only the stop clears it.
    std::atomic<bool> running{false};
    std::atomic<bool> cursorCapture{false};

    std::unique_ptr<WGCROI> singleRegion;  // under sessionLock
    // When a counting single region reports (steady clock ticks, 0 for none): read by the frame
    // handler to know when to wake; written under sessionLock.
    std::atomic<std::chrono::steady_clock::rep> countReportAt{0};
    // Guards the numbered regions; never held together with sessionLock.
    std::shared_mutex regionLock;
    std::unordered_map<int32_t, std::unique_ptr<WGCMultiROI>> regions;
    std::mutex callbackLock;  // guards the two fields below
    WGCMultiROIChangeCallback multiCallback = nullptr;
    void* multiUser = nullptr;

    // The frame handler's thread, woken through wakeFd (an eventfd) for the stop and the cursor
    // switch. A stop called from inside the callback leaves the freeing to the thread.
    int wakeFd = -1;
    std::thread thread;
    bool freedByThread = false;
};

// Makes the session's frame handler look again at what it waits for (stop, cursor, a count's
// report time).
void WakeSession(const WGCSession& session);
