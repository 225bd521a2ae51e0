/*
 * Finds out whether a newer installer exists, asks the user, and hands the download to a separate
 * updater program; it also posts usage records and gathers the machine and processor names they
 * carry. CheckForUpdate drives the sequence: reachability, opening record, installer page, version
 * comparison, release notes, prompts, updater. Any step that fails or is declined ends it with
 * False, and True means the updater process was started.
 */
#include "uUpdateCheck.h"

#include "uCommonLibs.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRegularExpression>

#include <sys/utsname.h>

#include <memory>

namespace {

const QString kReleaseNotesQuery = "ZEL/nw_releasenotes.php?App=";
const QString kUsagePath = "ZEL/nw.php";
const QString kNotesMarker = "[[NODEWICK]]";
const QString kUpdaterName = "Pellmoor";
const QString kInstallerFile = "Varnholt_Installer.exe";
// Fixed for the suite, so one machine keeps one identifier across programs and versions.
const QByteArray kMachineKey = "Varnholt usage record machine identifier v1";

// The installer page goes into the release-notes query, the download address and the updater's
// arguments, so only a plain installer name is taken from it.
QRegularExpression InstallerNamePattern(const QStringList& names)
{
    QStringList alternatives;
    for (const QString& name : names)
        alternatives << QRegularExpression::escape(name);
    return QRegularExpression(QRegularExpression::anchoredPattern(
        "(?:" + alternatives.join('|') + ")_Win64_([0-9]+(?:\\.[0-9]+){3})(?:\\.[A-Za-z0-9]+)*"));
}

}  // namespace

bool IsNewerVersion(const QString& latest, const QString& current)
{
    const QStringList a = latest.split('.'), b = current.split('.');
    if (a.size() < 4 || b.size() < 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        const int x = a[i].toInt(), y = b[i].toInt();
        if (x != y)
            return x > y;
    }
    return false;
}

bool GetLatestVersion(TInternetHandler& web, QString& latestVersion, QString& installerName,
                      const TUpdateProduct& product)
{
    // Cleared before the request, so a page that does not match leaves no earlier result behind.
    latestVersion.clear();
    installerName.clear();
    const QString page = web.ProcessURL(product.InstallerPage).trimmed();
    const QRegularExpressionMatch match = InstallerNamePattern(product.InstallerNames).match(page);
    if (!match.hasMatch())
        return false;
    installerName = page;
    latestVersion = match.captured(1);
    return true;
}

bool PostUsage(const TInternetSettings& settings, const QString& machineId, const QString& user,
               const QString& processorName, const QString& version, const QString& productWord)
{
    TInternetHandler web(settings);
    if (!web.IsOnline())
        return false;
    const QStringList fields = {"serial=" + machineId, "User=" + DoubleApostrophes(user),
                                "CPU=" + processorName, "ProductName=" + productWord + " " + version};
    QString reply;
    try {
        reply = web.SubmitURL(kUsagePath, fields);
    } catch (const EInternetError&) {
        // A record that did not arrive is simply not counted.
    }
    return reply == "1";
}

// Posts the same record as the opening one, told apart only by the "-close" behind the user name.
// PostOpeningUsage has no influence here.
bool PostClosingUsage(const TUpdateContext& context)
{
    return PostUsage(context.Web, context.MachineId, context.UserName + "-close", context.ProcessorName,
                     context.Product.CurrentVersion, context.Product.ProductWord);
}

bool CheckForUpdate(const TUpdateContext& context, const TUpdatePrompts& prompts)
{
    const TUpdateProduct& product = context.Product;
    auto web = std::make_unique<TInternetHandler>(context.Web);
    if (!web->IsOnline())
        return false;
    // The result is ignored: a record that is not accepted does not hold up the check.
    if (product.PostOpeningUsage)
        PostUsage(context.Web, context.MachineId, context.UserName + "-open", context.ProcessorName,
                  product.CurrentVersion, product.ProductWord);

    QString latestVersion, installerName;
    if (!GetLatestVersion(*web, latestVersion, installerName, product) ||
        !IsNewerVersion(latestVersion, product.CurrentVersion))
        return false;

    QString notes = web->ProcessURL(kReleaseNotesQuery + installerName);
    // The client is released before the prompts, which can wait on the user for any length of
    // time.
    web.reset();
    // With the marker the first question is skipped and the notes are shown without it. Without
    // the marker the user must say Yes to AskToUpdate and then still confirm in the dialog.
    if (!notes.isEmpty() && notes.contains(kNotesMarker))
        notes.remove(kNotesMarker);
    else if (!prompts.AskToUpdate())
        return false;

    if (!prompts.ConfirmUpdate(product.CurrentVersion, latestVersion, notes))
        return false;

    const QString updater = JoinPath(context.ProgramFolder, kUpdaterName);
    const QString downloads = context.Web.DownloadsAddress;
    // Only an https address of the deployment's own goes to the updater.
    if (!downloads.startsWith("https://", Qt::CaseInsensitive)) {
        prompts.ShowError("No https download address is set for updates, so the update cannot be fetched.");
        return false;
    }
    // The address and the installer name are joined as they stand, with no separator added. The
    // local file name is fixed, whatever the version.
    const QStringList arguments = {JoinPath(context.SettingsFolder, kInstallerFile), downloads + installerName};
    if (!QFileInfo(updater).isExecutable() || !QProcess::startDetached(updater, arguments)) {
        prompts.ShowError("The updater could not be started: " + updater);
        return false;
    }
    return true;
}

QString GetMachineIdentifier(const QString& machineIdFile)
{
    QFile file(machineIdFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Trimmed because a trailing newline would change the hash and with it the identifier.
    const QByteArray id = file.readAll().trimmed();
    if (id.isEmpty())
        return {};
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(id, kMachineKey, QCryptographicHash::Sha256).toHex());
}

QString GetProcessorName(const QString& cpuInfoFile)
{
    QFile file(cpuInfoFile);
    if (file.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = file.readAll().split('\n');
        // The first matching line wins, since the file repeats it for each logical processor. Only
        // the first colon splits a line, so later ones stay in the name.
        for (const QByteArray& line : lines) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed() == "model name")
                return QString::fromUtf8(line.mid(colon + 1).trimmed());
        }
    }
    utsname name{};
    if (uname(&name) == 0)
        return QString::fromUtf8(name.machine);
    return {};
}
