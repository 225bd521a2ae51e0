// Requests from other programs to the main window, each sent by this test program run again as a
// separate process, and the restore message the window posts to the hub when it goes.
#include "ufrmMain.h"

#include "IPC.h"
#include "MainWindowTestSupport.h"

#include "LocalMessages.h"
#include "ModalDriver.h"
#include "TestMedia.h"
#include "TestSupport.h"
#include "uHubRestore.h"
#include "udlgKeepRecording.h"
#include "udlgSingleView.h"
#include "uNodePanel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <optional>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using vtest::TModalDriver;

namespace {

QByteArray Utf16(const QString& text)
{
    QByteArray bytes;
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes.append(2, '\0');
}

// What the window held when it had handled one request.
struct THandled {
    qint64 AtNs = 0;
    QStringList Sources;
};

class IpcWindowTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        m_runtime.emplace(TempPath("runtime"));
        ASSERT_TRUE(m_runtime->IsValid());
        m_clock.start();
    }

    // The window shown, serving requests, with every handled request written down.
    std::unique_ptr<TfrmMain> Open()
    {
        auto window = Start();
        window->show();
        QDir().mkpath(TempPath("out"));
        window->edtOutputFolder->setText(TempPath("out"));
        EXPECT_TRUE(window->FIPCServer && window->FIPCServer->Serving());
        if (window->FIPCServer) {
            TServerRecieveIpcDataEvent handler = window->FIPCServer->OnRecieveIpcData();
            TfrmMain* shown = window.get();
            window->FIPCServer->SetOnRecieveIpcData(
                [this, handler, shown](QObject* Sender, QString& Name, bool& Waiting, QByteArray& Data) {
                    const qint64 at = m_clock.nsecsElapsed();
                    handler(Sender, Name, Waiting, Data);
                    m_handled.push_back({at, Sources(*shown)});
                });
        }
        return window;
    }

    static QStringList Sources(const TfrmMain& window)
    {
        QStringList paths;
        for (int i = 0; i < window.m_Project->SourceCount(); ++i)
            paths << window.m_Project->GetSource(i)->FilePath();
        return paths;
    }
    static QStringList Filters(const TSourceFile* source)
    {
        QStringList names;
        for (int i = 0; i < source->Filters().Count(); ++i)
            names << source->Filters().Get(i)->ListName;
        return names;
    }

    // Sends the payloads from another process, one message each, and waits until the window has
    // handled them all; the message boxes on the way are answered and their texts returned.
    QStringList Request(TfrmMain& window, const QList<QByteArray>& payloads, int messageBoxes = 0)
    {
        (void)window;
        QStringList texts;
        std::vector<TModalDriver::THandler> handlers(size_t(messageBoxes), [&](QWidget* box) {
            texts << vtest::MessageText(box);
            vtest::Answer(box, QMessageBox::Ok);
        });
        TModalDriver driver(std::move(handlers));
        const size_t before = m_handled.size();
        QStringList files;
        for (const QByteArray& payload : payloads) {
            files << TempPath(QString("payload%1.bin").arg(m_payloads++));
            vtest::WriteFile(files.last(), payload);
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VARNHOLT_IPC_PAYLOADS", files.join('\n'));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=IpcRequestChildProcess.Send"});
        EXPECT_TRUE(QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 30000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_handled.size() >= before + size_t(payloads.size()); }, 30000));
        // Nothing further turns up.
        QTest::qWait(50);
        EXPECT_EQ(m_handled.size(), before + size_t(payloads.size()));
        EXPECT_EQ(driver.Handled(), size_t(messageBoxes)) << texts.join(" / ").toStdString();
        return texts;
    }

    static QString Clip(const QString& container, int width)
    {
        vtest::ClipSpec clip;
        clip.container = container;
        clip.width = width;
        clip.height = 120;
        clip.duration = 1.0;
        return vtest::MakeClip(clip);
    }

    std::vector<THandled> m_handled;
    QElapsedTimer m_clock;

private:
    std::optional<vtest::ScopedRuntimeFolder> m_runtime;
    int m_payloads = 0;
};

}  // namespace

// The other program: sends each payload named in its environment to Nodewick.
TEST(IpcRequestChildProcess, Send)
{
    const QString files = qEnvironmentVariable("VARNHOLT_IPC_PAYLOADS");
    if (files.isEmpty())
        return;  // only meaningful inside the child a window test starts
    TIPCServer sender;
    for (const QString& file : files.split('\n')) {
        const QByteArray payload = vtest::ReadFile(file);
        EXPECT_TRUE(sender.SendIpcData("MERROW_NODEWICK", payload.constData(), quint32(payload.size())))
            << sender.LastError();
    }
}

