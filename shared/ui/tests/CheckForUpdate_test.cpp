/*
 * Runs CheckForUpdate against a local web server and a stub updater, and checks what it posts,
 * shows, starts and returns. The fixture serves a reply to the opening record, a page naming a
 * newer installer and the release notes; tests replace single routes where they need another
 * answer. Because dialogs block the call, a TModalDriver is set up beforehand, with one handler
 * for each expected window in the order they open. Results are read afterwards from the server's
 * request log and from the argument file the stub leaves in the program folder.
 */
#include "udlgNewUpdate.h"

#include "ModalDriver.h"
#include "TestHttpsServer.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QThread>

using vtest::THttpsServer;
using vtest::TRoute;

namespace {

const QString kInstaller = "Varnholt_Win64_1.2.0.0.exe";
// The .invalid domain is reserved and never resolves, so no real host can be reached through it.
const QString kDownloads = "https://downloads.varnholt.invalid/files/";

// A program folder with a stub updater that writes its arguments, NUL-separated, beside itself.
class CheckForUpdateTest : public vtest::TempDirTest {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a server
    // that did not start.
    void SetUp() override
    {
        vtest::TempDirTest::SetUp();
        ASSERT_TRUE(m_server.IsRunning());
        QDir().mkpath(ProgramFolder());
        QDir().mkpath(SettingsFolder());
        m_server.SetRoute("/ZEL/nw.php", TRoute(200, "1"));
        m_server.SetRoute("/downloads/nw64.license.html", TRoute(200, kInstaller));
        SetNotes("<ul><li>Faster export</li></ul>[[NODEWICK]]");
    }

    QString ProgramFolder() const { return TempPath("program"); }
    QString SettingsFolder() const { return TempPath("settings"); }
    QString ArgumentsFile() const { return TempPath("program/Pellmoor.args"); }

