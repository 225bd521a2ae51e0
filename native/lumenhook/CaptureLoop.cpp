#include "CaptureLoop.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>

namespace lumenhook {

namespace {

using Clock = std::chrono::steady_clock;

// Sleeps until the connection or wakeFd is readable, or until the time given.
void Wait(int xFd, int wakeFd, std::optional<Clock::time_point> until)
{
    pollfd fds[2] = {{xFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const nfds_t count = wakeFd >= 0 ? 2 : 1;
    timespec timeout{};
    if (until) {
        const auto left = std::max(std::chrono::nanoseconds::zero(),
                                   std::chrono::nanoseconds(*until - Clock::now()));
        timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
    }
    if (ppoll(fds, count, until ? &timeout : nullptr, nullptr) > 0 && count == 2 &&
        (fds[1].revents & POLLIN)) {
        uint64_t wakes = 0;
        [[maybe_unused]] const ssize_t got = read(wakeFd, &wakes, sizeof wakes);
    }
}

}  // namespace

LoopEnd RunCapture(FrameGrabber& grabber, FrameSink& sink, int wakeFd,
                   std::optional<Clock::time_point> deadline)
{
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / kMaxFramesPerSecond);
    Clock::time_point now = Clock::now();
    bool settling = true;  // a first frame (after start or a map) is due once the owner repainted
    Clock::time_point settleStart = now;
    Clock::time_point lastDamage = now;
    bool damaged = false;
    bool forced = false;  // a frame for the cursor: switched, or moved over the target
    bool delivered = false;
    // Grabs keep to a grid of 1/60 s, so that a grab that jitter delayed does not push back the
    // next; grabs are never closer than half an interval.
    Clock::time_point nextSlot = now;
    bool cursorOn = false;
    Clock::time_point lastPoll = now;

    for (;;) {
        grabber.ReadEvents();
        const FrameGrabber::EventEffect effect = grabber.TakeEffects();
        if (grabber.Broken())
            return LoopEnd::Broken;
        if (!sink.KeepRunning())
            return LoopEnd::Stopped;
        now = Clock::now();
        if (const auto timer = sink.TimerDue(); timer && now >= *timer)
            sink.OnTimer();
        if (effect.mapped) {
            settling = true;
            settleStart = lastDamage = now;
        }
        if (effect.damaged) {
            if (settling) {
                // Re-armed at once, so that the next damage reports too and the quiet is measured.
                grabber.SubtractDamage();
                lastDamage = now;
            } else {
                damaged = true;
            }
        }

        const bool cursorWanted = sink.CursorEnabled();
        if (cursorWanted != cursorOn) {
            cursorOn = cursorWanted;
            lastPoll = now;
            if (delivered && !settling && grabber.PointerOverFrame())
                forced = true;
        } else if (cursorOn && !settling && now >= lastPoll + interval) {
            lastPoll = now;
            if (grabber.PointerMovedOverFrame())
                forced = true;
        }

        const bool due = grabber.Mapped() && (settling || damaged || forced);
        const Clock::time_point grabAt =
            settling ? std::min(lastDamage + kSettleQuiet, settleStart + kSettleLimit) : nextSlot;
        if (due && now >= grabAt) {
            const bool onlyWhenDamaged = !settling && !forced;
            settling = damaged = forced = false;
            nextSlot = std::max(nextSlot + interval, now + interval / 2);
            if (const uint8_t* bits = grabber.Grab(cursorOn, onlyWhenDamaged)) {
                sink.Deliver(bits, grabber.Width(), grabber.Height(), grabber.Stride());
                delivered = true;
            }
            if (cursorOn)
                lastPoll = Clock::now();
            continue;
        }
        if (deadline && now >= *deadline)
            return LoopEnd::Deadline;

        std::optional<Clock::time_point> wake = deadline;
        const auto wakeBy = [&](Clock::time_point t) {
            if (!wake || t < *wake)
                wake = t;
        };
        if (due)
            wakeBy(grabAt);
        if (const auto timer = sink.TimerDue())
            wakeBy(*timer);
        if (cursorOn && !settling)
            wakeBy(lastPoll + interval);
        grabber.Flush();
        // Replies read above may have queued events; they are handled before sleeping.
        if (grabber.ReadEvents())
            continue;
        Wait(grabber.FileDescriptor(), wakeFd, wake);
    }
}

}  // namespace lumenhook
