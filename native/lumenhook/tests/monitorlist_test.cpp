// The monitor list: RandR monitors as the server reports them, and the stand-in without RandR.
#include "ListHelpers.h"
#include "Lumenhook.h"
#include "PrivateDisplay.h"
#include "TestSupport.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using lhtest::MonitorName;
using lhtest::Monitors;
using lhtest::SetMonitor;

// Lists the monitors of a private X server with WGC_EnumMonitors and reads their names with
// WGC_GetMonitorName, with RandR and without it. This helper turns handles into names, so that a
// test can compare a whole list including its order. The fixture starts a server for each test, so
// monitors that one test sets do not appear in the next.
std::vector<std::string> Names(const std::vector<HMONITOR>& monitors)
{
    std::vector<std::string> names;
    for (HMONITOR monitor : monitors)
        names.push_back(MonitorName(monitor));
    return names;
}

class MonitorListTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_display.IsRunning()) << m_display.Error(); }
    vtest::PrivateDisplay m_display;
};

TEST_F(MonitorListTest, PlainServerHasOneMonitorNamedScreen)
{
    EXPECT_EQ(Names(Monitors()), std::vector<std::string>{"screen"});
}

TEST_F(MonitorListTest, ListsMonitorsSetWithXrandr)
{
    SetMonitor("left", "320/85x480/127+0+0");
    // Starts at x 320, where the left one ends.
    SetMonitor("right", "320/85x480/127+320+0");
    const std::vector<std::string> names = Names(Monitors());
    // The server's own monitor stays in the list, behind the two that were set.
    EXPECT_EQ(names, (std::vector<std::string>{"left", "right", "screen"}));

    // Two calls: the count, then at most the capacity, the rest untouched.
    int32_t count = -1;
    ASSERT_EQ(WGC_EnumMonitors(nullptr, 0, &count), 1);
    EXPECT_EQ(count, 3);
    // Marks the slots the call must not write.
    HMONITOR const sentinel = reinterpret_cast<HMONITOR>(0x77);
    std::vector<HMONITOR> outputs(3, sentinel);
    ASSERT_EQ(WGC_EnumMonitors(outputs.data(), 1, &count), 1);
    // With a buffer the count is the number of handles written, here 1, and not the 3 that exist.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(MonitorName(outputs[0]), "left");
    EXPECT_EQ(outputs[1], sentinel);
    // Capacity 0 asks for the total again, even with an array at hand, and leaves the array as it
    // was.
    ASSERT_EQ(WGC_EnumMonitors(outputs.data(), 0, &count), 1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(MonitorName(outputs[0]), "left");
}

TEST_F(MonitorListTest, NamesAreCutTo31BytesAndToTheBuffer)
{
    const std::string longName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";  // 40 bytes
    SetMonitor(QString::fromStdString(longName), "100/20x100/20+0+0");
    HMONITOR named = nullptr;
    for (HMONITOR monitor : Monitors())
        if (MonitorName(monitor).starts_with("ABC"))
            named = monitor;
    ASSERT_NE(named, nullptr);
    // 26 letters and the digits 0 to 4 make the 31 bytes.
    EXPECT_EQ(MonitorName(named), longName.substr(0, 31));

    char buffer[8];
    // Filled with x, so that a terminator found below was written by the call.
    std::memset(buffer, 'x', sizeof buffer);
    // One byte has room for the terminator only: the buffer becomes an empty string and the call
    // reports 0.
    EXPECT_EQ(WGC_GetMonitorName(named, buffer, 1), 0);
    EXPECT_STREQ(buffer, "");
    // Three characters and the terminator fit, and a name cut short still counts as success.
    EXPECT_EQ(WGC_GetMonitorName(named, buffer, 4), 1);
    EXPECT_STREQ(buffer, "ABC");
    EXPECT_EQ(WGC_GetMonitorName(named, buffer, 0), 0);
    EXPECT_EQ(WGC_GetMonitorName(named, nullptr, 8), 0);
    EXPECT_STREQ(WGC_GetLastError(), "");
}

TEST_F(MonitorListTest, UnknownHandleHasNoName)
{
    char buffer[32];
    EXPECT_EQ(WGC_GetMonitorName(nullptr, buffer, sizeof buffer), 0);
    // Handle 1 stands for the whole screen when RandR is missing; with RandR it names nothing.
    EXPECT_EQ(WGC_GetMonitorName(reinterpret_cast<HMONITOR>(1), buffer, sizeof buffer), 0);
    EXPECT_EQ(WGC_GetMonitorName(reinterpret_cast<HMONITOR>(0x7FFFFFF0), buffer, sizeof buffer), 0);
    EXPECT_STREQ(WGC_GetLastError(), "");
}

TEST(MonitorListWithoutRandr, OneMonitorCoversTheScreen)
{
    vtest::PrivateDisplayOptions options;
    options.disabledExtensions = {"RANDR"};
    vtest::PrivateDisplay display(options);
    ASSERT_TRUE(display.IsRunning()) << display.Error();
    const std::vector<HMONITOR> monitors = Monitors();
    ASSERT_EQ(monitors.size(), 1u);
    // Without RandR there is no server id to use, and the handle is always 1.
    EXPECT_EQ(monitors[0], reinterpret_cast<HMONITOR>(1));
    EXPECT_EQ(MonitorName(monitors[0]), "default");
}

}  // namespace
