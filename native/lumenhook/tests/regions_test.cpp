// Watched regions of a capture session on a private display: the single region's pixels and
// counts, the numbered regions' counts, pixels and locks, and the argument texts.
#include "CaptureHelpers.h"
#include "Lumenhook.h"
#include "PrivateDisplay.h"
#include "RegionHelpers.h"
#include "XTestWindow.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using lhtest::AllOfColour;
using lhtest::ChangeColour;
using lhtest::ChangingRect;
using lhtest::Clock;
using lhtest::Frame;
using lhtest::FrameLog;
using lhtest::SessionHolder;
using lhtest::WindowHandle;

// Watches rectangles of a captured window. WGC_SetROI gives a session one region that hands out
// pixels or reports a count after a set time, and WGC_AddROI gives it numbered regions that keep a
// change count and their latest pixels. The tests paint known colours and compare them with what
// the callbacks recorded in BitsLog, CountLog and IdLog; the logs lock because callbacks and test
// run on different threads. A region starts zero-filled, so its first frame counts as a change,
// and this background is not black so that a still region shows that too.
constexpr uint32_t kBackground = 0x304050;

class RegionsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_display.IsRunning()) << m_display.Error(); }

    // A window of the background colour with a square at each of the given places, painted in
    // ChangeColour(0).
    vtest::XTestWindow& Window(std::initializer_list<std::pair<int, int>> squares)
    {
        // Side by side, so that no window covers another's pixels before its capture starts.
        const int x = static_cast<int>(m_windows.size()) * 210;
        m_windows.push_back(lhtest::TestWindow(x, 0, 200, 120, false, kBackground));
        vtest::XTestWindow& window = *m_windows.back();
        window.PaintSolid(kBackground);
        // The repaint for the map's Expose would paint over the squares.
        EXPECT_TRUE(window.WaitFor([&] { return window.Exposures() > 0; }));
        lhtest::XClient client;
        // Colour 0 is the starting state, and the changes painted later begin at 1, so the first
        // of them already differs.
        for (const auto& [x, y] : squares)
            client.Fill(window.Id(), x, y, 40, 30, ChangeColour(0));
        // Adding a window later moves only the pointers in the vector, so this reference stays
        // good.
        return window;
    }

    // The session keeps the address of log, so log has to outlive it. A failed start is recorded
    // here and null goes back to the caller, because ASSERT_NE cannot be used in a function that
    // returns a value.
    WGCSession* Start(const vtest::XTestWindow& window, FrameLog& log)
    {
        WGCSession* session =
            WGC_StartCaptureWindow(WindowHandle(window.Id()), FrameLog::Callback, &log, 0);
        EXPECT_NE(session, nullptr) << WGC_GetLastError();
        return session;
    }

    vtest::PrivateDisplay m_display;
    std::vector<std::unique_ptr<vtest::XTestWindow>> m_windows;
};

// What a bits-mode region and the frame callback of its session saw, in order.
struct BitsLog {
    std::mutex mutex;
    std::vector<std::string> events;  // "R" + colour for a region callback, "F" + colour for a frame
    // Wrong pixels are noted here and checked by the test after the session has stopped.
    std::vector<std::string> faults;
    int regionCalls = 0;

    static void Region(const uint8_t* bits, int32_t width, int32_t height, int32_t stride, void* user)
    {
        auto* log = static_cast<BitsLog*>(user);
        std::lock_guard lock(log->mutex);
        ++log->regionCalls;
        const uint32_t colour = lhtest::FirstColour(bits);
        // Rows are packed: 40 pixels of four bytes make a stride of 160, without padding.
        if (width != 40 || height != 30 || stride != 160 ||
            !AllOfColour(bits, width, height, stride, colour))
            log->faults.push_back("region pixels " + std::to_string(width) + "x" +
                                  std::to_string(height) + " stride " + std::to_string(stride));
        log->events.push_back("R" + std::to_string(colour));
    }
    // Writes into the same list as Region, and this is what makes the order of the two callbacks
    // visible.
    void Frame(const lhtest::Frame& frame, int x, int y)
    {
        std::lock_guard lock(mutex);
        events.push_back("F" + std::to_string(frame.Rgb(x, y)));
    }
};

