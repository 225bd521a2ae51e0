// Playback connections against the fake BlueZ: connect, the state callback and its threads,
// loss of range and reconnection, racing connects, disconnect and callbacks that call back into
// the library.
#include "ChirpwellFixture.h"

#include <atomic>
#include <barrier>
#include <memory>
#include <mutex>

using namespace chirpwelltest;

namespace {

using ConnectionsTest = ChirpwellTest;

// Drives the BTA_ functions against a scripted fake BlueZ and compares the result code, the calls
// the fake recorded and the events StateLog collected. A connect or disconnect reports before it
// returns, on the calling thread, while a loss of range is reported later from the signal thread.
// So the tests wait with WaitFor or WaitForCount where a signal must produce an event, and use
// SignalBarrier before checking that it produced none. The state reads 1 for an open entry, 0 for
// an entry whose device is gone and -1 without an entry.
QString Path(const std::u16string& id)
{
    return QString::fromStdU16String(id);
}

TEST_F(ConnectionsTest, ConnectCallsTheProfileOnceAndCallsBackOnTheCallingThread)
{
    const std::u16string phone = ConnectablePhone("AA:BB:CC:DD:EE:01");
    // A device BlueZ knows but nobody connected has no entry yet, hence -1 and not 0.
    EXPECT_EQ(BTA_GetConnectionState(phone.c_str()), -1);

    ASSERT_EQ(BTA_Connect(phone.c_str()), BTA_OK);
    const std::vector<QVariantList> calls = m_bluez->Calls(Path(phone), "ConnectProfile");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], QVariantList{kAudioSourceUuid});
    std::vector<StateEvent> events = StateLog::Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].deviceId, Path(phone));
    EXPECT_EQ(events[0].opened, 1);
    // The event was read without waiting, which holds only because the callback runs inside
    // BTA_Connect.
    EXPECT_EQ(events[0].thread, std::this_thread::get_id());
    EXPECT_EQ(BTA_GetConnectionState(phone.c_str()), 1);

    // Connected already: no call, no callback. The signal of the first connect has been handled
    // by then, and reported nothing either.
    ASSERT_EQ(BTA_Connect(phone.c_str()), BTA_OK);
    SignalBarrier();
    EXPECT_EQ(m_bluez->Calls(Path(phone), "ConnectProfile").size(), 1u);
    EXPECT_EQ(StateLog::EventsOf(Path(phone)).size(), 1u);
    EXPECT_EQ(BTA_GetConnectionState(phone.c_str()), 1);
}

TEST_F(ConnectionsTest, FailingConnectionsKeepNothing)
{
    const QString refusing = m_bluez->AddPhone("AA:BB:CC:DD:EE:01", "Refusing");
    m_bluez->AnswerConnectProfile(refusing, FakeBluez::Answer::Fail);
    // A headset cannot send audio; an unpaired device with the profile can be connected.
    const QString headset = m_bluez->AddDevice("AA:BB:CC:DD:EE:02", "Headset");
    m_bluez->UpdateProperties(headset, {{"Paired", true},
                                        {"UUIDs", QStringList{"0000110b-0000-1000-8000-00805f9b34fb"}}});
    // Answers without an error, but the device does not connect.
    const QString silent = m_bluez->AddPhone("AA:BB:CC:DD:EE:03", "Silent");
    // The cases below all expect a failure, so a setup that went wrong could pass for the right
    // result.
    ASSERT_TRUE(m_bluez->Error().isEmpty()) << m_bluez->Error().toStdString();

    struct Case {
        const char* what;
        std::u16string id;
        int32_t result;
    };
    const Case cases[] = {
        {"ConnectProfile fails", Utf16(refusing), BTA_E_FAIL},
        {"no audio source", Utf16(headset), BTA_E_FAIL},
        {"not connected after the call", Utf16(silent), BTA_E_FAIL},
        {"unknown path", u"/org/bluez/hci0/dev_00_00_00_00_00_00", BTA_E_FAIL},
        {"not an object path", u"phone", BTA_E_FAIL},
        {"empty", u"", BTA_E_FAIL},
        {"lone surrogate", std::u16string(u"/org/bluez/hci0/dev_") + char16_t(0xD800), BTA_E_FAIL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BTA_Connect(c.id.c_str()), c.result) << c.what;
        EXPECT_EQ(BTA_GetConnectionState(c.id.c_str()), -1) << c.what;
        // An id that is malformed or unknown just has no connection; only a null pointer, checked
        // further down, is an invalid argument.
        EXPECT_EQ(BTA_Disconnect(c.id.c_str()), BTA_E_NOCONNECTION) << c.what;
    }
    // The counts show how far each connect got: the refusing and the silent phone were called
    // once, the headset was turned down before any call.
    EXPECT_EQ(m_bluez->Calls(refusing, "ConnectProfile").size(), 1u);
    EXPECT_TRUE(m_bluez->Calls(headset, "ConnectProfile").empty());
    EXPECT_EQ(m_bluez->Calls(silent, "ConnectProfile").size(), 1u);
    // A connect that fails is told by its result alone, with no event for opening or closing.
    EXPECT_TRUE(StateLog::Events().empty());

    EXPECT_EQ(BTA_Connect(nullptr), BTA_E_INVALIDARG);
    EXPECT_EQ(BTA_Disconnect(nullptr), BTA_E_INVALIDARG);
    EXPECT_EQ(BTA_GetConnectionState(nullptr), -1);
}

