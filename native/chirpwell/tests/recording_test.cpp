// Recording of what a sink plays on a private sound server: the endpoint queries, the samples and
// the level of a known sine through the float and the s16 path, a slow reader, the start's results,
// and BTA_Shutdown with the bridge and the recording running.
#include "CallAudioHelpers.h"

#include <chrono>
#include <algorithm>
#include <cmath>
#include <thread>

using namespace chirpwelltest;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using EndpointRecording = CallAudioTest;

std::u16string DefaultEndpoint()
{
    char16_t name[64];
    return BTA_REC_GetDefaultEndpoint(name, 64) == 1 ? std::u16string(name) : u"<none>";
}

TEST_F(EndpointRecording, EndpointQueries)
{
    char16_t buffer[8] = {u'x', u'y', u'z', 0};
    EXPECT_EQ(BTA_REC_GetDefaultEndpoint(buffer, 1), 0);
    EXPECT_EQ(buffer[0], u'x');
    EXPECT_EQ(BTA_REC_GetDefaultEndpoint(nullptr, 8), 0);
    EXPECT_EQ(BTA_REC_GetDefaultEndpoint(buffer, 3), 1);
    EXPECT_EQ(std::u16string(buffer), u"Ot");  // cut to size - 1
    EXPECT_EQ(DefaultEndpoint(), u"Other");
    char16_t device[64] = {};
    EXPECT_EQ(BTA_REC_GetEndpointForDevice(u"/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF", device, 64), 1);
    EXPECT_EQ(std::u16string(device), u"Other");

    std::vector<char16_t> ids(16 * BTA_ID_SLOT_UNITS), names(16 * BTA_NAME_SLOT_UNITS);
    const int32_t count = BTA_REC_EnumRenderEndpoints(ids.data(), names.data(), 16);
    ASSERT_EQ(count, 5);
    std::map<std::u16string, std::u16string> listed;
    for (int32_t i = 0; i < count; ++i)
        listed[Slot(ids, size_t(i), BTA_ID_SLOT_UNITS)] = Slot(names, size_t(i), BTA_NAME_SLOT_UNITS);
    EXPECT_EQ(listed[u"Other"], u"\u2605 Other  [default]");
    EXPECT_EQ(listed[u"Speakers"], u"Speakers");
    EXPECT_EQ(listed[u"FakeHandsFree"], u"Fake Hands-Free");
    EXPECT_EQ(listed[u"Handset"], u"Handset");
    EXPECT_EQ(BTA_REC_EnumRenderEndpoints(ids.data(), names.data(), 2), 2);
    EXPECT_EQ(BTA_REC_EnumRenderEndpoints(nullptr, names.data(), 2), 0);
}

// Reads every step for seconds; returns every sample read, the time from the start's return and
// the highest level seen after the first second (the level is the peak of whichever fragment came
// last, and a fragment of a few samples under load may miss the sine's crest).
struct Drained {
    std::vector<float> samples;
    double seconds = 0;
    float highestLevel = 0;
};

Drained Drain(std::chrono::milliseconds step, double seconds)
{
    Drained drained;
    const auto start = Clock::now();
    std::vector<float> buffer(BTA_REC_RING_SAMPLES);
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
        std::this_thread::sleep_for(step);
        const int32_t n = BTA_REC_ReadSamples(buffer.data(), int32_t(buffer.size()));
        drained.samples.insert(drained.samples.end(), buffer.begin(), buffer.begin() + n);
        if (Clock::now() - start >= std::chrono::seconds(1)) {
            drained.highestLevel = std::max(drained.highestLevel, BTA_REC_GetLevel());
        }
    }
    drained.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return drained;
}

// The largest step between neighbouring frames of one channel, from frame `from` on.
float LargestStep(const std::vector<float>& samples, unsigned channels, size_t from)
{
    float largest = 0;
    for (size_t i = (from + 1) * channels; i < samples.size(); ++i)
        largest = std::max(largest, std::fabs(samples[i] - samples[i - channels]));
    return largest;
}

// A 1 kHz sine of amplitude 0.5 played into sink, read every step for seconds: no gap after the
// first second, the count of rate × channels × time, the level and the format.
void CheckRecording(const QString& sink, uint32_t rate, std::chrono::milliseconds step, double seconds)
{
    SCOPED_TRACE(sink.toStdString());
    SinePlayer tone(sink, 1000, 0.5, int(rate));
    const std::u16string id = sink.toStdU16String();
    ASSERT_EQ(BTA_REC_Start(id.c_str()), BTA_OK);
    const Drained drained = Drain(step, seconds);

    uint32_t recordedRate = 0;
    uint16_t channels = 0;
    BTA_REC_GetFormat(&recordedRate, &channels);
    EXPECT_EQ(recordedRate, rate);
    EXPECT_EQ(channels, 2);
    const double expected = double(rate) * 2 * drained.seconds;
    EXPECT_NEAR(double(drained.samples.size()), expected, expected * 0.02);
    EXPECT_NEAR(drained.highestLevel, 0.5, 0.02);
    // The sine's largest step between neighbours, with room for the rounding of s16.
    const float sineStep = float(0.5 * 2 * M_PI * 1000 / rate) * 1.02f + 2.0f / 32768;
    EXPECT_LE(LargestStep(drained.samples, 2, rate), sineStep);
    BTA_REC_Stop();
}

