// The process scan: the stat line's fields, the process tree, and the program-name rule.
#include "ProcScan.h"

#include "TestSupport.h"

#include <QProcess>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace nativecommon;

// A line parses only with a closed name, a space after it, a state and a numeric parent. "12 (x) S
// -" fails on the parent and "13 (x)S 1" on the absent space.
TEST(ProcScan, ParsesStatLines)
{
    struct Case {
        const char* line;
        bool parsed;
        const char* comm;
        char state;
        pid_t parent;
    };
    const Case cases[] = {
        {"42 (bash) S 1 42 42 0 -1", true, "bash", 'S', 1},
        {"7 (a b) c) R 3 7 7", true, "a b) c", 'R', 3},  // the name ends at the last ")"
        {"8 ()) Z 99 0", true, ")", 'Z', 99},
        {"9 (x) S 0", true, "x", 'S', 0},
        {"", false, "", '?', 0},
        {"10 (cut", false, "", '?', 0},
        {"11 (x) S", false, "", '?', 0},
        {"12 (x) S -", false, "", '?', 0},
        {"13 (x)S 1", false, "", '?', 0},
    };
    for (const Case& c : cases) {
        const std::optional<StatFields> fields = ParseStat(c.line);
        ASSERT_EQ(fields.has_value(), c.parsed) << c.line;
        if (!fields)
            continue;
        EXPECT_EQ(fields->Comm, c.comm) << c.line;
        EXPECT_EQ(fields->State, c.state) << c.line;
        EXPECT_EQ(fields->ParentPid, c.parent) << c.line;
    }
}

// Every cut and every changed byte of a real line parses or is refused, never read past its end.
TEST(ProcScan, MutatedStatLines)
{
    const std::string line = "4242 (my (odd) name) S 17 4242 4242 0 -1 4194560 1151 0 0 0 3 1 0 0 20 0 1";
    for (size_t length = 0; length <= line.size(); ++length) {
        const std::optional<StatFields> fields = ParseStat(std::string_view(line).substr(0, length));
        // A cut inside the name can still hold a ")": "4242 (my (odd) name" has its last one after
        // "odd", and must be refused instead of giving the name "my (odd". The parent is not
        // compared, because a cut through "17" can leave a plausible "1".
        if (fields) {
            EXPECT_EQ(fields->Comm, "my (odd) name") << length;
        }
    }
    for (size_t at = 0; at < line.size(); ++at)
        for (const char byte : {'\0', ')', '(', ' ', 'x', '9', '\xFF'}) {
            std::string mutated = line;
            mutated[at] = byte;
            const std::optional<StatFields> fields = ParseStat(mutated);
            if (fields) {
                // A changed byte may change the name itself, so only its length is bounded here.
                EXPECT_LE(fields->Comm.size(), mutated.size()) << at;
            }
        }
}

