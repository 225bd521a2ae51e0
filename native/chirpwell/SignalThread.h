#pragma once
// The library's own thread: it holds the one long-lived bus connection, waits in poll() on it and
// on an eventfd, and runs the state handlers of the connected devices when BlueZ reports that
// their Connected property changed.
//
// Other threads never touch that connection: they hand their requests to the thread through a
// queue and the eventfd.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace chirpwell {

class SignalLoop;

class SignalThread {
public:
    // Runs on the signal thread with the handler's token and the device's Connected, read when
    // the change arrived.
    using StateHandler = std::function<void(uint64_t token, bool connected)>;

    // Starts the thread, which opens its connection; null when the bus cannot be reached.
    static std::unique_ptr<SignalThread> Start();
    // Ends the thread like Stop().
    ~SignalThread();
    SignalThread(const SignalThread&) = delete;
    SignalThread& operator=(const SignalThread&) = delete;

    // False once the connection broke or the thread was asked to end.
    bool IsRunning() const;

    // Matches PropertiesChanged of Device1 at devicePath and returns the match's token (never 0),
    // once the bus has the match; 0 when it could not be made. On the signal thread itself (from
    // a state callback) it is made at once. Thread-safe.
    uint64_t AddStateHandler(const std::string& devicePath, StateHandler handler);
    // Drops the match; the thread does it when it next wakes, so a handler may still run once
    // after this returns. Thread-safe.
    void RemoveStateHandler(uint64_t token);

    // Ends the thread and waits for it; called on the signal thread itself (from a state
    // callback) it lets the thread end when the callback returns.
    void Stop();
    // For process exit: asks the thread to end, waits at most grace, and leaves a thread that has
    // not ended running on its own (destroying a joinable thread would end the process).
    void StopAtExit(std::chrono::milliseconds grace);

private:
    SignalThread(std::shared_ptr<SignalLoop> loop, std::thread thread);

    std::shared_ptr<SignalLoop> m_loop;
    std::thread m_thread;
};

}  // namespace chirpwell
