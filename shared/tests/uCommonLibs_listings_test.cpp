/*
 * Checks the folder scans and the size and time functions on a small tree that SetUp builds anew
 * for each test. The tree mixes plain files with a dot file, a dot folder, an empty folder,
 * symbolic links and a fifo, so each expected list also shows what a scan leaves out. Expected
 * sizes and times come from the known contents, from touch, or from Python and stat reading the
 * same files.
 */
#include "uCommonLibs.h"

#include "UIntList.h"
#include "TestSupport.h"

#include <QDir>

#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class Listings : public vtest::TempDirTest {
protected:
    // The base class goes first because the tree is placed under its TempPath. A failed ASSERT in
    // here makes gtest skip the test body, so no test runs on half a tree.
    void SetUp() override
    {
        vtest::TempDirTest::SetUp();
        root = TempPath("tree");
        for (const char* folder : {"Sub0/deeper", "sub1", ".git", "empty", "onlydir/inner"})
            ASSERT_TRUE(QDir().mkpath(root + "/" + folder));
        // All sizes differ, so a size list in the wrong order cannot pass by chance.
        const std::pair<const char*, int> files[] = {
            {"b.txt", 3}, {"A.txt", 10}, {".hidden", 1}, {"c10.mp4", 100}, {"c9.MP4", 90},
            {"Sub0/y.bin", 7}, {"Sub0/deeper/z.mp4", 5}, {"sub1/x.bin", 0}, {".git/config", 4},
            {"onlydir/inner/w.txt", 2}};
        for (const auto& [name, size] : files)
            vtest::WriteFile(root + "/" + name, QByteArray(size, 'v'));
        // Link targets are relative to the folder holding the link, so this one leads to the
        // parent of the tree. A scan that followed it would come back into the tree again and
        // again.
        ASSERT_EQ(::symlink("..", QFile::encodeName(root + "/loop").constData()), 0);  // points upward
        ASSERT_EQ(::symlink("b.txt", QFile::encodeName(root + "/linkfile").constData()), 0);
        ASSERT_EQ(::symlink("gone", QFile::encodeName(root + "/dangling").constData()), 0);
        ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/fifo").constData(), 0600), 0);
    }

    QStringList Paths(const QStringList& names) const
    {
        QStringList paths;
        for (const QString& n : names)
            paths.append(root + "/" + n);
        return paths;
    }

    QString root;
};

TEST_F(Listings, RecursiveScanOrderSkipsDotFoldersLinksAndFifos)
{
    // A folder's files come before its subfolders, and names sort without regard to case: onlydir,
    // Sub0, sub1. Digits compare as characters, which puts c10 before c9. The dot file is listed
    // though the dot folder is skipped, and of the links only the one to an existing file appears.
    const QStringList all = Paths({".hidden", "A.txt", "b.txt", "c10.mp4", "c9.MP4", "linkfile",
                                   "onlydir/inner/w.txt", "Sub0/y.bin", "Sub0/deeper/z.mp4", "sub1/x.bin"});
    // The entry already in the list must survive, as the scan appends.
    QStringList list{"kept"};
    FindFilesRecursive(list, root, "");
    EXPECT_EQ(list, QStringList{"kept"} + all);

    list.clear();
    FindFilesRecursive(list, root + "/", "*.MP4");  // masks ignore case
    EXPECT_EQ(list, Paths({"c10.mp4", "c9.MP4", "Sub0/deeper/z.mp4"}));
    list.clear();
    // The question mark stands for exactly one character.
    FindFilesRecursive(list, root, "?.txt");
    EXPECT_EQ(list, Paths({"A.txt", "b.txt", "onlydir/inner/w.txt"}));
    list.clear();
    FindFilesRecursive(list, root, "*");  // names without a dot match too
    EXPECT_EQ(list, all);

    // Unlike FindFilesRecursive, this replaces the contents: the list still holds the result of
    // the last scan and must not come out doubled.
    EXPECT_TRUE(GetFolderFileList(root, list, true));
    EXPECT_EQ(list, all);
    EXPECT_TRUE(GetFolderFileList(root, list, false));
    EXPECT_EQ(list, Paths({".hidden", "A.txt", "b.txt", "c10.mp4", "c9.MP4", "linkfile"}));
    // A missing folder is reported as success with an empty list.
    EXPECT_TRUE(GetFolderFileList(TempPath("missing"), list, true));
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(Listings, ExtendedScanListsAlignWithStat)
{
    // Known modification times, to the nanosecond, as touch sets them.
    ASSERT_EQ(vtest::RunProcess("touch", {"-m", "-d", "2021-03-04 05:06:07.123456789 UTC", root + "/A.txt"}).exitCode, 0);
    ASSERT_EQ(vtest::RunProcess("touch", {"-m", "-d", "1999-12-31 23:59:59.5 UTC", root + "/Sub0/y.bin"}).exitCode, 0);

    QStringList files, folders;
    TIntList sizes, created, modified;
    FindFilesRecursiveEx(files, folders, sizes, created, modified, root, "*.*");
    // Bare folder names in the order of the scan. "onlydir" holds no file of its own, only
    // "inner", and is listed all the same.
    EXPECT_EQ(folders, (QStringList{"tree", "onlydir", "inner", "Sub0", "deeper", "sub1"}));  // "empty" has no entry
    // Ten includes "linkfile", so "*.*" also takes names without a dot.
    ASSERT_EQ(files.size(), 10);
    ASSERT_EQ(sizes.Count(), 10);
    ASSERT_EQ(created.Count(), 10);
    ASSERT_EQ(modified.Count(), 10);

    // Whole-number arithmetic keeps the full precision: nanoseconds become units of 100 ns, then
    // the span from 1601 to 1970 is added. os.stat follows links, so "linkfile" reports the size
    // of b.txt.
    const auto python = vtest::RunProcess(
        "python3", QStringList{"-c",
                               "import os,sys\n"
                               "for p in sys.argv[1:]:\n"
                               "    s = os.stat(p)\n"
                               "    print(s.st_size, s.st_mtime_ns // 100 + 116444736000000000)"} + files);
    ASSERT_EQ(python.exitCode, 0);
    const QList<QByteArray> lines = python.standardOutput.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 10);
    for (int k = 0; k < 10; ++k) {
        SCOPED_TRACE(files[k].toStdString());
        const QList<QByteArray> fields = lines[k].split(' ');
        EXPECT_EQ(sizes[k], fields[0].toLongLong());
        EXPECT_EQ(modified[k], fields[1].toLongLong());
        EXPECT_EQ(GetFileSize64(files[k]), sizes[k]);
        // Birth time where the file system keeps one (stat's %W), else the modification time.
        const qint64 birth = vtest::RunProcess("stat", {"-c", "%W", files[k]}).standardOutput.trimmed().toLongLong();
        // The division drops the fraction of a second, since stat prints whole seconds;
        // 11644473600 is the number of seconds from 1601 to 1970.
        if (birth > 0)
            EXPECT_EQ(created[k] / 10000000 - 11644473600, birth);
        else
            EXPECT_EQ(created[k], modified[k]);
    }
    // Index 1, as .hidden sorts first. 1614834367 + 11644473600 = 13259307967 seconds, followed by
    // 1234567 units of 100 ns; the last 89 ns are cut off.
    EXPECT_EQ(modified[1], 132593079671234567);  // A.txt

    files.clear();
    folders.clear();
    TIntList s2, c2, m2;
    FindFilesRecursiveEx(files, folders, s2, c2, m2, root, "*.mp4");
    // Sub0 is absent: neither y.bin nor the folder "deeper" in it fits the mask.
    EXPECT_EQ(folders, (QStringList{"tree", "deeper"}));
    EXPECT_EQ(files, Paths({"c10.mp4", "c9.MP4", "Sub0/deeper/z.mp4"}));
    EXPECT_EQ(s2.GetList(), "100,90,5");
}

