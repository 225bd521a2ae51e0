// Nodewick's request server: the message layout through a real socket, one message per 10 ms,
// nothing after FreeServer, names served by another process (live or dead), and how a request's
// text is read.
#include "IPC.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <optional>
#include <vector>

namespace {

// Writes each character as two bytes, the low one first, so U+00E9 becomes E9 00. With its
// terminator "raw receiver" takes 12 * 2 + 2 = 26 bytes, the number the layout test counts on.
QByteArray Utf16(const QString& text, bool terminated = true)
{
    QByteArray bytes;
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    if (terminated)
        bytes.append(2, '\0');
    return bytes;
}

// One handler call, copied while the handler runs. AtNs is the fixture clock's reading in
// nanoseconds and serves only to compare two calls.
struct TReceived {
    QString ClientName;
    bool Waiting = false;
    QByteArray Data;
    qint64 AtNs = 0;
};

// A runtime folder of the test's own, and a server whose handler writes down what it gets.
class IpcServerTest : public vtest::TempDirTest {
protected:
    void SetUp() override
    {
        // The base class goes first because TempPath needs its folder. The runtime folder must be
        // in place before a test creates a server or a child, so that their sockets land in it,
        // and the clock must run before the handler reads it.
        vtest::TempDirTest::SetUp();
        m_runtime.emplace(TempPath("runtime"));
        ASSERT_TRUE(m_runtime->IsValid());
        m_clock.start();
    }

    void Record(TIPCServer& server)
    {
        // The handler is given references, so it copies the values into the record. It refers to
        // the fixture and to the server itself, which works because the tests keep the server as a
        // local that ends before the fixture.
        server.SetOnRecieveIpcData([this, &server](QObject* Sender, QString& ClientName, bool& Waiting, QByteArray& Data) {
            EXPECT_EQ(Sender, &server);
            m_received.push_back({ClientName, Waiting, Data, m_clock.nsecsElapsed()});
        });
    }
    bool WaitForReceived(size_t count)
    {
        // Waits inside an event loop, without which the server delivers nothing, and gives up
        // after 10 seconds. It returns as soon as count messages are there, so further ones may
        // still follow.
        return QTest::qWaitFor([&] { return m_received.size() >= count; }, 10000);
    }

    // This test program again, serving the name in another process until it is told to stop.
    void StartServingChild(QProcess& child, const QString& name)
    {
        // The variable goes into a copy of the environment, not into this process. An ordinary run
        // of IpcChildProcess.Serve therefore finds no name and ends at once.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VARNHOLT_IPC_SERVE", name);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=IpcChildProcess.Serve"});
        ASSERT_TRUE(child.waitForStarted(10000));
        // The child prints "serving" only after CreateServer has succeeded, so from here on the
        // name is taken. A failed ASSERT leaves just this function, which is why the callers wrap
        // it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(QTest::qWaitFor([&] { return child.readAllStandardOutput().contains("serving"); }, 20000))
            << child.readAllStandardError().toStdString();
    }

    std::vector<TReceived> m_received;
    QElapsedTimer m_clock;

private:
    std::optional<vtest::ScopedRuntimeFolder> m_runtime;
};

}  // namespace

// Started by the tests below: serves a name until its input closes.
TEST(IpcChildProcess, Serve)
{
    const QString name = qEnvironmentVariable("VARNHOLT_IPC_SERVE");
    if (name.isEmpty())
        return;
    TIPCServer server;
    ASSERT_TRUE(server.CreateServer(name)) << server.LastError();
    QFile out;
    ASSERT_TRUE(out.open(stdout, QIODevice::WriteOnly));
    out.write("serving\n");
    // Without the flush the word could stay in the buffer, and the parent would wait until its
    // time ran out.
    out.flush();
    QFile in;
    ASSERT_TRUE(in.open(stdin, QIODevice::ReadOnly));
    // Blocks until the parent closes the pipe, which keeps the local server alive. After that the
    // server is destroyed and its socket file goes with it, as NameServedByAnotherProcess checks.
    in.readAll();
}

