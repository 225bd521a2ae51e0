// The real program, started as its own process on the tests' X display and driven as a user
// would: through its windows, the close button and the keyboard.

#include "XDriver.h"

#include "IPC.h"
#include "LocalMessages.h"
#include "TestSupport.h"
#include "uCommonLibs.h"
#include "uHubRestore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <X11/keysym.h>

#include <optional>

#include <unistd.h>

namespace {

const QString kTitle = "Nodewick for FFmpeg";
const int kWindowTimeoutMs = 30000;

class NodewickProgramTest : public vtest::TempDirTest {
protected:
    void SetUp() override
    {
        vtest::TempDirTest::SetUp();
        ASSERT_FALSE(qEnvironmentVariable("DISPLAY").isEmpty()) << "these tests need an X display (Xvfb)";
        ASSERT_TRUE(m_x.IsConnected());
        // The program and this test resolve the settings folder alike.
        qputenv("XDG_DATA_HOME", DataFolder().toUtf8());
    }
    void TearDown() override
    {
        if (m_program.state() != QProcess::NotRunning) {
            m_program.kill();
            m_program.waitForFinished(5000);
        }
    }

    QString DataFolder() const { return TempPath("data"); }
    static QString BuildFolder() { return QStringLiteral(VARNHOLT_PROGRAM_FOLDER); }

    QString SettingsFileFor(const QString& programFolder) const
    {
        TAppFolders folders;
        ResolveAppFolders(programFolder, folders);
        return folders.AppSettingPath + "/settings.file";
    }

    void Launch(const QString& programFolder)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_DATA_HOME", DataFolder());
        m_program.setProcessEnvironment(env);
        m_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_program.start(programFolder + "/Nodewick", {});
        ASSERT_TRUE(m_program.waitForStarted(10000)) << m_program.errorString().toStdString();
    }

    uint32_t WaitForWindow()
    {
        const uint32_t window = m_x.WaitForWindow(kTitle, m_program.processId(), kWindowTimeoutMs);
        EXPECT_NE(window, 0u) << "no window titled " << kTitle.toStdString();
        return window;
    }

    // The program ended by itself, without a crash, with exit code 0.
    void ExpectEndsWithinSeconds(int seconds)
    {
        EXPECT_TRUE(m_program.waitForFinished(seconds * 1000)) << "still running";
        EXPECT_EQ(m_program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_program.exitCode(), 0);
    }

    QStringList SettingsFilesBelow(const QString& folder) const
    {
        QStringList found;
        QDirIterator it(folder, {"settings.file"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    }

    vtest::XDriver m_x;
    QProcess m_program;
};

// A hard link where the file system allows it, else a copy.
bool PlaceFile(const QString& from, const QString& to)
{
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    return QFile::copy(from, to);
}

}  // namespace

// The build's copies are the programs whose digests the build wrote into the program.
TEST(NodewickProgramFolder, HoldsTheFFmpegProgramsOfThisSystem)
{
    for (const char* name : {"ffmpeg", "ffprobe"}) {
        const QString copy = QStringLiteral(VARNHOLT_PROGRAM_FOLDER) + "/" + name;
        ASSERT_TRUE(QFile::exists(copy)) << name;
        const vtest::ProcessResult which = vtest::RunProcess("sh", {"-c", QString("command -v ") + name});
        const QString system = QString::fromUtf8(which.standardOutput).trimmed();
        ASSERT_FALSE(system.isEmpty());
        EXPECT_EQ(vtest::ReadFile(copy), vtest::ReadFile(system)) << name;
    }
}

TEST_F(NodewickProgramTest, MissingFFprobeShowsTheMessageAndEndsOnReturn)
{
    const QString folder = TempPath("program");
    QDir().mkpath(folder);
    ASSERT_TRUE(PlaceFile(BuildFolder() + "/Nodewick", folder + "/Nodewick"));
    ASSERT_TRUE(PlaceFile(BuildFolder() + "/ffmpeg", folder + "/ffmpeg"));
    ASSERT_NO_FATAL_FAILURE(Launch(folder));
    const uint32_t box = WaitForWindow();
    ASSERT_NE(box, 0u);
    ASSERT_TRUE(m_x.SendKeys(box, {XK_Return}));
    ExpectEndsWithinSeconds(10);
    EXPECT_TRUE(SettingsFilesBelow(TempPath()).isEmpty()) << SettingsFilesBelow(TempPath()).join(", ").toStdString();
}

TEST_F(NodewickProgramTest, CloseButtonSavesTheSettings)
{
    const QString settings = SettingsFileFor(BuildFolder());
    ASSERT_TRUE(settings.startsWith(DataFolder() + "/")) << settings.toStdString();
    ASSERT_NO_FATAL_FAILURE(Launch(BuildFolder()));
    const uint32_t window = WaitForWindow();
    ASSERT_NE(window, 0u);
    EXPECT_FALSE(QFile::exists(settings));
    ASSERT_TRUE(m_x.Close(window));
    ExpectEndsWithinSeconds(20);
    EXPECT_EQ(vtest::ReadFile(settings).size(), 40);
}

// File > Exit (Alt+F4) ends the program without saving.
TEST_F(NodewickProgramTest, ExitSavesNothing)
{
    const QString settings = SettingsFileFor(BuildFolder());
    ASSERT_NO_FATAL_FAILURE(Launch(BuildFolder()));
    const uint32_t window = WaitForWindow();
    ASSERT_NE(window, 0u);
    QFile::remove(settings);
    ASSERT_TRUE(m_x.SendKeys(window, {XK_Alt_L, XK_F4}));
    ExpectEndsWithinSeconds(20);
    EXPECT_FALSE(QFile::exists(settings));
}

// SIGTERM is a close request: the settings are saved and the program ends normally.
TEST_F(NodewickProgramTest, TerminationSignalClosesTheWindow)
{
    const QString settings = SettingsFileFor(BuildFolder());
    ASSERT_NO_FATAL_FAILURE(Launch(BuildFolder()));
    ASSERT_NE(WaitForWindow(), 0u);
    m_program.terminate();
    ExpectEndsWithinSeconds(20);
    EXPECT_EQ(vtest::ReadFile(settings).size(), 40);
}

namespace {

// Messages between real programs: a runtime folder of the test's own, so the programs of other
// tests serve and post elsewhere.
class NodewickMessagesTest : public NodewickProgramTest {
protected:
    void SetUp() override
    {
        NodewickProgramTest::SetUp();
        m_runtime.emplace(TempPath("runtime"));
        ASSERT_TRUE(m_runtime->IsValid());
    }
    void TearDown() override
    {
        if (m_second.state() != QProcess::NotRunning) {
            m_second.kill();
            m_second.waitForFinished(5000);
        }
        NodewickProgramTest::TearDown();
    }
    QString RequestSocket() const { return TempPath("runtime") + "/varnholt/MERROW_NODEWICK"; }

