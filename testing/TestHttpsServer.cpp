/*
 * Makes test certificates with the openssl command line, runs a Python HTTPS server as a child
 * process, and opens bare loopback sockets for the tests that need no server. The test and the
 * server talk through files in the server's private folder: SetRoute rewrites routes.json, and
 * Requests parses requests.jsonl afresh on every call. The only message over the pipe is the
 * "PORT" line the constructor waits for, and a port of 0 means the server is not usable. The
 * certificates are made on first use and shared by the whole process.
 */
#include "TestHttpsServer.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vtest {

namespace {

// The Debian interpreter the install list provides, else whichever python3 is on PATH.
QString Python()
{
    // With a folder list given, findExecutable looks only there and not on PATH.
    const QString system = QStandardPaths::findExecutable("python3", {"/usr/bin"});
    return system.isEmpty() ? QString("python3") : system;
}

QString ScriptPath()
{
    const QString source = qEnvironmentVariable("VARNHOLT_SOURCE_DIR", VARNHOLT_DEFAULT_SOURCE_DIR);
    return QDir(source).filePath("testing/https_test_server.py");
}

bool RunOpenSSL(const QStringList& arguments)
{
    // ADD_FAILURE marks the test as failed but does not leave the function, so callers must look
    // at the result to stop. An exit code of -1, for a program that did not start or was killed,
    // counts as a failure too.
    const ProcessResult result = RunProcess("openssl", arguments);
    if (result.exitCode != 0)
        ADD_FAILURE() << "openssl " << arguments.join(' ').toStdString() << ": "
                      << result.standardError.toStdString();
    return result.exitCode == 0;
}

QStringList NewKey(const QString& keyFile)
{
    // Without -nodes openssl would ask for a pass phrase and wait for an answer.
    return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", keyFile};
}

// A leaf certificate for the names given, signed by the test CA.
bool MakeSignedCert(const QDir& dir, const QString& name, const QString& altNames, const QString& caCert,
                    const QString& caKey)
{
    const QString csr = dir.filePath(name + ".csr"), ext = dir.filePath(name + ".ext");
    WriteFile(ext, ("subjectAltName=" + altNames + "\nbasicConstraints=CA:FALSE\n"
                    "extendedKeyUsage=serverAuth\n").toUtf8());
    return RunOpenSSL(QStringList{"req", "-new"} + NewKey(dir.filePath(name + ".key")) +
                      QStringList{"-subj", "/CN=" + name, "-out", csr}) &&
           RunOpenSSL({"x509", "-req", "-in", csr, "-CA", caCert, "-CAkey", caKey, "-CAcreateserial",
                       "-days", "2", "-extfile", ext, "-out", dir.filePath(name + ".crt")});
}

TTestCertificates MakeCertificates(const QString& folder)
{
    const QDir dir(folder);
    TTestCertificates certs;
    certs.CAFile = dir.filePath("ca.crt");
    const QString caKey = dir.filePath("ca.key");
    // The order matters: both leaf certificates are signed with the CA's key and certificate, so
    // the CA comes first, and the chain stops at the first command that fails.
    const bool ok =
        RunOpenSSL(QStringList{"req", "-x509"} + NewKey(caKey) +
                   QStringList{"-subj", "/CN=Varnholt Test CA", "-days", "2", "-out", certs.CAFile,
                               "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                               "keyUsage=critical,keyCertSign,cRLSign"}) &&
        MakeSignedCert(dir, "server", "IP:127.0.0.1,DNS:localhost", certs.CAFile, caKey) &&
        MakeSignedCert(dir, "othername", "DNS:other.invalid", certs.CAFile, caKey) &&
        RunOpenSSL(QStringList{"req", "-x509"} + NewKey(dir.filePath("selfsigned.key")) +
                   QStringList{"-subj", "/CN=127.0.0.1", "-days", "2", "-addext",
                               "subjectAltName=IP:127.0.0.1,DNS:localhost", "-out",
                               dir.filePath("selfsigned.crt")});
    // An empty CAFile is how the THttpsServer constructor recognises that no certificates could be
    // made.
    if (!ok)
        return {};
    certs.ServerCert = dir.filePath("server.crt");
    certs.ServerKey = dir.filePath("server.key");
    certs.OtherNameCert = dir.filePath("othername.crt");
    certs.OtherNameKey = dir.filePath("othername.key");
    certs.SelfSignedCert = dir.filePath("selfsigned.crt");
    certs.SelfSignedKey = dir.filePath("selfsigned.key");
    return certs;
}

// A socket bound to 127.0.0.1 at a port the kernel chose; -1 on failure.
int BindLoopback(quint16& port)
{
    // SOCK_CLOEXEC keeps the socket out of child processes, which would otherwise hold the port
    // open after it is closed here.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port is still 0 from the initialiser, which asks the kernel to pick a free one;
    // getsockname then reads the choice back into the same structure.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

const TTestCertificates& TestCertificates()
{
    // The folder is declared first so that it exists while the certificates are made and is
    // removed at program exit. The result is kept even when it is empty, so a failure is not tried
    // again in later tests.
    static QTemporaryDir folder;
    static const TTestCertificates certs = MakeCertificates(folder.path());
    return certs;
}

QString TRecordedRequest::Header(const QString& name) const
{
    // HTTP header names ignore case. When a header occurs more than once the first value is
    // returned; the others can be read from Headers.
    for (const auto& [key, value] : Headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

THttpsServer::THttpsServer(TCert cert, TTls tls)
{
    const TTestCertificates& certs = TestCertificates();
    if (certs.CAFile.isEmpty() || !m_dir.isValid())
        return;
    const QString certFile = cert == TCert::Valid       ? certs.ServerCert
                             : cert == TCert::OtherName ? certs.OtherNameCert
                                                        : certs.SelfSignedCert;
    const QString keyFile = cert == TCert::Valid       ? certs.ServerKey
                            : cert == TCert::OtherName ? certs.OtherNameKey
                                                       : certs.SelfSignedKey;
    const QString tlsMode = tls == TTls::Tls11Only ? "tls11" : tls == TTls::Tls13Only ? "tls13" : "default";
    // Written before the start, so the file named on the command line exists when the script opens
    // it.
    WriteRoutes();
    // Errors from the script show up in the test's own output, while standard output stays a pipe
    // for the port line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(Python(), {ScriptPath(), "--cert", certFile, "--key", keyFile, "--tls", tlsMode,
                                "--routes", m_dir.filePath("routes.json"), "--log",
                                m_dir.filePath("requests.jsonl")});
    if (!m_process.waitForStarted(10000)) {
        ADD_FAILURE() << "python3 did not start";
        return;
    }
    // The 10 seconds apply to each wait, not to the whole loop. It ends with a full line, when the
    // process exits, or after 10 seconds of silence; in the last two cases the check below reports
    // what did arrive.
    while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {
    }
    const QByteArray line = m_process.readLine().trimmed();
    if (!line.startsWith("PORT ")) {
        ADD_FAILURE() << "the test server did not report its port: " << line.toStdString();
        return;
    }
    // "PORT 43121" gives 43121, as the prefix with its space is five characters long.
    m_port = static_cast<quint16>(line.mid(5).toUInt());
}

THttpsServer::~THttpsServer()
{
    // Ends the server before the members are destroyed, since m_dir removes the folder that holds
    // its files.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString THttpsServer::BaseURL() const
{
    return LoopbackBase(m_port);
}

void THttpsServer::SetRoute(const QString& path, const TRoute& route)
{
    // Routes are appended, not replaced. WriteRoutes goes through them in order, so the last one
    // for a path wins: 404 and then 200 for "/a" leaves 200 in the file.
    m_routes.append({path, route});
    WriteRoutes();
}

void THttpsServer::WriteRoutes() const
{
    QJsonObject routes;
    for (const auto& [path, route] : m_routes)
        routes[path] = QJsonObject{{"status", route.Status},   {"body", route.Body},
                                   {"delay", route.DelaySeconds}, {"cookie", route.SetCookie},
                                   {"location", route.Location}};
    // Written aside and renamed, so the server never reads half a file.
    const QString path = m_dir.filePath("routes.json");
    WriteFile(path + ".new", QJsonDocument(routes).toJson());
    // QFile::rename refuses to replace an existing file, so the old one has to go first.
    QFile::remove(path);
    QFile::rename(path + ".new", path);
}

QList<TRecordedRequest> THttpsServer::Requests() const
{
    QList<TRecordedRequest> requests;
    // A log that does not exist yet reads as empty and splits into one blank piece, which is
    // skipped, so the result is an empty list. The piece after a final newline is dropped the same
    // way.
    const QList<QByteArray> lines = ReadFile(m_dir.filePath("requests.jsonl")).split('\n');
    for (const QByteArray& line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        TRecordedRequest request;
        request.Method = entry["method"].toString();
        request.Path = entry["path"].toString();
        request.Version = entry["version"].toString();
        // The body travels as base64 because a JSON string cannot hold arbitrary bytes.
        request.Body = QByteArray::fromBase64(entry["body"].toString().toLatin1());
        // Headers and form fields come as arrays of pairs, which keeps their order and any
        // repeated names.
        for (const QJsonValue& pair : entry["headers"].toArray())
            request.Headers.append({pair[0].toString(), pair[1].toString()});
        for (const QJsonValue& pair : entry["form"].toArray())
            request.Form.append({pair[0].toString(), pair[1].toString()});
        requests.append(request);
    }
    return requests;
}

TSilentListener::TSilentListener()
{
    m_fd = BindLoopback(m_port);
    // Nothing calls accept(): the kernel finishes the handshake for connections waiting in the
    // backlog, so a client connects and then gets no reply.
    if (m_fd < 0 || ::listen(m_fd, 16) != 0)
        ADD_FAILURE() << "cannot listen on 127.0.0.1";
}

TSilentListener::~TSilentListener()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

quint16 ClosedPort()
{
    quint16 port = 0;
    const int fd = BindLoopback(port);
    // The socket was bound but never listened, so a later connection to the port is refused as
    // long as no other program takes it. The result is 0 when binding failed.
    if (fd >= 0)
        ::close(fd);
    return port;
}

QString LoopbackBase(quint16 port)
{
    return QString("https://127.0.0.1:%1/").arg(port);
}

TInternetSettings TestWebSettings(const QString& base)
{
    TInternetSettings settings;
    settings.BaseAddress = base;
    settings.SiteAddress = "https://www.varnholt.invalid/";
    // The first call in a process makes the certificates here. CAFile stays empty if that failed.
    settings.CAFile = TestCertificates().CAFile;
    settings.ConnectTimeoutMs = 4000;
    settings.ReadTimeoutMs = 4000;
    return settings;
}

}  // namespace vtest