TEST_F(IpcServerTest, ClientNameIsCutTo254CharactersAndZeroFilled)
{
    // A bare message server hands over the bytes as they arrive, so the sender's layout is checked
    // apart from TIPCServer's own reading of it.
    platform::TLocalMessageServer raw;
    ASSERT_EQ(raw.Listen("raw receiver"), 0);
    TIPCServer server;
    ASSERT_TRUE(server.CreateServer("receiver"));
    Record(server);
    const QString longName = QString(300, QChar(0x00E9));
    const QByteArray payload = "payload";

    // The bytes a sender writes.
    TIPCServer sender;
    ASSERT_TRUE(sender.SendIpcData("raw receiver", payload.constData(), quint32(payload.size())));
    EXPECT_EQ(sender.LastError(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return raw.PendingMessages() == 1; }, 10000));
    QByteArray message;
    ASSERT_TRUE(raw.TakeMessage(message));
    // The tail is 513 bytes: a name field of 256 two-byte characters, 512 bytes, and one last byte
    // for the waiting flag.
    ASSERT_EQ(message.size(), payload.size() + 513);
    EXPECT_EQ(message.left(payload.size()), payload);
    // The name field holds the name the message was sent to. After its 26 bytes, 513 - 26 = 487
    // zeros remain, the cleared flag included.
    EXPECT_EQ(message.mid(payload.size(), 26), Utf16("raw receiver"));
    EXPECT_EQ(message.mid(payload.size() + 26), QByteArray(487, '\0'));

    // A long name: 254 characters, then zeros to the end of the field.
    const QByteArray built = BuildIpcMessage(payload, longName, false);
    ASSERT_EQ(built.size(), payload.size() + 513);
    // 254 characters fill 508 bytes and carry no terminator of their own. The 5 zeros after them
    // are the two unused characters, 4 bytes, and the waiting flag.
    EXPECT_EQ(built.mid(payload.size(), 508), Utf16(longName.left(254), false));
    EXPECT_EQ(built.mid(payload.size() + 508), QByteArray(5, '\0'));
    ASSERT_TRUE(platform::SendLocalMessage("receiver", built));
    ASSERT_TRUE(WaitForReceived(1));
    EXPECT_EQ(m_received[0].ClientName, longName.left(254));
    EXPECT_EQ(m_received[0].Data, payload);
    EXPECT_FALSE(m_received[0].Waiting);
}

TEST_F(IpcServerTest, LayoutEdges)
{
    TIPCServer server;
    ASSERT_TRUE(server.CreateServer("receiver"));
    Record(server);
    // With an empty payload the message is exactly the 513-byte tail, the shortest one that still
    // reads as a full message.
    QByteArray tail513 = BuildIpcMessage({}, "client", true);
    // A name that fills all 256 characters has no zero: the reader stops at the field's end.
    QByteArray fullName = BuildIpcMessage("x", QString(254, 'n'), false);
    // The payload is 1 byte and the 254 characters take 508, so offset 509 is where characters 255
    // and 256 lie. BuildIpcMessage leaves them zero, so they are written in by hand.
    fullName.replace(1 + 508, 4, Utf16("nn", false));
    const struct {
        QByteArray message;
        QByteArray data;
        QString name;
        bool waiting;
    } cases[] = {
        {tail513, {}, "client", true},
        {BuildIpcMessage("payload", "client", false), "payload", "client", false},
        {BuildIpcMessage("payload", "client", true), "payload", "client", true},
        {fullName, "x", QString(256, 'n'), false},
        {QByteArray(), {}, {}, false},
        {QByteArray(512, 'a'), {}, {}, false},
        {tail513.left(100), {}, {}, false},
    };
    // The last three cases are shorter than 513 bytes. They still reach the handler, with empty
    // data, an empty name and no waiting flag, so they count towards the number waited for.
    for (const auto& c : cases)
        ASSERT_TRUE(platform::SendLocalMessage("receiver", c.message));
    ASSERT_TRUE(WaitForReceived(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(m_received[i].Data, cases[i].data) << "case " << i;
        EXPECT_EQ(m_received[i].ClientName, cases[i].name) << "case " << i;
        EXPECT_EQ(m_received[i].Waiting, cases[i].waiting) << "case " << i;
    }
}

TEST_F(IpcServerTest, MessagesSentTogetherAreHandledInOrderTenMillisecondsApart)
{
    TIPCServer server;
    ASSERT_TRUE(server.CreateServer("receiver"));
    Record(server);
    for (const char* text : {"one", "two", "three"})
        ASSERT_TRUE(platform::SendLocalMessage("receiver", BuildIpcMessage(text, "client", false)));
    ASSERT_TRUE(WaitForReceived(3));
    EXPECT_EQ(m_received[0].Data, "one");
    EXPECT_EQ(m_received[1].Data, "two");
    EXPECT_EQ(m_received[2].Data, "three");
    // The clock counts nanoseconds, so the bound is 10 ms. Only the lower bound is checked, since
    // a busy machine may stretch the gap.
    for (size_t i = 1; i < 3; ++i)
        EXPECT_GE(m_received[i].AtNs - m_received[i - 1].AtNs, 10'000'000) << i;
}

// A handler whose message box runs an event loop gets no second call from inside it.
TEST_F(IpcServerTest, HandlerIsNeverEnteredTwice)
{
    TIPCServer server;
    ASSERT_TRUE(server.CreateServer("receiver"));
    int depth = 0, deepest = 0, calls = 0;
    server.SetOnRecieveIpcData([&](QObject*, QString&, bool&, QByteArray&) {
        ++calls;
        // depth is the number of handler calls now running and deepest its peak. A second call
        // from inside the wait below would raise the peak to 2.
        deepest = std::max(deepest, ++depth);
        // Runs a nested event loop for 60 ms, six times the gap between messages, so the messages
        // still waiting have ample chance to be delivered too early.
        QTest::qWait(60);
        --depth;
    });
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(platform::SendLocalMessage("receiver", BuildIpcMessage("x", "client", false)));
    // The third call counts as soon as it starts, so depth == 0 also asks that it has returned.
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 3 && depth == 0; }, 10000));
    EXPECT_EQ(deepest, 1);
}

