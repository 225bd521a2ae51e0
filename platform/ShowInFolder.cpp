#include "ShowInFolder.h"

#include "FileNameBytes.h"
#include "MountInfo.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QUrl>

#include <sys/stat.h>

namespace platform {

namespace {

bool IsUtf8(const QString& path)
{
    return FileNameToBytes(path) == path.toUtf8();
}

// The file address; a name that is not UTF-8 is percent-encoded from its own bytes, so it
// reaches the file manager as it is on disk.
QString FileUrl(const QString& path)
{
    if (IsUtf8(path))
        return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    return QStringLiteral("file://") + QString::fromLatin1(QUrl::toPercentEncoding(FileNameToBytes(path), "/"));
}

}  // namespace

bool ShowInFolder(const QString& path)
{
    struct stat info {};
    if (path.isEmpty() || ::stat(FileNameToBytes(path).constData(), &info) != 0)
        return false;
    // The path exists, so its nearest existing path is the path itself, made absolute.
    const QString absolute = NearestExistingPath(path);
    if (absolute.isEmpty())
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{FileUrl(absolute)} << QString();
        // A file manager that is started on demand needs a moment; a missing one answers at once.
        if (bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage)
            return true;
    }
    const qsizetype slash = absolute.lastIndexOf(u'/');
    const QString folder = slash > 0 ? absolute.left(slash) : QStringLiteral("/");
    // Arguments reach the child as UTF-8: a folder whose name is not goes as its address.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {IsUtf8(folder) ? folder : FileUrl(folder)});
}

}  // namespace platform
