/*
 * Drives a real main window from start-up to close and checks its widgets, its saved settings and
 * the requests it sends. Start() comes from the fixture and builds the window from m_startup and
 * the files in the program folder, so a test must prepare both before calling it. A modal box
 * blocks the code that opened it, so its answer is queued beforehand, either as a handler passed
 * to Start() or in a TModalDriver. Settings reach the disk when the window closes, which is why
 * tests that read the file back close the window first.
 */
#include "ufrmMain.h"

#include "MainWindowTestSupport.h"

#include "ModalDriver.h"
#include "TestHttpsServer.h"
#include "TestSupport.h"
#include "udlgAbout.h"
#include "udlgFeedback.h"
#include "udlgSingleView.h"
#include "TestMedia.h"
#include <QTest>
#include <QSlider>
#include <QToolButton>
#include "uCommonLibs.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextBrowser>
#include <QtEndian>

#include <memory>

using vtest::TModalDriver;

namespace {

// Returns the row texts in order, headings included, so one comparison checks content, order and
// count together.
QStringList Entries(const QListWidget* list)
{
    QStringList entries;
    for (int row = 0; row < list->count(); ++row)
        entries << list->item(row)->text();
    return entries;
}


}  // namespace

TEST_F(MainWindowTest, MatchingProgramsOpenTheWindow)
{
    auto window = Start();
    EXPECT_FALSE(window->AskedToEnd());
    ASSERT_TRUE(window->m_MySettings);
    ASSERT_TRUE(window->m_ParentVars);
    EXPECT_EQ(window->windowTitle(), "Nodewick for FFmpeg");
    // The central widget gets its laid-out size when the window is shown, so this must come before
    // the size check.
    window->show();
    EXPECT_EQ(window->centralWidget()->size(), QSize(1010, 760));
    EXPECT_EQ(Entries(window->lstFilters),
              QStringList({"Stackable:", "Average blur", "Crop", "Draw grid", "Draw text (Index)", "Hue",
                           "Horizontal flip", "Rotate", "Scale", "Unsharp", "Vertical flip", "Unstackable:",
                           "Concatenate", "Deinterlace", "Horizontal stack", "Image2Video", "Magnify", "Macroblocks",
                           "Overlay", "Quantizations", "Replace audio", "Spectrum", "Split audio", "Strip audio",
                           "Vertical stack", "Waveform"}));
    EXPECT_EQ(window->lstOutputs->count(), 20);
    EXPECT_EQ(window->lstOutputs->item(0)->text(), "-Video:");
    // Row 19 is the last of the 20, so the first and last texts pin both ends of the list.
    EXPECT_EQ(window->lstOutputs->item(19)->text(), "CSV (Frame Hashes)");
    EXPECT_EQ(window->m_CurrentSelectedIndex, -1);
    EXPECT_FALSE(window->m_Cancel);
    // isHidden() reports that the widget itself was hidden, whereas isVisible() is also false when
    // a parent is not shown.
    EXPECT_TRUE(window->chkCommands->isHidden());
    EXPECT_TRUE(window->pnlCmdInfo->isHidden());
    EXPECT_EQ(window->edtProjectTitle->text(), "NodewickProject");
    EXPECT_EQ(window->lblCommand->text(), "FFmpeg command shown here!");
    EXPECT_EQ(window->pnlOutControls->height(), 53);
    EXPECT_EQ(window->pnlLeftSplitter->width(), 3);
}

