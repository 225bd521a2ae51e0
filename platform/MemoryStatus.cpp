/*
 * Reads the machine's memory figures from sysinfo and from small text files under the proc and
 * cgroup roots. AvailableMemoryBytes takes the figure in meminfo and lowers it to the tightest
 * limit that CgroupHeadroom meets on its walk from the process's group up to the root. Inside, -1
 * or a false flag marks a number that is absent, so a real 0 keeps its meaning; the public
 * functions turn failure into 0.
 */
#include "MemoryStatus.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include <malloc.h>
#include <sys/sysinfo.h>

namespace platform {

namespace {

QByteArray ReadSmallFile(const QString& path)
{
    QFile file(path);
    // Files in /proc report size 0, so a fixed bound of 1 MiB limits the read, not the file's
    // size.
    return file.open(QIODevice::ReadOnly) ? file.read(1 << 20) : QByteArray();
}

// The value of "key value" in a file of such lines (meminfo, memory.stat); -1 when absent.
int64_t KeyedValue(const QByteArray& text, const QByteArray& key)
{
    for (const QByteArray& line : text.split('\n')) {
        // "MemAvailable:   2048 kB" becomes three fields once the runs of blanks are folded; the
        // unit is ignored.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 2 && fields[0] == key) {
            bool ok = false;
            const int64_t value = fields[1].toLongLong(&ok);
            return ok ? value : -1;
        }
    }
    return -1;
}

int64_t Number(const QByteArray& text, bool& ok)
{
    return text.trimmed().toLongLong(&ok);
}

// The least headroom of the cgroup limits from this process's group up to the root; -1 when
// none is set. Page cache the group can drop (inactive files) counts as headroom.
int64_t CgroupHeadroom(const QString& procRoot, const QString& cgroupRoot)
{
    QString group;
    for (const QByteArray& line : ReadSmallFile(procRoot + QStringLiteral("/self/cgroup")).split('\n'))
        if (line.startsWith("0::"))
            group = QString::fromUtf8(line.mid(3)).trimmed();
    if (group.isEmpty())
        return -1;
    int64_t headroom = -1;
    QString dir = QDir::cleanPath(cgroupRoot + u'/' + group);
    const QString top = QDir::cleanPath(cgroupRoot);
    for (;;) {
        bool limited = false, counted = false;
        // A group without a limit has the word "max" here, which does not parse, so that level
        // sets no bound.
        const int64_t max = Number(ReadSmallFile(dir + QStringLiteral("/memory.max")), limited);
        const int64_t current = Number(ReadSmallFile(dir + QStringLiteral("/memory.current")), counted);
        if (limited && counted) {
            const int64_t inactive = std::max<int64_t>(
                KeyedValue(ReadSmallFile(dir + QStringLiteral("/memory.stat")), "inactive_file"), 0);
            // With max 1000, current 900 and 300 inactive, the room is 400. Usage above the limit
            // gives 0, since a negative room would read as "no limit".
            const int64_t room = std::max<int64_t>(max - std::max<int64_t>(current - inactive, 0), 0);
            headroom = headroom < 0 ? room : std::min(headroom, room);
        }
        // Tested after the reading, so the root itself is still counted.
        if (dir.size() <= top.size() || !dir.startsWith(top))
            break;
        dir = dir.left(dir.lastIndexOf(u'/'));
    }
    return headroom;
}

}  // namespace

int64_t TotalMemoryBytes()
{
    struct sysinfo info {};
    return ::sysinfo(&info) == 0 ? int64_t(info.totalram) * int64_t(info.mem_unit) : 0;
}

int64_t AvailableMemoryBytes(const QString& procRoot, const QString& cgroupRoot)
{
    const int64_t kib = KeyedValue(ReadSmallFile(procRoot + QStringLiteral("/meminfo")), "MemAvailable:");
    if (kib < 0)
        return 0;
    // meminfo counts in KiB.
    const int64_t available = kib * 1024;
    const int64_t headroom = CgroupHeadroom(procRoot, cgroupRoot);
    return headroom < 0 ? available : std::min(available, headroom);
}

void KeepFewMemoryArenas()
{
    mallopt(M_ARENA_MAX, 2);
}

}  // namespace platform
