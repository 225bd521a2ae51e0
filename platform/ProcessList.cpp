#include "ProcessList.h"

#include <QDir>
#include <QFile>

namespace platform {

namespace {

QByteArray ReadSmallFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(65536) : QByteArray();
}

QString FileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString WithoutExe(const QString& name)
{
    return name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive) ? name.chopped(4) : name;
}

}  // namespace

QList<ProcessInfo> RunningProcesses()
{
    QList<ProcessInfo> processes;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pidText : pids) {
        bool isPid = false;
        ProcessInfo p;
        p.Pid = pidText.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QString base = QStringLiteral("/proc/") + pidText;
        // "PID (comm) S ...": the name may itself hold ")" so the last one ends it.
        const QByteArray stat = ReadSmallFile(base + QStringLiteral("/stat"));
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0 || close + 2 >= stat.size())
            continue;  // gone meanwhile
        p.State = stat[close + 2];
        p.Comm = QString::fromUtf8(ReadSmallFile(base + QStringLiteral("/comm"))).trimmed();
        QString exe = QFile::symLinkTarget(base + QStringLiteral("/exe"));
        if (exe.endsWith(QLatin1String(" (deleted)")))
            exe.chop(10);
        p.ExeName = FileNameOf(exe);
        const QByteArray cmdline = ReadSmallFile(base + QStringLiteral("/cmdline"));
        p.Argv0Name = FileNameOf(QFile::decodeName(cmdline.left(cmdline.indexOf('\0'))));
        processes.append(p);
    }
    return processes;
}

bool IsProcessRunning(const QString& exeName)
{
    const QString wanted = WithoutExe(exeName.trimmed());
    if (wanted.isEmpty())
        return false;
    const auto same = [&](const QString& name) {
        return !name.isEmpty() && WithoutExe(name).compare(wanted, Qt::CaseInsensitive) == 0;
    };
    for (const ProcessInfo& p : RunningProcesses())
        if (p.State != 'Z' && p.State != 'X' && (same(p.ExeName) || same(p.Comm) || same(p.Argv0Name)))
            return true;
    return false;
}

}  // namespace platform