TEST_F(RegionsTest, BitsModeHandsOutEveryChangeBeforeItsFrame)
{
    vtest::XTestWindow& window = Window({{40, 30}});
    FrameLog squareFrames, staticFrames;
    BitsLog squareLog, staticLog;
    // The handlers are in place before the sessions start, because frames may arrive at once.
    squareFrames.onFrame = [&](const Frame& frame) { squareLog.Frame(frame, 40, 30); };
    // (120, 70) lies clear of the square, which covers x 40 to 79 and y 30 to 59, so this region
    // keeps the background colour.
    staticFrames.onFrame = [&](const Frame& frame) { staticLog.Frame(frame, 120, 70); };
    // The regions are set after the first frame: the first frame they see counts as a change
    // against their zero-filled start.
    SessionHolder square{Start(window, squareFrames)};
    SessionHolder still{Start(window, staticFrames)};
    ASSERT_TRUE(squareFrames.WaitForCount(1));
    ASSERT_TRUE(staticFrames.WaitForCount(1));
    ASSERT_EQ(WGC_SetROI(square.session, 40, 30, 40, 30, 0, 0, BitsLog::Region, nullptr, &squareLog), 1)
        << WGC_GetLastError();
    ASSERT_EQ(WGC_SetROI(still.session, 120, 70, 40, 30, 0, 0, BitsLog::Region, nullptr, &staticLog), 1);

    constexpr int kChanges = 10;
    // The exact counts below need each change to arrive in a frame of its own, so the changes are
    // painted one by one, with both logs followed.
    ASSERT_TRUE(lhtest::PaintChangesOneByOne(window.Id(), {{40, 30, 40, 30}}, kChanges,
                                             {&squareFrames, &staticFrames}));
    // Both sessions are stopped before the logs are read without their locks. The holder's pointer
    // is cleared so that it does not stop the same session again.
    WGC_StopCapture(square.session);
    square.session = nullptr;
    WGC_StopCapture(still.session);
    still.session = nullptr;

    // Ten and not eleven: the first frame this region saw already carried change 1, so the
    // comparison with zeros and the first change are one event.
    EXPECT_EQ(squareLog.regionCalls, kChanges);
    EXPECT_TRUE(squareLog.faults.empty()) << squareLog.faults.front();
    // Every region callback comes right before the frame callback of its frame, with its colour.
    std::vector<std::string> regionColours;
    for (size_t i = 0; i < squareLog.events.size(); ++i) {
        if (squareLog.events[i][0] != 'R')
            continue;
        // Keeps the next index in range; a region callback as the last event would mean that its
        // frame never followed.
        ASSERT_LT(i + 1, squareLog.events.size());
        EXPECT_EQ(squareLog.events[i + 1], "F" + squareLog.events[i].substr(1)) << i;
        regionColours.push_back(squareLog.events[i].substr(1));
    }
    // Every change in turn.
    for (int n = 1; n <= kChanges && n <= static_cast<int>(regionColours.size()); ++n)
        EXPECT_EQ(regionColours[n - 1], std::to_string(ChangeColour(n))) << n;

    // The window's frames kept coming, but only the first differed from what the region held,
    // which was zeros.
    EXPECT_EQ(staticLog.regionCalls, 1);
    EXPECT_TRUE(staticLog.faults.empty());
    const auto staticRegion = std::find_if(staticLog.events.begin(), staticLog.events.end(),
                                           [](const std::string& event) { return event[0] == 'R'; });
    ASSERT_NE(staticRegion, staticLog.events.end());
    EXPECT_EQ(*staticRegion, "R" + std::to_string(kBackground));
}

// Count-mode reports: (count, duration, when).
struct CountLog {
    std::mutex mutex;
    std::condition_variable reported;
    struct Report {
        int32_t count;
        uint32_t durationMs;
        Clock::time_point at;
    };
    std::vector<Report> reports;

