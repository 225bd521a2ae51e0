// Capture of what a sink plays (mode 0) and of a source (mode 2) on a private PulseAudio daemon:
// the tones played into the sinks, the formats, the failure texts and the session's lifecycle.
#include "AudioHelpers.h"
#include "Lumenhook.h"
#include "PrivatePulse.h"
#include "ToneShare.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using lhtest::AudioRecorder;
using lhtest::SessionStopper;
using Clock = std::chrono::steady_clock;

// Drives the capture calls end to end: tone players feed the sinks of a daemon that the fixture
// starts anew for each test, an AudioRecorder opens a session and gathers its blocks, and
// ToneShare tells how much of the recorded sound lies at one frequency. A share above 0.9 counts
// as heard and one below 0.05 as absent, so sinks are told apart by their tones. The later tests
// count blocks, threads and descriptors instead of listening. Where a SessionStopper is used it is
// declared after the recorder, so it is destroyed first, while the recorder still exists.
class AudioCapture : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the bodies may rely on a
    // running daemon.
    void SetUp() override { ASSERT_TRUE(pulse.IsRunning()) << pulse.Error().toStdString(); }

    // Wide32 is added to the standard sinks for its 32-bit integer samples and its rate of 32000,
    // which FormatsOfTheDevices needs.
    vtest::PrivatePulse pulse{lhtest::StandardPulse({vtest::PrivatePulse::NullSink("Wide32", "s32le", 32000)})};
};

TEST_F(AudioCapture, SystemLoopbackHearsTheDefaultSink)
{
    vtest::TonePlayer tone("Speakers", 440);
    vtest::TonePlayer elsewhere("Headphones", 1000);
    // All three spellings must lead to the default sink, Speakers: its 440 Hz tone has to
    // dominate, while the 1000 Hz tone in Headphones must not leak in.
    const char16_t* ids[] = {nullptr, u"", u"<system-loopback>"};
    for (const char16_t* id : ids) {
        // The copy narrows each UTF-16 unit to a char, which is enough for these ASCII ids; null
        // has no length to take and gets a word of its own.
        SCOPED_TRACE(id ? std::string(id, id + std::char_traits<char16_t>::length(id)) : "null");
        AudioRecorder recorder;
        AUDSession* session = recorder.Start(0, 0, id);
        ASSERT_NE(session, nullptr) << WGC_GetLastError();
        SessionStopper stopper{session};
        EXPECT_STREQ(WGC_GetLastError(), "");
        const std::vector<int16_t> left = recorder.RecordAfterFirstSecond(48000, 1.0);
        ASSERT_FALSE(left.empty());
        EXPECT_GT(vtest::ToneShare(left, 440, 48000), 0.9);
        EXPECT_LT(vtest::ToneShare(left, 1000, 48000), 0.05);
    }
}

TEST_F(AudioCapture, ANamedSinkHearsOnlyItself)
{
    vtest::TonePlayer speakers("Speakers", 440);
    vtest::TonePlayer headphones("Headphones", 1000);
    AudioRecorder recorder;
    AUDSession* session = recorder.Start(0, 0, u"Headphones");
    ASSERT_NE(session, nullptr) << WGC_GetLastError();
    SessionStopper stopper{session};
    // Headphones runs at 44100, and the share has to be computed with the same rate as the
    // recording, or the tone would be looked for at the wrong frequency.
    const std::vector<int16_t> left = recorder.RecordAfterFirstSecond(44100, 1.0);
    ASSERT_FALSE(left.empty());
    EXPECT_GT(vtest::ToneShare(left, 1000, 44100), 0.9);
    EXPECT_LT(vtest::ToneShare(left, 440, 44100), 0.05);
}

