#pragma once
// Which programs are running, from /proc (through the native process scan).

#include <QList>
#include <QString>

#include <cstdint>

namespace platform {

struct ProcessInfo {
    int64_t Pid = 0;
    char State = '?';    // as /proc/PID/stat gives it: R, S, D, Z, ...
    QString ExeName;     // file name of /proc/PID/exe ('' when not readable)
    QString Comm;        // the kernel's name, cut at 15 characters
    QString Argv0Name;   // file name of argv[0]
};

QList<ProcessInfo> RunningProcesses();

// True when a live process (not a zombie) has this name as its executable's file name, its
// kernel name or its argv[0] file name. Letter case and a trailing ".exe" are ignored, so
// "ffmpeg.exe" finds ffmpeg.
bool IsProcessRunning(const QString& exeName);

}  // namespace platform
