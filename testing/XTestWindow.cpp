/*
 * Owns an X window that tests can map, raise, iconify, resize, paint with known pixels and
 * destroy. An event thread repaints the window on exposure, tracks its size and counts events;
 * WaitFor sleeps until that count changes, then tests its condition again, and the state-changing
 * methods use it to return only when the effect shows or time runs out. Between StartFlipping and
 * StopFlipping a second thread recolours a square and raises the same count. m_paintMutex guards
 * what is drawn, m_eventMutex the count and m_flipMutex the stop flag.
 */
#include "XTestWindow.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

namespace vtest {

namespace {

// xcb replies are malloc'ed, so the deleter is free(). A null reply is fine here: unique_ptr does
// not call its deleter for null.
template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&free)>;

template <typename Reply>
Owned<Reply> Own(Reply* reply)
{
    return Owned<Reply>(reply, &free);
}

// ICCCM window states.
constexpr uint32_t kNormalState = 1;
constexpr uint32_t kIconicState = 3;
// The largest PutImage request without BIG-REQUESTS is 256 KiB; stay well below.
constexpr size_t kImageBandBytes = 200000;

// Converts UTF-8 for WM_NAME, whose STRING type holds Latin-1. The bytes C3 A9 give length 2 and
// (0x03 << 6) | 0x29 = 0xE9, which fits one byte; E2 82 AC gives 0x20AC, which does not and
// becomes '?'.
std::string Latin1Of(const std::string& utf8)
{
    std::string latin1;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three
        // and 0x07 for four.
        uint32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
        // The size check keeps a sequence cut off at the end of the string from being read past
        // its end.
        for (int k = 1; k < length && i + k < utf8.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        latin1.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
        i += static_cast<size_t>(length);
    }
    return latin1;
}

}  // namespace

// Encodes the position in the colour, so that a captured pixel tells where it came from. The low 8
// bits of x and y go to red and green, the next 4 bits of each share blue: (300, 600) gives red
// 44, green 88 and blue 0x12, so 0x2C5812. Colours are unique within 4096 by 4096 pixels and
// repeat beyond that.
uint32_t XTestWindow::PatternPixel(int x, int y)
{
    const uint32_t red = static_cast<uint32_t>(x) & 0xFF;
    const uint32_t green = static_cast<uint32_t>(y) & 0xFF;
    const uint32_t blue = (((static_cast<uint32_t>(x) >> 8) & 0xF) << 4) |
                          ((static_cast<uint32_t>(y) >> 8) & 0xF);
    return (red << 16) | (green << 8) | blue;
}

XTestWindow::XTestWindow(const XTestWindowOptions& options)
{
    m_connection = xcb_connect(nullptr, nullptr);
    // The failed connection object stays in m_connection for the destructor to release. No event
    // thread is started on this path.
    if (xcb_connection_has_error(m_connection)) {
        m_error = "cannot open the display";
        return;
    }
    m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    m_colour = options.colour;
    m_overrideRedirect = options.overrideRedirect;
    m_width = options.width;
    m_height = options.height;

    m_window = xcb_generate_id(m_connection);
    // The server reads the values in ascending order of their mask bits: back pixel,
    // override-redirect, event mask. The three event kinds drive repainting, size tracking and the
    // wake-ups of WaitFor.
    const uint32_t values[] = {options.colour, options.overrideRedirect ? 1u : 0u,
                               XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                   XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, m_screen->root,
                      static_cast<int16_t>(options.x), static_cast<int16_t>(options.y),
                      static_cast<uint16_t>(options.width), static_cast<uint16_t>(options.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);

    SetTitleProperties(options.title, options.titleProperties);
    // WM_CLASS is two strings, instance and class, each ended by a null byte. sizeof counts the
    // final one too, giving 18 bytes where strlen would stop at 5.
    const char wmClass[] = "vtest\0XTestWindow";
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLASS,
                        XCB_ATOM_STRING, 8, sizeof wmClass, wmClass);
    const uint32_t pid = static_cast<uint32_t>(getpid());
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, Atom("_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
    // Size hints with a user-given position and size, so that a window manager places it as asked.
    std::array<uint32_t, 18> hints{};
    hints[0] = 1 | 2 | 4 | 8;  // USPosition, USSize, PPosition, PSize
    hints[1] = static_cast<uint32_t>(options.x);
    hints[2] = static_cast<uint32_t>(options.y);
    hints[3] = static_cast<uint32_t>(options.width);
    hints[4] = static_cast<uint32_t>(options.height);
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, hints.size(), hints.data());
    if (options.transientFor != XCB_WINDOW_NONE)
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window,
                            XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &options.transientFor);
    if (!options.windowType.empty()) {
        const xcb_atom_t type = Atom(options.windowType);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window,
                            Atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &type);
    }

    m_gc = xcb_generate_id(m_connection);
    // The window's graphics context is shared by all painting, so Paint sets the foreground anew
    // before each fill.
    xcb_create_gc(m_connection, m_gc, m_window, 0, nullptr);

    // Root property changes wake WaitFor when the window manager restacks or lists windows.
    const uint32_t rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Event masks are kept per client, so this selection does not disturb what a window manager
    // selected on the root.
    xcb_change_window_attributes(m_connection, m_screen->root, XCB_CW_EVENT_MASK, &rootMask);

    // A window that is never mapped and serves only as the address of the destructor's wake-up
    // message. It is separate from m_window, so the event thread can still be woken after Destroy.
    m_wakeWindow = xcb_generate_id(m_connection);
    const uint32_t wakeValues[] = {1};
    xcb_create_window(m_connection, 0, m_wakeWindow, m_screen->root, -10, -10, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                      wakeValues);
    // Makes the server work through all the requests above, so a connection broken by now is
    // noticed before the thread starts.
    Sync();
    if (xcb_connection_has_error(m_connection)) {
        m_error = "the display closed the connection";
        return;
    }
    // Started last, since the thread uses the window, the graphics context and the size fields
    // from its first event on.
    m_eventThread = std::thread([this] { EventLoop(); });
}

