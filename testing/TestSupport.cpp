#include "TestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>

namespace vtest {

ProcessResult RunProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                         const QByteArray& input)
{
    ProcessResult result;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs))
        return result;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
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
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(data), data.size());
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QString Md5Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

}  // namespace vtest
