#pragma once
// Runs the FFmpeg programs as child processes for the execution: with an argument list, never
// through a shell. Remembers every process it starts until it has ended, so that it can end its
// own processes and never another program's. Lives on the main thread.

#include "TCommandLine.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QProcess;

enum class TRunOptions {
    MergedChannels,      // standard output and standard error in the order written
    StandardOutputOnly,  // standard error is dropped (reports that keep only the program's data)
};

class TCommandRunner {
public:
    // cancel: the execution's stop flag, read after each read of output and, once output has
    // come, every 50 ms while none comes.
    explicit TCommandRunner(const std::atomic<bool>& cancel);
    // Ends the processes still running.
    ~TCommandRunner();
    TCommandRunner(const TCommandRunner&) = delete;
    TCommandRunner& operator=(const TCommandRunner&) = delete;

    // Runs the command to its end and returns all it printed, decoded once as UTF-8 with zero
    // bytes dropped; '' when it did not start. Standard input is the null device, the working
    // folder "/". The event loop keeps running meanwhile; when the stop flag is set the child
    // is killed, the text so far is returned and EndOwnFFmpegProcesses follows.
    QString RunAndCapture(const TCommandLine& command, TRunOptions options = TRunOptions::MergedChannels);

    // Starts the command without waiting or capturing; a failed start is shown through
    // ShowSystemError. showState is kept for the callers: the FFmpeg programs have no window.
    void RunCMD(const TCommandLine& command, int showState);

    // Ends every process this runner started that still runs: killed, then waited for up to
    // 2 s each.
    void EndOwnFFmpegProcesses();

    // Shows the system's text for an error code (193 and 11, "not a program", as ENOEXEC)
    // through the message handler.
    void ShowSystemError(int code);
    // Shows a text of the execution through the message handler (it waits for the answer).
    void ShowMessage(const QString& text);

    // The window side shows the text in a message box with one OK button; without a handler the
    // text goes to the log.
    void SetMessageHandler(std::function<void(const QString&)> handler) { m_ShowMessage = std::move(handler); }

private:
    struct TStarted {
        std::unique_ptr<QProcess> Process;
        bool Waited = false;  // RunAndCapture still reads it, even from an event loop further up
    };

    QProcess& Track(std::unique_ptr<QProcess> process, bool waited);
    void Forget(QProcess& process);
    void ForgetEnded();

    const std::atomic<bool>& m_Cancel;
    std::vector<TStarted> m_Processes;
    std::function<void(const QString&)> m_ShowMessage;
};
