// What the bridge and the recording decide without a server: which sinks are listed, the route of
// each direction, the thinning mix, the ring and the sample conversion.
#include "BridgeMix.h"
#include "SampleRing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

using namespace chirpwell;
using nativecommon::PulseLists;
using nativecommon::PulseSink;
using nativecommon::PulseSource;

namespace {

// Builds a stereo sink with the monitor name PulseAudio would give it. Without a card argument it
// belongs to no card, which is what makes a route fall back to its monitor.
PulseSink Sink(const std::string& name, const std::string& description,
               std::map<std::string, std::string> properties = {}, uint32_t card = PA_INVALID_INDEX)
{
    PulseSink sink;
    sink.Name = name;
    sink.Description = description;
    sink.MonitorSource = name + ".monitor";
    sink.Properties = std::move(properties);
    sink.Card = card;
    sink.Spec = {PA_SAMPLE_S16LE, 48000, 2};
    pa_channel_map_init_stereo(&sink.Map);
    return sink;
}

PulseSource Source(const std::string& name, std::map<std::string, std::string> properties = {},
                   uint32_t card = PA_INVALID_INDEX, uint32_t monitorOf = PA_INVALID_INDEX)
{
    PulseSource source;
    source.Name = name;
    source.Properties = std::move(properties);
    source.Card = card;
    source.MonitorOfSink = monitorOf;
    pa_channel_map_init_mono(&source.Map);
    return source;
}

// Cases a to c must match by description alone, whatever the case and whether a hyphen, a space or
// nothing joins the words. Cases d to g have descriptions that say nothing of hands-free and must
// match by bluetooth.protocol. The last three are near misses: an ordinary sink, a music profile,
// and a description that merely starts with "Hands".
TEST(HandsFreeList, DescriptionOrBluetoothProfile)
{
    struct Case {
        PulseSink sink;
        bool listed;
    };
    const Case cases[] = {
        {Sink("a", "Fake Hands-Free"), true},
        {Sink("b", "HANDSFREE link"), true},
        {Sink("c", "hands free car kit"), true},
        {Sink("d", "Handset", {{"bluetooth.protocol", "headset_head_unit"}}), true},
        {Sink("e", "Phone", {{"bluetooth.protocol", "handsfree_head_unit"}}), true},
        {Sink("f", "Phone", {{"bluetooth.protocol", "hfp_hf"}}), true},
        {Sink("g", "Phone", {{"bluetooth.protocol", "hsp_hs"}}), true},
        {Sink("h", "Speakers"), false},
        {Sink("i", "Phone", {{"bluetooth.protocol", "a2dp_sink"}}), false},
        {Sink("j", "Hands-on Speaker"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsHandsFreeSink(c.sink), c.listed) << c.sink.Description;
}

PulseLists CallLists()
{
    PulseLists lists;
    lists.DefaultSink = "Default";
    lists.DefaultSource = "DefaultMic";
    // Speakers lists two roles, so "phone" has to be found as one word among several. HF has no
    // card, while Card sits on card 7 together with two of the sources below.
    lists.Sinks = {Sink("Default", "Default"), Sink("Speakers", "Speakers", {{"device.intended_roles", "music phone"}}),
                   Sink("HF", "Fake Hands-Free"), Sink("Card", "Phone", {}, 7)};
    // The last number of each monitor is the position of its sink in the list above. Card.monitor
    // comes before CardInput on the same card, so taking the first source of card 7 would give the
    // wrong one.
    lists.Sources = {Source("Default.monitor", {}, PA_INVALID_INDEX, 0),
                     // A monitor never stands for the microphone, whatever its roles.
                     Source("Speakers.monitor", {{"device.intended_roles", "phone"}}, PA_INVALID_INDEX, 1),
                     Source("DefaultMic"),
                     Source("Mic", {{"device.intended_roles", "phone"}}),
                     Source("HF.monitor", {}, PA_INVALID_INDEX, 2),
                     Source("Card.monitor", {}, 7, 3),
                     Source("CardInput", {}, 7)};
    return lists;
}

TEST(BridgeRoute, EachDirectionJoinsItsDevices)
{
    struct Case {
        const char* endpoint;
        bool remoteToLocal;
        const char* capture;
        const char* render;
    };
    const Case cases[] = {
        {"HF", true, "HF.monitor", "Speakers"},  // no card: what the sink plays
        {"HF", false, "Mic", "HF"},
        {"Card", true, "CardInput", "Speakers"},  // the card's own capture source
        {"Card", false, "Mic", "Card"},
    };
    const PulseLists lists = CallLists();
    for (const Case& c : cases) {
        const std::optional<BridgeRoute> route = ChooseBridgeRoute(lists, c.endpoint, c.remoteToLocal);
        ASSERT_TRUE(route) << c.endpoint;
        EXPECT_EQ(route->CaptureSource, c.capture) << c.endpoint << c.remoteToLocal;
        EXPECT_EQ(route->RenderSink, c.render) << c.endpoint << c.remoteToLocal;
    }
    EXPECT_FALSE(ChooseBridgeRoute(lists, "Nothing", true));
    EXPECT_FALSE(ChooseBridgeRoute(lists, "Nothing", false));
}

// With the properties gone no device has the phone role, yet HF is still found, because the
// endpoint is looked up by name.
TEST(BridgeRoute, WithoutPhoneRolesTheDefaultsServe)
{
    PulseLists lists = CallLists();
    for (PulseSink& sink : lists.Sinks)
        sink.Properties.clear();
    for (PulseSource& source : lists.Sources)
        source.Properties.clear();
    EXPECT_EQ(ChooseBridgeRoute(lists, "HF", true)->RenderSink, "Default");
    EXPECT_EQ(ChooseBridgeRoute(lists, "HF", false)->CaptureSource, "DefaultMic");
    // A default source that is a monitor is no microphone.
    lists.DefaultSource = "Default.monitor";
    // Other real sources, such as Mic, are still listed, but none is picked in place of the
    // default: there is no route at all.
    EXPECT_FALSE(ChooseBridgeRoute(lists, "HF", false));
}

std::vector<float> Mix(const std::vector<float>& source, unsigned sourceChannels, size_t n, unsigned renderChannels,
                       float gain)
{
    std::vector<float> out(n * renderChannels + 1, -9.0f);  // one guard value past the end
    MixThinned(source.data(), source.size() / sourceChannels, sourceChannels, n, renderChannels, gain, out.data());
    EXPECT_EQ(out.back(), -9.0f) << "written past the end";
    out.pop_back();
    return out;
}

TEST(BridgeMix, ThinsAndMixes)
{
    std::vector<float> hundred(100);
    std::iota(hundred.begin(), hundred.end(), 0.0f);
    std::vector<float> even;
    for (int i = 0; i < 100; i += 2)
        even.push_back(float(i));
    // 100 frames into room for 50 means a step of 2, and the frame at each step is taken as it is:
    // the output begins 0, 2, 4. Averaging neighbours would begin with 0.5 and fail here.
    EXPECT_EQ(Mix(hundred, 1, 50, 1, 1.0f), even);

    struct Case {
        std::vector<float> source;
        unsigned sourceChannels;
        size_t n;
        unsigned renderChannels;
        float gain;
        std::vector<float> expected;
    };
    // A source frame is averaged over its channels, scaled by the gain and written to each output
    // channel: (0.2 + 0.4) / 2 = 0.3, and with gain 0.5 it is 0.15 on both sides. In the last case
    // three stereo frames become three mono values.
    const Case cases[] = {
        {{0.2f, 0.4f}, 2, 1, 2, 1.0f, {0.3f, 0.3f}},
        {{0.2f, 0.4f}, 2, 1, 2, 0.5f, {0.15f, 0.15f}},
        {{0.5f, -0.25f}, 1, 2, 2, 1.0f, {0.5f, 0.5f, -0.25f, -0.25f}},  // mono into stereo
        {{0.5f, -0.25f}, 1, 0, 2, 1.0f, {}},                            // no room: nothing
        {{0.7f}, 1, 1, 1, 1.0f, {0.7f}},                                // one frame
        {{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, 2, 3, 1, 1.0f, {0.15f, 0.35f, 0.55f}},
    };
    for (const Case& c : cases) {
        const std::vector<float> out = Mix(c.source, c.sourceChannels, c.n, c.renderChannels, c.gain);
        ASSERT_EQ(out.size(), c.expected.size());
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_NEAR(out[i], c.expected[i], 1e-6) << i;
    }
}

// Each sample's value is its position in the stream, so a value read back shows where it came
// from. A float holds whole numbers exactly up to 16777216, far above what these tests write.
std::vector<float> Sequence(uint64_t from, size_t count)
{
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = float(from + i);
    return samples;
}

// The ring keeps 192000 samples, so of the 200000 written the first 8000 are gone and reading
// starts at 8000. The value after the last sample read must stay untouched, and a second read
// finds nothing new.
TEST(SampleRing, AReaderFarBehindGetsTheNewestRing)
{
    SampleRing ring;
    ring.Reset();
    ring.Write(Sequence(0, 200000).data(), 200000);
    std::vector<float> out(300000, -1.0f);
    ASSERT_EQ(ring.Read(out.data(), out.size()), 192000u);
    EXPECT_EQ(out[0], 8000.0f);
    EXPECT_EQ(out[191999], 199999.0f);
    for (size_t i = 0; i < 192000; ++i)
        ASSERT_EQ(out[i], float(8000 + i)) << i;
    EXPECT_EQ(out[192000], -1.0f);
    EXPECT_EQ(ring.Read(out.data(), out.size()), 0u);
}

TEST(SampleRing, StepsOfAThousandAreContinuous)
{
    SampleRing ring;
    ring.Reset();
    std::vector<float> out(1000);
    uint64_t next = 0, expected = 0;
    for (int round = 0; round < 600; ++round) {
        // Sizes run from 700 to 1300 and average 1000, the size of a read. The reader is therefore
        // at times short of a full read and at times a few hundred samples behind, but never far
        // enough to lose any.
        const size_t count = 700 + size_t(round % 7) * 100;  // fragments of other sizes than the reads
        ring.Write(Sequence(next, count).data(), count);
        next += count;
        const size_t n = ring.Read(out.data(), out.size());
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(out[i], float(expected + i));
        expected += n;
    }
    EXPECT_GT(expected, 400000u);  // more than twice round the ring
}

TEST(SampleRing, AReaderOvertakenDuringItsCopyDropsWhatMayBeReplaced)
{
    SampleRing ring;
    ring.Reset();
    ring.Write(Sequence(0, 150000).data(), 150000);
    uint64_t next = 150000;
    // Called inside Read once the samples are copied, which lets one thread play the overtaking
    // writer at exactly the critical moment.
    ring.afterCopy = [&] {
        ring.Write(Sequence(next, 60000).data(), 60000);
        next += 60000;
    };
    std::vector<float> out(192000);
    const size_t n = ring.Read(out.data(), out.size());
    // written is 210000 now: samples below 210000 - 192000 + 4096 = 22096 are dropped.
    ASSERT_EQ(n, 150000u - 22096u);
    for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(out[i], float(22096 + i)) << i;
    // The read position moves past everything that was copied, including the 22096 samples dropped
    // from its front, so they are not offered again.
    EXPECT_EQ(ring.ReadCount(), 150000u);
    // Left in place, the hook would write another 60000 samples during the next read.
    ring.afterCopy = nullptr;
    // The next read goes on where this one stopped.
    ASSERT_EQ(ring.Read(out.data(), 10), 10u);
    EXPECT_EQ(out[0], 150000.0f);
}

TEST(SampleRing, ResetStartsAfresh)
{
    SampleRing ring;
    std::vector<float> out(10, -1.0f);
    EXPECT_EQ(ring.Read(out.data(), out.size()), 0u);  // never started
    ring.Reset();
    ring.Write(Sequence(1, 100).data(), 100);
    // Discards the 100 unread samples and takes the count back to 0, so the next read begins with
    // the 5 written afterwards.
    ring.Reset();
    EXPECT_EQ(ring.Written(), 0u);
    EXPECT_EQ(ring.Read(out.data(), out.size()), 0u);
    ring.Write(Sequence(5, 3).data(), 3);
    ASSERT_EQ(ring.Read(out.data(), out.size()), 3u);
    EXPECT_EQ(out[0], 5.0f);
}

TEST(SampleConversion, ClampsScalesAndFillsHoles)
{
    const float floats[] = {0.25f, 1.7f, -3.0f, NAN};
    float out[4];
    // 1.7 and -3 are clamped to 1 and -1, and NAN becomes silence. The result is the peak after
    // clamping, hence 1 and not 3.
    EXPECT_EQ(ConvertSamples(floats, 4, PA_SAMPLE_FLOAT32NE, out), 1.0f);
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[1], 1.0f);
    EXPECT_EQ(out[2], -1.0f);
    EXPECT_EQ(out[3], 0.0f);

    const int16_t shorts[] = {-32768, 16384, 0};
    // Dividing by 32768 maps -32768 to exactly -1 and 16384 to 0.5.
    EXPECT_EQ(ConvertSamples(shorts, 3, PA_SAMPLE_S16NE, out), 1.0f);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[1], 0.5f);
    EXPECT_EQ(out[2], 0.0f);

    std::fill_n(out, 4, 7.0f);
    // PulseAudio reports a hole in a recording as a null pointer with a length. It must come out
    // as silence; the 7s filled in before prove that the zeros were really written.
    EXPECT_EQ(ConvertSamples(nullptr, 4, PA_SAMPLE_FLOAT32NE, out), 0.0f);
    for (float s : out)
        EXPECT_EQ(s, 0.0f);

    // 16-bit sinks are recorded as they are; the other formats tried here are requested as float,
    // so ConvertSamples needs to handle just these two.
    EXPECT_EQ(RecordFormatFor(PA_SAMPLE_FLOAT32LE), PA_SAMPLE_FLOAT32NE);
    EXPECT_EQ(RecordFormatFor(PA_SAMPLE_S16LE), PA_SAMPLE_S16NE);
    EXPECT_EQ(RecordFormatFor(PA_SAMPLE_S24LE), PA_SAMPLE_FLOAT32NE);
    EXPECT_EQ(RecordFormatFor(PA_SAMPLE_U8), PA_SAMPLE_FLOAT32NE);
}

}  // namespace
