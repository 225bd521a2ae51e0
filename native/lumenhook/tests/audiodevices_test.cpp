// The audio source list on a private PulseAudio daemon: entries, order, fields and bytes.
#include "AudioHelpers.h"
#include "Lumenhook.h"
#include "PrivatePulse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using lhtest::AudioSources;

// Checks what AUD_EnumDevices reports about a daemon with known sinks, one capture device and
// playing processes, down to the byte layout of an entry. The fixture only starts the daemon, so
// its tests first assert that it runs; AudioSources then wraps the enumeration for most checks,
// while the capacity rules are tested on the raw call. ExeOf supplies the expected path of a
// player from /proc. The tests without a server do not use the fixture, and one of them points
// PULSE_SERVER at a missing socket and has to put the old value back for whatever runs later in
// the same process.
std::string ExeOf(qint64 pid)
{
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe").string();
}

class AudioDevices : public ::testing::Test {
protected:
    vtest::PrivatePulse pulse{lhtest::StandardPulse()};
};

TEST_F(AudioDevices, ListsLoopbackSinksCaptureDevicesAndPlayingProcesses)
{
    ASSERT_TRUE(pulse.IsRunning()) << pulse.Error().toStdString();
    // One process plays two streams (into two sinks), another one stream.
    vtest::TonePlayer twoStreams({{"Speakers", 440}, {"Headphones", 660}});
    vtest::TonePlayer oneStream("Speakers", 1000);
    // The players connect in their own time; without this wait the list could be taken before both
    // have streams.
    ASSERT_TRUE(lhtest::WaitForApplications({twoStreams.Pid(), oneStream.Pid()}));

    const std::vector<TAUD_DeviceInfo> entries = AudioSources(true, true);
    // Seven fixed entries and one for each of the two player processes, although three streams are
    // playing.
    ASSERT_EQ(entries.size(), 9u);
    struct Expected {
        uint32_t type;
        const char* name;
        const char16_t* id;
        int32_t isDefault;
        int32_t processLoopback;
    };
    // The order is part of the contract, since entries are compared by index: system loopback, the
    // application placeholder, the sinks with the default one first, then the capture device.
    // Processes follow after these.
    const Expected expected[] = {
        {3, "System Loopback (What You Hear)", u"<system-loopback>", 1, 1},
        {2, "Application Audio Capture (specify PID)", u"<process-loopback>", 0, 1},
        {0, "Speakers", u"Speakers", 1, 1},
        {0, "Headphones", u"Headphones", 0, 1},
        {0, "Line24", u"Line24", 0, 1},
        {0, "MicFeed", u"MicFeed", 0, 1},
        {1, "Mic", u"Mic", 0, 0},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].DevType, expected[i].type);
        EXPECT_STREQ(entries[i].FriendlyName, expected[i].name);
        EXPECT_EQ(std::u16string(entries[i].DeviceId), expected[i].id);
        EXPECT_EQ(entries[i].IsDefault, expected[i].isDefault);
        EXPECT_EQ(entries[i].ProcessLoopbackSupported, expected[i].processLoopback);
        EXPECT_EQ(entries[i].Pid, 0u);
        EXPECT_STREQ(entries[i].ProcessPath, "");
    }
    // One entry per process, whatever the number of its streams.
    std::vector<qint64> pids;
    // The order among processes is left open, so their pids are gathered here and compared as
    // sorted lists below.
    for (size_t i = std::size(expected); i < entries.size(); ++i) {
        const TAUD_DeviceInfo& entry = entries[i];
        pids.push_back(entry.Pid);
        EXPECT_EQ(entry.DevType, 2u);
        EXPECT_EQ(std::string(entry.FriendlyName), "ffmpeg (PID " + std::to_string(entry.Pid) + ")");
        EXPECT_EQ(std::string(entry.ProcessPath), ExeOf(entry.Pid));
        EXPECT_EQ(std::u16string(entry.DeviceId), u"<process-loopback>");
        EXPECT_EQ(entry.IsDefault, 0);
        EXPECT_EQ(entry.ProcessLoopbackSupported, 1);
    }
    std::sort(pids.begin(), pids.end());
    std::vector<qint64> players{twoStreams.Pid(), oneStream.Pid()};
    std::sort(players.begin(), players.end());
    EXPECT_EQ(pids, players);

    // Capture devices and applications only when asked; never a monitor.
    struct Ask {
        bool applications;
        bool captureDevices;
        size_t size;
    };
    // Without either flag there are the two loopback entries and four sinks, 6 in all. The capture
    // device makes it 7, and the two processes without the capture device make it 8.
    for (const Ask& ask : {Ask{false, false, 6}, Ask{false, true, 7}, Ask{true, false, 8}}) {
        const std::vector<TAUD_DeviceInfo> some = AudioSources(ask.applications, ask.captureDevices);
        EXPECT_EQ(some.size(), ask.size) << ask.applications << ask.captureDevices;
        for (const TAUD_DeviceInfo& entry : some) {
            EXPECT_TRUE(ask.captureDevices || entry.DevType != 1);
            // Type 2 is shared by the placeholder and the processes. Pid 0 marks the placeholder,
            // which stays in the list even when applications are not asked for.
            EXPECT_TRUE(ask.applications || entry.DevType != 2 || entry.Pid == 0);
            // PulseAudio gives each sink a monitor source, by default described as "Monitor of
            // ...", so a leaked one would show in the name.
            EXPECT_EQ(std::string(entry.FriendlyName).find("Monitor"), std::string::npos) << entry.FriendlyName;
        }
    }
    EXPECT_EQ(AUD_IsProcessLoopbackSupported(), 1);
}