TEST(ProcScan, SeesThisProcessAndItsChildren)
{
    const std::optional<ProcEntry> self = ReadProcess(getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->ExePath, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(self->Argv0Name, "native_common_ProcScan_test");
    // The kernel keeps at most 15 characters of a process's name, so Comm is "native_common_P"
    // while Argv0Name holds the whole name.
    EXPECT_EQ(self->Comm, std::string("native_common_ProcScan_test").substr(0, 15));
    EXPECT_EQ(self->ParentPid, getppid());
    // The process is running while it reads its own entry.
    EXPECT_EQ(self->State, 'R');

    // A shell that starts a sleep: the sleep is in this process's tree and in the shell's, the shell
    // is not in the sleep's.
    QProcess shell;
    // The shell prints the sleep's pid through $! and then waits. Without the wait it would exit,
    // and the sleep would get another parent, which breaks the tree checked below.
    shell.start("/bin/sh", {"-c", "sleep 30 & echo $!; wait"});
    ASSERT_TRUE(shell.waitForReadyRead(10000));
    const pid_t sleeper = shell.readLine().trimmed().toInt();
    ASSERT_GT(sleeper, 0);
    // Taken after the pid line has arrived, so both the shell and the sleep exist when the table
    // is read.
    const std::vector<ProcEntry> processes = ScanProcesses();
    EXPECT_TRUE(IsInProcessTree(sleeper, getpid(), processes));
    EXPECT_TRUE(IsInProcessTree(sleeper, pid_t(shell.processId()), processes));
    EXPECT_TRUE(IsInProcessTree(sleeper, sleeper, processes));
    EXPECT_FALSE(IsInProcessTree(pid_t(shell.processId()), sleeper, processes));
    EXPECT_FALSE(IsInProcessTree(getpid(), pid_t(shell.processId()), processes));
    // Pid 0 is in no tree and is the root of none.
    EXPECT_FALSE(IsInProcessTree(0, getpid(), processes));
    EXPECT_FALSE(IsInProcessTree(sleeper, 0, processes));
    // Ending the sleep also ends the shell's wait, so the shell finishes now and not after 30
    // seconds.
    kill(sleeper, SIGKILL);
    shell.waitForFinished();
}

// The two entries name each other as parent. The walk from 100 towards 5 goes to 101 and back to
// 100, and must then give up; the walk towards 101 succeeds at its first step.
TEST(ProcScan, ACycleInAStaleTableEnds)
{
    std::vector<ProcEntry> processes(2);
    processes[0].Pid = 100;
    processes[0].ParentPid = 101;
    processes[1].Pid = 101;
    processes[1].ParentPid = 100;
    EXPECT_FALSE(IsInProcessTree(100, 5, processes));
    EXPECT_TRUE(IsInProcessTree(100, 101, processes));
}

// Letter case, surrounding blanks and an ".exe" ending do not count, but the rest must match as a
// whole: "Varnhol" and "Varnholt2" both fail. ".exe" alone leaves no name, and an empty name
// matches nothing.
TEST(ProcScan, ProgramNameRule)
{
    ProcEntry p;
    p.State = 'S';
    p.ExePath = "/opt/Varnholt.App/Varnholt";
    p.Comm = "varnholt";
    p.Argv0Name = "VARNHOLT.EXE";
    struct Case {
        const char* name;
        bool matches;
    };
    const Case cases[] = {{"Varnholt", true},   {"varnholt.exe", true}, {"VARNHOLT", true}, {" Varnholt ", true},
                          {"Varnholt2", false}, {"Varnhol", false},     {"", false},        {".exe", false}};
    for (const Case& c : cases)
        EXPECT_EQ(MatchesProgramName(p, c.name), c.matches) << c.name;

    // Each of the three names alone is enough.
    for (int only = 0; only < 3; ++only) {
        // A fresh entry each round leaves the other two names empty, so the match can come only
        // from the one set below.
        ProcEntry one;
        one.State = 'R';
        (only == 0 ? one.ExePath : only == 1 ? one.Comm : one.Argv0Name) =
            only == 0 ? "/x/Varnholt" : only == 1 ? "varnholt" : "VARNHOLT.EXE";
        EXPECT_TRUE(MatchesProgramName(one, "Varnholt")) << only;
    }
    // The names are those that matched above, so the zombie state alone makes the difference.
    p.State = 'Z';
    EXPECT_FALSE(MatchesProgramName(p, "Varnholt"));
}

TEST(ProcScan, FileNames)
{
    EXPECT_EQ(FileNameOf("/usr/bin/ffmpeg"), "ffmpeg");
    EXPECT_EQ(FileNameOf("ffmpeg"), "ffmpeg");
    EXPECT_EQ(FileNameOf("/usr/bin/"), "");
    EXPECT_EQ(FileNameOf(""), "");
}

TEST(ProcScan, ADeletedExecutableKeepsItsPath)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string copy = folder.filePath("gone_sleeper").toStdString();
    // The copy's own file name lets IsProgramRunning tell this child from other sleep processes.
    std::filesystem::copy_file("/bin/sleep", copy);
    QProcess child;
    child.start(QString::fromStdString(copy), {"30"});
    // The program must be running before its folder goes, or there would be no file left to start.
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(folder.remove());
    // Linux appends " (deleted)" to the /proc exe link of a removed file; the expected path is the
    // one without that ending.
    EXPECT_EQ(ExecutablePath(pid_t(child.processId())), copy);
    EXPECT_TRUE(IsProgramRunning("gone_sleeper"));
    child.kill();
    // This also reaps the child, so no zombie entry is left for the next check.
    child.waitForFinished();
    EXPECT_FALSE(IsProgramRunning("gone_sleeper"));
    // QProcess gives 0 as the process id once the child has ended, so this asks for the path of
    // pid 0.
    EXPECT_EQ(ExecutablePath(pid_t(child.processId())), "");
}

}  // namespace
