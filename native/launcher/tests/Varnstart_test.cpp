// Varnstart on a drive in the test's temporary folder, with a copy of the launcher at its root (a
// copy: through a link its own path would lead back to the build folder). PATH holds stand-in
// dialog programs that append their name and arguments, one per line, to a record file.
#include "Launcher.h"
#include "PrivateDisplay.h"
#include "ProcScan.h"
#include "TestSupport.h"
#include "XDriver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

// Handed to posix_spawn below, so that the child runs with the environment of the test itself.
extern char** environ;

namespace {

using nativecommon::ProcEntry;

// Taken from the launcher's own function: the tests check where and how the text appears, not its
// wording.
const QString MissingText = QString::fromStdString(varnstart::MissingFolderText());

QString ZenityRecord(const QString& text)
{
    return "zenity\n--error\n--no-markup\n--title=Varnholt\n--text=" + text + "\n";
}

// What the launcher got: its place, its PATH and its display.
struct Environment {
    QString path;
    QString display;         // DISPLAY; unset when empty
    QString waylandDisplay;  // WAYLAND_DISPLAY; unset when empty
    QString workingFolder;   // the test's folder when empty
};

// Arguments left out stay empty, which Start reads as no Wayland display and the test's own
// folder.
Environment Env(const QString& path, const QString& display, const QString& waylandDisplay = {},
                const QString& workingFolder = {})
{
    return {path, display, waylandDisplay, workingFolder};
}

// The outcome of one run. The first values stand for a launcher that never ended; finished stays
// false when Finish had to kill it.
struct Launch {
    bool finished = false;
    int exitCode = -1;  // -1 when it did not end normally
    QByteArray standardError;
};

// Ends a process by its pid when the test ends, whatever happened.
struct KillAtEnd {
    pid_t pid = 0;
    // Zero is passed over because kill(0, ...) would signal the whole process group of the test.
    ~KillAtEnd()
    {
        if (pid > 0)
            kill(pid, SIGKILL);
    }
};

class Varnstart : public vtest::TempDirTest {
protected:
    // A drive folder with a copy of the launcher at its root; the drive's real path.
    QString MakeDrive(const QString& name = "drive")
    {
        const QString drive = TempPath(name);
        EXPECT_TRUE(QDir().mkpath(drive));
        // Throws when the target exists, so a drive name serves once per test. Tests that loop
        // over drives number them.
        std::filesystem::copy_file(VARNSTART_PROGRAM, (drive + "/Varnstart").toStdString());
        // Links are resolved, since the temporary folder may lie behind one and paths built on
        // this are compared with a process's ExePath.
        return QFileInfo(drive).canonicalFilePath();
    }

    // Copies a file to the drive's hub path with the given permissions; the hub's path.
    static QString PutHub(const QString& drive, const QString& source, std::filesystem::perms permissions)
    {
        EXPECT_TRUE(QDir().mkpath(drive + "/Varnholt.App"));
        const QString hub = drive + "/Varnholt.App/Varnholt";
        std::filesystem::copy_file(source.toStdString(), hub.toStdString());
        // Replaces whatever permissions the copy had, so a case with 0644 gets a hub that cannot
        // be executed even when its source can.
        std::filesystem::permissions(hub.toStdString(), permissions);
        return hub;
    }

    // A folder of the named stand-in dialog programs.
    QString StandIns(const QStringList& names)
    {
        // The names make the folder: kdialog and xmessage give "standins-kdialog-xmessage".
        // Different sets never mix, and the same set asked for again in a loop just rewrites its
        // scripts.
        const QString folder = TempPath("standins-" + names.join('-'));
        EXPECT_TRUE(QDir().mkpath(folder));
        for (const QString& name : names) {
            const QString program = folder + "/" + name;
            vtest::WriteFile(program, "#!/bin/sh\nprintf '%s\\n' \"${0##*/}\" \"$@\" >> '" + RecordPath().toUtf8() + "'\n");
            std::filesystem::permissions(program.toStdString(), std::filesystem::perms(0755));
        }
        return folder;
    }

