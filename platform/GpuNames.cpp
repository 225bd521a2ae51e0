/*
 * Lists the DRM cards in numeric order and builds one name for each distinct device behind them.
 * The ids come from sysfs; the vendor id picks a fixed maker word, while a scan of pci.ids
 * supplies the device name and the maker of other vendors. A card without a vendor id takes its
 * driver's name, or is left out when it has no driver link. Nothing is cached: each card with a
 * vendor id scans the database again.
 */
#include "GpuNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace platform {

namespace {

// "0x10de\n" -> "10de"
QString ReadId(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString id = QString::fromLatin1(file.read(64)).trimmed().toLower();
    if (id.startsWith(QLatin1String("0x")))
        id.remove(0, 2);
    return id;
}

// The vendor's and the device's names from pci.ids ('' for what it lacks).
void LookUp(const QString& pciIds, const QString& vendor, const QString& device, QString& vendorName,
            QString& deviceName)
{
    QFile file(pciIds);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    bool inVendor = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).chopped(1);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(QLatin1String("C ")))
            break;  // the device classes follow the vendors
        // Indentation gives the level: none is a vendor, one tab a device, two tabs a subsystem,
        // which is skipped. A second vendor line after the match ends the search, since device ids
        // are unique only within their vendor.
        if (!line.startsWith(u'\t')) {
            if (inVendor)
                break;
            inVendor = line.left(4).toLower() == vendor;
            if (inVendor)
                vendorName = line.mid(4).trimmed();
        } else if (inVendor && !line.startsWith(QLatin1String("\t\t")) && line.mid(1, 4).toLower() == device) {
            // For "\t1234  Name", characters 1 to 4 are the id and the name starts after them.
            deviceName = line.mid(5).trimmed();
            break;
        }
    }
}

QString MakerWord(const QString& vendor)
{
    if (vendor == QLatin1String("10de"))
        return QStringLiteral("NVIDIA");
    if (vendor == QLatin1String("8086"))
        return QStringLiteral("Intel");
    if (vendor == QLatin1String("1002"))
        return QStringLiteral("AMD");
    return {};
}

}  // namespace

QStringList VideoControllerNames(const QString& drmRoot, const QString& pciIds)
{
    static const QRegularExpression cardName(QStringLiteral("^card(\\d+)$"));
    QDir root(drmRoot);
    QStringList cards;
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System))
        if (cardName.match(name).hasMatch())  // connectors (card0-HDMI-A-1) are skipped
            cards.append(name);
    // Compares numbers, not text, so card2 comes before card10.
    std::sort(cards.begin(), cards.end(), [](const QString& a, const QString& b) {
        return a.mid(4).toInt() < b.mid(4).toInt();
    });

    QStringList names, seen;
    for (const QString& card : cards) {
        const QString device = root.filePath(card + QStringLiteral("/device"));
        const QString canonical = QFileInfo(device).canonicalFilePath();
        // Cards that resolve to the same device directory are named once; an empty path means the
        // device link is missing or dangling.
        if (canonical.isEmpty() || seen.contains(canonical))
            continue;
        seen.append(canonical);
        const QString vendorId = ReadId(device + QStringLiteral("/vendor"));
        const QString deviceId = ReadId(device + QStringLiteral("/device"));
        if (vendorId.isEmpty()) {
            const QString driver = QFileInfo(QFile::symLinkTarget(device + QStringLiteral("/driver"))).fileName();
            if (!driver.isEmpty())
                names.append(driver);
            continue;
        }
        QString vendorName, deviceName;
        LookUp(pciIds, vendorId, deviceId, vendorName, deviceName);
        QString maker = MakerWord(vendorId);
        if (maker.isEmpty())
            maker = vendorName.isEmpty() ? QStringLiteral("vendor ") + vendorId : vendorName;
        // Vendor 10de with an unlisted device 1234 gives "NVIDIA device 1234".
        names.append(maker + u' ' + (deviceName.isEmpty() ? QStringLiteral("device ") + deviceId : deviceName));
    }
    return names;
}

}  // namespace platform
