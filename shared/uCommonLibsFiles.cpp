// File sizes and times, and folder listings.

#include "uCommonLibs.h"

#include "FileNameBytes.h"
#include "TStream.h"
#include "UIntList.h"


#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 100-nanosecond units from 1601-01-01 to 1970-01-01.
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000;

// Reads file facts through statx, converts their times, and lists folders in a fixed order. Sizes
// and times come from TFileFacts, filled either by path or from an opened descriptor when the file
// must also prove readable. Listings start in ReadFolder, which gathers and sorts one folder; Scan
// walks the tree and hands matches to the callbacks in a TScanSink, from which the public searches
// fill their lists. Times stay 100-nanosecond counts until FileTimeToDateTime turns them into
// dates. CompareLogical stands apart and orders names by the value of their digit runs.
struct TFileFacts {
    mode_t Mode = 0;
    int64_t Size = 0;
    int64_t Created = 0;   // file times
    int64_t Accessed = 0;
    int64_t Modified = 0;
};

int64_t FileTime(const struct statx_timestamp& t)
{
    return UnixTimeToFileTime(t.tv_sec, t.tv_nsec);
}

// statx of a name relative to dirfd (AT_FDCWD for a path; "" with AT_EMPTY_PATH for a
// descriptor). The birth time where the file system keeps one, else the modification time.
bool StatFacts(int dirfd, const char* name, int flags, TFileFacts& facts)
{
    struct statx sx {};
    // Asking for the birth time does not ensure it: the kernel marks in stx_mask what it really
    // supplied, which is why the bit is tested below.
    if (::statx(dirfd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    facts.Mode = sx.stx_mode;
    facts.Size = int64_t(sx.stx_size);
    facts.Accessed = FileTime(sx.stx_atime);
    facts.Modified = FileTime(sx.stx_mtime);
    facts.Created = (sx.stx_mask & STATX_BTIME) ? FileTime(sx.stx_btime) : facts.Modified;
    return true;
}

// No flags are passed, so links are followed and the facts are those of the target.
bool StatPath(const QString& path, TFileFacts& facts)
{
    return !path.isEmpty() && StatFacts(AT_FDCWD, FileNameToBytes(path).constData(), 0, facts);
}

// Opens without blocking (a FIFO would wait for a writer) and closes on scope exit.
class TQueryHandle {
public:
    explicit TQueryHandle(const QString& path)
        : m_fd(::open(FileNameToBytes(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~TQueryHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor twice, and the second close could hit a file opened
    // in between.
    TQueryHandle(const TQueryHandle&) = delete;
    TQueryHandle& operator=(const TQueryHandle&) = delete;
    // Asks about the open descriptor rather than the path, so the facts belong to the opened file
    // even if the name has since been given to another.
    bool Facts(TFileFacts& facts) const { return m_fd >= 0 && StatFacts(m_fd, "", AT_EMPTY_PATH, facts); }

private:
    int m_fd;
};

// Stops at the first time out of range and leaves the date-times after it as they were.
bool ToDateTimes(const TFileFacts& facts, QDateTime& created, QDateTime& lastAccess, QDateTime& lastWrite)
{
    return FileTimeToDateTime(facts.Created, created) && FileTimeToDateTime(facts.Accessed, lastAccess) &&
           FileTimeToDateTime(facts.Modified, lastWrite);
}

// ---- listings

struct TEntry {
    QString Name;
    bool Folder = false;
    bool Link = false;  // a symbolic link (to a file or a folder)
    // For a link these are the facts of its target, so Folder is also true for a link to a folder.
    TFileFacts Facts;
};

bool MatchesAll(const QString& mask)
{
    return mask == QLatin1String("*") || mask == QLatin1String("*.*");
}

// Case-insensitive "*" and "?" wildcards.
bool WildcardMatch(const QString& name, const QString& mask)
{
    // "*.*" needs this special case: taken literally it would demand a dot and miss a name such as
    // "README".
    if (MatchesAll(mask))
        return true;
    const QString n = name.toCaseFolded(), m = mask.toCaseFolded();
    qsizetype i = 0, j = 0, star = -1, resume = 0;
    while (i < n.size()) {
        if (j < m.size() && (m[j] == u'?' || m[j] == n[i])) {
            ++i;
            ++j;
        } else if (j < m.size() && m[j] == u'*') {
            // Remembers the latest star and first lets it match nothing.
            star = j++;
            resume = i;
        } else if (star >= 0) {
            // On a mismatch the latest star takes one more character and matching resumes behind
            // it. For "a1b2.txt" and "a*2.txt" the star first takes nothing, then "1", then "1b",
            // after which "2.txt" fits.
            j = star + 1;
            i = ++resume;
        } else
            return false;
    }
    // Stars left over may match nothing, so "log*" accepts "log".
    while (j < m.size() && m[j] == u'*')
        ++j;
    return j == m.size();
}

// The folder's files and folders (no FIFOs, sockets or devices), in case-insensitive name order:
// readdir has no order of its own.
std::vector<TEntry> ReadFolder(const QString& folder)
{
    std::vector<TEntry> entries;
    DIR* dir = ::opendir(FileNameToBytes(folder).constData());
    // A folder that is missing or may not be read gives an empty list, so a scan passes over it
    // and goes on.
    if (!dir)
        return entries;
    while (const dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
            continue;
        TEntry entry;
        entry.Name = FileNameFromBytes(d->d_name, qsizetype(std::strlen(d->d_name)));
        TFileFacts own;
        // The entry itself is examined first, without following a link, since that is how links
        // are recognised. An entry deleted since readdir returned it fails here and is left out.
        if (!StatFacts(::dirfd(dir), d->d_name, AT_SYMLINK_NOFOLLOW, own))
            continue;
        entry.Link = S_ISLNK(own.Mode);
        if (entry.Link && !StatFacts(::dirfd(dir), d->d_name, 0, entry.Facts))
            continue;  // a dangling link
        if (!entry.Link)
            entry.Facts = own;
        entry.Folder = S_ISDIR(entry.Facts.Mode);
        if (entry.Folder || S_ISREG(entry.Facts.Mode))
            entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    // Names that differ only in case, such as "a.txt" and "A.txt", can lie side by side here. The
    // exact comparison gives them a fixed order, so repeated listings agree.
    std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
        const int c = a.Name.compare(b.Name, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.Name < b.Name;
    });
    return entries;
}

QString WithSlash(const QString& folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// Folder may be left unset, and Scan then skips the match test for it. File must be set, because
// Scan calls it for each matching file without checking.
struct TScanSink {
    std::function<void(const QString& folder, bool anyMatch)> Folder;
    std::function<void(const QString& path, const TFileFacts& facts)> File;
};

// Each folder's matching files, then its subfolders depth first. Folders whose names begin with
// "." are skipped and symlinked folders are not descended, so the scan always ends.
void Scan(const QString& folder, const QString& mask, const TScanSink& sink)
{
    const QString base = WithSlash(folder);
    const QString effectiveMask = mask.isEmpty() ? QStringLiteral("*.*") : mask;
    // The listing is complete and its directory handle closed before any subfolder is entered, so
    // deep trees do not pile up open handles.
    const std::vector<TEntry> entries = ReadFolder(base);
    if (sink.Folder) {
        // Subfolders count as entries here, including those that are not descended, such as links
        // and names beginning with ".".
        const bool anyMatch = std::any_of(entries.begin(), entries.end(),
                                          [&](const TEntry& e) { return WildcardMatch(e.Name, effectiveMask); });
        sink.Folder(base, anyMatch);
    }
    for (const TEntry& e : entries)
        if (!e.Folder && WildcardMatch(e.Name, effectiveMask))
            sink.File(base + e.Name, e.Facts);
    // The mask does not limit the descent: with "*.jpg" the subfolder "trip" is still searched.
    // The rule on leading dots applies to subfolders, not to the folder the scan starts from.
    for (const TEntry& e : entries)
        if (e.Folder && !e.Link && !e.Name.startsWith(u'.'))
            Scan(JoinPath(folder, e.Name), mask, sink);
}

// QChar's own digit test also accepts digits of other scripts, which the comparison of runs by
// code value does not cater for.
bool IsAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

}  // namespace

// Parts below 100 nanoseconds are dropped: 1 second and 500 nanoseconds give 116444736010000005.
int64_t UnixTimeToFileTime(int64_t seconds, int64_t nanoseconds)
{
    return (seconds * 10000000 + kFileTimeUnixEpoch) + nanoseconds / 100;
}

bool RegularFileExists(const QString& path)
{
    TFileFacts facts;
    return StatPath(path, facts) && S_ISREG(facts.Mode);
}

int64_t GetFileSize64(const QString& path)
{
    TFileFacts facts;
    // Checking the type before opening keeps devices and other special files from being opened
    // just to ask their size.
    if (!StatPath(path, facts) || !S_ISREG(facts.Mode))
        return 0;
    const TQueryHandle handle(path);
    // The type is tested again on the descriptor, since the path may name something else by the
    // time it is opened.
    return handle.Facts(facts) && S_ISREG(facts.Mode) ? facts.Size : 0;
}

bool FileTimeToDateTime(int64_t fileTime, QDateTime& dateTime)
{
    if (fileTime < 0)
        return false;
    const int64_t sinceUnix = fileTime - kFileTimeUnixEpoch;
    // Floor division keeps times before 1970 on the right millisecond.
    const int64_t ms = sinceUnix >= 0 ? sinceUnix / 10000 : -((-sinceUnix + 9999) / 10000);
    dateTime = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    return dateTime.isValid();
}

bool GetFileTimes(const QString& path, QDateTime& created, QDateTime& lastAccess, QDateTime& lastWrite)
{
    TFileFacts facts;
    // A folder is sent to GetFolderTimes, so its times come back local rather than in UTC.
    if (StatPath(path, facts) && S_ISDIR(facts.Mode))
        return GetFolderTimes(path, created, lastAccess, lastWrite);
    const TQueryHandle handle(path);
    if (!handle.Facts(facts))
        return false;
    ToDateTimes(facts, created, lastAccess, lastWrite);
    return true;
}

bool GetFolderTimes(const QString& folder, QDateTime& created, QDateTime& lastAccess, QDateTime& lastWrite)
{
    // A folder's own times: what a listing inside it reports first, the folder itself.
    TFileFacts facts;
    if (!StatPath(folder, facts) || !S_ISDIR(facts.Mode))
        return false;
    // Opened and closed just to learn whether the folder can be read; the times come from the stat
    // above.
    DIR* dir = ::opendir(FileNameToBytes(folder).constData());
    if (!dir)
        return false;
    ::closedir(dir);
    if (!ToDateTimes(facts, created, lastAccess, lastWrite))
        return false;
    created = created.toLocalTime();
    lastAccess = lastAccess.toLocalTime();
    lastWrite = lastWrite.toLocalTime();
    return true;
}

QDateTime GetFileModifiedDate(const QString& path)
{
    QDateTime created, lastAccess, lastWrite;
    // The validity test is needed besides the result: a time out of range can leave lastWrite
    // unset although the times were read.
    if (GetFileTimes(path, created, lastAccess, lastWrite) && lastWrite.isValid())
        return lastWrite;
    return QDateTime::currentDateTime();
}

bool DeleteFile(const QString& path)
{
    // unlink removes a link itself and not the file it points to.
    return !path.isEmpty() && ::unlink(FileNameToBytes(path).constData()) == 0;
}

bool ReadFileBytes(const QString& path, QByteArray& bytes, int64_t maxBytes)
{
    try {
        TFileStream file(path, fmOpenRead);
        const int64_t size = file.Size();
        // A limit above the size is not an error: 4096 asked of a 100-byte file reads 100.
        const int64_t count = maxBytes >= 0 ? std::min(size, maxBytes) : size;
        QByteArray read(qsizetype(count), Qt::Uninitialized);
        if (file.Read(read.data(), count) != count)
            return false;
        // The caller's bytes are replaced only after the full count was read, so they keep their
        // old content on failure.
        bytes = std::move(read);
        return true;
    } catch (const EStreamError&) {
        return false;
    }
}

int CompareLogical(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsAsciiDigit(a[i]) && IsAsciiDigit(b[j])) {
            // Digit runs by value: without leading zeros, a longer run is larger, and runs of
            // one length compare digit by digit. No overflow for any length.
            qsizetype ei = i, ej = j;
            while (ei < a.size() && IsAsciiDigit(a[ei]))
                ++ei;
            while (ej < b.size() && IsAsciiDigit(b[ej]))
                ++ej;
            qsizetype si = i, sj = j;
            // Stops before the last digit, so a run of zeros keeps one digit and "000" equals "0".
            while (si < ei - 1 && a[si] == u'0')
                ++si;
            while (sj < ej - 1 && b[sj] == u'0')
                ++sj;
            // In "img10" and "img9" the runs have two digits and one, so "img9" comes first
            // although "1" is below "9".
            if (ei - si != ej - sj)
                return ei - si < ej - sj ? -1 : 1;
            for (; si < ei; ++si, ++sj)
                if (a[si] != b[sj])
                    return a[si] < b[sj] ? -1 : 1;
            // Both positions jump past their runs, which may differ in length: "007" and "7" count
            // as equal so far and the texts behind them decide.
            i = ei;
            j = ej;
            continue;
        }
        const QChar ca = a[i].toCaseFolded(), cb = b[j].toCaseFolded();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // When one text is the beginning of the other, the shorter comes first: "a" before "a1".
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    // Equal as examiners read them ("a01" and "A1"): the exact text decides, so the order is total.
    const int exact = a.compare(b);
    return exact < 0 ? -1 : exact > 0 ? 1 : 0;
}

int CompareStringsLogical(const QStringList& list, int index1, int index2)
{
    return CompareLogical(list.at(index1), list.at(index2));
}

bool GetFolderFileList(const QString& folder, QStringList& list, bool recursive)
{
    list.clear();
    if (recursive) {
        FindFilesRecursive(list, folder, QStringLiteral("*.*"));
        return true;
    }
    const QString base = WithSlash(folder);
    // Takes every file whatever its name, links to files included. A folder that cannot be read
    // leaves the list empty, and the result is still True.
    for (const TEntry& e : ReadFolder(base))
        if (!e.Folder)
            list.append(base + e.Name);
    return true;
}

void FindFilesRecursive(QStringList& list, const QString& folder, const QString& mask)
{
    TScanSink sink;
    sink.File = [&](const QString& path, const TFileFacts&) { list.append(path); };
    Scan(folder, mask, sink);
}

// The three integer lists stay in step with files only if all four have the same length on entry,
// because this call appends and clears nothing.
void FindFilesRecursiveEx(QStringList& files, QStringList& folderNames, TIntList& sizes,
                          TIntList& created, TIntList& modified, const QString& folder,
                          const QString& mask)
{
    TScanSink sink;
    sink.Folder = [&](const QString& base, bool anyMatch) {
        // The base ends with "/", which ExtractLastFolderName allows for. Only the last name is
        // kept, so folders of the same name in different places appear as equal entries.
        if (anyMatch)
            folderNames.append(ExtractLastFolderName(base));
    };
    sink.File = [&](const QString& path, const TFileFacts& facts) {
        files.append(path);
        sizes.Add(facts.Size);
        created.Add(facts.Created);
        modified.Add(facts.Modified);
    };
    Scan(folder, mask, sink);
}
