/*
 * Turns the library's state callbacks into a log that a test can wait on from another thread.
 * Callback runs the hook, appends the event and wakes the waiters, which search the whole log
 * again under the same mutex. SetUp empties the log before it installs the callback; TearDown
 * shuts the library down first, so events recorded during the shutdown are cleared too.
 * SignalBarrier uses the same log to await a change of its own.
 */
#include "ChirpwellFixture.h"

#include <QDir>
#include <QFile>

#include <condition_variable>
#include <mutex>

namespace chirpwelltest {

namespace {

struct LogState {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<StateEvent> events;
    std::function<void(const char16_t*, int32_t)> hook;
};

LogState& Log()
{
    static LogState state;
    return state;
}

}  // namespace

void StateLog::Callback(const char16_t* deviceId, int32_t opened)
{
    // Copied under the lock but called without it: a hook that reads the log or sets another hook
    // would otherwise deadlock on the mutex, which is not recursive.
    std::function<void(const char16_t*, int32_t)> hook;
    {
        const std::lock_guard lock(Log().mutex);
        hook = Log().hook;
    }
    // The hook runs first, so that a test that waits for the event finds the hook done.
    if (hook)
        hook(deviceId, opened);
    {
        const std::lock_guard lock(Log().mutex);
        Log().events.push_back({FromUtf16(deviceId), opened, std::this_thread::get_id()});
    }
    Log().arrived.notify_all();
}

void StateLog::Clear()
{
    const std::lock_guard lock(Log().mutex);
    Log().events.clear();
    Log().hook = nullptr;
}

std::vector<StateEvent> StateLog::Events()
{
    const std::lock_guard lock(Log().mutex);
    return Log().events;
}

std::vector<StateEvent> StateLog::EventsOf(const QString& deviceId)
{
    std::vector<StateEvent> events;
    for (const StateEvent& event : Events())
        if (event.deviceId == deviceId)
            events.push_back(event);
    return events;
}

bool StateLog::WaitFor(const QString& deviceId, int32_t opened, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(Log().mutex);
    // The condition is checked before the first wait and covers the log since the last Clear, so
    // an old event satisfies it at once. To await a second (device, 1), use WaitForCount.
    return Log().arrived.wait_for(lock, timeout, [&] {
        for (const StateEvent& event : Log().events)
            if (event.deviceId == deviceId && event.opened == opened)
                return true;
        return false;
    });
}

bool StateLog::WaitForCount(const QString& deviceId, size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(Log().mutex);
    return Log().arrived.wait_for(lock, timeout, [&] {
        size_t seen = 0;
        for (const StateEvent& event : Log().events)
            seen += event.deviceId == deviceId ? 1 : 0;
        return seen >= count;
    });
}

void StateLog::SetHook(std::function<void(const char16_t*, int32_t)> hook)
{
    const std::lock_guard lock(Log().mutex);
    Log().hook = std::move(hook);
}

int SignalThreadCount()
{
    int count = 0;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // A thread that ends between the listing and this open is simply not counted.
        QFile comm("/proc/self/task/" + task + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "chirpwell-bus")
            ++count;
    }
    return count;
}

void ChirpwellTest::SetUp()
{
    StateLog::Clear();
    m_bus = std::make_unique<vtest::PrivateSystemBus>();
    ASSERT_TRUE(m_bus->IsRunning()) << m_bus->Error().toStdString();
    m_bluez = std::make_unique<FakeBluez>(*m_bus);
    ASSERT_TRUE(m_bluez->Error().isEmpty()) << m_bluez->Error().toStdString();
    BTA_SetStateCallback(&StateLog::Callback);
}

void ChirpwellTest::TearDown()
{
    BTA_Shutdown();
    StateLog::Clear();
}

std::u16string ChirpwellTest::ConnectablePhone(const QString& address, const QString& alias)
{
    const QString path = m_bluez->AddPhone(address, alias);
    EXPECT_FALSE(path.isEmpty()) << m_bluez->Error().toStdString();
    m_bluez->AnswerConnectProfile(path, FakeBluez::Answer::Succeed);
    m_bluez->AnswerDisconnectProfile(path, FakeBluez::Answer::Succeed);
    return Utf16(path);
}

void ChirpwellTest::SignalBarrier()
{
    if (m_barrier.empty()) {
        m_barrier = ConnectablePhone("00:BA:44:1E:40:00", "Barrier");
        ASSERT_EQ(BTA_Connect(m_barrier.c_str()), BTA_OK);
        m_barrierConnected = true;
    }
    const QString path = QString::fromStdU16String(m_barrier);
    // Flipped on every call, so that the property really changes: false the first time, then true.
    m_barrierConnected = !m_barrierConnected;
    // Counted before the update: taken afterwards, the count could already include the new event,
    // and the wait would then ask for one too many.
    const size_t before = StateLog::EventsOf(path).size();
    m_bluez->UpdateProperties(path, {{"Connected", m_barrierConnected}});
    ASSERT_TRUE(StateLog::WaitForCount(path, before + 1)) << "the barrier's change never arrived";
}

}  // namespace chirpwelltest
