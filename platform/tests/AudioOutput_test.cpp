#include "AudioOutput.h"

#include "PrivatePulse.h"
#include "TestSupport.h"

#include <QElapsedTimer>

#include <thread>

#include <vector>

namespace {

TEST(AudioOutputTest, WritesArePacedByTheServerAndItsClockRuns)
{
    vtest::PrivatePulse pulse({{vtest::PrivatePulse::NullSink("out_null")}, "out_null", {}});
    ASSERT_TRUE(pulse.IsRunning()) << pulse.Error().toStdString();
    AudioOutput output;
    QString error;
    ASSERT_TRUE(output.Open("AudioOutputTest", 48000, 2, false, &error)) << error.toStdString();
    EXPECT_GE(output.SinkInputIndex(), 0);
    // 600 ms of silence in 20 ms blocks: the buffer holds about 100 ms, so the writes take the rest.
    const std::vector<int16_t> block(960 * 2, 0);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(output.Write(block.data(), block.size() * 2));
    EXPECT_GE(timer.elapsed(), 350);
    EXPECT_EQ(output.WrittenTimeUs(), 600000);
    EXPECT_GT(output.PlayedTimeUs(), 300000);
    EXPECT_GE(output.LatencyUs(), 0);
    // Corked, a write that finds the buffer full waits until Abort wakes it.
    output.Cork(true);
    output.Flush();
    bool written = true;
    std::thread writer([&] {
        for (int i = 0; i < 50 && written; ++i)
            written = output.Write(block.data(), block.size() * 2);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the writer now waits on the corked stream
    output.Abort();
    writer.join();
    EXPECT_FALSE(written);
    output.Resume();
    output.Close();
    EXPECT_FALSE(output.IsOpen());
}

TEST(AudioOutputTest, NoServerIsAnAnswerNotAHang)
{
    const QByteArray previous = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/varnholt-no-server");
    AudioOutput output;
    QString error;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(output.Open("AudioOutputTest", 44100, 2, false, &error));
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(output.Write("\0\0\0\0", 4));
    EXPECT_EQ(output.PlayedTimeUs(), -1);
    if (previous.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", previous);
}

}  // namespace
