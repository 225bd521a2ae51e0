/*
 * Collects what start-up needs: the program folder, the expected digests of the two FFmpeg
 * programs, the web settings, the hardware device types and the login name. ForRunningProgram only
 * supplies the folder to ForProgramFolder, which fills the record. The record's folder and digests
 * match the parameters of CheckFFmpegPrograms. The functions here keep no state between calls.
 */
#include "uNodewickStartup.h"

#include "uCommonLibs.h"
#include "uFFmpegDigests.h"

#include <QFile>

#include <pwd.h>
#include <unistd.h>

extern "C" {
#include <libavutil/hwcontext.h>
}

TNodewickStartup TNodewickStartup::ForRunningProgram()
{
    return ForProgramFolder(GetApplicationFolder());
}

TNodewickStartup TNodewickStartup::ForProgramFolder(const QString& programFolder)
{
    TNodewickStartup startup;
    startup.ProgramFolder = programFolder;
    startup.FFmpegMD5 = QString::fromLatin1(kFFmpegDigest);
    startup.FFprobeMD5 = QString::fromLatin1(kFFprobeDigest);
    startup.Web = TInternetSettings::Load(JoinPath(startup.ProgramFolder, "WebService.ini"));
    return startup;
}

QString CheckFFmpegPrograms(const QString& programFolder, const QString& ffmpegMD5, const QString& ffprobeMD5)
{
    // The messages keep the names the examiners know from the program's other editions.
    struct TProgram {
        const char* FileName;
        const QString& Expected;
        const char* Missing;
        const char* Incorrect;
    };
    const TProgram programs[] = {
        {kFFmpegProgram, ffmpegMD5, "FFmpeg.exe file is missing!", "FFmpeg.exe file is incorrect version!"},
        {kFFprobeProgram, ffprobeMD5, "FFprobe.exe file is missing!", "FFprobe.exe file is incorrect version!"},
    };
    // ffmpeg is examined before ffprobe and the first problem ends the check, so one message is
    // returned even when both fail.
    for (const TProgram& program : programs) {
        const QString path = JoinPath(programFolder, program.FileName);
        if (!QFile::exists(path))
            return program.Missing;
        if (GetFileMD5(path) != program.Expected)
            return program.Incorrect;
    }
    return {};
}

QStringList GetHardwareDeviceTypeNames()
{
    QStringList names;
    // AV_HWDEVICE_TYPE_NONE both starts the iteration and marks its end.
    for (AVHWDeviceType type = av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE); type != AV_HWDEVICE_TYPE_NONE;
         type = av_hwdevice_iterate_types(type))
        names << QString::fromLatin1(av_hwdevice_get_type_name(type));
    return names;
}

QString GetLoginName()
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A missing entry also returns 0, so found is tested too. The name lies in buffer and is
    // copied before that goes.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return qEnvironmentVariable("USER");
}