// Each case spoils one precondition of the start-up check and leaves the others intact, so the
// message must name exactly that one. A rejected start creates no settings object and leaves no
// settings file behind.
TEST_F(MainWindowTest, FailedProgramCheckEndsWithOneMessage)
{
    // Flips the lowest bit of the first byte: 'f' (0x66) becomes 'g' (0x67). The file keeps its
    // length and differs only in content, so only the digest can tell. The file must not be empty.
    const auto changeOneByte = [](const QString& path) {
        QByteArray bytes = vtest::ReadFile(path);
        bytes[0] = char(bytes[0] ^ 1);
        vtest::WriteFile(path, bytes);
    };
    // The preparations are stored as functions because each must run inside the loop, after the
    // files and m_startup are restored. The last case leaves both files intact and still fails:
    // digests are compared with case, and upper case is expected.
    const struct {
        const char* name;
        std::function<void()> prepare;
        const char* message;
    } cases[] = {
        {"ffmpeg missing", [&] { QFile::remove(ProgramFolder() + "/ffmpeg"); },
         "FFmpeg.exe file is missing!"},
        {"ffmpeg changed", [&] { changeOneByte(ProgramFolder() + "/ffmpeg"); },
         "FFmpeg.exe file is incorrect version!"},
        {"ffprobe missing", [&] { QFile::remove(ProgramFolder() + "/ffprobe"); },
         "FFprobe.exe file is missing!"},
        {"ffprobe changed", [&] { changeOneByte(ProgramFolder() + "/ffprobe"); },
         "FFprobe.exe file is incorrect version!"},
        {"digest in lower case", [&] { m_startup.FFmpegMD5 = m_startup.FFmpegMD5.toLower(); },
         "FFmpeg.exe file is incorrect version!"},
    };
    // Kept because the lower-case row edits m_startup itself.
    const TNodewickStartup original = m_startup;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are written anew each round. Otherwise the ffmpeg removed by the first case
        // would still be missing when the ffprobe cases run, and the wrong message would appear.
        vtest::WriteFile(ProgramFolder() + "/ffmpeg", "ffmpeg stand-in");
        vtest::WriteFile(ProgramFolder() + "/ffprobe", "ffprobe stand-in");
        m_startup = original;
        c.prepare();
        QString message;
        // The box opens while Start() is still running, before there is a window to return, so the
        // handler has to go in as an argument.
        auto window = Start({[&](QWidget* box) {
            // The text is read before the answer closes the box.
            message = vtest::MessageText(box);
            vtest::Answer(box, QMessageBox::Ok);
        }});
        EXPECT_EQ(message, c.message);
        EXPECT_TRUE(window->AskedToEnd());
        EXPECT_FALSE(window->m_MySettings);
        EXPECT_FALSE(window->m_ParentVars);
        // Closing and destroying are both done before the file check, so neither path may write
        // settings after a failed check.
        window->close();
        window.reset();
        EXPECT_FALSE(QFile::exists(SettingsFile()));
    }
}

TEST_F(MainWindowTest, StoredFolderIsShownWhenItExists)
{
    // The folder must exist before Start(), because the window chooses at start-up between the
    // stored folder and the desktop.
    QDir().mkpath(TempPath("cases/Fall 1"));
    WriteSettings(TempPath("cases/Fall 1"), 1);
    auto window = Start();
    EXPECT_EQ(window->edtOutputFolder->text(), TempPath("cases/Fall 1"));
    EXPECT_TRUE(window->chkReports->isChecked());
}

// What is shown and what is stored may differ: the desktop is only displayed, so a folder that is
// missing for one run is not lost from the settings.
TEST_F(MainWindowTest, MissingStoredFolderShowsTheDesktopAndStaysStored)
{
    const QString gone = TempPath("gone");
    WriteSettings(gone, 1);
    auto window = Start();
    EXPECT_EQ(window->edtOutputFolder->text(), GetDesktopFolder());
    EXPECT_EQ(window->m_MySettings->FolderLocation(), gone);
    window->close();
    // A separate settings object reads the file back, so the check covers what was written to disk
    // and not what the window holds in memory.
    TNodewickSettings saved;
    ASSERT_TRUE(saved.LoadFile(SettingsFolder()));
    EXPECT_EQ(saved.FolderLocation(), gone);
}

