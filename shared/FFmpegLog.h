#pragma once
// The one av_log callback of the process. FFmpeg has a single, process-wide log callback, so every
// folder that wants FFmpeg's messages goes through this one: a thread may collect its own warnings
// (SetThreadFFmpegLogLines) or capture the raw text it logs (TFFmpegLogCapture, e.g. the format
// dump that becomes a file-information text). Lines of every other thread go to FFmpeg's default
// callback, so stderr shows them as it would without this callback.

#include <QByteArray>
#include <QStringList>

#include <cstdarg>
#include <functional>

// The callback itself; thread-safe. The calling thread's warnings and errors go, each line once
// and with FFmpeg's prefix, into the list set by SetThreadFFmpegLogLines; while a capture lives on
// the thread, messages up to AV_LOG_INFO go into it as raw text; a thread with neither passes its
// messages on to av_log_default_callback.
void FFmpegLogCallback(void* avcl, int level, const char* fmt, va_list vl);
// Makes FFmpegLogCallback the process's av_log callback.
void InstallFFmpegLogCallback();
// Sets the calling thread's warning list (nullptr: collect nothing); answers the previous one.
QStringList* SetThreadFFmpegLogLines(QStringList* lines);

// Sees every message FFmpeg logs on the thread, at any level (debug reports included), before the
// warning list and the capture do: avcl is the logging context, text the formatted message without
// prefix (FFmpeg often logs one line in several fragments). True when it took the message: then
// nothing else sees it.
using TFFmpegMessageHook = std::function<bool(void* avcl, int level, const char* text)>;
// Sets the calling thread's message hook (empty: none); answers the previous one.
TFFmpegMessageHook SetThreadFFmpegMessageHook(TFFmpegMessageHook hook);

// While it lives, collects what FFmpeg logs on the creating thread at AV_LOG_INFO and more severe
// (whatever av_log_get_level says), as the raw formatted text without context prefixes, the
// fragments of one line joined. Other threads are not affected. Captures nest: the inner one
// collects, the outer one resumes when it goes. Create and destroy on the same thread.
class TFFmpegLogCapture {
public:
    TFFmpegLogCapture();
    ~TFFmpegLogCapture();
    TFFmpegLogCapture(const TFFmpegLogCapture&) = delete;
    TFFmpegLogCapture& operator=(const TFFmpegLogCapture&) = delete;

    // Everything captured so far, as FFmpeg formatted it (UTF-8).
    const QByteArray& Text() const { return m_Text; }

private:
    friend void FFmpegLogCallback(void*, int, const char*, va_list);
    QByteArray m_Text;
    TFFmpegLogCapture* m_Previous;
};