    QString RecordPath() const { return TempPath("dialogs.txt"); }
    bool HasRecord() const { return QFile::exists(RecordPath()); }
    QString Record() const { return QString::fromUtf8(vtest::ReadFile(RecordPath())); }

    // Returns nothing because ASSERT_TRUE needs a void function. A failed assertion leaves only
    // Start, so Run still goes on to Finish, which then reports finished as false.
    void Start(QProcess& process, const QString& drive, const Environment& environment)
    {
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        variables.insert("PATH", environment.path);
        for (const auto& [name, value] : {std::pair{"DISPLAY", environment.display},
                                          std::pair{"WAYLAND_DISPLAY", environment.waylandDisplay}}) {
            // An empty value removes the variable instead of leaving it as inherited; otherwise
            // the launcher could find the display of the session that runs the tests.
            if (value.isEmpty())
                variables.remove(name);
            else
                variables.insert(name, value);
        }
        process.setProcessEnvironment(variables);
        process.setWorkingDirectory(environment.workingFolder.isEmpty() ? TempPath() : environment.workingFolder);
        // Files, not pipes: a hub that the launcher starts keeps them open.
        QFile::remove(TempPath("stderr.txt"));
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(TempPath("stderr.txt"));
        process.start(drive + "/Varnstart", {});
        ASSERT_TRUE(process.waitForStarted());
    }

    Launch Finish(QProcess& process, int timeoutMs)
    {
        Launch result;
        result.finished = process.waitForFinished(timeoutMs);
        // A launcher that overran its time is killed and waited for, so none is left running when
        // the QProcess goes.
        if (!result.finished) {
            process.kill();
            process.waitForFinished();
        }
        // A process ended by a signal counts as a crash exit, which keeps exitCode at -1.
        if (process.exitStatus() == QProcess::NormalExit)
            result.exitCode = process.exitCode();
        // Read only after the process has ended, when its text is complete.
        result.standardError = vtest::ReadFile(TempPath("stderr.txt"));
        return result;
    }

    Launch Run(const QString& drive, const Environment& environment, int timeoutMs = 30000)
    {
        QFile::remove(RecordPath());
        QProcess process;
        Start(process, drive, environment);
        return Finish(process, timeoutMs);
    }