TEST_F(MainWindowTest, FirstRunShowsThePlaceholderAndSavesAtClose)
{
    auto window = Start();
    EXPECT_EQ(window->edtOutputFolder->text(), "");
    EXPECT_EQ(window->edtOutputFolder->placeholderText(), "Output Folder Path");
    EXPECT_TRUE(window->edtOutputFolder->isReadOnly());
    // Start-up alone writes nothing; the file first appears at close.
    EXPECT_FALSE(QFile::exists(SettingsFile()));
    window->show();
    // The output folder is still empty: the path begins at the file system's root.
    EXPECT_EQ(window->m_ParentVars->OutputPath, "/NodewickProject");
    EXPECT_EQ(window->m_ParentVars->OutputFolder, "");
    window->close();
    EXPECT_TRUE(window->m_Cancel);
    EXPECT_EQ(vtest::ReadFile(SettingsFile()).size(), 40);
}

// The path is folder + "/" + title, and an edit of either field rebuilds it. With no folder, "Case
// 12" gives "/Case 12". The folder field is read-only for the user, but setText() still changes it
// and signals the change.
TEST_F(MainWindowTest, OutputPathFollowsTheEdits)
{
    auto window = Start();
    window->show();
    window->edtProjectTitle->setText("Case 12");
    EXPECT_EQ(window->m_ParentVars->OutputPath, "/Case 12");
    window->edtOutputFolder->setText(TempPath("out"));
    EXPECT_EQ(window->m_ParentVars->OutputPath, TempPath("out") + "/Case 12");
    EXPECT_EQ(window->m_ParentVars->OutputFolder, TempPath("out"));
    window->edtProjectTitle->setText("Case 13");
    EXPECT_EQ(window->m_ParentVars->OutputPath, TempPath("out") + "/Case 13");
}

TEST_F(MainWindowTest, BrowseSetsTheFolder)
{
    const QString chosen = TempPath("chosen folder");
    QDir().mkpath(chosen);
    auto window = Start();
    QString caption;
    // Starts at a value other than the expected one, so a Directory result proves that the handler
    // read the dialog.
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    // The driver must exist before the click, since click() returns only after the modal dialog is
    // closed.
    TModalDriver driver({[&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_TRUE(dialog);
        caption = dialog->windowTitle();
        mode = dialog->fileMode();
        // As a user who opened the folder and pressed "Choose".
        dialog->setDirectory(chosen);
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();
    }});
    window->btnOutput->click();
    EXPECT_EQ(driver.Handled(), 1u);
    EXPECT_EQ(caption, "Target output path");
    EXPECT_EQ(mode, QFileDialog::Directory);
    EXPECT_EQ(window->edtOutputFolder->text(), chosen);
    // The choice enters the settings object at once, without waiting for close.
    EXPECT_EQ(window->m_MySettings->FolderLocation(), chosen);
}

TEST_F(MainWindowTest, CancelledBrowseChangesNothing)
{
    auto window = Start();
    TModalDriver driver({[](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); }});
    window->btnOutput->click();
    // Proves that the dialog did open; without it, a button that does nothing would pass too.
    EXPECT_EQ(driver.Handled(), 1u);
    EXPECT_EQ(window->edtOutputFolder->text(), "");
    EXPECT_EQ(window->m_MySettings->FolderLocation(), "");
}

TEST_F(MainWindowTest, ReportsBoxIsKeptFromOneRunToTheNext)
{
    {
        auto window = Start();
        ASSERT_TRUE(window->chkReports->isChecked());
        window->chkReports->click();
        // The click updates the setting immediately, as an integer 0 or 1.
        EXPECT_EQ(window->m_MySettings->GenerateReports(), 0);
        window->close();
    }
    const QByteArray bytes = vtest::ReadFile(SettingsFile());
    ASSERT_EQ(bytes.size(), 40);
    // The fields are 32-bit little-endian integers, so this one fills bytes 24 to 27 and the next
    // 28 to 31. Checking both shows that the click changed only its own neighbour's value and not
    // this one.
    EXPECT_EQ(qFromLittleEndian<int32_t>(bytes.constData() + 24), 1);  // ShowCommands
    EXPECT_EQ(qFromLittleEndian<int32_t>(bytes.constData() + 28), 0);  // GenerateReport
    auto next = Start();
    EXPECT_FALSE(next->chkReports->isChecked());
    next->chkReports->click();
    EXPECT_EQ(next->m_MySettings->GenerateReports(), 1);
}

