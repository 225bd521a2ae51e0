// Capture sessions on a private display: pixels of windows, monitors and the screen, the pace of
// frames, the fixed size, the cursor switch, the stop and the failure texts.
#include "CaptureHelpers.h"
#include "ListHelpers.h"
#include "Lumenhook.h"
#include "PrivateDisplay.h"
#include "TestSupport.h"
#include "XTestWindow.h"

#include <QProcess>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using lhtest::Clock;
using lhtest::FirstMismatch;
using lhtest::Frame;
using lhtest::FrameLog;
using lhtest::Pattern;
using lhtest::SessionHolder;
using lhtest::Solid;
using lhtest::WindowHandle;

// Colours are written as 0xRRGGBB. The cursor test uses this one because its window background,
// 0x203040, cannot be mistaken for it.
constexpr uint32_t kMagenta = 0xFF00FF;

// Display options with the changes that set makes.
template <typename Set>
vtest::PrivateDisplayOptions With(Set set)
{
    // Lets a derived fixture adjust the options inside its initialiser list, where SessionTest,
    // and with it the display, is about to be constructed.
    vtest::PrivateDisplayOptions options;
    set(options);
    return options;
}

// Gives a test its own X display and keeps its windows alive until the test ends. Derived fixtures
// vary the display options and inherit the helpers.
class SessionTest : public ::testing::Test {
protected:
    explicit SessionTest(vtest::PrivateDisplayOptions options = {}) : m_display(options) {}
    // A fatal failure in SetUp keeps the test body from running, so a display that did not start
    // is reported once, with its own error text.
    void SetUp() override { ASSERT_TRUE(m_display.IsRunning()) << m_display.Error(); }

    vtest::XTestWindow& Window(int x, int y, int width, int height, bool pattern = true,
                               uint32_t colour = 0x000000, bool map = true)
    {
        // The vector holds pointers, so the returned reference stays valid when later calls make
        // the vector grow.
        m_windows.push_back(lhtest::TestWindow(x, y, width, height, pattern, colour, map));
        return *m_windows.back();
    }

    // The address of the log is handed to the session as user data, so the log must outlive the
    // session. Tests declare the log before the SessionHolder, which is therefore destroyed first.
    WGCSession* Start(const vtest::XTestWindow& window, FrameLog& log)
    {
        WGCSession* session = WGC_StartCaptureWindow(WindowHandle(window.Id()), FrameLog::Callback,
                                                     &log, 0);
        // Not an ASSERT, since those return without a value and cannot be used in a function that
        // returns one. A caller can still receive null.
        EXPECT_NE(session, nullptr) << WGC_GetLastError();
        return session;
    }

    // Declared before the windows, so that it is destroyed after them and they are torn down while
    // the display still exists.
    vtest::PrivateDisplay m_display;
    std::vector<std::unique_ptr<vtest::XTestWindow>> m_windows;
};

TEST_F(SessionTest, WindowFramesArePackedAndEqualThePatternAlsoWhenCovered)
{
    vtest::XTestWindow& window = Window(20, 30, 333, 201);
    FrameLog log;
    SessionHolder holder{Start(window, log)};
    ASSERT_TRUE(log.WaitForCount(1));
    Frame frame = log.Last();
    EXPECT_EQ(frame.width, 333);
    EXPECT_EQ(frame.height, 201);
    // Packed rows: 333 * 4 = 1332, with nothing added for alignment.
    EXPECT_EQ(frame.stride, 1332);
    EXPECT_EQ(FirstMismatch(frame, 0, 0, 333, 201, Pattern()), "");

    // Covered by another window, it still shows its own content.
    Window(0, 0, 400, 300, false, 0x102030);
    // A second session with its own log, started after the covering window was made, so its first
    // frame cannot be one taken earlier.
    FrameLog coveredLog;
    SessionHolder covered{Start(window, coveredLog)};
    ASSERT_TRUE(coveredLog.WaitForCount(1));
    EXPECT_EQ(FirstMismatch(coveredLog.Last(), 0, 0, 333, 201, Pattern()), "");
}

