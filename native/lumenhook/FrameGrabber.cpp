/*
 * Reads frames of a window, a monitor or the whole screen from the X server into BGRA rows. Open
 * connects, checks the extensions, sets up the drawable and its damage tracking, and tries to
 * share memory with the server. After that the caller alternates ReadEvents, which turns X events
 * into flags, with Grab, which clears the damage, reads the pixels and optionally blends the
 * cursor in. The frame keeps the size found by Open: a window that grows is cropped, one that
 * shrinks is padded with black.
 */
#include "FrameGrabber.h"

#include "LastError.h"
#include "MonitorList.h"
#include "SupportTest.h"
#include "WindowList.h"

#include <xcb/composite.h>
#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace lumenhook {

// A null error is allowed, since a broken connection gives neither reply nor error; the text then
// ends with the request's name. Otherwise it reads like "X request failed: GetImage (error 8)".
std::string RequestFailedText(const char* request, const xcb_generic_error_t* error)
{
    std::string text = std::string("X request failed: ") + request;
    if (error)
        text += " (error " + std::to_string(error->error_code) + ")";
    return text;
}

CaptureTarget CaptureTarget::Window(const void* hwnd)
{
    return {Kind::Window, WindowFromHandle(hwnd)};
}

// A handle too large for 32 bits becomes id 0, which Open refuses, instead of being cut down to
// the id of some other monitor.
CaptureTarget CaptureTarget::Monitor(const void* hmonitor)
{
    const auto value = reinterpret_cast<uintptr_t>(hmonitor);
    return {Kind::Monitor, value <= UINT32_MAX ? static_cast<uint32_t>(value) : 0};
}

namespace {

// A request's reply, or the error the server sent instead.
template <typename Cookie, typename Reply>
std::pair<XReply<Reply>, XReply<xcb_generic_error_t>> Fetch(
    xcb_connection_t* c, Cookie cookie,
    Reply* (*reply)(xcb_connection_t*, Cookie, xcb_generic_error_t**))
{
    // XCB hands over both reply and error as allocated memory that the caller must free, so both
    // get an owner at once. Both are null when the connection is broken.
    xcb_generic_error_t* error = nullptr;
    XReply<Reply> result(reply(c, cookie, &error));
    return {std::move(result), XReply<xcb_generic_error_t>(error)};
}

// Costs a round trip. The cookie must come from a _checked request: the error of an unchecked one
// arrives in the event queue instead.
void Check(xcb_connection_t* c, xcb_void_cookie_t cookie, const char* request)
{
    XReply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
    if (error)
        throw CaptureFailure(RequestFailedText(request, error.get()));
}

// The result belongs to XCB's cache, so unlike a reply it is not freed.
const xcb_query_extension_reply_t* RequireExtension(xcb_connection_t* c, xcb_extension_t* extension,
                                                    const char* name)
{
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
    if (!data || !data->present)
        throw CaptureFailure(std::string("X extension missing: ") + name);
    return data;
}

// File descriptors travel only over a local socket.
bool IsLocalSocket(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
           address.ss_family == AF_UNIX;
}

// Edges are half-open: spans 0 to 10 and 10 to 20 touch but do not meet.
bool RectanglesMeet(int ax, int ay, int aw, int ah, int bx, int by, int bw, int bh)
{
    return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

// Premultiplied "over": the cursor's channel plus what its alpha leaves of the frame's.
uint8_t Over(uint32_t source, uint32_t alpha, uint8_t destination)
{
    // The 127 rounds the division to the nearest value. Source 64 with alpha 128 over 200 gives 64
    // + 25527 / 255 = 64 + 100 = 164. The clamp below matters for a pixel whose colour exceeds its
    // alpha.
    const uint32_t value = source + (destination * (255 - alpha) + 127) / 255;
    return static_cast<uint8_t>(std::min<uint32_t>(value, 255));
}

}  // namespace

// The grab segment, attached to the server: a memfd passed to it, or a SysV segment that is
// already marked for removal, so that nothing is left behind even when the process crashes.
struct FrameGrabber::Segment {
    // Borrowed: the segment must be destroyed while the connection is open, as its destructor
    // sends the detach over it.
    xcb_connection_t* connection = nullptr;
    // Goes back to 0 when the server refuses the attach, so that no detach is sent for an id it
    // does not know.
    xcb_shm_seg_t id = 0;
    uint8_t* data = nullptr;
    size_t size = 0;
    // Decides how data is released: shmdt for SysV memory, munmap for a mapping.
    bool sysv = false;

