#pragma once
// Drives the top-level windows of a program that a test started as its own process, on the
// X display the tests run on: finds them by title (narrowed to the process through _NET_WM_PID,
// since tests running in parallel share the display and may show the same title), asks them to
// close as the title bar's close button does, gives them the keyboard focus and presses keys
// through the XTEST extension. Xvfb runs no window manager, so all of this speaks to the
// windows directly.

#include <QString>

#include <cstdint>
#include <vector>

struct xcb_connection_t;

namespace vtest {

class XDriver {
public:
    // Connects to $DISPLAY; IsConnected() says whether that worked.
    XDriver();
    ~XDriver();
    XDriver(const XDriver&) = delete;
    XDriver& operator=(const XDriver&) = delete;

    bool IsConnected() const { return m_connection != nullptr; }

    // Mapped top-level windows titled exactly so; with pid > 0 only those of that process.
    std::vector<uint32_t> FindWindows(const QString& title, int64_t pid = 0);
    // The first such window once it is mapped; 0 when none appeared within the time.
    uint32_t WaitForWindow(const QString& title, int64_t pid, int timeoutMs);

    QString Title(uint32_t window);
    // The process that owns the window, from _NET_WM_PID; 0 when it does not say.
    int64_t ProcessId(uint32_t window);

    // The close request of the title bar's close button (WM_DELETE_WINDOW).
    bool Close(uint32_t window);
    // Cuts the connection of the X client that made the window (XKillClient), for programs that
    // know no close request; the client usually ends on its broken connection.
    bool KillClient(uint32_t window);
    // Gives the window the input focus.
    bool Focus(uint32_t window);
    // Presses the keys in order and releases them in reverse order: one chord, such as
    // {XK_Alt_L, XK_F4}. Keys are X key symbols.
    bool PressKeys(const std::vector<uint32_t>& keySymbols);
    // Focus, then the chord.
    bool SendKeys(uint32_t window, const std::vector<uint32_t>& keySymbols);

private:
    uint32_t Atom(const char* name);
    uint8_t KeyCode(uint32_t keySymbol);

    xcb_connection_t* m_connection = nullptr;
    uint32_t m_root = 0;
};

}  // namespace vtest
