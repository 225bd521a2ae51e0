#pragma once
// One capture target on a connection of its own: a window (redirected, grabbed from its named
// pixmap, so a covered window shows its own content), a RandR monitor or the whole screen (both
// grabbed from the root). Frames keep the size the target had when the grabber was opened and are
// grabbed through MIT-SHM into a segment the grabber owns, or with plain GetImage without MIT-SHM.
// Sessions, snapshots and change counts each open their own grabber; one thread uses it at a time.

#include "XConnection.h"

#include <xcb/damage.h>
#include <xcb/xfixes.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumenhook {

// A failure whose message is the text the export leaves for its caller.
class CaptureFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "X request failed: GetWindowAttributes (error 3)"
std::string RequestFailedText(const char* request, const xcb_generic_error_t* error);

struct CaptureTarget {
    enum class Kind { Window, Monitor };
    Kind kind = Kind::Window;
    // The window id (the root window's id means the whole screen) or the monitor handle.
    uint32_t id = 0;

    // From the handles callers pass (HWND, HMONITOR). A value no X id can have names no window
    // (GetWindowAttributes fails) and no monitor.
    static CaptureTarget Window(const void* hwnd);
    static CaptureTarget Monitor(const void* hmonitor);
};

class FrameGrabber {
public:
    // Opens a connection, checks the target and its pixel layout, redirects a window, creates the
    // damage object and the grab segment. Throws CaptureFailure with the caller's text.
    static std::unique_ptr<FrameGrabber> Open(const CaptureTarget& target);
    ~FrameGrabber();
    FrameGrabber(const FrameGrabber&) = delete;
    FrameGrabber& operator=(const FrameGrabber&) = delete;

    int FileDescriptor() const { return xcb_get_file_descriptor(m_x->Get()); }
    bool Broken() const { return m_x->Broken(); }
    void Flush() { xcb_flush(m_x->Get()); }
    // The frame size, fixed at start.
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    int32_t Stride() const { return m_width * 4; }
    // False while a captured window is unmapped (minimised) or destroyed: no frames then.
    bool Mapped() const { return m_mapped; }
    bool UsesSharedMemory() const { return m_segment != nullptr; }

    // What the events read so far meant for the pacing.
    struct EventEffect {
        bool damaged = false;  // the target's content changed
        bool mapped = false;   // the window was (re)mapped: its owner will repaint
    };
    // Reads the events that arrived, without blocking; true when there were any.
    bool ReadEvents();
    // What the events read since the last call meant.
    EventEffect TakeEffects();
    // Re-arms the damage report without grabbing (while the start settles).
    void SubtractDamage();

    // Grabs one frame: subtracts the damage, then reads the pixels; with withCursor the pointer's
    // cursor is blended in. onlyWhenDamaged skips the grab (and returns null) when the damage
    // since the last grab lies outside a monitor's rectangle. Returns the frame (packed BGRA,
    // Stride() per row, owned by the grabber and valid until the next grab) or null when there
    // is nothing to grab or the grab failed (then with the thread's error text).
    const uint8_t* Grab(bool withCursor, bool onlyWhenDamaged);

    // True when the cursor at the pointer overlaps the frame.
    bool PointerOverFrame();
    // Reads the pointer; true when the cursor moved or changed its image since the last frame or
    // poll and lies over the frame now or did then.
    bool PointerMovedOverFrame();

private:
    struct Segment;
    struct CursorState {
        uint32_t serial = 0;        // of the image below
        uint32_t latestSerial = 0;  // from the cursor notifications
        bool fetched = false;
        int width = 0, height = 0, hotX = 0, hotY = 0;
        std::vector<uint32_t> argb;  // premultiplied, 0xAARRGGBB
        // Where the cursor's top left corner lay in the frame at the last frame or poll.
        bool placed = false;
        int left = 0, top = 0;
        uint32_t placedSerial = 0;
    };
    // A rectangle of the drawable to read and where it lands in the frame.
    struct GrabArea {
        int x = 0, y = 0, width = 0, height = 0;
        int destX = 0, destY = 0;
    };

    explicit FrameGrabber(std::unique_ptr<XConnection> x);
    void QueryExtensions(bool needComposite);
    void OpenWindow(xcb_window_t window);
    void OpenScreenArea(int x, int y, int width, int height);
    void CheckLayout(xcb_visualid_t visual, uint8_t depth);
    void CreateDamage(xcb_drawable_t drawable);
    void CreateSegment();
    size_t PaddedRowBytes(int width) const;
    bool NamePixmap();
    bool DamageTouchesFrame();
    GrabArea Area() const;
    uint8_t* ReadArea(const GrabArea& area);
    void PlaceInFrame(uint8_t* frame, const GrabArea& area, size_t rowBytes) const;
    bool ReadPointer(int& left, int& top);
    bool Overlaps(int left, int top) const;
    void FetchCursorImage();
    void BlendCursor(uint8_t* frame);

    std::unique_ptr<XConnection> m_x;
    uint8_t m_damageEvent = 0;
    uint8_t m_xfixesEvent = 0;
    xcb_window_t m_window = XCB_WINDOW_NONE;  // the captured window; none for the screen
    bool m_redirected = false;
    xcb_pixmap_t m_pixmap = XCB_NONE;         // the window's named pixmap
    xcb_drawable_t m_drawable = XCB_NONE;     // what grabs read: the root or m_pixmap
    bool m_needName = false;
    bool m_mapped = true;
    bool m_destroyed = false;
    // A window's current size and border; a screen area's place on the root.
    int m_currentWidth = 0, m_currentHeight = 0, m_border = 0;
    int m_originX = 0, m_originY = 0;
    bool m_partOfScreen = false;  // a monitor smaller than the screen: damage elsewhere is ignored
    xcb_xfixes_region_t m_parts = XCB_NONE;
    int m_scanlinePad = 32;
    int32_t m_width = 0, m_height = 0;
    xcb_damage_damage_t m_damage = XCB_NONE;
    EventEffect m_effect;
    std::unique_ptr<Segment> m_segment;
    // Without MIT-SHM: the last GetImage reply, or a frame assembled from a smaller one.
    XReply<xcb_get_image_reply_t> m_reply;
    std::vector<uint8_t> m_frame;
    CursorState m_cursor;
};

}  // namespace lumenhook
