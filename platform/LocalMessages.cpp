#include "LocalMessages.h"

#include "FileNameBytes.h"

#include <QDir>
#include <QSocketNotifier>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

int CheckPrivateFolder(const QByteArray& path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return errno;
    // lstat: a symbolic link in the folder's place is refused, not followed.
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    if (st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700)
        return EPERM;
    return 0;
}

// The socket address of a path; False when the path does not fit.
bool MakeAddress(const QByteArray& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return true;
}

// Whether a socket is bound at the path, without making a connection to it: a connect of the
// other socket type finds a bound socket and refuses with EPROTOTYPE, while a socket file whose
// owner has gone answers ECONNREFUSED. A stream connect would hand a live receiver an empty
// message. Answers EPROTOTYPE (live), ECONNREFUSED (left over), ENOENT (gone) or another errno.
int ProbeBoundSocket(const sockaddr_un& address)
{
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return errno;
    int result = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        result = errno;
    ::close(fd);
    // A receiver of the other type is as much in the way as a live one.
    return result == 0 || result == EAGAIN ? EPROTOTYPE : result;
}

// Drop and Close may run inside a signal of the notifier or timer they end: each is silenced now
// and deleted once that signal has returned (or with the server).
void RetireLater(QObject* object)
{
    if (auto* notifier = qobject_cast<QSocketNotifier*>(object))
        notifier->setEnabled(false);
    object->disconnect();
    object->deleteLater();
}

void SetSendTimeout(int fd, int seconds)
{
    timeval timeout{};
    timeout.tv_sec = seconds;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

}  // namespace

QString LocalMessageFolder(int* error)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QString folder = !runtime.isEmpty()
                               ? FileNameFromBytes(runtime) + QStringLiteral("/varnholt")
                               : QDir::tempPath() + QStringLiteral("/varnholt-") + QString::number(::geteuid());
    const QByteArray path = FileNameToBytes(folder);
    int result = 0;
    if (::mkdir(path.constData(), 0700) == 0) {
        // The umask may have taken more than the mode leaves.
        if (::chmod(path.constData(), 0700) != 0)
            result = errno;
    } else if (errno != EEXIST) {
        result = errno;
    }
    if (result == 0)
        result = CheckPrivateFolder(path);
    if (error)
        *error = result;
    return result == 0 ? folder : QString();
}

QString LocalMessageSocketName(const QString& name)
{
    QString socketName = name;
    for (QChar& c : socketName) {
        const char16_t u = c.unicode();
        const bool kept = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.'
                          || u == '_' || u == '-';
        if (!kept)
            c = QLatin1Char('_');
    }
    return socketName;
}

// ---------------------------------------------------------------------------------------------

TLocalMessageServer::TLocalMessageServer(QObject* parent) : QObject(parent) {}

TLocalMessageServer::~TLocalMessageServer()
{
    Close();
}

int TLocalMessageServer::Listen(const QString& name)
{
    int error = 0;
    const QString folder = LocalMessageFolder(&error);
    if (folder.isEmpty())
        return error;
    return ListenAt(folder + QLatin1Char('/') + LocalMessageSocketName(name), 0600);
}

int TLocalMessageServer::ListenInOpenFolder(const QString& folder, const QString& name)
{
    return ListenAt(folder + QLatin1Char('/') + LocalMessageSocketName(name), 0666);
}

int TLocalMessageServer::ListenAt(const QString& path, unsigned mode)
{
    if (IsListening())
        return EBUSY;
    const QByteArray encoded = FileNameToBytes(path);
    sockaddr_un address{};
    if (!MakeAddress(encoded, address))
        return ENAMETOOLONG;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return errno;
    // bind never replaces a file: a name in use is looked at, and only a socket file that
    // nobody is bound to any more is removed.
    for (int attempt = 0;; ++attempt) {
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            break;
        const int error = errno;
        if (error != EADDRINUSE || attempt > 0) {
            ::close(fd);
            return error;
        }
        const int probe = ProbeBoundSocket(address);
        if (probe == ECONNREFUSED) {
            struct stat st {};
            if (::lstat(encoded.constData(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
                ::close(fd);
                return EADDRINUSE;
            }
            ::unlink(encoded.constData());
        } else if (probe != ENOENT) {
            ::close(fd);
            return EADDRINUSE;
        }
    }
    struct stat st {};
    if (::chmod(encoded.constData(), mode) != 0 || ::lstat(encoded.constData(), &st) != 0
        || ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::unlink(encoded.constData());
        ::close(fd);
        return error;
    }
    m_listenFd = fd;
    m_path = path;
    m_fileDevice = st.st_dev;
    m_fileInode = st.st_ino;
    m_listenNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_listenNotifier, &QSocketNotifier::activated, this, &TLocalMessageServer::Accept);
    return 0;
}

void TLocalMessageServer::Close()
{
    while (!m_connections.empty())
        Drop(m_connections.begin()->first);
    if (!IsListening())
        return;
    RetireLater(m_listenNotifier);
    m_listenNotifier = nullptr;
    ::close(m_listenFd);
    m_listenFd = -1;
    // Only the file this server made: another receiver may have taken the name since.
    const QByteArray encoded = FileNameToBytes(m_path);
    struct stat st {};
    if (::lstat(encoded.constData(), &st) == 0 && st.st_dev == m_fileDevice && st.st_ino == m_fileInode)
        ::unlink(encoded.constData());
    m_path.clear();
}

bool TLocalMessageServer::TakeMessage(QByteArray& message)
{
    if (m_queue.empty())
        return false;
    message = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
}

void TLocalMessageServer::Accept()
{
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The folder keeps others out; the peer's own credentials decide, whatever the modes.
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
            ++m_refusedPeers;
            ::close(fd);
            continue;
        }
        if (int(m_connections.size()) >= kMaxOpenConnections) {
            ::close(fd);
            continue;
        }
        TConnection& connection = m_connections[fd];
        connection.Fd = fd;
        connection.Notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(connection.Notifier, &QSocketNotifier::activated, this, [this, fd] { ReadFrom(fd); });
        connection.Silence = new QTimer(this);
        connection.Silence->setSingleShot(true);
        connect(connection.Silence, &QTimer::timeout, this, [this, fd] { Drop(fd); });
        connection.Silence->start(kSilentPeerMs);
        // Whatever already arrived; the notifier reports the rest.
        ReadFrom(fd);
    }
}

