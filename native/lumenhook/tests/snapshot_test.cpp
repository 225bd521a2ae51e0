// Snapshots of windows and monitors on a private display, and their BMP files read back by ffmpeg.
#include "CaptureHelpers.h"
#include "ListHelpers.h"
#include "Lumenhook.h"
#include "PrivateDisplay.h"
#include "TestSupport.h"
#include "XTestWindow.h"

#include <QFile>

#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using lhtest::Clock;
using lhtest::FirstMismatch;
using lhtest::Frame;
using lhtest::Pattern;
using lhtest::SnapshotFrame;
using lhtest::WindowHandle;

// Owns one snapshot for the length of a scope, so it is freed even when an ASSERT leaves the test
// early. Keep one holder per snapshot, since each destructor frees the pointer it holds.
struct SnapshotHolder {
    WGCSnapshot* snapshot = nullptr;
    ~SnapshotHolder() { WGC_SnapshotFree(snapshot); }
};

// The window's corner is at (7, 9), and the offsets in the monitor test depend on that. With map =
// false the window exists but is not shown.
std::unique_ptr<vtest::XTestWindow> PatternWindow(int width, int height, bool map = true)
{
    return lhtest::TestWindow(7, 9, width, height, true, 0, map);
}

struct Size {
    int width, height;
};

// Picture sizes users bring, odd and below 16 wide, with and without MIT-SHM.
class SnapshotSizes : public ::testing::TestWithParam<std::tuple<Size, bool>> {};

TEST_P(SnapshotSizes, WindowSnapshotEqualsThePattern)
{
    const auto [size, sharedMemory] = GetParam();
    vtest::PrivateDisplayOptions options;
    // The extension list has to be filled before the display is built, because the constructor
    // takes the options.
    if (!sharedMemory)
        options.disabledExtensions = {"MIT-SHM"};
    vtest::PrivateDisplay display(options);
    ASSERT_TRUE(display.IsRunning()) << display.Error();
    const auto window = PatternWindow(size.width, size.height);
    SnapshotHolder holder{WGC_SnapshotWindow(WindowHandle(window->Id()), 3000)};
    ASSERT_NE(holder.snapshot, nullptr) << WGC_GetLastError();
    EXPECT_STREQ(WGC_GetLastError(), "");
    const Frame frame = SnapshotFrame(holder.snapshot);
    EXPECT_EQ(frame.width, size.width);
    EXPECT_EQ(frame.height, size.height);
    // Four bytes a pixel and no padding between rows: a width of 333 gives a stride of 1332, a
    // width of 7 gives 28.
    EXPECT_EQ(frame.stride, size.width * 4);
    // FirstMismatch answers with text, and an empty text means that the whole rectangle matches.
    EXPECT_EQ(FirstMismatch(frame, 0, 0, size.width, size.height, Pattern()), "");
}

// Four sizes combined with both values of the flag give eight runs, each on its own display.
INSTANTIATE_TEST_SUITE_P(Lumenhook, SnapshotSizes,
                         ::testing::Combine(::testing::Values(Size{333, 201}, Size{1, 1},
                                                              Size{7, 3}, Size{15, 40}),
                                            ::testing::Bool()));

class SnapshotTest : public vtest::TempDirTest {
protected:
    void SetUp() override
    {
        vtest::TempDirTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can take a
        // running display for granted.
        ASSERT_TRUE(m_display.IsRunning()) << m_display.Error();
    }
    // As a fixture member it outlives the locals of a test body, so windows and snapshots are gone
    // before the display ends.
    vtest::PrivateDisplay m_display;
};

TEST_F(SnapshotTest, MonitorSnapshotEqualsItsPartOfTheScreen)
{
    const auto cover = PatternWindow(640, 480);
    // The geometry reads width/millimetres x height/millimetres + x + y: 640 by 200 pixels,
    // starting at row 280 of the screen.
    lhtest::SetMonitor("lower", "640/169x200/53+0+280");
    const HMONITOR lower = lhtest::MonitorNamed("lower");
    ASSERT_NE(lower, nullptr);
    SnapshotHolder holder{WGC_SnapshotMonitor(lower, 3000)};
    ASSERT_NE(holder.snapshot, nullptr) << WGC_GetLastError();
    const Frame frame = SnapshotFrame(holder.snapshot);
    ASSERT_EQ(frame.width, 640);
    ASSERT_EQ(frame.height, 200);
    // The window lies at (7, 9): the monitor's row 0 is the window's row 271.
    EXPECT_EQ(FirstMismatch(frame, 7, 0, 633, 200, Pattern(-7, 271)), "");
}

// An unmapped window gives no frame: the snapshot waits for its timeout (0 means 5000 ms).
TEST_F(SnapshotTest, UnmappedWindowTimesOut)
{
    const auto window = PatternWindow(50, 40, false);
    struct Case {
        int32_t timeoutMs;
        std::chrono::milliseconds least, most;
    };
    // The lower bound proves that the call waited, the upper one that 0 stands for a limit and not
    // for an endless wait.
    for (const Case c : {Case{300, 300ms, 2000ms}, Case{0, 5000ms, 7000ms}}) {
        const auto started = Clock::now();
        EXPECT_EQ(WGC_SnapshotWindow(WindowHandle(window->Id()), c.timeoutMs), nullptr);
        const auto waited = Clock::now() - started;
        EXPECT_GE(waited, c.least) << c.timeoutMs;
        EXPECT_LT(waited, c.most) << c.timeoutMs;
        EXPECT_STREQ(WGC_GetLastError(), "Snapshot timed out");
    }
}

