#pragma once
// The suite's blocking HTTPS client of the maker's web service: pages by GET, form posts, and
// whether the service can be reached. Every call blocks the calling thread until the reply, an
// error or a time-out.

#include "SysUtils.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>

// A request that failed: no connection, a time-out, a refused certificate or an HTTP error status
// (the message is then the status line, "HTTP/1.1 404 Not Found").
VARNHOLT_EXCEPTION(EInternetError, Exception);

// Where the web service lives. These are deployment settings, read from "WebService.ini" in the
// program folder, never built in.
struct TInternetSettings {
    QString BaseAddress;       // https, ends with "/"; every relative path is appended to it. Empty: no service
    QString SiteAddress;       // sent as the Referer of page requests
    QString DownloadsAddress;  // https; the updater fetches installers from here
    QString CAFile;            // trusted authorities in PEM; empty: the system's store
    int ConnectTimeoutMs = 10000;  // until IsOnline sets its own
    int ReadTimeoutMs = 30000;     // longest wait without received bytes, until IsOnline sets its own

    // Reads the [WebService] group of an INI file; missing keys keep the defaults above.
    static TInternetSettings Load(const QString& iniFile);
    // The running program's "WebService.ini".
    static TInternetSettings FromProgramFolder();
};

class TInternetHandler {
public:
    explicit TInternetHandler(const TInternetSettings& settings = TInternetSettings::FromProgramFolder());
    ~TInternetHandler();
    TInternetHandler(const TInternetHandler&) = delete;
    TInternetHandler& operator=(const TInternetHandler&) = delete;

    // GET of the url (taken whole when it holds "://", else appended to the base address). The
    // body, or "Error: " and the message; never raises.
    QString ProcessURL(const QString& url);
    // ProcessURL of the base address followed by the path: a GET.
    QString PostURL(const QString& path);
    // POSTs the fields (one "name=value" line each) as a form to the base address followed by the
    // path and returns the body; raises EInternetError on any failure.
    QString SubmitURL(const QString& path, const QStringList& fields);
    // Sets connect and read time-outs of 1000 ms, which stay for this handler's later requests,
    // and GETs the base address. True when the server answered at all, whatever the status.
    bool IsOnline();

    const TInternetSettings& Settings() const { return m_settings; }

    QJsonObject oJson;

private:
    struct TReply;
    TReply Perform(const QString& url, const QByteArray* form);

    struct TCurl;
    TInternetSettings m_settings;
    int m_connectTimeoutMs;
    int m_readTimeoutMs;
    std::unique_ptr<TCurl> IdHTTP1;
};

// The form body of "name=value" lines: each split at its first "=", both sides percent-encoded as
// UTF-8, pairs joined by "&".
QByteArray EncodeFormFields(const QStringList& fields);

// The service's wire format for free text: every "'" doubled to "''".
QString DoubleApostrophes(QString text);
