// The exports: the device list, the playback connections with their state callback, and what the
// library shares (the global state under one mutex, shutdown and the exit hook).
#include "Chirpwell.h"

#include "BluezBus.h"
#include "EndpointRecorder.h"
#include "ExportGuard.h"
#include "HandsFreeBridge.h"
#include "SignalThread.h"
#include "Utf16.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

using namespace chirpwell;
using nativecommon::CopyUtf16Out;
using nativecommon::Utf16ToUtf8;
using nativecommon::Utf16UntilNul;
using nativecommon::Utf8ToUtf16;

namespace {

// One connected device.
struct BTAConnection {
    std::string deviceInfo;     // the device's BlueZ object path, by which it is asked for its state
    uint64_t stateToken = 0;    // its state handler on the signal thread
    int32_t reportedState = 1;  // what the callback heard last: each change is reported once
    int reconnecting = 0;       // BTA_Connect calls that are connecting it again right now
};

// The state every export shares. The mutex is never held during a D-Bus call or a callback.
struct LibraryState {
    std::mutex mutex;
    std::map<std::u16string, BTAConnection> connections;
    BTAStateCallback callback = nullptr;
    std::shared_ptr<SignalThread> signalThread;  // started by the first BTA_Connect
};

// Never destroyed: the exit hook, and a library thread left running at exit, still reach it.
LibraryState& Library()
{
    static LibraryState* const state = new LibraryState;
    return *state;
}

BTAStateCallback CurrentCallback()
{
    LibraryState& library = Library();
    const std::lock_guard lock(library.mutex);
    return library.callback;
}

// The state handler of a connected device, on the signal thread. A handler whose entry is gone
// or belongs to another handler (a later connection, or the losing call of a race) reports
// nothing, nor does one whose device is being connected again by BTA_Connect, which reports
// that itself.
void OnDeviceState(const std::u16string& deviceId, uint64_t token, bool connected)
{
    LibraryState& library = Library();
    const int32_t state = connected ? 1 : 0;
    BTAStateCallback callback = nullptr;
    {
        const std::lock_guard lock(library.mutex);
        const auto entry = library.connections.find(deviceId);
        if (entry == library.connections.end() || entry->second.stateToken != token ||
            entry->second.reconnecting > 0 || entry->second.reportedState == state)
            return;
        entry->second.reportedState = state;
        callback = library.callback;
    }
    if (callback)
        callback(deviceId.c_str(), state);
}

// The signal thread, started when there is none or when its connection broke.
std::shared_ptr<SignalThread> RunningSignalThread()
{
    LibraryState& library = Library();
    {
        const std::lock_guard lock(library.mutex);
        if (library.signalThread && library.signalThread->IsRunning())
            return library.signalThread;
    }
    std::shared_ptr<SignalThread> started = SignalThread::Start();
    if (!started)
        return nullptr;
    std::shared_ptr<SignalThread> ended;  // ended outside the mutex
    const std::lock_guard lock(library.mutex);
    if (library.signalThread && library.signalThread->IsRunning()) {
        ended = std::move(started);  // another call started one meanwhile
        return library.signalThread;
    }
    ended = std::move(library.signalThread);
    library.signalThread = started;
    return started;
}

// Removes a state handler when a connection attempt does not keep it.
class HandlerRegistration {
public:
    HandlerRegistration(std::shared_ptr<SignalThread> thread, uint64_t token)
        : m_thread(std::move(thread)), m_token(token)
    {
    }
    ~HandlerRegistration()
    {
        if (m_token)
            m_thread->RemoveStateHandler(m_token);
    }
    HandlerRegistration(const HandlerRegistration&) = delete;
    HandlerRegistration& operator=(const HandlerRegistration&) = delete;
    void Keep() { m_token = 0; }

private:
    std::shared_ptr<SignalThread> m_thread;
    uint64_t m_token;
};

int32_t ConnectNew(const char16_t* deviceId, const std::u16string& id)
{
    const std::string path = Utf16ToUtf8(id);
    const BusConnection bus = OpenSystemBus();
    if (!bus || !IsAudioSource(bus.get(), path))
        return BTA_E_FAIL;
    const std::shared_ptr<SignalThread> signals = RunningSignalThread();
    if (!signals)
        return BTA_E_FAIL;
    const uint64_t token = signals->AddStateHandler(
        path, [id](uint64_t handlerToken, bool connected) { OnDeviceState(id, handlerToken, connected); });
    if (!token)
        return BTA_E_FAIL;
    HandlerRegistration registration(signals, token);

    if (!ConnectAudioSource(bus.get(), path))
        return BTA_E_FAIL;
    if (!ReadConnected(bus.get(), path).value_or(false)) {
        DisconnectAudioSource(bus.get(), path);
        return BTA_E_FAIL;
    }

    LibraryState& library = Library();
    BTAStateCallback callback = nullptr;
    {
        const std::lock_guard lock(library.mutex);
        // When another call connected the device meanwhile, its entry is kept, and this call's
        // handler goes with the registration.
        if (!library.connections.try_emplace(id, BTAConnection{path, token, 1, 0}).second)
            return BTA_OK;
        registration.Keep();
        callback = library.callback;
    }
    if (callback)
        callback(deviceId, 1);
    return BTA_OK;
}

// A device with an entry: open, it stays as it is; closed by the system (out of range, or the
// phone let go), its profile is connected again.
int32_t ConnectAgain(const char16_t* deviceId, const std::u16string& id, const BTAConnection& known)
{
    const BusConnection bus = OpenSystemBus();
    if (!bus)
        return BTA_E_FAIL;
    if (ReadConnected(bus.get(), known.deviceInfo).value_or(false))
        return BTA_OK;

    LibraryState& library = Library();
    const auto sameEntry = [&](std::map<std::u16string, BTAConnection>::iterator entry) {
        return entry != library.connections.end() && entry->second.stateToken == known.stateToken;
    };
    {
        const std::lock_guard lock(library.mutex);
        const auto entry = library.connections.find(id);
        if (!sameEntry(entry))
            return BTA_E_FAIL;  // disconnected meanwhile
        ++entry->second.reconnecting;
    }
    const bool open =
        ConnectAudioSource(bus.get(), known.deviceInfo) && ReadConnected(bus.get(), known.deviceInfo).value_or(false);

    BTAStateCallback callback = nullptr;
    {
        const std::lock_guard lock(library.mutex);
        const auto entry = library.connections.find(id);
        if (!sameEntry(entry))
            return BTA_E_FAIL;
        --entry->second.reconnecting;
        if (!open)
            return BTA_E_FAIL;
        if (entry->second.reportedState != 1) {
            entry->second.reportedState = 1;
            callback = library.callback;
        }
    }
    if (callback)
        callback(deviceId, 1);
    return BTA_OK;
}

// The hands-free call bridge and the endpoint recording stop, and their threads are joined.
void StopAudioThreads()
{
    StopHandsFreeBridge();
    StopEndpointRecording();
}

// At process exit the library's code stays mapped (it is linked with -z nodelete), but a joinable
// std::thread must not be destroyed: the signal thread is asked to end, and left to run out on
// its own when it has not ended within 100 ms.
struct ExitHook {
    ExitHook() = default;
    ExitHook(const ExitHook&) = delete;
    ExitHook& operator=(const ExitHook&) = delete;
    ~ExitHook()
    {
        LibraryState& library = Library();
        std::shared_ptr<SignalThread> signals;
        {
            const std::lock_guard lock(library.mutex);
            signals = library.signalThread;
        }
        if (signals)
            signals->StopAtExit(std::chrono::milliseconds(100));
    }
} g_exitHook;

}  // namespace