    // The stand-in hub's record, by field; empty when it did not appear within the time.
    static std::map<std::string, std::string> WaitForHubRecord(const QString& drive)
    {
        // The hub renames its finished record to this name, so once the file exists it can be read
        // whole.
        const QString path = drive + "/Varnholt.App/hub-record.txt";
        QElapsedTimer clock;
        clock.start();
        // The launcher does not wait for the hub, so the record may appear after the launcher has
        // ended. The file is looked for every 10 ms, for 20 seconds at most.
        while (!QFile::exists(path) && clock.elapsed() < 20000)
            QThread::msleep(10);
        std::map<std::string, std::string> fields;
        int index = 0;
        // The first four lines are fields, the rest are arguments even when they hold an equals
        // sign. After pid, sid, cwd and argc, a line "--x=1" has index 4 and becomes arg0 with the
        // value "--x=1".
        for (const QByteArray& line : vtest::ReadFile(path).split('\n')) {
            const int equals = line.indexOf('=');
            if (equals > 0 && index < 4)
                fields[line.left(equals).toStdString()] = line.mid(equals + 1).toStdString();
            else if (!line.isEmpty())
                fields["arg" + std::to_string(index - 4)] = line.toStdString();
            // Counts empty lines too, so an empty argument does not shift the numbers of those
            // after it.
            ++index;
        }
        return fields;
    }
};

TEST_F(Varnstart, MissingFolderShowsTheFirstDialogProgramOnPath)
{
    const QString drive = MakeDrive();
    const QString all = StandIns({"zenity", "kdialog", "xmessage"});
    const QString broken = TempPath("broken");
    ASSERT_TRUE(QDir().mkpath(broken));
    // Found on PATH and marked executable, yet exec fails because its interpreter does not exist.
    vtest::WriteFile(broken + "/zenity", "#!/nonexistent/interpreter\n");
    std::filesystem::permissions((broken + "/zenity").toStdString(), std::filesystem::perms(0755));
    struct Case {
        const char* name;
        Environment environment;
        QString record;  // empty: no dialog, the text on standard error
    };
    // The order of preference is zenity, kdialog, xmessage, and it outranks the order on PATH:
    // with kdialog in the first folder and zenity in a later one, zenity is still used. Without a
    // display no dialog is tried, although all three are there.
    const Case cases[] = {
        {"zenity first", Env(all, ":77"), ZenityRecord(MissingText)},
        {"Wayland alone", Env(all, "", "wayland-9"), ZenityRecord(MissingText)},
        {"without zenity",
         Env(StandIns({"kdialog", "xmessage"}), ":77"),
         "kdialog\n--title\nVarnholt\n--error\n" + MissingText + "\n"},
        {"xmessage alone", Env(StandIns({"xmessage"}), ":77"),
         "xmessage\n-title\nVarnholt\n-center\n-buttons\nOK\n" + MissingText + "\n"},
        {"zenity later on PATH", Env(StandIns({"kdialog"}) + ":" + all, ":77"), ZenityRecord(MissingText)},
        {"no dialog program", Env(TempPath("nothing-here"), ":77"), {}},
        {"a dialog program that cannot start", Env(broken, ":77"), {}},
        {"no display", Env(all, ""), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Launch launch = Run(drive, c.environment);
        ASSERT_TRUE(launch.finished);
        // Zero in every case, with or without a dialog.
        EXPECT_EQ(launch.exitCode, 0);
        // The text goes to one place only: either a dialog shows it and standard error stays
        // empty, or there is no record and standard error holds it.
        if (c.record.isEmpty()) {
            EXPECT_FALSE(HasRecord());
            EXPECT_TRUE(launch.standardError.contains(MissingText.toUtf8())) << launch.standardError.toStdString();
        } else {
            EXPECT_EQ(Record(), c.record);
            EXPECT_TRUE(launch.standardError.isEmpty()) << launch.standardError.toStdString();
        }
    }
}

TEST_F(Varnstart, EveryDriveWithoutAHubFileGetsTheMissingFolderMessage)
{
    const QString path = StandIns({"zenity"});
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*prepare)(const QString& drive);
    };
    const Case cases[] = {
        {"no application folder", [](const QString&) {}},
        {"empty application folder", [](const QString& drive) { QDir().mkpath(drive + "/Varnholt.App"); }},
        {"a folder in the hub's place", [](const QString& drive) { QDir().mkpath(drive + "/Varnholt.App/Varnholt"); }},
        {"a dangling link in the hub's place",
         [](const QString& drive) {
             QDir().mkpath(drive + "/Varnholt.App");
             // The link itself exists but its target does not, so looking at the folder's entries
             // alone would find a hub.
             QFile::link(drive + "/gone", drive + "/Varnholt.App/Varnholt");
         }},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh drive for each case, so nothing that one case prepared is seen by the next.
        const QString drive = MakeDrive("drive" + QString::number(++number));
        c.prepare(drive);
        const Launch launch = Run(drive, Env(path, ":77"));
        ASSERT_TRUE(launch.finished);
        EXPECT_EQ(launch.exitCode, 0);
        EXPECT_EQ(Record(), ZenityRecord(MissingText));
    }
}

