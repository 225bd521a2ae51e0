// The blocking change count on a private display: static and changing windows, the exact
// comparison, the argument texts and counts running at once.
#include "CaptureHelpers.h"
#include "Lumenhook.h"
#include "PrivateDisplay.h"
#include "RegionHelpers.h"
#include "XTestWindow.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using lhtest::ChangeColour;
using lhtest::ChangingRect;
using lhtest::Clock;
using lhtest::FrameLog;
using lhtest::WindowHandle;

// Runs WGC_CountChanges against windows on a private X server and checks its return value, its two
// counters, its error text and how long it blocks. CountChanges bundles one call into a Count, and
// the fixture supplies the server and the windows. The tests leave a window alone, paint it from a
// second thread while the count blocks, or pass arguments that are refused. The first frame counts
// as a change unless the region shows nothing but black, so the expected numbers are the painted
// changes plus one.
struct Count {
    // No expected outcome is -2: a refusal returns -1 and a count is 0 or more, so a value the
    // call never wrote fails the comparisons.
    int32_t result = -2, all = -2, changed = -2;
    std::chrono::milliseconds took{};
    std::string text;
};

Count CountChanges(xcb_window_t window, int x, int y, int width, int height, int threshold,
                   uint32_t lapseMs)
{
    Count count;
    const auto start = Clock::now();
    count.result = WGC_CountChanges(WindowHandle(window), x, y, width, height, threshold, lapseMs,
                                    &count.all, &count.changed);
    count.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // The error text is kept per thread, so it is read here, on the thread that made the call, and
    // copied before another call can change it.
    count.text = WGC_GetLastError();
    return count;
}

class CountChangesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_display.IsRunning()) << m_display.Error(); }

    vtest::XTestWindow& Window(bool pattern, uint32_t colour = 0)
    {
        // Windows are 200 wide and stand 210 apart: the second starts at x 210, ten pixels past
        // the first one's right edge, so neither covers the other.
        const int x = static_cast<int>(m_windows.size()) * 210;
        m_windows.push_back(lhtest::TestWindow(x, 0, 200, 120, pattern, colour));
        if (!pattern)
            m_windows.back()->PaintSolid(colour);
        // The reference stays valid when another window is added, because a growing vector moves
        // the pointers and not the windows they own.
        return *m_windows.back();
    }

    // Declared before the windows, so it is destroyed after them: each window goes while its
    // server is still running.
    vtest::PrivateDisplay m_display;
    std::vector<std::unique_ptr<vtest::XTestWindow>> m_windows;
};

TEST_F(CountChangesTest, StaticWindowsGiveOneOrNone)
{
    const xcb_window_t pattern = Window(true).Id();
    const xcb_window_t black = Window(false, 0x000000).Id();
    struct Case {
        const char* what;
        xcb_window_t window;
        int x, y, width, height;
        int32_t changed;
    };
    // The second region spans x -5 to 25 and y 100 to 140, so 25x20 of its pixels lie in the
    // 200x120 window and are enough for one change. The third starts at x 200, just past the right
    // edge, and has nothing to see.
    const Case cases[] = {
        {"pattern", pattern, 10, 10, 50, 40, 1},
        {"pattern, partly outside", pattern, -5, 100, 30, 40, 1},
        {"pattern, wholly outside", pattern, 200, 0, 30, 40, 0},
        {"black", black, 10, 10, 50, 40, 0},
    };
    for (const Case& c : cases) {
        const Count count = CountChanges(c.window, c.x, c.y, c.width, c.height, 6, 300);
        EXPECT_EQ(count.result, c.changed) << c.what << ": " << count.text;
        EXPECT_EQ(count.changed, c.changed) << c.what;
        // This counter takes in frames that brought no difference, so it is at least 1 even where
        // nothing counts as changed.
        EXPECT_GE(count.all, 1) << c.what;
        EXPECT_EQ(count.text, "") << c.what;
        // No frame comes after the lapse: the wait ends 500 ms after it.
        EXPECT_GE(count.took, 800ms) << c.what;
        // The wait should take 300 + 500 = 800 ms; the rest is slack for a slow machine.
        EXPECT_LT(count.took, 2000ms) << c.what;
    }
}

TEST_F(CountChangesTest, ChangingSquareCountsEveryChange)
{
    vtest::XTestWindow& window = Window(false, 0x304050);
    ChangingRect changes(window.Id(), 40, 30, 40, 30);
    // At 100 ms apart, 19 changes take about 1900 ms and fit into the 2000 ms lapse. With the
    // first frame 20 are expected, and 18 to 22 pass because the painter and the count run on
    // separate clocks.
    constexpr int kChanges = 19;
    changes.Start(kChanges, 100ms);
    const Count count = CountChanges(window.Id(), 40, 30, 40, 30, 6, 2000);
    changes.Join();
    EXPECT_NEAR(count.result, kChanges + 1, 2) << count.text;
    EXPECT_EQ(count.changed, count.result);
    // A changed frame is also a frame, so this counter can never be the larger one.
    EXPECT_LE(count.changed, count.all);
    EXPECT_GE(count.all, kChanges);
    // Frames came after the lapse only if the painter ran late; the wait ends by lapse + 500 ms.
    EXPECT_LT(count.took, 3000ms);
}

