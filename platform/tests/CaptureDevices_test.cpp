/*
 * Checks how a capture request becomes input for real devices: the mapping of a request to a plan,
 * the lookup of a camera's name among the device nodes, and the resolving of an input through a
 * resolver that can be replaced. The mapping is compared as text, which Describe makes from an
 * input, and the lookup runs on a fake tree in a temporary folder. The last test changes the
 * resolver for the whole process, so it has to put the default back before it ends.
 */
#include "CaptureDevices.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using platform::TCaptureOperation;

// "key=value;key=value" in the order the options are set; "-" for an input that is left out.
std::string Describe(const std::optional<platform::TCaptureInput>& input)
{
    if (!input)
        return "-";
    // Nothing marks an empty Url, so the expected text for one has two blanks in a row: "pulse
    // |".
    QByteArray text = input->Format + ' ' + input->Url + (input->NonBlocking ? " nonblock" : "") + " |";
    for (const auto& [key, value] : input->Options)
        text += ' ' + key + '=' + value;
    return text.toStdString();
}

// One row: the request and operation that go in, and the texts expected for both inputs and for
// the address.
struct MappingCase {
    const char* name;
    TCaptureOperation operation;
    platform::TCaptureRequest request;
    const char* video;
    const char* audio;
    const char* address;
};

TEST(CaptureDevices, MapsEachOperationsRequestToDeviceInputs)
{
    // Filled by position: the two device names, width, height, frame rate, codec, pixel format,
    // then sample rate, bits and channels. The 24 bits leave no trace in the expected options.
    const platform::TCaptureRequest both{"Cam", "Mic", 720, 576, 29.97, "", "", 48000, 24, 2};
    // The rows set the operations apart. ToFile asks for mjpeg even where the request says h264,
    // and keeps an audio input without a name. Plain prefers the codec to the pixel format and
    // keeps blanks around names. Extended trims names, drops the size when the width is 0 and
    // passes no frame rate. The expected fragment_size is 50 ms of 16-bit sound: 44100 * 2
    // channels * 2 bytes / 20 = 8820, and 8000 * 1 * 2 / 20 = 800.
    const MappingCase cases[] = {
        {"to file: fixed mjpeg, 16-bit audio, no audio block", TCaptureOperation::ToFile, both,
         "v4l2 Cam nonblock | video_size=720x576 framerate=29.9700 input_format=mjpeg use_wallclock_as_timestamps=1",
         "pulse Mic | sample_rate=48000 channels=2 use_wallclock_as_timestamps=1", "video=Cam:audio=Mic"},
        {"to file: both inputs even with a name missing", TCaptureOperation::ToFile,
         {"Cam", "", 640, 480, 25, "h264", "", 44100, 16, 1},
         "v4l2 Cam nonblock | video_size=640x480 framerate=25.0000 input_format=mjpeg use_wallclock_as_timestamps=1",
         "pulse  | sample_rate=44100 channels=1 use_wallclock_as_timestamps=1", "video=Cam:audio="},
        {"plain: codec before pixel format", TCaptureOperation::Plain,
         {"Cam", "", 1280, 720, 30, "h264", "nv12", 0, 0, 0},
         "v4l2 Cam nonblock | video_size=1280x720 framerate=30.0000 input_format=h264 use_wallclock_as_timestamps=1",
         "-", "video=Cam"},
        {"plain: pixel format, width 0 still sized, names untrimmed", TCaptureOperation::Plain,
         {" Cam ", " Mic ", 0, 0, 25, "", "yuyv422", 44100, 16, 2},
         "v4l2  Cam  nonblock | video_size=0x0 framerate=25.0000 input_format=yuyv422 use_wallclock_as_timestamps=1",
         "pulse  Mic  | sample_rate=44100 channels=2 fragment_size=8820 use_wallclock_as_timestamps=1",
         "video= Cam :audio= Mic "},
        {"plain: only audio, no video options", TCaptureOperation::Plain,
         {"", "Mic", 720, 576, 25, "mjpeg", "", 8000, 16, 1},
         "-", "pulse Mic | sample_rate=8000 channels=1 fragment_size=800 use_wallclock_as_timestamps=1",
         "audio=Mic"},
        {"extended: width 0, no frame rate, trimmed names, alsa", TCaptureOperation::Extended,
         {"  Cam  ", " alsa:hw:1,0 ", 0, 576, 25, "", "yuyv422", 48000, 16, 2},
         "v4l2 Cam nonblock | input_format=yuyv422 use_wallclock_as_timestamps=1",
         "alsa hw:1,0 nonblock | sample_rate=48000 channels=2 use_wallclock_as_timestamps=1",
         "video=Cam:audio=alsa:hw:1,0"},
        {"extended: sized, no format asked", TCaptureOperation::Extended,
         {"/dev/video0", "", 720, 576, 25, "", "", 0, 0, 0},
         "v4l2 /dev/video0 nonblock | video_size=720x576 use_wallclock_as_timestamps=1", "-", "video=/dev/video0"},
        {"extended: only audio, trimmed", TCaptureOperation::Extended,
         {"", " sink.monitor ", 0, 0, 0, "", "", 22050, 16, 1},
         "-", "pulse sink.monitor | sample_rate=22050 channels=1 fragment_size=2205 use_wallclock_as_timestamps=1",
         "audio=sink.monitor"},
    };
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::TCapturePlan plan = platform::MapCaptureRequest(c.request, c.operation);
        EXPECT_EQ(Describe(plan.Video), c.video);
        EXPECT_EQ(Describe(plan.Audio), c.audio);
        EXPECT_EQ(plan.Address.toStdString(), c.address);
        // 256 MiB, the same for each operation.
        EXPECT_EQ(plan.QueueLimitBytes, 268435456);
    }
}

