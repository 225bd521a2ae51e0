/*
 * Packs a payload, a client name and a waiting flag into one byte string, takes such strings apart
 * again, and polls a local message server for them. CreateServer opens the server and starts a
 * one-shot timer; each PollStep takes at most one message, parses it, calls the handler and
 * restarts the timer. FServerHandle and FServerThreadEnabled are set and cleared together, and the
 * handler itself may call FreeServer. ReadConcatRequest is a separate step that reads file names
 * out of a payload.
 */
#include "IPC.h"

#include <QPointer>
#include <QTimer>
#include <QtEndian>

// ---------------------------------------------------------------------------------------------
// Message layout

QByteArray BuildIpcMessage(const QByteArray& payload, const QString& clientName, bool clientWaiting)
{
    QByteArray message = payload;
    // The name starts at tail byte 0 and takes two bytes a character. At 254 characters it fills
    // bytes 0 to 507, so 508 to 511 stay zero and end the name; byte 512 is the flag.
    QByteArray tail(kIpcTailSize, '\0');
    const QString name = clientName.left(kIpcSentNameChars);
    for (int i = 0; i < name.size(); ++i)
        qToLittleEndian<quint16>(name.at(i).unicode(), tail.data() + 2 * i);
    tail[kIpcTailSize - 1] = clientWaiting ? '\1' : '\0';
    return message.append(tail);
}

TIpcMessage ParseIpcMessage(const QByteArray& message)
{
    TIpcMessage parsed;
    if (message.size() < kIpcTailSize)
        return parsed;
    // The tail is counted from the end, so the payload needs no length field: 520 bytes give a
    // payload of 7, and exactly 513 give an empty one.
    const qsizetype payloadSize = message.size() - kIpcTailSize;
    parsed.Payload = message.left(payloadSize);
    const char* name = message.constData() + payloadSize;
    for (int i = 0; i < kIpcClientNameChars; ++i) {
        const char16_t c = qFromLittleEndian<quint16>(name + 2 * i);
        if (c == 0)
            break;
        parsed.ClientName.append(QChar(c));
    }
    parsed.ClientWaitingForResponse = message.at(message.size() - 1) != 0;
    return parsed;
}

// ---------------------------------------------------------------------------------------------
// The server

TIPCServer::TIPCServer(QObject* owner) : QObject(owner), FServerTimer(new QTimer(this))
{
    FServerTimer->setSingleShot(true);
    FServerTimer->setTimerType(Qt::PreciseTimer);
    connect(FServerTimer, &QTimer::timeout, this, &TIPCServer::PollStep);
}

TIPCServer::~TIPCServer()
{
    FreeServer();
}

bool TIPCServer::CreateServer(const QString& ServerName)
{
    if (FServerHandle) {
        FLastError = kAlreadyExists;
        return false;
    }
    // Held locally until Listen succeeds, so a failed start leaves FServerHandle null and
    // CreateServer can be called again.
    auto server = std::make_unique<platform::TLocalMessageServer>();
    const int error = server->Listen(ServerName);
    if (error != 0) {
        FLastError = error;
        return false;
    }
    FServerHandle = std::move(server);
    if (!FServerThreadEnabled) {
        FServerThreadEnabled = true;
        FServerTimer->start(kPollIntervalMs);
    }
    FLastError = 0;
    return true;
}

bool TIPCServer::FreeServer()
{
    FServerThreadEnabled = false;
    FServerTimer->stop();
    FServerHandle.reset();
    FLastError = 0;
    return true;
}

void TIPCServer::PollStep()
{
    // QPointer turns null when this object is destroyed, so the last test reads no member of a
    // server that the handler has deleted.
    QPointer<TIPCServer> alive(this);
    QByteArray message;
    const bool deferred = FDeferWhile && FDeferWhile();
    if (!deferred && FServerHandle && FServerHandle->TakeMessage(message) && FOnRecieveIpcData) {
        TIpcMessage parsed = ParseIpcMessage(message);
        try {
            FOnRecieveIpcData(this, parsed.ClientName, parsed.ClientWaitingForResponse, parsed.Payload);
        } catch (...) {
            // A failing request must not end the polling.
        }
    }
    // The handler may have freed the server, or its owner this component.
    if (alive && FServerThreadEnabled)
        FServerTimer->start(kPollIntervalMs);
}

bool TIPCServer::SendIpcData(const QString& ClientName, const void* Data, quint32 DataSize)
{
    const QByteArray payload(static_cast<const char*>(Data), Data ? qsizetype(DataSize) : 0);
    int error = 0;
    const bool sent = platform::SendLocalMessage(ClientName, BuildIpcMessage(payload, ClientName, false), &error);
    FLastError = sent ? 0 : error;
    return sent;
}

// ---------------------------------------------------------------------------------------------
// Concatenation requests

TConcatRequest ReadConcatRequest(const QByteArray& payload)
{
    // Whole characters only; an odd last byte is ignored. With 1030 nonzero characters the loop
    // stops at 1025 and cut is true, while a zero at index 1025 means the text ended just there.
    const qsizetype available = payload.size() / 2;
    QString text;
    qsizetype read = 0;
    for (; read < available && read < kConcatRequestMaxChars; ++read) {
        const char16_t c = qFromLittleEndian<quint16>(payload.constData() + 2 * read);
        if (c == 0)
            break;
        text.append(QChar(c));
    }
    // Cut: the limit was reached while the text still went on.
    const bool cut = read == kConcatRequestMaxChars && read < available
                     && qFromLittleEndian<quint16>(payload.constData() + 2 * read) != 0;

    TConcatRequest request;
    // split returns at least one part, so first() is valid for an empty text too. "Concat|a||b"
    // gives the files a and b.
    const QStringList parts = text.split(QLatin1Char('|'));
    if (!parts.first().contains(QLatin1String("Concat")))
        return request;
    request.IsRequest = true;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const bool last = i == parts.size() - 1;
        // A cut name stands for a file the sender named; it is reported even when nothing of it
        // was left.
        if (last && cut)
            request.Files.append({parts[i], false});
        else if (!parts[i].isEmpty())
            request.Files.append({parts[i], true});
    }
    return request;
}
