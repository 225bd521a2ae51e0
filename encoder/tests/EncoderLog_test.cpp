/*
 * Checks two logs that several threads write at once: the capture log file, whose lines must stay
 * whole, and the FFmpeg callback, which sorts messages by the thread that caused them. The file
 * test depends on the fixture redirecting the environment first. The FFmpeg test swaps a
 * process-wide callback, so it joins its threads before putting the default back.
 */
#include "uKvEncoder.h"

#include "TestSupport.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

// Points the desktop folder into the test's own folder, so no test writes to a real desktop.
class EncoderLog : public vtest::TempDirTest {
protected:
    void SetUp() override
    {
        vtest::TempDirTest::SetUp();
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
            m_saved.emplace_back(name, qgetenv(name));
        qputenv("HOME", TempPath().toUtf8());
        // Without a config folder of its own, the account's user-dirs.dirs could name a desktop
        // other than HOME/Desktop.
        qputenv("XDG_CONFIG_HOME", TempPath("config").toUtf8());
        QDir().mkpath(TempPath("Desktop"));
    }
    void TearDown() override
    {
        for (const auto& [name, value] : m_saved)
            qputenv(name, value);
    }

private:
    std::vector<std::pair<const char*, QByteArray>> m_saved;
};

TEST_F(EncoderLog, WriteCaptureLogKeepsWholeLinesFromManyThreads)
{
    auto writer = [](int thread) {
        for (int i = 0; i < 500; ++i)
            WriteCaptureLog(QString("thread %1 line %2 Ü").arg(thread).arg(i));
    };
    std::thread a(writer, 0), b(writer, 1);
    a.join();
    b.join();
    const QByteArray text = vtest::ReadFile(TempPath("Desktop/tapeweir.log"));
    ASSERT_TRUE(text.endsWith("\r\n"));
    // The text ends with a line break, so splitting leaves an empty last piece; skipping it makes
    // the count exactly 2 * 500.
    const QStringList lines = QString::fromUtf8(text).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1000);
    const QRegularExpression format(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} thread [01] line \d+ Ü$)");
    int perThread[2] = {};
    for (const QString& line : lines) {
        ASSERT_TRUE(format.match(line).hasMatch()) << line.toStdString();
        // Split at spaces, the fields are date, time, "thread", number; field 3 is therefore 0 or
        // 1, which the pattern has just confirmed.
        ++perThread[line.section(' ', 3, 3).toInt()];
    }
    EXPECT_EQ(perThread[0], 500);
    EXPECT_EQ(perThread[1], 500);
}

TEST(FFmpegLog, EachThreadCollectsItsOwnWarningsOnce)
{
    static AVClass probeClass = [] {
        AVClass cls{};
        cls.class_name = "probe";
        cls.item_name = av_default_item_name;
        cls.version = LIBAVUTIL_VERSION_INT;
        return cls;
    }();
    // av_log expects its context to start with an AVClass pointer, from which it takes the name
    // for the message prefix.
    struct {
        const AVClass* cls = &probeClass;
    } context;
    av_log_set_callback(FFmpegLogCallback);
    auto logger = [&](int thread, QStringList* lines) {
        SetThreadFFmpegLogLines(lines);
        for (int i = 0; i < 3; ++i) {
            av_log(&context, AV_LOG_WARNING, "warning from %d  \n", thread);
            av_log(&context, AV_LOG_ERROR, "error from %d\n", thread);
            av_log(&context, AV_LOG_INFO, "info from %d\n", thread);
            av_log(nullptr, AV_LOG_DEBUG, "debug from %d\n", thread);
        }
        SetThreadFFmpegLogLines(nullptr);
    };
    QStringList first, second;
    // The third thread logs with no list set, and its messages must turn up in neither of the
    // others.
    std::thread a(logger, 1, &first), b(logger, 2, &second), c(logger, 3, nullptr);
    a.join();
    b.join();
    c.join();
    av_log_set_callback(av_log_default_callback);
    // Three rounds of four messages leave two lines: repeats, info and debug are absent, and the
    // blanks after the warning are gone.
    EXPECT_EQ(first, QStringList({"[probe @ " + QString::asprintf("%p", static_cast<void*>(&context))
                                      + "] warning from 1",
                                  "[probe @ " + QString::asprintf("%p", static_cast<void*>(&context))
                                      + "] error from 1"}));
    ASSERT_EQ(second.size(), 2);
    EXPECT_TRUE(second[0].endsWith("] warning from 2"));
    EXPECT_TRUE(second[1].endsWith("] error from 2"));
}

}  // namespace