TEST(CaptureDevices, ResolvesVideoNamesToNodes)
{
    QTemporaryDir sys;
    ASSERT_TRUE(sys.isValid());
    // Makes one node's folder with a name file and, unless index is null, an index file, each
    // ending in a newline. ASSERT returns without a value, so it leaves only this lambda, not the
    // test.
    auto node = [&](const char* entry, const char* name, const char* index) {
        ASSERT_TRUE(QDir().mkpath(sys.filePath(entry)));
        QFile nameFile(sys.filePath(QString(entry) + "/name"));
        ASSERT_TRUE(nameFile.open(QIODevice::WriteOnly));
        nameFile.write(QByteArray(name) + '\n');
        if (index) {
            QFile indexFile(sys.filePath(QString(entry) + "/index"));
            ASSERT_TRUE(indexFile.open(QIODevice::WriteOnly));
            indexFile.write(QByteArray(index) + '\n');
        }
    };
    node("video0", "USB Capture: Video", "0");
    node("video1", "USB Capture: Video", "1");
    // In text order video10 comes before video3, so a lookup that took the first match by name
    // would return the card's node with index 1.
    node("video10", "Second Card", "1");
    node("video3", "Second Card", "0");
    node("video12", "Metadata Only", "1");
    node("video11", "Metadata Only", "1");
    node("video2", "No Index", nullptr);

    // A null node means that no answer is expected. Paths are judged after ".." is resolved: one
    // of them stays a video node under /dev, the other ends in /etc and is refused. Names must
    // match in letter case too.
    const struct {
        const char* name;
        const char* node;
    } cases[] = {
        {"USB Capture: Video", "/dev/video0"},
        {"Second Card", "/dev/video3"},     // capture node (index 0), not the first listed
        {"Metadata Only", "/dev/video11"},  // by node number, not by text
        {"No Index", "/dev/video2"},
        {"/dev/video9", "/dev/video9"},     // a node path is used as given, missing or not
        {"/dev/v4l/../video4", "/dev/video4"},
        {"/dev/../etc/passwd", nullptr},
        {"/tmp/video0", nullptr},
        {"usb capture: video", nullptr},
        {"Missing Card", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> resolved = platform::ResolveVideoNode(c.name, sys.path());
        if (c.node)
            EXPECT_EQ(resolved.value_or("<none>").toStdString(), c.node);
        else
            EXPECT_FALSE(resolved.has_value()) << resolved->toStdString();
    }
}

TEST(CaptureDevices, InstalledResolverStandsInForDevicesUntilRemoved)
{
    const platform::TCapturePlan plan =
        platform::MapCaptureRequest({"", "Mic", 0, 0, 0, "", "", 44100, 16, 2}, TCaptureOperation::Extended);
    ASSERT_TRUE(plan.Audio);
    // With no resolver installed, a pulse input comes back just as it was mapped.
    EXPECT_EQ(Describe(platform::ResolveCaptureInput(*plan.Audio)), Describe(plan.Audio));

    // A copy that differs only in its cleared name and address, so these alone cause the refusal.
    platform::TCaptureInput empty = *plan.Audio;
    empty.DeviceName.clear();
    empty.Url.clear();
    EXPECT_FALSE(platform::ResolveCaptureInput(empty).has_value());

    // The call returns the resolver that was there before, empty here because none was set. The
    // new one turns any input into FFmpeg's generated silence, so no sound device is needed.
    auto previous = platform::SetCaptureResolver([](const platform::TCaptureInput& mapped) {
        platform::TCaptureInput input = mapped;
        input.Format = "lavfi";
        input.Url = "anullsrc";
        return std::optional(input);
    });
    EXPECT_FALSE(previous);
    EXPECT_EQ(platform::ResolveCaptureInput(*plan.Audio)->Format.toStdString(), "lavfi");
    // An empty resolver brings the default back; without this, later tests in the process would
    // still get silence.
    platform::SetCaptureResolver({});
    EXPECT_EQ(platform::ResolveCaptureInput(*plan.Audio)->Format.toStdString(), "pulse");
}

}  // namespace
