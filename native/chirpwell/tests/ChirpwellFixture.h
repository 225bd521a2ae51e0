#pragma once
// The fixture of the library's tests: a private system bus with a fake BlueZ and one adapter, a
// record of every state callback, and BTA_Shutdown after each test so that the next one starts
// from a fresh library.

#include "Chirpwell.h"
#include "FakeBluez.h"
#include "PrivateSystemBus.h"

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace chirpwelltest {

struct StateEvent {
    QString deviceId;
    int32_t opened = -1;
    std::thread::id thread;
};

// Every call of the state callback. The callback has no user pointer, so the record is global.
class StateLog {
public:
    static void Callback(const char16_t* deviceId, int32_t opened);
    static void Clear();
    static std::vector<StateEvent> Events();
    // The events of one device.
    static std::vector<StateEvent> EventsOf(const QString& deviceId);
    // Waits until an event (deviceId, opened) has arrived; false after the time-out.
    static bool WaitFor(const QString& deviceId, int32_t opened,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until the device has had at least count events; false after the time-out.
    static bool WaitForCount(const QString& deviceId, size_t count,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Runs inside the callback, before the event is recorded. What it refers to must outlive
    // the test's body: hand it shared state.
    static void SetHook(std::function<void(const char16_t* deviceId, int32_t opened)> hook);
};

// The number of the library's signal threads in this process.
int SignalThreadCount();

class ChirpwellTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A paired phone whose profile calls succeed; its identifier.
    std::u16string ConnectablePhone(const QString& address, const QString& alias = "Phone");

    // Returns once every signal the fake BlueZ sent before it has been handled by the library:
    // another phone, connected for this purpose, changes state and its callback is awaited.
    void SignalBarrier();

    std::unique_ptr<vtest::PrivateSystemBus> m_bus;
    std::unique_ptr<FakeBluez> m_bluez;

private:
    std::u16string m_barrier;
    bool m_barrierConnected = false;
};

}  // namespace chirpwelltest