    // Called by the tests rather than by SetUp, so that MissingUpdaterIsReported can run without
    // an updater.
    void InstallUpdater()
    {
        const QString path = TempPath("program/Pellmoor");
        // The arguments go to a second name first and are renamed when complete: UpdaterArguments
        // polls for the final name and could otherwise read a half-written file.
        vtest::WriteFile(path, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$0.args.new\" && mv \"$0.args.new\" \"$0.args\"\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void SetNotes(const QString& notes)
    {
        m_server.SetRoute("/ZEL/nw_releasenotes.php?App=" + kInstaller, TRoute(200, notes));
    }

    TUpdateContext Context(const QString& base = {}) const
    {
        TUpdateContext context;
        context.Web = vtest::TestWebSettings(base.isEmpty() ? m_server.BaseURL() : base);
        context.Web.DownloadsAddress = kDownloads;
        context.MachineId = "c0ffee";
        // The apostrophe matters: the posted User field is expected with it doubled, as
        // O''Brien-open.
        context.UserName = "O'Brien";
        context.ProcessorName = "Test CPU";
        context.ProgramFolder = ProgramFolder();
        context.SettingsFolder = SettingsFolder();
        return context;
    }

    // What the updater received, once it has run.
    QStringList UpdaterArguments() const
    {
        // The updater is a separate process and may still be running when CheckForUpdate returns,
        // so its file is awaited for up to 250 x 20 ms, or 5 seconds.
        for (int i = 0; i < 250 && !QFile::exists(ArgumentsFile()); ++i)
            QThread::msleep(20);
        // Each argument ends in NUL, so two arguments split into three pieces, the last one empty.
        // Just that piece is dropped; an empty argument before it would be kept.
        QStringList arguments = QString::fromUtf8(vtest::ReadFile(ArgumentsFile())).split(QChar(0));
        if (!arguments.isEmpty() && arguments.last().isEmpty())
            arguments.removeLast();
        return arguments;
    }

    QStringList Posts() const
    {
        QStringList posts;
        for (const auto& request : m_server.Requests())
            if (request.Method == "POST")
                posts << request.Path;
        return posts;
    }

    THttpsServer m_server;
};

}  // namespace

TEST_F(CheckForUpdateTest, NewerVersionWithNotesStartsTheUpdaterOnEnter)
{
    InstallUpdater();
    QString label, page;
    // The handler runs while CheckForUpdate is still inside the dialog, so the texts are copied
    // out there and compared after the call.
    vtest::TModalDriver driver({[&](QWidget* window) {
        auto* dialog = qobject_cast<TdlgNewUpdate*>(window);
        ASSERT_TRUE(dialog);
        label = dialog->lblCurrentVersion->text();
        page = dialog->HtPanel1->toPlainText();
        vtest::PressKey(window, Qt::Key_Return);
    }});
    EXPECT_TRUE(CheckForUpdate(nullptr, Context()));
    EXPECT_EQ(driver.Handled(), 1u);
    EXPECT_EQ(label, "Your current version 1.1.0.6");
    EXPECT_TRUE(page.contains("Nodewick 1.2.0.0 is out!"));
    EXPECT_TRUE(page.contains("Faster export"));
    EXPECT_FALSE(page.contains("[[NODEWICK]]"));
    EXPECT_EQ(UpdaterArguments(),
              QStringList({SettingsFolder() + "/Varnholt_Installer.exe", kDownloads + kInstaller}));

    // The opening record goes out before the service is asked for the latest version.
    const auto requests = m_server.Requests();
    // Both hold the first matching index, or -1 if there is none. A missing version request needs
    // no check of its own: EXPECT_LT would compare, say, 0 with -1 and fail.
    qsizetype post = -1, page_ = -1;
    for (qsizetype i = 0; i < requests.size(); ++i) {
        if (requests[i].Method == "POST" && post < 0)
            post = i;
        if (requests[i].Path == "/downloads/nw64.license.html" && page_ < 0)
            page_ = i;
    }
    ASSERT_GE(post, 0);
    EXPECT_LT(post, page_);
    EXPECT_EQ(requests[post].Path, "/ZEL/nw.php");
    // Compared as an ordered list, so the order of the form fields counts as well as their values.
    const QList<QPair<QString, QString>> expected = {{"serial", "c0ffee"},
                                                     {"User", "O''Brien-open"},
                                                     {"CPU", "Test CPU"},
                                                     {"ProductName", "Varnholt 1.1.0.6"}};
    EXPECT_EQ(requests[post].Form, expected);
}

TEST_F(CheckForUpdateTest, EscapeStartsNothing)
{
    InstallUpdater();
    vtest::TModalDriver driver({[](QWidget* window) { vtest::PressKey(window, Qt::Key_Escape); }});
    EXPECT_FALSE(CheckForUpdate(nullptr, Context()));
    EXPECT_EQ(driver.Handled(), 1u);
    // Gives an updater started by mistake time to write its file. The stub is installed above so
    // that a missing file means it was not started, not that it was absent.
    QThread::msleep(200);
    EXPECT_FALSE(QFile::exists(ArgumentsFile()));
}

TEST_F(CheckForUpdateTest, NotesWithoutMarkerAskFirst)
{
    InstallUpdater();
    SetNotes("Plain notes");
    const QString question = "There is a new version out, would you like to update your software?";

    QString asked;
    vtest::TModalDriver refuse({[&](QWidget* window) {
        asked = vtest::MessageText(window);
        vtest::Answer(window, QMessageBox::No);
    }});
    EXPECT_FALSE(CheckForUpdate(nullptr, Context()));
    EXPECT_EQ(refuse.Handled(), 1u);
    EXPECT_EQ(asked, question);
}

TEST_F(CheckForUpdateTest, NotesWithoutMarkerShownAsTheyCameOnYes)
{
    InstallUpdater();
    SetNotes("Plain notes");
    QString page;
    vtest::TModalDriver accept({[](QWidget* window) { vtest::Answer(window, QMessageBox::Yes); },
                                [&](QWidget* window) {
                                    page = qobject_cast<TdlgNewUpdate*>(window)->HtPanel1->toPlainText();
                                    vtest::PressKey(window, Qt::Key_Return);
                                }});
    EXPECT_TRUE(CheckForUpdate(nullptr, Context()));
    EXPECT_EQ(accept.Handled(), 2u);
    EXPECT_TRUE(page.contains("Plain notes"));
    EXPECT_EQ(UpdaterArguments().size(), 2);
}

TEST_F(CheckForUpdateTest, NoNewerVersionShowsNothing)
{
    // The same version that the program reports as its own. The opening record is still expected,
    // once.
    m_server.SetRoute("/downloads/nw64.license.html", TRoute(200, "Varnholt_Win64_1.1.0.6.exe"));
    vtest::TModalDriver driver({});
    EXPECT_FALSE(CheckForUpdate(nullptr, Context()));
    EXPECT_EQ(Posts(), QStringList{"/ZEL/nw.php"});
}

TEST_F(CheckForUpdateTest, ClosedPortPostsNothingAndAsksNothing)
{
    vtest::TModalDriver driver({});
    QElapsedTimer clock;
    clock.start();
    // The request goes to a closed loopback port, so it should be refused at once rather than time
    // out; the fixture's own server must stay untouched.
    EXPECT_FALSE(CheckForUpdate(nullptr, Context(vtest::LoopbackBase(vtest::ClosedPort()))));
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_TRUE(m_server.Requests().isEmpty());
}

// A missing updater is reported and the program goes on, rather than ending without an update.
TEST_F(CheckForUpdateTest, MissingUpdaterIsReported)
{
    // InstallUpdater is not called here. Enter accepts the update, the failed start brings up a
    // message naming the expected path, and the result is false although the user agreed.
    QString message;
    vtest::TModalDriver driver({[](QWidget* window) { vtest::PressKey(window, Qt::Key_Return); },
                                [&](QWidget* window) {
                                    message = vtest::MessageText(window);
                                    vtest::Answer(window, QMessageBox::Ok);
                                }});
    EXPECT_FALSE(CheckForUpdate(nullptr, Context()));
    EXPECT_EQ(driver.Handled(), 2u);
    EXPECT_TRUE(message.contains(ProgramFolder() + "/Pellmoor")) << message.toStdString();
}
