/*
 * Answers questions about the mount under a path from what the kernel reports: stat for the
 * device, statvfs for the flags, /proc/self/mountinfo for the type. Each query first goes through
 * NearestExistingPath, so a file still to be made is judged by the folder above it. Failure comes
 * back as an empty string or as false.
 */
#include "MountInfo.h"

#include "FileNameBytes.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace platform {

namespace {

// stat follows links, so a link whose target is gone counts as missing and the search goes on with
// its parent.
bool Exists(const QString& path)
{
    struct stat info {};
    return ::stat(FileNameToBytes(path).constData(), &info) == 0;
}

// The path with links and ".." resolved, '' when it does not exist.
QString CanonicalPath(const QString& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(FileNameToBytes(path).constData(), resolved))
        return {};
    return FileNameFromBytes(QByteArray(resolved));
}

}  // namespace

QString AbsolutePath(const QString& path)
{
    if (path.startsWith(u'/'))
        return path;
    // Given a null buffer, getcwd allocates one of the right size with malloc, hence free as the
    // deleter.
    const std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd)
        return {};
    const QString base = FileNameFromBytes(QByteArray(cwd.get()));
    // In the folder "/" a second slash would give "//name".
    return base.endsWith(u'/') ? base + path : base + u'/' + path;
}

QString NearestExistingPath(const QString& path)
{
    if (path.isEmpty())
        return {};
    QString current = AbsolutePath(path);
    while (!current.isEmpty()) {
        if (Exists(current))
            return current;
        // For "/a/b/c" where only "/a" exists, the loop tries "/a/b/c", "/a/b" and "/a". The
        // parent of "/" is "/" again, which ends the loop.
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            break;
        current = parent;
    }
    return {};
}

bool IsOnRootFileSystem(const QString& path)
{
    const QString existing = NearestExistingPath(path);
    if (existing.isEmpty())
        return false;
    struct stat target {}, root {};
    if (::stat(FileNameToBytes(existing).constData(), &target) != 0 || ::stat("/", &root) != 0)
        return false;
    return target.st_dev == root.st_dev;
}

// /proc/self/mountinfo escapes blanks and a few other bytes as \ooo.
static QString UnescapeMountField(const QByteArray& field)
{
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // In "My\040Disc" the octal 040 is 32, a blank. Three characters must follow the
        // backslash, else it is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(value));
                // The loop's own step passes the fourth character of the escape.
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return FileNameFromBytes(out);
}

QString FileSystemType(const QString& path)
{
    const QString existing = NearestExistingPath(path);
    if (existing.isEmpty())
        return {};
    // mountinfo lists resolved mount points, so a path that goes through a link would match the
    // wrong one.
    const QString canonical = CanonicalPath(existing);
    QFile mountinfo("/proc/self/mountinfo");
    if (!mountinfo.open(QIODevice::ReadOnly))
        return {};
    // The longest mount point that is a prefix of the path is the mount that holds it.
    QString bestMount, bestType;
    for (const QByteArray& line : mountinfo.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The number of optional fields before the "-" varies, so the type is found from the dash,
        // while the mount point is always the fifth field.
        const qsizetype dash = fields.indexOf("-");
        if (fields.size() < 5 || dash < 0 || dash + 1 >= fields.size())
            continue;
        const QString mountPoint = UnescapeMountField(fields[4]);
        // The added slash keeps "/mnt/cd" from claiming "/mnt/cdrom".
        const bool contains = mountPoint == "/" || canonical == mountPoint
                              || canonical.startsWith(mountPoint + '/');
        // With equal lengths the later line wins: a mount made on top of another hides it.
        if (contains && mountPoint.size() >= bestMount.size()) {
            bestMount = mountPoint;
            bestType = QString::fromLatin1(fields[dash + 1]);
        }
    }
    return bestType;
}

bool IsOnReadOnlyMedium(const QString& path)
{
    const QString existing = NearestExistingPath(path);
    if (existing.isEmpty())
        return false;
    struct statvfs info {};
    if (::statvfs(FileNameToBytes(existing).constData(), &info) == 0 && (info.f_flag & ST_RDONLY))
        return true;
    // Reached when the mount is not flagged read-only or statvfs failed.
    const QString type = FileSystemType(existing);
    return type == "iso9660" || type == "udf";
}

}  // namespace platform
