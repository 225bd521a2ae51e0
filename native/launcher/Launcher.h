#pragma once
// Varnstart, the program at the root of the suite's drive: it starts the hub "Varnholt" from the
// application folder "Varnholt.App" beside it unless a hub already runs, tells the user when the
// folder is missing or the hub cannot be started, and ends. Plain C++ without Qt.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnstart {

// The hub's file name and the folder beside the launcher that holds the programs.
inline constexpr std::string_view HubFileName = "Varnholt";
inline constexpr std::string_view AppFolderName = "Varnholt.App";
// The caption of every message the launcher shows.
inline constexpr std::string_view Caption = "Varnholt";

std::string MissingFolderText();
// The message for a hub that exists but could not be started; error is an errno value.
std::string StartFailedText(std::string_view hubPath, int error);

// The folder of a path: everything before its last '/' ("" for "/Varnstart").
std::string FolderOf(std::string_view path);
// launcherFolder + "/Varnholt.App/Varnholt".
std::string HubPath(std::string_view launcherFolder);

// The first entry of a PATH-style list that holds an executable regular file named program, as
// the full path; nothing when none does. An empty entry means the current folder, as for execvp.
std::optional<std::string> FindOnPath(std::string_view program, std::string_view searchPath);

// The argument list that shows an error message through the first desktop dialog program found
// on searchPath (zenity, else kdialog, else xmessage), the program's full path first; empty when
// none is there.
std::vector<std::string> DialogCommand(std::string_view caption, std::string_view text,
                                       std::string_view searchPath);

// True when a desktop session can show a window: DISPLAY or WAYLAND_DISPLAY is set and not empty.
bool HasDisplay();

// Shows the message in a dialog and waits until the user closes it; without a display, without a
// dialog program or when the dialog cannot be started, writes it to standard error.
void ShowMessage(std::string_view caption, std::string_view text);

// Starts the hub in a session of its own, with no arguments, this process's environment and
// working folder, and does not wait for it. 0, or the errno value of the failed start (glibc
// reports a failed exec too).
int StartHub(const std::string& hubPath);

// The whole launcher: the running check, the start or the message. Always 0, the exit code.
int Run();

}  // namespace varnstart