TEST_F(IpcWindowTest, RequestsBecomeANewDiagram)
{
    auto window = Open();
    const QString a = Clip("mp4", 160);
    const QString b = Clip("mkv", 176);
    const QString missing = TempPath("missing.mp4");

    // Two files: both sources, the last selected with the "Concatenate" filter.
    EXPECT_EQ(Request(*window, {Utf16("Concat|" + a + "|" + b)}), QStringList());
    EXPECT_EQ(Sources(*window), QStringList({a, b}));
    EXPECT_EQ(window->m_Players->Count(), 2);
    ASSERT_EQ(window->SelectedSource(), window->m_Project->GetSource(1));
    EXPECT_EQ(Filters(window->m_Project->GetSource(1)), QStringList{"Concatenate"});
    EXPECT_EQ(Filters(window->m_Project->GetSource(0)), QStringList());
    EXPECT_EQ(Rows(window->lvVideoFilters), QStringList{"Concatenate"});
    EXPECT_EQ(window->lstFilters->currentItem()->text(), "Concatenate");
    EXPECT_EQ(window->m_Project->GetSource(1)->m_SourceType, TSourceType::Video);
    EXPECT_EQ(window->m_Project->GetSource(1)->Width(), 176);

    // No files: the diagram emptied, no filter anywhere.
    EXPECT_EQ(Request(*window, {Utf16("Concat")}), QStringList());
    EXPECT_EQ(Sources(*window), QStringList());
    EXPECT_EQ(window->m_Players->Count(), 0);
    EXPECT_EQ(window->lvInputs->count(), 0);

    // A file that does not open: its message, the other file alone with the filter.
    EXPECT_EQ(Request(*window, {Utf16("Concat|" + a + "|" + missing)}, 1), QStringList{"Unknown file format!"});
    EXPECT_EQ(Sources(*window), QStringList{a});
    EXPECT_EQ(Filters(window->m_Project->GetSource(0)), QStringList{"Concatenate"});
    EXPECT_EQ(window->m_Players->Count(), 1);

    // Any first word that contains "Concat".
    EXPECT_EQ(Request(*window, {Utf16("Concatenation|" + b)}), QStringList());
    EXPECT_EQ(Sources(*window), QStringList{b});
    EXPECT_EQ(Filters(window->m_Project->GetSource(0)), QStringList{"Concatenate"});

    // Anything else changes nothing.
    EXPECT_EQ(Request(*window, {Utf16("Hello|" + a), Utf16(""), QByteArray(513, '\0')}), QStringList());
    EXPECT_EQ(Sources(*window), QStringList{b});
    EXPECT_EQ(Filters(window->m_Project->GetSource(0)), QStringList{"Concatenate"});
}

// Names that do not plainly name a local file are not opened: a relative one, an address, and
// the last name of a request that was longer than what is read, even when what is left of it
// names a real clip.
TEST_F(IpcWindowTest, OnlyWholeAbsoluteLocalNamesAreOpened)
{
    auto window = Open();
    const QString a = Clip("mp4", 160);
    const QString b = Clip("mkv", 176);

    // A copy of a clip at a path that ends exactly where the request is cut.
    const QString head = "Concat|" + a + "|" + b + "|";
    QString folder = TempPath("deep");
    const int room = 1025 - int(head.size()) - int(QString("/clip.mp4").size());
    ASSERT_GT(room, int(folder.size()) + 10);
    while (folder.size() < room) {
        const int part = std::min(200, int(room - folder.size()) - 1);
        folder += "/" + QString(part, 'd');
    }
    ASSERT_EQ(folder.size(), room);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString cutName = folder + "/clip.mp4";
    ASSERT_TRUE(QFile::copy(a, cutName));
    QString text = head + cutName + ".the-rest-of-its-name.mp4";
    while (text.size() < 1200)
        text += "|/late/file.mp4";
    ASSERT_EQ((head + cutName).size(), 1025);
    EXPECT_EQ(Request(*window, {Utf16(text)}, 1), QStringList{"Unknown file format!"});
    EXPECT_EQ(Sources(*window), QStringList({a, b}));
    EXPECT_EQ(Filters(window->m_Project->GetSource(1)), QStringList{"Concatenate"});

    // An address: nothing connects to the test's listening socket.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t size = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const QString url = QString("http://127.0.0.1:%1/x.mp4").arg(ntohs(address.sin_port));
    for (const QString& name : {url, "file:" + a, "concat:" + a}) {
        EXPECT_EQ(Request(*window, {Utf16("Concat|" + name)}, 1), QStringList{"Unknown file format!"})
            << name.toStdString();
        EXPECT_EQ(Sources(*window), QStringList());
    }
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
    ::close(listener);

    // A relative name, though it names a clip in this program's working folder.
    ASSERT_TRUE(QDir().mkpath(TempPath("work/relative")));
    ASSERT_TRUE(QFile::copy(a, TempPath("work/relative/a.mp4")));
    const QString working = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(TempPath("work")));
    EXPECT_EQ(Request(*window, {Utf16("Concat|relative/a.mp4")}, 1), QStringList{"Unknown file format!"});
    QDir::setCurrent(working);
    EXPECT_EQ(Sources(*window), QStringList());
}

