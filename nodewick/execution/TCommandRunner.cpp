#include "TCommandRunner.h"

#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kStopCheckMs = 50;
constexpr int kEndWaitMs = 2000;

// QProcess tells a failed start only in words; the code is found again from the file the way
// execve judges it: missing, not executable, or not a program it can run.
int StartErrorCode(const QString& program)
{
    const QByteArray path = QFile::encodeName(program);
    struct stat status {};
    if (stat(path.constData(), &status) != 0)
        return errno;
    if (S_ISDIR(status.st_mode) || access(path.constData(), X_OK) != 0)
        return EACCES;
    return ENOEXEC;
}

void NoTerminalInput(QProcess& process)
{
    // A terminal's keystrokes must never reach ffmpeg's interactive keys.
    process.setStandardInputFile(QProcess::nullDevice());
}

}  // namespace

TCommandRunner::TCommandRunner(const std::atomic<bool>& cancel) : m_Cancel(cancel) {}

TCommandRunner::~TCommandRunner()
{
    EndOwnFFmpegProcesses();
}

QString TCommandRunner::RunAndCapture(const TCommandLine& command, TRunOptions options)
{
    ForgetEnded();
    QProcess& process = Track(std::make_unique<QProcess>(), true);
    NoTerminalInput(process);
    if (options == TRunOptions::StandardOutputOnly)
        process.setStandardErrorFile(QProcess::nullDevice());
    else
        process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(QStringLiteral("/"));

    process.start(command.Program(), command.Arguments());
    if (!process.waitForStarted(-1)) {
        Forget(process);
        return {};
    }

    // The window stays alive while the child runs: the loop wakes for output, for the end, and
    // (once the child has spoken, so that the first output is always kept) for the stop check.
    QByteArray output;
    bool stopped = false;
    QEventLoop loop;
    QTimer stopCheck;
    const auto stopWhenAsked = [&] {
        if (m_Cancel.load()) {
            stopped = true;
            loop.quit();
        }
    };
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &loop, [&] {
        output += process.readAllStandardOutput();
        if (!stopCheck.isActive())
            stopCheck.start(kStopCheckMs);
        stopWhenAsked();
    });
    QObject::connect(&stopCheck, &QTimer::timeout, &loop, stopWhenAsked);
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    loop.exec();
    stopCheck.stop();
    output += process.readAllStandardOutput();

    if (stopped)
        EndOwnFFmpegProcesses();
    Forget(process);

    // One decoding of the whole output: a character split over two reads stays whole.
    output.removeIf([](char c) { return c == '\0'; });
    return QString::fromUtf8(output);
}

void TCommandRunner::RunCMD(const TCommandLine& command, int showState)
{
    Q_UNUSED(showState);
    ForgetEnded();
    auto process = std::make_unique<QProcess>();
    NoTerminalInput(*process);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(command.Program(), command.Arguments());
    if (!process->waitForStarted(-1)) {
        ShowSystemError(StartErrorCode(command.Program()));
        return;
    }
    Track(std::move(process), false);
}

void TCommandRunner::EndOwnFFmpegProcesses()
{
    // Only processes this runner started: a QProcess keeps its child unreaped until it has
    // seen it end, so its process id can never name another program's process.
    for (const TStarted& started : m_Processes) {
        QProcess& process = *started.Process;
        if (process.state() == QProcess::NotRunning)
            continue;
        process.kill();
        process.waitForFinished(kEndWaitMs);
    }
    ForgetEnded();
}

void TCommandRunner::ShowSystemError(int code)
{
    // 193 and 11 are the codes of a file that is no program it can run.
    if (code == 193 || code == 11)
        code = ENOEXEC;
    ShowMessage(qt_error_string(code));
}

void TCommandRunner::ShowMessage(const QString& text)
{
    if (m_ShowMessage)
        m_ShowMessage(text);
    else
        qWarning().noquote() << text;
}

QProcess& TCommandRunner::Track(std::unique_ptr<QProcess> process, bool waited)
{
    m_Processes.push_back({std::move(process), waited});
    return *m_Processes.back().Process;
}

void TCommandRunner::Forget(QProcess& process)
{
    std::erase_if(m_Processes, [&process](const TStarted& started) { return started.Process.get() == &process; });
}

void TCommandRunner::ForgetEnded()
{
    std::erase_if(m_Processes, [](const TStarted& started) {
        return !started.Waited && started.Process->state() == QProcess::NotRunning;
    });
}
