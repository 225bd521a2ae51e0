#pragma once
// One XCB connection to the display named by DISPLAY, with RAII holders for replies and the
// property reads that the window and monitor lists share. Each capture or list call opens its own
// connection, so nothing here is shared between threads.

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace lumenhook {

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

// An XCB reply, freed with free() as XCB asks.
template <typename Reply>
using XReply = std::unique_ptr<Reply, FreeDeleter>;

// The atoms the lists read. Interned with only-if-exists: an atom that no client created yet is
// XCB_ATOM_NONE, and no window can carry a property of that name.
struct XAtoms {
    xcb_atom_t wmState = XCB_ATOM_NONE;
    xcb_atom_t netWmName = XCB_ATOM_NONE;
    xcb_atom_t utf8String = XCB_ATOM_NONE;
    xcb_atom_t netWmWindowType = XCB_ATOM_NONE;
    xcb_atom_t netWmWindowTypeNormal = XCB_ATOM_NONE;
    xcb_atom_t netWmWindowTypeDialog = XCB_ATOM_NONE;
    xcb_atom_t netClientListStacking = XCB_ATOM_NONE;
    xcb_atom_t netSupportingWmCheck = XCB_ATOM_NONE;
    // The window types that mark a tool window (everything but NORMAL and DIALOG).
    std::array<xcb_atom_t, 12> toolWindowTypes{};
};

class XConnection {
public:
    // Null when the display cannot be opened.
    static std::unique_ptr<XConnection> Open();
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    xcb_connection_t* Get() const { return m_connection; }
    const xcb_screen_t& Screen() const { return *m_screen; }
    xcb_window_t Root() const { return m_screen->root; }
    const XAtoms& Atoms() const { return m_atoms; }
    // True once the connection broke (the server went away).
    bool Broken() const;

private:
    XConnection(xcb_connection_t* connection, const xcb_screen_t* screen) noexcept;
    void InternAtoms();

    xcb_connection_t* m_connection;
    const xcb_screen_t* m_screen;
    XAtoms m_atoms;
};

// Reads a property of at most maxBytes bytes (rounded up to whole 32-bit units); null when the
// window is gone or has no such property. type XCB_ATOM_ANY accepts every type.
XReply<xcb_get_property_reply_t> ReadProperty(const XConnection& x, xcb_window_t window,
                                              xcb_atom_t property, xcb_atom_t type,
                                              uint32_t maxBytes);

// The 32-bit values of a property of format 32 (windows, atoms, cardinals); empty when missing.
std::vector<uint32_t> PropertyValues32(const xcb_get_property_reply_t* reply);
// The bytes of a property of format 8; empty when missing.
std::string_view PropertyBytes(const xcb_get_property_reply_t* reply);

}  // namespace lumenhook