void TLocalMessageServer::ReadFrom(int fd)
{
    const auto found = m_connections.find(fd);
    if (found == m_connections.end())
        return;
    TConnection& connection = found->second;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            if (connection.Data.size() + got > kMaxMessageSize) {
                Drop(fd);
                return;
            }
            connection.Data.append(buffer, got);
            connection.Silence->start(kSilentPeerMs);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got < 0) {
            Drop(fd);
            return;
        }
        // The peer closed: the message is complete.
        QByteArray message = std::move(connection.Data);
        Drop(fd);
        if (int(m_queue.size()) >= kMaxQueuedMessages)
            return;
        m_queue.push_back(std::move(message));
        emit MessageArrived();
        return;
    }
}

void TLocalMessageServer::Drop(int fd)
{
    const auto found = m_connections.find(fd);
    if (found == m_connections.end())
        return;
    found->second.Silence->stop();
    RetireLater(found->second.Silence);
    RetireLater(found->second.Notifier);
    ::close(fd);
    m_connections.erase(found);
}

// ---------------------------------------------------------------------------------------------

bool SendLocalMessageTo(const QString& socketPath, const QByteArray& bytes, int* error)
{
    int result = 0;
    sockaddr_un address{};
    if (!MakeAddress(FileNameToBytes(socketPath), address)) {
        result = ENAMETOOLONG;
    } else if (const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); fd < 0) {
        result = errno;
    } else {
        // A receiver whose queue of connections is full is waited for a second at most.
        SetSendTimeout(fd, 1);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            result = errno;
        // The receiver reads from its event loop: a busy one gets two seconds per step.
        SetSendTimeout(fd, 2);
        const char* data = bytes.constData();
        qsizetype left = bytes.size();
        while (result == 0 && left > 0) {
            const ssize_t sent = ::send(fd, data, size_t(left), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno != EINTR)
                    result = errno;
                continue;
            }
            data += sent;
            left -= sent;
        }
        ::close(fd);
    }
    if (error)
        *error = result;
    return result == 0;
}

bool SendLocalMessage(const QString& name, const QByteArray& bytes, int* error)
{
    int folderError = 0;
    const QString folder = LocalMessageFolder(&folderError);
    if (folder.isEmpty()) {
        if (error)
            *error = folderError;
        return false;
    }
    return SendLocalMessageTo(folder + QLatin1Char('/') + LocalMessageSocketName(name), bytes, error);
}

QByteArray EncodeWindowMessage(const TWindowMessage& message)
{
    QByteArray record(kWindowMessageSize, '\0');
    qToLittleEndian<int32_t>(message.Msg, record.data());
    qToLittleEndian<int64_t>(message.WParam, record.data() + 4);
    qToLittleEndian<int64_t>(message.LParam, record.data() + 12);
    return record;
}

bool DecodeWindowMessage(const QByteArray& bytes, TWindowMessage& message)
{
    if (bytes.size() != kWindowMessageSize)
        return false;
    message.Msg = qFromLittleEndian<int32_t>(bytes.constData());
    message.WParam = qFromLittleEndian<int64_t>(bytes.constData() + 4);
    message.LParam = qFromLittleEndian<int64_t>(bytes.constData() + 12);
    return true;
}

bool PostWindowMessage(const QString& name, int32_t msg, int64_t wParam, int64_t lParam, int* error)
{
    return SendLocalMessage(name, EncodeWindowMessage({msg, wParam, lParam}), error);
}

}  // namespace platform
