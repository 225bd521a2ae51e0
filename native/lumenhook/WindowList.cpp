/*
 * Lists the top-level windows that can be captured, top of the stack first, and reads their
 * titles. Candidates come from the window manager's stacking list or, without a usable one, from
 * the root's children, each resolved to its client window. They then pass a filter on visibility,
 * type, owner and title. Windows can vanish between two requests, so a missing reply is treated as
 * an ordinary outcome throughout. Handles are plain window ids widened to pointer size.
 */
#include "WindowList.h"

#include "HandleList.h"
#include "LastError.h"
#include "Lumenhook.h"
#include "Utf8Text.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>

namespace lumenhook {

namespace {

// Titles are read into what was a 512-byte buffer with its NUL.
constexpr size_t kTitleBytes = 511;
// ICCCM's IconicState: a minimised window, which still counts as visible.
constexpr uint32_t kIconicState = 3;
// Enough for 65536 windows.
constexpr uint32_t kListBytes = 65536 * 4;

// A request on a destroyed window is answered with an error, which leaves the reply null.
bool WindowExists(const XConnection& x, xcb_window_t window)
{
    XReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        x.Get(), xcb_get_window_attributes(x.Get(), window), nullptr));
    return attributes != nullptr;
}

// The window manager's own stacking list, bottom first; nothing when no manager publishes one or
// the list was left behind by a manager that is gone.
std::optional<std::vector<uint32_t>> ManagerStackingList(const XConnection& x)
{
    // The property on the root outlives the manager that set it, but the window it names does not,
    // so that window's existence tells a live manager from a stale list.
    const std::vector<uint32_t> check = PropertyValues32(
        ReadProperty(x, x.Root(), x.Atoms().netSupportingWmCheck, XCB_ATOM_WINDOW, 4).get());
    if (check.empty() || !WindowExists(x, check.front()))
        return std::nullopt;
    XReply<xcb_get_property_reply_t> list =
        ReadProperty(x, x.Root(), x.Atoms().netClientListStacking, XCB_ATOM_WINDOW, kListBytes);
    if (!list)
        return std::nullopt;
    return PropertyValues32(list.get());
}

bool HasWmState(const XConnection& x, xcb_window_t window)
{
    return ReadProperty(x, window, x.Atoms().wmState, XCB_ATOM_ANY, 4) != nullptr;
}

std::vector<xcb_window_t> Children(const XConnection& x, xcb_window_t window)
{
    // The server lists children bottom to top. They are copied out because the array is part of
    // the reply, which is freed on return.
    XReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(x.Get(), xcb_query_tree(x.Get(), window), nullptr));
    if (!tree)
        return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
}

// A reparenting manager's frame holds the client somewhere below it: the first descendant, breadth
// first, that carries WM_STATE. A top-level window without a manager is its own client.
xcb_window_t ClientOf(const XConnection& x, xcb_window_t topLevel)
{
    if (HasWmState(x, topLevel))
        return topLevel;
    // Taking from the front and adding at the back visits the nearest levels first: for a frame
    // with children A and B, and C inside A, the order is A, B, C.
    std::deque<xcb_window_t> pending;
    for (xcb_window_t child : Children(x, topLevel))
        pending.push_back(child);
    while (!pending.empty()) {
        const xcb_window_t window = pending.front();
        pending.pop_front();
        if (HasWmState(x, window))
            return window;
        for (xcb_window_t child : Children(x, window))
            pending.push_back(child);
    }
    // Nothing below carries the property, so the window stands for itself and the later filter
    // decides on it.
    return topLevel;
}

// Top-level client windows, top of the stacking order first.
std::vector<xcb_window_t> ClientsTopFirst(const XConnection& x)
{
    std::vector<xcb_window_t> clients;
    if (std::optional<std::vector<uint32_t>> stacking = ManagerStackingList(x)) {
        // A stacking list of 1, 2, 3 has 3 on top and becomes 3, 2, 1.
        clients.assign(stacking->rbegin(), stacking->rend());
        return clients;
    }
    const std::vector<xcb_window_t> children = Children(x, x.Root());
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        clients.push_back(ClientOf(x, *it));
    return clients;
}

// Whether the first window type the window names that this list knows marks a tool window.
bool IsToolWindowType(const XAtoms& atoms, const std::vector<uint32_t>& types)
{
    // Types are listed in order of preference, so the first known one decides: normal before a
    // tool type gives false, an unknown type before a tool type gives true. NONE is skipped
    // because it would match any atom in the tables that is itself NONE.
    for (uint32_t type : types) {
        if (type == XCB_ATOM_NONE)
            continue;
        if (type == atoms.netWmWindowTypeNormal || type == atoms.netWmWindowTypeDialog)
            return false;
        if (std::find(atoms.toolWindowTypes.begin(), atoms.toolWindowTypes.end(), type) !=
            atoms.toolWindowTypes.end())
            return true;
    }
    return false;
}

