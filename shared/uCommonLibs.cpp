/*
 * Cleans and joins path texts, checks and creates folders, and decides where the program keeps its
 * settings and temporary files. The decision starts from the program's own folder:
 * ResolveAppFolders asks the probes what kind of drive that is, builds the paths with JoinPath and
 * creates them with ForceFolder. Its short form stores the outcome in the two global paths, which
 * are empty until it has run, so call it before anything reads them.
 */
#include "uCommonLibs.h"

#include "FileNameBytes.h"
#include "MountInfo.h"
#include "SysUtils.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <filesystem>
#include <system_error>

QString AppSettingPath;
QString AppTempPath;

namespace {

const QChar kSeparator = u'/';

}  // namespace

// Cuts every code unit up to 0x20 from both ends, so tabs, line breaks and control characters go
// as well as blanks. A no-break space stays.
QString TrimBlanks(const QString& text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

QString JoinPath(const QString& folder, const QString& name)
{
    QString joined = TrimBlanks(folder);
    if (!joined.endsWith(kSeparator))
        joined += kSeparator;
    joined += TrimBlanks(name);

    QString result;
    result.reserve(joined.size());
    for (qsizetype i = 0; i < joined.size(); ++i) {
        result += joined[i];
        // Skips the second of two separators: "/data/" and "/x" first join to "/data//x" and come
        // out as "/data/x".
        if (joined[i] == kSeparator && i + 1 < joined.size() && joined[i + 1] == kSeparator)
            ++i;
    }
    return result;
}

// "/a/b/" gives "b". A text without a folder part, or just "/", comes back unchanged, so the
// result is empty only for an empty path.
QString ExtractLastFolderName(const QString& path)
{
    QString trimmed = path;
    if (trimmed.endsWith(kSeparator))
        trimmed.chop(1);
    const QStringList parts = trimmed.split(kSeparator);
    if (parts.size() > 1)
        return parts.last().isEmpty() ? path : parts.last();
    return path;
}

QString StripInvalidFileNameChars(const QString& text)
{
    static const QString invalid = QStringLiteral("\\/:*?\"<>|");
    QString result;
    result.reserve(text.size());
    for (const QChar c : text)
        if (!invalid.contains(c))
            result += c;
    return result;
}

// Throws when the path is missing or cannot be read, where FolderExists just returns false. Both
// follow symbolic links, so a link to a folder counts as a folder.
bool IsDirectory(const QString& path)
{
    struct stat info {};
    if (path.isEmpty() || ::stat(FileNameToBytes(path).constData(), &info) != 0)
        throw EInOutError(QStringLiteral("Path not found: \"%1\"").arg(FileNameForDisplay(path)));
    return S_ISDIR(info.st_mode);
}

bool FolderExists(const QString& path)
{
    struct stat info {};
    return !path.isEmpty() && ::stat(FileNameToBytes(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool ForceFolder(const QString& path)
{
    if (FolderExists(path))
        return true;
    if (path.isEmpty())
        return false;
    // The error code keeps create_directories from throwing. The check afterwards decides, so a
    // folder made by another process meanwhile still counts as success.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(FileNameToBytes(path).toStdString()), ignored);
    return FolderExists(path);
}

QString GetApplicationFolder()
{
    // The running program's file by the system's own bytes: the folder the suite runs from may
    // have a name that is not UTF-8.
    char target[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target);
    // readlink adds no terminating zero and cuts long names silently. A full buffer may therefore
    // hold a cut name and is treated like a failure.
    if (n <= 0 || size_t(n) >= sizeof target)
        return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    const QString program = FileNameFromBytes(target, qsizetype(n));
    const qsizetype slash = program.lastIndexOf(u'/');
    // A program directly in the root has its only slash at 0, and left(0) would give an empty
    // folder.
    return slash > 0 ? program.left(slash) : QStringLiteral("/");
}

QString GetSpecialFolder(TSpecialFolder folder)
{
    QStandardPaths::StandardLocation location = QStandardPaths::GenericDataLocation;
    switch (folder) {
    case TSpecialFolder::CommonAppData: location = QStandardPaths::GenericDataLocation; break;
    case TSpecialFolder::AppData: location = QStandardPaths::GenericConfigLocation; break;
    case TSpecialFolder::Desktop: location = QStandardPaths::DesktopLocation; break;
    case TSpecialFolder::Documents: location = QStandardPaths::DocumentsLocation; break;
    case TSpecialFolder::Pictures: location = QStandardPaths::PicturesLocation; break;
    case TSpecialFolder::Videos: location = QStandardPaths::MoviesLocation; break;
    case TSpecialFolder::Music: location = QStandardPaths::MusicLocation; break;
    case TSpecialFolder::Downloads: location = QStandardPaths::DownloadLocation; break;
    case TSpecialFolder::Home: location = QStandardPaths::HomeLocation; break;
    case TSpecialFolder::Temp: location = QStandardPaths::TempLocation; break;
    }
    QString result = QStandardPaths::writableLocation(location);
    // The length check keeps the root folder "/" from becoming empty.
    while (result.size() > 1 && result.endsWith(kSeparator))
        result.chop(1);
    return result;
}

QString GetDesktopFolder()
{
    return GetSpecialFolder(TSpecialFolder::Desktop);
}

bool IsOnWindowsDrive(const QString& path)
{
    return !path.isEmpty() && platform::IsOnRootFileSystem(path);
}

bool IsCDROMDrive(const QString& path)
{
    return !path.isEmpty() && platform::IsOnReadOnlyMedium(path);
}

// On the system drive the data folder is used; on another writable drive the settings stay beside
// the program. On a read-only medium the caller's writable folder is taken, and without one the
// data folder serves as a stopgap and the result is false.
bool ResolveAppFolders(const QString& programFolder, TAppFolders& folders,
                       const QString& writableFolder, const TAppFolderProbes& probes)
{
    const QString suiteFolder = QStringLiteral("Merrowdale, LLC/Varnholt");
    const auto dataFolder = [&]() -> QString {
        // Without a data folder the join would name a folder at the root of the file system.
        const QString base = probes.DataFolder();
        return base.isEmpty() ? QString() : JoinPath(base, suiteFolder);
    };
    bool chosen = true;
    if (probes.IsOnSystemDrive(programFolder))
        folders.AppSettingPath = dataFolder();
    else if (!probes.IsReadOnlyMedium(programFolder))
        folders.AppSettingPath = JoinPath(programFolder, QStringLiteral("AppSettings"));
    else if (!writableFolder.isEmpty())
        folders.AppSettingPath = JoinPath(writableFolder, QStringLiteral("AppSettings"));
    else {
        folders.AppSettingPath = dataFolder();
        chosen = false;
    }
    // With no data folder there is nowhere to save: both paths are left empty and nothing is
    // created.
    if (folders.AppSettingPath.isEmpty()) {
        folders.AppTempPath.clear();
        return false;
    }
    folders.AppTempPath = JoinPath(folders.AppSettingPath, QStringLiteral("Temp"));

    // Both are created even when the rule fell back, so the program can still save somewhere.
    const bool settingsMade = ForceFolder(folders.AppSettingPath);
    const bool tempMade = ForceFolder(folders.AppTempPath);
    return chosen && settingsMade && tempMade;
}

bool ResolveAppFolders(const QString& writableFolder)
{
    TAppFolders folders;
    const bool ok = ResolveAppFolders(GetApplicationFolder(), folders, writableFolder);
    // The globals are set even when the result is false, so they may then hold the stopgap folders
    // or be empty.
    AppSettingPath = folders.AppSettingPath;
    AppTempPath = folders.AppTempPath;
    return ok;
}
