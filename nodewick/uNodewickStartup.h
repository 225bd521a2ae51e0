#pragma once
// What Nodewick checks and gathers before its main window is usable: its two FFmpeg command-line
// programs, the web service it reports to, and the hardware device types of the FFmpeg libraries.

#include "uInternetHandler.h"

#include <QString>
#include <QStringList>

// The version the update check, the usage records and the About dialog name.
inline constexpr char kNodewickVersion[] = "1.1.0.6";
inline constexpr char kNodewickTitle[] = "Nodewick for FFmpeg";

// Where the running program lies and what it expects there. The defaults describe the running
// program; tests pass a folder of their own.
struct TNodewickStartup {
    QString ProgramFolder;
    // Upper-case MD5 digests of the "ffmpeg" and "ffprobe" delivered with this build.
    QString FFmpegMD5;
    QString FFprobeMD5;
    TInternetSettings Web;

    // The programs delivered with this build, and the web service named in the folder's
    // "WebService.ini".
    static TNodewickStartup ForProgramFolder(const QString& programFolder);
    static TNodewickStartup ForRunningProgram();
};

// The FFmpeg programs' file names in the program folder.
inline constexpr char kFFmpegProgram[] = "ffmpeg";
inline constexpr char kFFprobeProgram[] = "ffprobe";

// Checks that both programs lie in the folder with exactly the expected digests (compared as
// text). '' when they do, else the message to show.
QString CheckFFmpegPrograms(const QString& programFolder, const QString& ffmpegMD5, const QString& ffprobeMD5);

// The names of the hardware device types the FFmpeg libraries were built with, in their order.
QStringList GetHardwareDeviceTypeNames();

// The signed-in user's login name: the password database's, else $USER.
QString GetLoginName();
