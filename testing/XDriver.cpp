/*
 * Finds and controls windows of other processes over one xcb connection. The constructor either
 * stores a connection with its root window or leaves m_connection null, in which case the lookups
 * come back empty and the actions return false. WaitForWindow polls FindWindows, which filters the
 * root's children through Title and ProcessId; the id it returns is what Close, KillClient, Focus
 * and SendKeys take. Requests that act on a window are sent in checked form and their answer is
 * awaited, so true means that the server accepted the request, not that the client has reacted to
 * it.
 */
#include "XDriver.h"

#include <QElapsedTimer>
#include <QThread>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace vtest {

namespace {

// xcb hands out replies and errors as malloc'ed blocks, so they have to go back through free(),
// not delete.
struct TFree {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using TReply = std::unique_ptr<T, TFree>;

}  // namespace

XDriver::XDriver()
{
    // xcb_connect fills this in from the display string: ":0.1" gives 1.
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns an object even when it fails, and that object still has to be released
    // with xcb_disconnect.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    // The iterator runs out when the display string names a screen the server does not have; there
    // is no root window to search then.
    if (!screens.rem) {
        xcb_disconnect(connection);
        return;
    }
    m_connection = connection;
    m_root = screens.data->root;
}

XDriver::~XDriver()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

// Asks the server on each call and creates the atom if it does not exist yet. It uses m_connection
// unchecked, so callers test for null first.
uint32_t XDriver::Atom(const char* name)
{
    TReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : uint32_t(XCB_ATOM_NONE);
}

QString XDriver::Title(uint32_t window)
{
    if (!m_connection)
        return {};
    const uint32_t utf8 = Atom("UTF8_STRING");
    // The UTF-8 title wins, even when it is empty; WM_NAME is read only if the window has no
    // _NET_WM_NAME.
    for (const auto& [property, type] : {std::pair{Atom("_NET_WM_NAME"), utf8}, std::pair{uint32_t(XCB_ATOM_WM_NAME),
                                                                                        uint32_t(XCB_ATOM_ANY)}}) {
        // The length counts 32-bit units, so up to 4096 bytes of title are read.
        TReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, 1024), nullptr));
        // A missing property still yields a reply, with its type set to None.
        if (reply && reply->type != XCB_ATOM_NONE) {
            const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
            const int length = xcb_get_property_value_length(reply.get());
            return reply->type == utf8 ? QString::fromUtf8(bytes, length) : QString::fromLatin1(bytes, length);
        }
    }
    return {};
}

int64_t XDriver::ProcessId(uint32_t window)
{
    if (!m_connection)
        return 0;
    TReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    // The value length is in bytes, so one 32-bit CARDINAL gives 4; a missing property has format
    // 0 and ends here too.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return 0;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
}

std::vector<uint32_t> XDriver::FindWindows(const QString& title, int64_t pid)
{
    std::vector<uint32_t> found;
    if (!m_connection)
        return found;
    TReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
    if (!tree)
        return found;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        TReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr));
        // The reply is null when the window was destroyed after the tree was read; such a window
        // is skipped.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        if (Title(children[i]) != title)
            continue;
        if (pid > 0 && ProcessId(children[i]) != pid)
            continue;
        found.push_back(children[i]);
    }
    return found;
}

uint32_t XDriver::WaitForWindow(const QString& title, int64_t pid, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // Looks at least once, even with a timeout of 0. Of several matches it returns the one lowest
    // in the stacking order, as the server lists children from bottom to top.
    do {
        const std::vector<uint32_t> windows = FindWindows(title, pid);
        if (!windows.empty())
            return windows.front();
        QThread::msleep(20);
    } while (clock.elapsed() < timeoutMs);
    return 0;
}

bool XDriver::Close(uint32_t window)
{
    if (!m_connection)
        return false;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = Atom("WM_PROTOCOLS");
    message.data.data32[0] = Atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client selected.
    xcb_void_cookie_t cookie = xcb_send_event_checked(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                      reinterpret_cast<const char*>(&message));
    TReply<xcb_generic_error_t> error(xcb_request_check(m_connection, cookie));
    return !error;
}

bool XDriver::KillClient(uint32_t window)
{
    if (!m_connection)
        return false;
    TReply<xcb_generic_error_t> error(xcb_request_check(m_connection, xcb_kill_client_checked(m_connection, window)));
    return !error;
}

bool XDriver::Focus(uint32_t window)
{
    if (!m_connection)
        return false;
    // The server refuses the focus for a window that is not viewable, and the result is then
    // false. If the window later disappears, the focus reverts to the pointer's root.
    xcb_void_cookie_t cookie =
        xcb_set_input_focus_checked(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    TReply<xcb_generic_error_t> error(xcb_request_check(m_connection, cookie));
    return !error;
}

// Searches the keyboard map, a table with one row per key code. With a min_keycode of 8 and 7
// symbols per code, a match at index 210 is row 30, so key code 38. The column is ignored: a
// symbol that needs Shift yields its key, and the caller has to put Shift into the chord. 0 means
// not found, as X key codes start at 8.
uint8_t XDriver::KeyCode(uint32_t keySymbol)
{
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    TReply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
        m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, uint8_t(count)), nullptr));
    if (!mapping)
        return 0;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perCode = mapping->keysyms_per_keycode;
    for (int code = 0; code < count; ++code)
        for (int column = 0; column < perCode; ++column)
            if (symbols[code * perCode + column] == keySymbol)
                return uint8_t(setup->min_keycode + code);
    return 0;
}

bool XDriver::PressKeys(const std::vector<uint32_t>& keySymbols)
{
    if (!m_connection)
        return false;
    // All symbols are resolved before the first press, so an unknown one cannot leave part of the
    // chord held down.
    std::vector<uint8_t> codes;
    for (uint32_t symbol : keySymbols) {
        const uint8_t code = KeyCode(symbol);
        if (!code)
            return false;
        codes.push_back(code);
    }
    bool sent = true;
    const auto fake = [&](uint8_t type, uint8_t code) {
        TReply<xcb_generic_error_t> error(xcb_request_check(
            m_connection, xcb_test_fake_input_checked(m_connection, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0)));
        // A failure is remembered but does not stop the sequence, so the releases are still sent
        // for keys that did go down.
        sent = sent && !error;
    };
    for (uint8_t code : codes)
        fake(XCB_KEY_PRESS, code);
    for (auto code = codes.rbegin(); code != codes.rend(); ++code)
        fake(XCB_KEY_RELEASE, *code);
    xcb_flush(m_connection);
    return sent;
}

bool XDriver::SendKeys(uint32_t window, const std::vector<uint32_t>& keySymbols)
{
    // Focus waits for the server's answer, so the keys are pressed only after the focus has moved;
    // if that fails, nothing is typed into another window.
    return Focus(window) && PressKeys(keySymbols);
}

}  // namespace vtest
