#pragma once
// Nodewick's receiver of requests from other programs of the same user, and the sender of such
// messages. One message is the payload, then a 512-byte client-name field (UTF-16LE, zero
// terminated and zero filled) and one byte that says whether the client waits for an answer.
// Messages travel through the local-message layer; a timer on the owner's thread takes them one
// per 10 ms and hands each to the handler there.

#include "LocalMessages.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QTimer;

// The handler of a received message, called on the owner's thread with the server as Sender.
using TServerRecieveIpcDataEvent =
    std::function<void(QObject* Sender, QString& ClientName, bool& ClientWaitingForResponse, QByteArray& Data)>;

// A message taken apart: the payload, the client's name and its waiting flag.
struct TIpcMessage {
    QByteArray Payload;
    QString ClientName;
    bool ClientWaitingForResponse = false;
};

inline constexpr int kIpcTailSize = 513;
inline constexpr int kIpcClientNameChars = 256;
inline constexpr int kIpcSentNameChars = 254;

// The message a sender writes: the payload, the name cut to 254 characters and zero filled to
// 256, and the flag.
QByteArray BuildIpcMessage(const QByteArray& payload, const QString& clientName, bool clientWaiting);
// A message shorter than the 513-byte tail gives an empty payload, an empty name and False.
TIpcMessage ParseIpcMessage(const QByteArray& message);

class TIPCServer : public QObject {
    Q_OBJECT
public:
    // Errors are errno values (ENOENT when nobody receives under a name, EADDRINUSE when another
    // program serves the name), except this one: the component serves already.
    static constexpr int kAlreadyExists = 183;
    static constexpr int kPollIntervalMs = 10;

    explicit TIPCServer(QObject* owner = nullptr);
    ~TIPCServer() override;

    // Starts receiving under the name. False with LastError when the name is taken or this
    // component already serves.
    bool CreateServer(const QString& ServerName);
    // Stops receiving and removes the socket; messages not yet handled are dropped. After it
    // returns no handler runs.
    bool FreeServer();
    // Sends one message, with this name as client and the flag False, to the receiver ClientName.
    bool SendIpcData(const QString& ClientName, const void* Data, quint32 DataSize);

    int LastError() const { return FLastError; }
    bool Serving() const { return FServerHandle != nullptr; }
    QString SocketPath() const { return FServerHandle ? FServerHandle->SocketPath() : QString(); }

    const TServerRecieveIpcDataEvent& OnRecieveIpcData() const { return FOnRecieveIpcData; }
    void SetOnRecieveIpcData(TServerRecieveIpcDataEvent handler) { FOnRecieveIpcData = std::move(handler); }
    // While this answers true, messages wait in the server (a window that must not change under a
    // modal dialog says so).
    void SetDeferWhile(std::function<bool()> busy) { FDeferWhile = std::move(busy); }

private:
    void PollStep();

    std::unique_ptr<platform::TLocalMessageServer> FServerHandle;
    // Stands in for the polling thread: a single shot, started again once a step has returned,
    // so steps are 10 ms apart and a handler's nested event loop never starts another.
    QTimer* FServerTimer;
    TServerRecieveIpcDataEvent FOnRecieveIpcData;
    std::function<bool()> FDeferWhile;
    bool FServerThreadEnabled = false;
    int FLastError = 0;
};

// A concatenation request as Nodewick reads it from a payload: UTF-16LE text up to its first
// zero character, at most 1025 characters, cut at "|"; a request when the first part contains
// "Concat". The files are the following parts in order, empty ones left out. When the text went
// on beyond the characters read, the last file's name is not whole and Whole is False for it.
struct TRequestFile {
    QString Path;
    bool Whole = true;
};
struct TConcatRequest {
    bool IsRequest = false;
    QList<TRequestFile> Files;
};
inline constexpr int kConcatRequestMaxChars = 1025;
TConcatRequest ReadConcatRequest(const QByteArray& payload);