TEST_F(SessionTest, UnmappedWindowGivesFramesOnlyOnceMapped)
{
    vtest::XTestWindow& window = Window(10, 10, 64, 48, true, 0, false);
    FrameLog log;
    SessionHolder holder{Start(window, log)};
    // A wait that is meant to time out: 300 ms without a frame stand for no frames while the
    // window is unmapped.
    EXPECT_FALSE(log.WaitForCount(1, 300ms));
    ASSERT_TRUE(window.Map());
    // Waits for the pattern and not just for a frame, so a frame taken before the window has
    // painted does not fail the test. The check for an empty list comes first because back() needs
    // an element.
    ASSERT_TRUE(log.WaitFor([](const std::vector<Frame>& frames) {
        return !frames.empty() && FirstMismatch(frames.back(), 0, 0, 64, 48, Pattern()).empty();
    }));
}

class SessionUnderOpenbox : public SessionTest {
protected:
    // The base class is built from the changed options, since the window manager setting has to be
    // known when the display member is constructed.
    SessionUnderOpenbox() : SessionTest(With([](auto& o) { o.windowManager = true; })) {}
};

// The manager puts a frame around the client window; the session shows the client's content, and
// nothing while the window is minimised.
TEST_F(SessionUnderOpenbox, ClientWindowIsCapturedAndMinimisedGivesNoFrames)
{
    vtest::XTestWindow& window = Window(30, 40, 151, 99);
    FrameLog log;
    SessionHolder holder{Start(window, log)};
    ASSERT_TRUE(log.WaitForCount(1));
    EXPECT_EQ(log.Last().width, 151);
    EXPECT_EQ(log.Last().height, 99);
    EXPECT_EQ(FirstMismatch(log.Last(), 0, 0, 151, 99, Pattern()), "");

    ASSERT_TRUE(window.Iconify());
    // Counted after Iconify has returned, so that frames caused by minimising are not held against
    // the wait below.
    const size_t frames = log.Count();
    // Paints the window every 30 ms while it is minimised, so the missing frames cannot be
    // explained by a window that had nothing new to show.
    window.StartFlipping(0, 0, 10, 0xFF0000, 0x0000FF, 30);
    EXPECT_FALSE(log.WaitForCount(frames + 1, 300ms));
    window.StopFlipping();
    ASSERT_TRUE(window.Map());
    // Restored: the pattern again, below the square that stays where it flipped.
    ASSERT_TRUE(log.WaitFor([](const std::vector<Frame>& all) {
        // The flipped square fills the top left 10 x 10 pixels and keeps its last colour, so the
        // comparison starts at row 10 and covers the remaining 99 - 10 = 89 rows.
        return FirstMismatch(all.back(), 0, 10, 151, 89, Pattern()).empty() &&
               all.back().Rgb(50, 50) == vtest::XTestWindow::PatternPixel(50, 50);
    }));
}

TEST_F(SessionTest, StaticWindowGivesExactlyOneFrame)
{
    vtest::XTestWindow& window = Window(0, 0, 120, 90);
    FrameLog log;
    // Taken before the session starts, so the 500 ms limit below includes the start itself.
    const auto started = Clock::now();
    SessionHolder holder{Start(window, log)};
    ASSERT_TRUE(log.WaitForCount(1, 500ms));
    EXPECT_LT(log.Last().arrived - started, 500ms);
    // Nothing repaints the window, so a second frame within this second would mean that frames are
    // sent without a change.
    EXPECT_FALSE(log.WaitForCount(2, 1000ms)) << log.Count() << " frames";
}

