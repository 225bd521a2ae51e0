// The encoder's diagnostic log file.
#include "uKvEncoder.h"

#include "uCommonLibs.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex g_CaptureLogLock;
}  // namespace

// Opens, appends and closes the file on every call, holding the mutex throughout so that lines
// from different threads stay whole. If the file cannot be opened, the text is dropped.
void WriteCaptureLog(const QString& text)
{
    QMutexLocker lock(&g_CaptureLogLock);
    QFile file(JoinPath(GetDesktopFolder(), QStringLiteral("tapeweir.log")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))
                         + QLatin1Char(' ') + text + QStringLiteral("\r\n");
    file.write(line.toUtf8());
}
