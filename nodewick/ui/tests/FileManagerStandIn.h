#pragma once
// Runs one case of the running test program in a child inside a private session bus, on which
// the file manager stand-in owns the file manager's name and writes down every file it is asked
// to show. The bus starts no services on demand: the desktop services it would start
// (accessibility, portals) stall a window's thread while they come up.

#include "TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

namespace vtest {

struct TFileManagerRun {
    bool Finished = false;
    int ExitCode = -1;
    QByteArray Output;
};

// stub: the stand-in program; record: the file it writes; filter: the child's --gtest_filter.
inline TFileManagerRun RunUnderFileManager(const QString& stub, const QString& record, const QString& filter,
                                           int timeoutMs)
{
    TFileManagerRun result;
    QTemporaryDir dir;
    if (!dir.isValid())
        return result;
    const QString config = dir.filePath("session.conf");
    WriteFile(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>\n"
                      "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                      "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VARNHOLT_REVEALED", record);
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start("dbus-run-session", {"--config-file=" + config, "--", stub, record,
                                   QCoreApplication::applicationFilePath(), "--gtest_filter=" + filter});
    result.Finished = run.waitForFinished(timeoutMs);
    result.ExitCode = run.exitCode();
    result.Output = run.readAll();
    return result;
}

}  // namespace vtest
