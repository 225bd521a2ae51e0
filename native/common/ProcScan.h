#pragma once
// Which processes run, read from /proc without Qt: ids, names, parents and states. Used where a
// process list stands in for the system's process snapshot (the launcher's running check, the
// platform's process list) and where audio is matched to a process tree.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nativecommon {

struct ProcEntry {
    pid_t Pid = 0;
    pid_t ParentPid = 0;
    char State = '?';       // as /proc/PID/stat gives it: R, S, D, Z, ...
    std::string ExePath;    // target of /proc/PID/exe; empty when it cannot be read
    std::string Comm;       // the kernel's name, cut by the kernel at 15 bytes
    std::string Argv0Name;  // file name of argv[0]
};

// The fields of a /proc/PID/stat line that the scan keeps.
struct StatFields {
    std::string Comm;
    char State = '?';
    pid_t ParentPid = 0;
};

// "PID (comm) S PPID ...": the name may itself hold spaces and ")", so it ends at the last ")".
// Nothing when the line does not have that shape.
std::optional<StatFields> ParseStat(std::string_view stat);

// The text after the last '/', or the whole text when it has none.
std::string FileNameOf(std::string_view path);

// The executable's full path (without the kernel's " (deleted)" mark); empty when unreadable,
// as it is for processes of other users.
std::string ExecutablePath(pid_t pid);

// One process, or nothing when it is gone (or /proc cannot be read).
std::optional<ProcEntry> ReadProcess(pid_t pid);

// Every process that can be read now, in /proc's order; empty when /proc cannot be read.
std::vector<ProcEntry> ScanProcesses();

// True when pid is root or a descendant of root, by the parent ids in processes.
bool IsInProcessTree(pid_t pid, pid_t root, const std::vector<ProcEntry>& processes);

// True when the process is alive (not a zombie) and name is its executable's file name, its
// kernel name or its argv[0] file name. ASCII letter case and a trailing ".exe" on either side are
// ignored, so "ffmpeg.exe" finds ffmpeg.
bool MatchesProgramName(const ProcEntry& process, std::string_view name);

// MatchesProgramName over every running process.
bool IsProgramRunning(std::string_view name);

}  // namespace nativecommon
