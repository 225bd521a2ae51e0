/*
 * Sends blocking HTTPS requests through one libcurl easy handle and turns each outcome into text
 * or an error message. The constructor sets the options that last for the handler's life; Perform
 * clears the per-request state, sets address, time-outs and method, and runs the transfer.
 * Meanwhile libcurl calls back into TCurl, which gathers the body and status line and measures
 * silence. The public requests then read the resulting TReply in their own ways. They share the
 * handle and the callback state, so two requests must not overlap on one handler.
 */
#include "uInternetHandler.h"

#include "FileNameBytes.h"
#include "uCommonLibs.h"

#include <QSettings>
#include <QUrl>

#include <curl/curl.h>

#include <chrono>
#include <mutex>

namespace {

using TClock = std::chrono::steady_clock;

const char* const kAccept = "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
const char* const kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";
const int kOnlineTimeoutMs = 1000;

void InitCurlOnce()
{
    // Handlers created at the same time on several threads wait here for a single global
    // initialisation.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TSListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using TSList = std::unique_ptr<curl_slist, TSListFree>;

}  // namespace

TInternetSettings TInternetSettings::Load(const QString& iniFile)
{
    TInternetSettings result;
    QSettings ini(iniFile, QSettings::IniFormat);
    ini.beginGroup("WebService");
    result.BaseAddress = ini.value("BaseAddress").toString().trimmed();
    if (!result.BaseAddress.isEmpty() && !result.BaseAddress.endsWith('/'))
        result.BaseAddress += '/';
    result.SiteAddress = ini.value("SiteAddress").toString().trimmed();
    result.DownloadsAddress = ini.value("DownloadsAddress").toString().trimmed();
    result.CAFile = ini.value("CAFile").toString().trimmed();
    // A value that is present but not a number becomes 0, not the default, because toInt returns 0
    // on failure.
    result.ConnectTimeoutMs = ini.value("ConnectTimeoutMs", result.ConnectTimeoutMs).toInt();
    result.ReadTimeoutMs = ini.value("ReadTimeoutMs", result.ReadTimeoutMs).toInt();
    return result;
}

TInternetSettings TInternetSettings::FromProgramFolder()
{
    return Load(JoinPath(GetApplicationFolder(), "WebService.ini"));
}

QByteArray EncodeFormFields(const QStringList& fields)
{
    QByteArrayList pairs;
    for (const QString& field : fields) {
        const qsizetype equals = field.indexOf('=');
        const QString name = equals < 0 ? field : field.left(equals);
        const QString value = equals < 0 ? QString() : field.mid(equals + 1);
        // Encoding after the split keeps separators inside a value from being read as form syntax:
        // "q=a=b&c" becomes "q=a%3Db%26c". A field without "=" is sent with an empty value, so
        // "note" becomes "note=".
        pairs.append(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value));
    }
    return pairs.join('&');
}

QString DoubleApostrophes(QString text)
{
    // Not idempotent: "it's" becomes "it''s", and a second pass would give four apostrophes. Apply
    // it once per text.
    return text.replace('\'', "''");
}

// One easy handle per handler: its connections and its cookie engine die with it, so nothing
// leaks from one handler's session into another's.
struct TInternetHandler::TCurl {
    CURL* Handle = nullptr;
    char ErrorText[CURL_ERROR_SIZE] = {};
    // libcurl keeps only a pointer to this list, so it has to live as long as the handle uses it.
    TSList Headers;

    // State of the running request, read by the callbacks.
    QByteArray Body;
    QByteArray StatusLine;
    TClock::time_point LastActivity;
    bool Connected = false;
    curl_off_t LastDown = 0, LastUp = 0;
    int ReadTimeoutMs = 0;
    bool ReadTimedOut = false;

    // The body runs before the members are destroyed, so the handle is gone before the header list
    // and error buffer it points to.
    ~TCurl()
    {
        if (Handle)
            curl_easy_cleanup(Handle);
    }

    static size_t OnWrite(char* data, size_t size, size_t count, void* self)
    {
        auto* curl = static_cast<TCurl*>(self);
        curl->Body.append(data, static_cast<qsizetype>(size * count));
        curl->LastActivity = TClock::now();
        // Returning fewer bytes than were offered would make libcurl abort the transfer with a
        // write error.
        return size * count;
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* self)
    {
        auto* curl = static_cast<TCurl*>(self);
        // The data is not zero-terminated, so the length must be passed.
        const QByteArray line(data, static_cast<qsizetype>(size * count));
        // Each response (an interim 100 Continue included) starts with its own status line.
        if (line.startsWith("HTTP/"))
            curl->StatusLine = line.trimmed();
        curl->LastActivity = TClock::now();
        return size * count;
    }

    // Called once the connection (TLS included) is made or reused: from here on the read
    // time-out applies, before it the connect time-out.
    static int OnConnected(void* self, char*, char*, int, int)
    {
        auto* curl = static_cast<TCurl*>(self);
        curl->Connected = true;
        curl->LastActivity = TClock::now();
        return CURL_PREREQFUNC_OK;
    }

    // libcurl has no time-out for a stalled transfer below one second, so the wait without
    // received bytes is measured here.
    static int OnProgress(void* self, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up)
    {
        auto* curl = static_cast<TCurl*>(self);
        const auto now = TClock::now();
        // Sent bytes count as activity too, so a long form body does not time out while it is
        // still moving.
        if (down != curl->LastDown || up != curl->LastUp) {
            curl->LastDown = down;
            curl->LastUp = up;
            curl->LastActivity = now;
        }
        if (curl->Connected &&
            now - curl->LastActivity > std::chrono::milliseconds(curl->ReadTimeoutMs)) {
            // The non-zero return makes libcurl abort; the flag lets Perform tell this abort from
            // other errors. With a limit of 1000 ms and the last activity at 5.0 s, the first call
            // after 6.0 s stops the request.
            curl->ReadTimedOut = true;
            return 1;
        }
        return 0;
    }
};