TEST_F(Varnstart, StartsTheHubInItsOwnSessionAndDoesNotWait)
{
    const QString drive = MakeDrive();
    PutHub(drive, STAND_IN_HUB_PROGRAM, std::filesystem::perms(0755));
    const QString elsewhere = TempPath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));

    // The hub waits until it is ended: a launcher that waited for it would not end.
    const Launch launch = Run(drive, Env(StandIns({"zenity"}), ":77", "", elsewhere), 2000);
    const std::map<std::string, std::string> hub = WaitForHubRecord(drive);
    KillAtEnd end{hub.count("pid") ? pid_t(std::stoi(hub.at("pid"))) : 0};
    EXPECT_TRUE(launch.finished);
    EXPECT_EQ(launch.exitCode, 0);
    EXPECT_FALSE(HasRecord());
    // Stops here without a hub, since the lookups with at() below would throw.
    ASSERT_GT(end.pid, 0);

    const std::optional<ProcEntry> process = nativecommon::ReadProcess(end.pid);
    ASSERT_TRUE(process);
    // A record alone shows only that the hub ran once; this shows that it outlived the launcher.
    EXPECT_NE(process->State, 'Z');
    EXPECT_EQ(process->ExePath, (drive + "/Varnholt.App/Varnholt").toStdString());
    // A session id equal to the process's own pid means that the hub leads its own session.
    EXPECT_EQ(hub.at("sid"), hub.at("pid"));
    // The hub keeps the folder the launcher was started in, not the drive. getcwd gives a path
    // without links, so the expected one is resolved too.
    EXPECT_EQ(hub.at("cwd"), QFileInfo(elsewhere).canonicalFilePath().toStdString());
    EXPECT_EQ(hub.at("argc"), "0");
}

TEST_F(Varnstart, ARunningHubIsLeftAlone)
{
    const QString drive = MakeDrive();
    const QString hub = PutHub(drive, STAND_IN_HUB_PROGRAM, std::filesystem::perms(0755));
    // Neither name is spelled like the hub file: one differs in letter case, the other also ends
    // in ".exe". Both must count as a running hub.
    for (const QString name : {"VARNHOLT", "varnholt.exe"}) {
        SCOPED_TRACE(name.toStdString());
        const QString folder = TempPath("running-" + name);
        ASSERT_TRUE(QDir().mkpath(folder));
        // A copy under the hub's name, outside the drive, gives a live process that matches by
        // name alone.
        std::filesystem::copy_file("/bin/sleep", (folder + "/" + name).toStdString());
        QProcess running;
        // 60 seconds outlast the 30 that Run allows the launcher.
        running.start(folder + "/" + name, {"60"});
        ASSERT_TRUE(running.waitForStarted());

        const Launch launch = Run(drive, Env(StandIns({"zenity"}), ":77"));
        // Ended before the checks and before the next name's turn; a process left over would let
        // the next launch pass whatever its own name did.
        running.kill();
        running.waitForFinished();
        ASSERT_TRUE(launch.finished);
        EXPECT_EQ(launch.exitCode, 0);
        EXPECT_FALSE(HasRecord());
        // A hub that had been started would have run before the launcher ended.
        for (const ProcEntry& p : nativecommon::ScanProcesses())
            EXPECT_NE(p.ExePath, hub.toStdString()) << p.Pid;
        // The scan above finds a hub that still runs, this one that got as far as writing its
        // record.
        EXPECT_FALSE(QFile::exists(drive + "/Varnholt.App/hub-record.txt"));
    }
}