// A close that cannot save says so, with the path and the reason, and still closes.
TEST_F(MainWindowTest, FailedSaveAtCloseIsReported)
{
    auto window = Start();
    // Opening a directory for writing fails whatever rights the user has. It is made after
    // Start(), so loading the settings is not disturbed.
    QDir().mkpath(SettingsFile());  // a folder where the file must go
    QString message;
    TModalDriver driver({[&](QWidget* box) {
        message = vtest::MessageText(box);
        vtest::Answer(box, QMessageBox::Ok);
    }});
    EXPECT_TRUE(window->close());
    EXPECT_EQ(driver.Handled(), 1u);
    // The reason after the path depends on the system, so only the fixed beginning is compared;
    // the next check requires that some reason follows it.
    EXPECT_TRUE(message.startsWith("Could not save the settings:\n" + SettingsFile() + "\n")) << message.toStdString();
    EXPECT_GT(message.size(), ("Could not save the settings:\n" + SettingsFile() + "\n").size());
}

// The settings folder cannot be made: start-up names it and goes on.
TEST_F(MainWindowTest, SettingsFolderThatCannotBeMadeIsNamed)
{
    // No folder can be created beneath a plain file, so making the settings folder must fail. The
    // variable has to be set before Start(), which looks up the data location.
    vtest::WriteFile(TempPath("blocked"), "a file, not a folder");
    qputenv("XDG_DATA_HOME", TempPath("blocked").toUtf8());
    QString message;
    auto window = Start({[&](QWidget* box) {
        message = vtest::MessageText(box);
        vtest::Answer(box, QMessageBox::Ok);
    }});
    EXPECT_EQ(message, "The settings folder could not be created:\n" + TempPath("blocked") + "/Merrowdale, LLC/Varnholt");
    // Unlike a failed program check, this failure does not end the program: the settings object
    // still exists in memory.
    EXPECT_FALSE(window->AskedToEnd());
    EXPECT_TRUE(window->m_MySettings);
}

TEST_F(MainWindowTest, CommandIsCopiedAsPlainText)
{
    auto window = Start();
    EXPECT_EQ(window->lblCommand->textFormat(), Qt::PlainText);
    // The tags and quotes would be altered if the label treated its text as markup, so they show
    // that the copy is literal.
    const QString command = "ffmpeg -i \"/cases/<b>Fall</b> 1.mp4\" -c:v ffv1 out.mkv";
    window->lblCommand->setText(command);
    // Emptied before each way of copying, so a match cannot be left over from earlier.
    QGuiApplication::clipboard()->clear();
    window->mnuCommandCopy->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), command);
    EXPECT_TRUE(window->lblCommand->actions().contains(window->mnuCommandCopy));

    QGuiApplication::clipboard()->clear();
    const QPointF centre(8, 8);
    // Only a release is sent, so the icon must copy on release without having seen a press. The
    // buttons argument is NoButton because none remains down afterwards.
    QMouseEvent release(QEvent::MouseButtonRelease, centre, window->imgCopy->mapToGlobal(centre), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(window->imgCopy, &release);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), command);
    EXPECT_EQ(window->imgCopy->toolTip(), "Copy to clipboard");

    // Under the mouse the icon shows its highlighted picture, the normal one again after.
    const QImage normal = window->imgCopy->pixmap().toImage();
    // sendEvent() delivers the event before it returns, so the picture can be compared straight
    // away.
    QEnterEvent enter(centre, centre, window->imgCopy->mapToGlobal(centre));
    QApplication::sendEvent(window->imgCopy, &enter);
    EXPECT_NE(window->imgCopy->pixmap().toImage(), normal);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(window->imgCopy, &leave);
    EXPECT_EQ(window->imgCopy->pixmap().toImage(), normal);
    EXPECT_EQ(window->imgCopy->size(), QSize(16, 16));
}

