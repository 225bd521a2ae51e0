#include "SignalThread.h"

#include "BluezBus.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>

namespace chirpwell {

namespace {

// Tokens are unique for the life of the process, so an entry that still holds the token of an
// ended thread never matches a handler of a later one.
std::atomic<uint64_t> g_nextToken{1};

struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};

struct Handler {
    uint64_t token = 0;
    std::string devicePath;
    SignalThread::StateHandler handler;
    std::unique_ptr<sd_bus_slot, SlotUnref> slot;  // the match; dropping it removes the match
};

int OnPropertiesChanged(sd_bus_message* signal, void* userdata, sd_bus_error*)
{
    const auto* handler = static_cast<const Handler*>(userdata);
    ConnectedChange change;
    try {
        change = ReadConnectedChange(signal);
    } catch (const BusFailure&) {
        return 0;
    }
    if (!change.mentioned)
        return 0;
    // The state now, not the signal's: a change that waited in the queue may be stale already.
    const bool connected =
        ReadConnected(sd_bus_message_get_bus(signal), handler->devicePath).value_or(change.value.value_or(false));
    handler->handler(handler->token, connected);
    return 0;
}

// Milliseconds until sd-bus's next time-out, for poll(); -1 for none.
int PollTimeout(sd_bus* bus)
{
    uint64_t due = 0;
    if (sd_bus_get_timeout(bus, &due) < 0 || due == UINT64_MAX)
        return -1;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nowUs = uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
    return due <= nowUs ? 0 : int(std::min<uint64_t>((due - nowUs + 999) / 1000, 60000));
}

}  // namespace

// What the thread and its owner share. The bus and the handlers belong to the thread alone.
class SignalLoop {
public:
    using Request = std::function<void(sd_bus* bus)>;  // bus is null when the thread has ended

    SignalLoop() : m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~SignalLoop()
    {
        if (m_wake >= 0)
            close(m_wake);
    }
    SignalLoop(const SignalLoop&) = delete;
    SignalLoop& operator=(const SignalLoop&) = delete;

    bool HasWakeFd() const { return m_wake >= 0; }

    void Run();

    // Waits until the thread has opened its connection or failed to; true when it runs.
    bool WaitUntilStarted()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_started; });
        return !m_finished;
    }

    // Queues request for the thread; false (and request not run) when the thread is ending.
    bool Post(Request request)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (m_stop)
                return false;
            m_requests.push_back(std::move(request));
        }
        Wake();
        return true;
    }

    void RequestStop()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        Wake();
    }

    bool IsRunning() const
    {
        const std::lock_guard lock(m_mutex);
        return !m_stop;
    }

    bool WaitUntilFinished(std::chrono::milliseconds grace)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, grace, [&] { return m_finished; });
    }

    bool OnThisThread() const { return std::this_thread::get_id() == m_threadId; }

    // Only on the thread.
    bool AddHandler(sd_bus* bus, std::unique_ptr<Handler> handler)
    {
        if (!bus)
            return false;
        const std::string rule = DevicePropertiesMatchRule(handler->devicePath);
        sd_bus_slot* slot = nullptr;
        if (sd_bus_add_match(bus, &slot, rule.c_str(), OnPropertiesChanged, handler.get()) < 0)
            return false;
        handler->slot.reset(slot);
        const uint64_t token = handler->token;
        m_handlers.emplace(token, std::move(handler));
        return true;
    }
    void RemoveHandler(uint64_t token) { m_handlers.erase(token); }
    sd_bus* Bus() const { return m_bus.get(); }

private:
    void Wake()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(m_wake, &one, sizeof one);
    }
    void RunRequests();
    void Finish();

    const int m_wake;  // eventfd that wakes the thread's poll()

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Request> m_requests;
    bool m_started = false;   // the thread has tried to open its connection
    bool m_stop = false;      // asked to end, or the connection broke
    bool m_finished = false;  // the thread has let go of everything
    std::thread::id m_threadId;

    BusConnection m_bus;
    std::map<uint64_t, std::unique_ptr<Handler>> m_handlers;
};