    ~Segment()
    {
        if (id)
            xcb_shm_detach(connection, id);
        if (data && sysv)
            shmdt(data);
        else if (data)
            munmap(data, size);
    }
};

FrameGrabber::FrameGrabber(std::unique_ptr<XConnection> x) : m_x(std::move(x)) {}

FrameGrabber::~FrameGrabber()
{
    xcb_connection_t* c = m_x->Get();
    // Done by hand because members are destroyed only after this body, and the detach has to
    // precede the round trip at its end.
    m_segment.reset();
    // Destroying a window also ends its damage object and its redirection, so both requests are
    // left out once the window is gone.
    if (m_damage != XCB_NONE && !m_destroyed)
        xcb_damage_destroy(c, m_damage);
    if (m_parts != XCB_NONE)
        xcb_xfixes_destroy_region(c, m_parts);
    if (m_pixmap != XCB_NONE)
        xcb_free_pixmap(c, m_pixmap);
    if (m_redirected && !m_destroyed)
        xcb_composite_unredirect_window(c, m_window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    // Round trip, so that the server has carried everything out before the connection closes.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Throws CaptureFailure when a needed step fails. The grabber is owned from the start, so a throw
// part way runs its destructor, which releases what exists by then.
std::unique_ptr<FrameGrabber> FrameGrabber::Open(const CaptureTarget& target)
{
    std::unique_ptr<XConnection> x = XConnection::Open();
    if (!x)
        throw CaptureFailure("Cannot open X display");
    std::unique_ptr<FrameGrabber> grabber(new FrameGrabber(std::move(x)));
    const xcb_window_t root = grabber->m_x->Root();
    // The root window has no parent and cannot be redirected, so it is captured as a screen area
    // and needs no Composite.
    const bool wholeScreenWindow = target.kind == CaptureTarget::Kind::Window && target.id == root;
    grabber->QueryExtensions(target.kind == CaptureTarget::Kind::Window && !wholeScreenWindow);

    const xcb_screen_t& screen = grabber->m_x->Screen();
    if (target.kind == CaptureTarget::Kind::Window && !wholeScreenWindow) {
        grabber->OpenWindow(target.id);
    } else if (wholeScreenWindow) {
        grabber->OpenScreenArea(0, 0, screen.width_in_pixels, screen.height_in_pixels);
    } else {
        const std::vector<XMonitor> monitors = ListMonitors(*grabber->m_x);
        const auto found = std::find_if(monitors.begin(), monitors.end(),
                                        [&](const XMonitor& m) { return m.handle == target.id; });
        // Id 0 stands for an unusable handle and is refused before the search result counts.
        if (target.id == 0 || found == monitors.end())
            throw CaptureFailure("Unknown monitor");
        grabber->OpenScreenArea(found->x, found->y, found->width, found->height);
    }
    // Comes after the target is opened, because the segment's size depends on the frame's size and
    // the scanline pad.
    grabber->CreateSegment();
    xcb_flush(grabber->m_x->Get());
    return grabber;
}

void FrameGrabber::QueryExtensions(bool needComposite)
{
    xcb_connection_t* c = m_x->Get();
    // Sending all the queries before the first wait saves a round trip for each further extension.
    // SHM is only asked about, not required: CreateSegment does without it.
    xcb_prefetch_extension_data(c, &xcb_damage_id);
    xcb_prefetch_extension_data(c, &xcb_xfixes_id);
    xcb_prefetch_extension_data(c, &xcb_shm_id);
    if (needComposite)
        xcb_prefetch_extension_data(c, &xcb_composite_id);
    // Damage and XFIXES refuse requests from clients that did not ask for their version.
    m_damageEvent = RequireExtension(c, &xcb_damage_id, "DAMAGE")->first_event;
    free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    m_xfixesEvent = RequireExtension(c, &xcb_xfixes_id, "XFIXES")->first_event;
    free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    if (needComposite) {
        RequireExtension(c, &xcb_composite_id, "Composite");
        // NameWindowPixmap came with Composite 0.2, so the version asked for must not be lower.
        free(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    }
}

void FrameGrabber::OpenWindow(xcb_window_t window)
{
    xcb_connection_t* c = m_x->Get();
    m_window = window;
    // Events first, so that no change between the reads below and the redirection goes unseen.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Left unchecked, since a bad window id also fails the attributes request below, and that
    // failure is reported.
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    // Both requests go out before either reply is awaited, so that they share one round trip.
    const auto attributesCookie = xcb_get_window_attributes(c, window);
    const auto geometryCookie = xcb_get_geometry(c, window);
    const auto [attributes, attributesError] =
        Fetch(c, attributesCookie, xcb_get_window_attributes_reply);
    const auto [geometry, geometryError] = Fetch(c, geometryCookie, xcb_get_geometry_reply);
    if (!attributes)
        throw CaptureFailure(RequestFailedText("GetWindowAttributes", attributesError.get()));
    if (!geometry)
        throw CaptureFailure(RequestFailedText("GetGeometry", geometryError.get()));
    // Checked before the redirection, so that a window with an unsupported layout is refused
    // without having been changed.
    CheckLayout(attributes->visual, geometry->depth);

    Check(c, xcb_composite_redirect_window_checked(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC),
          "RedirectWindow");
    // Set only once the server has agreed: the destructor undoes no redirection that never
    // happened.
    m_redirected = true;
    // A window that is mapped under an unmapped parent counts as mapped here; NamePixmap then
    // fails until it becomes viewable.
    m_mapped = attributes->map_state != XCB_MAP_STATE_UNMAPPED;
    // Naming waits for the first grab, because an unmapped window has no pixmap to name.
    m_needName = true;
    // m_width and m_height stay as the frame's size from here on; the current pair follows the
    // window.
    m_currentWidth = m_width = geometry->width;
    m_currentHeight = m_height = geometry->height;
    m_border = geometry->border_width;
    CreateDamage(window);
}

void FrameGrabber::OpenScreenArea(int x, int y, int width, int height)
{
    const xcb_screen_t& screen = m_x->Screen();
    CheckLayout(screen.root_visual, screen.root_depth);
    // The root is read directly, so a screen area needs no pixmap and m_needName plays no part.
    m_drawable = m_x->Root();
    m_originX = x;
    m_originY = y;
    m_currentWidth = m_width = width;
    m_currentHeight = m_height = height;
    // Damage on the root covers the whole screen. For a 1920 wide monitor on a 3840 wide screen,
    // Grab must therefore ask where the damage lies; an area that fills the screen can skip that
    // question.
    m_partOfScreen = x > 0 || y > 0 || width < screen.width_in_pixels ||
                     height < screen.height_in_pixels;
    if (m_partOfScreen) {
        m_parts = xcb_generate_id(m_x->Get());
        // Starts empty; DamageTouchesFrame has the server fill it.
        xcb_xfixes_create_region(m_x->Get(), m_parts, 0, nullptr);
    }
    CreateDamage(m_x->Root());
}

void FrameGrabber::CheckLayout(xcb_visualid_t visual, uint8_t depth)
{
    const xcb_format_t* format = PixmapFormat(*m_x, depth);
    if (!IsBgraLayout(*m_x, visual, depth) || !format)
        throw CaptureFailure("Unsupported pixel layout");
    // The server pads each image row to a multiple of this many bits, and PaddedRowBytes has to
    // arrive at the same length.
    m_scanlinePad = format->scanline_pad;
}

void FrameGrabber::CreateDamage(xcb_drawable_t drawable)
{
    xcb_connection_t* c = m_x->Get();
    m_damage = xcb_generate_id(c);
    // At this level an event comes only when the damage region turns from empty to non-empty.
    // Until the region is subtracted, further changes stay silent, so a path that skips the
    // subtraction would stop the frames.
    Check(c, xcb_damage_create_checked(c, m_damage, drawable, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY),
          "DamageCreate");
    // These events carry the serial of the cursor shown, which lets ReadPointer fetch the image
    // again only after a change.
    xcb_xfixes_select_cursor_input(c, m_x->Root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
}

// Rounds a row of 32-bit pixels up to whole pads. With a pad of 64, 5 pixels are 160 bits, rounded
// to 192, or 24 bytes; with a pad of 32 they stay at 20. A smaller pad counts as 32, since such
// rows are multiples of it anyway.
size_t FrameGrabber::PaddedRowBytes(int width) const
{
    const size_t padBits = static_cast<size_t>(std::max(m_scanlinePad, 32));
    return (static_cast<size_t>(width) * 32 + padBits - 1) / padBits * padBits / 8;
}

// Tries a memfd first, then SysV memory. No failure here is fatal: m_segment stays empty and
// ReadArea fetches the pixels over the connection instead.
void FrameGrabber::CreateSegment()
{
    xcb_connection_t* c = m_x->Get();
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_shm_id);
    if (!extension || !extension->present)
        return;
    XReply<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    if (!version)
        return;
    auto segment = std::make_unique<Segment>();
    segment->connection = c;
    // Large enough for the grabber's whole life, because Area never gives more than the frame's
    // width and height, even after the window has grown.
    segment->size = PaddedRowBytes(m_width) * static_cast<size_t>(m_height);

    // Attaching by descriptor exists since version 1.2 of the extension.
    const bool passesDescriptors =
        (version->major_version > 1 || version->minor_version >= 2) && IsLocalSocket(FileDescriptor());
    if (passesDescriptors) {
        const int fd = memfd_create("lumenhook-frame", MFD_CLOEXEC);
        if (fd >= 0 && ftruncate(fd, static_cast<off_t>(segment->size)) == 0) {
            void* data = mmap(nullptr, segment->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (data != MAP_FAILED) {
                segment->data = static_cast<uint8_t*>(data);
                segment->id = xcb_generate_id(c);
                // XCB closes the descriptor once it has passed it on.
                XReply<xcb_generic_error_t> error(
                    xcb_request_check(c, xcb_shm_attach_fd_checked(c, segment->id, fd, 0)));
                if (!error) {
                    m_segment = std::move(segment);
                    return;
                }
                // The same object goes on to the SysV attempt. Without this reset its destructor
                // could detach a refused id or unmap memory that is already gone.
                segment->id = 0;
                munmap(segment->data, segment->size);
                segment->data = nullptr;
            } else {
                close(fd);
            }
        } else if (fd >= 0) {
            close(fd);
        }
    }

    const int shmid = shmget(IPC_PRIVATE, segment->size, IPC_CREAT | 0600);
    if (shmid < 0)
        return;
    void* data = shmat(shmid, nullptr, 0);
    // shmat reports failure with -1, not with null. No attachment exists then, so the removal
    // frees the memory at once.
    if (data == reinterpret_cast<void*>(-1)) {
        shmctl(shmid, IPC_RMID, nullptr);
        return;
    }
    segment->data = static_cast<uint8_t*>(data);
    segment->sysv = true;
    segment->id = xcb_generate_id(c);
    XReply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_shm_attach_checked(c, segment->id, static_cast<uint32_t>(shmid), 0)));
    // Both sides are attached (or the server refused): removal now frees it with the last detach.
    shmctl(shmid, IPC_RMID, nullptr);
    if (error) {
        // data and sysv stay set, so the destructor still detaches this process's side, and that
        // frees the segment.
        segment->id = 0;
        return;
    }
    m_segment = std::move(segment);
}

// Drains the queue without blocking. True for an event of whatever kind, so that RunCapture takes
// another turn before it sleeps.
bool FrameGrabber::ReadEvents()
{
    bool any = false;
    while (xcb_generic_event_t* raw = xcb_poll_for_event(m_x->Get())) {
        XReply<xcb_generic_event_t> event(raw);
        any = true;
        // The top bit only marks events sent by another client; it is masked off to get the type.
        const uint8_t type = raw->response_type & 0x7F;
        if (type == m_damageEvent + XCB_DAMAGE_NOTIFY) {
            // Effects add up until TakeEffects collects them, so several events of one turn lead
            // to one frame.
            m_effect.damaged = true;
        } else if (type == m_xfixesEvent + XCB_XFIXES_CURSOR_NOTIFY) {
            // Only the serial is noted here; the image is fetched when a position is next needed.
            m_cursor.latestSerial =
                reinterpret_cast<xcb_xfixes_cursor_notify_event_t*>(raw)->cursor_serial;
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            const auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(raw);
            // A mere move also sends this event, but it keeps the pixmap, so only a changed size
            // or border asks for a new name.
            if (configure->window == m_window &&
                (configure->width != m_currentWidth || configure->height != m_currentHeight ||
                 configure->border_width != m_border)) {
                // A new size gives the window a new pixmap.
                m_currentWidth = configure->width;
                m_currentHeight = configure->height;
                m_border = configure->border_width;
                m_needName = true;
            }
        } else if (type == XCB_MAP_NOTIFY) {
            if (reinterpret_cast<xcb_map_notify_event_t*>(raw)->window == m_window) {
                m_mapped = true;
                // A window gets new storage when it is mapped; the old name would go on showing
                // the old contents.
                m_needName = true;
                m_effect.mapped = true;
            }
        } else if (type == XCB_UNMAP_NOTIFY) {
            if (reinterpret_cast<xcb_unmap_notify_event_t*>(raw)->window == m_window)
                m_mapped = false;
        } else if (type == XCB_DESTROY_NOTIFY) {
            if (reinterpret_cast<xcb_destroy_notify_event_t*>(raw)->window == m_window) {
                m_mapped = false;
                m_destroyed = true;
            }
        }
    }
    return any;
}

FrameGrabber::EventEffect FrameGrabber::TakeEffects()
{
    // Reading and clearing in one step makes each effect count once.
    return std::exchange(m_effect, EventEffect{});
}

// Emptying the region also re-arms the report, so the next change sends an event. The request is
// merely queued; RunCapture flushes before it sleeps.
void FrameGrabber::SubtractDamage()
{
    xcb_damage_subtract(m_x->Get(), m_damage, XCB_NONE, XCB_NONE);
}

// Null means no frame this time: the window is unmapped or has no pixmap, the damage lies
// elsewhere, or the read failed. First frames and cursor frames pass onlyWhenDamaged as false, as
// they are due without damage. The pixels stay the grabber's and hold until the next grab.
const uint8_t* FrameGrabber::Grab(bool withCursor, bool onlyWhenDamaged)
{
    if (!m_mapped)
        return nullptr;
    // The damage goes first: a change made while the pixels are read reports anew.
    if (onlyWhenDamaged && m_partOfScreen) {
        // This call subtracts the damage itself, so the reports are re-armed on this path too,
        // even when no frame follows.
        if (!DamageTouchesFrame())
            return nullptr;
    } else {
        SubtractDamage();
    }
    // Since the damage is already subtracted, a failed naming is followed by another try at the
    // next change.
    if (m_needName && !NamePixmap())
        return nullptr;
    uint8_t* frame = ReadArea(Area());
    if (frame && withCursor)
        BlendCursor(frame);
    return frame;
}

bool FrameGrabber::DamageTouchesFrame()
{
    xcb_connection_t* c = m_x->Get();
    // The server moves the damage into m_parts, replacing what was there, and empties it in the
    // same request, so no change is lost between reading and clearing.
    xcb_damage_subtract(c, m_damage, XCB_NONE, m_parts);
    XReply<xcb_xfixes_fetch_region_reply_t> region(
        xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, m_parts), nullptr));
    // Without an answer the damage counts as touching: a needless frame rather than a missed
    // change.
    if (!region)
        return true;
    const xcb_rectangle_t* rectangles = xcb_xfixes_fetch_region_rectangles(region.get());
    const int count = xcb_xfixes_fetch_region_rectangles_length(region.get());
    for (int i = 0; i < count; ++i) {
        const xcb_rectangle_t& r = rectangles[i];
        // For a frame that starts at x 1920, damage from 1900 to 1930 counts, damage from 1900 to
        // 1920 does not.
        if (RectanglesMeet(r.x, r.y, r.width, r.height, m_originX, m_originY, m_width, m_height))
            return true;
    }
    return false;
}

// Gives the window's present pixmap an id to read from. False leaves m_needName set, which keeps
// Grab from reading m_drawable while it may still hold the id freed here.
bool FrameGrabber::NamePixmap()
{
    xcb_connection_t* c = m_x->Get();
    if (m_pixmap != XCB_NONE) {
        xcb_free_pixmap(c, m_pixmap);
        m_pixmap = XCB_NONE;
    }
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    const auto nameCookie = xcb_composite_name_window_pixmap_checked(c, m_window, pixmap);
    // Asked together with the name, so that the size fits the new pixmap even when configure
    // events are still unread. If this reply fails, the size from the last events stays.
    const auto geometryCookie = xcb_get_geometry(c, m_window);
    XReply<xcb_generic_error_t> error(xcb_request_check(c, nameCookie));
    XReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
    if (error) {
        // BadMatch: mapped, but not viewable (a parent is unmapped). The next damage retries.
        if (error->error_code != XCB_MATCH)
            SetLastErrorText(RequestFailedText("NameWindowPixmap", error.get()));
        return false;
    }
    m_pixmap = pixmap;
    m_drawable = pixmap;
    m_needName = false;
    if (geometry) {
        m_currentWidth = geometry->width;
        m_currentHeight = geometry->height;
        m_border = geometry->border_width;
    }
    return true;
}

FrameGrabber::GrabArea FrameGrabber::Area() const
{
    // A window's pixmap holds its border around the content; only the content's top left part
    // that fits the frame is read.
    if (m_window != XCB_WINDOW_NONE)
        return {m_border, m_border, std::min(m_currentWidth, m_width),
                std::min(m_currentHeight, m_height), 0, 0};
    // A screen area, clipped to the screen.
    const xcb_screen_t& screen = m_x->Screen();
    // An area at x -100 that is 800 wide is read from 0 for 700 pixels, and those land at column
    // 100 of the frame.
    const int left = std::max(m_originX, 0);
    const int top = std::max(m_originY, 0);
    const int right = std::min(m_originX + m_width, static_cast<int>(screen.width_in_pixels));
    const int bottom = std::min(m_originY + m_height, static_cast<int>(screen.height_in_pixels));
    // Nothing of the area is on the screen. The empty result makes ReadArea skip the request and
    // PlaceInFrame blacken the whole frame.
    if (right <= left || bottom <= top)
        return {};
    return {left, top, right - left, bottom - top, left - m_originX, top - m_originY};
}

// Reads the area through shared memory or, without a segment, as a reply over the connection.
// Either way the pixels arrive packed at the start of the buffer, with the server's row padding,
// and PlaceInFrame brings them into frame layout there.
uint8_t* FrameGrabber::ReadArea(const GrabArea& area)
{
    xcb_connection_t* c = m_x->Get();
    const size_t frameBytes = static_cast<size_t>(Stride()) * static_cast<size_t>(m_height);
    const size_t rowBytes = PaddedRowBytes(area.width);
    const auto x = static_cast<int16_t>(area.x);
    const auto y = static_cast<int16_t>(area.y);
    const auto width = static_cast<uint16_t>(area.width);
    const auto height = static_cast<uint16_t>(area.height);
    xcb_generic_error_t* rawError = nullptr;
    if (m_segment) {
        if (area.width > 0 && area.height > 0) {
            // Waiting for the reply is what makes the segment readable: the server has written the
            // pixels by the time it answers.
            XReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
                c,
                xcb_shm_get_image(c, m_drawable, x, y, width, height, ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, m_segment->id, 0),
                &rawError));
            XReply<xcb_generic_error_t> error(rawError);
            if (!reply) {
                SetLastErrorText(RequestFailedText("ShmGetImage", error.get()));
                return nullptr;
            }
        }
        PlaceInFrame(m_segment->data, area, rowBytes);
        return m_segment->data;
    }

    // Frees the reply that may have been the previous frame, so a pointer from an earlier grab
    // ends here.
    m_reply.reset();
    // Must hold the rows as they arrive as well as the finished frame. With 5 pixels, 2 rows and a
    // pad of 64 that is 48 bytes against 40.
    m_frame.resize(std::max(frameBytes, rowBytes * static_cast<size_t>(area.height)));
    if (area.width > 0 && area.height > 0) {
        XReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_drawable, x, y, width, height, ~0u),
            &rawError));
        XReply<xcb_generic_error_t> error(rawError);
        if (!reply) {
            SetLastErrorText(RequestFailedText("GetImage", error.get()));
            return nullptr;
        }
        // The reply is the frame when it covers the frame with packed rows.
        if (area.width == m_width && area.height == m_height && rowBytes == size_t(Stride()) &&
            static_cast<size_t>(xcb_get_image_data_length(reply.get())) >= frameBytes) {
            // The returned pointer lies inside the reply, so the reply is kept until the next
            // read; this saves a copy of the frame.
            m_reply = std::move(reply);
            return xcb_get_image_data(m_reply.get());
        }
        std::memcpy(m_frame.data(), xcb_get_image_data(reply.get()),
                    std::min(m_frame.size(), static_cast<size_t>(xcb_get_image_data_length(reply.get()))));
    }
    PlaceInFrame(m_frame.data(), area, rowBytes);
    return m_frame.data();
}