    static void Callback(int32_t count, uint32_t durationMs, void* user)
    {
        auto* log = static_cast<CountLog*>(user);
        {
            std::lock_guard lock(log->mutex);
            // The time is taken in the callback, so a test thread that wakes late does not distort
            // it.
            log->reports.push_back({count, durationMs, Clock::now()});
        }
        // Notified after the lock is released, so the woken thread does not run straight into a
        // held mutex.
        log->reported.notify_all();
    }
    bool WaitFor(size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex);
        // The condition is checked before sleeping, so a report that came before the wait is not
        // missed.
        return reported.wait_for(lock, timeout, [&] { return reports.size() >= count; });
    }
    std::vector<Report> All()
    {
        std::lock_guard lock(mutex);
        // A copy, so the caller can look through it without the lock while further reports may
        // arrive.
        return reports;
    }
};

TEST_F(RegionsTest, CountModeReportsOnceAlsoWhenTheWindowStopsChanging)
{
    vtest::XTestWindow& busyWindow = Window({{40, 30}});
    vtest::XTestWindow& stopsWindow = Window({{40, 30}});
    FrameLog busyFrames, stopsFrames;
    // Declared before the sessions and so destroyed after them: no callback is left with a log
    // that is gone.
    CountLog busyCounts, stopsCounts, again;
    SessionHolder busy{Start(busyWindow, busyFrames)};
    // A null frame callback with a change callback selects count mode, which needs the duration of
    // 2000 ms.
    ASSERT_EQ(WGC_SetROI(busy.session, 40, 30, 40, 30, 6, 2000, nullptr, CountLog::Callback, &busyCounts), 1)
        << WGC_GetLastError();
    const auto busySet = Clock::now();
    SessionHolder stops{Start(stopsWindow, stopsFrames)};
    ASSERT_EQ(WGC_SetROI(stops.session, 40, 30, 40, 30, 6, 2000, nullptr, CountLog::Callback, &stopsCounts), 1);
    const auto stopsSet = Clock::now();

    // Nine changes within the 2000 ms, and two in its first 500 ms.
    ChangingRect busyChanges(busyWindow.Id(), 40, 30, 40, 30);
    ChangingRect stopsChanges(stopsWindow.Id(), 40, 30, 40, 30);
    busyChanges.Start(9, 200ms);
    stopsChanges.Start(2, 200ms);

    ASSERT_TRUE(busyCounts.WaitFor(1, 5s));
    ASSERT_TRUE(stopsCounts.WaitFor(1, 5s));
    // No second report, also while the window goes on changing.
    busyChanges.Start(3, 100ms);
    busyChanges.Join();
    // Time for a wrong second report to show up before the reports are counted.
    std::this_thread::sleep_for(300ms);
    const auto busyReports = busyCounts.All();
    const auto stopsReports = stopsCounts.All();
    ASSERT_EQ(busyReports.size(), 1u);
    ASSERT_EQ(stopsReports.size(), 1u);
    // Set right after the start, the region normally sees the first frame as well: nine changes
    // and that one make 10, and 9 to 11 pass.
    EXPECT_NEAR(busyReports[0].count, 9 + 1, 1);
    // The callback gets the duration that was asked for, not a measured one.
    EXPECT_EQ(busyReports[0].durationMs, 2000u);
    EXPECT_GE(busyReports[0].at - busySet, 2000ms);
    EXPECT_NEAR(stopsReports[0].count, 2 + 1, 1);
    // No frame came after 400 ms: the report still comes at its time.
    EXPECT_GE(stopsReports[0].at - stopsSet, 2000ms);
    EXPECT_LT(stopsReports[0].at - stopsSet, 2100ms);

    // Set again, the region counts anew: one change in 600 ms.
    ASSERT_EQ(WGC_SetROI(stops.session, 40, 30, 40, 30, 6, 600, nullptr, CountLog::Callback, &again), 1);
    stopsChanges.Start(1, 200ms);
    ASSERT_TRUE(again.WaitFor(1, 3s));
    // Exactly 1 this time: the window had been still for long, so the single new frame is both the
    // first one seen and the painted change.
    EXPECT_EQ(again.All()[0].count, 1);
    EXPECT_EQ(again.All()[0].durationMs, 600u);
    // The earlier callback belongs to the region that was replaced and hears nothing of the new
    // one.
    EXPECT_EQ(stopsCounts.All().size(), 1u);
}