TEST_F(Listings, SizesOfMissingPathsFoldersAndSpecialFiles)
{
    // Missing paths, folders and fifos all give 0, so the result alone does not tell them from an
    // empty file.
    EXPECT_EQ(GetFileSize64(root + "/missing"), 0);
    EXPECT_EQ(GetFileSize64(root), 0);
    EXPECT_EQ(GetFileSize64(root + "/fifo"), 0);  // and does not wait for a writer
    EXPECT_EQ(GetFileSize64(root + "/A.txt"), 10);
    EXPECT_EQ(GetFileSize64(root + "/linkfile"), 3);
    EXPECT_EQ(GetFileSize64(""), 0);

    // A missing file gets the current time as its date; a second of slack on both sides absorbs
    // the clock moving between the calls.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QDateTime missing = GetFileModifiedDate(root + "/missing");
    EXPECT_GE(missing, before);
    EXPECT_LE(missing, QDateTime::currentDateTime().addSecs(1));
    QDateTime c, a, w;
    EXPECT_FALSE(GetFileTimes(root + "/missing", c, a, w));
    EXPECT_FALSE(GetFolderTimes(root + "/A.txt", c, a, w));
}

TEST_F(Listings, FileTimesInUtcAndFolderTimesInLocalTime)
{
    // A POSIX TZ offset is what must be added to local time to reach UTC, hence the minus sign for
    // a zone in the east.
    qputenv("TZ", "VHT-5:30");  // five and a half hours east of UTC, no daylight saving
    ::tzset();
    ASSERT_EQ(vtest::RunProcess("touch", {"-d", "@1614834367", root + "/A.txt", root + "/sub1"}).exitCode, 0);

    QDateTime created, accessed, written;
    ASSERT_TRUE(GetFileTimes(root + "/A.txt", created, accessed, written));
    // The time spec needs its own check because QDateTime compares instants: equal values may
    // still be in different zones.
    EXPECT_EQ(written.timeSpec(), Qt::UTC);
    EXPECT_EQ(written.toString("yyyy-MM-dd hh:mm:ss"), "2021-03-04 05:06:07");
    EXPECT_EQ(accessed, written);
    EXPECT_EQ(GetFileModifiedDate(root + "/A.txt"), written);

    ASSERT_TRUE(GetFileTimes(root + "/sub1", created, accessed, written));
    EXPECT_EQ(written.timeSpec(), Qt::LocalTime);
    // 05:06:07 UTC plus 5:30 hours; the next check confirms that the instant itself is unchanged.
    EXPECT_EQ(written.toString("yyyy-MM-dd hh:mm:ss"), "2021-03-04 10:36:07");
    EXPECT_EQ(written.toSecsSinceEpoch(), 1614834367);

    QDateTime converted;
    // 999999999 ns must end as 999 ms, cut off and not rounded up into the next second.
    EXPECT_TRUE(FileTimeToDateTime(UnixTimeToFileTime(1614834367, 999999999), converted));
    EXPECT_EQ(converted.toMSecsSinceEpoch(), 1614834367999);
    // Zero is a valid time, the start of 1601; negative values are refused.
    EXPECT_TRUE(FileTimeToDateTime(0, converted));
    EXPECT_EQ(converted.toString(Qt::ISODate), "1601-01-01T00:00:00Z");
    EXPECT_FALSE(FileTimeToDateTime(-1, converted));
}

}  // namespace
