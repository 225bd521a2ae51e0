/*
 * Tests version comparison, the reading of the installer page, usage reporting and the facts
 * gathered about the machine. The network tests start a local HTTPS server, set the reply for a
 * path with SetRoute, and point the code at it through TestWebSettings. The machine tests write
 * small files into a temporary folder and pass their paths in, so the results don't depend on the
 * computer running them, apart from the architecture fallback, which is compared with uname.
 */
#include "uUpdateCheck.h"

#include "TestHttpsServer.h"
#include "TestSupport.h"

using vtest::THttpsServer;
using vtest::TRoute;

TEST(IsNewerVersion, ComparesFourPartsFromTheFirst)
{
    struct TCase {
        const char* latest;
        const char* current;
        bool newer;
    };
    const TCase cases[] = {
        {"1.1.0.7", "1.1.0.6", true},   {"1.1.1.0", "1.1.0.6", true},   {"1.2.0.0", "1.1.0.6", true},
        {"2.0.0.0", "1.1.0.6", true},   {"1.1.0.6", "1.1.0.6", false},  {"1.1.0.5", "1.1.0.6", false},
        {"1.0.9.9", "1.1.0.6", false},  {"0.9.9.9", "1.1.0.6", false},  {"1.5.0.0", "2.0.0.0", false},
        {"1.1.0.10", "1.1.0.9", true},  // numbers, not texts
        {"2.0.0", "1.1.0.6", false},    {"1.1.0.7", "1.1.0", false},    {"9.9.9", "1.1.1", false},
        {"1.1.x.9", "1.1.0.6", true},   // a part that is not a number counts as 0
        {"1.1.0.7.exe", "1.1.0.6", true},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(IsNewerVersion(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
}

// After trimming, the whole page must be one installer name with an accepted product prefix and a
// four-part version. Quotes, slashes, '?', '#', spaces and inner line breaks are refused, so a
// page can't smuggle in arguments, a path or a second line.
TEST(GetLatestVersion, TakesOnlyAPlainInstallerName)
{
    THttpsServer server;
    ASSERT_TRUE(server.IsRunning());
    TInternetHandler web(vtest::TestWebSettings(server.BaseURL()));
    struct TCase {
        QString page;
        int status;
        QString version;    // '' when the page must fail
        QString installer;
    };
    const TCase cases[] = {
        {"Varnholt_Win64_1.1.1.0.exe", 200, "1.1.1.0", "Varnholt_Win64_1.1.1.0.exe"},
        {"Rudezidir64_Win64_1.2.0.0.exe", 200, "1.2.0.0", "Rudezidir64_Win64_1.2.0.0.exe"},
        {" Varnholt_Win64_1.2.3.4.setup.exe\r\n", 200, "1.2.3.4", "Varnholt_Win64_1.2.3.4.setup.exe"},
        {"Varnholt_Win64_1.2.0.0", 200, "1.2.0.0", "Varnholt_Win64_1.2.0.0"},
        {"Varnholt_Win64_1.2.0.0.exe", 404, "", ""},  // an "Error: " page
        {"Varnholt_Win64_1.2.0.exe", 200, "", ""},    // three-part version
        {"Varnholt_Win64_1.2.0.0.exe\" --run", 200, "", ""},
        {"Varnholt_Win64_1.2.0.0.exe\"", 200, "", ""},
        {"Varnholt_Win64_1.2.0.0/../../x.exe", 200, "", ""},
        {"Varnholt_Win64_1.2.0.0.exe?x=1", 200, "", ""},
        {"Varnholt_Win64_1.2.0.0.exe#x", 200, "", ""},
        {"Varnholt_Win64_1.2.0.0.exe\nmore", 200, "", ""},
        {"Nodewick_Win64_1.2.0.0.exe", 200, "", ""},
        {"<html>Varnholt</html>", 200, "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.page.toStdString());
        server.SetRoute("/downloads/nw64.license.html", TRoute(c.status, c.page));
        // Both outputs start with old text, which shows that a refused page clears them instead of
        // leaving them alone.
        QString version = "stale", installer = "stale";
        // The expected result is derived from the row: an empty version means the call must fail.
        EXPECT_EQ(GetLatestVersion(web, version, installer), !c.version.isEmpty());
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(installer, c.installer);
    }
}

TEST(GetLatestVersion, ReadsTheProductsOwnPage)
{
    THttpsServer server;
    ASSERT_TRUE(server.IsRunning());
    server.SetRoute("/downloads/kelvo.license.html", TRoute(200, "Varnholt_Win64_2.0.0.0.exe"));
    server.SetRoute("/downloads/nw64.license.html", TRoute(200, "Rudezidir64_Win64_3.0.0.0.exe"));
    TInternetHandler web(vtest::TestWebSettings(server.BaseURL()));
    TUpdateProduct hub;
    hub.InstallerPage = "downloads/kelvo.license.html";
    hub.InstallerNames = {"Varnholt"};
    QString version, installer;
    EXPECT_TRUE(GetLatestVersion(web, version, installer, hub));
    EXPECT_EQ(version, "2.0.0.0");
    // The page now offers a well-formed name, but Rudezidir64 isn't among this product's
    // InstallerNames, so it is refused. The default product accepts the same prefix in the test
    // above.
    hub.InstallerPage = "downloads/nw64.license.html";
    EXPECT_FALSE(GetLatestVersion(web, version, installer, hub));
}

TEST(PostUsage, AcceptsExactlyOne)
{
    THttpsServer server;
    ASSERT_TRUE(server.IsRunning());
    // The comparison with "1" is exact: even a trailing line break counts as a refusal.
    for (const auto& [reply, accepted] : {std::pair{"1", true}, std::pair{"1\n", false}, std::pair{"0", false}}) {
        SCOPED_TRACE(reply);
        server.SetRoute("/ZEL/nw.php", TRoute(200, reply));
        EXPECT_EQ(PostUsage(vtest::TestWebSettings(server.BaseURL()), "id", "user-open", "cpu", "1.1.0.6"), accepted);
    }
    // A body of "1" doesn't count when the status reports an error.
    server.SetRoute("/ZEL/nw.php", TRoute(500, "1"));
    EXPECT_FALSE(PostUsage(vtest::TestWebSettings(server.BaseURL()), "id", "user-open", "cpu", "1.1.0.6"));
}

TEST(PostUsage, ClosingRecordDoublesApostrophes)
{
    THttpsServer server;
    ASSERT_TRUE(server.IsRunning());
    server.SetRoute("/ZEL/nw.php", TRoute(200, "1"));
    TUpdateContext context;
    context.Web = vtest::TestWebSettings(server.BaseURL());
    context.MachineId = "c0ffee";
    context.UserName = "D'Arcy O'Neil";
    context.ProcessorName = "Test CPU @ 2.00GHz";
    EXPECT_TRUE(PostClosingUsage(context));
    const auto requests = server.Requests();
    // Fatal on a wrong count, since the lines below index both requests.
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].Method, "GET");  // the reachability check
    // The list compares field order as well as content. The user name gets its apostrophes doubled
    // and "-close" appended. No version is set on the context here, so the one in ProductName
    // comes from the code under test, and this expectation has to change along with it.
    const QList<QPair<QString, QString>> expected = {{"serial", "c0ffee"},
                                                     {"User", "D''Arcy O''Neil-close"},
                                                     {"CPU", "Test CPU @ 2.00GHz"},
                                                     {"ProductName", "Varnholt 1.1.0.6"}};
    EXPECT_EQ(requests[1].Form, expected);
}

TEST(PostUsage, OfflineSendsNothing)
{
    // A refused connection and an empty base address both end in a plain false, not an exception.
    EXPECT_FALSE(PostUsage(vtest::TestWebSettings(vtest::LoopbackBase(vtest::ClosedPort())), "id",
                           "user-open", "cpu", "1.1.0.6"));
    EXPECT_FALSE(PostUsage(vtest::TestWebSettings(""), "id", "user-open", "cpu", "1.1.0.6"));
}

class MachineFacts : public vtest::TempDirTest {};

// The identifier is a keyed digest: stable per machine, different between machines, and never
// the raw id.
TEST_F(MachineFacts, MachineIdentifierHidesTheRawId)
{
    vtest::WriteFile(TempPath("a"), "0123456789abcdef0123456789abcdef\n");
    vtest::WriteFile(TempPath("b"), "fedcba9876543210fedcba9876543210\n");
    const QString a = GetMachineIdentifier(TempPath("a"));
    // The digest is 64 characters long, whatever the raw id; the 32-digit id written above can't
    // pass through unchanged.
    EXPECT_EQ(a.size(), 64);
    EXPECT_FALSE(a.contains("0123456789abcdef"));
    EXPECT_EQ(a, GetMachineIdentifier(TempPath("a")));
    EXPECT_NE(a, GetMachineIdentifier(TempPath("b")));
    // A missing id file gives an empty string, not the digest of empty input, which would look
    // like a real identifier shared by many machines.
    EXPECT_EQ(GetMachineIdentifier(TempPath("missing")), "");
}

TEST_F(MachineFacts, ProcessorNameFromCpuInfoElseArchitecture)
{
    vtest::WriteFile(TempPath("cpuinfo"), "processor\t: 0\nvendor_id\t: GenuineIntel\n"
                                          "model name\t: Test CPU @ 2.00GHz\nflags\t\t: fpu\n");
    // The value is what follows the colon on the "model name" line, without the surrounding
    // blanks.
    EXPECT_EQ(GetProcessorName(TempPath("cpuinfo")), "Test CPU @ 2.00GHz");
    // No "model name" line here, so the architecture has to stand in for it.
    vtest::WriteFile(TempPath("bare"), "processor\t: 0\nBogoMIPS\t: 48.00\n");
    const auto uname = vtest::RunProcess("uname", {"-m"});
    EXPECT_EQ(GetProcessorName(TempPath("bare")), QString::fromUtf8(uname.standardOutput).trimmed());
}