CHIRPWELL_EXPORT int32_t BTA_GetDevices(char16_t* ids, char16_t* names, int32_t maxCount)
{
    return Guarded(0, [&]() -> int32_t {
        if (!ids || !names || maxCount <= 0)
            return 0;
        const BusConnection bus = OpenSystemBus();
        if (!bus)
            return 0;
        const std::vector<AudioSourceDevice> devices = ListAudioSources(bus.get());
        const size_t count = std::min(devices.size(), size_t(maxCount));
        for (size_t i = 0; i < count; ++i) {
            CopyUtf16Out(Utf8ToUtf16(devices[i].path), ids + i * BTA_ID_SLOT_UNITS, BTA_ID_SLOT_UNITS);
            CopyUtf16Out(Utf8ToUtf16(devices[i].name), names + i * BTA_NAME_SLOT_UNITS, BTA_NAME_SLOT_UNITS);
        }
        return int32_t(count);
    });
}

CHIRPWELL_EXPORT int32_t BTA_Connect(const char16_t* deviceId)
{
    if (!deviceId)
        return BTA_E_INVALIDARG;
    return Guarded(BTA_E_FAIL, [&]() -> int32_t {
        const std::u16string id(Utf16UntilNul(deviceId));
        LibraryState& library = Library();
        std::unique_ptr<BTAConnection> known;
        {
            const std::lock_guard lock(library.mutex);
            const auto entry = library.connections.find(id);
            if (entry != library.connections.end())
                known = std::make_unique<BTAConnection>(entry->second);
        }
        return known ? ConnectAgain(deviceId, id, *known) : ConnectNew(deviceId, id);
    });
}

