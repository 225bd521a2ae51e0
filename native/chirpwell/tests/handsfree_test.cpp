// The hands-free call bridge on a private sound server: the list of hands-free sinks, the audio of
// both directions (at the playback side's rate, mixed and at the volume), and the start's results.
#include "CallAudioHelpers.h"
#include "ToneShare.h"

#include <chrono>
#include <cmath>

using namespace chirpwelltest;

namespace {

using Clock = std::chrono::steady_clock;

using HandsFreeBridge = CallAudioTest;

std::vector<std::u16string> HandsFreeNames(int32_t maxCount, std::vector<std::u16string>* ids = nullptr)
{
    std::vector<char16_t> idSlots(size_t(maxCount) * BTA_ID_SLOT_UNITS, u'?');
    std::vector<char16_t> nameSlots(size_t(maxCount) * BTA_NAME_SLOT_UNITS, u'?');
    const int32_t count = BTA_HFP_GetDevices(idSlots.data(), nameSlots.data(), maxCount);
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < count; ++i) {
        names.push_back(Slot(nameSlots, size_t(i), BTA_NAME_SLOT_UNITS));
        if (ids)
            ids->push_back(Slot(idSlots, size_t(i), BTA_ID_SLOT_UNITS));
    }
    return names;
}

class HandsFreeList : public ::testing::Test {
protected:
    vtest::PrivatePulse pulse{CallPulse(
        true, {"module-null-sink sink_name=Link sink_properties=\"device.description='HANDSFREE link'\"",
               "module-null-sink sink_name=Car sink_properties=\"device.description='hands free car kit'\"",
               "module-null-sink sink_name=Music sink_properties=\"device.description=Music "
               "bluetooth.protocol=a2dp_sink\""})};
};

TEST_F(HandsFreeList, ListsSinksByDescriptionOrProfile)
{
    ASSERT_TRUE(pulse.IsRunning()) << pulse.Error().toStdString();
    std::vector<std::u16string> ids;
    EXPECT_EQ(HandsFreeNames(16, &ids),
              (std::vector<std::u16string>{u"Fake Hands-Free", u"Handset", u"HANDSFREE link", u"hands free car kit"}));
    EXPECT_EQ(ids, (std::vector<std::u16string>{u"FakeHandsFree", u"Handset", u"Link", u"Car"}));
    EXPECT_EQ(HandsFreeNames(1), std::vector<std::u16string>{u"Fake Hands-Free"});
    char16_t slot[BTA_ID_SLOT_UNITS];
    EXPECT_EQ(BTA_HFP_GetDevices(nullptr, slot, 4), 0);
    EXPECT_EQ(BTA_HFP_GetDevices(slot, slot, 0), 0);
}

TEST(HandsFreeListUnreachable, NoServerListsNothing)
{
    const QByteArray previous = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/chirpwell/native");
    EXPECT_TRUE(HandsFreeNames(4).empty());
    EXPECT_EQ(BTA_HFP_Start(u"FakeHandsFree"), BTA_E_FAIL);
    EXPECT_EQ(BTA_HFP_IsActive(), 0);
    qputenv("PULSE_SERVER", previous);
}

// The phone's 440 Hz tone reaches the speakers at their 48 kHz with its own pitch (the 16 kHz
// hands-free side is resampled, not played three times too fast), at the volume.
TEST_F(HandsFreeBridge, RemotePartyReachesTheSpeakersAtTheVolume)
{
    SinePlayer phone("FakeHandsFree", 440, 0.5, 16000);
    ASSERT_EQ(BTA_HFP_Start(u"FakeHandsFree"), BTA_OK);
    EXPECT_EQ(BTA_HFP_IsActive(), 1);
    EXPECT_EQ(ThreadCount("chirpwell-hfp"), 2);

    const std::vector<int16_t> full = RecordMonitor("Speakers", 48000, 1.0, 0.5);
    EXPECT_GT(vtest::ToneShare(full, 440, 48000), 0.8);
    EXPECT_LT(vtest::ToneShare(full, 1320, 48000), 0.05);
    const double fullRms = Rms(full);
    ASSERT_GT(fullRms, 1000);

    BTA_HFP_SetVolume(0.5f);
    const double half = Rms(RecordMonitor("Speakers", 48000, 1.0, 0.5));
    EXPECT_NEAR(20 * std::log10(half / fullRms), -6.02, 1.0);

    BTA_HFP_SetVolume(1.5f);  // stored as 1.0
    EXPECT_NEAR(20 * std::log10(Rms(RecordMonitor("Speakers", 48000, 1.0, 0.5)) / fullRms), 0, 1.0);
    BTA_HFP_SetVolume(-0.2f);  // stored as 0.0
    EXPECT_LT(Rms(RecordMonitor("Speakers", 48000, 1.0, 0.5)), 2);

    // The volume outlives a restart.
    BTA_HFP_SetVolume(0.5f);
    BTA_HFP_Stop();
    ASSERT_EQ(BTA_HFP_Start(u"FakeHandsFree"), BTA_OK);
    EXPECT_NEAR(20 * std::log10(Rms(RecordMonitor("Speakers", 48000, 1.0, 0.5)) / fullRms), -6.02, 1.0);
    BTA_HFP_SetVolume(1.0f);
}

