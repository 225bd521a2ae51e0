#pragma once
// Messages between programs of the same user on this machine: one Unix-domain socket per
// receiver name in a private folder of the user's runtime folder. A connection carries one
// message, everything the peer writes before it closes. A window-message record travels the
// same way for programs that tell each other to restore their windows.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <map>

class QSocketNotifier;
class QTimer;

namespace platform {

// The folder that holds the receivers' sockets: "varnholt" in $XDG_RUNTIME_DIR, else
// "varnholt-<uid>" in the temporary folder. Created with mode 0700 when missing; either way it
// must be a real folder (no symbolic link), owned by this user, with mode 0700. '' when refused,
// with the reason as an errno value in *error (ENOTDIR, EPERM or what mkdir said).
QString LocalMessageFolder(int* error = nullptr);

// The socket's file name for a receiver name: every character outside A-Z, a-z, 0-9, '.', '_'
// and '-' becomes '_'.
QString LocalMessageSocketName(const QString& name);

// Receives the messages sent to one name. Lives on the thread that created it and works from its
// event loop; nothing here blocks.
class TLocalMessageServer : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxMessageSize = 1 << 20;
    static constexpr int kMaxQueuedMessages = 256;
    static constexpr int kMaxOpenConnections = 256;
    static constexpr int kSilentPeerMs = 2000;

    explicit TLocalMessageServer(QObject* parent = nullptr);
    ~TLocalMessageServer() override;

    // Starts receiving under the name in the folder above. 0 on success, else an errno value:
    // EADDRINUSE when a live receiver already has the name (a socket file that nobody answers
    // on is left over from a program that died, and is replaced), EBUSY when this server already
    // listens.
    int Listen(const QString& name);
    // Listens at folder/name as Listen does, but takes the folder as it is and opens the socket
    // file to every user: for tests that show the peer check alone keeps strangers out.
    int ListenInOpenFolder(const QString& folder, const QString& name);
    // Stops receiving, drops open connections and removes the socket file when it is still ours.
    // Messages already complete stay in the queue.
    void Close();

    bool IsListening() const { return m_listenFd >= 0; }
    QString SocketPath() const { return m_path; }

    // The oldest complete message; False when none waits.
    bool TakeMessage(QByteArray& message);
    int PendingMessages() const { return int(m_queue.size()); }
    // Connections closed unread because their peer was another user.
    int RefusedPeers() const { return m_refusedPeers; }

signals:
    // A complete message joined the queue.
    void MessageArrived();

private:
    struct TConnection {
        int Fd = -1;
        QByteArray Data;
        // Children of the server: they may have to outlive a drop inside their own signal.
        QSocketNotifier* Notifier = nullptr;
        QTimer* Silence = nullptr;
    };

    int ListenAt(const QString& path, unsigned mode);
    void Accept();
    void ReadFrom(int fd);
    void Drop(int fd);

    int m_listenFd = -1;
    QString m_path;
    uint64_t m_fileDevice = 0, m_fileInode = 0;
    QSocketNotifier* m_listenNotifier = nullptr;
    std::map<int, TConnection> m_connections;
    std::deque<QByteArray> m_queue;
    int m_refusedPeers = 0;
};

// Sends one message to the receiver of the name: connects (waiting at most 1 s), writes all
// bytes, closes. False with an errno value in *error: ENOENT when no receiver has the name,
// ECONNREFUSED when its socket is left over, EAGAIN when it did not take the message in time.
bool SendLocalMessage(const QString& name, const QByteArray& bytes, int* error = nullptr);
// The same to a socket's full path.
bool SendLocalMessageTo(const QString& socketPath, const QByteArray& bytes, int* error = nullptr);

// A window message between programs: a 20-byte record, little-endian, of the Int32 message,
// the Int64 wParam and the Int64 lParam.
struct TWindowMessage {
    int32_t Msg = 0;
    int64_t WParam = 0;
    int64_t LParam = 0;
};
inline constexpr int kWindowMessageSize = 20;

QByteArray EncodeWindowMessage(const TWindowMessage& message);
// False unless the bytes are exactly one record.
bool DecodeWindowMessage(const QByteArray& bytes, TWindowMessage& message);

// Posts the record to the receiver of the name; as SendLocalMessage.
bool PostWindowMessage(const QString& name, int32_t msg, int64_t wParam, int64_t lParam, int* error = nullptr);

}  // namespace platform