// The tests that share the first round trip run before the title is read, since the title costs
// another one.
bool IsCaptureWindow(const XConnection& x, xcb_window_t window)
{
    const XAtoms& atoms = x.Atoms();
    xcb_connection_t* c = x.Get();
    // One round trip for everything but the title.
    const auto attributesCookie = xcb_get_window_attributes(c, window);
    // Property lengths count units of four bytes: 1 fetches just the state value, and 32 below
    // fetches up to 32 types.
    const auto stateCookie = xcb_get_property(c, 0, window, atoms.wmState, XCB_ATOM_ANY, 0, 1);
    const auto typeCookie =
        xcb_get_property(c, 0, window, atoms.netWmWindowType, XCB_ATOM_ATOM, 0, 32);
    const auto ownerCookie =
        xcb_get_property(c, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1);
    // All four replies are collected before the first return, as an unclaimed reply would stay
    // queued in the connection.
    XReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, attributesCookie, nullptr));
    XReply<xcb_get_property_reply_t> state(xcb_get_property_reply(c, stateCookie, nullptr));
    XReply<xcb_get_property_reply_t> type(xcb_get_property_reply(c, typeCookie, nullptr));
    XReply<xcb_get_property_reply_t> owner(xcb_get_property_reply(c, ownerCookie, nullptr));
    if (!attributes)
        return false;  // gone meanwhile

    // A minimised window is normally unmapped, so the map state alone would drop it. An unmapped
    // window in any other state is left out.
    const std::vector<uint32_t> stateValues = PropertyValues32(state.get());
    const bool iconic = !stateValues.empty() && stateValues.front() == kIconicState;
    if (attributes->map_state != XCB_MAP_STATE_VIEWABLE && !iconic)
        return false;
    // Override-redirect windows bypass the window manager, as menus and tooltips do.
    if (attributes->override_redirect || IsToolWindowType(atoms, PropertyValues32(type.get())))
        return false;
    // An owner of NONE counts as no owner, the same as an absent property.
    const std::vector<uint32_t> ownerValues = PropertyValues32(owner.get());
    if (!ownerValues.empty() && ownerValues.front() != XCB_WINDOW_NONE)
        return false;
    return !ReadWindowTitle(x, window).empty();
}

}  // namespace

xcb_window_t WindowFromHandle(const void* handle)
{
    // Window ids have 32 bits. A larger value becomes NONE instead of being truncated: 0x100000001
    // would otherwise pass for window 1.
    const auto value = reinterpret_cast<uintptr_t>(handle);
    return value <= UINT32_MAX ? static_cast<xcb_window_t>(value) : xcb_window_t{XCB_WINDOW_NONE};
}

void* HandleFromWindow(xcb_window_t window)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(window));
}

std::vector<xcb_window_t> ListCaptureWindows(const XConnection& x, size_t limit)
{
    std::vector<xcb_window_t> windows;
    windows.reserve(256);
    for (xcb_window_t window : ClientsTopFirst(x)) {
        // A limit of 0 means no limit. Testing it first spares the requests for a window that
        // would not be added.
        if (limit > 0 && windows.size() >= limit)
            break;
        if (IsCaptureWindow(x, window))
            windows.push_back(window);
    }
    return windows;
}

std::string ReadWindowTitle(const XConnection& x, xcb_window_t window)
{
    xcb_connection_t* c = x.Get();
    const XAtoms& atoms = x.Atoms();
    // (511 + 1) / 4 is 128 units, or 512 bytes: one more than is kept, so CutUtf8 can see whether
    // the cut at 511 falls inside a character.
    constexpr uint32_t units = (kTitleBytes + 1) / 4;
    const auto netNameCookie =
        xcb_get_property(c, 0, window, atoms.netWmName, atoms.utf8String, 0, units);
    const auto nameCookie = xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, units);
    XReply<xcb_get_property_reply_t> netName(xcb_get_property_reply(c, netNameCookie, nullptr));
    XReply<xcb_get_property_reply_t> name(xcb_get_property_reply(c, nameCookie, nullptr));

    const std::string_view utf8 = PropertyBytes(netName.get());
    if (!utf8.empty())
        return std::string(CutUtf8(utf8, kTitleBytes));
    // The older name property is used only when the UTF-8 one is empty or absent. Its type tells
    // whether the bytes are UTF-8 already; otherwise they are taken as Latin-1.
    const std::string_view bytes = PropertyBytes(name.get());
    if (name && name->type == atoms.utf8String && atoms.utf8String != XCB_ATOM_NONE)
        return std::string(CutUtf8(bytes, kTitleBytes));
    // Cut again after the conversion, which can double the length: 511 bytes of E9 grow to 1022
    // and are cut to 510, since byte 511 is the second half of a character.
    return std::string(CutUtf8(Latin1ToUtf8(bytes.substr(0, kTitleBytes)), kTitleBytes));
}

}  // namespace lumenhook

using namespace lumenhook;

LUMENHOOK_EXPORT int32_t WGC_EnumCaptureWindows(HWND* dst, int32_t capacity, int32_t* count)
{
    return ListOnDisplay(dst, capacity, count, ListCaptureWindows, HandleFromWindow);
}

LUMENHOOK_EXPORT int32_t WGC_GetWindowTitle(HWND hwnd, char* dst, int32_t size)
{
    return Guarded(
        0,
        [&]() -> int32_t {
            const xcb_window_t window = WindowFromHandle(hwnd);
            if (!dst || size < 1)
                return 0;
            // Emptied before the handle and the display are tried, so the caller finds a
            // terminated string even when 0 is returned for a bad handle or a display that does
            // not open.
            dst[0] = '\0';
            if (window == XCB_WINDOW_NONE)
                return 0;
            const std::unique_ptr<XConnection> x = XConnection::Open();
            if (!x)
                return 0;
            return CopyTextOut(ReadWindowTitle(*x, window), dst, size);
        },
        OnFailure::KeepText);
}