TEST_F(ConnectionsTest, LossOfRangeIsReportedAndConnectingAgainReconnects)
{
    const std::u16string phone = ConnectablePhone("AA:BB:CC:DD:EE:01");
    ASSERT_EQ(BTA_Connect(phone.c_str()), BTA_OK);

    m_bluez->LoseRange(Path(phone));
    // The loss arrives on the signal thread, so reading the log without this wait could find just
    // the first event.
    ASSERT_TRUE(StateLog::WaitFor(Path(phone), 0));
    std::vector<StateEvent> events = StateLog::EventsOf(Path(phone));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[1].thread, std::this_thread::get_id());
    // 0 rather than -1: losing the device keeps the entry, which only a disconnect or shutdown
    // removes.
    EXPECT_EQ(BTA_GetConnectionState(phone.c_str()), 0);

    // The entry stays; connecting again connects the profile again and reports it once.
    ASSERT_EQ(BTA_Connect(phone.c_str()), BTA_OK);
    EXPECT_EQ(m_bluez->Calls(Path(phone), "ConnectProfile").size(), 2u);
    EXPECT_EQ(BTA_GetConnectionState(phone.c_str()), 1);
    // The reconnect also makes the fake signal a change. Once that is handled the log must still
    // hold three events: opened, lost, opened.
    SignalBarrier();
    events = StateLog::EventsOf(Path(phone));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].opened, 1);
    EXPECT_EQ(events[2].thread, std::this_thread::get_id());
}

TEST_F(ConnectionsTest, FailedReconnectKeepsTheEntry)
{
    const std::u16string phone = ConnectablePhone("AA:BB:CC:DD:EE:01");
    ASSERT_EQ(BTA_Connect(phone.c_str()), BTA_OK);
    m_bluez->LoseRange(Path(phone));
    ASSERT_TRUE(StateLog::WaitFor(Path(phone), 0));

    // Set after the first connect, so that an entry exists when the second one fails.
    m_bluez->AnswerConnectProfile(Path(phone), FakeBluez::Answer::Fail);
    EXPECT_EQ(BTA_Connect(phone.c_str()), BTA_E_FAIL);
    EXPECT_EQ(BTA_GetConnectionState(phone.c_str()), 0);
    // Opened and lost; the failed attempt adds nothing, as the entry was closed before it and
    // stays closed.
    EXPECT_EQ(StateLog::EventsOf(Path(phone)).size(), 2u);

    // The phone comes back on its own: reported, and the entry is open again.
    m_bluez->UpdateProperties(Path(phone), {{"Connected", true}});
    ASSERT_TRUE(StateLog::WaitForCount(Path(phone), 3));
    EXPECT_EQ(StateLog::EventsOf(Path(phone))[2].opened, 1);
    EXPECT_EQ(BTA_GetConnectionState(phone.c_str()), 1);
    // Succeeds only because the failed reconnect left the entry in place.
    EXPECT_EQ(BTA_Disconnect(phone.c_str()), BTA_OK);
}

