/*
 * Turns the entries of the native process scan into records with Qt strings, and hands the
 * question whether a program runs to that scan's own name matching.
 */
#include "ProcessList.h"

#include "ProcScan.h"

namespace platform {

QList<ProcessInfo> RunningProcesses()
{
    QList<ProcessInfo> processes;
    for (const nativecommon::ProcEntry& entry : nativecommon::ScanProcesses()) {
        ProcessInfo p;
        p.Pid = entry.Pid;
        p.State = entry.State;
        // The path is cut to its file name before the locale's decoding.
        p.ExeName = QString::fromLocal8Bit(nativecommon::FileNameOf(entry.ExePath));
        p.Comm = QString::fromUtf8(entry.Comm);
        p.Argv0Name = QString::fromLocal8Bit(entry.Argv0Name);
        processes.append(p);
    }
    return processes;
}

bool IsProcessRunning(const QString& exeName)
{
    return nativecommon::IsProgramRunning(exeName.toLocal8Bit().toStdString());
}

}  // namespace platform
