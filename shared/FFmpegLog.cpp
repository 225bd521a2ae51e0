// The process's av_log callback: per-thread warning lists and raw-text captures.
#include "FFmpegLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <vector>

namespace {
thread_local QStringList* t_FFmpegLogLines = nullptr;
thread_local TFFmpegLogCapture* t_FFmpegLogCapture = nullptr;
thread_local TFFmpegMessageHook t_FFmpegMessageHook;

// Debug reports log one call per macroblock: the hook gets them formatted without the cost of a
// prefix; a longer message is cut, as no report line the hooks read comes near the size.
bool OfferToHook(void* avcl, int level, const char* fmt, va_list vl)
{
    char text[4096];
    va_list copy;
    va_copy(copy, vl);
    const int length = vsnprintf(text, sizeof text, fmt, copy);
    va_end(copy);
    if (length < 0)
        return false;
    return t_FFmpegMessageHook(avcl, level, text);
}

// The message with no "[name @ 0x...]" prefix; vl is used up.
QByteArray FormatRaw(void* avcl, int level, const char* fmt, va_list vl)
{
    char small[1024];
    va_list again;
    va_copy(again, vl);
    int printPrefix = 0;
    const int length = av_log_format_line2(avcl, level, fmt, vl, small, sizeof small, &printPrefix);
    QByteArray text;
    if (length < 0) {
        text = QByteArray(small);
    } else if (length < int(sizeof small)) {
        text = QByteArray(small, length);
    } else {
        // A long metadata value: format once more into a buffer of the whole length.
        std::vector<char> large(size_t(length) + 1);
        printPrefix = 0;
        av_log_format_line2(avcl, level, fmt, again, large.data(), int(large.size()), &printPrefix);
        text = QByteArray(large.data(), length);
    }
    va_end(again);
    return text;
}

}  // namespace

void InstallFFmpegLogCallback()
{
    av_log_set_callback(FFmpegLogCallback);
}

QStringList* SetThreadFFmpegLogLines(QStringList* lines)
{
    QStringList* previous = t_FFmpegLogLines;
    t_FFmpegLogLines = lines;
    return previous;
}

TFFmpegMessageHook SetThreadFFmpegMessageHook(TFFmpegMessageHook hook)
{
    InstallFFmpegLogCallback();
    TFFmpegMessageHook previous = std::move(t_FFmpegMessageHook);
    t_FFmpegMessageHook = std::move(hook);
    return previous;
}

void FFmpegLogCallback(void* avcl, int level, const char* fmt, va_list vl)
{
    if (t_FFmpegMessageHook && OfferToHook(avcl, level, fmt, vl))
        return;
    QStringList* lines = t_FFmpegLogLines;
    TFFmpegLogCapture* capture = t_FFmpegLogCapture;
    if (!lines && !capture) {
        av_log_default_callback(avcl, level, fmt, vl);
        return;
    }
    if (capture && level <= AV_LOG_INFO) {
        va_list copy;
        va_copy(copy, vl);
        capture->m_Text += FormatRaw(avcl, level, fmt, copy);
        va_end(copy);
    }
    if (lines && level <= AV_LOG_WARNING) {
        char buffer[1024];
        int printPrefix = 1;
        av_log_format_line(avcl, level, fmt, vl, buffer, sizeof buffer, &printPrefix);
        const QString line = QString::fromUtf8(buffer).trimmed();
        if (!line.isEmpty() && !lines->contains(line))
            lines->append(line);
    }
}

TFFmpegLogCapture::TFFmpegLogCapture()
    : m_Previous(t_FFmpegLogCapture)
{
    InstallFFmpegLogCallback();
    t_FFmpegLogCapture = this;
}

TFFmpegLogCapture::~TFFmpegLogCapture()
{
    t_FFmpegLogCapture = m_Previous;
}
