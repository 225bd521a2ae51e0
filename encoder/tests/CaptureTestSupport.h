#pragma once
// Test devices for the capture operations: device names that a test resolver turns into lavfi
// graphs paced in real time (or into a pipe the test feeds), so capture runs for real without
// hardware. Only code can install the resolver; production never builds a graph from a name.

#include "CaptureDevices.h"
#include "TestSupport.h"
#include "ToneShare.h"
#include "uKvEncoder.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace ctest {

// The synthetic picture source of "Test Video [pixfmt] [WxH] [rate]" without its pacing: the
// graph ffmpeg's command line decodes for reference pictures.
inline QString VideoSourceGraph(const QString& pixelFormat, const QString& size, const QString& rate)
{
    return QString("testsrc2=size=%1:rate=%2,format=%3").arg(size, rate, pixelFormat);
}

// Names: "Test Video [pixfmt] [WxH] [rate]" (default yuyv422 720x576 25), "Test Audio [rate]"
// (a 1 kHz tone at 22050 Hz by default), "MJPEG Video <fifo>" (what an MJPEG card delivers, from
// a named pipe that MJPEGFeed fills in real time), "Pipe Video <fd>" (gray 160x120 raw pictures
// read from an open descriptor). Anything else goes to the real devices.
inline std::optional<platform::TCaptureInput> ResolveTestDevice(const platform::TCaptureInput& mapped)
{
    const QStringList words = mapped.DeviceName.split(' ', Qt::SkipEmptyParts);
    platform::TCaptureInput input;
    input.Kind = mapped.Kind;
    input.DeviceName = mapped.DeviceName;
    input.Format = "lavfi";
    input.Options = {{"use_wallclock_as_timestamps", mapped.Option("use_wallclock_as_timestamps")}};
    if (words.size() >= 2 && words[0] == "Test" && words[1] == "Video") {
        // settb keeps the wall-clock stamps from being rounded to whole frame times; it also hides
        // the frame rate, which a capture card reports and the stream probe need not measure.
        input.Options += {{"fpsprobesize", "0"}};
        input.Url = (VideoSourceGraph(words.value(2, "yuyv422"), words.value(3, "720x576"), words.value(4, "25"))
                     + ",settb=AVTB,realtime")
                        .toUtf8();
        return input;
    }
    if (words.size() >= 2 && words[0] == "Test" && words[1] == "Audio") {
        input.Url = QString("sine=frequency=1000:sample_rate=%1,asettb=AVTB,arealtime")
                        .arg(words.value(2, "22050"))
                        .toUtf8();
        return input;
    }
    if (words.size() == 3 && words[0] == "MJPEG" && words[1] == "Video") {
        input.Format = "mjpeg";
        input.Url = "file:" + words[2].toUtf8();
        return input;
    }
    if (words.size() == 3 && words[0] == "Pipe" && words[1] == "Video") {
        input.Format = "rawvideo";
        input.Url = "pipe:" + words[2].toUtf8();
        input.Options += {{"video_size", "160x120"}, {"pixel_format", "gray"}, {"framerate", "25"}};
        return input;
    }
    return platform::ResolveDeviceInput(mapped);
}

// Installs the test devices, keeps every request they saw, and points the desktop (where the
// capture log goes) into the test's own folder.
class CaptureTest : public vtest::TempDirTest {
protected:
    void SetUp() override
    {
        vtest::TempDirTest::SetUp();
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
            m_savedEnv.emplace_back(name, qgetenv(name));
        qputenv("HOME", TempPath().toUtf8());
        qputenv("XDG_CONFIG_HOME", TempPath("config").toUtf8());
        QDir().mkpath(TempPath("Desktop"));
        platform::SetCaptureResolver([this](const platform::TCaptureInput& mapped) {
            QMutexLocker lock(&m_lock);
            m_requests.push_back(mapped);
            return ResolveTestDevice(mapped);
        });
    }
    void TearDown() override
    {
        platform::SetCaptureResolver({});
        for (const auto& [name, value] : m_savedEnv)
            qputenv(name, value);
    }

    std::vector<platform::TCaptureInput> Requests()
    {
        QMutexLocker lock(&m_lock);
        return m_requests;
    }

    QString LogPath() const { return TempPath("Desktop/tapeweir.log"); }

private:
    QMutex m_lock;
    std::vector<platform::TCaptureInput> m_requests;
    std::vector<std::pair<const char*, QByteArray>> m_savedEnv;
};

// A named pipe that ffmpeg's command line fills with 160x120 MJPEG pictures at 25 a second, as
// a capture card asked for MJPEG delivers them; Name() is its device name.
class MJPEGFeed {
public:
    explicit MJPEGFeed(const QString& fifo) : m_fifo(fifo)
    {
        EXPECT_EQ(mkfifo(fifo.toUtf8().constData(), 0600), 0);
        m_producer.start("ffmpeg", {"-v", "error", "-y", "-re", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25",
                                    "-t", "20", "-c:v", "mjpeg", "-f", "mjpeg", fifo});
        EXPECT_TRUE(m_producer.waitForStarted());
    }
    ~MJPEGFeed()
    {
        m_producer.kill();
        m_producer.waitForFinished();
    }
    QString Name() const { return "MJPEG Video " + m_fifo; }

private:
    QString m_fifo;
    QProcess m_producer;
};

// Sets a flag after a delay unless destroyed first (then it sets it at once).
class CancelAfter {
public:
    CancelAfter(std::atomic<bool>& flag, std::chrono::milliseconds delay)
        : m_thread([&flag, delay, this] {
              const auto until = std::chrono::steady_clock::now() + delay;
              while (!m_done && std::chrono::steady_clock::now() < until)
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              flag = true;
          })
    {
    }
    ~CancelAfter()
    {
        m_done = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// The left channel of interleaved 16-bit stereo.
inline void AppendLeft(std::vector<int16_t>& out, const uint8_t* data, int size)
{
    for (int i = 0; i + 3 < size; i += 4)
        out.push_back(int16_t(data[i] | (data[i + 1] << 8)));
}

inline int64_t WallClockTicks()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count()
           * 10;
}

}  // namespace ctest