TEST_F(MainWindowTest, MenusAndTheirKeys)
{
    auto window = Start();
    // An empty key sequence is an expectation too: that action must have no shortcut.
    const struct {
        QAction* action;
        const char* text;
        QKeySequence keys;
    } rows[] = {
        {window->mnuNew, "New", QKeySequence(Qt::CTRL | Qt::Key_N)},
        {window->mnuExit, "Exit", QKeySequence(Qt::ALT | Qt::Key_F4)},
        {window->mnuExecute, "Execute", QKeySequence()},
        {window->mnuReset, "Reset", QKeySequence()},
        {window->mnuFeedback, "Feedback...", QKeySequence()},
        {window->mnuAbout, "About...", QKeySequence()},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.action->text(), row.text);
        EXPECT_EQ(row.action->shortcut(), row.keys) << row.text;
    }
}

TEST_F(MainWindowTest, AboutAndFeedbackDialogs)
{
    auto window = Start();
    QString caption, title, version, notice;
    QSize size;
    // Starts as true so that the final false can only come from the handler.
    bool closeButton = true;
    // Handlers are used in order, one for each dialog, so the two menu actions below must be
    // triggered in the same order: About, then Feedback. The values are copied out while the
    // dialog is still open, and the click that closes it comes last.
    TModalDriver driver({[&](QWidget* modal) {
        auto* about = qobject_cast<TdlgAbout*>(modal);
        ASSERT_TRUE(about);
        caption = about->windowTitle();
        size = about->size();
        title = about->lblTitle->text();
        version = about->lblVersion->text();
        notice = about->htNotice->toPlainText();
        closeButton = about->windowFlags().testFlag(Qt::WindowCloseButtonHint);
        about->btnClose->click();
    },
                         [&](QWidget* modal) {
                             EXPECT_TRUE(qobject_cast<TfrmFeedback*>(modal));
                             qobject_cast<QDialog*>(modal)->reject();
                         }});
    window->mnuAbout->trigger();
    window->mnuFeedback->trigger();
    EXPECT_EQ(driver.Handled(), 2u);
    EXPECT_EQ(caption, "About");
    EXPECT_EQ(size, QSize(478, 504));
    EXPECT_EQ(title, "Nodewick for FFmpeg");
    EXPECT_EQ(version, "1.1.0.6");
    EXPECT_FALSE(closeButton);
    EXPECT_TRUE(notice.contains("GNU General Public License")) << notice.toStdString();
    EXPECT_TRUE(notice.contains("version 3"));
    EXPECT_TRUE(notice.contains("https://ffmpeg.org/download.html"));
}

// The hardware device types are those the ffmpeg command line lists for the same libraries.
TEST_F(MainWindowTest, HardwareDeviceTypesMatchFFmpeg)
{
    auto window = Start();
    const vtest::ProcessResult listed = vtest::RunFFmpeg({"-hide_banner", "-init_hw_device", "list"});
    QStringList expected = QString::fromUtf8(listed.standardOutput).split('\n', Qt::SkipEmptyParts);
    // takeFirst() needs a non-empty list, so an ffmpeg that printed nothing stops the test here.
    ASSERT_FALSE(expected.isEmpty());
    // Removes the heading line, leaving only the type names. The comparison below also requires
    // the same order.
    EXPECT_EQ(expected.takeFirst(), "Supported hardware device types:");
    for (QString& name : expected)
        name = name.trimmed();
    EXPECT_EQ(window->m_HardwareEncoders, expected);
}