TEST_F(ConnectionsTest, RacingConnectsKeepOneEntryAndNoStrayHandler)
{
    const std::u16string phone = ConnectablePhone("AA:BB:CC:DD:EE:01");
    for (int round = 0; round < 5; ++round) {
        // Releases both threads together, so that their connects overlap instead of running one
        // after the other.
        std::barrier start(2);
        std::atomic<int32_t> results[2];
        std::vector<std::thread> threads;
        // The index is captured by value because the loop changes it while the threads start. The
        // rest is captured by reference, which holds because both threads are joined within the
        // round.
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                results[i] = BTA_Connect(phone.c_str());
            });
        for (std::thread& thread : threads)
            thread.join();
        // The thread that loses the race gets BTA_OK as well, though only one of the two connects
        // reports an event.
        EXPECT_EQ(results[0], BTA_OK) << round;
        EXPECT_EQ(results[1], BTA_OK) << round;
        SignalBarrier();
        std::vector<StateEvent> events = StateLog::EventsOf(Path(phone));
        ASSERT_EQ(events.size(), 1u) << round;
        EXPECT_EQ(events[0].opened, 1) << round;
        EXPECT_EQ(BTA_GetConnectionState(phone.c_str()), 1) << round;

        ASSERT_EQ(BTA_Disconnect(phone.c_str()), BTA_OK) << round;
        EXPECT_EQ(BTA_GetConnectionState(phone.c_str()), -1) << round;
        // Neither handler is left to report what happens to the phone now.
        m_bluez->UpdateProperties(Path(phone), {{"Connected", true}});
        // Going on and off again would trigger a handler left over from either connect, and it
        // leaves the phone disconnected for the next round.
        m_bluez->UpdateProperties(Path(phone), {{"Connected", false}});
        SignalBarrier();
        events = StateLog::EventsOf(Path(phone));
        ASSERT_EQ(events.size(), 2u) << round;
        EXPECT_EQ(events[1].opened, 0) << round;
        // The counts above start from an empty log in each round: one event after the connects,
        // two after the disconnect.
        StateLog::Clear();
        BTA_SetStateCallback(&StateLog::Callback);
    }
}

TEST_F(ConnectionsTest, DisconnectClosesTheProfileAndSilencesTheDevice)
{
    const std::u16string phone = ConnectablePhone("AA:BB:CC:DD:EE:01");
    ASSERT_EQ(BTA_Connect(phone.c_str()), BTA_OK);

    ASSERT_EQ(BTA_Disconnect(phone.c_str()), BTA_OK);
    const std::vector<QVariantList> calls = m_bluez->Calls(Path(phone), "DisconnectProfile");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], QVariantList{kAudioSourceUuid});
    std::vector<StateEvent> events = StateLog::EventsOf(Path(phone));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].opened, 0);
    EXPECT_EQ(events[1].thread, std::this_thread::get_id());
    EXPECT_EQ(BTA_GetConnectionState(phone.c_str()), -1);

    // BlueZ still signals changes of the phone, but without an entry they must not reach the
    // callback: the count stays at two.
    m_bluez->UpdateProperties(Path(phone), {{"Connected", true}});
    m_bluez->LoseRange(Path(phone));
    SignalBarrier();
    EXPECT_EQ(StateLog::EventsOf(Path(phone)).size(), 2u);
    // The first disconnect removed the entry, so a second one gets the same answer as a path that
    // was never connected.
    EXPECT_EQ(BTA_Disconnect(phone.c_str()), BTA_E_NOCONNECTION);
    EXPECT_EQ(BTA_Disconnect(u"/org/bluez/hci0/dev_00_00_00_00_00_00"), BTA_E_NOCONNECTION);
}

TEST_F(ConnectionsTest, FailingDisconnectProfileStillEndsTheConnection)
{
    const std::u16string phone = ConnectablePhone("AA:BB:CC:DD:EE:01");
    ASSERT_EQ(BTA_Connect(phone.c_str()), BTA_OK);
    m_bluez->AnswerDisconnectProfile(Path(phone), FakeBluez::Answer::Fail);
    // The entry is dropped and the closing reported whatever BlueZ answers; a caller is not left
    // with a connection it cannot end.
    EXPECT_EQ(BTA_Disconnect(phone.c_str()), BTA_OK);
    EXPECT_EQ(m_bluez->Calls(Path(phone), "DisconnectProfile").size(), 1u);
    EXPECT_EQ(BTA_GetConnectionState(phone.c_str()), -1);
    EXPECT_EQ(StateLog::EventsOf(Path(phone)).back().opened, 0);
}