TEST_F(IpcServerTest, MessagesWaitWhileDeferred)
{
    TIPCServer server;
    ASSERT_TRUE(server.CreateServer("receiver"));
    Record(server);
    bool busy = true;
    // The server asks this function itself. Clearing busy later is enough to release the messages,
    // with no further call to the server.
    server.SetDeferWhile([&] { return busy; });
    for (const char* text : {"one", "two"})
        ASSERT_TRUE(platform::SendLocalMessage("receiver", BuildIpcMessage(text, "client", false)));
    // 150 ms would be time for about fifteen messages, so two that are still unhandled were held
    // back and not merely slow.
    QTest::qWait(150);
    EXPECT_TRUE(m_received.empty());
    busy = false;
    ASSERT_TRUE(WaitForReceived(2));
    EXPECT_EQ(m_received[0].Data, "one");
    EXPECT_EQ(m_received[1].Data, "two");
}

TEST_F(IpcServerTest, NothingIsHandledAfterFreeServer)
{
    TIPCServer server;
    ASSERT_TRUE(server.CreateServer("receiver"));
    // The path is read while the server is serving, so that the file can be looked for after
    // FreeServer.
    const QString socket = server.SocketPath();
    ASSERT_TRUE(QFile::exists(socket));
    int calls = 0;
    server.SetOnRecieveIpcData([&](QObject*, QString&, bool&, QByteArray&) {
        // The first request frees the server while two more wait.
        if (++calls == 1) {
            // The server is freed from inside its own handler. It has to survive that and drop the
            // two messages behind this one.
            EXPECT_TRUE(server.FreeServer());
        }
    });
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(platform::SendLocalMessage("receiver", BuildIpcMessage("x", "client", false)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 1; }, 10000));
    // Ten times the gap between messages, enough for a leftover one to show up as a second call.
    QTest::qWait(100);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(server.Serving());
    EXPECT_EQ(server.LastError(), 0);
    EXPECT_FALSE(QFile::exists(socket));

    // Freed from outside with messages waiting: none is handled.
    ASSERT_TRUE(server.CreateServer("receiver"));
    // The same object may serve the same name again after FreeServer. Its handler is still set and
    // calls stands at 1, so a message handled now would make it 2.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(platform::SendLocalMessage("receiver", BuildIpcMessage("x", "client", false)));
    // One pass of the event loop lets the server notice the messages before it is freed.
    QCoreApplication::processEvents();
    server.FreeServer();
    QTest::qWait(100);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(QFile::exists(socket));
}

TEST_F(IpcServerTest, ErrorsOfCreateAndSend)
{
    TIPCServer server;
    ASSERT_TRUE(server.CreateServer("MERROW_NODEWICK"));
    EXPECT_EQ(server.LastError(), 0);
    // An object that is already serving answers 183 whatever name is asked for, its own or
    // another. A name held by a different object gives 98.
    EXPECT_FALSE(server.CreateServer("MERROW_NODEWICK"));
    EXPECT_EQ(server.LastError(), 183);
    EXPECT_FALSE(server.CreateServer("another name"));
    EXPECT_EQ(server.LastError(), 183);
    TIPCServer second;
    EXPECT_FALSE(second.CreateServer("MERROW_NODEWICK"));
    EXPECT_EQ(second.LastError(), 98);

    EXPECT_FALSE(server.SendIpcData("nobody listens", "x", 1));
    EXPECT_EQ(server.LastError(), 2);
    // A server can send to its own name. The success also sets LastError back to 0 after the 2
    // left by the failed send.
    EXPECT_TRUE(server.SendIpcData("MERROW_NODEWICK", "x", 1));
    EXPECT_EQ(server.LastError(), 0);
}

