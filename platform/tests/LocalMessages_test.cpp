// Messages between programs of one user: sizes byte for byte, the size and queue bounds, the
// private folder, strangers kept out by their credentials, silent peers, and the window-message
// record.
#include "LocalMessages.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <future>
#include <optional>

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::TLocalMessageServer;

namespace {

// A runtime folder of the test's own, so no other test's receivers meet this one's.
class LocalMessagesTest : public vtest::TempDirTest {
protected:
    // The base class goes first, since the runtime folder lies in its temporary folder. TMPDIR is
    // kept because one test points it elsewhere.
    void SetUp() override
    {
        vtest::TempDirTest::SetUp();
        m_savedTmp = qgetenv("TMPDIR");
        m_runtime.emplace(Runtime());
        ASSERT_TRUE(m_runtime->IsValid());
    }
    void TearDown() override { qputenv("TMPDIR", m_savedTmp); }

    QString Runtime() const { return TempPath("runtime"); }
    QString Folder() const { return Runtime() + "/varnholt"; }

    // Sends from another thread while this one runs the receiver's event loop.
    static bool SendWhileReceiving(const QString& name, const QByteArray& bytes, int* error)
    {
        // A message larger than the socket's buffer blocks its sender until the receiver reads,
        // and the receiver reads in this thread's event loop. Sent from this same thread, it would
        // wait for itself. The references stay valid because the result is awaited before the
        // return.
        auto sent = std::async(std::launch::async, [&] { return platform::SendLocalMessage(name, bytes, error); });
        while (sent.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            QCoreApplication::processEvents();
        return sent.get();
    }

    // Runs the event loop for up to 10 s. More messages than asked for also end the wait, so a
    // test that needs an exact number checks it afterwards.
    static bool WaitForMessages(const TLocalMessageServer& server, int count)
    {
        return QTest::qWaitFor([&] { return server.PendingMessages() >= count; }, 10000);
    }

private:
    std::optional<vtest::ScopedRuntimeFolder> m_runtime;
    QByteArray m_savedTmp;
};

// Bytes that depend on their position. i * 131 alone repeats every 256 bytes; the slow term i /
// 251 shifts each round, so bytes 0 and 256 are 0 and 1, and a lost or swapped block shows up.
QByteArray Pattern(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 251) & 0xFF);
    return bytes;
}

// A connection made by hand, for peers that misbehave.
int ConnectTo(const QString& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // The address starts zeroed, which ends the copied path. The path must be shorter than
    // sun_path, 108 bytes on Linux.
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor and closes it.
    return fd;
}

}  // namespace

TEST_F(LocalMessagesTest, MessagesArriveByteForByte)
{
    TLocalMessageServer server;
    ASSERT_EQ(server.Listen("receiver"), 0);
    // An empty message must still arrive as a message, and the largest size is itself allowed; the
    // next test goes one byte beyond it.
    const qsizetype sizes[] = {0, 1, 513, 65536, 200000, TLocalMessageServer::kMaxMessageSize};
    for (const qsizetype size : sizes) {
        const QByteArray sent = Pattern(size);
        // Starts at -1 to show that success writes 0.
        int error = -1;
        ASSERT_TRUE(SendWhileReceiving("receiver", sent, &error)) << size << " bytes: errno " << error;
        EXPECT_EQ(error, 0);
        ASSERT_TRUE(WaitForMessages(server, 1)) << size << " bytes";
        QByteArray received;
        ASSERT_TRUE(server.TakeMessage(received));
        EXPECT_EQ(received.size(), size);
        EXPECT_TRUE(received == sent) << size << " bytes differ";
        // Each message is delivered once.
        EXPECT_FALSE(server.TakeMessage(received));
    }
}

TEST_F(LocalMessagesTest, OversizedMessageIsDroppedAndTheNextArrives)
{
    TLocalMessageServer server;
    ASSERT_EQ(server.Listen("receiver"), 0);
    // The receiver hangs up once the limit is passed; the sender may or may not see that.
    SendWhileReceiving("receiver", Pattern(TLocalMessageServer::kMaxMessageSize + 1), nullptr);
    int error = -1;
    ASSERT_TRUE(SendWhileReceiving("receiver", "next", &error)) << error;
    ASSERT_TRUE(WaitForMessages(server, 1));
    // Time for anything left of the oversized message to turn up, which the last check would then
    // find.
    QTest::qWait(50);
    QByteArray received;
    ASSERT_TRUE(server.TakeMessage(received));
    EXPECT_EQ(received, "next");
    EXPECT_FALSE(server.TakeMessage(received));
}

