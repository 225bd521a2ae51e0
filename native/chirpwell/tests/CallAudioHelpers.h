#pragma once
// What the bridge and recording tests share: a private sound server with the devices of a call,
// a recorder of a sink's monitor through ffmpeg, a tone player of a chosen amplitude, and the
// library's audio threads counted by name.

#include "Chirpwell.h"
#include "PrivatePulse.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QProcess>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace chirpwelltest {

// "Speakers" (float32, 48 kHz, stereo, role phone), "Other" (s16, 44.1 kHz, stereo, the default
// sink), "FakeHandsFree" ("Fake Hands-Free", s16, 16 kHz, mono), "Handset" (whose Bluetooth
// profile is the headset's), "MicFeed" and the source "Mic" over its monitor (role phone).
inline vtest::PrivatePulseOptions CallPulse(bool phoneRoles = true, const QStringList& moreModules = {})
{
    const QString role = phoneRoles ? " device.intended_roles=phone" : "";
    vtest::PrivatePulseOptions options;
    options.modules = QStringList{
        "module-null-sink sink_name=Speakers format=float32le rate=48000 channels=2 "
        "sink_properties=\"device.description=Speakers" + role + "\"",
        vtest::PrivatePulse::NullSink("Other", "s16le", 44100, 2),
        "module-null-sink sink_name=FakeHandsFree format=s16le rate=16000 channels=1 "
        "sink_properties='device.description=\"Fake Hands-Free\"'",
        "module-null-sink sink_name=Handset sink_properties=\"device.description=Handset "
        "bluetooth.protocol=headset_head_unit\"",
        vtest::PrivatePulse::NullSink("MicFeed"),
        "module-remap-source source_name=Mic master=MicFeed.monitor "
        "source_properties=\"device.description=Mic" + role + "\""} + moreModules;
    options.defaultSink = "Other";
    options.defaultSource = "Mic";
    return options;
}

// What a sink plays over seconds, after skipping the first skipSeconds, as s16 samples of one
// channel at rate, recorded by ffmpeg from the sink's monitor.
inline std::vector<int16_t> RecordMonitor(const QString& sink, int rate, double seconds, double skipSeconds = 0.3)
{
    const vtest::ProcessResult recorded = vtest::RunProcess(
        "ffmpeg", {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "pulse", "-sample_rate",
                   QString::number(rate), "-channels", "1", "-i", sink + ".monitor", "-t",
                   QString::number(seconds + skipSeconds), "-f", "s16le", "-"});
    EXPECT_EQ(recorded.exitCode, 0) << recorded.standardError.toStdString();
    const auto* samples = reinterpret_cast<const int16_t*>(recorded.standardOutput.constData());
    const size_t count = size_t(recorded.standardOutput.size()) / 2;
    const size_t skip = std::min(count, size_t(skipSeconds * rate));
    return std::vector<int16_t>(samples + skip, samples + count);
}

inline double Rms(const std::vector<int16_t>& samples)
{
    double sum = 0;
    for (int16_t s : samples)
        sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

// Plays amplitude × sin(2π frequency t), made at rate, into a sink until destroyed. The player's
// buffer holds 100 ms and it fills it at once, so the tone sounds at once and the sink paces it.
class SinePlayer {
public:
    SinePlayer(const QString& sink, int frequency, double amplitude, int rate = 48000)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start("ffmpeg", {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                   QString("aevalsrc=%1*sin(2*PI*%2*t):s=%3").arg(amplitude).arg(frequency).arg(rate),
                                   "-f", "pulse", "-buffer_duration", "100", "-device", sink, "sine"});
        m_process.waitForStarted();
    }
    ~SinePlayer()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    SinePlayer(const SinePlayer&) = delete;
    SinePlayer& operator=(const SinePlayer&) = delete;
    bool IsRunning() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
};

// The library's threads of one name in this process ("chirpwell-hfp", "chirpwell-rec").
inline int ThreadCount(const QByteArray& name)
{
    int count = 0;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++count;
    }
    return count;
}

// The count once ended threads have left /proc (a joined thread may linger there a moment).
inline int ThreadCountAfterEnd(const QByteArray& name)
{
    for (int i = 0; i < 400 && ThreadCount(name) > 0; ++i)
        usleep(5000);
    return ThreadCount(name);
}

// A fresh null sink renders in blocks of up to two seconds until a listener asks for less, and a
// new listener waits for the block under way: a recording that starts then hears nothing for a
// while. Listeners that ask for 10 ms keep the sinks at that pace while a test runs; the
// constructor returns once each has heard its sink.
class PacedSinks {
public:
    explicit PacedSinks(const QStringList& sinks)
    {
        for (const QString& sink : sinks) {
            auto listener = std::make_unique<QProcess>();
            listener->setStandardOutputFile(m_dir.filePath(sink));
            listener->setStandardErrorFile(QProcess::nullDevice());
            listener->start("parec", {"--latency-msec=10", "--raw", "--format=u8", "--channels=1", "--rate=1000",
                                      "-d", sink + ".monitor"});
            m_listeners.push_back(std::move(listener));
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (const QString& sink : sinks)
            while (QFileInfo(m_dir.filePath(sink)).size() == 0 && std::chrono::steady_clock::now() < deadline)
                usleep(10000);
    }
    ~PacedSinks()
    {
        for (auto& listener : m_listeners) {
            listener->kill();
            listener->waitForFinished();
        }
    }
    PacedSinks(const PacedSinks&) = delete;
    PacedSinks& operator=(const PacedSinks&) = delete;

private:
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_listeners;
};

// A test with its own sound server; BTA_Shutdown after each.
class CallAudioTest : public ::testing::Test {
protected:
    explicit CallAudioTest(bool phoneRoles = true) : pulse(CallPulse(phoneRoles)) {}
    void SetUp() override
    {
        ASSERT_TRUE(pulse.IsRunning()) << pulse.Error().toStdString();
        paced = std::make_unique<PacedSinks>(QStringList{"Speakers", "Other", "FakeHandsFree", "Handset", "MicFeed"});
    }
    void TearDown() override
    {
        BTA_Shutdown();
        paced.reset();
    }

    vtest::PrivatePulse pulse;
    std::unique_ptr<PacedSinks> paced;
};

// A slot of a list as text.
inline std::u16string Slot(const std::vector<char16_t>& list, size_t index, size_t units)
{
    return std::u16string(list.data() + index * units);
}

}  // namespace chirpwelltest
