#pragma once
// Free routines every program compiles in: paths and folders, the settings-folder rule, and
// (further down as they are added) file, digest, stream and text routines.
//
// Paths use "/". Windows ideas map to Linux as follows: the "Windows drive" is the system's root
// file system, a "CD-ROM drive" is a read-only or ISO 9660/UDF mount, and the machine-wide
// application-data folder is the per-user data folder (XDG data home).

#include <QString>
#include <functional>

// Path joining: both texts lose leading and trailing blanks and control characters, the folder
// gets one "/" at its end when it has none, and each doubled "/" becomes one in a single
// left-to-right pass (three in a row become two).
QString JoinPath(const QString& folder, const QString& name);

// The last folder name of a path ("a/b/c/" -> "c").
QString ExtractLastFolderName(const QString& path);

// Removes \ / : * ? " < > | so that names stay valid on every drive examiners exchange.
QString StripInvalidFileNameChars(const QString& text);

// True when the path is a folder; raises EInOutError when the path does not exist.
bool IsDirectory(const QString& path);

bool FolderExists(const QString& path);

// Creates the folder and every missing parent; True when the folder exists afterwards.
bool ForceFolder(const QString& path);

// Folder of the running program, without a trailing "/".
QString GetApplicationFolder();

// The suite's known folders.
enum class TSpecialFolder {
    CommonAppData,  // per-user data folder; the suite keeps "Merrowdale, LLC" below it
    AppData,        // per-user configuration folder
    Desktop,
    Documents,
    Pictures,
    Videos,
    Music,
    Downloads,
    Home,
    Temp,
};

// The folder's path, '' when the system does not know it.
QString GetSpecialFolder(TSpecialFolder folder);
QString GetDesktopFolder();

// True when the path lies on the system's root file system (an installed program).
bool IsOnWindowsDrive(const QString& path);
// True when the path lies on read-only media: a read-only mount or an ISO 9660/UDF disc.
bool IsCDROMDrive(const QString& path);

// The checks ResolveAppFolders asks of the system; a test replaces them to drive every branch.
struct TAppFolderProbes {
    std::function<bool(const QString&)> IsOnSystemDrive = IsOnWindowsDrive;
    std::function<bool(const QString&)> IsReadOnlyMedium = IsCDROMDrive;
    std::function<QString()> DataFolder = [] { return GetSpecialFolder(TSpecialFolder::CommonAppData); };
};

struct TAppFolders {
    QString AppSettingPath;  // where the settings file lies
    QString AppTempPath;     // "Temp" below it
};

// The settings-folder rule. programFolder is the running program's folder; writableFolder, when
// known, is a writable folder of the drive the suite runs from (used when the program runs from
// read-only media). Both folders are created. True when the rule found a folder of its own
// choice and both folders exist.
bool ResolveAppFolders(const QString& programFolder, TAppFolders& folders,
                       const QString& writableFolder = {}, const TAppFolderProbes& probes = {});

// The process-wide folders of the running program, set by ResolveAppFolders() below.
extern QString AppSettingPath;
extern QString AppTempPath;
// Resolves the running program's folders into AppSettingPath and AppTempPath.
bool ResolveAppFolders(const QString& writableFolder = {});
