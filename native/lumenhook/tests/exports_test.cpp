// What every export shares: the export table, the per-thread last error text, the caller check,
// version, system build and the support test.
#include "ListHelpers.h"
#include "Lumenhook.h"
#include "PrivateDisplay.h"
#include "TestSupport.h"

#include <dlfcn.h>
#include <sys/utsname.h>

#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

namespace {

// The library's own path, from where the dynamic linker found one of its functions.
QString LibraryPath()
{
    Dl_info info{};
    // dladdr returns 0 when no loaded object holds the address. The empty path returned then fails
    // the caller's check of the file name.
    if (!dladdr(reinterpret_cast<void*>(&WGC_GetVersion), &info) || !info.dli_fname)
        return {};
    return QString::fromLocal8Bit(info.dli_fname);
}

// Runs body on a thread of its own, so that it starts with an empty error text.
template <typename Body>
void OnNewThread(Body body)
{
    std::thread thread(body);
    // Joining before the return lets body capture the caller's locals by reference, and what it
    // wrote can be read right afterwards.
    thread.join();
}

// Takes DISPLAY out of the environment for one test, so that opening the display fails on a
// desktop just as on a machine without a server. The environment belongs to the whole process, so
// the variable has to be put back for the tests that follow.
class WithoutDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copied, because the pointer from getenv need not survive the unsetenv.
        if (const char* display = std::getenv("DISPLAY"))
            m_display = display;
        unsetenv("DISPLAY");
    }
    void TearDown() override
    {
        // Empty means there was nothing to restore, and the variable stays unset.
        if (!m_display.empty())
            setenv("DISPLAY", m_display.c_str(), 1);
    }

private:
    std::string m_display;
};

TEST(LumenhookExports, ExportTableHoldsExactlyTheBuiltFunctions)
{
    const QString library = LibraryPath();
    ASSERT_TRUE(library.endsWith("liblumenhook.so")) << library.toStdString();
    // -D reads the dynamic symbols, the ones other programs can link to, and --defined-only leaves
    // out those the library itself imports.
    const vtest::ProcessResult nm = vtest::RunProcess("nm", {"-D", "--defined-only", library});
    ASSERT_EQ(nm.exitCode, 0) << nm.standardError.toStdString();

    std::set<std::string> exported;
    for (const QString& line : QString::fromUtf8(nm.standardOutput).split('\n', Qt::SkipEmptyParts)) {
        // A line holds address, type and name, so the last field of "0000000000001234 T
        // WGC_Shutdown" is the name.
        const std::string name = line.section(' ', -1).toStdString();
        // _Z starts every mangled C++ name on this platform. Other names without the two prefixes
        // below are passed over.
        EXPECT_FALSE(name.starts_with("_Z")) << "C++ symbol exported: " << name;
        if (name.starts_with("WGC_") || name.starts_with("AUD_"))
            exported.insert(name);
    }
    const std::set<std::string> expected{
        "WGC_Initialize",   "WGC_Shutdown",           "WGC_GetVersion",     "WGC_IsSupported",
        "WGC_GetOSBuild",   "WGC_GetLastError",       "WGC_EnumCaptureWindows",
        "WGC_GetWindowTitle", "WGC_EnumMonitors",     "WGC_GetMonitorName",
        "WGC_StartCaptureWindow", "WGC_StartCaptureMonitor", "WGC_StopCapture",
        "WGC_GetSessionSize", "WGC_SetSessionIsCursorCaptureEnabled", "WGC_SnapshotWindow",
        "WGC_SnapshotMonitor", "WGC_SnapshotGetBits", "WGC_SnapshotSaveBmp", "WGC_SnapshotFree",
        "WGC_SetROI", "WGC_ClearROI", "WGC_SetMultiROICallback", "WGC_AddROI", "WGC_RemoveROI",
        "WGC_ClearAllROIs", "WGC_GetROIChangeCount", "WGC_ResetROIChangeCount", "WGC_LockROIBits",
        "WGC_UnlockROIBits", "WGC_CountChanges",
        "AUD_IsProcessLoopbackSupported", "AUD_EnumDevices", "AUD_StartListening", "AUD_StopListening",
        "AUD_GetSessionFormat"};
    // Comparing whole sets fails on a missing function as well as on an extra one, so a new export
    // needs its entry above.
    EXPECT_EQ(exported, expected);
}

