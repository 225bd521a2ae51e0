// The encoder's diagnostic log file and the per-thread collector of FFmpeg's warnings.
#include "uKvEncoder.h"

#include "uCommonLibs.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex g_CaptureLogLock;
thread_local QStringList* t_FFmpegLogLines = nullptr;
}  // namespace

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

QStringList* SetThreadFFmpegLogLines(QStringList* lines)
{
    QStringList* previous = t_FFmpegLogLines;
    t_FFmpegLogLines = lines;
    return previous;
}

void FFmpegLogCallback(void* avcl, int level, const char* fmt, va_list vl)
{
    QStringList* lines = t_FFmpegLogLines;
    if (!lines || level > AV_LOG_WARNING)
        return;
    char buffer[1024];
    int printPrefix = 1;
    av_log_format_line(avcl, level, fmt, vl, buffer, sizeof buffer, &printPrefix);
    const QString line = QString::fromUtf8(buffer).trimmed();
    if (!line.isEmpty() && !lines->contains(line))
        lines->append(line);
}
