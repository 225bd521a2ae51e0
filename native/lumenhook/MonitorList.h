#pragma once
// The monitors of the display: RandR 1.5 monitors, or one monitor covering the root window when the
// server offers none.

#include "XConnection.h"

#include <optional>
#include <string>
#include <vector>

namespace lumenhook {

// The handle of the monitor that stands in when the server offers no RandR monitors.
constexpr uint32_t kWholeScreenMonitor = 1;

struct XMonitor {
    uint32_t handle = 0;  // the monitor's name atom, or kWholeScreenMonitor
    int16_t x = 0;
    int16_t y = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    bool wholeScreen = false;  // the stand-in named "default"
};

// The active monitors in the server's order.
std::vector<XMonitor> ListMonitors(const XConnection& x);

// The monitor's name; nothing for a handle that names no monitor now.
std::optional<std::string> MonitorName(const XConnection& x, uint32_t handle);

}  // namespace lumenhook
