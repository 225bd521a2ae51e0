#pragma once
// Values the main window shares with the preview players.

#include <QString>

class TParentVars {
public:
    // The output folder joined with the project title: players keep "Snapshots" and
    // "Recordings" below it.
    QString OutputPath;
    // The output folder as the user chose it, so a player can tell that no folder was chosen
    // (OutputPath then still names a folder at the root of the file system).
    QString OutputFolder;
};