TEST_F(EndpointRecording, FloatSinkWithoutGaps)
{
    CheckRecording("Speakers", 48000, 100ms, 5.0);
}

TEST_F(EndpointRecording, S16SinkWithoutGaps)
{
    CheckRecording("Other", 44100, 100ms, 5.0);
}

TEST_F(EndpointRecording, ASlowReaderLosesNothing)
{
    CheckRecording("Speakers", 48000, 500ms, 3.0);
}

TEST_F(EndpointRecording, StartResultsAndStop)
{
    float buffer[16];
    EXPECT_EQ(BTA_REC_ReadSamples(nullptr, 16), 0);
    EXPECT_EQ(BTA_REC_ReadSamples(buffer, 0), 0);
    EXPECT_EQ(BTA_REC_Start(u"NoSuchSink"), BTA_E_FAIL);
    EXPECT_EQ(BTA_REC_IsActive(), 0);
    EXPECT_EQ(ThreadCountAfterEnd("chirpwell-rec"), 0);

    {
        // A recording with sound, then a new one on a silent sink: nothing of the first is read.
        SinePlayer tone("Speakers", 1000, 0.5);
        ASSERT_EQ(BTA_REC_Start(u"Speakers"), BTA_OK);
        EXPECT_EQ(BTA_REC_Start(u"Speakers"), BTA_E_FAIL);
        EXPECT_EQ(BTA_REC_IsActive(), 1);
        const auto deadline = Clock::now() + 5s;
        while (BTA_REC_GetLevel() < 0.4f && Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_GT(BTA_REC_GetLevel(), 0.4f);
        BTA_REC_Stop();
    }
    EXPECT_EQ(BTA_REC_IsActive(), 0);
    EXPECT_EQ(BTA_REC_GetLevel(), 0.0f);
    EXPECT_EQ(ThreadCountAfterEnd("chirpwell-rec"), 0);
    // The stopped recording stays readable: the block whose peak (of magnitudes) was the level
    // above is in it.
    std::vector<float> kept(BTA_REC_RING_SAMPLES);
    const int32_t keptCount = BTA_REC_ReadSamples(kept.data(), int32_t(kept.size()));
    ASSERT_GT(keptCount, 0);
    float keptPeak = 0.0f;
    for (int32_t i = 0; i < keptCount; ++i)
        keptPeak = std::max(keptPeak, std::fabs(kept[size_t(i)]));
    EXPECT_GT(keptPeak, 0.4f);

    const auto start = Clock::now();
    ASSERT_EQ(BTA_REC_Start(nullptr), BTA_OK);  // the default sink, "Other", plays nothing
    const int32_t first = BTA_REC_ReadSamples(kept.data(), int32_t(kept.size()));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Only what arrived since the start, and silence: the ring and its counters began afresh.
    EXPECT_LE(first, int32_t(44100 * 2 * (elapsed + 0.05)));
    for (int32_t i = 0; i < first; ++i)
        ASSERT_EQ(kept[size_t(i)], 0.0f) << i;
    uint32_t rate = 0;
    BTA_REC_GetFormat(&rate, nullptr);
    EXPECT_EQ(rate, 44100u);
}

TEST_F(EndpointRecording, ShutdownStopsTheBridgeAndTheRecording)
{
    ASSERT_EQ(BTA_HFP_Start(u"FakeHandsFree"), BTA_OK);
    ASSERT_EQ(BTA_REC_Start(u"Speakers"), BTA_OK);
    EXPECT_EQ(ThreadCount("chirpwell-hfp"), 2);
    EXPECT_EQ(ThreadCount("chirpwell-rec"), 1);
    BTA_Shutdown();
    EXPECT_EQ(BTA_HFP_IsActive(), 0);
    EXPECT_EQ(BTA_REC_IsActive(), 0);
    EXPECT_EQ(ThreadCountAfterEnd("chirpwell-hfp"), 0);
    EXPECT_EQ(ThreadCountAfterEnd("chirpwell-rec"), 0);
    // Both start again.
    EXPECT_EQ(BTA_HFP_Start(u"FakeHandsFree"), BTA_OK);
    EXPECT_EQ(BTA_REC_Start(u"Speakers"), BTA_OK);
}

}  // namespace