TEST_F(AudioDevices, TwoCallPattern)
{
    ASSERT_TRUE(pulse.IsRunning()) << pulse.Error().toStdString();
    int32_t count = -1;
    // With no array the call only counts: seven entries, as applications are off and capture
    // devices on.
    ASSERT_EQ(AUD_EnumDevices(nullptr, 0, &count, 0, 1), 1);
    ASSERT_EQ(count, 7);

    // A smaller array gets what fits and still learns the whole length; nothing past it is written.
    std::vector<TAUD_DeviceInfo> entries(4);
    // The fourth entry is a guard: only a capacity of 3 is passed below, so its 0xAB bytes must
    // survive.
    std::memset(entries.data(), 0xAB, entries.size() * sizeof(TAUD_DeviceInfo));
    // Reset before each call, so that a count left from the previous one cannot pass for a new
    // result.
    count = -1;
    // Too small an array is no failure: the call still returns 1, and the caller sees the
    // shortfall by comparing count with its capacity.
    ASSERT_EQ(AUD_EnumDevices(entries.data(), 3, &count, 0, 1), 1);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(entries[0].DevType, 3u);
    EXPECT_EQ(entries[2].DevType, 0u);
    const auto* last = reinterpret_cast<const unsigned char*>(&entries[3]);
    EXPECT_TRUE(std::all_of(last, last + sizeof(TAUD_DeviceInfo), [](unsigned char b) { return b == 0xAB; }));

    // An array with capacity 0 counts and copies nothing.
    count = -1;
    ASSERT_EQ(AUD_EnumDevices(entries.data(), 0, &count, 0, 1), 1);
    EXPECT_EQ(count, 7);
    EXPECT_TRUE(std::all_of(last, last + sizeof(TAUD_DeviceInfo), [](unsigned char b) { return b == 0xAB; }));
}

