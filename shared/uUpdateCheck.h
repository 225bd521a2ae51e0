#pragma once
// The start-up update check and the usage records every program posts to the maker's web
// service. The questions to the user are passed in, so the procedure runs without widgets; the
// UI library wires them to the update dialog (udlgNewUpdate.h).

#include "uInternetHandler.h"

#include <QString>
#include <QStringList>

#include <functional>

// What differs between the programs that run the check.
struct TUpdateProduct {
    QString ProductWord = "Varnholt";  // usage record: "ProductName=<word> <version>"
    QString CurrentVersion = "1.1.0.6";
    QString InstallerPage = "downloads/nw64.license.html";  // its whole body names the latest installer
    QStringList InstallerNames = {"Rudezidir64", "Varnholt"};  // accepted "<name>_Win64_" prefixes
    bool PostOpeningUsage = true;  // false: the caller posts the opening record itself
};

// Who runs the check and where things lie.
struct TUpdateContext {
    TInternetSettings Web;
    TUpdateProduct Product;
    QString MachineId;       // GetMachineIdentifier()
    QString UserName;        // without "-open" / "-close"
    QString ProcessorName;   // GetProcessorName()
    QString ProgramFolder;   // holds the updater "Pellmoor"
    QString SettingsFolder;  // AppSettingPath: the updater puts the installer there
};

// The user's part of the check.
struct TUpdatePrompts {
    // The plain Yes/No question, asked when the release notes lack their marker. True: Yes.
    std::function<bool()> AskToUpdate;
    // The update dialog with the notes. True when the user chose to update.
    std::function<bool(const QString& currentVersion, const QString& latestVersion, const QString& notes)>
        ConfirmUpdate;
    // A failure the user must hear of (the updater could not be started).
    std::function<void(const QString& message)> ShowError;
};

// True when latest is newer than current; both need four "."-separated parts (a part that is not
// a number counts as 0), else False.
bool IsNewerVersion(const QString& latest, const QString& current);

// Reads the installer page. True with the version (first four parts) and the installer file name
// when the trimmed page is a well-formed installer name; otherwise False with both cleared.
bool GetLatestVersion(TInternetHandler& web, QString& latestVersion, QString& installerName,
                      const TUpdateProduct& product = {});

// Posts one usage record with its own client when the service is reachable. True exactly when
// the service answered "1"; a failed post counts as not accepted.
bool PostUsage(const TInternetSettings& web, const QString& machineId, const QString& user,
               const QString& processorName, const QString& version,
               const QString& productWord = "Varnholt");
// The record a program posts when its main window goes.
bool PostClosingUsage(const TUpdateContext& context);

// The start-up check. True when the user agreed and the updater runs: the caller then ends the
// program at once (return from main() before showing the window; quit() before exec() is lost).
bool CheckForUpdate(const TUpdateContext& context, const TUpdatePrompts& prompts);

// The machine as the usage records name it: HMAC-SHA256 of the system's machine id under the
// suite's key, in hex, so the raw id never leaves the machine. '' when there is no machine id.
QString GetMachineIdentifier(const QString& machineIdFile = "/etc/machine-id");

// The processor's "model name", else the machine architecture ("x86_64").
QString GetProcessorName(const QString& cpuInfoFile = "/proc/cpuinfo");