TEST_F(AudioCapture, UnknownSinksFailToOpen)
{
    struct Case {
        uint32_t mode;
        const char16_t* id;
        const char* text;
    };
    // An id only counts in the mode it belongs to: Mic exists, but as a source, so mode 0 does not
    // find it, and the loopback placeholder of one mode is no device in another. The text repeats
    // mode, pid and id as they were passed.
    const Case cases[] = {
        {0, u"<process-loopback>",
         "AUD_StartListening: failed to open audio client (mode=0 pid=0) - no such device: <process-loopback>"},
        {0, u"NoSuchSink", "AUD_StartListening: failed to open audio client (mode=0 pid=0) - no such device: NoSuchSink"},
        {0, u"Mic", "AUD_StartListening: failed to open audio client (mode=0 pid=0) - no such device: Mic"},
        // A sink's monitor is not a capture device.
        {2, u"Speakers.monitor",
         "AUD_StartListening: failed to open audio client (mode=2 pid=0) - no such device: Speakers.monitor"},
        {2, u"<system-loopback>",
         "AUD_StartListening: failed to open audio client (mode=2 pid=0) - no such device: <system-loopback>"},
    };
    for (const Case& c : cases) {
        AudioRecorder recorder;
        EXPECT_EQ(recorder.Start(c.mode, 0, c.id), nullptr);
        EXPECT_STREQ(WGC_GetLastError(), c.text);
    }
}

TEST_F(AudioCapture, ArgumentTexts)
{
    // Each call has one wrong argument, so each text can be tied to a single check.
    EXPECT_EQ(AUD_StartListening(0, 0, nullptr, nullptr, nullptr), nullptr);
    EXPECT_STREQ(WGC_GetLastError(), "AUD_StartListening: pCallback is null");
    AudioRecorder recorder;
    EXPECT_EQ(recorder.Start(3, 0, nullptr), nullptr);
    EXPECT_STREQ(WGC_GetLastError(), "AUD_StartListening: unknown capture mode");
    EXPECT_EQ(recorder.Start(1, 0, nullptr), nullptr);
    EXPECT_STREQ(WGC_GetLastError(), "AUD_StartListening: pid must be non-zero for process loopback");
    // The -1 is a marker: a failed query must leave the caller's variable as it was.
    int32_t rate = -1;
    EXPECT_EQ(AUD_GetSessionFormat(nullptr, &rate, nullptr, nullptr), 0);
    EXPECT_EQ(rate, -1);
    EXPECT_STREQ(WGC_GetLastError(), "AUD_GetSessionFormat: null session");
    // Stopping a null session must be harmless; the test only has to get past this line.
    AUD_StopListening(nullptr);
    // A start that succeeds clears the thread's text.
    AUDSession* session = recorder.Start(0, 0, nullptr);
    // The recorder whose starts failed above is used again, so a refused start must not spoil it
    // for a later one.
    ASSERT_NE(session, nullptr);
    EXPECT_STREQ(WGC_GetLastError(), "");
    AUD_StopListening(session);
}

// The session reports the device's format; the callback always gets 16-bit blocks at its rate.
TEST_F(AudioCapture, FormatsOfTheDevices)
{
    // The same sink is named twice because the capture call takes UTF-16 ids and the tone player
    // takes narrow strings.
    struct Case {
        const char16_t* sink;
        const char* feed;
        int32_t rate;
        int32_t bits;
    };
    const Case cases[] = {{u"Speakers", "Speakers", 48000, 32},
                          {u"Line24", "Line24", 48000, 24},
                          {u"Headphones", "Headphones", 44100, 16},
                          {u"Wide32", "Wide32", 32000, 32}};
    std::vector<std::unique_ptr<vtest::TonePlayer>> tones;
    for (const Case& c : cases)
        tones.push_back(std::make_unique<vtest::TonePlayer>(c.feed, 440));
    // Recorders are held by pointer so that growing the vector does not move one whose session is
    // already running. All four sessions are open at once, so the formats must not mix between
    // them.
    std::vector<std::unique_ptr<AudioRecorder>> recorders;
    std::vector<AUDSession*> sessions;
    for (const Case& c : cases) {
        recorders.push_back(std::make_unique<AudioRecorder>());
        sessions.push_back(recorders.back()->Start(0, 0, c.sink));
        ASSERT_NE(sessions.back(), nullptr) << c.feed << ": " << WGC_GetLastError();
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.feed);
        // The string is rate/bits/channels. Line24 gives "48000/24/2" here, while its blocks below
        // must read "48000/16/2".
        EXPECT_EQ(lhtest::SessionFormat(sessions[i]), std::to_string(c.rate) + "/" + std::to_string(c.bits) + "/2");
        const std::vector<int16_t> left = recorders[i]->RecordAfterFirstSecond(uint32_t(c.rate), 1.0);
        ASSERT_FALSE(left.empty());
        EXPECT_EQ(lhtest::BlockFormat(*recorders[i]), std::to_string(c.rate) + "/16/2");
        EXPECT_FALSE(recorders[i]->FormatChanged());
        EXPECT_GT(vtest::ToneShare(left, 440, c.rate), 0.9);
    }
    for (AUDSession* session : sessions)
        AUD_StopListening(session);
}