TEST_F(AudioDevices, EntryBytesOffsetByOffset)
{
    ASSERT_TRUE(pulse.IsRunning()) << pulse.Error().toStdString();
    const std::vector<TAUD_DeviceInfo> entries = AudioSources(false, false);
    ASSERT_GE(entries.size(), 3u);
    std::vector<unsigned char> bytes(sizeof(TAUD_DeviceInfo));
    // The entry is copied into plain bytes so that the checks below depend on offsets alone and
    // not on the struct's declaration. The fields follow without gaps: 4 + 256 = 260, + 256 = 516,
    // + 2 * 256 = 1028, then three fields of 4 bytes.
    std::memcpy(bytes.data(), &entries[2], bytes.size());  // "Speakers", the default sink

    const auto at = [&](size_t offset) { return bytes[offset]; };
    // Puts four bytes together with the lowest first, so 01 00 00 00 reads as 1.
    const auto le32 = [&](size_t offset) {
        return uint32_t(at(offset)) | uint32_t(at(offset + 1)) << 8 | uint32_t(at(offset + 2)) << 16 |
               uint32_t(at(offset + 3)) << 24;
    };
    EXPECT_EQ(le32(0), 0u);  // DevType: output device
    const std::string name = "Speakers";
    // Goes over the whole field, so the bytes behind the name must be zero and not leftovers.
    for (size_t i = 0; i < 256; ++i)
        EXPECT_EQ(at(4 + i), i < name.size() ? name[i] : 0) << "FriendlyName byte " << i;
    for (size_t i = 0; i < 256; ++i)
        EXPECT_EQ(at(260 + i), 0) << "ProcessPath byte " << i;
    // Each unit takes two bytes, low byte first. For i = 1 the letter 'p' is at 518 and a zero at
    // 519.
    for (size_t i = 0; i < 256; ++i) {
        const unsigned expected = i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
        EXPECT_EQ(at(516 + 2 * i), expected) << "DeviceId unit " << i;
        EXPECT_EQ(at(516 + 2 * i + 1), 0) << "DeviceId unit " << i;
    }
    EXPECT_EQ(le32(1028), 0u);  // Pid
    EXPECT_EQ(le32(1032), 1u);  // IsDefault
    EXPECT_EQ(le32(1036), 1u);  // ProcessLoopbackSupported
}

TEST(AudioDevicesWithoutServer, OnlyTheSystemLoopback)
{
    const QByteArray previous = qgetenv("PULSE_SERVER");
    // qgetenv returns an empty array both for an unset variable and for an empty one, so this flag
    // decides whether to restore or to unset at the end.
    const bool had = qEnvironmentVariableIsSet("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/varnholt/native");

    int32_t count = -1;
    // A server that cannot be reached is not an error for the list: the call succeeds with one
    // entry, although both optional kinds are asked for.
    EXPECT_EQ(AUD_EnumDevices(nullptr, 0, &count, 1, 1), 1);
    EXPECT_EQ(count, 1);
    TAUD_DeviceInfo entry;
    // Filled with 0xAB so that the zero expected in ProcessLoopbackSupported can only come from
    // the call.
    std::memset(&entry, 0xAB, sizeof entry);
    EXPECT_EQ(AUD_EnumDevices(&entry, 1, &count, 1, 1), 1);
    EXPECT_EQ(entry.DevType, 3u);
    EXPECT_EQ(entry.ProcessLoopbackSupported, 0);
    EXPECT_EQ(AUD_IsProcessLoopbackSupported(), 0);

    lhtest::AudioRecorder recorder;
    // Mode 1 fails with a text about the server's abilities, while mode 0 below passes on the
    // connection error.
    EXPECT_EQ(recorder.Start(1, 1234, nullptr), nullptr);
    EXPECT_STREQ(WGC_GetLastError(),
                 "AUD_StartListening: process loopback requires a PulseAudio server that can monitor single streams");
    EXPECT_EQ(recorder.Start(0, 0, nullptr), nullptr);
    EXPECT_STREQ(WGC_GetLastError(),
                 "AUD_StartListening: failed to open audio client (mode=0 pid=0) - Connection refused");

    if (had)
        qputenv("PULSE_SERVER", previous);
    else
        qunsetenv("PULSE_SERVER");
}

TEST(AudioDevicesWithoutServer, NullCountHasItsText)
{
    // The array and its capacity are valid here, so the missing count alone causes the failure.
    TAUD_DeviceInfo entry{};
    EXPECT_EQ(AUD_EnumDevices(&entry, 1, nullptr, 1, 1), 0);
    EXPECT_STREQ(WGC_GetLastError(), "AUD_EnumDevices: pCount is null");
}

}  // namespace
