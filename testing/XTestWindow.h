#pragma once
// A top-level test window on the display in DISPLAY, owned by its own X client: its own XCB
// connection and a thread that repaints it on Expose. Tests create it with the properties a real
// program sets, move it through its states and compute the pixels they expect from PatternPixel.
//
// Every state change waits until the server (and the window manager, when one runs) has carried it
// out, so a test can look at the display as soon as the call returns.

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vtest {

// Which title properties the window carries.
enum class TitleProperties { Both, NetWmNameOnly, WmNameOnly };

struct XTestWindowOptions {
    std::string title;  // UTF-8; WM_NAME gets its Latin-1 form ('?' for what Latin-1 lacks)
    TitleProperties titleProperties = TitleProperties::Both;
    int x = 0;
    int y = 0;
    int width = 160;
    int height = 120;
    bool overrideRedirect = false;
    xcb_window_t transientFor = XCB_WINDOW_NONE;  // sets WM_TRANSIENT_FOR when not none
    std::string windowType;  // a _NET_WM_WINDOW_TYPE_* atom name; empty sets no type
    uint32_t colour = 0x000000;  // the solid colour it starts with, 0xRRGGBB
};

class XTestWindow {
public:
    explicit XTestWindow(const XTestWindowOptions& options = {});
    ~XTestWindow();
    XTestWindow(const XTestWindow&) = delete;
    XTestWindow& operator=(const XTestWindow&) = delete;

    bool IsValid() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }
    xcb_window_t Id() const { return m_window; }

    // Each returns once the change is visible on the server, false when it did not happen in time.
    bool Map();  // viewable and painted
    bool Unmap();
    bool Raise();    // on top of the stacking order
    bool Iconify();  // WM_CHANGE_STATE to the window manager; needs one
    bool Resize(int width, int height);
    bool Destroy();
    void SetTitle(const std::string& title);

    // Paints the whole window (and repaints it on every Expose) in one colour 0xRRGGBB or in the
    // pattern of PatternPixel.
    void PaintSolid(uint32_t rgb);
    void PaintPattern();
    // The pattern's colour at window pixel (x, y), 0xRRGGBB: red = x mod 256, green = y mod 256,
    // blue = (x / 256 mod 16) * 16 + y / 256 mod 16. Unique for every pixel of a 4096 x 4096 window.
    static uint32_t PatternPixel(int x, int y);

    // Paints a square of the given size at (x, y) alternately in colourA and colourB every
    // intervalMs, starting with colourA at once; each change after the first counts as a flip.
    void StartFlipping(int x, int y, int size, uint32_t colourA, uint32_t colourB, int intervalMs);
    void StopFlipping();
    int FlipCount() const { return m_flips.load(); }

    // A square cursor of one colour, hot spot at its top left corner, for this window.
    void SetCursorColour(uint32_t rgb, int size = 16);

    // How many times the window was repainted for an Expose (after its last Expose event of a
    // series): a test that draws into the window itself waits for the first, which would paint over
    // what it drew.
    int Exposures() const { return m_exposures.load(); }

    // Waits, waking on every X event this client sees and on every flip, until condition() holds.
    bool WaitFor(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    enum class Fill { Solid, Pattern };
    struct Square {
        bool on = false;
        int x = 0, y = 0, size = 0;
        uint32_t colourA = 0, colourB = 0;
        bool showingB = false;
        int intervalMs = 0;
    };

    xcb_atom_t Atom(const std::string& name);
    void SetTitleProperties(const std::string& title, TitleProperties which);
    void EventLoop();
    void FlipLoop();
    void Paint();            // draws the current fill and square; caller holds m_paintMutex
    void PaintAndSync();
    void Sync();
    bool WindowManagerRuns();
    bool InManagerList();
    uint8_t MapState();
    std::vector<uint32_t> Property32(xcb_window_t window, xcb_atom_t property);

    std::string m_error;
    xcb_connection_t* m_connection = nullptr;
    xcb_screen_t* m_screen = nullptr;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    xcb_window_t m_wakeWindow = XCB_WINDOW_NONE;  // receives the message that ends the event thread
    xcb_gcontext_t m_gc = 0;
    bool m_overrideRedirect = false;
    bool m_destroyed = false;

    std::mutex m_paintMutex;
    Fill m_fill = Fill::Solid;
    uint32_t m_colour = 0;
    Square m_square;
    std::atomic<int> m_width{0};
    std::atomic<int> m_height{0};

    std::mutex m_eventMutex;
    std::condition_variable m_eventSeen;
    uint64_t m_events = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_exposures{0};
    std::thread m_eventThread;

    std::mutex m_flipMutex;
    std::condition_variable m_flipWake;
    bool m_flipStop = false;
    std::atomic<int> m_flips{0};
    std::thread m_flipThread;
};

}  // namespace vtest
