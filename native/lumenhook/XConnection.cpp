/*
 * Opens a connection to the X server, selects its screen, looks up atoms and reads window
 * properties. Open fills the atoms before handing out the object, whose destructor disconnects.
 * ReadProperty fetches a reply that PropertyValues32 or PropertyBytes decodes; both accept its
 * null result.
 */
#include "XConnection.h"

#include <array>
#include <cstring>

namespace lumenhook {

std::unique_ptr<XConnection> XConnection::Open()
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns an object even on failure, so the error is queried separately and the
    // failed connection still needs xcb_disconnect.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    // The iterator has no random access: screen 1 of display ":0.1" takes one step. A number past
    // the last screen leaves rem at 0, and data must not be read then.
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && it.rem > 0; ++i)
        xcb_screen_next(&it);
    if (it.rem == 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    // From here the destructor disconnects. The screen points into setup data the connection owns,
    // so it is valid only as long as the object.
    std::unique_ptr<XConnection> x(new XConnection(connection, it.data));
    x->InternAtoms();
    return x;
}

XConnection::XConnection(xcb_connection_t* connection, const xcb_screen_t* screen) noexcept
    : m_connection(connection), m_screen(screen)
{
}

void XConnection::InternAtoms()
{
    static constexpr std::array<const char*, 8> named{
        "WM_STATE", "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_WINDOW_TYPE",
        "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_CLIENT_LIST_STACKING",
        "_NET_SUPPORTING_WM_CHECK"};
    // Paired with named by index, so both lists must keep the same order; a missing entry would
    // become a null pointer that is written through below.
    const std::array<xcb_atom_t*, named.size()> fields{
        &m_atoms.wmState, &m_atoms.netWmName, &m_atoms.utf8String, &m_atoms.netWmWindowType,
        &m_atoms.netWmWindowTypeNormal, &m_atoms.netWmWindowTypeDialog,
        &m_atoms.netClientListStacking, &m_atoms.netSupportingWmCheck};
    static constexpr std::array<const char*, 12> toolTypes{
        "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
        "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_SPLASH",
        "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_TOOLTIP",
        "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
        "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND"};

    std::vector<const char*> names(named.begin(), named.end());
    std::vector<xcb_atom_t*> targets(fields.begin(), fields.end());
    for (size_t i = 0; i < toolTypes.size(); ++i) {
        names.push_back(toolTypes[i]);
        targets.push_back(&m_atoms.toolWindowTypes[i]);
    }
    // All requests first, then all replies: one round trip.
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const char* name : names)
        cookies.push_back(
            xcb_intern_atom(m_connection, 1, static_cast<uint16_t>(std::strlen(name)), name));
    for (size_t i = 0; i < cookies.size(); ++i) {
        XReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookies[i], nullptr));
        // A failed reply leaves the atom at XCB_ATOM_NONE, which ReadProperty treats as a missing
        // property.
        if (reply)
            *targets[i] = reply->atom;
    }
}

XConnection::~XConnection()
{
    xcb_disconnect(m_connection);
}

bool XConnection::Broken() const
{
    return xcb_connection_has_error(m_connection) != 0;
}

XReply<xcb_get_property_reply_t> ReadProperty(const XConnection& x, xcb_window_t window,
                                              xcb_atom_t property, xcb_atom_t type,
                                              uint32_t maxBytes)
{
    if (property == XCB_ATOM_NONE)
        return nullptr;
    // The request counts 4-byte units: 511 bytes become 128 units, so up to 512 bytes can come
    // back.
    const uint32_t units = (maxBytes + 3) / 4;
    XReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        x.Get(), xcb_get_property(x.Get(), 0, window, property, type, 0, units), nullptr));
    // A property of another type passes this check, but the server sends its actual type without
    // value bytes, so it decodes as empty.
    if (!reply || reply->type == XCB_ATOM_NONE)
        return nullptr;
    return reply;
}

std::vector<uint32_t> PropertyValues32(const xcb_get_property_reply_t* reply)
{
    if (!reply || reply->format != 32)
        return {};
    const auto* values = static_cast<const uint32_t*>(
        xcb_get_property_value(const_cast<xcb_get_property_reply_t*>(reply)));
    // The length is in bytes: 12 bytes give 3 values.
    const int length = xcb_get_property_value_length(reply) / 4;
    return std::vector<uint32_t>(values, values + length);
}

std::string_view PropertyBytes(const xcb_get_property_reply_t* reply)
{
    if (!reply || reply->format != 8)
        return {};
    const auto* bytes = static_cast<const char*>(
        xcb_get_property_value(const_cast<xcb_get_property_reply_t*>(reply)));
    // The view points into the reply without a terminating null, so the caller must keep the reply
    // alive while using it.
    return std::string_view(bytes, static_cast<size_t>(xcb_get_property_value_length(reply)));
}

}  // namespace lumenhook
