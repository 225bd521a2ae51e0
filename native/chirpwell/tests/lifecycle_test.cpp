// What the library shares: shutdown, the export table, and a caller that loads the library by
// name and ends without shutting it down.
#include "ChirpwellFixture.h"
#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <memory>
#include <set>
#include <string>

using namespace chirpwelltest;

namespace {

using LifecycleTest = ChirpwellTest;

// Waits until the signal thread has left /proc: a joined thread may linger there a moment.
int SignalThreadsAfterEnd()
{
    const QDeadlineTimer deadline(5000);
    while (SignalThreadCount() > 0 && !deadline.hasExpired())
        QThread::msleep(5);
    return SignalThreadCount();
}

TEST_F(LifecycleTest, ShutdownClosesEveryConnectionWithoutCallingBack)
{
    const std::u16string first = ConnectablePhone("AA:BB:CC:DD:EE:01", "First");
    const std::u16string second = ConnectablePhone("AA:BB:CC:DD:EE:02", "Second");
    EXPECT_EQ(SignalThreadCount(), 0);
    ASSERT_EQ(BTA_Connect(first.c_str()), BTA_OK);
    ASSERT_EQ(BTA_Connect(second.c_str()), BTA_OK);
    EXPECT_EQ(SignalThreadCount(), 1);
    StateLog::Clear();

    BTA_Shutdown();
    for (const std::u16string& phone : {first, second}) {
        const QString path = QString::fromStdU16String(phone);
        EXPECT_EQ(m_bluez->Calls(path, "DisconnectProfile").size(), 1u) << path.toStdString();
        EXPECT_EQ(BTA_GetConnectionState(phone.c_str()), -1) << path.toStdString();
    }
    EXPECT_EQ(SignalThreadsAfterEnd(), 0);

    // The callback was removed too: a later connection reports nothing until one is set.
    ASSERT_EQ(BTA_Connect(first.c_str()), BTA_OK);
    EXPECT_EQ(SignalThreadCount(), 1);
    EXPECT_TRUE(StateLog::Events().empty());
    m_bluez->LoseRange(QString::fromStdU16String(first));

    BTA_Shutdown();
    BTA_Shutdown();
    EXPECT_EQ(SignalThreadsAfterEnd(), 0);
    EXPECT_EQ(m_bluez->Calls(QString::fromStdU16String(first), "DisconnectProfile").size(), 2u);
    EXPECT_EQ(BTA_Disconnect(first.c_str()), BTA_E_NOCONNECTION);
    EXPECT_TRUE(StateLog::Events().empty());
}

TEST_F(LifecycleTest, ShutdownWithoutConnectionsDoesNothing)
{
    BTA_Shutdown();
    BTA_Shutdown();
    EXPECT_EQ(SignalThreadCount(), 0);
}

TEST_F(LifecycleTest, ShutdownFromTheSignalThreadsCallback)
{
    const std::u16string phone = ConnectablePhone("AA:BB:CC:DD:EE:01");
    ASSERT_EQ(BTA_Connect(phone.c_str()), BTA_OK);
    const auto shutDown = std::make_shared<std::atomic<bool>>(false);
    StateLog::SetHook([shutDown](const char16_t*, int32_t opened) {
        if (opened == 0 && !shutDown->exchange(true))
            BTA_Shutdown();
    });
    m_bluez->LoseRange(QString::fromStdU16String(phone));
    ASSERT_TRUE(StateLog::WaitFor(QString::fromStdU16String(phone), 0));
    EXPECT_EQ(SignalThreadsAfterEnd(), 0);
    EXPECT_TRUE(*shutDown);
    EXPECT_EQ(BTA_GetConnectionState(phone.c_str()), -1);
    // The library starts again.
    BTA_SetStateCallback(&StateLog::Callback);
    m_bluez->UpdateProperties(QString::fromStdU16String(phone), {{"Connected", false}});
    ASSERT_EQ(BTA_Connect(phone.c_str()), BTA_OK);
    EXPECT_EQ(SignalThreadCount(), 1);
}

// A caller that loads the library by path and ends without BTA_Shutdown: with the library still
// loaded, after closing it (the library's thread never outlives its code), or while the library's
// thread is stuck in the caller's callback (it is left behind after 100 ms): the process ends
// normally each time.
TEST_F(LifecycleTest, CallerThatEndsWithoutShutdownExitsNormally)
{
    const std::u16string phone = ConnectablePhone("AA:BB:CC:DD:EE:01");
    for (const QString& ending : {QString(), QString("dlclose"), QString("stuck-callback")}) {
        m_bluez->UpdateProperties(QString::fromStdU16String(phone), {{"Connected", false}});
        QStringList arguments{CHIRPWELL_LIBRARY, QString::fromStdU16String(phone)};
        if (!ending.isEmpty())
            arguments << ending;
        const vtest::ProcessResult probe = vtest::RunProcess(CHIRPWELL_PROBE, arguments);
        EXPECT_EQ(probe.exitCode, 0) << ending.toStdString() << ": " << probe.standardError.toStdString();
    }
    EXPECT_EQ(m_bluez->Calls(QString::fromStdU16String(phone), "ConnectProfile").size(), 3u);
}

TEST(ChirpwellExports, ExportTableHoldsExactlyTheBuiltFunctions)
{
    const vtest::ProcessResult nm = vtest::RunProcess("nm", {"-D", "--defined-only", CHIRPWELL_LIBRARY});
    ASSERT_EQ(nm.exitCode, 0) << nm.standardError.toStdString();
    std::set<std::string> exported;
    for (const QString& line : QString::fromUtf8(nm.standardOutput).split('\n', Qt::SkipEmptyParts)) {
        const std::string name = line.section(' ', -1).toStdString();
        EXPECT_FALSE(name.starts_with("_Z")) << "C++ symbol exported: " << name;
        if (name.starts_with("BTA_"))
            exported.insert(name);
    }
    const std::set<std::string> expected{
        "BTA_GetDevices",           "BTA_Connect",
        "BTA_Disconnect",           "BTA_GetConnectionState",
        "BTA_SetStateCallback",     "BTA_Shutdown",
        "BTA_HFP_GetDevices",       "BTA_HFP_Start",
        "BTA_HFP_Stop",             "BTA_HFP_IsActive",
        "BTA_HFP_SetVolume",        "BTA_REC_GetDefaultEndpoint",
        "BTA_REC_GetEndpointForDevice", "BTA_REC_EnumRenderEndpoints",
        "BTA_REC_Start",            "BTA_REC_Stop",
        "BTA_REC_IsActive",         "BTA_REC_GetLevel",
        "BTA_REC_GetFormat",        "BTA_REC_ReadSamples"};
    EXPECT_EQ(expected.size(), 20u);
    EXPECT_EQ(exported, expected);
}

TEST(ChirpwellExports, LibraryIsNeverUnloaded)
{
    const vtest::ProcessResult readelf = vtest::RunProcess("readelf", {"--dynamic", CHIRPWELL_LIBRARY});
    ASSERT_EQ(readelf.exitCode, 0) << readelf.standardError.toStdString();
    EXPECT_TRUE(readelf.standardOutput.contains("NODELETE")) << readelf.standardOutput.toStdString();
}

}  // namespace