// Works in place, so the order of the steps matters: pack the rows, move them to their
// destination, then blacken the rest.
void FrameGrabber::PlaceInFrame(uint8_t* frame, const GrabArea& area, size_t rowBytes) const
{
    const size_t stride = static_cast<size_t>(Stride());
    const size_t packed = static_cast<size_t>(area.width) * 4;
    const auto rows = static_cast<size_t>(area.height);
    // Rows the server padded are packed first; they only move towards the start.
    if (rowBytes != packed) {
        // First row first, as each moves to a lower address. With 5 pixels and a pad of 64, row 2
        // goes from byte 48 to byte 40.
        for (size_t row = 0; row < rows; ++row)
            std::memmove(frame + row * packed, frame + row * rowBytes, packed);
    }
    if (area.width == m_width && area.height == m_height)
        return;
    // A smaller area moves row by row to its place, last row first (rows only move towards the
    // end), and what it does not cover is black.
    const size_t left = static_cast<size_t>(area.destX) * 4;
    // Take an area 2 pixels wide at column 1 of a frame 4 wide. Row 0 goes to bytes 4 to 11 and
    // would overwrite row 1, which still waits at byte 8, if it moved first.
    for (size_t row = rows; row-- > 0;)
        std::memmove(frame + (static_cast<size_t>(area.destY) + row) * stride + left,
                     frame + row * packed, packed);
    // Runs after all the moves, because the bytes it clears may have held rows that were not yet
    // in place.
    for (size_t row = 0; row < static_cast<size_t>(m_height); ++row) {
        uint8_t* line = frame + row * stride;
        if (row < static_cast<size_t>(area.destY) || row >= static_cast<size_t>(area.destY) + rows) {
            std::memset(line, 0, stride);
        } else {
            std::memset(line, 0, left);
            std::memset(line + left + packed, 0, stride - left - packed);
        }
    }
}

