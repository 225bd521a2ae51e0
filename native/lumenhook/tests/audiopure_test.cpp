// The pure parts of audio capture: sample conversion, the formats asked of the server, the mixing
// of several streams of one application, and the names of application entries.
#include "AudioConvert.h"
#include "AudioDeviceList.h"
#include "AudioMixQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

namespace {

using namespace lumenhook;

// Pins down, without any daemon, the arithmetic and naming rules that the capture and the device
// list are built on. Tables of inputs and exact results cover the sample conversions, the choice
// of recording format and the texts of application entries. The mix queue is driven through a
// sequence of pushes and takes in which each step depends on what the previous ones left queued.
// The list builder gets hand-made server data, so that cases such as an old protocol version can
// be tried.
TEST(AudioConvert, FloatIsClampedScaledAndTruncated)
{
    struct Case {
        float in;
        int16_t out;
    };
    // The scale is 32767 and the fraction is cut off: 0.5 gives 16383.5 and so 16383, where
    // rounding would give 16384. Clamping comes first, so -1.5 ends at -32767 and -32768 is never
    // reached. NaN needs its own rule, as it fits no range and converting it to an integer is
    // undefined.
    const Case cases[] = {{1.5f, 32767},   {-1.5f, -32767}, {0.5f, 16383},   {-0.5f, -16383}, {1.0f, 32767},
                          {-1.0f, -32767}, {0.0f, 0},       {0.99999f, 32766}, {1e-9f, 0},
                          {std::numeric_limits<float>::infinity(), 32767},
                          {-std::numeric_limits<float>::infinity(), -32767},
                          {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const Case& c : cases)
        EXPECT_EQ(FloatToS16(c.in), c.out) << c.in;

    // The block version must follow the same rule for each sample: 0.25 * 32767 = 8191.75 becomes
    // 8191.
    const float block[] = {1.5f, -0.5f, 0.25f};
    int16_t out[3] = {};
    ConvertFloat(block, 3, out);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -16383);
    EXPECT_EQ(out[2], 8191);
}

TEST(AudioConvert, TwentyFourBitKeepsTheUpperTwoBytes)
{
    struct Case {
        uint32_t in;
        int16_t out;
    };
    // Dropping the low byte rounds towards minus infinity: 0x0000FF becomes 0, but 0xFFFFFF
    // becomes 0xFFFF, which is -1. The sign comes from the top byte, so 0xFF00FF gives 0xFF00, or
    // -256.
    const Case cases[] = {{0x7FFFFF, 32767}, {0x800000, -32768}, {0x000000, 0},     {0xFFFFFF, -1},
                          {0x0000FF, 0},     {0x000100, 1},      {0x123456, 0x1234}, {0xFF00FF, -256}};
    for (const Case& c : cases) {
        // Lowest byte first, as in packed S24LE: 0x123456 is laid out as 56 34 12, and the last
        // two bytes form 0x1234.
        const uint8_t bytes[3] = {uint8_t(c.in), uint8_t(c.in >> 8), uint8_t(c.in >> 16)};
        EXPECT_EQ(S24ToS16(bytes), c.out) << std::hex << c.in;
    }
    // Three samples of three bytes with no padding, 0x7FFFFF, 0x800000 and 0x000100; a step of
    // four bytes would go wrong from the second one on.
    const uint8_t block[] = {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x00, 0x01, 0x00};
    int16_t out[3] = {};
    ConvertS24(block, 3, out);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
    EXPECT_EQ(out[2], 1);
}

TEST(AudioConvert, FormatAskedOfTheServer)
{
    struct Case {
        pa_sample_format_t device;
        pa_sample_format_t record;
        uint32_t bits;
        SampleConversion conversion;
    };
    // The first three formats are recorded as they are; for the others the server is asked for
    // little-endian float. The bits still describe the device and not the recording: U8 keeps 8
    // although 32-bit floats arrive, and S24_32LE counts its 32-bit container.
    const Case cases[] = {
        {PA_SAMPLE_FLOAT32LE, PA_SAMPLE_FLOAT32LE, 32, SampleConversion::Float},
        {PA_SAMPLE_S24LE, PA_SAMPLE_S24LE, 24, SampleConversion::S24},
        {PA_SAMPLE_S16LE, PA_SAMPLE_S16LE, 16, SampleConversion::None},
        {PA_SAMPLE_S32LE, PA_SAMPLE_FLOAT32LE, 32, SampleConversion::Float},
        {PA_SAMPLE_S24_32LE, PA_SAMPLE_FLOAT32LE, 32, SampleConversion::Float},
        {PA_SAMPLE_U8, PA_SAMPLE_FLOAT32LE, 8, SampleConversion::Float},
        {PA_SAMPLE_S16BE, PA_SAMPLE_FLOAT32LE, 16, SampleConversion::Float},
        {PA_SAMPLE_FLOAT32BE, PA_SAMPLE_FLOAT32LE, 32, SampleConversion::Float},
    };
    for (const Case& c : cases) {
        // Six channels at 48000 show that rate and channel count are passed through and not
        // reduced to stereo.
        const pa_sample_spec device{c.device, 48000, 6};
        const CaptureFormat format = CaptureFormatFor(device);
        EXPECT_EQ(format.Record.format, c.record) << pa_sample_format_to_string(c.device);
        EXPECT_EQ(format.Record.rate, 48000u);
        EXPECT_EQ(format.Record.channels, 6);
        EXPECT_EQ(format.DeviceBits, c.bits) << pa_sample_format_to_string(c.device);
        EXPECT_EQ(format.Conversion, c.conversion) << pa_sample_format_to_string(c.device);
    }
}

TEST(AudioMixQueue, AddsWhatIsQueuedSaturatingAndForgetsTheOldest)
{
    // The capacity is 6 and counts single samples.
    AudioMixQueue queue(6);
    const int16_t first[] = {1, 2, 3, 4};
    queue.Push(first, 4);
    int16_t block[] = {10, 20, 30000, -30000, 7, 7};
    const int16_t more[] = {30000, -30000};
    // A take adds to what the block already holds: 10 + 1 and 20 + 2. The 3 and 4 stay queued and
    // must come out before anything pushed later.
    queue.AddInto(block, 2);  // takes 1, 2
    EXPECT_EQ(queue.Size(), 2u);
    queue.Push(more, 2);
    queue.AddInto(block + 2, 4);  // takes 3, 4, 30000, -30000
    // The last four are 30000 + 3, -30000 + 4, 7 + 30000 and 7 - 30000, so the order holds across
    // the two pushes.
    const int16_t expected[] = {11, 22, 30003, -29996, 30007, -29993};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(block[i], expected[i]) << i;
    EXPECT_EQ(queue.Size(), 0u);

    // The sums of 60000 and -60000 do not fit 16 bits and must stop at the limits; wrapping round
    // would turn loud sound into noise.
    int16_t loud[] = {30000, -30000};
    queue.Push(more, 2);
    queue.AddInto(loud, 2);
    EXPECT_EQ(loud[0], 32767);
    EXPECT_EQ(loud[1], -32768);

    // Beyond its capacity the oldest samples go.
    const int16_t eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Five samples and then three make eight for six places, so 1 and 2 are dropped by the second
    // push.
    queue.Push(eight, 5);
    queue.Push(eight + 5, 3);
    int16_t zeros[8] = {};
    // Asks for more than is queued: six samples are added and the last two places keep their
    // zeros.
    queue.AddInto(zeros, 8);
    const int16_t kept[8] = {3, 4, 5, 6, 7, 8, 0, 0};
    EXPECT_EQ(std::memcmp(zeros, kept, sizeof kept), 0);
}

TEST(AudioDeviceNames, ApplicationEntries)
{
    struct Case {
        const char* exePath;
        const char* applicationName;
        const char* friendlyName;
    };
    // The file name of the executable wins over the name the application gives itself, which is
    // used only when there is no path. With neither, a fixed text stands in, and the pid is
    // appended in each case.
    const Case cases[] = {
        {"/usr/bin/ffmpeg", "Lavf59.27.100", "ffmpeg (PID 4242)"},
        {"/opt/Player Ünï/player", "", "player (PID 4242)"},
        {"", "Firefox", "Firefox (PID 4242)"},
        {"", "", "Unknown Process (PID 4242)"},
    };
    for (const Case& c : cases) {
        const TAUD_DeviceInfo entry = ApplicationEntry(4242, c.exePath, c.applicationName);
        EXPECT_EQ(entry.DevType, 2u);
        EXPECT_STREQ(entry.FriendlyName, c.friendlyName);
        EXPECT_STREQ(entry.ProcessPath, c.exePath);
        EXPECT_EQ(std::u16string(entry.DeviceId), u"<process-loopback>");
        EXPECT_EQ(entry.Pid, 4242u);
        EXPECT_EQ(entry.IsDefault, 0);
        EXPECT_EQ(entry.ProcessLoopbackSupported, 1);
    }
}

TEST(AudioDeviceNames, LongNamesAreCutAtACharacterBoundary)
{
    // 299 bytes: "a" and then two-byte characters, so that byte 255 falls inside one.
    std::string name = "a";
    // Ends at exactly 299 bytes, 1 + 149 * 2.
    while (name.size() < 299)
        name += "é";
    const TAUD_DeviceInfo entry = ApplicationEntry(7, "", name);
    const std::string cut(entry.FriendlyName);
    // 1 + 127 * 2 = 255 bytes fit in front of the NUL, so the cut falls between two characters and
    // none is split.
    EXPECT_EQ(cut.size(), 255u);
    EXPECT_EQ(cut, name.substr(0, 255));
    EXPECT_EQ(entry.FriendlyName[255], '\0');
    // The path field is cut the same way; the bytes after the NUL stay zero.
    const std::string path = "/" + std::string(298, 'p');
    const TAUD_DeviceInfo withPath = ApplicationEntry(7, path, "");
    EXPECT_EQ(std::string(withPath.ProcessPath), path.substr(0, 255));
    // An odd split: a three-byte character across byte 255 leaves 254 bytes.
    std::string three = std::string(254, 'b') + "€";
    // The euro sign takes bytes 254 to 256, of which only the first would fit, so it is left out
    // whole.
    const TAUD_DeviceInfo euro = ApplicationEntry(7, "", three);
    EXPECT_EQ(std::string(euro.FriendlyName), std::string(254, 'b'));
    for (size_t i = 254; i < sizeof euro.FriendlyName; ++i)
        EXPECT_EQ(euro.FriendlyName[i], '\0') << i;
}

TEST(AudioDeviceList, WithoutAServerOnlyTheSystemLoopback)
{
    // The empty optional stands for a server that could not be reached; both flags are set to show
    // that they add nothing then.
    const std::vector<TAUD_DeviceInfo> entries = BuildAudioDeviceList(std::nullopt, true, true);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].DevType, 3u);
    EXPECT_STREQ(entries[0].FriendlyName, "System Loopback (What You Hear)");
    EXPECT_EQ(std::u16string(entries[0].DeviceId), u"<system-loopback>");
    EXPECT_EQ(entries[0].IsDefault, 1);
    EXPECT_EQ(entries[0].ProcessLoopbackSupported, 0);
}

TEST(AudioDeviceList, OldServersHaveNoApplicationEntries)
{
    // Holds a single playing stream and no sinks or sources, so that changes in the list's size
    // come from application entries alone.
    nativecommon::PulseLists lists;
    lists.ProtocolVersion = 12;
    nativecommon::PulseSinkInput input;
    input.Index = 3;
    input.Properties["application.process.id"] = "4242";
    lists.SinkInputs.push_back(input);
    const std::vector<TAUD_DeviceInfo> entries = BuildAudioDeviceList(lists, true, true);
    // With protocol 12 both the placeholder and the process are left out, and only the system
    // loopback remains.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].ProcessLoopbackSupported, 0);
    lists.ProtocolVersion = 13;
    // The same data with protocol 13 gives three entries: system loopback, placeholder and process
    // 4242. The limit thus lies between these two versions.
    EXPECT_EQ(BuildAudioDeviceList(lists, true, true).size(), 3u);
}

}  // namespace
