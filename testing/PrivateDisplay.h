#pragma once
// A private X server for one test: its own Xvfb on a display number the server picks itself (so
// parallel tests never collide), optionally without some extensions and optionally with the
// openbox window manager. While it lives, DISPLAY names it; the previous value comes back after.

#include <sys/types.h>

#include <string>
#include <vector>

struct xcb_connection_t;

namespace vtest {

struct PrivateDisplayOptions {
    int width = 640;
    int height = 480;
    std::vector<std::string> disabledExtensions;  // as Xvfb names them: "DAMAGE", "Composite"
    bool windowManager = false;                    // start openbox and wait until it manages
};

class PrivateDisplay {
public:
    explicit PrivateDisplay(const PrivateDisplayOptions& options = {});
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // False when the server or the window manager did not start; Error() says why.
    bool IsRunning() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }
    // ":N"
    const std::string& Name() const { return m_name; }

private:
    bool StartServer(const PrivateDisplayOptions& options);
    bool StartWindowManager();
    void Stop();

    std::string m_error;
    std::string m_name;
    pid_t m_serverPid = -1;
    pid_t m_managerPid = -1;
    // Holds the window that asked the manager whether it runs, until the manager ends: requests
    // still in the manager's queue must never reach a test window that reuses its id.
    xcb_connection_t* m_probeConnection = nullptr;
    bool m_hadDisplay = false;
    std::string m_previousDisplay;
};

}  // namespace vtest