// A dialog open over the window may hold a source or node: a request waits until it is closed.
TEST_F(IpcWindowTest, RequestWaitsWhileADialogIsOpen)
{
    auto window = Open();
    const QString a = Clip("mp4", 160);
    size_t handledWhileOpen = 1;
    TModalDriver driver({[&](QWidget* dialog) {
        EXPECT_TRUE(platform::SendLocalMessage("MERROW_NODEWICK", BuildIpcMessage(Utf16("Concat|" + a), "test", false)));
        QTest::qWait(200);
        handledWhileOpen = m_handled.size();
        static_cast<QDialog*>(dialog)->reject();
    }});
    window->mnuAbout->trigger();
    EXPECT_EQ(driver.Handled(), 1u);
    EXPECT_EQ(handledWhileOpen, 0u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_handled.size() == 1; }, 10000));
    EXPECT_EQ(Sources(*window), QStringList{a});
}

// A recording player refuses the reset: the files join the diagram that is there.
TEST_F(IpcWindowTest, BusyPlayerKeepsTheDiagramAndTheFilesJoinIt)
{
    auto window = Open();
    const QString a = Clip("mp4", 160);
    const QString b = Clip("mkv", 176);
    Request(*window, {Utf16("Concat|" + a)});
    ASSERT_EQ(Sources(*window), QStringList{a});
    TdlgSingleView* player = window->m_Players->Get(a);
    ASSERT_TRUE(player);
    window->m_CurrentPlayer = window->m_Players->ShowPlayer(window->m_Project->GetSource(0));
    player->trkVolume->setValue(0);
    player->tbRecord->click();
    ASSERT_TRUE(player->IsBusy());

    EXPECT_EQ(Request(*window, {Utf16("Concat|" + b)}, 1),
              QStringList{"Player is busy performing task try again later!"});
    EXPECT_EQ(Sources(*window), QStringList({a, b}));
    EXPECT_EQ(window->SelectedSource(), window->m_Project->GetSource(1));
    EXPECT_EQ(Filters(window->m_Project->GetSource(1)), QStringList{"Concatenate"});
    EXPECT_EQ(window->m_Players->Count(), 2);
    EXPECT_TRUE(player->IsRecording());

    StopRecordingWithoutKeeping(player);
}

TEST_F(IpcWindowTest, TwoRequestsTogetherTheSecondReplacesTheFirst)
{
    auto window = Open();
    const QString a = Clip("mp4", 160);
    const QString b = Clip("mkv", 176);
    Request(*window, {Utf16("Concat|" + a), Utf16("Concat|" + b)});
    ASSERT_EQ(m_handled.size(), 2u);
    EXPECT_EQ(m_handled[0].Sources, QStringList{a});
    EXPECT_EQ(m_handled[1].Sources, QStringList{b});
    EXPECT_GE(m_handled[1].AtNs - m_handled[0].AtNs, 10'000'000);
    EXPECT_EQ(Sources(*window), QStringList{b});
    EXPECT_EQ(window->m_Players->Count(), 1);
}

// The hub, when it runs, hears once that the window went; without it, nothing waits.
TEST_F(IpcWindowTest, DestroyedWindowPostsTheHubsRestoreMessage)
{
    platform::TLocalMessageServer hub;
    ASSERT_EQ(hub.Listen(HubCaption()), 0);
    ASSERT_EQ(HubCaption(), "Varnholt 1.1.0.6 - Merrowdale, LLC");
    auto window = Open();
    const QString socket = window->FIPCServer->SocketPath();
    ASSERT_TRUE(QFile::exists(socket));
    EXPECT_EQ(hub.PendingMessages(), 0);
    window.reset();
    EXPECT_FALSE(QFile::exists(socket));
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub.PendingMessages() == 1; }, 10000));
    QTest::qWait(100);
    EXPECT_EQ(hub.PendingMessages(), 1);
    QByteArray record;
    ASSERT_TRUE(hub.TakeMessage(record));
    platform::TWindowMessage message;
    ASSERT_TRUE(platform::DecodeWindowMessage(record, message));
    EXPECT_EQ(message.Msg, 1147);
    EXPECT_EQ(message.WParam, 123);
    EXPECT_EQ(message.LParam, 456);
    hub.Close();

    // No hub.
    window = Open();
    QElapsedTimer timer;
    timer.start();
    window.reset();
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_TRUE(QDir(TempPath("runtime/varnholt")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty());
}