TEST_F(SessionTest, EveryChangeArrivesInOrder)
{
    vtest::XTestWindow& window = Window(0, 0, 160, 120, false, 0x000000);
    // Paints over a connection of its own.
    lhtest::XClient painter;
    ASSERT_TRUE(painter.Ok());
    // Change n paints the square in blue n (and green 0x80, so that it differs from the
    // background), every 150 ms for 3 s.
    constexpr int kChanges = 20;
    // The blue byte carries the number of the change: change 5 is 0x008005. Reading blue back from
    // a frame tells which change it shows.
    const auto colour = [](int change) { return 0x008000u | static_cast<uint32_t>(change); };
    // Change 0 is painted before the session starts, so the square is already there when capture
    // begins.
    painter.Fill(window.Id(), 40, 30, 32, 32, colour(0));
    FrameLog log;
    SessionHolder holder{Start(window, log)};
    ASSERT_TRUE(log.WaitForCount(1));
    std::vector<int> seen;
    std::mutex seenMutex;
    // Records the number shown by a frame, read at (50, 40), which lies inside the square from
    // (40, 30) to (71, 61). The lock is needed because frames arrive while the test thread goes on
    // painting.
    log.onFrame = [&](const Frame& frame) {
        std::lock_guard lock(seenMutex);
        seen.push_back(static_cast<int>(frame.Rgb(50, 40) & 0xFF));
    };
    // A gap of 150 ms is about nine frame intervals at sixty frames a second, so successive
    // changes have room to arrive in separate frames.
    for (int change = 1; change <= kChanges; ++change) {
        std::this_thread::sleep_for(150ms);
        painter.Fill(window.Id(), 40, 30, 32, 32, colour(change));
    }
    // Waiting for the last number, 20, ensures that delivery has caught up before the list is
    // examined.
    ASSERT_TRUE(log.WaitFor([&](const std::vector<Frame>& frames) {
        return (frames.back().Rgb(50, 40) & 0xFF) == kChanges;
    }));
    std::lock_guard lock(seenMutex);
    ASSERT_FALSE(seen.empty());
    // Equal neighbours pass, so a change may be shown by more than one frame; a number that goes
    // back fails. The set below then checks that no number was skipped.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    const std::set<int> distinct(seen.begin(), seen.end());
    for (int change = 1; change <= kChanges; ++change)
        EXPECT_TRUE(distinct.count(change)) << "change " << change << " not seen";
}

TEST_F(SessionTest, BusyWindowGivesAtMostSixtyFramesASecond)
{
    vtest::XTestWindow& window = Window(0, 0, 64, 48);
    // A flip every 4 ms asks for up to 250 changes a second, far above the limit being tested.
    window.StartFlipping(0, 0, 16, 0xFF0000, 0x0000FF, 4);
    FrameLog log;
    SessionHolder holder{Start(window, log)};
    ASSERT_TRUE(log.WaitForCount(1));
    const auto from = Clock::now();
    // Waits 100 ms beyond the measured second, so that the interval counted below is complete.
    ASSERT_TRUE(log.WaitFor(
        [&](const std::vector<Frame>& frames) { return frames.back().arrived > from + 1100ms; }));
    window.StopFlipping();
    const std::vector<Frame> frames = log.All();
    const auto inSecond = std::count_if(frames.begin(), frames.end(), [&](const Frame& f) {
        return f.arrived >= from && f.arrived < from + 1000ms;
    });
    // One frame above sixty is allowed for arrival times that shift slightly across the ends of
    // the interval. The lower bound below catches a session that has nearly stalled.
    EXPECT_LE(inSecond, 61);
    EXPECT_GT(inSecond, 5);
}

TEST_F(SessionTest, SizeStaysTheStartSizeAndShrinkingLeavesBlack)
{
    vtest::XTestWindow& window = Window(0, 0, 200, 150);
    FrameLog log;
    SessionHolder holder{Start(window, log)};
    // Starting from -1 shows that the call writes zeros even when it returns 0 because there is no
    // frame yet.
    int32_t width = -1, height = -1;
    EXPECT_EQ(WGC_GetSessionSize(holder.session, &width, &height), 0);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    ASSERT_TRUE(log.WaitForCount(1));
    EXPECT_EQ(WGC_GetSessionSize(holder.session, &width, &height), 1);
    EXPECT_EQ(width, 200);
    EXPECT_EQ(height, 150);
    // Null pointers are accepted for the two sizes; the return value alone then tells that the
    // size is known.
    EXPECT_EQ(WGC_GetSessionSize(holder.session, nullptr, nullptr), 1);

    struct Step {
        int width, height;
    };
    // Growing to 260 x 190 leaves the full 200 x 150 covered and both black strips empty.
    // Shrinking to 120 x 70 leaves a strip 80 pixels wide on the right and one 80 pixels high at
    // the bottom.
    for (const Step step : {Step{260, 190}, Step{120, 70}}) {
        // After growing, the expected picture equals the one before the resize, so the count is
        // needed to rule out an old frame.
        const size_t before = log.Count();
        ASSERT_TRUE(window.Resize(step.width, step.height));
        const int coveredWidth = std::min(step.width, 200);
        const int coveredHeight = std::min(step.height, 150);
        // Frames of the old size, or of the window cleared before it repainted, may come first: wait
        // for the one that shows the new size.
        const auto shown = [&](const Frame& frame) {
            return FirstMismatch(frame, 0, 0, coveredWidth, coveredHeight, Pattern()).empty() &&
                   FirstMismatch(frame, coveredWidth, 0, 200 - coveredWidth, 150, Solid(0)).empty() &&
                   FirstMismatch(frame, 0, coveredHeight, 200, 150 - coveredHeight, Solid(0)).empty();
        };
        ASSERT_TRUE(log.WaitFor([&](const std::vector<Frame>& frames) {
            return frames.size() > before && shown(frames.back());
        })) << step.width << "x" << step.height << ": " << FirstMismatch(log.Last(), 0, 0, coveredWidth, coveredHeight, Pattern());
        // A later frame may have arrived since the wait ended, so the size and the black strips
        // are checked on this copy.
        const Frame frame = log.Last();
        EXPECT_EQ(frame.width, 200);
        EXPECT_EQ(frame.height, 150);
        EXPECT_EQ(frame.stride, 800);
        EXPECT_EQ(WGC_GetSessionSize(holder.session, &width, &height), 1);
        EXPECT_EQ(width, 200);
        EXPECT_EQ(height, 150);
        // What the window no longer covers is black.
        EXPECT_EQ(FirstMismatch(frame, coveredWidth, 0, 200 - coveredWidth, 150, Solid(0)), "");
        EXPECT_EQ(FirstMismatch(frame, 0, coveredHeight, 200, 150 - coveredHeight, Solid(0)), "");
    }
}

