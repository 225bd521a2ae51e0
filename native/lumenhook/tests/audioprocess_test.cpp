// Capture of one application's process tree (mode 1) on a private PulseAudio daemon: the target is
// a child of this test that starts a tone player (so the player is a descendant of the pid given)
// while another process plays into the same sink.
#include "AudioHelpers.h"
#include "Lumenhook.h"
#include "PrivatePulse.h"
#include "ToneShare.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using lhtest::AudioRecorder;
using lhtest::SessionStopper;
using Clock = std::chrono::steady_clock;

// Run only as the child that the tests start: plays the tones of VARNHOLT_TONES
// ("Speakers:440,Headphones:660") once a line arrives on standard input (at once when
// VARNHOLT_TONES_AT_ONCE is set), and ends when standard input closes.
TEST(AudioProcessChildProcess, Play)
{
    std::vector<vtest::TonePlayer::Tone> tones;
    for (const QString& tone : qEnvironmentVariable("VARNHOLT_TONES").split(',', Qt::SkipEmptyParts))
        tones.push_back({tone.section(':', 0, 0), tone.section(':', 1, 1).toInt()});
    std::string line;
    if (!qEnvironmentVariableIsSet("VARNHOLT_TONES_AT_ONCE"))
        std::getline(std::cin, line);
    vtest::TonePlayer player(tones);
    ASSERT_TRUE(player.IsRunning());
    while (std::getline(std::cin, line)) {
    }
}

// The child above, with its standard input held open until the end.
class ToneChild {
public:
    explicit ToneChild(const QString& tones, bool atOnce = true)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VARNHOLT_TONES", tones);
        if (atOnce)
            environment.insert("VARNHOLT_TONES_AT_ONCE", "1");
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=AudioProcessChildProcess.Play"});
        m_process.waitForStarted();
    }
    ~ToneChild()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    void Play()
    {
        m_process.write("play\n");
        m_process.waitForBytesWritten();
    }
    qint64 Pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

// The pid of the tone player that a child started (the only application entry but `other`).
qint64 PlayerOf(qint64 other)
{
    for (const TAUD_DeviceInfo& entry : lhtest::AudioSources(true, false))
        if (entry.DevType == 2 && entry.Pid != 0 && entry.Pid != other)
            return entry.Pid;
    return 0;
}

// Waits until the player a child started plays (besides `other`).
bool WaitForChildPlayer(qint64 other)
{
    const auto deadline = Clock::now() + 15s;
    while (PlayerOf(other) == 0) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class AudioProcessCapture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pulse.IsRunning()) << pulse.Error().toStdString(); }

    vtest::PrivatePulse pulse{lhtest::StandardPulse()};
};

TEST_F(AudioProcessCapture, HearsTheTreeAndNotTheOthers)
{
    ToneChild child("Speakers:440");
    vtest::TonePlayer other("Speakers", 1000);
    ASSERT_TRUE(lhtest::WaitForApplications({other.Pid()}));
    ASSERT_TRUE(WaitForChildPlayer(other.Pid()));

    AudioRecorder recorder;
    AUDSession* session = recorder.Start(1, uint32_t(child.Pid()), nullptr);
    ASSERT_NE(session, nullptr) << WGC_GetLastError();
    SessionStopper stopper{session};
    EXPECT_STREQ(WGC_GetLastError(), "");
    EXPECT_EQ(lhtest::SessionFormat(session), "44100/16/2");

    const std::vector<int16_t> left = recorder.RecordAfterFirstSecond(44100, 1.5);
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(lhtest::BlockFormat(recorder), "44100/16/2");
    EXPECT_GT(vtest::ToneShare(left, 440, 44100), 0.8);
    EXPECT_LT(vtest::ToneShare(left, 1000, 44100), 0.05);
}

TEST_F(AudioProcessCapture, ATreeThatStartsLaterIsHeardWithinASecond)
{
    // A listener on the whole sink tells when the sink first carries the player's sound.
    AudioRecorder sinkListener;
    AUDSession* listening = sinkListener.Start(0, 0, u"Headphones");
    ASSERT_NE(listening, nullptr) << WGC_GetLastError();
    SessionStopper stopListening{listening};
    ASSERT_TRUE(sinkListener.WaitForFrames(4410));

    ToneChild child("Headphones:440", false);
    AudioRecorder recorder;
    AUDSession* session = recorder.Start(1, uint32_t(child.Pid()), nullptr);
    // Nothing plays yet: the start succeeds and nothing is delivered.
    ASSERT_NE(session, nullptr) << WGC_GetLastError();
    SessionStopper stopper{session};
    EXPECT_STREQ(WGC_GetLastError(), "");
    EXPECT_EQ(recorder.Blocks(), 0u);

    // The player fills its server buffer before it sounds; from when the sink first carries it,
    // the session hears it within a second.
    child.Play();
    ASSERT_TRUE(sinkListener.WaitForSound(15000));
    ASSERT_TRUE(recorder.WaitForSound(15000));
    EXPECT_LT(recorder.FirstSoundTime() - sinkListener.FirstSoundTime(), 1s);
    const size_t start = recorder.FramesBeforeSound() + 4410;
    ASSERT_TRUE(recorder.WaitForFrames(start + 44100));
    EXPECT_GT(vtest::ToneShare(recorder.Left(start), 440, 44100), 0.8);
}

TEST_F(AudioProcessCapture, TwoStreamsOfTheTreeAreBothHeard)
{
    ToneChild child("Speakers:440,Headphones:660");
    vtest::TonePlayer other("Headphones", 1000);
    ASSERT_TRUE(lhtest::WaitForApplications({other.Pid()}));
    ASSERT_TRUE(WaitForChildPlayer(other.Pid()));

    AudioRecorder recorder;
    AUDSession* session = recorder.Start(1, uint32_t(child.Pid()), nullptr);
    ASSERT_NE(session, nullptr) << WGC_GetLastError();
    SessionStopper stopper{session};
    const std::vector<int16_t> left = recorder.RecordAfterFirstSecond(44100, 1.5);
    ASSERT_FALSE(left.empty());
    // Two tones of equal strength, mixed: each holds about half the power.
    EXPECT_GT(vtest::ToneShare(left, 440, 44100), 0.3);
    EXPECT_GT(vtest::ToneShare(left, 660, 44100), 0.3);
    EXPECT_LT(vtest::ToneShare(left, 1000, 44100), 0.05);
}

TEST_F(AudioProcessCapture, PidZeroHasItsText)
{
    AudioRecorder recorder;
    EXPECT_EQ(recorder.Start(1, 0, nullptr), nullptr);
    EXPECT_STREQ(WGC_GetLastError(), "AUD_StartListening: pid must be non-zero for process loopback");
}

}  // namespace
