/*
 * Finds the hub program from the launcher's own location and starts it, or tells the user why that
 * failed. Run drives everything: it ends early if a hub is running, builds the hub's path from its
 * own executable's folder, and calls StartHub or ShowMessage. ShowMessage turns the text into a
 * dialog command by way of DialogCommand and FindOnPath, and falls back to standard error. The hub
 * is started without waiting, whereas a dialog is waited for.
 */
#include "Launcher.h"

#include "ProcScan.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace varnstart {

namespace {

// The search list execvp uses when PATH is unset.
constexpr std::string_view DefaultSearchPath = "/bin:/usr/bin";

bool IsExecutableFile(const std::string& path)
{
    struct stat info {};
    // The regular-file test matters because access with X_OK also succeeds for a folder that may
    // be searched.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The pointers lead into the strings' own buffers, so arguments must outlive the result and stay
// unchanged while it is in use. The closing null marks the end of the list for posix_spawn.
std::vector<char*> ArgumentPointers(std::vector<std::string>& arguments)
{
    std::vector<char*> pointers;
    pointers.reserve(arguments.size() + 1);
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts the dialog and waits for it; false when it could not be started.
bool RunDialog(std::vector<std::string> command)
{
    std::vector<char*> argv = ArgumentPointers(command);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] has to be the full path that DialogCommand puts
    // first.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    // A signal can interrupt the wait, which is then repeated; any other error ends it. The exit
    // status is not looked at, so a dialog that started counts as shown.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

void WriteToStandardError(std::string_view caption, std::string_view text)
{
    std::string line;
    line.append(caption).append(": ").append(text).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::string MissingFolderText()
{
    return "This drive is missing the folder\n\n" + std::string(AppFolderName) +
           "\n\nwhich contains all the Varnholt Tools";
}

std::string StartFailedText(std::string_view hubPath, int error)
{
    std::string text = "Varnholt could not be started:\n\n";
    text.append(hubPath).append("\n\n").append(std::strerror(error));
    return text;
}

// For "/Varnstart" the slash is at 0 and the folder is "", from which HubPath still makes the
// correct "/Varnholt.App/Varnholt".
std::string FolderOf(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
}

std::string HubPath(std::string_view launcherFolder)
{
    std::string path(launcherFolder);
    path.append("/").append(AppFolderName).append("/").append(HubFileName);
    return path;
}

std::optional<std::string> FindOnPath(std::string_view program, std::string_view searchPath)
{
    // A name with a slash is a path already and is not searched for.
    if (program.empty() || program.find('/') != std::string_view::npos)
        return std::nullopt;
    for (;;) {
        const size_t colon = searchPath.find(':');
        // Without a further colon this takes all that is left. For "zenity", the list "/a::/b"
        // gives "/a/zenity", "./zenity" and "/b/zenity" in turn.
        const std::string_view entry = searchPath.substr(0, colon);
        std::string candidate(entry.empty() ? std::string_view(".") : entry);
        candidate.append("/").append(program);
        if (IsExecutableFile(candidate))
            return candidate;
        // Must come before the removal below: npos + 1 wraps to 0, so nothing would be removed and
        // the last entry would be tried forever.
        if (colon == std::string_view::npos)
            return std::nullopt;
        searchPath.remove_prefix(colon + 1);
    }
}

// Each element reaches the program as one argument with no shell between, so spaces, quotes and
// line breaks in the text need no escaping.
std::vector<std::string> DialogCommand(std::string_view caption, std::string_view text, std::string_view searchPath)
{
    const std::string title(caption);
    const std::string message(text);
    if (std::optional<std::string> zenity = FindOnPath("zenity", searchPath))
        // --no-markup: the text holds paths, which may hold '&' or '<'.
        return {*zenity, "--error", "--no-markup", "--title=" + title, "--text=" + message};
    if (std::optional<std::string> kdialog = FindOnPath("kdialog", searchPath))
        return {*kdialog, "--title", title, "--error", message};
    if (std::optional<std::string> xmessage = FindOnPath("xmessage", searchPath))
        return {*xmessage, "-title", title, "-center", "-buttons", "OK", message};
    return {};
}

bool HasDisplay()
{
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

void ShowMessage(std::string_view caption, std::string_view text)
{
    if (HasDisplay()) {
        const char* path = std::getenv("PATH");
        // Only an unset PATH gets the default. One that is set but empty is passed on, and
        // FindOnPath reads it as the current folder.
        std::vector<std::string> command = DialogCommand(caption, text, path ? path : DefaultSearchPath);
        if (!command.empty() && RunDialog(std::move(command)))
            return;
    }
    WriteToStandardError(caption, text);
}

int StartHub(const std::string& hubPath)
{
    posix_spawnattr_t attributes;
    if (const int error = posix_spawnattr_init(&attributes))
        return error;
    // The new session detaches the hub from the launcher's terminal, so it does not get the hangup
    // when that terminal closes.
    int error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    if (!error) {
        std::vector<std::string> arguments{hubPath};
        std::vector<char*> argv = ArgumentPointers(arguments);
        pid_t pid = 0;
        error = posix_spawn(&pid, hubPath.c_str(), nullptr, &attributes, argv.data(), environ);
    }
    // Reached after success and failure alike, since the attributes were initialised in both
    // cases.
    posix_spawnattr_destroy(&attributes);
    return error;
}

int Run()
{
    // The real file with every link resolved, so a link to the launcher still finds its drive.
    const std::string self = nativecommon::ExecutablePath(getpid());

    // A hub that runs already is left alone; when /proc cannot be read, none is taken to run.
    if (nativecommon::IsProgramRunning(HubFileName))
        return 0;

    // An empty path means the launcher could not find its own file; it then has no folder to look
    // in and ends with the missing-folder message.
    if (!self.empty()) {
        const std::string hub = HubPath(FolderOf(self));
        struct stat info {};
        if (stat(hub.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            if (const int error = StartHub(hub))
                ShowMessage(Caption, StartFailedText(hub, error));
            // Also returns after a failed start, so the user sees one message and not the
            // missing-folder text as well.
            return 0;
        }
    }
    ShowMessage(Caption, MissingFolderText());
    return 0;
}

}  // namespace varnstart
