#include "TestWatchdog.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

// The sanitizers' symbolising stack printer, present only in sanitizer builds.
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace vtest {

namespace {

std::atomic<bool> g_printed{false};

void WriteText(const char* text)
{
    [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, text, strlen(text));
}

// Runs on the thread the watchdog signalled: prints where that thread stands.
void PrintStack(int)
{
    char header[64];
    std::snprintf(header, sizeof header, "--- thread %ld\n", static_cast<long>(syscall(SYS_gettid)));
    WriteText(header);
    if (__sanitizer_print_stack_trace) {
        __sanitizer_print_stack_trace();
    } else {
        void* frames[64];
        fflush(stdout);
        backtrace_symbols_fd(frames, backtrace(frames, 64), STDOUT_FILENO);
    }
    fflush(stdout);
    fflush(stderr);
    g_printed = true;
}

int StackSignal()
{
    return SIGRTMIN + 4;
}

// Every thread of the process, one after the other, prints its stack.
void PrintEveryStack()
{
    struct sigaction action {};
    action.sa_handler = PrintStack;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(StackSignal(), &action, nullptr);
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return;
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    while (const dirent* entry = readdir(tasks)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (tid <= 0 || tid == self)
            continue;
        g_printed = false;
        if (syscall(SYS_tgkill, getpid(), tid, StackSignal()) != 0)
            continue;
        for (int waited = 0; !g_printed && waited < 200; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    closedir(tasks);
}

// What the watchdog's thread and its listener share. It is never freed: the thread waits on it
// for the life of the process, also while exit() frees Google Test's listeners.
struct WatchState {
    std::chrono::seconds limit{0};
    std::mutex mutex;
    std::condition_variable changed;
    std::string name;
    std::chrono::steady_clock::time_point deadline;
    bool running = false;
};

// A test still running after the limit gets every thread's stack printed and the process
// aborted, so that a hang shows where it hangs instead of ending silently at CTest's timeout.
[[noreturn]] void Watch(WatchState& state)
{
    std::unique_lock lock(state.mutex);
    for (;;) {
        state.changed.wait(lock, [&] { return state.running; });
        const auto deadline = state.deadline;
        if (state.changed.wait_until(lock, deadline,
                                     [&] { return !state.running || state.deadline != deadline; }))
            continue;
        std::printf("\n%s is still running after %lld s: the stacks of its threads follow.\n",
                    state.name.c_str(), static_cast<long long>(state.limit.count()));
        std::fflush(stdout);
        lock.unlock();
        PrintEveryStack();
        WriteText("--- end of stacks\n");
        std::abort();
    }
}

// Tells the watchdog's thread when each test starts and ends.
class WatchdogListener : public testing::EmptyTestEventListener {
public:
    explicit WatchdogListener(WatchState& state) : m_state(state) {}

    void OnTestStart(const testing::TestInfo& test) override
    {
        std::lock_guard lock(m_state.mutex);
        m_state.name = std::string(test.test_suite_name()) + "." + test.name();
        m_state.deadline = std::chrono::steady_clock::now() + m_state.limit;
        m_state.running = true;
        m_state.changed.notify_all();
    }
    void OnTestEnd(const testing::TestInfo&) override
    {
        std::lock_guard lock(m_state.mutex);
        m_state.running = false;
        m_state.changed.notify_all();
    }

private:
    WatchState& m_state;
};

}  // namespace

void InstallTestWatchdog()
{
    int seconds = 100;  // below CTest's limit of 120 s a test
    if (const char* text = std::getenv("VARNHOLT_TEST_WATCHDOG_SECONDS"))
        seconds = std::atoi(text);
    if (seconds <= 0)
        return;
    static WatchState* const state = new WatchState;
    state->limit = std::chrono::seconds(seconds);
    std::thread([] { Watch(*state); }).detach();
    // The listener list owns the listener.
    testing::UnitTest::GetInstance()->listeners().Append(new WatchdogListener(*state));
}

}  // namespace vtest