TEST_F(LocalMessagesTest, QueueHoldsAtMost256Messages)
{
    TLocalMessageServer server;
    ASSERT_EQ(server.Listen("receiver"), 0);
    // All 300 sends must report success though only 256 messages are kept: a sender does not learn
    // that the queue was full.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(platform::SendLocalMessage("receiver", QByteArray::number(i)));
    ASSERT_TRUE(WaitForMessages(server, TLocalMessageServer::kMaxQueuedMessages));
    // Lets the other 44 come in, so that a queue growing past its bound would be seen.
    QTest::qWait(100);
    EXPECT_EQ(server.PendingMessages(), TLocalMessageServer::kMaxQueuedMessages);
    QByteArray first;
    ASSERT_TRUE(server.TakeMessage(first));
    // The oldest message is still there, so the overflow cost later ones.
    EXPECT_EQ(first, "0");
}

// A peer that connects and then says nothing is let go after 2 s; the receiver goes on.
TEST_F(LocalMessagesTest, SilentPeerIsDropped)
{
    TLocalMessageServer server;
    ASSERT_EQ(server.Listen("receiver"), 0);
    const int fd = ConnectTo(server.SocketPath());
    ASSERT_GE(fd, 0);
    // A few bytes, then nothing, with the connection left open.
    ASSERT_EQ(::write(fd, "part", 4), 4);
    QElapsedTimer timer;
    timer.start();
    // The receiver hangs up: the peer's next read sees the end.
    bool hungUp = false;
    while (!hungUp && timer.elapsed() < 10000) {
        QTest::qWait(20);
        char byte;
        // 0 means the other side has closed; while it is open with no data, recv gives -1.
        // MSG_DONTWAIT keeps this thread free to run the receiver's event loop in qWait.
        hungUp = ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
    }
    EXPECT_TRUE(hungUp);
    // The clock starts a little after the connection was made, so the measured time may fall
    // slightly short of the limit.
    EXPECT_GE(timer.elapsed(), TLocalMessageServer::kSilentPeerMs - 100);
    ::close(fd);
    QTest::qWait(50);
    // The part that did arrive is not passed on as a message.
    EXPECT_EQ(server.PendingMessages(), 0);
    ASSERT_TRUE(platform::SendLocalMessage("receiver", "after"));
    ASSERT_TRUE(WaitForMessages(server, 1));
    QByteArray received;
    ASSERT_TRUE(server.TakeMessage(received));
    EXPECT_EQ(received, "after");
}