TEST_F(Varnstart, AHubThatCannotStartIsReported)
{
    struct Case {
        const char* name;
        QString source;
        std::filesystem::perms permissions;
        QString reason;
    };
    const QString garbage = TempPath("garbage");
    vtest::WriteFile(garbage, "not a program\n");
    // The reasons are the system's texts for EACCES and ENOEXEC. The second file has no "#!" line,
    // so exec refuses it, and the launcher must report that rather than let a shell run it.
    const Case cases[] = {
        {"not executable", STAND_IN_HUB_PROGRAM, std::filesystem::perms(0644), "Permission denied"},
        {"not a program", garbage, std::filesystem::perms(0755), "Exec format error"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The path goes into the text as it is, markup characters and all.
        const QString drive = MakeDrive("drive & <" + QString::number(++number) + ">");
        const QString hub = PutHub(drive, c.source, c.permissions);
        const Launch launch = Run(drive, Env(StandIns({"zenity"}), ":77"));
        ASSERT_TRUE(launch.finished);
        EXPECT_EQ(launch.exitCode, 0);
        EXPECT_EQ(Record(), ZenityRecord("Varnholt could not be started:\n\n" + hub + "\n\n" + c.reason));
    }
}

TEST(VarnstartHubName, MatchesTheThreeNamesOfALiveProcess)
{
    struct Case {
        const char* exePath;
        const char* comm;
        const char* argv0;
        char state;
        bool matches;
    };
    // One matching name of the three is enough, whatever its letter case and with or without
    // ".exe". The whole name counts: "Varnholt2" is too long and "Varnhol" too short. The last
    // case has two matching names and fails only for its state Z.
    const Case cases[] = {
        {"/drive/Varnholt.App/Varnholt", "", "", 'S', true},
        {"", "varnholt", "", 'R', true},
        {"", "", "VARNHOLT.EXE", 'S', true},
        // Started by an interpreter: the kernel name is the interpreter's, argv[0] is the hub's.
        {"/usr/bin/python3.11", "python3", "Varnholt", 'S', true},
        {"/drive/Varnholt2", "Varnholt2", "Varnholt2", 'S', false},
        {"/drive/Varnhol", "Varnhol", "Varnhol", 'S', false},
        {"", "Varnholt", "Varnholt", 'Z', false},
    };
    for (const Case& c : cases) {
        ProcEntry p;
        p.ExePath = c.exePath;
        p.Comm = c.comm;
        p.Argv0Name = c.argv0;
        p.State = c.state;
        EXPECT_EQ(nativecommon::MatchesProgramName(p, varnstart::HubFileName), c.matches)
            << c.exePath << " " << c.comm << " " << c.argv0 << " " << c.state;
    }
}

TEST_F(Varnstart, AZombieHubDoesNotCount)
{
    const QString folder = TempPath("zombie");
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::string program = (folder + "/Varnholt").toStdString();
    // A copy of a program that ends at once, under the hub's name so that the kernel's name for
    // the process matches too.
    std::filesystem::copy_file("/bin/true", program);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
    // Wait until it has ended, but leave it unreaped: a zombie.
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0);

    // Makes sure that the process is a zombie under the hub's name; otherwise the launch below
    // would prove nothing about zombies.
    const std::optional<ProcEntry> zombie = nativecommon::ReadProcess(child);
    ASSERT_TRUE(zombie);
    EXPECT_EQ(zombie->State, 'Z');
    EXPECT_EQ(zombie->Comm, "Varnholt");
    EXPECT_FALSE(nativecommon::MatchesProgramName(*zombie, varnstart::HubFileName));

    // The drive has no hub, so the message shows that the launcher looked past the zombie. Had it
    // counted as running, no dialog would have appeared.
    const Launch launch = Run(MakeDrive(), Env(StandIns({"zenity"}), ":77"));
    // Reaped only after the launch, which needs the zombie, and before the assertions, which may
    // leave the test.
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(launch.finished);
    EXPECT_EQ(launch.exitCode, 0);
    EXPECT_EQ(Record(), ZenityRecord(MissingText));
}

TEST_F(Varnstart, RealDialogOnAPrivateDisplay)
{
    vtest::PrivateDisplay display;
    ASSERT_TRUE(display.IsRunning()) << display.Error();
    const QString tools = TempPath("tools");
    ASSERT_TRUE(QDir().mkpath(tools));
    // The only program on PATH, so the launcher has to fall back to the real xmessage.
    ASSERT_TRUE(QFile::link("/usr/bin/xmessage", tools + "/xmessage"));

    QProcess launcher;
    Start(launcher, MakeDrive(), Env(tools, QString::fromStdString(display.Name())));
    vtest::XDriver driver;
    ASSERT_TRUE(driver.IsConnected());
    // The window is found by the title that the launcher passes to the dialog.
    const uint32_t window = driver.WaitForWindow("Varnholt", 0, 20000);
    ASSERT_NE(window, 0u);
    // The launcher waits while the dialog is open.
    EXPECT_EQ(launcher.state(), QProcess::Running);
    // Ends the dialog without an answer; the launcher must still finish, and with exit code 0.
    EXPECT_TRUE(driver.KillClient(window));
    const Launch launch = Finish(launcher, 20000);
    EXPECT_TRUE(launch.finished);
    EXPECT_EQ(launch.exitCode, 0);
}

}  // namespace