TEST_F(SnapshotTest, NullTargetsAndNullOutputs)
{
    EXPECT_EQ(WGC_SnapshotWindow(nullptr, 100), nullptr);
    EXPECT_STREQ(WGC_GetLastError(), "NULL hwnd");
    EXPECT_EQ(WGC_SnapshotMonitor(nullptr, 100), nullptr);
    EXPECT_STREQ(WGC_GetLastError(), "NULL hMonitor");

    const auto window = PatternWindow(3, 2);
    SnapshotHolder holder{WGC_SnapshotWindow(WindowHandle(window->Id()), 3000)};
    ASSERT_NE(holder.snapshot, nullptr) << WGC_GetLastError();
    // Every output pointer may be null: the call still succeeds.
    EXPECT_EQ(WGC_SnapshotGetBits(holder.snapshot, nullptr, nullptr, nullptr, nullptr), 1);
    const uint8_t* bits = nullptr;
    int32_t width = -1;
    // The width starts at -1 so that even a written 0 would show; a null snapshot must leave the
    // outputs alone.
    EXPECT_EQ(WGC_SnapshotGetBits(nullptr, &bits, &width, nullptr, nullptr), 0);
    EXPECT_EQ(bits, nullptr);
    EXPECT_EQ(width, -1);
    EXPECT_EQ(WGC_SnapshotSaveBmp(nullptr, TempPath("a.bmp").toUtf8().constData()), 0);
    EXPECT_EQ(WGC_SnapshotSaveBmp(holder.snapshot, nullptr), 0);
    // The refused calls above report only through their result 0 and add no error text.
    EXPECT_STREQ(WGC_GetLastError(), "");
    WGC_SnapshotFree(nullptr);
}

TEST_F(SnapshotTest, BmpReadByFFmpegEqualsThePattern)
{
    const auto window = PatternWindow(333, 201);
    SnapshotHolder holder{WGC_SnapshotWindow(WindowHandle(window->Id()), 3000)};
    ASSERT_NE(holder.snapshot, nullptr) << WGC_GetLastError();
    // The path's bytes are used as given: UTF-8 here.
    const QString path = TempPath(QString::fromUtf8("Schnappschuss ü.bmp"));
    ASSERT_EQ(WGC_SnapshotSaveBmp(holder.snapshot, path.toUtf8().constData()), 1);
    // A BMP has 14 bytes of file header and 40 of info header, then 333 * 201 * 4 = 267732 bytes
    // of pixels. Rows of four-byte pixels need no padding.
    EXPECT_EQ(QFile(path).size(), 54 + 333 * 201 * 4);

    const vtest::ProcessResult decoded =
        vtest::RunFFmpeg({"-i", path, "-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.standardError.toStdString();
    ASSERT_EQ(decoded.standardOutput.size(), 333 * 201 * 3);
    const auto* bgr = reinterpret_cast<const uint8_t*>(decoded.standardOutput.constData());
    Frame frame;
    frame.width = 333;
    frame.height = 201;
    frame.stride = 333 * 4;
    frame.bytes.resize(static_cast<size_t>(frame.stride) * frame.height);
    // Widens three bytes a pixel to the four of a Frame: for i = 1, bytes 3 to 5 go to 4 to 6. The
    // fourth byte is not copied from the decoded picture.
    for (size_t i = 0; i < size_t(333) * 201; ++i)
        std::copy(bgr + i * 3, bgr + i * 3 + 3, frame.bytes.begin() + static_cast<long>(i * 4));
    // Raw video from ffmpeg has the top row first, so row 0 is compared with pattern row 0
    // whatever row order the file uses.
    EXPECT_EQ(FirstMismatch(frame, 0, 0, 333, 201, Pattern()), "");
}

TEST_F(SnapshotTest, BmpWriteFailures)
{
    const auto window = PatternWindow(20, 10);
    SnapshotHolder holder{WGC_SnapshotWindow(WindowHandle(window->Id()), 3000)};
    ASSERT_NE(holder.snapshot, nullptr) << WGC_GetLastError();

    EXPECT_EQ(WGC_SnapshotSaveBmp(holder.snapshot,
                                  TempPath("missing/folder/snap.bmp").toUtf8().constData()),
              0);
    EXPECT_STREQ(WGC_GetLastError(), "Cannot open file for writing");

    // A full disk shows when the buffered rows are written out at the close: 0 and no text.
    ASSERT_EQ(WGC_SnapshotWindow(nullptr, 1), nullptr);
    // The null call above leaves an error text, and this successful snapshot empties it. Without
    // it, the check for an empty text at the end would see the older message.
    SnapshotHolder clearing{WGC_SnapshotWindow(WindowHandle(window->Id()), 3000)};
    ASSERT_NE(clearing.snapshot, nullptr);
    const QString full = TempPath("full.bmp");
    // Linux lets /dev/full be opened but fails writes to it with "no space left", so the save gets
    // past the open that failed in the case above.
    ASSERT_TRUE(QFile::link("/dev/full", full));
    EXPECT_EQ(WGC_SnapshotSaveBmp(holder.snapshot, full.toUtf8().constData()), 0);
    EXPECT_STREQ(WGC_GetLastError(), "");
}

}  // namespace