TEST_F(AudioCapture, CaptureDeviceCarriesItsFeed)
{
    // What is played into the sink MicFeed comes out of the source Mic. The tone in Speakers shows
    // that mode 2 does not pick up the default sink instead.
    vtest::TonePlayer feed("MicFeed", 1000);
    vtest::TonePlayer speakers("Speakers", 440);
    // The cast gives both list elements the same type, without which the loop's list could not be
    // deduced. Null must choose the default source, which is Mic as well.
    for (const char16_t* id : {u"Mic", static_cast<const char16_t*>(nullptr)}) {
        SCOPED_TRACE(id ? "Mic" : "default");
        AudioRecorder recorder;
        AUDSession* session = recorder.Start(2, 0, id);
        ASSERT_NE(session, nullptr) << WGC_GetLastError();
        SessionStopper stopper{session};
        EXPECT_EQ(lhtest::SessionFormat(session), "44100/16/2");
        const std::vector<int16_t> left = recorder.RecordAfterFirstSecond(44100, 1.0);
        ASSERT_FALSE(left.empty());
        EXPECT_GT(vtest::ToneShare(left, 1000, 44100), 0.9);
        EXPECT_LT(vtest::ToneShare(left, 440, 44100), 0.05);
    }
}

TEST_F(AudioCapture, TwoSessionsEachHearTheirOwnSink)
{
    vtest::TonePlayer speakers("Speakers", 440);
    vtest::TonePlayer headphones("Headphones", 1000);
    struct Case {
        const char16_t* sink;
        uint32_t rate;
        int own;
        int other;
    };
    // The tones are swapped between the rows: what is the own tone of one session is the foreign
    // tone of the other.
    const Case cases[] = {{u"Speakers", 48000, 440, 1000}, {u"Headphones", 44100, 1000, 440}};
    AudioRecorder recorders[2];
    AUDSession* sessions[2] = {};
    for (int i = 0; i < 2; ++i) {
        sessions[i] = recorders[i].Start(0, 0, cases[i].sink);
        ASSERT_NE(sessions[i], nullptr) << WGC_GetLastError();
    }
    // Both sessions are open before either is recorded, so the second recording also shows that a
    // session goes on while another is being read.
    SessionStopper stopFirst{sessions[0]}, stopSecond{sessions[1]};
    for (int i = 0; i < 2; ++i) {
        const std::vector<int16_t> heard = recorders[i].RecordAfterFirstSecond(cases[i].rate, 1.0);
        EXPECT_GT(vtest::ToneShare(heard, cases[i].own, cases[i].rate), 0.9) << i;
        EXPECT_LT(vtest::ToneShare(heard, cases[i].other, cases[i].rate), 0.05) << i;
    }
}