TEST_F(RegionsTest, SetROIArgumentsAndTexts)
{
    vtest::XTestWindow& window = Window({});
    FrameLog frames;
    SessionHolder holder{Start(window, frames)};
    BitsLog bits;
    CountLog counts;
    struct Case {
        const char* what;
        WGCSession* session;
        int32_t width, height;
        uint32_t durationMs;
        WGCROIFrameCallback frameCallback;
        WGCROIChangeCallback changeCallback;
        const char* text;
    };
    // Each row breaks one rule and keeps the others. The row with both callbacks has a duration of
    // 100, so the clash of callbacks is the only ground for refusing it.
    const Case cases[] = {
        {"null session", nullptr, 10, 10, 0, BitsLog::Region, nullptr, "NULL session"},
        {"width 0", holder.session, 0, 10, 0, BitsLog::Region, nullptr, "Invalid ROI size"},
        {"height -1", holder.session, 10, -1, 0, BitsLog::Region, nullptr, "Invalid ROI size"},
        {"rows longer than int32 bytes", holder.session, INT32_MAX / 4 + 1, 1, 0, BitsLog::Region,
         nullptr, "Invalid ROI size"},
        {"both callbacks", holder.session, 10, 10, 100, BitsLog::Region, CountLog::Callback,
         "Callbacks mutually exclusive"},
        {"count mode, duration 0", holder.session, 10, 10, 0, nullptr, CountLog::Callback,
         "durationMs must be > 0 for count mode"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WGC_SetROI(c.session, 0, 0, c.width, c.height, 6, c.durationMs, c.frameCallback,
                             c.changeCallback, &bits),
                  0)
            << c.what;
        EXPECT_STREQ(WGC_GetLastError(), c.text) << c.what;
    }
    // Both callbacks null: 1 and no region, whether one was set or not.
    EXPECT_EQ(WGC_SetROI(holder.session, 0, 0, 10, 10, 6, 0, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(WGC_SetROI(holder.session, 0, 0, 10, 10, 6, 0, BitsLog::Region, nullptr, &bits), 1);
    // The refusals above left a text, and a successful call has cleared it.
    EXPECT_STREQ(WGC_GetLastError(), "");
    EXPECT_EQ(WGC_SetROI(holder.session, 0, 0, 10, 10, 6, 0, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(WGC_SetROI(holder.session, 0, 0, 40, 30, 6, 300, nullptr, CountLog::Callback, &counts), 1);
    // Cleared before its 300 ms are over, so its report must never come.
    WGC_ClearROI(holder.session);
    ASSERT_TRUE(frames.WaitForCount(1));
    lhtest::XClient client;
    // A frame after the clearing gives a region that was wrongly kept something to report.
    client.Fill(window.Id(), 0, 0, 40, 30, ChangeColour(3));
    ASSERT_TRUE(frames.WaitFor([](const std::vector<Frame>& all) {
        return all.back().Rgb(0, 0) == ChangeColour(3);
    }));
    // The wait is longer than the 300 ms duration, so a report that was still pending would fall
    // into it.
    EXPECT_FALSE(counts.WaitFor(1, 500ms));
    std::lock_guard lock(bits.mutex);
    EXPECT_EQ(bits.regionCalls, 0);
    // A null session and a session without a region are both accepted.
    WGC_ClearROI(nullptr);
    WGC_ClearROI(holder.session);
}

// The numbered regions' callback: the ids in the order they changed.
struct IdLog {
    std::mutex mutex;
    std::condition_variable called;
    // One counter for each region id; looking up an id that was never named gives 0.
    std::map<int32_t, int> calls;
    static void Callback(int32_t id, void* user)
    {
        auto* log = static_cast<IdLog*>(user);
        {
            std::lock_guard lock(log->mutex);
            ++log->calls[id];
        }
        log->called.notify_all();
    }
    int Calls(int32_t id)
    {
        std::lock_guard lock(mutex);
        return calls[id];
    }
    // Waits until region id was named `count` times.
    bool WaitFor(int32_t id, int count, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock lock(mutex);
        // At least count, because further calls may arrive before the waiting thread wakes.
        return called.wait_for(lock, timeout, [&] { return calls[id] >= count; });
    }
};

// The region's pixels as WGC_LockROIBits hands them out; the lock is released at once.
struct Locked {
    int32_t result = 0, width = 0, height = 0, stride = 0;
    uint32_t colour = 0;
    bool uniform = false;
};
// The pixels may be read only between lock and unlock, so the colour and the uniformity are worked
// out in between and no pointer leaves this function. A failed lock must not be unlocked; the
// result then keeps its zeros.
Locked LockAndCopy(WGCSession* session, int32_t id)
{
    Locked locked;
    const uint8_t* bits = nullptr;
    locked.result = WGC_LockROIBits(session, id, &bits, &locked.width, &locked.height, &locked.stride);
    if (locked.result == 1) {
        locked.colour = lhtest::FirstColour(bits);
        // Compares the whole region with its first pixel, so one colour can stand for all of it.
        locked.uniform = AllOfColour(bits, locked.width, locked.height, locked.stride, locked.colour);
        WGC_UnlockROIBits(session, id);
    }
    return locked;
}

TEST_F(RegionsTest, NumberedRegionsCountAndKeepTheirPixels)
{
    vtest::XTestWindow& window = Window({{10, 10}, {80, 10}});
    FrameLog frames;
    IdLog ids;
    SessionHolder holder{Start(window, frames)};
    // Registered before any region exists, so the log misses no change of theirs.
    WGC_SetMultiROICallback(holder.session, IdLog::Callback, &ids);
    // Added after the first frame: the first frame they see counts as a change against their
    // zero-filled start.
    ASSERT_TRUE(frames.WaitForCount(1));
    // Regions 1 and 2 lie on the painted squares, and region 3 on background that stays as it is.
    ASSERT_EQ(WGC_AddROI(holder.session, 1, 10, 10, 40, 30, 0), 1) << WGC_GetLastError();
    ASSERT_EQ(WGC_AddROI(holder.session, 2, 80, 10, 40, 30, 0), 1);
    ASSERT_EQ(WGC_AddROI(holder.session, 3, 10, 70, 40, 30, 0), 1);
    // -1 means there is no such region, which differs from 0 for a region without changes.
    EXPECT_EQ(WGC_GetROIChangeCount(holder.session, 99), -1);
    EXPECT_EQ(WGC_GetROIChangeCount(nullptr, 1), -1);
    EXPECT_EQ(WGC_AddROI(nullptr, 5, 0, 0, 10, 10, 6), 0);
    EXPECT_STREQ(WGC_GetLastError(), "NULL session");
    EXPECT_EQ(WGC_AddROI(holder.session, 5, 0, 0, 0, 10, 6), 0);
    EXPECT_STREQ(WGC_GetLastError(), "Invalid ROI size");
    // The refused call added nothing under id 5.
    EXPECT_EQ(WGC_GetROIChangeCount(holder.session, 5), -1);

    constexpr int kChanges = 10;
    ASSERT_TRUE(lhtest::PaintChangesOneByOne(window.Id(), {{10, 10, 40, 30}, {80, 10, 40, 30}},
                                             kChanges, {&frames}));
    // The callback runs after the pixels are stored, in the frame handler: wait for its last call.
    ASSERT_TRUE(ids.WaitFor(1, kChanges));
    ASSERT_TRUE(ids.WaitFor(2, kChanges));
    // The first change is also the first frame the region compares with zeros, so ten changes give
    // 10.
    EXPECT_EQ(WGC_GetROIChangeCount(holder.session, 1), kChanges);
    EXPECT_EQ(WGC_GetROIChangeCount(holder.session, 2), kChanges);
    // Region 3 differed only from its zero-filled start.
    EXPECT_EQ(WGC_GetROIChangeCount(holder.session, 3), 1);
    EXPECT_EQ(ids.Calls(3), 1);

    const Locked one = LockAndCopy(holder.session, 1);
    EXPECT_EQ(one.result, 1);
    EXPECT_EQ(one.width, 40);
    EXPECT_EQ(one.height, 30);
    EXPECT_EQ(one.stride, 160);
    // The stored pixels are those of the latest change, not of the first.
    EXPECT_EQ(one.colour, ChangeColour(kChanges));
    EXPECT_TRUE(one.uniform);
    EXPECT_EQ(LockAndCopy(holder.session, 3).colour, kBackground);

    WGC_ResetROIChangeCount(holder.session, 1);
    EXPECT_EQ(WGC_GetROIChangeCount(holder.session, 1), 0);
    // An unknown id is ignored.
    WGC_ResetROIChangeCount(holder.session, 99);
    // Added again under its id, a region starts at 0 and has no pixels yet; so has a new one.
    ASSERT_EQ(WGC_AddROI(holder.session, 2, 80, 10, 40, 30, 0), 1);
    ASSERT_EQ(WGC_AddROI(holder.session, 4, 150, 70, 40, 30, 0), 1);
    EXPECT_EQ(WGC_GetROIChangeCount(holder.session, 2), 0);
    EXPECT_EQ(WGC_GetROIChangeCount(holder.session, 4), 0);
    // A region that has seen no frame cannot be locked, just like an unknown id.
    EXPECT_EQ(LockAndCopy(holder.session, 4).result, 0);
    EXPECT_EQ(LockAndCopy(holder.session, 99).result, 0);
    const uint8_t* bits = nullptr;
    // A lock needs somewhere to put the pixel pointer, and a session; without either it gives 0.
    EXPECT_EQ(WGC_LockROIBits(holder.session, 1, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(WGC_LockROIBits(nullptr, 1, &bits, nullptr, nullptr, nullptr), 0);

    // Region 4 was left unlocked: a frame stores its pixels.
    lhtest::XClient client;
    client.Fill(window.Id(), 150, 70, 40, 30, ChangeColour(5));
    ASSERT_TRUE(ids.WaitFor(4, 1));
    EXPECT_EQ(WGC_GetROIChangeCount(holder.session, 4), 1);
    const Locked four = LockAndCopy(holder.session, 4);
    EXPECT_EQ(four.result, 1);
    EXPECT_EQ(four.colour, ChangeColour(5));
    // The region added again under id 2 sees that frame against zeros (in the same pass, perhaps
    // after region 4).
    ASSERT_TRUE(ids.WaitFor(2, kChanges + 1));
    // The region's own count began again and stands at 1, while IdLog went on from 10 to 11.
    EXPECT_EQ(WGC_GetROIChangeCount(holder.session, 2), 1);
    WGC_RemoveROI(holder.session, 4);
    EXPECT_EQ(WGC_GetROIChangeCount(holder.session, 4), -1);
    // Region 1 was still there, so the -1 below shows that clearing took it away.
    WGC_ClearAllROIs(holder.session);
    EXPECT_EQ(WGC_GetROIChangeCount(holder.session, 1), -1);
}

TEST_F(RegionsTest, HeldPixelsStayAndTheSessionGoesOnAfterTheUnlock)
{
    vtest::XTestWindow& window = Window({{10, 10}});
    FrameLog frames;
    IdLog ids;
    SessionHolder holder{Start(window, frames)};
    WGC_SetMultiROICallback(holder.session, IdLog::Callback, &ids);
    ASSERT_EQ(WGC_AddROI(holder.session, 7, 10, 10, 40, 30, 0), 1);
    // Locking succeeds only after a frame has stored pixels, so the first change is awaited.
    ASSERT_TRUE(ids.WaitFor(7, 1));

    const uint8_t* bits = nullptr;
    int32_t width = 0, height = 0, stride = 0;
    ASSERT_EQ(WGC_LockROIBits(holder.session, 7, &bits, &width, &height, &stride), 1);
    const uint32_t lockedColour = lhtest::FirstColour(bits);
    // While the caller holds the pixels, the square changes: the handler waits to store them.
    ChangingRect changes(window.Id(), 10, 10, 40, 30);
    changes.Start(2, 150ms);
    changes.Join();
    // Time for the handler to reach the locked region, so that pixels overwritten in spite of the
    // lock would show.
    std::this_thread::sleep_for(300ms);
    // If the locked colour were already the last one painted, the next check would prove nothing.
    EXPECT_NE(lockedColour, ChangeColour(2));
    EXPECT_TRUE(AllOfColour(bits, width, height, stride, lockedColour));
    // Lets the waiting handler store its pixels; without this the waits below would run into their
    // timeout.
    WGC_UnlockROIBits(holder.session, 7);

    ASSERT_TRUE(ids.WaitFor(7, 2));
    ASSERT_TRUE(frames.WaitFor([](const std::vector<Frame>& all) {
        return all.back().Rgb(10, 10) == ChangeColour(2);
    }));
    const Locked after = LockAndCopy(holder.session, 7);
    EXPECT_EQ(after.result, 1);
    EXPECT_EQ(after.colour, ChangeColour(2));
    EXPECT_TRUE(after.uniform);
    // Changes painted during the lock may arrive in one frame, so the count is the first frame
    // plus one or two.
    EXPECT_GE(WGC_GetROIChangeCount(holder.session, 7), 2);
}

// Regions added, replaced, removed and cleared while frames flow; the sanitizers watch.
TEST_F(RegionsTest, RegionsComeAndGoWhileFramesFlow)
{
    vtest::XTestWindow& window = Window({});
    window.StartFlipping(10, 10, 40, 0xFF0000, 0x0000FF, 20);
    // The logs stand before the holder so that they outlive the session that writes to them.
    BitsLog bits;
    CountLog counts;
    FrameLog frames;
    IdLog ids;
    SessionHolder holder{Start(window, frames)};
    WGC_SetMultiROICallback(holder.session, IdLog::Callback, &ids);
    const auto until = Clock::now() + 1500ms;
    for (int round = 0; Clock::now() < until; ++round) {
        // Five ids in turn, so later rounds often replace a region that is still being watched.
        const int32_t id = round % 5;
        // x runs from -20 to 39, so some regions begin left of the window. Round 2 gives 14 - 20 =
        // -6, width 42 and threshold 2.
        WGC_AddROI(holder.session, id, (round * 7) % 60 - 20, 5, 40 + round % 9, 30, round % 4);
        // Takes an id other than the one just added: round 3 adds 3 and removes 0.
        if (round % 3 == 0)
            WGC_RemoveROI(holder.session, (round + 2) % 5);
        if (round % 11 == 0)
            WGC_ClearAllROIs(holder.session);
        if (round % 4 == 0)
            WGC_SetROI(holder.session, round % 30 - 10, 5, 50, 40, 6, round % 2 ? 50 : 0,
                       round % 2 ? nullptr : BitsLog::Region, round % 2 ? CountLog::Callback : nullptr,
                       round % 2 ? static_cast<void*>(&counts) : static_cast<void*>(&bits));
        if (round % 7 == 0)
            WGC_ClearROI(holder.session);
        // The lock may fail, because the region can have been cleared a moment ago or have no
        // pixels yet. Either result will do; what matters is that locking competes with the frame
        // handler.
        Locked locked = LockAndCopy(holder.session, id);
        // Round 13 takes the callback away and round 26 puts it back, while frames may be in the
        // middle of calling it.
        if (round % 13 == 0)
            WGC_SetMultiROICallback(holder.session, round % 2 ? nullptr : IdLog::Callback, &ids);
        std::this_thread::sleep_for(2ms);
        (void)locked;
    }
    window.StopFlipping();
    // How often each region changed depends on timing, so the test only asks that frames kept
    // coming all the while.
    EXPECT_GT(frames.Count(), 10u);
}

}  // namespace