CHIRPWELL_EXPORT int32_t BTA_Disconnect(const char16_t* deviceId)
{
    if (!deviceId)
        return BTA_E_INVALIDARG;
    return Guarded(BTA_E_FAIL, [&]() -> int32_t {
        const std::u16string id(Utf16UntilNul(deviceId));
        LibraryState& library = Library();
        BTAConnection connection;
        std::shared_ptr<SignalThread> signals;
        {
            const std::lock_guard lock(library.mutex);
            const auto entry = library.connections.find(id);
            if (entry == library.connections.end())
                return BTA_E_NOCONNECTION;
            connection = std::move(entry->second);
            library.connections.erase(entry);
            signals = library.signalThread;
        }
        if (signals)
            signals->RemoveStateHandler(connection.stateToken);
        // Closing the profile may fail (the device is gone already); the entry is gone either way.
        if (const BusConnection bus = OpenSystemBus())
            DisconnectAudioSource(bus.get(), connection.deviceInfo);
        if (const BTAStateCallback callback = CurrentCallback())
            callback(deviceId, 0);
        return BTA_OK;
    });
}

CHIRPWELL_EXPORT int32_t BTA_GetConnectionState(const char16_t* deviceId)
{
    if (!deviceId)
        return -1;
    return Guarded(-1, [&]() -> int32_t {
        const std::u16string id(Utf16UntilNul(deviceId));
        LibraryState& library = Library();
        std::string path;
        {
            const std::lock_guard lock(library.mutex);
            const auto entry = library.connections.find(id);
            if (entry == library.connections.end())
                return -1;
            path = entry->second.deviceInfo;
        }
        const BusConnection bus = OpenSystemBus();
        return bus && ReadConnected(bus.get(), path).value_or(false) ? 1 : 0;
    });
}

CHIRPWELL_EXPORT void BTA_SetStateCallback(BTAStateCallback callback)
{
    LibraryState& library = Library();
    const std::lock_guard lock(library.mutex);
    library.callback = callback;
}

CHIRPWELL_EXPORT void BTA_Shutdown(void)
{
    Guarded(0, [] {
        LibraryState& library = Library();
        std::map<std::u16string, BTAConnection> taken;
        std::shared_ptr<SignalThread> signals;
        {
            const std::lock_guard lock(library.mutex);
            library.callback = nullptr;
            taken.swap(library.connections);
            signals = std::move(library.signalThread);
        }
        const BusConnection bus = taken.empty() ? BusConnection() : OpenSystemBus();
        for (const auto& [id, connection] : taken) {
            if (signals)
                signals->RemoveStateHandler(connection.stateToken);
            if (bus)
                DisconnectAudioSource(bus.get(), connection.deviceInfo);
        }
        StopAudioThreads();
        if (signals)
            signals->Stop();
        return 0;
    });
}
