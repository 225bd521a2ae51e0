/*
 * Pins how the runner captures output, reacts to a stop and ends the processes it started, with
 * shell scripts standing in for ffmpeg. A test writes a script under the name the command line
 * expects, runs it and compares the captured text or the process state. The fixture's cancel flag
 * is shared with the runner, so setting it is the stop request; messages for the user are gathered
 * in a list. Scripts that sleep tell their process id first, by output or through a named pipe, so
 * the test can check whether exactly that process is gone.
 */
#include "TCommandRunner.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/stat.h>
#include <sys/types.h>

namespace {

// Fake FFmpeg programs: small shell scripts in a private program folder.
class CommandRunnerTest : public vtest::TempDirTest {
protected:
    void SetUp() override
    {
        vtest::TempDirTest::SetUp();
        m_runner.SetMessageHandler([this](const QString& text) { m_messages << text; });
    }

    // Writes the script under the name as an executable program and returns its path.
    QString WriteProgram(const QString& name, const QByteArray& body, bool executable = true)
    {
        // The name may include a subfolder, as "mb_ffmpeg/ffmpeg" does, hence the mkpath.
        // Permissions are set in both cases, so the outcome does not depend on the mode of an
        // earlier script of the same name.
        const QString path = TempPath(name);
        QDir().mkpath(QFileInfo(path).path());
        vtest::WriteFile(path, "#!/bin/sh\n" + body);
        QFile::setPermissions(path, executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                               : QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }

    TCommandLine FFmpeg() const { return TCommandLine::FFmpeg(TempPath()); }

    // A pipe through which a fake program tells its process id: reading waits until it has
    // written.
    QString MakePidPipe(const QString& name)
    {
        const QString path = TempPath(name);
        EXPECT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        return path;
    }

    static pid_t ReadPid(const QString& pipePath)
    {
        // Opening a named pipe for reading blocks until the script opens it for writing, and
        // readAll ends when the script's echo closes it. Text that is no number gives 0, which
        // Alive rejects.
        QFile pipe(pipePath);
        EXPECT_TRUE(pipe.open(QIODevice::ReadOnly));
        return pid_t(pipe.readAll().trimmed().toInt());
    }

    // Signal 0 only asks whether the process exists. The guard is needed because kill treats 0 and
    // negative ids as groups of processes. An ended child that nobody has waited for still counts
    // as alive, so a false result also shows that it was reaped.
    static bool Alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

    // Declared before the runner, which is constructed with it, so the flag also outlives the
    // runner.
    std::atomic<bool> m_cancel{false};
    TCommandRunner m_runner{m_cancel};
    QStringList m_messages;
};

// Appends the printing commands to the script and returns the text they must produce. The expected
// text mixes both channels in the order of writing, so it also demands that the capture keeps that
// order.
QByteArray CrLfLines(QByteArray& script)
{
    // 100 lines of 50 bytes, even ones on standard output, odd ones on standard error, a pause
    // after every tenth.
    QByteArray expected;
    for (int i = 0; i < 100; ++i) {
        const QByteArray line = QByteArray(i % 2 ? "err " : "out ") + QByteArray::number(i).rightJustified(3, '0');
        // "out 042" has 7 characters and is filled with dots to 48; CR and LF make it 50.
        const QByteArray padded = line.leftJustified(48, '.');
        expected += padded + "\r\n";
        script += "printf '%s\\r\\n' '" + padded + "'" + (i % 2 ? " >&2" : "") + "\n";
        if (i % 10 == 9)
            script += "sleep 0.02\n";
    }
    return expected;
}

TEST_F(CommandRunnerTest, CapturesWhatTheProgramPrints)
{
    QByteArray crlfScript;
    const QByteArray crlfExpected = CrLfLines(crlfScript);
    struct Case {
        const char* what;
        QByteArray script;
        QString expected;
    };
    // The rows also fix less obvious rules: a zero byte is dropped from the text, standard input
    // is at its end so a reading program does not wait, the child works in "/", and a failing exit
    // code leaves the text as it is.
    const Case cases[] = {
        {"nothing", "exit 0\n", ""},
        {"CR LF lines from both channels", crlfScript, QString::fromLatin1(crlfExpected)},
        // Each character's bytes arrive in two reads.
        {"characters split over reads", "printf '\\303'; sleep 0.2; printf '\\251'\n"
                                        "printf '\\342\\202'; sleep 0.2; printf '\\254'\n",
         QStringLiteral(u"é€")},
        {"a zero byte", "printf 'a\\000b'\n", "ab"},
        {"standard input", "if read line; then echo line; else echo end; fi\n", "end\n"},
        {"working folder", "pwd\n", "/\n"},
        {"failing program", "echo failed >&2; exit 3\n", "failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteProgram("ffmpeg", c.script);
        EXPECT_EQ(m_runner.RunAndCapture(FFmpeg()), c.expected);
    }
    EXPECT_TRUE(m_messages.isEmpty());
}

TEST_F(CommandRunnerTest, StandardOutputOnlyDropsTheErrorChannel)
{
    WriteProgram("ffprobe", "echo data; echo noise >&2; echo more\n");
    EXPECT_EQ(m_runner.RunAndCapture(TCommandLine::FFprobe(TempPath()), TRunOptions::StandardOutputOnly),
              "data\nmore\n");
}

TEST_F(CommandRunnerTest, ProgramThatDoesNotStartGivesNothingAndNoMessage)
{
    EXPECT_EQ(m_runner.RunAndCapture(FFmpeg()), "");  // missing
    WriteProgram("ffmpeg", "echo ran\n", false);
    EXPECT_EQ(m_runner.RunAndCapture(FFmpeg()), "");  // not executable
    // A working ffmpeg now lies in the program folder, so a macroblock command that fell back to
    // it would return "ran" instead of nothing.
    WriteProgram("ffmpeg", "echo ran\n");
    QDir().mkpath(TempPath("mb_ffmpeg/ffmpeg"));
    EXPECT_EQ(m_runner.RunAndCapture(TCommandLine::MacroblockFFmpeg(TempPath())), "");  // a folder
    EXPECT_TRUE(m_messages.isEmpty());
}

TEST_F(CommandRunnerTest, ArgumentsArriveUnchanged)
{
    // The brackets show where each argument begins and ends, so a split or joined argument is
    // noticed and the empty one appears as "[]".
    WriteProgram("ffmpeg", "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
    const QStringList arguments = {"two words", "a \"quoted\" word", "$HOME", "%PATH%", "-leading", "new\nline",
                                   QStringLiteral(u"Ünïcode"), "`date`;|&", ""};
    TCommandLine command = FFmpeg();
    QString expected;
    for (const QString& argument : arguments) {
        command.AddArgument(argument);
        expected += '[' + argument + ']';
    }
    // A path is one argument whatever it holds, and never an option or a protocol.
    const QString path = TempPath("-x:y \"$HOME\" %PATH%.mp4");
    command.AddPath(path);
    expected += "[file:" + path + ']';
    EXPECT_EQ(m_runner.RunAndCapture(command), expected);
}

TEST_F(CommandRunnerTest, StopSetBeforeTheCallKeepsTheFirstOutputAndEndsTheChild)
{
    // With exec, sleep takes over the shell's process, so the printed id is that of the sleeping
    // process. Without it, ending the shell could leave sleep running.
    const QString program = WriteProgram("ffmpeg", "echo $$\nexec sleep 30\n");
    // An ffmpeg this runner did not start.
    QProcess foreign;
    // It runs the very same script, so a runner that picked its victims by program name or path
    // would end it too.
    foreign.start(program, {});
    ASSERT_TRUE(foreign.waitForStarted());

    // The flag is already set, yet the child must be started and its first output returned; that
    // output is the only source of its id.
    m_cancel = true;
    QElapsedTimer clock;
    clock.start();
    const QString output = m_runner.RunAndCapture(FFmpeg());
    EXPECT_LT(clock.elapsed(), 2000);
    const pid_t child = pid_t(output.trimmed().toInt());
    // Needed before the next check, since Alive is false for an id of 0 and would pass without
    // proving anything.
    ASSERT_GT(child, 0) << output.toStdString();
    EXPECT_FALSE(Alive(child));

    m_runner.EndOwnFFmpegProcesses();
    EXPECT_EQ(foreign.state(), QProcess::Running);
    EXPECT_TRUE(Alive(pid_t(foreign.processId())));
    foreign.kill();
    foreign.waitForFinished();
}

TEST_F(CommandRunnerTest, StopDuringTheRunEndsTheChildAtOnce)
{
    const QString program = WriteProgram("ffmpeg", "echo $$\nexec sleep 30\n");
    QProcess foreign;
    foreign.start(program, {});
    ASSERT_TRUE(foreign.waitForStarted());

    // The timer fires only if RunAndCapture handles events while it waits. Otherwise the flag
    // would stay unset and the child would sleep its 30 seconds.
    QTimer::singleShot(300, [this] { m_cancel = true; });
    QElapsedTimer clock;
    clock.start();
    const QString output = m_runner.RunAndCapture(FFmpeg());
    EXPECT_LT(clock.elapsed(), 1000);
    // The lower bound shows that the child ran until the stop rather than ending early by itself.
    EXPECT_GE(clock.elapsed(), 250);
    const pid_t child = pid_t(output.trimmed().toInt());
    ASSERT_GT(child, 0) << output.toStdString();
    EXPECT_FALSE(Alive(child));
    EXPECT_EQ(foreign.state(), QProcess::Running);
    foreign.kill();
    foreign.waitForFinished();
}

TEST_F(CommandRunnerTest, TheWindowKeepsRunningWhileTheChildRuns)
{
    WriteProgram("ffmpeg", "exec sleep 1\n");
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(10);
    m_runner.RunAndCapture(FFmpeg());
    // One second at 10 ms allows about 100 ticks; half of them is enough, which leaves room for a
    // slow machine.
    EXPECT_GE(ticks, 50);
}

TEST_F(CommandRunnerTest, RunCMDStartsWithoutWaitingAndEndOwnEndsThem)
{
    const QString firstPipe = MakePidPipe("first.pid");
    const QString secondPipe = MakePidPipe("second.pid");
    WriteProgram("ffmpeg", "echo $$ > \"" + firstPipe.toUtf8() + "\"\nexec sleep 30\n");
    WriteProgram("mb_ffmpeg/ffmpeg", "echo $$ > \"" + secondPipe.toUtf8() + "\"\nexec sleep 30\n");

    QElapsedTimer clock;
    clock.start();
    // The script blocks at its pipe until ReadPid opens it, so a RunCMD that waited for its
    // program would never return here.
    m_runner.RunCMD(FFmpeg(), 0);
    m_runner.RunCMD(TCommandLine::MacroblockFFmpeg(TempPath()), 0);
    const pid_t first = ReadPid(firstPipe);
    const pid_t second = ReadPid(secondPipe);
    EXPECT_TRUE(Alive(first));
    EXPECT_TRUE(Alive(second));
    EXPECT_LT(clock.elapsed(), 10000);

    m_runner.EndOwnFFmpegProcesses();
    EXPECT_FALSE(Alive(first));
    EXPECT_FALSE(Alive(second));
    // Nothing is left to end.
    clock.restart();
    // The second call must find its list of processes empty and return without waiting.
    m_runner.EndOwnFFmpegProcesses();
    EXPECT_LT(clock.elapsed(), 100);
    EXPECT_TRUE(m_messages.isEmpty());
}

TEST_F(CommandRunnerTest, RunCMDShowsWhyAProgramDidNotStart)
{
    struct Case {
        const char* what;
        bool create;
        bool executable;
        int code;
    };
    const Case cases[] = {
        {"not executable", true, false, EACCES},
        {"missing", false, false, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the script of the previous row, which the "missing" row would otherwise find.
        QFile::remove(TempPath("ffmpeg"));
        if (c.create)
            WriteProgram("ffmpeg", "exit 0\n", c.executable);
        m_messages.clear();
        m_runner.RunCMD(FFmpeg(), 0);
        // Compared with the system's own text for the code, so the test holds in any language; the
        // list must contain that one message and no other.
        EXPECT_EQ(m_messages, QStringList{QString::fromLocal8Bit(strerror(c.code))});
    }
}

TEST_F(CommandRunnerTest, SystemErrorTexts)
{
    // The two codes of a file that is no program both read as the system's "not a program".
    const QString notAProgram = QString::fromLocal8Bit(strerror(ENOEXEC));
    // 193 and 11 must be translated, while ENOEXEC already has the wanted text. Other codes keep
    // their own text, as EACCES shows below.
    for (int code : {193, 11, ENOEXEC}) {
        m_messages.clear();
        m_runner.ShowSystemError(code);
        EXPECT_EQ(m_messages, QStringList{notAProgram}) << code;
    }
    m_messages.clear();
    m_runner.ShowSystemError(EACCES);
    EXPECT_EQ(m_messages, QStringList{QString::fromLocal8Bit(strerror(EACCES))});
}

}  // namespace