void FrameGrabber::FetchCursorImage()
{
    xcb_connection_t* c = m_x->Get();
    XReply<xcb_xfixes_get_cursor_image_reply_t> image(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    // The old image stays in use. The serials still differ, or fetched is still false, so the next
    // ReadPointer tries again.
    if (!image)
        return;
    const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(image.get());
    const int count = xcb_xfixes_get_cursor_image_cursor_image_length(image.get());
    m_cursor.argb.assign(pixels, pixels + std::max(count, 0));
    m_cursor.width = image->width;
    m_cursor.height = image->height;
    // A size that the pixels received do not cover becomes 0 x 0; BlendCursor then draws nothing
    // instead of reading past the end.
    if (static_cast<size_t>(m_cursor.width) * m_cursor.height > m_cursor.argb.size())
        m_cursor.width = m_cursor.height = 0;
    m_cursor.hotX = image->xhot;
    m_cursor.hotY = image->yhot;
    // Both serials are set, so the image counts as current until a cursor event brings another
    // one.
    m_cursor.serial = m_cursor.latestSerial = image->cursor_serial;
    m_cursor.fetched = true;
}

// Gives the top left corner of the cursor image in frame coordinates, which may be negative. A
// pointer at x 500 with its hot spot at 4, over a window at 300, gives 196. On false, left and top
// are untouched.
bool FrameGrabber::ReadPointer(int& left, int& top)
{
    xcb_connection_t* c = m_x->Get();
    const xcb_window_t root = m_x->Root();
    const auto pointerCookie = xcb_query_pointer(c, root);
    const bool window = m_window != XCB_WINDOW_NONE;
    xcb_translate_coordinates_cookie_t originCookie{};
    // The window's position is asked for on each call, so moves need no tracking; sent next to the
    // pointer query, it adds no round trip.
    if (window)
        originCookie = xcb_translate_coordinates(c, m_window, root, 0, 0);
    XReply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, pointerCookie, nullptr));
    int originX = m_originX;
    int originY = m_originY;
    if (window) {
        XReply<xcb_translate_coordinates_reply_t> origin(
            xcb_translate_coordinates_reply(c, originCookie, nullptr));
        if (!origin)
            return false;
        originX = origin->dst_x;
        originY = origin->dst_y;
    }
    if (!pointer || !pointer->same_screen)
        return false;
    // Must come before the subtraction below, since a new image can have another hot spot.
    if (!m_cursor.fetched || m_cursor.serial != m_cursor.latestSerial)
        FetchCursorImage();
    left = pointer->root_x - m_cursor.hotX - originX;
    top = pointer->root_y - m_cursor.hotY - originY;
    return true;
}