TEST_F(WithoutDisplay, LastErrorBelongsToTheFailingThread)
{
    int32_t count = 7;
    EXPECT_EQ(WGC_EnumCaptureWindows(nullptr, 0, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_STREQ(WGC_GetLastError(), "Cannot open X display");

    // Another thread, even one that runs while this one holds a text, sees its own empty text.
    std::string other = "unset";
    OnNewThread([&] {
        const char* text = WGC_GetLastError();
        ASSERT_NE(text, nullptr);
        // Copied while the thread still runs, because the text belongs to that thread.
        other = text;
    });
    EXPECT_EQ(other, "");
    EXPECT_STREQ(WGC_GetLastError(), "Cannot open X display");

    // A failure on another thread leaves this thread's text alone.
    OnNewThread([] {
        int32_t n = 0;
        EXPECT_EQ(WGC_EnumMonitors(nullptr, 0, &n), 0);
        EXPECT_STREQ(WGC_GetLastError(), "Cannot open X display");
    });
    // The support test fails for want of a display too, but its answer is the return value alone.
    EXPECT_EQ(WGC_IsSupported(), 0);
    EXPECT_STREQ(WGC_GetLastError(), "Cannot open X display");
}

TEST_F(WithoutDisplay, InitializeChecksTheCallerCode)
{
    int32_t count = 0;
    // Fails on purpose to leave a text behind: the wrong codes must keep it and the right one must
    // clear it.
    ASSERT_EQ(WGC_EnumMonitors(nullptr, 0, &count), 0);
    EXPECT_EQ(WGC_Initialize(WGC_CALLER_CODE + 1), 0);
    EXPECT_EQ(WGC_Initialize(0), 0);
    EXPECT_STREQ(WGC_GetLastError(), "Cannot open X display");
    EXPECT_EQ(WGC_Initialize(WGC_CALLER_CODE), 1);
    EXPECT_STREQ(WGC_GetLastError(), "");
    WGC_Shutdown();
    EXPECT_STREQ(WGC_GetLastError(), "");
}

TEST_F(WithoutDisplay, ListsWithoutACountFailWithoutAText)
{
    HWND windows[2] = {};
    HMONITOR monitors[2] = {};
    // With DISPLAY unset, an attempt to open the display would have left a text. The empty text
    // shows that the missing count is refused first.
    EXPECT_EQ(WGC_EnumCaptureWindows(windows, 2, nullptr), 0);
    EXPECT_EQ(WGC_EnumMonitors(monitors, 2, nullptr), 0);
    EXPECT_STREQ(WGC_GetLastError(), "");
}

TEST_F(WithoutDisplay, CaptureCallsNameTheMissingDisplay)
{
    // A new thread starts with an empty text, so the first text checked cannot come from an
    // earlier test.
    OnNewThread([] {
        // Captures nothing, which is what lets it convert to the plain function pointer the C
        // interface takes.
        const auto ignore = [](const uint8_t*, int32_t, int32_t, int32_t, void*) {};
        // Invented handles will do, since each call fails at the display before a handle matters.
        const HWND window = reinterpret_cast<HWND>(0x400001);
        EXPECT_EQ(WGC_StartCaptureWindow(window, ignore, nullptr, 0), nullptr);
        EXPECT_STREQ(WGC_GetLastError(), "Cannot open X display");
        EXPECT_EQ(WGC_StartCaptureMonitor(reinterpret_cast<HMONITOR>(1), ignore, nullptr, 0),
                  nullptr);
        EXPECT_STREQ(WGC_GetLastError(), "Cannot open X display");
        EXPECT_EQ(WGC_SnapshotWindow(window, 100), nullptr);
        EXPECT_STREQ(WGC_GetLastError(), "Cannot open X display");
    });
}

TEST(LumenhookExports, VersionIsOneZeroZero)
{
    // Each output may be null, all together or one by one.
    WGC_GetVersion(nullptr, nullptr, nullptr);
    int32_t major = -1, minor = -1, patch = -1;
    WGC_GetVersion(&major, nullptr, nullptr);
    EXPECT_EQ(major, 1);
    WGC_GetVersion(&major, &minor, &patch);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(patch, 0);
}

TEST(LumenhookExports, OSBuildIsTheKernelRelease)
{
    utsname name{};
    ASSERT_EQ(uname(&name), 0);
    unsigned major = 0, minor = 0, patch = 0;
    // Two numbers are enough: "6.1-rc1" ends the scan after the 1, and patch keeps its 0.
    ASSERT_GE(std::sscanf(name.release, "%u.%u.%u", &major, &minor, &patch), 2) << name.release;
    // Release 6.8.12 gives 60000 + 800 + 12 = 60812.
    EXPECT_EQ(WGC_GetOSBuild(), major * 10000 + minor * 100 + patch) << name.release;
    EXPECT_STREQ(WGC_GetLastError(), "");
}

TEST(LumenhookExports, SupportedOnAPrivateDisplay)
{
    vtest::PrivateDisplay display;
    ASSERT_TRUE(display.IsRunning()) << display.Error();
    EXPECT_EQ(WGC_IsSupported(), 1);
    EXPECT_STREQ(WGC_GetLastError(), "");
}

TEST_F(WithoutDisplay, NotSupportedWithoutDisplay)
{
    EXPECT_EQ(WGC_IsSupported(), 0);
    EXPECT_STREQ(WGC_GetLastError(), "");
}

// Each extension capture cannot do without, switched off in turn.
class SupportWithout : public ::testing::TestWithParam<const char*> {};

TEST_P(SupportWithout, NotSupported)
{
    vtest::PrivateDisplayOptions options;
    options.disabledExtensions = {GetParam()};
    vtest::PrivateDisplay display(options);
    ASSERT_TRUE(display.IsRunning()) << display.Error();
    EXPECT_EQ(WGC_IsSupported(), 0);
    // A missing extension is an answer and not an error, so the caller gets 0 and no reason.
    EXPECT_STREQ(WGC_GetLastError(), "");
}

// Each name becomes a test of its own with a fresh server, so a failure tells which extension was
// missed.
INSTANTIATE_TEST_SUITE_P(LumenhookExports, SupportWithout,
                         ::testing::Values("DAMAGE", "COMPOSITE", "XFIXES"));

// MIT-SHM and RandR are optional.
class SupportWithoutOptional : public ::testing::TestWithParam<const char*> {};

TEST_P(SupportWithoutOptional, StillSupported)
{
    vtest::PrivateDisplayOptions options;
    options.disabledExtensions = {GetParam()};
    vtest::PrivateDisplay display(options);
    ASSERT_TRUE(display.IsRunning()) << display.Error();
    EXPECT_EQ(WGC_IsSupported(), 1);
}

// Each is switched off alone; a server lacking both is not tried here.
INSTANTIATE_TEST_SUITE_P(LumenhookExports, SupportWithoutOptional,
                         ::testing::Values("MIT-SHM", "RANDR"));

}  // namespace