TEST_F(MainWindowTest, UsageRecordsGoToTheServiceNamedBesideTheProgram)
{
    vtest::THttpsServer server;
    ASSERT_TRUE(server.IsRunning());
    server.SetRoute("/ZEL/nw.php", vtest::TRoute(200, "1"));
    server.SetRoute("/downloads/nw64.license.html", vtest::TRoute(200, "Varnholt_Win64_1.1.0.6.exe"));

    // Without "WebService.ini" nothing is sent.
    Start().reset();
    // Covers a whole run, start and end, since the window has already been destroyed.
    EXPECT_TRUE(server.Requests().isEmpty());

    const TInternetSettings web = vtest::TestWebSettings(server.BaseURL());
    vtest::WriteFile(ProgramFolder() + "/WebService.ini",
                     ("[WebService]\nBaseAddress=" + web.BaseAddress + "\nCAFile=" + web.CAFile + "\n").toUtf8());
    m_startup = TNodewickStartup::ForProgramFolder(ProgramFolder());
    m_startup.FFmpegMD5 = vtest::Md5Hex("ffmpeg stand-in").toUpper();
    m_startup.FFprobeMD5 = vtest::Md5Hex("ffprobe stand-in").toUpper();
    auto window = Start();
    // Condenses the traffic into one ordered list: a POST contributes its "User" value, any other
    // request its path. For a login name u1, start-up gives "/", "/", "u1-open" and the license
    // page.
    const auto users = [&] {
        QStringList found;
        for (const auto& request : server.Requests()) {
            if (request.Method != "POST")
                found << request.Path;
            for (const auto& [name, value] : request.Form)
                if (name == "User")
                    found << value;
        }
        return found;
    };
    const QString user = GetLoginName();
    EXPECT_EQ(users(), QStringList({"/", "/", user + "-open", "/downloads/nw64.license.html"}));
    window.reset();
    // Skips the four start-up entries. The closing record must have arrived by the time reset()
    // returns, as nothing waits for it here.
    EXPECT_EQ(users().mid(4), QStringList({"/", user + "-close"}));
}

// The window holds the project from start-up and probes a dropped file through the core.
TEST_F(MainWindowTest, ProjectAndProbe)
{
    auto window = Start();
    ASSERT_TRUE(window->m_Project);
    EXPECT_EQ(window->m_Project->SourceCount(), 0);
    vtest::WriteFile(TempPath("notes.txt"), "not media\n");
    QString forced, info;
    QImage picture;
    EXPECT_FALSE(window->ProbeMediaFile(TempPath("notes.txt"), forced, info, picture));
    // A well-formed playlist, unlike the text file above, but its only segment is a network
    // address; the probe must fail here as well.
    vtest::WriteFile(TempPath("list.m3u8"), "#EXTM3U\n#EXTINF:1.0,\nhttp://127.0.0.1:9/x.ts\n#EXT-X-ENDLIST\n");
    EXPECT_FALSE(window->ProbeMediaFile(TempPath("list.m3u8"), forced, info, picture));
}

namespace {

// The window keeps the players from its creation on, sizes them with the video pane and frees
// them, playing or not, before the sources they show.
TEST_F(MainWindowTest, PreviewPlayersFollowTheVideoPane)
{
    auto window = Start();
    ASSERT_TRUE(window->m_Players);
    window->resize(900, 700);
    window->show();
    vtest::ClipSpec clip;
    clip.duration = 2.0;
    const QString path = vtest::MakeClip(clip);
    TSourceFile* source = window->m_Project->AddSource(path);
    ASSERT_TRUE(source);
    TdlgSingleView* player = window->m_Players->AddPlayer(source, window->m_ParentVars.get(), window->pnlVideo);
    ASSERT_TRUE(player);
    EXPECT_EQ(player->parentVars(), window->m_ParentVars.get());
    // Asking again for the same source returns the existing player and does not build a second
    // one.
    EXPECT_EQ(window->m_Players->ShowPlayer(source), player);
    window->resize(1000, 760);
    // The new size arrives through the event loop, so the test waits up to 5 seconds for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->size() == window->pnlVideo->size(); }, 5000));
    player->trkVolume->setValue(0);  // other tests listen to the null sink's monitor
    player->tbbPlay->click();
    // 100000 microseconds is 0.1 s into a 2 s clip, so playback is truly running and far from its
    // end when the window is destroyed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->Player()->PositionUs() > 100000; }, 5000));
    // Destroys the window in mid-play. No check follows: the test passes by getting through this
    // without a crash.
    window.reset();
}

}  // namespace