bool FrameGrabber::Overlaps(int left, int top) const
{
    return RectanglesMeet(left, top, m_cursor.width, m_cursor.height, 0, 0, m_width, m_height);
}

// Leaves the remembered position alone, so the next PointerMovedOverFrame still compares with the
// older one.
bool FrameGrabber::PointerOverFrame()
{
    int left = 0, top = 0;
    return ReadPointer(left, top) && Overlaps(left, top);
}

// Compares the cursor with its place at the last poll or blend, then remembers the new one. A new
// image at the same place counts as a change too.
bool FrameGrabber::PointerMovedOverFrame()
{
    const bool wasPlaced = m_cursor.placed;
    const int wasLeft = m_cursor.left;
    const int wasTop = m_cursor.top;
    const uint32_t wasSerial = m_cursor.placedSerial;
    int left = 0, top = 0;
    m_cursor.placed = ReadPointer(left, top);
    m_cursor.left = left;
    m_cursor.top = top;
    m_cursor.placedSerial = m_cursor.serial;
    const bool changed = m_cursor.placed != wasPlaced || left != wasLeft || top != wasTop ||
                         m_cursor.serial != wasSerial;
    // The old place matters as well: a cursor that has just left the frame needs one more frame to
    // vanish from it.
    return changed && ((m_cursor.placed && Overlaps(left, top)) ||
                       (wasPlaced && Overlaps(wasLeft, wasTop)));
}

