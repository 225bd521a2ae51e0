/*
 * Blocking helpers that run child processes, read and write whole files, and swap XDG_RUNTIME_DIR
 * for a while. The ffmpeg and ffprobe wrappers go through RunProcess, which reports trouble in its
 * result and leaves the judgement to the caller.
 */
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <sys/stat.h>

namespace vtest {

ProcessResult RunProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                         const QByteArray& input)
{
    ProcessResult result;
    QProcess process;
    // timeoutMs applies to the start and to the run separately, so a call can take up to about
    // twice that long.
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs))
        return result;
    if (!input.isEmpty())
        process.write(input);
    // The child sees the end of its input once the pending data is written; a program that reads
    // to the end would otherwise wait until the time-out.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        // A run that times out keeps exitCode -1, and its output is dropped.
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

ProcessResult RunFFmpeg(const QStringList& arguments)
{
    return RunProcess("ffmpeg", QStringList{"-hide_banner", "-nostdin", "-loglevel", "error"} + arguments);
}

ProcessResult RunFFprobe(const QStringList& arguments)
{
    return RunProcess("ffprobe", QStringList{"-hide_banner", "-loglevel", "error"} + arguments);
}

void WriteFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    // ASSERT_TRUE leaves only this function, so the calling test goes on after a failure.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(data), data.size());
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened looks the same as an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QString Md5Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

ScopedRuntimeFolder::ScopedRuntimeFolder(const QString& folder)
    : m_saved(qgetenv("XDG_RUNTIME_DIR")), m_hadValue(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
{
    // mkpath also succeeds for an existing folder, and chmod sets the mode whatever the umask. The
    // variable changes even if this fails, so tests should check IsValid().
    m_valid = QDir().mkpath(folder) && ::chmod(QFile::encodeName(folder).constData(), 0700) == 0;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
}

ScopedRuntimeFolder::~ScopedRuntimeFolder()
{
    if (m_hadValue)
        qputenv("XDG_RUNTIME_DIR", m_saved);
    else
        qunsetenv("XDG_RUNTIME_DIR");
}

}  // namespace vtest