// The fourth byte is what X delivers: padding (0 on Xvfb) at depth 24, alpha at depth 32.
TEST_F(SessionTest, FourthByteIsTheServersOwn)
{
    lhtest::XClient client;
    struct Case {
        uint8_t depth;
        uint32_t pixel;
        uint8_t fourthByte;
    };
    // The depth 32 pixel 0x80112233 has 0x80 in its top byte. The colour comparison expects
    // 0x112233 for both depths, and the fourth byte is then checked separately.
    for (const Case c : {Case{24, 0x112233, 0}, Case{32, 0x80112233, 0x80}}) {
        const xcb_window_t window = client.CreateWindow(30, 20, c.depth, c.pixel);
        ASSERT_NE(window, XCB_WINDOW_NONE) << "no visual of depth " << int(c.depth);
        FrameLog log;
        SessionHolder holder{
            WGC_StartCaptureWindow(WindowHandle(window), FrameLog::Callback, &log, 0)};
        ASSERT_NE(holder.session, nullptr) << WGC_GetLastError();
        ASSERT_TRUE(log.WaitForCount(1));
        const Frame frame = log.Last();
        EXPECT_EQ(FirstMismatch(frame, 0, 0, 30, 20, Solid(0x112233)), "") << int(c.depth);
        // Looks at the fourth byte of the first pixel, and below at that of the last one, which is
        // the final byte of the buffer.
        EXPECT_EQ(frame.bytes[3], c.fourthByte) << int(c.depth);
        EXPECT_EQ(frame.bytes[frame.bytes.size() - 1], c.fourthByte) << int(c.depth);
    }
}

// Checks two opposite corners of the 16 x 16 cursor square whose top left pixel is (x, y). The
// caller must keep x + 15 and y + 15 inside the frame.
bool HasMagentaAt(const Frame& frame, int x, int y)
{
    return frame.Rgb(x, y) == kMagenta && frame.Rgb(x + 15, y + 15) == kMagenta;
}

bool HasMagenta(const Frame& frame)
{
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            if (frame.Rgb(x, y) == kMagenta)
                return true;
    return false;
}

