// The blocking list of a PulseAudio server, against a private daemon.
#include "PulseClient.h"

#include "PrivatePulse.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace nativecommon;

// Runs a daemon with two null sinks of different format, rate and channel count, plays a tone into
// the first, and checks that one listing ties sinks, monitor sources and the stream together by
// index and name.
TEST(PulseClient, ListsDefaultsSinksSourcesAndStreams)
{
    vtest::PrivatePulseOptions options;
    options.modules = {vtest::PrivatePulse::NullSink("Speakers", "float32le", 48000),
                       vtest::PrivatePulse::NullSink("Headphones", "s24le", 96000, 1)};
    // The default is the second sink, so a result that merely took the first one would fail.
    options.defaultSink = "Headphones";
    vtest::PrivatePulse pulse(options);
    ASSERT_TRUE(pulse.IsRunning()) << pulse.Error().toStdString();
    vtest::TonePlayer player("Speakers", 440);

    std::string error;
    std::optional<PulseLists> lists;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The player's stream appears some time after its start, so each pass connects and lists anew
    // until it is there or 15 seconds are over. The comma expression sleeps 20 ms and yields true;
    // a failed listing ends the test at once.
    do {
        lists = ConnectAndList("test", &error);
        ASSERT_TRUE(lists) << error;
    } while (lists->SinkInputs.empty() && std::chrono::steady_clock::now() < deadline &&
             (std::this_thread::sleep_for(std::chrono::milliseconds(20)), true));

    EXPECT_GE(lists->ProtocolVersion, 13u);
    EXPECT_EQ(lists->DefaultSink, "Headphones");
    ASSERT_EQ(lists->Sinks.size(), 2u);
    EXPECT_EQ(lists->Sinks[0].Name, "Speakers");
    EXPECT_EQ(lists->Sinks[0].Description, "Speakers");
    EXPECT_EQ(lists->Sinks[0].MonitorSource, "Speakers.monitor");
    EXPECT_EQ(lists->Sinks[0].Spec.format, PA_SAMPLE_FLOAT32LE);
    EXPECT_EQ(lists->Sinks[0].Spec.rate, 48000u);
    EXPECT_EQ(lists->Sinks[1].Spec.format, PA_SAMPLE_S24LE);
    EXPECT_EQ(lists->Sinks[1].Spec.rate, 96000u);
    EXPECT_EQ(lists->Sinks[1].Spec.channels, 1);
    EXPECT_EQ(lists->Sinks[1].Map.channels, 1);
    // Each null sink brings its own monitor source, so two sinks give two sources, both of them
    // monitors.
    ASSERT_EQ(lists->Sources.size(), 2u);
    for (const PulseSource& source : lists->Sources)
        EXPECT_TRUE(source.IsMonitor()) << source.Name;
    ASSERT_NE(lists->FindSource("Headphones.monitor"), nullptr);
    EXPECT_EQ(lists->FindSource("Headphones.monitor")->MonitorOfSink, lists->Sinks[1].Index);
    // Addresses are compared: the result points into the Sinks of these lists, so it is valid only
    // as long as they are.
    EXPECT_EQ(lists->FindSink("Headphones"), &lists->Sinks[1]);
    EXPECT_EQ(lists->FindSink(lists->Sinks[0].Index), &lists->Sinks[0]);
    EXPECT_EQ(lists->FindSink("Mic"), nullptr);

    // This also fails when the loop above ran out of time without seeing the stream.
    ASSERT_EQ(lists->SinkInputs.size(), 1u);
    const PulseSinkInput& input = lists->SinkInputs[0];
    EXPECT_EQ(input.Sink, lists->Sinks[0].Index);
    EXPECT_EQ(input.ProcessId(), pid_t(player.Pid()));
    EXPECT_EQ(input.Property("media.name"), "tone440");
    EXPECT_EQ(input.Property("no.such.property"), "");
}

// 0 stands for "no usable id". Trailing letters, a sign and zero itself all give it, as does
// 99999999999, which does not fit a pid_t.
TEST(PulseClient, ProcessIdsThatAreNotNumbers)
{
    struct Case {
        const char* text;
        pid_t pid;
    };
    for (const Case& c : {Case{"123", 123}, Case{"", 0}, Case{"12a", 0}, Case{"-5", 0}, Case{"0", 0},
                          Case{"99999999999", 0}}) {
        PulseSinkInput input;
        input.Properties[PA_PROP_APPLICATION_PROCESS_ID] = c.text;
        EXPECT_EQ(input.ProcessId(), c.pid) << c.text;
    }
    // Here the property is absent, not just empty.
    EXPECT_EQ(PulseSinkInput().ProcessId(), 0);
}

TEST(PulseClient, NoServerGivesTheReason)
{
    const QByteArray previous = qgetenv("PULSE_SERVER");
    // qgetenv returns an empty value for both an unset and an empty variable, so this flag decides
    // whether to restore it or remove it. Other tests in this process read the same environment.
    const bool had = qEnvironmentVariableIsSet("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/varnholt/native");
    std::string error;
    EXPECT_FALSE(ConnectAndList("test", &error));
    EXPECT_EQ(error, "Connection refused");
    if (had)
        qputenv("PULSE_SERVER", previous);
    else
        qunsetenv("PULSE_SERVER");
}

}  // namespace