TEST_F(HandsFreeBridge, MicrophoneReachesTheHandsFreeSink)
{
    SinePlayer microphone("MicFeed", 1000, 0.5, 44100);
    ASSERT_EQ(BTA_HFP_Start(u"FakeHandsFree"), BTA_OK);
    const std::vector<int16_t> sent = RecordMonitor("FakeHandsFree", 16000, 1.0, 0.5);
    EXPECT_GT(vtest::ToneShare(sent, 1000, 16000), 0.8);
    EXPECT_GT(Rms(sent), 500);
}

TEST_F(HandsFreeBridge, StartResultsAndStop)
{
    EXPECT_EQ(BTA_HFP_Start(nullptr), BTA_E_INVALIDARG);
    // A sink that does not exist: neither direction opens, and nothing runs.
    EXPECT_EQ(BTA_HFP_Start(u"NoSuchSink"), BTA_E_FAIL);
    EXPECT_EQ(BTA_HFP_IsActive(), 0);
    EXPECT_EQ(ThreadCountAfterEnd("chirpwell-hfp"), 0);

    ASSERT_EQ(BTA_HFP_Start(u"Handset"), BTA_OK);
    EXPECT_EQ(BTA_HFP_Start(u"Handset"), BTA_E_FAIL);
    EXPECT_EQ(BTA_HFP_IsActive(), 1);
    const auto before = Clock::now();
    BTA_HFP_Stop();
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(100));
    EXPECT_EQ(BTA_HFP_IsActive(), 0);
    EXPECT_EQ(ThreadCountAfterEnd("chirpwell-hfp"), 0);
    BTA_HFP_Stop();  // stopping a stopped bridge does nothing
    ASSERT_EQ(BTA_HFP_Start(u"Handset"), BTA_OK);
}

class HandsFreeBridgeWithoutRoles : public CallAudioTest {
protected:
    HandsFreeBridgeWithoutRoles() : CallAudioTest(false) {}
};

TEST_F(HandsFreeBridgeWithoutRoles, TheDefaultSinkHearsTheCall)
{
    SinePlayer phone("FakeHandsFree", 440, 0.5, 16000);
    ASSERT_EQ(BTA_HFP_Start(u"FakeHandsFree"), BTA_OK);
    const std::vector<int16_t> heard = RecordMonitor("Other", 44100, 1.0, 0.5);
    EXPECT_GT(vtest::ToneShare(heard, 440, 44100), 0.8);
    EXPECT_LT(Rms(RecordMonitor("Speakers", 48000, 0.3, 0.1)), 2);
}

}  // namespace

namespace {

// No microphone at all: the remote-to-local direction opens, the other cannot; the start fails
// whole and the direction that opened is stopped too.
TEST(HandsFreeBridgeHalfOpen, OneDirectionFailingStopsTheOther)
{
    vtest::PrivatePulseOptions options;
    options.modules = QStringList{vtest::PrivatePulse::NullSink("Speakers", "float32le", 48000),
                                  vtest::PrivatePulse::NullSink("FakeHandsFree", "s16le", 16000, 1)};
    options.defaultSink = "Speakers";
    options.defaultSource = "Speakers.monitor";
    vtest::PrivatePulse pulse(options);
    ASSERT_TRUE(pulse.IsRunning()) << pulse.Error().toStdString();
    EXPECT_EQ(BTA_HFP_Start(u"FakeHandsFree"), BTA_E_FAIL);
    EXPECT_EQ(BTA_HFP_IsActive(), 0);
    EXPECT_EQ(ThreadCountAfterEnd("chirpwell-hfp"), 0);
    // Nothing of the bridge plays into the speakers.
    const vtest::ProcessResult inputs = vtest::RunProcess("pactl", {"list", "short", "sink-inputs"});
    EXPECT_TRUE(inputs.standardOutput.trimmed().isEmpty()) << inputs.standardOutput.toStdString();
}

}  // namespace