// Both threads use the connection, so they have to be joined before it is closed.
XTestWindow::~XTestWindow()
{
    StopFlipping();
    if (m_eventThread.joinable()) {
        // Set before the message is sent: the loop tests the flag after handling each event, so
        // the wake-up finds it true.
        m_stopping = true;
        xcb_client_message_event_t wake{};
        wake.response_type = XCB_CLIENT_MESSAGE;
        wake.format = 32;
        wake.window = m_wakeWindow;
        wake.type = XCB_ATOM_NOTICE;
        // An empty event mask sends the event to the window's creator, which is this connection,
        // and that ends the blocking xcb_wait_for_event.
        xcb_send_event(m_connection, 0, m_wakeWindow, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&wake));
        xcb_flush(m_connection);
        m_eventThread.join();
    }
    if (m_connection)
        xcb_disconnect(m_connection);
}

xcb_atom_t XTestWindow::Atom(const std::string& name)
{
    auto reply = Own(xcb_intern_atom_reply(
        m_connection,
        xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Writes one or both title properties, so a test can present a window that has only the old or
// only the new one. A property left out here is not deleted, so an earlier value would stay.
void XTestWindow::SetTitleProperties(const std::string& title, TitleProperties which)
{
    if (which != TitleProperties::WmNameOnly)
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, Atom("_NET_WM_NAME"),
                            Atom("UTF8_STRING"), 8, static_cast<uint32_t>(title.size()), title.data());
    if (which != TitleProperties::NetWmNameOnly) {
        const std::string latin1 = Latin1Of(title);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME,
                            XCB_ATOM_STRING, 8, static_cast<uint32_t>(latin1.size()), latin1.data());
    }
}

void XTestWindow::SetTitle(const std::string& title)
{
    SetTitleProperties(title, TitleProperties::Both);
    Sync();
}

// Waits until the server has processed everything sent before. It handles a client's requests in
// order, so the answer to this cheap query proves that the earlier ones are done.
void XTestWindow::Sync()
{
    free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

// Runs on m_eventThread until the destructor sets m_stopping or the connection breaks, when
// xcb_wait_for_event returns null.
void XTestWindow::EventLoop()
{
    while (xcb_generic_event_t* event = xcb_wait_for_event(m_connection)) {
        // The top bit marks events sent by another client through SendEvent; without it they
        // compare equal to the server's own.
        const uint8_t type = event->response_type & 0x7F;
        // Exposed areas arrive as a series of events whose count falls to 0. Painting on the last
        // one repaints the whole window once per series.
        if (type == XCB_EXPOSE && reinterpret_cast<xcb_expose_event_t*>(event)->count == 0) {
            // Synced, so that a WaitFor woken by this event sees the repainted pixels.
            PaintAndSync();
            ++m_exposures;
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            const auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
            if (configure->window == m_window) {
                m_width = configure->width;
                m_height = configure->height;
            }
        }
        free(event);
        {
            // Counted only after the event's effects are in place, so a WaitFor woken by it sees
            // the new size or exposure count.
            std::lock_guard lock(m_eventMutex);
            ++m_events;
        }
        m_eventSeen.notify_all();
        if (m_stopping)
            break;
    }
}

// Returns true once the condition holds. It is tested at the start, after events or flips, and a
// last time at the deadline, so a change that causes neither may be noticed only then. The
// condition runs on the caller's thread.
bool XTestWindow::WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The count is read before the condition is tested. An event that arrives during the test
        // makes m_events differ from seen, so the wait below ends at once and no wake-up is lost.
        uint64_t seen;
        {
            std::lock_guard lock(m_eventMutex);
            seen = m_events;
        }
        if (condition())
            return true;
        std::unique_lock lock(m_eventMutex);
        if (!m_eventSeen.wait_until(lock, deadline, [&] { return m_events != seen; })) {
            // The condition may ask the server and take time, so it runs without the mutex that
            // the event thread needs for counting.
            lock.unlock();
            return condition();
        }
    }
}