// Completed implies Answered, but not the reverse: a 404 sets Answered, keeps its Body and puts
// the status line in Error.
struct TInternetHandler::TReply {
    bool Completed = false;  // a reply with a status below 300 came back
    bool Answered = false;   // the server sent a reply at all (any status)
    QString Body;
    QString Error;
};

TInternetHandler::TInternetHandler(const TInternetSettings& settings)
    : m_settings(settings),
      m_connectTimeoutMs(settings.ConnectTimeoutMs),
      m_readTimeoutMs(settings.ReadTimeoutMs),
      IdHTTP1(std::make_unique<TCurl>())
{
    InitCurlOnce();
    IdHTTP1->Handle = curl_easy_init();
    CURL* h = IdHTTP1->Handle;
    // Construction still succeeds without a handle; Perform then reports the failure on each
    // request.
    if (!h)
        return;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, IdHTTP1->ErrorText);
    // Keeps libcurl from using signals for its time-outs, which would affect the whole process
    // when requests run on worker threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // A redirect is therefore the final reply, and its 3xx status makes Perform report a failure.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Only the service's own scheme: an address such as file:// is refused, not read.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    // This is the lowest version accepted; newer ones may still be negotiated.
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_settings.CAFile.isEmpty()) {
        // A local is enough, since libcurl copies string options. The header list and the form
        // body are not copied.
        const QByteArray caFile = FileNameToBytes(m_settings.CAFile);
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile.constData());
        // The named file is the whole trust: the system's folder of authorities is not added.
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    IdHTTP1->Headers.reset(curl_slist_append(nullptr, kAccept));
    // No "Expect: 100-continue" round trip before a form body.
    curl_slist_append(IdHTTP1->Headers.get(), "Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, IdHTTP1->Headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &TCurl::OnWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, IdHTTP1.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &TCurl::OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, IdHTTP1.get());
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &TCurl::OnConnected);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, IdHTTP1.get());
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &TCurl::OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, IdHTTP1.get());
    // Progress calls are off by default; without this line OnProgress would not run and the read
    // time-out would have no effect.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
}

TInternetHandler::~TInternetHandler() = default;

TInternetHandler::TReply TInternetHandler::Perform(const QString& url, const QByteArray* form)
{
    TReply reply;
    // Checked for whole addresses too: with no base address configured, no request is sent at all.
    if (m_settings.BaseAddress.isEmpty()) {
        reply.Error = "No web service address is set";
        return reply;
    }
    TCurl& curl = *IdHTTP1;
    CURL* h = curl.Handle;
    if (!h) {
        reply.Error = "The HTTP client could not be created";
        return reply;
    }
    // The record is reused, so leftovers must go. A stale Connected, for instance, would apply the
    // read time-out while the next request is still connecting.
    curl.Body.clear();
    curl.StatusLine.clear();
    curl.ErrorText[0] = '\0';
    curl.Connected = false;
    curl.ReadTimedOut = false;
    curl.LastDown = curl.LastUp = 0;
    curl.LastActivity = TClock::now();
    curl.ReadTimeoutMs = m_readTimeoutMs;

    const QByteArray address = url.toUtf8();
    const QByteArray referer = m_settings.SiteAddress.toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, address.constData());
    curl_easy_setopt(h, CURLOPT_REFERER, referer.isEmpty() ? nullptr : referer.constData());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_connectTimeoutMs));
    if (form) {
        // The explicit size lets the body be sent without searching for a terminating zero.
        // libcurl does not copy the body, so the form must outlive curl_easy_perform.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, form->constData());
    } else {
        // Switches the handle back to GET, as an earlier form post leaves it set to POST.
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // CURLE_OK means only that the exchange finished; HTTP errors arrive here too. Status 204
    // completes, while 302 and 500 are answered but not completed.
    if (code == CURLE_OK) {
        reply.Answered = true;
        reply.Body = QString::fromUtf8(curl.Body);
        reply.Completed = status < 300;
        if (!reply.Completed)
            reply.Error = QString::fromLatin1(curl.StatusLine);
    } else if (curl.ReadTimedOut) {
        reply.Error = "Read timed out.";
    } else {
        // The buffer holds the more detailed message but may be empty, in which case the code's
        // general text is used.
        reply.Error = QString::fromUtf8(curl.ErrorText[0] ? curl.ErrorText : curl_easy_strerror(code));
    }
    return reply;
}

QString TInternetHandler::ProcessURL(const QString& url)
{
    const QString address = url.contains("://") ? url : m_settings.BaseAddress + url;
    const TReply reply = Perform(address, nullptr);
    return reply.Completed ? reply.Body : "Error: " + reply.Error;
}

QString TInternetHandler::PostURL(const QString& path)
{
    return ProcessURL(m_settings.BaseAddress + path);
}

QString TInternetHandler::SubmitURL(const QString& path, const QStringList& fields)
{
    const QByteArray form = EncodeFormFields(fields);
    const TReply reply = Perform(m_settings.BaseAddress + path, &form);
    if (!reply.Completed)
        throw EInternetError(reply.Error);
    return reply.Body;
}

bool TInternetHandler::IsOnline()
{
    // Only these working copies change; Settings() still returns the configured time-outs.
    m_connectTimeoutMs = kOnlineTimeoutMs;
    m_readTimeoutMs = kOnlineTimeoutMs;
    return Perform(m_settings.BaseAddress, nullptr).Answered;
}