void SignalLoop::Run()
{
    pthread_setname_np(pthread_self(), "chirpwell-bus");
    m_bus = OpenSystemBus();
    {
        const std::lock_guard lock(m_mutex);
        m_threadId = std::this_thread::get_id();
        m_started = true;
        if (!m_bus)
            m_stop = m_finished = true;
    }
    m_changed.notify_all();
    if (!m_bus)
        return;

    for (;;) {
        RunRequests();
        if (!IsRunning())
            break;
        const int processed = sd_bus_process(m_bus.get(), nullptr);
        if (processed < 0)
            break;  // the connection broke: a later connect starts a new thread
        if (processed > 0)
            continue;
        pollfd fds[2] = {{sd_bus_get_fd(m_bus.get()), short(sd_bus_get_events(m_bus.get())), 0},
                         {m_wake, POLLIN, 0}};
        if (poll(fds, 2, PollTimeout(m_bus.get())) < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = read(m_wake, &count, sizeof count);
        }
    }
    Finish();
}

void SignalLoop::RunRequests()
{
    std::deque<Request> requests;
    {
        const std::lock_guard lock(m_mutex);
        requests.swap(m_requests);
    }
    for (Request& request : requests)
        request(m_bus.get());
}

void SignalLoop::Finish()
{
    std::deque<Request> requests;
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        requests.swap(m_requests);
    }
    for (Request& request : requests)
        request(nullptr);
    m_handlers.clear();
    m_bus.reset();
    {
        const std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_changed.notify_all();
}

std::unique_ptr<SignalThread> SignalThread::Start()
{
    auto loop = std::make_shared<SignalLoop>();
    if (!loop->HasWakeFd())
        return nullptr;
    std::thread thread([loop] { loop->Run(); });
    if (!loop->WaitUntilStarted()) {
        thread.join();
        return nullptr;
    }
    return std::unique_ptr<SignalThread>(new SignalThread(std::move(loop), std::move(thread)));
}

SignalThread::SignalThread(std::shared_ptr<SignalLoop> loop, std::thread thread)
    : m_loop(std::move(loop)), m_thread(std::move(thread))
{
}

SignalThread::~SignalThread()
{
    Stop();
}

bool SignalThread::IsRunning() const
{
    return m_loop->IsRunning();
}

uint64_t SignalThread::AddStateHandler(const std::string& devicePath, StateHandler handler)
{
    auto made = std::make_unique<Handler>();
    made->token = g_nextToken++;
    made->devicePath = devicePath;
    made->handler = std::move(handler);
    const uint64_t token = made->token;

    if (m_loop->OnThisThread())
        return m_loop->AddHandler(m_loop->Bus(), std::move(made)) ? token : 0;

    auto added = std::make_shared<std::promise<bool>>();
    std::future<bool> result = added->get_future();
    SignalLoop* loop = m_loop.get();
    const bool posted = m_loop->Post([loop, added, handler = std::shared_ptr<Handler>(std::move(made))](sd_bus* bus) {
        try {
            added->set_value(loop->AddHandler(bus, std::make_unique<Handler>(std::move(*handler))));
        } catch (...) {
            added->set_exception(std::current_exception());
        }
    });
    if (!posted)
        return 0;
    return result.get() ? token : 0;
}

void SignalThread::RemoveStateHandler(uint64_t token)
{
    SignalLoop* loop = m_loop.get();
    m_loop->Post([loop, token](sd_bus* bus) {
        if (bus)
            loop->RemoveHandler(token);
    });
}

void SignalThread::Stop()
{
    m_loop->RequestStop();
    if (!m_thread.joinable())
        return;
    if (m_loop->OnThisThread())
        m_thread.detach();  // the thread ends once the running callback returns
    else
        m_thread.join();
}

void SignalThread::StopAtExit(std::chrono::milliseconds grace)
{
    m_loop->RequestStop();
    if (!m_thread.joinable())
        return;
    if (!m_loop->OnThisThread() && m_loop->WaitUntilFinished(grace))
        m_thread.join();
    else
        m_thread.detach();
}

}  // namespace chirpwell
