#pragma once
// The names of the graphics cards, from the kernel's DRM devices and the PCI id database.

#include <QString>
#include <QStringList>

namespace platform {

// One name per card in card order, beginning with the maker's word callers test for:
// "NVIDIA", "Intel" or "AMD" (other makers by their name in pci.ids), then the device's name
// from pci.ids, or "device XXXX" when the database lacks it or is missing. Cards off the PCI bus
// are named by their driver. Both paths can be replaced (tests use fake trees).
QStringList VideoControllerNames(const QString& drmRoot = QStringLiteral("/sys/class/drm"),
                                 const QString& pciIds = QStringLiteral("/usr/share/misc/pci.ids"));

}  // namespace platform