TEST_F(IpcServerTest, NameServedByAnotherProcess)
{
    QProcess child;
    ASSERT_NO_FATAL_FAILURE(StartServingChild(child, "MERROW_NODEWICK"));
    const QString socket = TempPath("runtime") + "/varnholt/MERROW_NODEWICK";
    TIPCServer server;
    EXPECT_FALSE(server.CreateServer("MERROW_NODEWICK"));
    EXPECT_EQ(server.LastError(), 98);
    // The refused CreateServer must leave the file of the living server alone, or that server
    // could no longer be reached.
    EXPECT_TRUE(QFile::exists(socket));
    // Closing the pipe ends the child's readAll, so it leaves in the normal way and removes its
    // socket file. That frees the name for this process.
    child.closeWriteChannel();
    ASSERT_TRUE(child.waitForFinished(20000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
    EXPECT_FALSE(QFile::exists(socket));
    EXPECT_TRUE(server.CreateServer("MERROW_NODEWICK"));
}

TEST_F(IpcServerTest, SocketLeftByAKilledProcessIsTakenOver)
{
    QProcess child;
    ASSERT_NO_FATAL_FAILURE(StartServingChild(child, "MERROW_NODEWICK"));
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(20000));
    const QString socket = TempPath("runtime") + "/varnholt/MERROW_NODEWICK";
    ASSERT_TRUE(QFile::exists(socket));
    TIPCServer server;
    ASSERT_TRUE(server.CreateServer("MERROW_NODEWICK")) << server.LastError();
    Record(server);
    TIPCServer sender;
    // A delivered message shows that the new server really listens at the path and did not just
    // find the old file there.
    ASSERT_TRUE(sender.SendIpcData("MERROW_NODEWICK", "hello", 5));
    ASSERT_TRUE(WaitForReceived(1));
    EXPECT_EQ(m_received[0].Data, "hello");
}

// How a payload reads as a request.
TEST(ConcatRequest, Table)
{
    const QString path1025 = "/" + QString(1024 - 7, 'p');  // "Concat|" + it = 1025 characters
    // lastWhole is what the last file's Whole must say. It stays true in the cases without files,
    // where nothing is compared with it.
    const struct {
        QByteArray payload;
        bool isRequest;
        QStringList files;
        bool lastWhole;
    } cases[] = {
        {Utf16("Concat|/a.mp4|/b.mkv"), true, {"/a.mp4", "/b.mkv"}, true},
        {Utf16("Concat"), true, {}, true},
        {Utf16("Concatenation|/a.mp4"), true, {"/a.mp4"}, true},
        {Utf16("Please Concat|/a.mp4"), true, {"/a.mp4"}, true},
        {Utf16("concat|/a.mp4"), false, {}, true},
        {Utf16("Hello|/a.mp4"), false, {}, true},
        {Utf16("Concat||/a.mp4||"), true, {"/a.mp4"}, true},
        {Utf16("Concat|/a.mp4") + Utf16("|/b.mp4"), true, {"/a.mp4"}, true},
        // No zero at the end, and an odd last byte.
        {Utf16("Concat|/a.mp4", false) + "x", true, {"/a.mp4"}, true},
        {QByteArray(), false, {}, true},
        // 1025 characters, then the end of the payload or its zero: whole.
        {Utf16("Concat|" + path1025, false), true, {path1025}, true},
        {Utf16("Concat|" + path1025), true, {path1025}, true},
        // Longer: the last name read is cut, even when nothing of it is left.
        {Utf16("Concat|" + path1025 + "tail"), true, {path1025}, false},
        {Utf16("Concat|/a.mp4|" + QString(1011, 'q') + "|/b.mp4"), true, {"/a.mp4", QString(1011, 'q')}, false},
        {Utf16("Concat|/a.mp4|" + QString(1010, 'q') + "|/b.mp4"), true, {"/a.mp4", QString(1010, 'q'), ""}, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        // At most 1025 characters are read. "Concat|/a.mp4|" has 14, so 1011 more reach the limit
        // and the last name counts as cut, although a separator follows it. With 1010 the
        // separator is character 1025, and an empty name is left as the cut one. Elsewhere empty
        // names are dropped.
        const TConcatRequest request = ReadConcatRequest(c.payload);
        EXPECT_EQ(request.IsRequest, c.isRequest) << "case " << i;
        QStringList files;
        for (const TRequestFile& file : request.Files)
            files << file.Path;
        EXPECT_EQ(files, c.files) << "case " << i;
        // Only the last name can be cut, so the files before it must be whole in each case.
        for (int f = 0; f < request.Files.size(); ++f)
            EXPECT_EQ(request.Files[f].Whole, f < request.Files.size() - 1 || c.lastWhole) << "case " << i;
        ++i;
    }
}
