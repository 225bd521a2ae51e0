/*
 * Exercises per-thread handling of av_log output: a capture that collects raw text, a list that
 * collects finished lines, and a hook that may take messages first. The tests log from one or more
 * threads and compare what arrived where. ProbeClass and TLogContext supply a context whose name
 * would show up as a prefix, and TStderrToFile makes whatever reaches stderr readable. Threads are
 * joined before results are compared, so the shared locals need no lock.
 */
#include "FFmpegLog.h"

#include "TestSupport.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>

#include <unistd.h>

namespace {

AVClass ProbeClass()
{
    AVClass cls{};
    cls.class_name = "probe";
    cls.item_name = av_default_item_name;
    cls.version = LIBAVUTIL_VERSION_INT;
    return cls;
}

// av_log reads the start of its context argument as a pointer to an AVClass, so cls must stay the
// first member.
struct TLogContext {
    const AVClass* cls;
};

// Sends what the process writes to stderr into a file while it lives.
class TStderrToFile {
public:
    explicit TStderrToFile(const QString& path)
    {
        // Text already buffered belongs to the old target, so it is flushed before the descriptor
        // changes.
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        m_file.setFileName(path);
        if (m_file.open(QIODevice::WriteOnly))
            ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~TStderrToFile() { Restore(); }
    // Runs both by hand and from the destructor; m_saved of -1 makes the second call do nothing.
    void Restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
        m_file.close();
    }

private:
    int m_saved = -1;
    QFile m_file;
};

}  // namespace

TEST(FFmpegLogCaptureTest, RawTextOfTheOwnThreadWithFragmentsJoined)
{
    static const AVClass cls = ProbeClass();
    TLogContext context{&cls};
    const int level = av_log_get_level();
    // The level is process-wide: quiet shows that the capture does not depend on it, and the old
    // value is put back below.
    av_log_set_level(AV_LOG_QUIET);
    QByteArray text;
    {
        TFFmpegLogCapture capture;
        av_log(&context, AV_LOG_INFO, "  Duration: ");
        av_log(nullptr, AV_LOG_INFO, "%02d:%02d", 1, 2);
        av_log(&context, AV_LOG_INFO, ", start: %s\n", "0.0");
        av_log(&context, AV_LOG_ERROR, "an error\n");
        av_log(&context, AV_LOG_VERBOSE, "verbose\n");
        av_log(&context, AV_LOG_DEBUG, "debug\n");
        av_log(&context, AV_LOG_INFO, "last without end");
        text = capture.Text();
    }
    av_log_set_level(level);
    // No "[probe @ 0x...]" prefixes, whatever av_log_get_level says; nothing above AV_LOG_INFO.
    EXPECT_EQ(text, "  Duration: 01:02, start: 0.0\nan error\nlast without end");
}

TEST(FFmpegLogCaptureTest, LongLinesAndNestedCaptures)
{
    const QByteArray value(5000, 'v');
    TFFmpegLogCapture outer;
    av_log(nullptr, AV_LOG_INFO, "outer 1\n");
    {
        // While inner lives it takes this thread's messages, so the title line must be missing
        // from outer, which resumes afterwards.
        TFFmpegLogCapture inner;
        av_log(nullptr, AV_LOG_INFO, "title: %s\n", value.constData());
        EXPECT_EQ(inner.Text(), "title: " + value + "\n");
    }
    av_log(nullptr, AV_LOG_INFO, "outer 2\n");
    EXPECT_EQ(outer.Text(), "outer 1\nouter 2\n");
}

TEST(FFmpegLogCaptureTest, OtherThreadsStillReachStderr)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("stderr.txt");
    static const AVClass cls = ProbeClass();
    TLogContext context{&cls};
    QByteArray captured;
    QStringList warnings;
    {
        TStderrToFile redirect(path);
        TFFmpegLogCapture capture;
        std::thread plain([&] { av_log(&context, AV_LOG_ERROR, "plain thread %d\n", 7); });
        plain.join();
        std::thread collecting([&] {
            SetThreadFFmpegLogLines(&warnings);
            av_log(&context, AV_LOG_WARNING, "collected warning\n");
            SetThreadFFmpegLogLines(nullptr);
        });
        collecting.join();
        av_log(&context, AV_LOG_ERROR, "captured here\n");
        captured = capture.Text();
        // Flushes and closes the file, so that it can be read in full below.
        redirect.Restore();
    }
    const QByteArray printed = vtest::ReadFile(path);
    EXPECT_TRUE(printed.contains("plain thread 7")) << printed.toStdString();
    EXPECT_FALSE(printed.contains("captured here"));
    EXPECT_FALSE(printed.contains("collected warning"));
    EXPECT_EQ(captured, "captured here\n");
    ASSERT_EQ(warnings.size(), 1);
    // A collected line keeps its prefix and loses its newline; the prefix holds an address, so
    // only the end is compared.
    EXPECT_TRUE(warnings[0].endsWith("] collected warning"));
}

TEST(FFmpegLogCaptureTest, MessageHookSeesDebugReportsOfItsThreadFirst)
{
    static const AVClass cls = ProbeClass();
    TLogContext context{&cls};
    TLogContext other{&cls};
    QByteArray seen;
    std::vector<int> levels;
    TFFmpegLogCapture capture;
    // Returning true takes the message; false passes it on to the capture, as happens with other.
    const TFFmpegMessageHook previous = SetThreadFFmpegMessageHook([&](void* avcl, int level, const char* text) {
        if (avcl != &context)
            return false;
        seen += text;
        levels.push_back(level);
        return true;
    });
    av_log(&context, AV_LOG_DEBUG, "New frame, type: %c\n", 'I');
    // A fragment and its newline reach the hook as separate calls, so together with the report
    // above there are three levels but two lines.
    av_log(&context, AV_LOG_DEBUG, "%c%c%c", 'i', ' ', ' ');
    av_log(&context, AV_LOG_DEBUG, "\n");
    av_log(&other, AV_LOG_INFO, "not taken\n");
    std::thread elsewhere([&] { av_log(&context, AV_LOG_DEBUG, "other thread\n"); });
    elsewhere.join();
    // The lambda refers to locals, so it is unhooked before they go; the next message from context
    // then reaches the capture.
    SetThreadFFmpegMessageHook(previous);
    av_log(&context, AV_LOG_INFO, "after\n");
    EXPECT_EQ(seen, "New frame, type: I\ni  \n");
    EXPECT_EQ(levels, std::vector<int>(3, AV_LOG_DEBUG));
    // What the hook does not take goes on as before.
    EXPECT_EQ(capture.Text(), "not taken\nafter\n");
}
