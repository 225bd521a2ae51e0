/*
 * Starts Xvfb and, on request, openbox as child processes, and points this process's DISPLAY at
 * the new server. The constructor runs StartServer first, because StartWindowManager connects to
 * the name it finds and openbox inherits the DISPLAY it sets. Both report failure through m_error
 * and leave cleanup to Stop, which the constructor calls on failure and the destructor calls
 * again. Each start-up waits for proof of readiness, a display number from Xvfb and a property
 * change from openbox, up to a deadline.
 */
#include "PrivateDisplay.h"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

extern char** environ;

namespace vtest {

namespace {

using Clock = std::chrono::steady_clock;
// Each start-up wait gets a deadline of its own, so server and manager together may take twice
// this long.
constexpr auto kStartTimeout = std::chrono::seconds(20);

int RemainingMs(Clock::time_point deadline)
{
    // Clamped at 0 because poll takes a negative timeout as "wait forever".
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Starts program with the arguments, its output to /dev/null, and dupFd (when not -1) as
// descriptor 3 of the child. -1 when it cannot start.
pid_t Spawn(const std::vector<std::string>& arguments, int dupFd, char** environment)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The copy made by dup2 stays open across exec although the pipe itself is close-on-exec.
    if (dupFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, dupFd, 3);
    // The pointers borrow from the arguments, which outlive the call; the list must end in a null
    // pointer.
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int result =
        posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : -1;
}

// Waits until the child is gone, so no zombie stays behind, and resets the caller's pid so that a
// second call does nothing. The guard matters: kill with 0 or -1 would signal a whole group of
// processes.
void EndProcess(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// Does not block. A true result means the child has been reaped, so the caller must forget the
// pid.
bool Exited(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

struct ConnectionCloser {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

}  // namespace

PrivateDisplay::PrivateDisplay(const PrivateDisplayOptions& options)
{
    // Saved before StartServer overwrites it, and copied because setenv may invalidate the pointer
    // from getenv.
    if (const char* display = std::getenv("DISPLAY")) {
        m_hadDisplay = true;
        m_previousDisplay = display;
    }
    if (!StartServer(options) || (options.windowManager && !StartWindowManager())) {
        Stop();
        return;
    }
}

PrivateDisplay::~PrivateDisplay()
{
    Stop();
}

bool PrivateDisplay::StartServer(const PrivateDisplayOptions& options)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        m_error = "pipe failed";
        return false;
    }
    std::vector<std::string> arguments{"Xvfb", "-displayfd", "3", "-screen", "0",
                                       std::to_string(options.width) + "x" +
                                           std::to_string(options.height) + "x24",
                                       "-nolisten", "tcp", "-noreset"};
    for (const std::string& extension : options.disabledExtensions) {
        arguments.push_back("-extension");
        arguments.push_back(extension);
    }
    m_serverPid = Spawn(arguments, pipeFds[1], environ);
    // With the parent's write end closed, read reports end of file as soon as Xvfb dies, instead
    // of the wait running to its deadline.
    close(pipeFds[1]);
    if (m_serverPid < 0) {
        close(pipeFds[0]);
        m_error = "Xvfb could not be started";
        return false;
    }

    // Xvfb writes the display number and a line break once it accepts connections.
    std::string number;
    const auto deadline = Clock::now() + kStartTimeout;
    // The number may arrive in pieces, so only the line break shows that it is complete.
    while (number.find('\n') == std::string::npos) {
        pollfd readable{pipeFds[0], POLLIN, 0};
        if (poll(&readable, 1, RemainingMs(deadline)) <= 0)
            break;
        char buffer[32];
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        number.append(buffer, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    if (number.find('\n') == std::string::npos) {
        m_error = "Xvfb did not report a display number";
        return false;
    }
    char name[16];
    // atoi stops at the line break: "99\n" becomes ":99".
    std::snprintf(name, sizeof name, ":%d", std::atoi(number.c_str()));
    m_name = name;
    setenv("DISPLAY", m_name.c_str(), 1);
    return true;
}

bool PrivateDisplay::StartWindowManager()
{
    // xcb_connect returns an object even on failure, which must still be disconnected; hence the
    // error check instead of a null check.
    std::unique_ptr<xcb_connection_t, ConnectionCloser> c(xcb_connect(m_name.c_str(), nullptr));
    if (xcb_connection_has_error(c.get())) {
        m_error = "cannot connect to " + m_name;
        return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data;
    // The 0 asks the server to create the atom if it does not exist yet, as no manager has run
    // here before.
    const auto atom = [&](const char* name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
            xcb_intern_atom_reply(
                c.get(), xcb_intern_atom(c.get(), 0, static_cast<uint16_t>(strlen(name)), name),
                nullptr),
            &free);
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    };
    const xcb_atom_t request = atom("_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = atom("_NET_FRAME_EXTENTS");

    // The manager is ready once its event loop answers: it then sets _NET_FRAME_EXTENTS on a window
    // that asks for them. openbox may read a request into its queue during start-up and answer it
    // only when more traffic arrives, so the request is repeated until the answer comes.
    const xcb_window_t probe = xcb_generate_id(c.get());
    // Without this mask the server would not report the property that the manager sets on the
    // probe window.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    m_managerPid = Spawn({"openbox", "--sm-disable"}, -1, environ);
    if (m_managerPid < 0) {
        m_error = "openbox could not be started";
        return false;
    }
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = probe;
    message.type = request;
    const auto deadline = Clock::now() + kStartTimeout;
    for (;;) {
        xcb_send_event(c.get(), 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(c.get());
        pollfd readable{xcb_get_file_descriptor(c.get()), POLLIN, 0};
        // Waits at most 100 ms before the request is sent again, and less near the deadline.
        poll(&readable, 1, std::min(100, RemainingMs(deadline)));
        while (xcb_generic_event_t* event = xcb_poll_for_event(c.get())) {
            // The mask removes the bit that marks events sent by another client.
            const bool answered =
                (event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY &&
                reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == extents;
            free(event);
            if (answered) {
                // Ownership passes to the object, so the connection outlives this function and
                // Stop closes it.
                m_probeConnection = c.release();
                return true;
            }
        }
        if (Exited(m_managerPid)) {
            // Exited has already reaped it; Stop would otherwise signal a pid that the system may
            // have given to another process.
            m_managerPid = -1;
            m_error = "openbox ended at start";
            return false;
        }
        // Checked after the events are drained, so an answer that arrives just at the deadline
        // still counts.
        if (RemainingMs(deadline) == 0 || xcb_connection_has_error(c.get())) {
            m_error = "openbox did not take over " + m_name;
            return false;
        }
    }
}

// The manager ends first, while the probe window still exists, and the server last, once its
// clients are gone. Members that were never set are skipped, so this works after a start that
// failed at any step.
void PrivateDisplay::Stop()
{
    EndProcess(m_managerPid);
    if (m_probeConnection)
        xcb_disconnect(m_probeConnection);
    m_probeConnection = nullptr;
    EndProcess(m_serverPid);
    // A DISPLAY that was unset before is removed again, not left as an empty string.
    if (m_hadDisplay)
        setenv("DISPLAY", m_previousDisplay.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

}  // namespace vtest
