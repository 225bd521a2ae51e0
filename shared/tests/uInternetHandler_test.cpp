/*
 * Drives TInternetHandler against servers on this machine and checks both ends of the exchange:
 * what the caller gets back and which requests the server recorded. A typical test starts a
 * server, sets its routes, builds a handler from TestWebSettings with the server's base address
 * and then makes its calls. A failed ProcessURL returns text that begins with "Error: ", while a
 * failed SubmitURL throws EInternetError, so the two are checked differently. IsOnline also
 * changes the time-outs of later requests, so the order of calls matters in the time-out tests.
 * The settings test at the end needs no server.
 */
#include "uInternetHandler.h"

#include "TestHttpsServer.h"
#include "TestSupport.h"

#include <QElapsedTimer>

using vtest::THttpsServer;
using vtest::TRoute;
using TCert = THttpsServer::TCert;
using TTls = THttpsServer::TTls;

namespace {

// Keeps the order and any duplicates of the recorded requests.
QStringList Paths(const QList<vtest::TRecordedRequest>& requests)
{
    QStringList paths;
    for (const auto& request : requests)
        paths << request.Path;
    return paths;
}

}  // namespace

// What each kind of server makes of the three request kinds.
TEST(InternetHandler, AnswersByServerKind)
{
    struct TCase {
        const char* name;
        TCert cert;
        TTls tls;
        // Both routes answer with this status. The cases that fail in the TLS handshake use 200,
        // so their failure can't come from the HTTP reply.
        int status;
        // True for 404 and 500 as well: a server that answers at all counts as online, whatever
        // its status.
        bool online;
        QString pageReply;  // the ProcessURL result; "Error: ..." stands for any error text
    };
    const TCase cases[] = {
        {"200", TCert::Valid, TTls::Default, 200, true, "page body"},
        {"404", TCert::Valid, TTls::Default, 404, true, "Error: HTTP/1.1 404 Not Found"},
        {"500", TCert::Valid, TTls::Default, 500, true, "Error: HTTP/1.1 500 Internal Server Error"},
        {"certificate of another name", TCert::OtherName, TTls::Default, 200, false, "Error: ..."},
        {"self-signed certificate", TCert::SelfSigned, TTls::Default, 200, false, "Error: ..."},
        {"TLS 1.1 only", TCert::Valid, TTls::Tls11Only, 200, false, "Error: ..."},
        {"TLS 1.3 only", TCert::Valid, TTls::Tls13Only, 200, true, "page body"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own server and handler, so no cookie, open connection or changed
        // time-out carries over from the case before.
        THttpsServer server(c.cert, c.tls);
        ASSERT_TRUE(server.IsRunning());
        server.SetRoute("/", TRoute(c.status, "root"));
        server.SetRoute("/page", TRoute(c.status, "page body"));

        TInternetHandler handler(vtest::TestWebSettings(server.BaseURL()));
        EXPECT_EQ(handler.IsOnline(), c.online);
        const QString page = handler.ProcessURL("page");
        if (c.pageReply.endsWith("...")) {
            EXPECT_TRUE(page.startsWith("Error: ")) << page.toStdString();
            // The prefix "Error: " is 7 characters long, so a longer text proves that a reason
            // follows it.
            EXPECT_GT(page.size(), 7);
        } else {
            EXPECT_EQ(page, c.pageReply);
        }
        // Taken from the actual reply and not from the table: SubmitURL must succeed or fail just
        // as ProcessURL did on the same route.
        const bool served = page == "page body";
        if (served) {
            EXPECT_EQ(handler.SubmitURL("page", {"a=1"}), "page body");
        } else {
            // Catching the exception by hand gives access to its message. For the 404 case that is
            // "HTTP/1.1 404 Not Found", which with "Error: " in front must equal the ProcessURL
            // text.
            try {
                handler.SubmitURL("page", {"a=1"});
                ADD_FAILURE() << "SubmitURL did not raise";
            } catch (const EInternetError& e) {
                if (!c.pageReply.endsWith("...")) {
                    EXPECT_EQ("Error: " + e.Message, page);
                }
            }
        }
    }
}

// A refusal of a TLS 1.1 server only means something when that server really speaks TLS 1.1.
TEST(InternetHandler, OldTlsServerSpeaksTls11ToAClientThatAllowsIt)
{
    THttpsServer server(TCert::Valid, TTls::Tls11Only);
    ASSERT_TRUE(server.IsRunning());
    // Security level 0 is needed because newer OpenSSL releases refuse TLS 1.1 at their default
    // level, and then the client would fail before it learned anything about the server.
    const auto result = vtest::RunProcess(
        "openssl", {"s_client", "-connect", QString("127.0.0.1:%1").arg(server.Port()), "-tls1_1",
                    "-cipher", "DEFAULT:@SECLEVEL=0", "-CAfile", vtest::TestCertificates().CAFile},
        20000);
    EXPECT_TRUE(result.standardOutput.contains("TLSv1.1")) << result.standardOutput.toStdString();
}

TEST(InternetHandler, RedirectIsAnErrorAndNotFollowed)
{
    THttpsServer server;
    ASSERT_TRUE(server.IsRunning());
    // The target lies on the same server, so a followed redirect would leave "/echo" among the
    // recorded requests, which the last check looks for.
    server.SetRoute("/moved", TRoute(302, "").RedirectTo(server.BaseURL() + "echo"));
    TInternetHandler handler(vtest::TestWebSettings(server.BaseURL()));
    EXPECT_EQ(handler.ProcessURL("moved"), "Error: HTTP/1.1 302 Found");
    EXPECT_THROW(handler.SubmitURL("moved", {}), EInternetError);
    EXPECT_TRUE(handler.IsOnline());
    EXPECT_FALSE(Paths(server.Requests()).contains("/echo"));
}

// A server that accepts the connection and never answers: before IsOnline the handler's default
// time-outs end the wait, after it the 1000 ms ones.
TEST(InternetHandler, SilentServerEndsInTimeOut)
{
    vtest::TSilentListener listener;
    QElapsedTimer clock;

    TInternetSettings settings = vtest::TestWebSettings(vtest::LoopbackBase(listener.Port()));
    // This limit holds only because ProcessURL is called without IsOnline before it.
    settings.ConnectTimeoutMs = 300;
    TInternetHandler fresh(settings);
    clock.start();
    EXPECT_TRUE(fresh.ProcessURL("page").startsWith("Error: "));
    EXPECT_LT(clock.elapsed(), 3000);

    TInternetHandler handler(vtest::TestWebSettings(vtest::LoopbackBase(listener.Port())));
    // Restarting the clock before each call measures every wait on its own; the sum of two waits
    // could pass the limit though each one is short enough.
    clock.start();
    EXPECT_FALSE(handler.IsOnline());
    EXPECT_LT(clock.elapsed(), 3000);
    clock.start();
    // The shorter time-outs must apply even though IsOnline has just returned false.
    const QString page = handler.ProcessURL("page");
    EXPECT_TRUE(page.startsWith("Error: ")) << page.toStdString();
    EXPECT_LT(clock.elapsed(), 3000);
}

// A server that answers too slowly: the wait without received bytes ends the request.
TEST(InternetHandler, SlowReplyEndsInReadTimeOut)
{
    THttpsServer server;
    ASSERT_TRUE(server.IsRunning());
    // The delay must stay longer than both read limits used below, or the body "late" would arrive
    // and the replies would not be errors.
    server.SetRoute("/slow", TRoute(200, "late").Delay(4));
    QElapsedTimer clock;

    TInternetSettings settings = vtest::TestWebSettings(server.BaseURL());
    settings.ReadTimeoutMs = 300;
    TInternetHandler fresh(settings);
    clock.start();
    // The connection itself works here, so the cause is known and the whole text can be compared.
    EXPECT_EQ(fresh.ProcessURL("slow"), "Error: Read timed out.");
    EXPECT_LT(clock.elapsed(), 3000);

    TInternetHandler handler(vtest::TestWebSettings(server.BaseURL()));
    // Only "/slow" is delayed, so the online check succeeds, and it leaves the shorter time-outs
    // in force for the next request.
    EXPECT_TRUE(handler.IsOnline());
    clock.start();
    EXPECT_EQ(handler.ProcessURL("slow"), "Error: Read timed out.");
    EXPECT_LT(clock.elapsed(), 3500);
}

TEST(InternetHandler, ClosedPortIsOffline)
{
    // Nothing listens on this port, so each call fails at the connection and reports it in its own
    // way: false, an error text, an exception.
    TInternetHandler handler(vtest::TestWebSettings(vtest::LoopbackBase(vtest::ClosedPort())));
    EXPECT_FALSE(handler.IsOnline());
    EXPECT_TRUE(handler.ProcessURL("page").startsWith("Error: "));
    EXPECT_THROW(handler.SubmitURL("ZEL/nw.php", {"a=1"}), EInternetError);
}

TEST(InternetHandler, CookiesStayWithTheirHandler)
{
    THttpsServer server;
    ASSERT_TRUE(server.IsRunning());
    // Path is an attribute for the client and is not sent back; the Cookie header of the next
    // request holds "session=abc123" alone.
    server.SetRoute("/login", TRoute(200, "in").Cookie("session=abc123; Path=/"));
    TInternetHandler first(vtest::TestWebSettings(server.BaseURL()));
    EXPECT_EQ(first.ProcessURL("login"), "in");
    // No route is set for this page or for "fresh". Their replies don't matter, because the server
    // records the requests all the same.
    first.ProcessURL("again");
    TInternetHandler second(vtest::TestWebSettings(server.BaseURL()));
    second.ProcessURL("fresh");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[1].Header("Cookie"), "session=abc123");
    // The second handler sends no cookie although the first is still alive and has a session with
    // the same server.
    EXPECT_EQ(requests[2].Header("Cookie"), "");
}