    QProcess m_second;

private:
    std::optional<vtest::ScopedRuntimeFolder> m_runtime;
};

}  // namespace

// Closed through the title bar's button, Nodewick tells the hub once to show itself again.
TEST_F(NodewickMessagesTest, CloseButtonPostsTheHubsRestoreMessage)
{
    platform::TLocalMessageServer hub;
    ASSERT_EQ(hub.Listen(HubCaption()), 0);
    ASSERT_NO_FATAL_FAILURE(Launch(BuildFolder()));
    const uint32_t window = WaitForWindow();
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(QFile::exists(RequestSocket()));
    EXPECT_EQ(hub.PendingMessages(), 0);
    ASSERT_TRUE(m_x.Close(window));
    // The hub's socket keeps the record while this test waits.
    ExpectEndsWithinSeconds(20);
    EXPECT_FALSE(QFile::exists(RequestSocket()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub.PendingMessages() >= 1; }, 5000));
    EXPECT_EQ(hub.PendingMessages(), 1);
    QByteArray record;
    ASSERT_TRUE(hub.TakeMessage(record));
    EXPECT_EQ(record.toHex(), "7b040000" "7b00000000000000" "c801000000000000");
}

// A second Nodewick finds the name served: it says nothing and works without requests, which
// still reach the first.
TEST_F(NodewickMessagesTest, SecondProgramLeavesRequestsToTheFirst)
{
    ASSERT_NO_FATAL_FAILURE(Launch(BuildFolder()));
    ASSERT_NE(WaitForWindow(), 0u);
    ASSERT_TRUE(QFile::exists(RequestSocket()));
    m_second.setProcessEnvironment(m_program.processEnvironment());
    m_second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_second.start(BuildFolder() + "/Nodewick", {});
    ASSERT_TRUE(m_second.waitForStarted(10000));
    ASSERT_NE(m_x.WaitForWindow(kTitle, m_second.processId(), kWindowTimeoutMs), 0u);
    QTest::qWait(500);
    EXPECT_EQ(m_x.FindWindows(kTitle, m_second.processId()).size(), 1u) << "the second program shows a message";

    // A relative name: its message box shows which program took the request.
    const QString request = "Concat|x.mp4";
    const QByteArray payload(reinterpret_cast<const char*>(request.utf16()), (request.size() + 1) * 2);
    TIPCServer sender;
    ASSERT_TRUE(sender.SendIpcData("MERROW_NODEWICK", payload.constData(), quint32(payload.size())))
        << sender.LastError();
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_x.FindWindows(kTitle, m_program.processId()).size() == 2; }, 20000));
    EXPECT_EQ(m_x.FindWindows(kTitle, m_second.processId()).size(), 1u);
}
