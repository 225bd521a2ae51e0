/*
 * Starts real child processes and checks that the process list finds them by executable name while
 * they run, and no longer once they have ended, reaped or not. The last test looks for the test
 * program itself.
 */
#include "ProcessList.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class ProcessListTest : public vtest::TempDirTest {
protected:
    // A copy under an unusual name keeps an unrelated sleep or true on the machine from meeting
    // the checks.
    QString CopyProgram(const QString& from, const QString& name)
    {
        const QString path = TempPath(name);
        EXPECT_TRUE(QFile::copy(from, path));
        QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        return path;
    }
};

TEST_F(ProcessListTest, FindsLongNamesWithAnyCaseAndExeUntilReaped)
{
    const QString name = "varnholt_long_sleeper_name";  // comm keeps only 15 characters
    QProcess child;
    child.start(CopyProgram("/bin/sleep", name), {"30"});
    ASSERT_TRUE(child.waitForStarted());
    EXPECT_TRUE(platform::IsProcessRunning(name));
    EXPECT_TRUE(platform::IsProcessRunning("VARNHOLT_LONG_SLEEPER_NAME.EXE"));
    EXPECT_TRUE(platform::IsProcessRunning("Varnholt_Long_Sleeper_Name.exe"));
    // This prefix and the full name share the same 15-character comm, varnholt_long_s, so a match
    // on comm alone would wrongly succeed here.
    EXPECT_FALSE(platform::IsProcessRunning("varnholt_long_sleeper"));
    EXPECT_FALSE(platform::IsProcessRunning(""));
    child.kill();
    child.waitForFinished();
    EXPECT_FALSE(platform::IsProcessRunning(name));
}

TEST_F(ProcessListTest, AZombieIsNotRunning)
{
    const QString program = CopyProgram("/bin/true", "varnholt_zombie_child");
    // Encoded before the fork, so the child has nothing left to do but execl and _exit.
    const QByteArray path = QFile::encodeName(program);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(path.constData(), path.constData(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    // Not reaped yet: the child stays a zombie until waitpid.
    QElapsedTimer timer;
    timer.start();
    QByteArray stat;
    while (timer.elapsed() < 10000) {
        stat = vtest::ReadFile(QString("/proc/%1/stat").arg(pid));
        if (stat.contains(") Z "))
            break;
        QThread::msleep(20);
    }
    // The kernel cuts varnholt_zombie_child to its first 15 characters, varnholt_zombie. Neither
    // the full nor the cut name may count as running.
    EXPECT_TRUE(stat.contains("(varnholt_zombie) Z ")) << stat.toStdString();
    EXPECT_FALSE(platform::IsProcessRunning("varnholt_zombie_child"));
    EXPECT_FALSE(platform::IsProcessRunning("varnholt_zombie"));
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
}

TEST(ProcessList, SeesThisProcess)
{
    bool found = false;
    for (const platform::ProcessInfo& p : platform::RunningProcesses())
        if (p.Pid == ::getpid()) {
            found = true;
            EXPECT_EQ(p.ExeName, "platform_ProcessList_test");
            // A process that reads its own state is on the processor at that moment, hence R.
            EXPECT_EQ(p.State, 'R');
        }
    EXPECT_TRUE(found);
    EXPECT_TRUE(platform::IsProcessRunning("platform_ProcessList_test.exe"));
}

}  // namespace
