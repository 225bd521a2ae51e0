#pragma once
// The pace of a capture: the first frame once the target has settled, then a frame after every
// damage, at most kMaxFramesPerSecond, and with the cursor on also after pointer moves. Frames
// never overlap: they are grabbed and handed over on the loop's thread, one after the other.

#include "FrameGrabber.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace lumenhook {

// A busy target gives frames at about a display's refresh rate, a static one none.
constexpr int kMaxFramesPerSecond = 60;
// Starting (or mapping) may make the owner repaint: the first frame waits until no damage came
// for kSettleQuiet, but no longer than kSettleLimit.
constexpr std::chrono::milliseconds kSettleQuiet{20};
constexpr std::chrono::milliseconds kSettleLimit{150};

// What a capture loop hands its frames to. Called on the loop's thread.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Asked after every wake; false ends the loop.
    virtual bool KeepRunning() = 0;
    // Whether frames show the cursor.
    virtual bool CursorEnabled() = 0;
    // bits stays the grabber's and is valid during the call.
    virtual void Deliver(const uint8_t* bits, int32_t width, int32_t height, int32_t stride) = 0;
    // A time at which the sink wants OnTimer called, frame or not; asked at every turn of the loop.
    virtual std::optional<std::chrono::steady_clock::time_point> TimerDue() { return std::nullopt; }
    virtual void OnTimer() {}
};

enum class LoopEnd { Stopped, Deadline, Broken };

// Runs until the sink says stop, the deadline passes or the connection breaks. wakeFd (an eventfd,
// or -1) wakes the loop, so that it asks the sink again; the loop empties it.
LoopEnd RunCapture(FrameGrabber& grabber, FrameSink& sink, int wakeFd,
                   std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace lumenhook