TEST(InternetHandler, OtherSchemesAreRefused)
{
    THttpsServer server;
    ASSERT_TRUE(server.IsRunning());
    // The name of this machine serves as the mark of a leak: it would appear in the reply if the
    // file address were read.
    const QString hostname = QString::fromUtf8(vtest::ReadFile("/etc/hostname")).trimmed();
    TInternetHandler handler(vtest::TestWebSettings(server.BaseURL()));
    for (const QString& url : {QString("file:///etc/hostname"), "http://127.0.0.1:" + QString::number(server.Port()) + "/"}) {
        SCOPED_TRACE(url.toStdString());
        const QString reply = handler.ProcessURL(url);
        EXPECT_TRUE(reply.startsWith("Error: ")) << reply.toStdString();
        // Every string contains the empty string, so without this guard an unreadable or empty
        // file would make the check fail.
        if (!hostname.isEmpty()) {
            EXPECT_FALSE(reply.contains(hostname));
        }
    }
    EXPECT_TRUE(server.Requests().isEmpty());
}

TEST(InternetHandler, SendsTheServiceHeadersOverHttp11)
{
    THttpsServer server;
    ASSERT_TRUE(server.IsRunning());
    TInternetHandler handler(vtest::TestWebSettings(server.BaseURL()));
    handler.ProcessURL("downloads/nw64.license.html");
    handler.SubmitURL("ZEL/nw.php", {"a=1"});
    // No route is set for this path; "OK" is the test server's answer in that case.
    EXPECT_EQ(handler.PostURL("ZEL/get.php"), "OK");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[2].Method, "GET");  // PostURL reads a page despite its name
    EXPECT_EQ(requests[2].Path, "/ZEL/get.php");
    EXPECT_EQ(requests[0].Method, "GET");
    EXPECT_EQ(requests[0].Path, "/downloads/nw64.license.html");
    EXPECT_EQ(requests[1].Method, "POST");
    EXPECT_EQ(requests[1].Path, "/ZEL/nw.php");
    EXPECT_EQ(requests[1].Header("Content-Type"), "application/x-www-form-urlencoded");
    for (const auto& request : requests) {
        EXPECT_EQ(request.Version, "HTTP/1.1");
        EXPECT_EQ(request.Header("Accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
        EXPECT_EQ(request.Header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
        // The referer comes from the SiteAddress setting and not from the base address the request
        // goes to.
        EXPECT_EQ(request.Header("Referer"), handler.Settings().SiteAddress);
    }
}

TEST(InternetHandler, FormPostKeepsEveryFieldAsTyped)
{
    THttpsServer server;
    ASSERT_TRUE(server.IsRunning());
    server.SetRoute("/ZEL/nw.php", TRoute(200, "1"));
    TInternetHandler handler(vtest::TestWebSettings(server.BaseURL()));
    // A field is split at its first "=" only, so "eq=a=b" becomes the name "eq" with the value
    // "a=b", and "bare" gets an empty value. The characters "&", "+" and "%" must be escaped on
    // the way: an unescaped "+" would arrive as a space, and "x&y=z" would split into two fields.
    const QStringList fields = {"serial=ab12",      "User=O''Brien-open", "amp=x&y=z",    "eq=a=b",
                                "plus=1+1 %20",     "blank=",             "spaces= two words ",
                                "text=Grüße ß € 日本", "bare"};
    EXPECT_EQ(handler.SubmitURL("ZEL/nw.php", fields), "1");
    const QList<QPair<QString, QString>> expected = {
        {"serial", "ab12"},   {"User", "O''Brien-open"}, {"amp", "x&y=z"},
        {"eq", "a=b"},        {"plus", "1+1 %20"},       {"blank", ""},
        {"spaces", " two words "}, {"text", "Grüße ß € 日本"}, {"bare", ""}};
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1);
    // Compares lists of pairs, so the order of the fields counts too.
    EXPECT_EQ(requests[0].Form, expected);
}

TEST(InternetHandler, FullAddressIgnoresTheBaseAddress)
{
    THttpsServer server;
    ASSERT_TRUE(server.IsRunning());
    // The base address points to a closed port, so the page can only come from the full address.
    TInternetHandler handler(vtest::TestWebSettings(vtest::LoopbackBase(vtest::ClosedPort())));
    server.SetRoute("/page", TRoute(200, "page body"));
    EXPECT_EQ(handler.ProcessURL(server.BaseURL() + "page"), "page body");
}

TEST(InternetHandler, EmptyBaseAddressMeansNoService)
{
    THttpsServer server;
    ASSERT_TRUE(server.IsRunning());
    // The server is running and reachable, so the failures below come from the empty base address
    // alone. It blocks even a full address, which would otherwise work without the base.
    TInternetHandler handler(vtest::TestWebSettings(""));
    EXPECT_FALSE(handler.IsOnline());
    EXPECT_TRUE(handler.ProcessURL(server.BaseURL() + "page").startsWith("Error: "));
    EXPECT_THROW(handler.SubmitURL("ZEL/nw.php", {"a=1"}), EInternetError);
    EXPECT_TRUE(server.Requests().isEmpty());
}

class InternetSettings : public vtest::TempDirTest {};

TEST_F(InternetSettings, LoadsTheDeploymentFile)
{
    const QString ini = TempPath("WebService.ini");
    vtest::WriteFile(ini, "[WebService]\nBaseAddress=https://service.invalid/api\n"
                          "SiteAddress=https://www.service.invalid/\n"
                          "DownloadsAddress=https://downloads.service.invalid/\n"
                          "CAFile=/etc/varnholt/ca.pem\nConnectTimeoutMs=2500\n");
    const TInternetSettings settings = TInternetSettings::Load(ini);
    // Load adds the missing slash at the end. Without it, joining "ZEL/nw.php" to the base would
    // give "/apiZEL/nw.php".
    EXPECT_EQ(settings.BaseAddress, "https://service.invalid/api/");
    EXPECT_EQ(settings.SiteAddress, "https://www.service.invalid/");
    EXPECT_EQ(settings.DownloadsAddress, "https://downloads.service.invalid/");
    EXPECT_EQ(settings.CAFile, "/etc/varnholt/ca.pem");
    EXPECT_EQ(settings.ConnectTimeoutMs, 2500);
    // The file does not set this key, so the default remains.
    EXPECT_EQ(settings.ReadTimeoutMs, 30000);

    // A missing file is no error: it yields the defaults and an empty base address, which the
    // handler takes as no service.
    const TInternetSettings none = TInternetSettings::Load(TempPath("missing.ini"));
    EXPECT_TRUE(none.BaseAddress.isEmpty());
    EXPECT_EQ(none.ConnectTimeoutMs, 10000);
}