TEST_F(LocalMessagesTest, FolderIsPrivateAndOurs)
{
    int error = -1;
    EXPECT_EQ(platform::LocalMessageFolder(&error), Folder());
    EXPECT_EQ(error, 0);
    struct stat st {};
    // lstat does not follow a link, so a link to a folder would fail the next check.
    ASSERT_EQ(::lstat(QFile::encodeName(Folder()).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask takes in the set-id and sticky bits too, so the mode must be 0700 and nothing more.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    // Without a runtime folder: "varnholt-<uid>" in the temporary folder.
    ASSERT_TRUE(QDir().mkpath(TempPath("tmp")));
    qputenv("TMPDIR", TempPath("tmp").toUtf8());
    // The runtime folder is preferred while this variable is set, so it has to go before the
    // fallback is used.
    qunsetenv("XDG_RUNTIME_DIR");
    const QString fallback = TempPath("tmp") + "/varnholt-" + QString::number(::geteuid());
    EXPECT_EQ(platform::LocalMessageFolder(&error), fallback);
    ASSERT_EQ(::lstat(QFile::encodeName(fallback).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// Each block puts one wrong thing at the folder's path, expects a refusal and clears it away for
// the next. Something that is not itself a folder gives ENOTDIR; a folder with the wrong mode or
// owner gives EPERM.
TEST_F(LocalMessagesTest, FolderInTheWrongStateIsRefused)
{
    const QByteArray folder = QFile::encodeName(Folder());
    // A symbolic link to a folder that is fine in itself.
    ASSERT_TRUE(QDir().mkpath(TempPath("elsewhere")));
    // mkpath leaves the mode to the umask. Set to 0700, the target is acceptable, and only the
    // link can be the reason for the refusal.
    ASSERT_EQ(::chmod(QFile::encodeName(TempPath("elsewhere")).constData(), 0700), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(TempPath("elsewhere")).constData(), folder.constData()), 0);
    int error = 0;
    EXPECT_EQ(platform::LocalMessageFolder(&error), "");
    EXPECT_EQ(error, ENOTDIR);
    TLocalMessageServer server;
    EXPECT_EQ(server.Listen("receiver"), ENOTDIR);
    EXPECT_FALSE(platform::SendLocalMessage("receiver", "x", &error));
    EXPECT_EQ(error, ENOTDIR);
    // Nothing was created through the link.
    EXPECT_TRUE(QDir(TempPath("elsewhere")).isEmpty());
    ASSERT_EQ(::unlink(folder.constData()), 0);

    // Open to others.
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    // chmod, unlike mkdir, is not cut down by the umask, so the mode is exactly 0755.
    ASSERT_EQ(::chmod(folder.constData(), 0755), 0);
    EXPECT_EQ(platform::LocalMessageFolder(&error), "");
    EXPECT_EQ(error, EPERM);
    // The same server is asked again after a refusal: a failed Listen leaves it free to try once
    // more, or this would be EBUSY.
    EXPECT_EQ(server.Listen("receiver"), EPERM);

    // A file in its place.
    ASSERT_EQ(::rmdir(folder.constData()), 0);
    vtest::WriteFile(Folder(), "x");
    EXPECT_EQ(platform::LocalMessageFolder(&error), "");
    EXPECT_EQ(error, ENOTDIR);
    ASSERT_EQ(::unlink(folder.constData()), 0);

    // Made by another owner: only root can make one.
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: a folder of another owner cannot be made here";
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    // The mode stays 0700, so the owner alone is what differs.
    ASSERT_EQ(::chown(folder.constData(), 65534, 65534), 0);
    EXPECT_EQ(platform::LocalMessageFolder(&error), "");
    EXPECT_EQ(error, EPERM);
    EXPECT_EQ(server.Listen("receiver"), EPERM);
}

TEST(LocalMessageSocketName, KeepsOnlyPlainCharacters)
{
    // Each character outside the plain set becomes one underscore, so a comma and a blank give
    // two. Dots stay, but without slashes the name cannot lead out of the folder. The accented
    // letter is two bytes in UTF-8 yet one character, hence one underscore.
    const struct {
        const char* name;
        const char* socket;
    } cases[] = {
        {"MERROW_NODEWICK", "MERROW_NODEWICK"},
        {"Varnholt 1.1.0.6 - Merrowdale, LLC", "Varnholt_1.1.0.6_-_Merrowdale__LLC"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"a/b\\c:d", "a_b_c_d"},
        {"caf\xc3\xa9", "caf_"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::LocalMessageSocketName(QString::fromUtf8(c.name)), QString::fromLatin1(c.socket)) << c.name;
}

// A stranger reaches a socket that its modes leave open; its credentials alone keep its message
// out. Needs root, to be another user.
TEST_F(LocalMessagesTest, PeerOfAnotherUserIsClosedUnread)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: no process of another user can be made here";
    // Every folder on the way open to all.
    const QString open = TempPath("open");
    ASSERT_TRUE(QDir().mkpath(open));
    // Others may pass through the temporary folder but not list it.
    ASSERT_EQ(::chmod(QFile::encodeName(TempPath()).constData(), 0711), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    TLocalMessageServer server;
    // Listen would use the private folder, whose mode stops the stranger before its credentials
    // are looked at.
    ASSERT_EQ(server.ListenInOpenFolder(open, "receiver"), 0);
    // Encoded before the fork, because the child must not allocate: another thread may have held
    // the allocator's lock at that moment.
    const QByteArray path = QFile::encodeName(server.SocketPath());

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child gives up its groups first and its user id last, since without root's rights it
    // could no longer change the others. Exit code 10 means that this failed, 11 that the socket
    // was not reached.
    if (child == 0) {
        // Only system calls here: the parent has threads.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ::_exit(11);
        const char text[] = "from a stranger";
        ::send(fd, text, sizeof text - 1, MSG_NOSIGNAL);
        ::close(fd);
        ::_exit(0);
    }
    int status = 0;
    // The event loop runs while the child is awaited, so the receiver can deal with the
    // connection; a blocking waitpid would hold it up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 10000));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the stranger did not reach the socket";
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.RefusedPeers() == 1; }, 10000));
    // One of our own still gets through the same socket.
    ASSERT_TRUE(platform::SendLocalMessageTo(server.SocketPath(), "ours"));
    ASSERT_TRUE(WaitForMessages(server, 1));
    QByteArray received;
    ASSERT_TRUE(server.TakeMessage(received));
    EXPECT_EQ(received, "ours");
    // Only our own message was queued, none from the stranger.
    EXPECT_FALSE(server.TakeMessage(received));
}

TEST_F(LocalMessagesTest, SendToNobodyAndTakeOverALeftOverSocket)
{
    int error = 0;
    EXPECT_FALSE(platform::SendLocalMessage("nobody listens", "x", &error));
    // No socket file has that name. A file that nobody listens on gives ECONNREFUSED further down.
    EXPECT_EQ(error, ENOENT);
    {
        // The server goes out of scope at the brace, and its socket file must go with it.
        TLocalMessageServer server;
        ASSERT_EQ(server.Listen("gone"), 0);
    }
    EXPECT_FALSE(QFile::exists(Folder() + "/gone"));
    EXPECT_FALSE(platform::PostWindowMessage("gone", 1, 2, 3, &error));
    EXPECT_EQ(error, ENOENT);

    // A socket file whose owner has gone without removing it.
    ASSERT_FALSE(platform::LocalMessageFolder().isEmpty());
    const QByteArray stale = QFile::encodeName(Folder() + "/stale");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, stale.constData(), size_t(stale.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // bind creates the file and closing the descriptor leaves it there, as when a program dies
    // without cleaning up.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(Folder() + "/stale"));
    EXPECT_FALSE(platform::SendLocalMessage("stale", "x", &error));
    EXPECT_EQ(error, ECONNREFUSED);
    TLocalMessageServer server;
    // A left-over file does not block the name: Listen replaces it, while a live server in the
    // next test yields EADDRINUSE.
    ASSERT_EQ(server.Listen("stale"), 0);
    ASSERT_TRUE(platform::SendLocalMessage("stale", "taken over", &error)) << error;
    ASSERT_TRUE(WaitForMessages(server, 1));
}

TEST_F(LocalMessagesTest, OneServerPerName)
{
    TLocalMessageServer first, second;
    ASSERT_EQ(first.Listen("receiver"), 0);
    // EBUSY is about the object, which already listens; EADDRINUSE on the next line is about the
    // name, which another server holds.
    EXPECT_EQ(first.Listen("other"), EBUSY);
    EXPECT_EQ(second.Listen("receiver"), EADDRINUSE);
    // The live server's socket is still the one that answers.
    ASSERT_TRUE(platform::SendLocalMessage("receiver", "still here"));
    ASSERT_TRUE(WaitForMessages(first, 1));
    // The probe that found it live handed it no message.
    QTest::qWait(50);
    EXPECT_EQ(first.PendingMessages(), 1);
    first.Close();
    EXPECT_FALSE(QFile::exists(Folder() + "/receiver"));
    // Close frees the name at once for the server that was refused before.
    EXPECT_EQ(second.Listen("receiver"), 0);
}

TEST_F(LocalMessagesTest, WindowMessageRecord)
{
    TLocalMessageServer server;
    ASSERT_EQ(server.Listen("Varnholt 1.1.0.6 - Merrowdale, LLC"), 0);
    // Sender and receiver both give the full title, and both arrive at the same cleaned socket
    // name.
    EXPECT_EQ(QFileInfo(server.SocketPath()).fileName(), "Varnholt_1.1.0.6_-_Merrowdale__LLC");
    ASSERT_TRUE(platform::PostWindowMessage("Varnholt 1.1.0.6 - Merrowdale, LLC", 1147, 123, 456));
    ASSERT_TRUE(WaitForMessages(server, 1));
    QByteArray record;
    ASSERT_TRUE(server.TakeMessage(record));
    // 20 bytes, lowest byte first: the message number in 4, then two values of 8 each. 1147 is
    // 0x47b, so 7b 04 00 00; 123 is 0x7b; 456 is 0x1c8, so c8 01 and six zeros.
    EXPECT_EQ(record.toHex(), "7b040000" "7b00000000000000" "c801000000000000");
    platform::TWindowMessage message;
    ASSERT_TRUE(platform::DecodeWindowMessage(record, message));
    EXPECT_EQ(message.Msg, 1147);
    EXPECT_EQ(message.WParam, 123);
    EXPECT_EQ(message.LParam, 456);

    // A negative number and both ends of the 64-bit range show that sign and full width survive
    // the round trip.
    const platform::TWindowMessage wide{-2, INT64_MIN, INT64_MAX};
    ASSERT_TRUE(platform::DecodeWindowMessage(platform::EncodeWindowMessage(wide), message));
    EXPECT_EQ(message.Msg, -2);
    EXPECT_EQ(message.WParam, INT64_MIN);
    EXPECT_EQ(message.LParam, INT64_MAX);
    // Only a record of exactly 20 bytes is decoded; one byte less or more is refused.
    for (const int size : {0, 19, 21})
        EXPECT_FALSE(platform::DecodeWindowMessage(QByteArray(size, '\0'), message)) << size;
}