// Reads a property of 32-bit items. A property that is missing or has another item size gives an
// empty list, as does a failed request. The request's length is in 32-bit units, the reply's in
// bytes, hence the division by 4.
std::vector<uint32_t> XTestWindow::Property32(xcb_window_t window, xcb_atom_t property)
{
    auto reply = Own(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, property, XCB_ATOM_ANY, 0, 65536),
        nullptr));
    if (!reply || reply->format != 32)
        return {};
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

// Relies on the root property that an EWMH window manager sets to announce itself.
bool XTestWindow::WindowManagerRuns()
{
    return !Property32(m_screen->root, Atom("_NET_SUPPORTING_WM_CHECK")).empty();
}

// A failed query, such as one after Destroy, counts as unmapped.
uint8_t XTestWindow::MapState()
{
    auto attributes = Own(xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, m_window), nullptr));
    return attributes ? attributes->map_state : uint8_t{XCB_MAP_STATE_UNMAPPED};
}

bool XTestWindow::InManagerList()
{
    const std::vector<uint32_t> list =
        Property32(m_screen->root, Atom("_NET_CLIENT_LIST_STACKING"));
    return std::find(list.begin(), list.end(), m_window) != list.end();
}

bool XTestWindow::Map()
{
    xcb_map_window(m_connection, m_window);
    xcb_flush(m_connection);
    // A managed window also waits for its place in the manager's stacking list.
    const bool listed = !m_overrideRedirect && WindowManagerRuns();
    if (!WaitFor([&] {
            return MapState() == XCB_MAP_STATE_VIEWABLE && (!listed || InManagerList());
        }))
        return false;
    // Drawing into a window that is not viewable is lost, so the content is painted only now.
    PaintAndSync();
    return true;
}

// Returns once the window is unmapped and, under a window manager, once the manager has let go of
// it as well.
bool XTestWindow::Unmap()
{
    xcb_unmap_window(m_connection, m_window);
    const bool managed = WindowManagerRuns();
    if (managed) {
        // ICCCM withdrawal: the synthetic UnmapNotify also reaches a manager of an iconified window.
        xcb_unmap_notify_event_t notify{};
        notify.response_type = XCB_UNMAP_NOTIFY;
        notify.event = m_screen->root;
        notify.window = m_window;
        xcb_send_event(m_connection, 0, m_screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&notify));
    }
    xcb_flush(m_connection);
    const xcb_atom_t wmState = Atom("WM_STATE");
    return WaitFor([&] {
        if (MapState() != XCB_MAP_STATE_UNMAPPED)
            return false;
        if (!managed)
            return true;
        const std::vector<uint32_t> state = Property32(m_window, wmState);
        // A manager withdraws a window by removing WM_STATE or by setting it to 0. While the state
        // is 1 or 3, the manager still holds the window as normal or iconified.
        const bool withdrawn =
            state.empty() || (state.front() != kNormalState && state.front() != kIconicState);
        return withdrawn && !InManagerList();
    });
}