void FrameGrabber::BlendCursor(uint8_t* frame)
{
    int left = 0, top = 0;
    // Remembered as well, so that the next poll compares with what this frame shows and does not
    // ask for the same picture again.
    m_cursor.placed = ReadPointer(left, top);
    if (!m_cursor.placed)
        return;
    m_cursor.left = left;
    m_cursor.top = top;
    m_cursor.placedSerial = m_cursor.serial;
    // Clips the cursor to the frame. A top of -3 starts at cursor row 3; a cursor 16 high at top
    // 1075 of a 1080 high frame ends before row 5. Fully outside, the last is not above the first
    // and no pixel is touched.
    const int firstRow = std::max(0, -top);
    const int lastRow = std::min(m_cursor.height, m_height - top);
    const int firstColumn = std::max(0, -left);
    const int lastColumn = std::min(m_cursor.width, m_width - left);
    for (int row = firstRow; row < lastRow; ++row) {
        uint8_t* out = frame + (static_cast<size_t>(top + row) * m_width + left + firstColumn) * 4;
        const uint32_t* in = m_cursor.argb.data() + static_cast<size_t>(row) * m_cursor.width;
        for (int column = firstColumn; column < lastColumn; ++column, out += 4) {
            // Alpha sits in the top byte and blue in the lowest, while the frame's bytes run blue,
            // green, red, alpha; hence the shifts below.
            const uint32_t pixel = in[column];
            const uint32_t alpha = pixel >> 24;
            if (alpha == 0)
                continue;
            out[0] = Over(pixel & 0xFF, alpha, out[0]);
            out[1] = Over((pixel >> 8) & 0xFF, alpha, out[1]);
            out[2] = Over((pixel >> 16) & 0xFF, alpha, out[2]);
            // Alpha is blended by the same rule, so an opaque frame stays opaque: 128 over 255
            // gives 128 + 127 = 255.
            out[3] = Over(alpha, alpha, out[3]);
        }
    }
}

}  // namespace lumenhook