TEST_F(SessionTest, CursorIsBlendedOnlyWhileSwitchedOn)
{
    constexpr uint32_t kBackground = 0x203040;
    vtest::XTestWindow& window = Window(100, 80, 200, 150, false, kBackground);
    window.PaintSolid(kBackground);
    window.SetCursorColour(kMagenta, 16);
    lhtest::XClient client;
    ASSERT_TRUE(client.Ok());
    // The pointer moves in screen coordinates. The window is at (100, 80), so this places the
    // pointer on window pixel (50, 40), which is where the frame must show it.
    client.WarpPointer(100 + 50, 80 + 40);

    FrameLog log;
    SessionHolder holder{Start(window, log)};
    ASSERT_TRUE(log.WaitForCount(1));
    EXPECT_FALSE(HasMagenta(log.Last()));

    // The window itself does not change here, so switching the cursor on has to bring a new frame
    // by itself.
    WGC_SetSessionIsCursorCaptureEnabled(holder.session, 1);
    ASSERT_TRUE(log.WaitFor([](const std::vector<Frame>& frames) {
        return HasMagentaAt(frames.back(), 50, 40);
    })) << "no cursor after switching it on";
    const Frame on = log.Last();
    // The hot spot is the cursor's top left corner: the square starts at the pointer.
    EXPECT_EQ(on.Rgb(49, 40), kBackground);
    EXPECT_EQ(on.Rgb(50, 39), kBackground);
    // One pixel past the opposite corner: 50 + 16 = 66 and 40 + 16 = 56.
    EXPECT_EQ(on.Rgb(66, 56), kBackground);

    // Moving the pointer over the window moves the cursor in the frames.
    client.WarpPointer(100 + 120, 80 + 90);
    // Asks for the background at the old place too, so a cursor that left a trail behind would not
    // pass.
    ASSERT_TRUE(log.WaitFor([](const std::vector<Frame>& frames) {
        return HasMagentaAt(frames.back(), 120, 90) && frames.back().Rgb(50, 40) == kBackground;
    })) << "the cursor did not follow the pointer";

    WGC_SetSessionIsCursorCaptureEnabled(holder.session, 0);
    ASSERT_TRUE(log.WaitFor([](const std::vector<Frame>& frames) {
        return !HasMagenta(frames.back());
    })) << "the cursor stayed after switching it off";

    // The session's switch is off at this point, yet the snapshot is expected to contain the
    // cursor: the switch belongs to the session and does not govern snapshots.
    WGCSnapshot* snapshot = WGC_SnapshotWindow(WindowHandle(window.Id()), 2000);
    ASSERT_NE(snapshot, nullptr) << WGC_GetLastError();
    EXPECT_TRUE(HasMagentaAt(lhtest::SnapshotFrame(snapshot), 120, 90));
    // The snapshot belongs to the caller and is freed once its frame has been examined.
    WGC_SnapshotFree(snapshot);
}

// Frames keep coming from a window whose square flips every 20 ms.
vtest::XTestWindow& Busy(vtest::XTestWindow& window)
{
    // Returns the window it was given, so the call can wrap Window() in a single expression.
    window.StartFlipping(10, 10, 20, 0xFF0000, 0x0000FF, 20);
    return window;
}

TEST_F(SessionTest, StopWaitsForARunningCallbackAndNoneFollows)
{
    vtest::XTestWindow& window = Busy(Window(0, 0, 100, 80));
    // Atomic counters, because the callback and the test thread both use them.
    struct State {
        std::atomic<int> calls{0};
        std::atomic<int> returns{0};
    } state;
    // Captures nothing, so that it converts to a plain function pointer; the state travels through
    // the user argument. The sleep keeps a callback running long enough for the stop to meet it.
    const auto callback = [](const uint8_t*, int32_t, int32_t, int32_t, void* user) {
        auto* s = static_cast<State*>(user);
        s->calls++;
        std::this_thread::sleep_for(200ms);
        s->returns++;
    };
    WGCSession* session = WGC_StartCaptureWindow(WindowHandle(window.Id()), callback, &state, 0);
    ASSERT_NE(session, nullptr) << WGC_GetLastError();
    // Stopping before a callback has begun would not test the wait, so the test spins until one
    // has.
    while (state.calls == 0)
        std::this_thread::yield();
    WGC_StopCapture(session);
    // Every callback that began has returned.
    const int calls = state.calls;
    EXPECT_EQ(state.returns, calls);
    // The window keeps flipping every 20 ms, so a session that was still alive would have had time
    // for another call.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(state.calls, calls);
}

