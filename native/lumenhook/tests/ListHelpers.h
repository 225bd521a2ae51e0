#pragma once
// Calls of the list exports as the two-call pattern makes them, for the tests.

#include "Lumenhook.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lhtest {

inline std::vector<HWND> CaptureWindows()
{
    int32_t count = -1;
    EXPECT_EQ(WGC_EnumCaptureWindows(nullptr, 0, &count), 1) << WGC_GetLastError();
    std::vector<HWND> windows(static_cast<size_t>(std::max(count, 0)));
    EXPECT_EQ(WGC_EnumCaptureWindows(windows.data(), count, &count), 1) << WGC_GetLastError();
    windows.resize(static_cast<size_t>(std::max(count, 0)));
    return windows;
}

inline std::vector<HMONITOR> Monitors()
{
    int32_t count = -1;
    EXPECT_EQ(WGC_EnumMonitors(nullptr, 0, &count), 1) << WGC_GetLastError();
    std::vector<HMONITOR> monitors(static_cast<size_t>(std::max(count, 0)));
    EXPECT_EQ(WGC_EnumMonitors(monitors.data(), count, &count), 1) << WGC_GetLastError();
    monitors.resize(static_cast<size_t>(std::max(count, 0)));
    return monitors;
}

inline std::string Title(HWND window)
{
    char title[512];
    return WGC_GetWindowTitle(window, title, sizeof title) ? std::string(title) : std::string();
}

inline std::string MonitorName(HMONITOR monitor)
{
    char name[64];
    return WGC_GetMonitorName(monitor, name, sizeof name) ? std::string(name) : std::string();
}

// Adds a RandR monitor as `xrandr --setmonitor NAME GEOMETRY none` does.
inline void SetMonitor(const QString& name, const QString& geometry)
{
    const vtest::ProcessResult xrandr =
        vtest::RunProcess("xrandr", {"--setmonitor", name, geometry, "none"});
    ASSERT_EQ(xrandr.exitCode, 0) << xrandr.standardError.toStdString();
}

// The listed monitor of that name; null when there is none.
inline HMONITOR MonitorNamed(const std::string& name)
{
    for (HMONITOR monitor : Monitors())
        if (MonitorName(monitor) == name)
            return monitor;
    return nullptr;
}

inline HWND Handle(uint32_t window)
{
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
}

}  // namespace lhtest