TEST_F(AudioCapture, StopIsQuickAndFinal)
{
    AudioRecorder recorder;
    AUDSession* session = recorder.Start(0, 0, nullptr);
    ASSERT_NE(session, nullptr) << WGC_GetLastError();
    // 4800 frames are a tenth of a second at 48000, so delivery is known to be running when the
    // stop comes. No player is needed: the sink delivers blocks of silence too.
    ASSERT_TRUE(recorder.WaitForFrames(4800));
    const auto before = Clock::now();
    AUD_StopListening(session);
    EXPECT_LT(Clock::now() - before, 250ms);
    // Counted only after the stop has returned, since blocks may still arrive while it is under
    // way.
    const size_t blocks = recorder.Blocks();
    // Waiting for something that must not happen: no callback after the stop.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(recorder.Blocks(), blocks);
}

TEST_F(AudioCapture, TheCallbacksStopValueEndsTheDelivery)
{
    AudioRecorder recorder;
    // Set before Start, because the callback may run as soon as the session exists.
    recorder.stopAfterBlocks = 5;
    AUDSession* session = recorder.Start(0, 0, nullptr);
    ASSERT_NE(session, nullptr) << WGC_GetLastError();
    SessionStopper stopper{session};
    ASSERT_TRUE(recorder.WaitForFrames(1));
    // Leaves time for the remaining blocks up to the fifth and for a sixth that must not come; the
    // exact count below checks both.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(recorder.Blocks(), 5u);
    // The session lives on and still answers until it is stopped.
    int32_t rate = 0;
    EXPECT_EQ(AUD_GetSessionFormat(session, &rate, nullptr, nullptr), 1);
    EXPECT_EQ(rate, 48000);
}

TEST_F(AudioCapture, AStopInsideTheCallbackEndsTheDelivery)
{
    AudioRecorder recorder;
    AUDSession* session = recorder.Start(0, 0, nullptr);
    ASSERT_NE(session, nullptr) << WGC_GetLastError();
    SessionStopper stopper{session};
    ASSERT_TRUE(recorder.WaitForFrames(480));
    // From now on the recorder's callback calls the stop itself, on the thread that delivers the
    // blocks.
    recorder.stopInCallback = true;
    // The wait is bounded, so a stop that never returns inside the callback fails the assertion
    // below instead of looping for ever.
    const auto deadline = Clock::now() + 5s;
    while (!recorder.stopInCallbackReturned && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(recorder.stopInCallbackReturned);
    const size_t blocks = recorder.Blocks();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(recorder.Blocks(), blocks);
}

// Counts directory entries including "." and "..", and for /proc/self/fd also the descriptor that
// opendir itself holds. These extras are the same in every call, so only differences between two
// counts mean anything. A folder that cannot be opened gives 0.
size_t EntriesOf(const char* folder)
{
    size_t n = 0;
    if (DIR* dir = opendir(folder)) {
        while (readdir(dir))
            ++n;
        closedir(dir);
    }
    return n;
}

TEST_F(AudioCapture, HundredCyclesLeaveNothingBehind)
{
    // One cycle first, so that what the first connection sets up for good is not counted.
    {
        AudioRecorder recorder;
        AUD_StopListening(recorder.Start(0, 0, nullptr));
    }
    const size_t threads = EntriesOf("/proc/self/task");
    const size_t descriptors = EntriesOf("/proc/self/fd");
    for (int i = 0; i < 100; ++i) {
        AudioRecorder recorder;
        // Even rounds capture the default sink and odd rounds the default source, fifty of each.
        AUDSession* session = recorder.Start(i % 2 == 0 ? 0 : 2, 0, nullptr);
        ASSERT_NE(session, nullptr) << i << ": " << WGC_GetLastError();
        // Stops without waiting for a block, so a session must also end cleanly right after its
        // start.
        AUD_StopListening(session);
    }
    // Exact equality with no grace period: a thread or descriptor that outlives its stop call
    // would show here.
    EXPECT_EQ(EntriesOf("/proc/self/task"), threads);
    EXPECT_EQ(EntriesOf("/proc/self/fd"), descriptors);
}

}  // namespace
