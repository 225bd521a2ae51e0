#pragma once
// The message a program of the suite posts to the hub when its main window goes, so that the hub
// shows itself again.

#include <QString>

#include <cstdint>

// The hub's caption, built from the suite's name, its version and the maker's name; the hub's
// receiver of window messages listens under it.
inline constexpr char kSuiteName[] = "Varnholt";
inline constexpr char kSuiteVersion[] = "1.1.0.6";
inline constexpr char kSuiteMaker[] = "Merrowdale, LLC";
QString HubCaption();

// The restore message: WM_USER + 123 with wParam 123 and lParam 456.
inline constexpr int32_t kHubRestoreMessage = 1147;
inline constexpr int64_t kHubRestoreWParam = 123;
inline constexpr int64_t kHubRestoreLParam = 456;

// Posts the restore message to the hub. Does nothing, at once and without a message, when no hub
// runs; True when the hub's receiver took it.
bool PostHubRestore();
