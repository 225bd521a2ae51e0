/*
 * Holds one process-wide map from class name to factory. Create, the template in the header, gets
 * a dialog from CreateDialog, casts it to the wanted interface and reports a mismatch through
 * NotOffered.
 */
#include "uNodeDialogs.h"

#include <QDebug>
#include <QMap>

namespace {

QMap<QString, TNodeDialogs::TFactory>& Factories()
{
    // Built on first use, so static initialisers elsewhere can register in any order.
    static QMap<QString, TNodeDialogs::TFactory> factories;
    return factories;
}

}  // namespace

void TNodeDialogs::Register(const QString& className, TFactory factory)
{
    Factories().insert(className, std::move(factory));
}

void TNodeDialogs::Unregister(const QString& className)
{
    Factories().remove(className);
}

bool TNodeDialogs::IsRegistered(const QString& className)
{
    return Factories().contains(className);
}

QStringList TNodeDialogs::ClassNames()
{
    return Factories().keys();
}

std::unique_ptr<INodeDialog> TNodeDialogs::CreateDialog(const QString& className, QWidget* owner)
{
    const auto found = Factories().constFind(className);
    // An empty factory counts as missing here, since calling it would throw, though IsRegistered
    // still says true for it.
    if (found == Factories().constEnd() || !*found) {
        qDebug().noquote() << "No dialog is registered for" << className;
        return nullptr;
    }
    return (*found)(owner);
}

void TNodeDialogs::NotOffered(const QString& className)
{
    qDebug().noquote() << "The dialog registered for" << className << "does not offer what its node needs";
}

bool ExecNodeDialog(INodeDialog& dialog)
{
    return dialog.Dialog()->exec() == QDialog::Accepted;
}
