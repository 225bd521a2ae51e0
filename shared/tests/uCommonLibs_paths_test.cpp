/*
 * Pins down how the shared path and folder helpers treat odd input: doubled separators, blanks,
 * empty text, missing paths and files in the way. The text helpers run through tables of input and
 * expected output, while the folder tests work on real files in a temporary folder. The rule that
 * picks the settings folder is driven through replaceable probes, so each branch can be reached
 * without the matching drive. One last test runs the parameterless form, which fills the
 * process-wide paths, and redirects the data folder through the environment first.
 */
#include "uCommonLibs.h"

#include "SysUtils.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>

namespace {

// One row of a table. Helpers with a single argument leave b null, and their loops never read it.
struct TextCase {
    const char* a;
    const char* b;
    const char* expected;
};

TEST(JoinPath, JoinsWithOneSeparatorAndTrims)
{
    // The rows fit a rule of adding a slash only if the trimmed folder lacks one, then halving
    // each pair of slashes in a single pass. "/data" with "//clip.mp4" gives three slashes and so
    // two, while "/data//" with "clip.mp4" has just two and ends with one. Trimming takes control
    // characters such as \x01 as well as blanks.
    const TextCase cases[] = {
        {"/data", "clip.mp4", "/data/clip.mp4"},
        {"/data/", "clip.mp4", "/data/clip.mp4"},
        {"  /data/ ", "/clip.mp4", "/data/clip.mp4"},
        {"\t/data\n", "\r clip.mp4\x01", "/data/clip.mp4"},
        {"/data//", "clip.mp4", "/data/clip.mp4"},
        {"/data", "//clip.mp4", "/data//clip.mp4"},   // three in a row become two
        {"/data//", "//clip.mp4", "/data//clip.mp4"}, // four become two
        {"/a//b", "c", "/a/b/c"},
        {"", "clip.mp4", "/clip.mp4"},
        {"/data", "", "/data/"},
        {"", "", "/"},
        {"relative", "sub/name", "relative/sub/name"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(JoinPath(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), QString::fromUtf8(c.expected))
            << '"' << c.a << "\" + \"" << c.b << '"';
}

TEST(JoinPath, KeepsNonAsciiNames)
{
    EXPECT_EQ(JoinPath(QString::fromUtf8("/Beweis  "), QString::fromUtf8(" Überwachung 1.mp4")),
              QString::fromUtf8("/Beweis/Überwachung 1.mp4"));
}

TEST(ExtractLastFolderName, TakesTheLastPart)
{
    // One trailing slash is dropped before the last part is taken, so "/cases/2026/camera/" still
    // gives "camera". If that leaves an empty last part or no other separator, the input comes
    // back unchanged, slashes included.
    const TextCase cases[] = {
        {"/cases/2026/camera", nullptr, "camera"},
        {"/cases/2026/camera/", nullptr, "camera"},
        {"/cases/2026/camera//", nullptr, "/cases/2026/camera//"},  // empty last part: whole text
        {"camera", nullptr, "camera"},
        {"camera/", nullptr, "camera/"},                             // one part: whole text
        {"/", nullptr, "/"},
        {"", nullptr, ""},
        {"/camera", nullptr, "camera"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(ExtractLastFolderName(QString::fromUtf8(c.a)), QString::fromUtf8(c.expected)) << c.a;
}

TEST(StripInvalidFileNameChars, RemovesTheNineCharacters)
{
    // The characters are removed, not replaced, so "12:30:15" becomes "123015" and different
    // inputs can end up with the same name. A name made up only of such characters becomes empty,
    // which a caller has to expect.
    const TextCase cases[] = {
        {"a\\b/c:d*e?f\"g<h>i|j", nullptr, "abcdefghij"},
        {"Case 12 - Camera 3.mp4", nullptr, "Case 12 - Camera 3.mp4"},
        {"\\/:*?\"<>|", nullptr, ""},
        {"", nullptr, ""},
        {"12:30:15", nullptr, "123015"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(StripInvalidFileNameChars(QString::fromUtf8(c.a)), QString::fromUtf8(c.expected)) << c.a;
}

class FolderTest : public vtest::TempDirTest {};

TEST_F(FolderTest, IsDirectoryRaisesForAMissingPath)
{
    vtest::WriteFile(TempPath("file.bin"), "x");
    EXPECT_TRUE(IsDirectory(TempPath()));
    EXPECT_FALSE(IsDirectory(TempPath("file.bin")));
    // A missing path is an error here, not a plain false, so callers must know that the path
    // exists or catch EInOutError.
    EXPECT_THROW(IsDirectory(TempPath("missing")), EInOutError);
    EXPECT_THROW(IsDirectory(QString()), EInOutError);
}

TEST_F(FolderTest, ForceFolderCreatesEveryLevel)
{
    // Four levels, none of which exists yet, with a blank and a non-ASCII letter among the names.
    const QString deep = TempPath("a/b/c d/é");
    EXPECT_FALSE(FolderExists(deep));
    EXPECT_TRUE(ForceFolder(deep));
    EXPECT_TRUE(FolderExists(deep));
    EXPECT_TRUE(ForceFolder(deep));  // already there
    EXPECT_TRUE(ForceFolder("/"));
}

TEST_F(FolderTest, ForceFolderReportsAFolderItCouldNotCreate)
{
    // Tests run as root, so a permission bit proves nothing: a regular file in the way does.
    vtest::WriteFile(TempPath("plain"), "not a folder");
    EXPECT_FALSE(ForceFolder(TempPath("plain/sub")));
    // The path exists but is a file. Existence alone must not count as success, or callers would
    // go on to write into a folder that is not there.
    EXPECT_FALSE(ForceFolder(TempPath("plain")));
    EXPECT_FALSE(FolderExists(TempPath("plain/sub")));
    EXPECT_FALSE(ForceFolder(QString()));
}

TEST(SpecialFolders, AreAbsoluteWithoutTrailingSeparator)
{
    for (TSpecialFolder id : {TSpecialFolder::CommonAppData, TSpecialFolder::Desktop, TSpecialFolder::Home}) {
        const QString folder = GetSpecialFolder(id);
        ASSERT_FALSE(folder.isEmpty());
        EXPECT_TRUE(QDir::isAbsolutePath(folder)) << folder.toStdString();
        // The length test lets a bare "/" pass, since the root cannot lose its only separator.
        EXPECT_FALSE(folder.size() > 1 && folder.endsWith('/')) << folder.toStdString();
    }
    EXPECT_EQ(GetDesktopFolder(), GetSpecialFolder(TSpecialFolder::Desktop));
}

TEST(ApplicationFolder, IsTheFolderOfTheTestProgram)
{
    const QString folder = GetApplicationFolder();
    EXPECT_TRUE(FolderExists(folder));
    EXPECT_FALSE(folder.endsWith('/'));
    // On Linux this link names the running executable, which gives a second source for the folder
    // that does not depend on the helper.
    EXPECT_EQ(QFileInfo(QFile::symLinkTarget("/proc/self/exe")).path(), folder);
}

TEST(DriveTests, EmptyPathIsNeither)
{
    EXPECT_FALSE(IsOnWindowsDrive(QString()));
    EXPECT_FALSE(IsCDROMDrive(QString()));
    EXPECT_TRUE(IsOnWindowsDrive("/"));
    EXPECT_FALSE(IsCDROMDrive(QDir::tempPath()));
}

// Drives every branch of the settings-folder rule in a private folder with stand-in probes.
class ResolveAppFoldersTest : public vtest::TempDirTest {
protected:
    // The flags are captured by value, so the probes stay valid after this call returns.
    // DataFolder captures the fixture itself and must not outlive the test. The first two probes
    // ignore the path they are asked about.
    TAppFolderProbes Probes(bool onSystemDrive, bool readOnly) const
    {
        TAppFolderProbes probes;
        probes.IsOnSystemDrive = [=](const QString&) { return onSystemDrive; };
        probes.IsReadOnlyMedium = [=](const QString&) { return readOnly; };
        probes.DataFolder = [this] { return TempPath("data"); };
        return probes;
    }
};

TEST_F(ResolveAppFoldersTest, EveryBranch)
{
    // The system drive is decided first and leads to the data folder, whatever the read-only flag
    // says. Off that drive, a writable medium keeps its settings beside the program, and a
    // read-only one uses the writable folder if one is given.
    struct Case {
        const char* name;
        bool onSystemDrive, readOnly;
        const char* writable;
        const char* expectedSettings;
        bool expectedResult;
    } cases[] = {
        {"installed", true, false, "", "data/Merrowdale, LLC/Varnholt", true},
        {"installed, read-only flag ignored", true, true, "", "data/Merrowdale, LLC/Varnholt", true},
        {"removable drive", false, false, "", "program/AppSettings", true},
        {"disc with a writable folder", false, true, "writable", "writable/AppSettings", true},
        {"disc without one", false, true, "", "data/Merrowdale, LLC/Varnholt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from an empty folder. Otherwise folders made by an earlier row would
        // satisfy the existence checks of a later one.
        QDir(TempPath()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(TempPath("program")));
        const QString writable = *c.writable ? TempPath(c.writable) : QString();
        TAppFolders folders;
        // In the last row the result is false although both folders are created in the data
        // folder, as the checks below show. False therefore does not mean that the paths are
        // unusable.
        EXPECT_EQ(ResolveAppFolders(TempPath("program"), folders, writable, Probes(c.onSystemDrive, c.readOnly)),
                  c.expectedResult);
        EXPECT_EQ(folders.AppSettingPath, TempPath(c.expectedSettings));
        EXPECT_EQ(folders.AppTempPath, TempPath(c.expectedSettings) + "/Temp");
        EXPECT_TRUE(FolderExists(folders.AppSettingPath));
        EXPECT_TRUE(FolderExists(folders.AppTempPath));
    }
}

TEST_F(ResolveAppFoldersTest, FailsWhenTheFoldersCannotBeCreated)
{
    vtest::WriteFile(TempPath("program"), "a file where the program folder's AppSettings would go");
    TAppFolders folders;
    // These probes choose the folder beside the program, where a regular file blocks creation.
    EXPECT_FALSE(ResolveAppFolders(TempPath("program"), folders, {}, Probes(false, false)));
    EXPECT_FALSE(FolderExists(folders.AppSettingPath));
}

TEST_F(ResolveAppFoldersTest, FailsWithoutADataFolderInsteadOfWritingAtTheRoot)
{
    TAppFolderProbes probes = Probes(true, false);
    // JoinPath turns an empty first part into a leading slash, so joining onto an empty data
    // folder would give a path at the root. The call must fail before that and leave both paths
    // empty.
    probes.DataFolder = [] { return QString(); };
    TAppFolders folders;
    EXPECT_FALSE(ResolveAppFolders(TempPath("program"), folders, {}, probes));
    EXPECT_TRUE(folders.AppSettingPath.isEmpty());
    EXPECT_TRUE(folders.AppTempPath.isEmpty());
}

class ResolveAppFoldersGlobal : public vtest::TempDirTest {};

TEST_F(ResolveAppFoldersGlobal, SetsTheProcessFolders)
{
    // Whatever branch this machine's build folder takes, both folders must exist afterwards;
    // the per-user data folder is pointed into the test's own folder.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", TempPath().toUtf8());
    // The result is not checked because it depends on the drive that holds the build. The variable
    // has to be set before this call, as the data folder may be looked up during it.
    ResolveAppFolders();
    qputenv("XDG_DATA_HOME", saved);
    EXPECT_FALSE(AppSettingPath.isEmpty());
    EXPECT_EQ(AppTempPath, AppSettingPath + "/Temp");
    EXPECT_TRUE(FolderExists(AppSettingPath));
    EXPECT_TRUE(FolderExists(AppTempPath));
}

}  // namespace
