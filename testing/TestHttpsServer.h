#pragma once
// Loopback network fixtures for the web-client tests: an HTTPS server (testing/https_test_server.py)
// on 127.0.0.1 with certificates made at test time by the openssl command line, a listener that
// accepts connections and never answers, and a port where nothing listens. Nothing here reaches
// any other address.

#include "uInternetHandler.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace vtest {

// The certificates of one test run: a test CA and what the server can present.
struct TTestCertificates {
    QString CAFile;           // the test CA, the only authority the client trusts
    QString ServerCert, ServerKey;        // IP 127.0.0.1 and DNS localhost, signed by the CA
    QString OtherNameCert, OtherNameKey;  // DNS other.invalid, signed by the CA
    QString SelfSignedCert, SelfSignedKey;  // IP 127.0.0.1, signed by itself
};
// Made once per test program; a failure to make them fails the calling test.
const TTestCertificates& TestCertificates();

struct TRecordedRequest {
    QString Method, Path, Version;
    QList<QPair<QString, QString>> Headers;
    QByteArray Body;
    QList<QPair<QString, QString>> Form;  // the body as python's parse_qsl(keep_blank_values=True) reads it
    QString Header(const QString& name) const;  // '' when absent
};

// How the server answers one path: TRoute(404), TRoute(200, "1"), TRoute().Delay(4).
struct TRoute {
    explicit TRoute(int status = 200, const QString& body = "OK") : Status(status), Body(body) {}
    TRoute& Delay(double seconds) { DelaySeconds = seconds; return *this; }
    TRoute& Cookie(const QString& setCookie) { SetCookie = setCookie; return *this; }
    TRoute& RedirectTo(const QString& location) { Location = location; return *this; }

    int Status;
    QString Body;
    double DelaySeconds = 0;
    QString SetCookie;
    QString Location;
};

class THttpsServer {
public:
    enum class TCert { Valid, OtherName, SelfSigned };
    enum class TTls { Default, Tls11Only, Tls13Only };

    explicit THttpsServer(TCert cert = TCert::Valid, TTls tls = TTls::Default);
    ~THttpsServer();
    THttpsServer(const THttpsServer&) = delete;
    THttpsServer& operator=(const THttpsServer&) = delete;

    bool IsRunning() const { return m_port != 0; }
    quint16 Port() const { return m_port; }
    QString BaseURL() const;  // "https://127.0.0.1:<port>/"

    void SetRoute(const QString& path, const TRoute& route);
    QList<TRecordedRequest> Requests() const;

private:
    void WriteRoutes() const;

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QList<QPair<QString, TRoute>> m_routes;
};

// A TCP listener on 127.0.0.1 that completes connections in the kernel and never reads or answers.
class TSilentListener {
public:
    TSilentListener();
    ~TSilentListener();
    TSilentListener(const TSilentListener&) = delete;
    TSilentListener& operator=(const TSilentListener&) = delete;
    quint16 Port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// A port on 127.0.0.1 where nothing listens (it was free a moment ago).
quint16 ClosedPort();
QString LoopbackBase(quint16 port);  // "https://127.0.0.1:<port>/"

// Client settings for a test service at base: the test CA as the only trust, a referring site,
// and time-outs short enough for a test yet long enough for a loaded machine.
TInternetSettings TestWebSettings(const QString& base);

}  // namespace vtest