// Both ways of checking read a list ordered from bottom to top, so the window is on top when it
// comes last. Under a manager the list of client windows is used, because the root's children may
// then be the manager's frames.
bool XTestWindow::Raise()
{
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(m_connection, m_window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_flush(m_connection);
    if (WindowManagerRuns()) {
        const xcb_atom_t stacking = Atom("_NET_CLIENT_LIST_STACKING");
        return WaitFor([&] {
            const std::vector<uint32_t> list = Property32(m_screen->root, stacking);
            return !list.empty() && list.back() == m_window;
        });
    }
    return WaitFor([&] {
        auto tree = Own(xcb_query_tree_reply(
            m_connection, xcb_query_tree(m_connection, m_screen->root), nullptr));
        const int n = tree ? xcb_query_tree_children_length(tree.get()) : 0;
        return n > 0 && xcb_query_tree_children(tree.get())[n - 1] == m_window;
    });
}

// Asks the window manager through a message to the root, as ICCCM prescribes, and waits for the
// manager to record the iconic state in WM_STATE. Without a manager nobody answers, and the wait
// ends in false.
bool XTestWindow::Iconify()
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = m_window;
    message.type = Atom("WM_CHANGE_STATE");
    message.data.data32[0] = kIconicState;
    xcb_send_event(m_connection, 0, m_screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(m_connection);
    const xcb_atom_t wmState = Atom("WM_STATE");
    return WaitFor([&] {
        const std::vector<uint32_t> state = Property32(m_window, wmState);
        return !state.empty() && state.front() == kIconicState;
    });
}

bool XTestWindow::Resize(int width, int height)
{
    const uint32_t size[] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    xcb_configure_window(m_connection, m_window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         size);
    xcb_flush(m_connection);
    // m_width and m_height change in EventLoop when the server reports the new size. Waiting for
    // them makes the paint below cover the new area; a manager that grants another size leads to
    // false.
    if (!WaitFor([&] { return m_width == width && m_height == height; }))
        return false;
    PaintAndSync();
    return true;
}

bool XTestWindow::Destroy()
{
    // The flip thread draws into the window, so it has to end first.
    StopFlipping();
    {
        // Destroying and setting the flag under the paint mutex keeps the event thread from
        // painting between the two; Paint does nothing once the flag is set.
        std::lock_guard lock(m_paintMutex);
        xcb_destroy_window(m_connection, m_window);
        m_destroyed = true;
    }
    Sync();
    return !xcb_connection_has_error(m_connection);
}

void XTestWindow::PaintSolid(uint32_t rgb)
{
    {
        // The lock ends with this block, because PaintAndSync takes the same mutex.
        std::lock_guard lock(m_paintMutex);
        m_fill = Fill::Solid;
        m_colour = rgb;
    }
    PaintAndSync();
}

void XTestWindow::PaintPattern()
{
    {
        std::lock_guard lock(m_paintMutex);
        m_fill = Fill::Pattern;
    }
    PaintAndSync();
}

void XTestWindow::PaintAndSync()
{
    {
        std::lock_guard lock(m_paintMutex);
        Paint();
    }
    // Waits outside the lock, so the round trip to the server does not hold up another thread that
    // wants to paint.
    Sync();
}

// Draws the fill and then the square. The caller holds m_paintMutex, which also keeps the requests
// that set the shared foreground colour and fill with it together.
void XTestWindow::Paint()
{
    if (m_destroyed)
        return;
    // Copied once, since the event thread may change the size while a pattern is being built.
    const int width = m_width;
    const int height = m_height;
    if (m_fill == Fill::Solid) {
        xcb_change_gc(m_connection, m_gc, XCB_GC_FOREGROUND, &m_colour);
        const xcb_rectangle_t all{0, 0, static_cast<uint16_t>(width), static_cast<uint16_t>(height)};
        xcb_poly_fill_rectangle(m_connection, m_window, m_gc, 1, &all);
    } else {
        // Splits the pattern into bands that fit one request. At 1920 by 1080 a row takes 7680
        // bytes, so a band has 26 rows; 41 full bands cover 1066 rows and the last takes 14. A row
        // of more than 200000 bytes gives 0 here, which is raised to 1 so that the loop advances.
        const int bandRows = std::max(1, static_cast<int>(kImageBandBytes / (width * 4u)));
        std::vector<uint32_t> band;
        for (int top = 0; top < height; top += bandRows) {
            const int rows = std::min(bandRows, height - top);
            band.resize(static_cast<size_t>(width) * rows);
            // The pattern follows window coordinates, hence top + y; with y alone it would start
            // again in every band.
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < width; ++x)
                    band[static_cast<size_t>(y) * width + x] = PatternPixel(x, top + y);
            xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, m_gc,
                          static_cast<uint16_t>(width), static_cast<uint16_t>(rows), 0,
                          static_cast<int16_t>(top), 0, m_screen->root_depth,
                          static_cast<uint32_t>(band.size() * 4),
                          reinterpret_cast<const uint8_t*>(band.data()));
        }
    }
    // Painted over the fill each time, so an exposure does not erase it. StopFlipping leaves the
    // square on, in the colour it last had.
    if (m_square.on) {
        const uint32_t colour = m_square.showingB ? m_square.colourB : m_square.colourA;
        xcb_change_gc(m_connection, m_gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t square{static_cast<int16_t>(m_square.x),
                                     static_cast<int16_t>(m_square.y),
                                     static_cast<uint16_t>(m_square.size),
                                     static_cast<uint16_t>(m_square.size)};
        xcb_poly_fill_rectangle(m_connection, m_window, m_gc, 1, &square);
    }
}

