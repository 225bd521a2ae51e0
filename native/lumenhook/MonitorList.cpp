/*
 * Turns the display's monitors into opaque handles for C callers, and a handle back into a name.
 * Both directions go through ListMonitors, which asks the server afresh on every call; nothing is
 * cached, so a handle works as long as its monitor is still listed. For a RandR monitor the name
 * lookup then needs a second request, for the text of the atom.
 */
#include "MonitorList.h"

#include "HandleList.h"
#include "LastError.h"
#include "Lumenhook.h"
#include "Utf8Text.h"

#include <xcb/randr.h>

#include <algorithm>

namespace lumenhook {

namespace {

// Monitor names were read into a 32-byte field with its NUL.
constexpr size_t kMonitorNameBytes = 31;

// The extension must be seen as present before its version is asked: xcb shuts the connection down
// when a request goes to an extension the server lacks. Monitor requests exist from RandR 1.5 on,
// so 1.4 gives false, 1.5 true.
bool HasRandrMonitors(const XConnection& x)
{
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(x.Get(), &xcb_randr_id);
    if (!extension || !extension->present)
        return false;
    XReply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
        x.Get(), xcb_randr_query_version(x.Get(), 1, 5), nullptr));
    return version && (version->major_version > 1 ||
                       (version->major_version == 1 && version->minor_version >= 5));
}

void* MonitorHandle(const XMonitor& monitor)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(monitor.handle));
}

}  // namespace

std::vector<XMonitor> ListMonitors(const XConnection& x)
{
    std::vector<XMonitor> monitors;
    monitors.reserve(16);
    if (HasRandrMonitors(x)) {
        XReply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
            x.Get(), xcb_randr_get_monitors(x.Get(), x.Root(), 1), nullptr));
        if (reply) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
                 xcb_randr_monitor_info_next(&it))
                monitors.push_back({it.data->name, it.data->x, it.data->y, it.data->width,
                                    it.data->height, false});
        }
    }
    // The list is empty here when RandR is too old, the request failed or no monitor is active, so
    // the result always holds at least one entry.
    if (monitors.empty())
        monitors.push_back({kWholeScreenMonitor, 0, 0, x.Screen().width_in_pixels,
                            x.Screen().height_in_pixels, true});
    return monitors;
}

std::optional<std::string> MonitorName(const XConnection& x, uint32_t handle)
{
    const std::vector<XMonitor> monitors = ListMonitors(x);
    const auto found = std::find_if(monitors.begin(), monitors.end(),
                                    [&](const XMonitor& m) { return m.handle == handle; });
    if (found == monitors.end())
        return std::nullopt;
    if (found->wholeScreen)
        return std::string("default");
    XReply<xcb_get_atom_name_reply_t> name(
        xcb_get_atom_name_reply(x.Get(), xcb_get_atom_name(x.Get(), handle), nullptr));
    if (!name)
        return std::nullopt;
    return std::string(xcb_get_atom_name_name(name.get()),
                       static_cast<size_t>(xcb_get_atom_name_name_length(name.get())));
}

}  // namespace lumenhook

using namespace lumenhook;

LUMENHOOK_EXPORT int32_t WGC_EnumMonitors(HMONITOR* dst, int32_t capacity, int32_t* count)
{
    const auto firstMonitors = [](const XConnection& x, size_t limit) {
        std::vector<XMonitor> monitors = ListMonitors(x);
        // A limit of 0 keeps the whole list; with a limit of 2, three monitors become the first
        // two.
        if (limit > 0 && monitors.size() > limit)
            monitors.resize(limit);
        return monitors;
    };
    return ListOnDisplay(dst, capacity, count, firstMonitors, MonitorHandle);
}

LUMENHOOK_EXPORT int32_t WGC_GetMonitorName(HMONITOR hmonitor, char* dst, int32_t size)
{
    return Guarded(
        0,
        [&]() -> int32_t {
            const auto handle = reinterpret_cast<uintptr_t>(hmonitor);
            if (!dst || size < 1)
                return 0;
            dst[0] = '\0';
            if (handle == 0 || handle > UINT32_MAX)
                return 0;
            const std::unique_ptr<XConnection> x = XConnection::Open();
            if (!x)
                return 0;
            const std::optional<std::string> name = MonitorName(*x, static_cast<uint32_t>(handle));
            if (!name)
                return 0;
            return CopyTextOut(CutUtf8(*name, kMonitorNameBytes), dst, size);
        },
        OnFailure::KeepText);
}