TEST_F(SessionTest, StopFromInsideTheCallbackEndsTheSession)
{
    vtest::XTestWindow& window = Busy(Window(0, 0, 100, 80));
    struct State {
        std::atomic<WGCSession*> session{nullptr};
        std::atomic<int> calls{0};
        std::atomic<bool> stopReturned{false};
    } state;
    const auto callback = [](const uint8_t*, int32_t, int32_t, int32_t, void* user) {
        auto* s = static_cast<State*>(user);
        s->calls++;
        // The callback can run before WGC_StartCaptureWindow has returned the pointer to the test,
        // so it waits until the pointer has been stored.
        while (!s->session)
            std::this_thread::yield();
        // Stopping here cannot wait for the running callback to finish, since that callback is the
        // caller. The flag set afterwards proves that the call came back.
        WGC_StopCapture(s->session);
        s->stopReturned = true;
    };
    WGCSession* session = WGC_StartCaptureWindow(WindowHandle(window.Id()), callback, &state, 0);
    ASSERT_NE(session, nullptr) << WGC_GetLastError();
    state.session = session;
    // The test does not stop the session itself: the callback has already done so, and the pointer
    // must not be stopped twice.
    ASSERT_TRUE(window.WaitFor([&] { return state.stopReturned.load(); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(state.calls, 1);
}

// The count also includes the two directory entries "." and ".." and the descriptor opened for the
// listing. They are the same in each call, so results can be compared but are not exact totals.
size_t OpenDescriptors()
{
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

// The System V segments this process created that still exist.
size_t OwnSharedMemorySegments()
{
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    // Skips the line with the column titles.
    std::getline(table, line);
    size_t count = 0;
    const long self = getpid();
    while (std::getline(table, line)) {
        long key, id, mode, size, creator;
        // The fifth column is the process that created the segment. A line that does not yield
        // five numbers is ignored, and if the table cannot be opened the count is 0.
        if (std::sscanf(line.c_str(), "%ld %ld %lo %ld %ld", &key, &id, &mode, &size, &creator) == 5 &&
            creator == self)
            ++count;
    }
    return count;
}

TEST_F(SessionTest, StartStopCyclesLeaveNothingBehind)
{
    vtest::XTestWindow& window = Busy(Window(0, 0, 100, 80));
    // Taken once the display and the window are up, so what they hold open is part of both counts
    // and cancels out.
    const size_t descriptors = OpenDescriptors();
    const size_t segments = OwnSharedMemorySegments();
    FrameLog log;
    for (int cycle = 0; cycle < 200; ++cycle) {
        WGCSession* session = Start(window, log);
        ASSERT_NE(session, nullptr);
        // Ten of the 200 cycles wait up to two seconds for a frame and the others stop straight
        // away, so sessions are ended both after delivering and possibly before their first frame.
        if (cycle % 20 == 0)
            log.WaitForCount(log.Count() + 1, 2s);
        WGC_StopCapture(session);
    }
    EXPECT_GT(log.Count(), 0u);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(OwnSharedMemorySegments(), segments);
}

TEST_F(SessionTest, FailuresLeaveTheirTexts)
{
    vtest::XTestWindow& window = Window(0, 0, 40, 30);
    FrameLog log;
    // A valid window, so that in the first case the null callback is the reason for the failure.
    const HWND handle = WindowHandle(window.Id());
    struct Case {
        const char* what;
        std::function<WGCSession*()> start;
        std::string text;
    };
    const Case cases[] = {
        {"null callback", [&] { return WGC_StartCaptureWindow(handle, nullptr, &log, 0); },
         "NULL parameter"},
        {"null window", [&] { return WGC_StartCaptureWindow(nullptr, FrameLog::Callback, &log, 0); },
         "NULL parameter"},
        {"null monitor",
         [&] { return WGC_StartCaptureMonitor(nullptr, FrameLog::Callback, &log, 0); },
         "NULL parameter"},
        {"unknown monitor",
         [&] {
             return WGC_StartCaptureMonitor(reinterpret_cast<HMONITOR>(0x7FFFFFF0),
                                            FrameLog::Callback, &log, 0);
         },
         "Unknown monitor"},
    };
    // The text is read straight after the failing start, before another library call can replace
    // it.
    for (const Case& c : cases) {
        EXPECT_EQ(c.start(), nullptr) << c.what;
        EXPECT_EQ(std::string(WGC_GetLastError()), c.text) << c.what;
    }

    lhtest::XClient client;
    // An input-only window has no pixels, so there is nothing a capture could read from it.
    const xcb_window_t inputOnly = client.CreateWindow(40, 30, 0, 0, true);
    EXPECT_EQ(WGC_StartCaptureWindow(WindowHandle(inputOnly), FrameLog::Callback, &log, 0), nullptr);
    EXPECT_STREQ(WGC_GetLastError(), "Unsupported pixel layout");

    vtest::XTestWindow& gone = Window(0, 0, 40, 30);
    // The id is saved first, because it is needed after the window has been destroyed.
    const xcb_window_t goneId = gone.Id();
    ASSERT_TRUE(gone.Destroy());
    EXPECT_EQ(WGC_StartCaptureWindow(WindowHandle(goneId), FrameLog::Callback, &log, 0), nullptr);
    // Error 3 is the X protocol's code for a bad window.
    EXPECT_STREQ(WGC_GetLastError(), "X request failed: GetWindowAttributes (error 3)");

    // A start that succeeds clears the text of the failure before it.
    SessionHolder holder{Start(window, log)};
    EXPECT_STREQ(WGC_GetLastError(), "");

    // Stop and the cursor switch must accept a null session and simply return.
    WGC_StopCapture(nullptr);
    WGC_SetSessionIsCursorCaptureEnabled(nullptr, 1);
    int32_t width = 7;
    // For a null session the width is left as it was, unlike a session without a frame, for which
    // zeros are written.
    EXPECT_EQ(WGC_GetSessionSize(nullptr, &width, nullptr), 0);
    EXPECT_EQ(width, 7);
}

// A display reached over TCP takes no memfd, and refuses a System V segment that only this user
// may read: the session grabs with GetImage, and the refused segment is gone at once.
TEST(SessionOverTcp, GrabsWithoutSharedMemoryAndLeavesNoSegment)
{
    QProcess server;
    // With -displayfd 1 the server picks a free display number and prints it to its standard
    // output. TCP has to be requested, as current X servers do not listen on it by default, and
    // -noreset keeps the server from resetting when its last client leaves.
    server.start("Xvfb", {"-displayfd", "1", "-screen", "0", "320x240x24", "-listen", "tcp",
                          "-noreset"});
    ASSERT_TRUE(server.waitForStarted());
    QByteArray number;
    // The number can arrive in pieces and is complete once the line break is there. A wait of 20 s
    // without output ends the loop, and the check below then fails the test.
    while (!number.contains('\n') && server.waitForReadyRead(20000))
        number += server.readAllStandardOutput();
    ASSERT_TRUE(number.contains('\n'));
    const char* previous = std::getenv("DISPLAY");
    // Copied because setenv may invalidate the string that getenv returned. The pointer itself is
    // kept only to tell an unset variable from an empty one.
    const std::string previousDisplay = previous ? previous : "";
    // A host in the display name makes the client connect over TCP; a bare ":number" would use a
    // local socket.
    setenv("DISPLAY", ("127.0.0.1:" + number.trimmed().toStdString()).c_str(), 1);
    {
        // The block ends the lifetime of the window and the log before DISPLAY is restored and the
        // server is terminated.
        const size_t before = OwnSharedMemorySegments();
        const std::unique_ptr<vtest::XTestWindow> window = lhtest::TestWindow(0, 0, 90, 70);
        FrameLog log;
        WGCSession* session =
            WGC_StartCaptureWindow(WindowHandle(window->Id()), FrameLog::Callback, &log, 0);
        ASSERT_NE(session, nullptr) << WGC_GetLastError();
        ASSERT_TRUE(log.WaitForCount(1));
        EXPECT_EQ(FirstMismatch(log.Last(), 0, 0, 90, 70, Pattern()), "");
        // Checked while the session is still running, so a refused segment that was kept until the
        // stop would be noticed.
        EXPECT_EQ(OwnSharedMemorySegments(), before);
        WGC_StopCapture(session);
        EXPECT_EQ(OwnSharedMemorySegments(), before);
    }
    if (previous)
        setenv("DISPLAY", previousDisplay.c_str(), 1);
    else
        unsetenv("DISPLAY");
    server.terminate();
    server.waitForFinished();
}

TEST(SessionWithoutDamage, StartNamesTheMissingExtension)
{
    // The display is created here, without a fixture, because the test needs no window of its own.
    vtest::PrivateDisplayOptions options;
    options.disabledExtensions = {"DAMAGE"};
    vtest::PrivateDisplay display(options);
    ASSERT_TRUE(display.IsRunning()) << display.Error();
    lhtest::XClient client;
    FrameLog log;
    // The root window exists on any X screen, so the failure cannot come from a bad window.
    EXPECT_EQ(WGC_StartCaptureWindow(WindowHandle(client.Root()), FrameLog::Callback, &log, 0),
              nullptr);
    EXPECT_STREQ(WGC_GetLastError(), "X extension missing: DAMAGE");
}

class SessionWithoutSharedMemory : public SessionTest {
protected:
    SessionWithoutSharedMemory()
        : SessionTest(With([](auto& o) { o.disabledExtensions = {"MIT-SHM"}; }))
    {
    }
};

TEST_F(SessionWithoutSharedMemory, FramesComeThroughGetImage)
{
    vtest::XTestWindow& window = Window(5, 5, 333, 201);
    FrameLog log;
    SessionHolder holder{Start(window, log)};
    ASSERT_TRUE(log.WaitForCount(1));
    EXPECT_EQ(log.Last().stride, 1332);
    EXPECT_EQ(FirstMismatch(log.Last(), 0, 0, 333, 201, Pattern()), "");
    const size_t before = log.Count();
    // In X, GetImage fails for a rectangle that reaches beyond the drawable, so a window smaller
    // than the start size is the critical case on this path.
    ASSERT_TRUE(window.Resize(100, 60));
    // The window cleared before it repainted may come first: wait for the repainted one.
    EXPECT_TRUE(log.WaitFor([&](const std::vector<Frame>& frames) {
        // The strip to the right of the window is 333 - 100 = 233 pixels wide and must be black
        // over the full height of 201.
        return frames.size() > before && FirstMismatch(frames.back(), 100, 0, 233, 201, Solid(0)).empty() &&
               FirstMismatch(frames.back(), 0, 0, 100, 60, Pattern()).empty();
    })) << FirstMismatch(log.Last(), 0, 0, 100, 60, Pattern());
}

class ScreenSessionTest : public SessionTest {
protected:
    // A screen 1920 pixels wide splits into two monitors of 960.
    ScreenSessionTest() : SessionTest(With([](auto& o) { o.width = 1920; o.height = 1080; })) {}
};

TEST_F(ScreenSessionTest, MonitorAndWholeScreenShowTheirPartOfTheScreen)
{
    vtest::XTestWindow& cover = Window(0, 0, 1920, 1080);
    // The geometry gives pixels and millimetres for the width and the height, then the offset on
    // the screen. This monitor covers columns 0 to 959 and the next one starts at 960.
    lhtest::SetMonitor("left", "960/254x1080/286+0+0");
    lhtest::SetMonitor("right", "960/254x1080/286+960+0");
    const HMONITOR right = lhtest::MonitorNamed("right");
    ASSERT_NE(right, nullptr);

    FrameLog monitorLog;
    SessionHolder monitor{WGC_StartCaptureMonitor(right, FrameLog::Callback, &monitorLog, 0)};
    ASSERT_NE(monitor.session, nullptr) << WGC_GetLastError();
    ASSERT_TRUE(monitorLog.WaitForCount(1));
    const Frame half = monitorLog.Last();
    EXPECT_EQ(half.width, 960);
    EXPECT_EQ(half.height, 1080);
    // The offset shifts the expected pattern: pixel (0, 0) of the monitor's frame is pixel (960,
    // 0) of the screen.
    EXPECT_EQ(FirstMismatch(half, 0, 0, 960, 1080, Pattern(960, 0)), "");

    lhtest::XClient client;
    FrameLog screenLog;
    // The handle of the root window selects the whole screen.
    SessionHolder screen{
        WGC_StartCaptureWindow(WindowHandle(client.Root()), FrameLog::Callback, &screenLog, 0)};
    ASSERT_NE(screen.session, nullptr) << WGC_GetLastError();
    ASSERT_TRUE(screenLog.WaitForCount(1));
    const Frame whole = screenLog.Last();
    EXPECT_EQ(whole.width, 1920);
    EXPECT_EQ(whole.height, 1080);
    EXPECT_EQ(FirstMismatch(whole, 0, 0, 1920, 1080, Pattern()), "");

    // A change on the left half reaches the whole screen, not the right monitor.
    const size_t monitorFrames = monitorLog.Count();
    // The painted square spans 100 to 149 in both directions, so it contains (120, 120) and stays
    // well to the left of column 960.
    client.Fill(cover.Id(), 100, 100, 50, 50, 0xFFFFFF);
    ASSERT_TRUE(screenLog.WaitFor([](const std::vector<Frame>& frames) {
        return frames.back().Rgb(120, 120) == 0xFFFFFF;
    }));
    // Checked after the screen session has shown the change, so the silence of the monitor session
    // does not merely mean that the paint had not happened yet.
    EXPECT_FALSE(monitorLog.WaitForCount(monitorFrames + 1, 300ms));
}

}  // namespace