void XTestWindow::StartFlipping(int x, int y, int size, uint32_t colourA, uint32_t colourB,
                                int intervalMs)
{
    // Ends an earlier run first: assigning to a std::thread that is still joinable terminates the
    // program.
    StopFlipping();
    {
        std::lock_guard lock(m_paintMutex);
        m_square = Square{true, x, y, size, colourA, colourB, false, intervalMs};
    }
    // Shows colour A before the thread starts, so the first flip is from A to B, one interval
    // later.
    PaintAndSync();
    m_flips = 0;
    {
        std::lock_guard lock(m_flipMutex);
        m_flipStop = false;
    }
    m_flipThread = std::thread([this] { FlipLoop(); });
}

// Does nothing when no flipping runs. Otherwise it returns after a flip in progress has finished,
// since FlipLoop gives up m_flipMutex only while it waits.
void XTestWindow::StopFlipping()
{
    if (!m_flipThread.joinable())
        return;
    {
        std::lock_guard lock(m_flipMutex);
        m_flipStop = true;
    }
    m_flipWake.notify_all();
    m_flipThread.join();
}

// Flips until StopFlipping sets m_flipStop; the wait returns false at each due time and true on
// the stop. The lock order is m_flipMutex, then m_paintMutex or m_eventMutex, and has to stay so.
void XTestWindow::FlipLoop()
{
    const auto interval = std::chrono::milliseconds(m_square.intervalMs);
    auto next = std::chrono::steady_clock::now() + interval;
    std::unique_lock lock(m_flipMutex);
    while (!m_flipWake.wait_until(lock, next, [this] { return m_flipStop; })) {
        {
            std::lock_guard paintLock(m_paintMutex);
            m_square.showingB = !m_square.showingB;
            Paint();
        }
        Sync();
        // Counted after Sync, so m_flips includes only flips the server has already drawn.
        ++m_flips;
        {
            // Drawing causes no X event that would wake WaitFor, so the flip raises the event
            // count itself.
            std::lock_guard eventLock(m_eventMutex);
            ++m_events;
        }
        m_eventSeen.notify_all();
        // Advances from the due time, not from now, so the pace does not drift: with 100 ms and a
        // flip that takes 30 ms, flips still start at 100, 200 and 300. Late flips are caught up
        // without a pause.
        next += interval;
    }
}

// Gives the window a square cursor of one colour. A one-bit pixmap filled with ones serves as both
// source and mask, so each of its pixels is opaque and in the foreground colour; the hotspot is
// the top left corner.
void XTestWindow::SetCursorColour(uint32_t rgb, int size)
{
    const xcb_pixmap_t shape = xcb_generate_id(m_connection);
    xcb_create_pixmap(m_connection, 1, shape, m_window, static_cast<uint16_t>(size),
                      static_cast<uint16_t>(size));
    const xcb_gcontext_t gc = xcb_generate_id(m_connection);
    const uint32_t one = 1;
    xcb_create_gc(m_connection, gc, shape, XCB_GC_FOREGROUND, &one);
    const xcb_rectangle_t all{0, 0, static_cast<uint16_t>(size), static_cast<uint16_t>(size)};
    xcb_poly_fill_rectangle(m_connection, shape, gc, 1, &all);
    const xcb_cursor_t cursor = xcb_generate_id(m_connection);
    // Widens 8 bits to the 16 that X colours use: 0xFF becomes 0xFFFF and 0x80 becomes 0x8080. A
    // shift by 8 would leave full white short at 0xFF00.
    const auto channel = [](uint32_t value) { return static_cast<uint16_t>((value & 0xFF) * 257); };
    xcb_create_cursor(m_connection, cursor, shape, shape, channel(rgb >> 16), channel(rgb >> 8),
                      channel(rgb), 0, 0, 0, 0, 0);
    xcb_change_window_attributes(m_connection, m_window, XCB_CW_CURSOR, &cursor);
    // Frees only this client's handles: the server keeps the cursor for as long as the window uses
    // it.
    xcb_free_cursor(m_connection, cursor);
    xcb_free_gc(m_connection, gc);
    xcb_free_pixmap(m_connection, shape);
    Sync();
}

}  // namespace vtest
