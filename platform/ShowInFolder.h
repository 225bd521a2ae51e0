#pragma once
// "Show in folder": the desktop's file manager opens the file's folder with the file selected.

#include <QString>

namespace platform {

// Asks the file manager through D-Bus (org.freedesktop.FileManager1.ShowItems with the file's
// URI); when none answers, opens the folder with xdg-open. True when either worked; False for a
// path that does not exist.
bool ShowInFolder(const QString& path);

}  // namespace platform