TEST_F(ConnectionsTest, CallbacksMayCallBackIntoTheLibrary)
{
    const std::u16string phone = ConnectablePhone("AA:BB:CC:DD:EE:01");
    struct Seen {
        std::mutex mutex;
        std::vector<int32_t> states;
    };
    // The hook is stored in StateLog and holds its own reference, so the states stay valid even if
    // it outlives this function.
    const auto seen = std::make_shared<Seen>();
    StateLog::SetHook([seen](const char16_t* deviceId, int32_t) {
        // These two calls would hang if the library held a non-recursive lock of its own while
        // calling back.
        const int32_t state = BTA_GetConnectionState(deviceId);
        BTA_SetStateCallback(&StateLog::Callback);
        // Taken after the library calls, so the test's own mutex is not held across them. It is
        // needed because the hook runs on two threads.
        const std::lock_guard lock(seen->mutex);
        seen->states.push_back(state);
    });

    ASSERT_EQ(BTA_Connect(phone.c_str()), BTA_OK);     // on this thread
    m_bluez->LoseRange(Path(phone));                   // on the signal thread
    ASSERT_TRUE(StateLog::WaitFor(Path(phone), 0));
    ASSERT_EQ(BTA_Disconnect(phone.c_str()), BTA_OK);  // on this thread again
    const std::lock_guard lock(seen->mutex);
    // The entry is updated before the callback runs: during the disconnect's callback the state is
    // already -1.
    EXPECT_EQ(seen->states, (std::vector<int32_t>{1, 0, -1}));
}

TEST_F(ConnectionsTest, DisconnectFromTheSignalThreadsCallback)
{
    const std::u16string phone = ConnectablePhone("AA:BB:CC:DD:EE:01");
    ASSERT_EQ(BTA_Connect(phone.c_str()), BTA_OK);
    // Starts at -1 for not called yet; -2 marks a disconnect under way, and the result replaces
    // it.
    const auto result = std::make_shared<std::atomic<int32_t>>(-1);
    StateLog::SetHook([result](const char16_t* deviceId, int32_t opened) {
        int32_t expected = -1;
        // BTA_Disconnect reports a 0 of its own and so enters this hook again. The first entry
        // changes -1 to -2; the nested one finds -2, fails the exchange and returns, which stops
        // the recursion.
        if (opened == 0 && result->compare_exchange_strong(expected, -2))
            *result = BTA_Disconnect(deviceId);
    });
    m_bluez->LoseRange(Path(phone));
    // The disconnect's own callback comes first, inside the loss of range's.
    ASSERT_TRUE(StateLog::WaitForCount(Path(phone), 3));
    EXPECT_EQ(*result, BTA_OK);
    EXPECT_EQ(BTA_GetConnectionState(phone.c_str()), -1);
    EXPECT_EQ(m_bluez->Calls(Path(phone), "DisconnectProfile").size(), 1u);
}

TEST_F(ConnectionsTest, NullCallbackSilencesStateChanges)
{
    const std::u16string phone = ConnectablePhone("AA:BB:CC:DD:EE:01");
    BTA_SetStateCallback(nullptr);
    ASSERT_EQ(BTA_Connect(phone.c_str()), BTA_OK);
    m_bluez->LoseRange(Path(phone));
    // Whether the loss of range was handled before or after: connecting again reports nothing.
    ASSERT_EQ(BTA_Connect(phone.c_str()), BTA_OK);
    ASSERT_EQ(BTA_Disconnect(phone.c_str()), BTA_OK);
    // Nothing waited for the loss to be handled, yet the second connect must call the profile
    // again, so it cannot rely on the signal having updated the entry.
    EXPECT_EQ(m_bluez->Calls(Path(phone), "ConnectProfile").size(), 2u);
    EXPECT_TRUE(StateLog::Events().empty());
}

}  // namespace