TEST_F(CountChangesTest, OneStepInOneChannelCountsWhateverTheThreshold)
{
    vtest::XTestWindow& window = Window(false, 0x404040);
    struct Case {
        int threshold;
        uint32_t colour;  // one step up in blue, green or red
    };
    // From 0x404040 to 0x404041 is a step of 1 in blue. A comparison that used the threshold would
    // miss it at 50 and 255, yet the same result is expected in all three rounds.
    for (const auto [threshold, colour] : {Case{0, 0x404041}, Case{50, 0x404140}, Case{255, 0x414040}}) {
        std::thread painter([&] {
            // The count needs its first frame before the pixel changes; painted earlier, the new
            // colour would be part of that frame and the result would be 1. 200 ms is still well
            // inside the 600 ms lapse.
            std::this_thread::sleep_for(200ms);
            lhtest::XClient client;
            client.Fill(window.Id(), 5, 5, 1, 1, colour);
        });
        const Count count = CountChanges(window.Id(), 0, 0, 20, 20, threshold, 600);
        painter.join();
        // Exactly 2, the first frame and the one painted pixel among the 400 watched.
        EXPECT_EQ(count.result, 2) << threshold << ": " << count.text;
        EXPECT_EQ(count.all, 2) << threshold;
        // Back to the window's colour for the next round.
        window.PaintSolid(0x404040);
    }
}

TEST_F(CountChangesTest, ArgumentsLeaveTheirTexts)
{
    const xcb_window_t window = Window(true).Id();
    struct Case {
        const char* what;
        HWND hwnd;
        int32_t width, height;
        uint32_t lapseMs;
        const char* text;
    };
    // INT32_MAX / 4 + 1 is 536870912 pixels. At four bytes each, a row would take 2147483648
    // bytes, one more than int32_t can hold.
    const Case cases[] = {
        {"lapse 0", WindowHandle(window), 10, 10, 0, "lapseMs must be > 0"},
        {"null window", nullptr, 10, 10, 100, "NULL hwnd"},
        {"width 0", WindowHandle(window), 0, 10, 100, "Invalid ROI"},
        {"height -1", WindowHandle(window), 10, -1, 100, "Invalid ROI"},
        {"rows longer than int32 bytes", WindowHandle(window), INT32_MAX / 4 + 1, 1, 100, "Invalid ROI"},
    };
    for (const Case& c : cases) {
        // Starting at 7 shows that a refused call writes 0 to both counters and does not just
        // leave them.
        int32_t all = 7, changed = 7;
        const auto start = Clock::now();
        EXPECT_EQ(WGC_CountChanges(c.hwnd, 0, 0, c.width, c.height, 6, c.lapseMs, &all, &changed), -1)
            << c.what;
        // Faster than the lapse itself, so the refusal came before any waiting.
        EXPECT_LT(Clock::now() - start, 100ms) << c.what;
        EXPECT_STREQ(WGC_GetLastError(), c.text) << c.what;
        EXPECT_EQ(all, 0) << c.what;
        EXPECT_EQ(changed, 0) << c.what;
    }
    // Null counters are skipped.
    EXPECT_EQ(WGC_CountChanges(WindowHandle(window), 0, 0, 10, 10, 6, 50, nullptr, nullptr), 1);

    vtest::XTestWindow& gone = Window(true);
    // The id is taken while the window exists and then used as a handle to one that is gone.
    const xcb_window_t goneId = gone.Id();
    ASSERT_TRUE(gone.Destroy());
    int32_t all = 7, changed = 7;
    EXPECT_EQ(WGC_CountChanges(WindowHandle(goneId), 0, 0, 10, 10, 6, 100, &all, &changed), -1);
    // Unlike the refusals above, this one comes from the server: X error 3 is BadWindow.
    EXPECT_STREQ(WGC_GetLastError(), "X request failed: GetWindowAttributes (error 3)");
    EXPECT_EQ(all, 0);
    EXPECT_EQ(changed, 0);
}

// Two counts and a session on one window at once: each has its own connection and redirection.
TEST_F(CountChangesTest, CountsAndASessionOnOneWindowAgree)
{
    vtest::XTestWindow& window = Window(false, 0x304050);
    FrameLog frames;
    WGCSession* session =
        WGC_StartCaptureWindow(WindowHandle(window.Id()), FrameLog::Callback, &frames, 0);
    ASSERT_NE(session, nullptr) << WGC_GetLastError();
    ASSERT_TRUE(frames.WaitForCount(1));
    constexpr int kChanges = 12;
    ChangingRect changes(window.Id(), 40, 30, 40, 30);
    changes.Start(kChanges, 100ms);
    // The other thread writes second, and it is read only after the join, so it needs no lock.
    Count first, second;
    std::thread other([&] { second = CountChanges(window.Id(), 40, 30, 40, 30, 6, 1500); });
    first = CountChanges(window.Id(), 40, 30, 40, 30, 6, 1500);
    other.join();
    changes.Join();
    EXPECT_NEAR(first.result, kChanges + 1, 2) << first.text;
    EXPECT_NEAR(second.result, kChanges + 1, 2) << second.text;
    // The two counts start at slightly different moments and may differ by a frame or two around
    // the expected 12 + 1 = 13.
    EXPECT_LE(std::abs(first.result - second.result), 2);
    // The session saw every change too and goes on after both counts ended.
    ASSERT_TRUE(frames.WaitFor([](const std::vector<lhtest::Frame>& all) {
        return all.back().Rgb(40, 30) == ChangeColour(kChanges);
    }));
    lhtest::XClient client;
    // The painter stopped at change 12, so colour 13 can only reach the log in a frame that came
    // after both counts had ended.
    client.Fill(window.Id(), 40, 30, 40, 30, ChangeColour(kChanges + 1));
    EXPECT_TRUE(frames.WaitFor([](const std::vector<lhtest::Frame>& all) {
        return all.back().Rgb(40, 30) == ChangeColour(kChanges + 1);
    }));
    // Stopped while frames still exists, because the callback writes into it.
    WGC_StopCapture(session);
}

}  // namespace
