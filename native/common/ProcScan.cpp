/*
 * Reads process facts from /proc with plain system calls and answers questions about them.
 * ScanProcesses walks the numeric directories and has ReadProcess build one entry from the stat,
 * exe and cmdline files of each. MatchesProgramName and IsInProcessTree work on entries already
 * read, so a caller can take one scan and ask it many questions, while IsProgramRunning takes a
 * fresh scan per call. Nothing is cached or shared between calls. A process may end at any moment,
 * so a failed read gives an empty or missing result.
 */
#include "ProcScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace nativecommon {

namespace {

// The first bytes of a small /proc file (stat, cmdline); empty when it cannot be read.
std::string ReadSmallFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A process that ended since its directory was listed ends up here too, so callers take empty
    // text as an ordinary result.
    if (fd < 0)
        return {};
    std::string text(4096, '\0');
    size_t filled = 0;
    // One read may return less than the file holds, so reading goes on until the end, an error or
    // 4096 bytes. An error keeps what was read before it.
    for (;;) {
        const ssize_t got = read(fd, text.data() + filled, text.size() - filled);
        if (got <= 0)
            break;
        filled += static_cast<size_t>(got);
        if (filled == text.size())
            break;
    }
    close(fd);
    text.resize(filled);
    return text;
}

std::string ProcPath(pid_t pid, const char* leaf)
{
    return "/proc/" + std::to_string(pid) + "/" + leaf;
}

std::string_view Trimmed(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Only the name is lowered, as the suffix is already lower case: "Game.EXE" gives "Game". A bare
// ".exe" gives an empty view.
std::string_view WithoutExe(std::string_view name)
{
    constexpr std::string_view exe = ".exe";
    if (name.size() >= exe.size()) {
        const std::string_view tail = name.substr(name.size() - exe.size());
        if (std::equal(tail.begin(), tail.end(), exe.begin(), [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b;
            }))
            return name.substr(0, name.size() - exe.size());
    }
    return name;
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

// In "7 (a) b) S 1 0" the first "(" is at 2 and the last ")" at 7, so the name is "a) b", the
// state "S" and the parent 1. The length test comes before the indexing, which reads up to three
// characters past the ")".
std::optional<StatFields> ParseStat(std::string_view stat)
{
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    // After the name: " S PPID ..."
    if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
        close + 4 > stat.size() || stat[close + 1] != ' ' || stat[close + 3] != ' ')
        return std::nullopt;
    StatFields fields;
    fields.Comm.assign(stat.substr(open + 1, close - open - 1));
    fields.State = stat[close + 2];
    const std::string_view rest = stat.substr(close + 4);
    int parent = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), parent);
    if (error != std::errc() || end == rest.data())
        return std::nullopt;
    fields.ParentPid = parent;
    return fields;
}

std::string FileNameOf(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ExecutablePath(pid_t pid)
{
    std::string target(4096, '\0');
    const ssize_t length = readlink(ProcPath(pid, "exe").c_str(), target.data(), target.size());
    // readlink cuts a long target without an error and adds no terminator, so a completely filled
    // buffer counts as unreadable.
    if (length <= 0 || static_cast<size_t>(length) >= target.size())
        return {};
    target.resize(static_cast<size_t>(length));
    constexpr std::string_view deleted = " (deleted)";
    if (target.ends_with(deleted))
        target.resize(target.size() - deleted.size());
    return target;
}

std::optional<ProcEntry> ReadProcess(pid_t pid)
{
    const std::optional<StatFields> stat = ParseStat(ReadSmallFile(ProcPath(pid, "stat")));
    if (!stat)
        return std::nullopt;  // gone meanwhile
    ProcEntry p;
    p.Pid = pid;
    p.ParentPid = stat->ParentPid;
    p.State = stat->State;
    p.Comm = stat->Comm;
    p.ExePath = ExecutablePath(pid);
    const std::string cmdline = ReadSmallFile(ProcPath(pid, "cmdline"));
    // The arguments in cmdline are separated by NUL bytes, so going through c_str() ends the view
    // after argv[0]. An empty cmdline gives an empty name.
    p.Argv0Name = FileNameOf(std::string_view(cmdline.c_str()));
    return p;
}

std::vector<ProcEntry> ScanProcesses()
{
    std::vector<ProcEntry> processes;
    const std::unique_ptr<DIR, DirCloser> proc(opendir("/proc"));
    if (!proc)
        return processes;
    while (const dirent* entry = readdir(proc.get())) {
        const char* name = entry->d_name;
        int pid = 0;
        const auto [end, error] = std::from_chars(name, name + std::strlen(name), pid);
        // Skips entries that are not processes: "self" fails to parse, and a name such as "12x"
        // stops before its end.
        if (error != std::errc() || *end != '\0' || pid <= 0)
            continue;
        if (std::optional<ProcEntry> p = ReadProcess(pid))
            processes.push_back(std::move(*p));
    }
    return processes;
}

bool IsInProcessTree(pid_t pid, pid_t root, const std::vector<ProcEntry>& processes)
{
    if (pid <= 0 || root <= 0)
        return false;
    std::unordered_map<pid_t, pid_t> parents;
    parents.reserve(processes.size());
    for (const ProcEntry& p : processes)
        parents.emplace(p.Pid, p.ParentPid);
    // The walk is bounded: a parent table read while processes come and go may hold a cycle.
    for (size_t step = 0; step <= processes.size() && pid > 0; ++step) {
        // The comparison comes before the lookup, so root itself need not be in the list. With
        // parents 30 to 20 and 20 to 10, pid 30 reaches root 10 on the third pass.
        if (pid == root)
            return true;
        const auto parent = parents.find(pid);
        if (parent == parents.end())
            return false;
        pid = parent->second;
    }
    return false;
}

bool MatchesProgramName(const ProcEntry& process, std::string_view name)
{
    const std::string_view wanted = WithoutExe(Trimmed(name));
    // An empty wanted name, which blanks or ".exe" alone also become, matches nothing.
    if (wanted.empty() || process.State == 'Z' || process.State == 'X')
        return false;
    const auto same = [&](std::string_view candidate) {
        return !candidate.empty() && SameIgnoringAsciiCase(WithoutExe(candidate), wanted);
    };
    // The three names cover for each other: the path may be unreadable, and Comm is too short for
    // long names.
    return same(FileNameOf(process.ExePath)) || same(process.Comm) || same(process.Argv0Name);
}

bool IsProgramRunning(std::string_view name)
{
    for (const ProcEntry& p : ScanProcesses())
        if (MatchesProgramName(p, name))
            return true;
    return false;
}

}  // namespace nativecommon
