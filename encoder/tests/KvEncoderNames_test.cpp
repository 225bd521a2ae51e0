/*
 * Checks the lookups that turn codec, pixel format and frame rate input into FFmpeg values, then
 * the encoder list, the hardware query and an encoder without its libraries. The lookup tests
 * compare tables of input and expected result and touch no disk. The list test follows one life
 * cycle: add, open, feed one frame, close, then clear, with ffprobe reading the finished files.
 * Files are probed only after closing, since closing is what completes them.
 */
#include "uKvEncoder.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

class KvEncoderFiles : public vtest::TempDirTest {};

TEST(KvEncoderNames, FindCodecID)
{
    // Three kinds of input share one lookup: codec names, names of particular encoders such as
    // libx264 or h264_nvenc, and names nobody knows. The last kind falls back to H.264 instead of
    // failing, and " FFV1 " shows that padding and case are ignored.
    const struct {
        const char* name;
        AVCodecID id;
    } cases[] = {
        {"h264", AV_CODEC_ID_H264},      {" FFV1 ", AV_CODEC_ID_FFV1},     {"qtrle", AV_CODEC_ID_QTRLE},
        {"libx264", AV_CODEC_ID_H264},   {"h264_nvenc", AV_CODEC_ID_H264}, {"libx265", AV_CODEC_ID_HEVC},
        {"mjpeg", AV_CODEC_ID_MJPEG},    {"nonsense", AV_CODEC_ID_H264},   {"", AV_CODEC_ID_H264},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KvEncoder::FindCodecID(c.name), c.id) << c.name;
}

TEST(KvEncoderNames, FindPixelFormat)
{
    // The full-range yuvj420p is expected as plain yuv420p, so the range is not carried by the
    // format. An unknown name gives yuv420p too, which means a caller cannot detect a misspelling
    // from the result.
    const struct {
        const char* name;
        AVPixelFormat format;
    } cases[] = {
        {"yuv420p", AV_PIX_FMT_YUV420P}, {"YUVJ420P", AV_PIX_FMT_YUV420P}, {"yuvj420p", AV_PIX_FMT_YUV420P},
        {" rgb24", AV_PIX_FMT_RGB24},    {"yuv420p10le", AV_PIX_FMT_YUV420P10LE},
        {"p010le", AV_PIX_FMT_P010LE},   {"unknown", AV_PIX_FMT_YUV420P},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KvEncoder::FindPixelFormat(c.name), c.format) << c.name;
}

TEST(KvEncoderNames, FrameRateToRational)
{
    // Rates near an NTSC value must snap to the exact 1001 fraction: 29.9700001 becomes
    // 30000/1001, not a closer but unwieldy ratio. Input without a usable fraction keeps a zero
    // denominator: NaN is 0/0, and 3e9, too large for an int numerator, is 1/0 with the sign kept.
    const struct {
        double rate;
        AVRational fraction;
    } cases[] = {
        {29.97, {30000, 1001}},  {29.9700001, {30000, 1001}}, {23.976, {24000, 1001}}, {59.94, {60000, 1001}},
        {119.88, {120000, 1001}}, {14.985, {15000, 1001}},    {30.0, {30, 1}},         {12.5, {25, 2}},
        {std::nan(""), {0, 0}},  {3e9, {1, 0}},              {-3e9, {-1, 0}},
    };
    for (const auto& c : cases) {
        const AVRational r = KvEncoder::FrameRateToRational(c.rate);
        EXPECT_EQ(r.num, c.fraction.num) << c.rate;
        EXPECT_EQ(r.den, c.fraction.den) << c.rate;
    }
}

TEST(KvEncoderNames, PassThroughCodecNames)
{
    EXPECT_EQ(AudioCodecIDFromName(" AAC "), AV_CODEC_ID_AAC);
    EXPECT_EQ(AudioCodecIDFromName("mp3"), AV_CODEC_ID_MP3);
    EXPECT_EQ(AudioCodecIDFromName("mp2"), AV_CODEC_ID_MP2);
    EXPECT_EQ(AudioCodecIDFromName("opus"), AV_CODEC_ID_OPUS);
    EXPECT_EQ(AudioCodecIDFromName("pcm"), AV_CODEC_ID_PCM_S16LE);
    EXPECT_EQ(AudioCodecIDFromName("pcm_s24le"), AV_CODEC_ID_PCM_S24LE);
    EXPECT_EQ(AudioCodecIDFromName("pcm_s32le"), AV_CODEC_ID_PCM_S32LE);
    // Unlike the video lookup, the audio and subtitle lookups have no fallback: a name outside
    // their list gives AV_CODEC_ID_NONE, so callers can refuse it.
    EXPECT_EQ(AudioCodecIDFromName("flac"), AV_CODEC_ID_NONE);
    EXPECT_EQ(SubtitleCodecIDFromName("srt"), AV_CODEC_ID_SUBRIP);
    EXPECT_EQ(SubtitleCodecIDFromName("WebVTT"), AV_CODEC_ID_WEBVTT);
    EXPECT_EQ(SubtitleCodecIDFromName("ass"), AV_CODEC_ID_ASS);
    EXPECT_EQ(SubtitleCodecIDFromName("movtext"), AV_CODEC_ID_MOV_TEXT);
    EXPECT_EQ(SubtitleCodecIDFromName("dvbsub"), AV_CODEC_ID_DVB_SUBTITLE);
    EXPECT_EQ(SubtitleCodecIDFromName("pgs"), AV_CODEC_ID_NONE);
}

TEST(KvEncoders, NamesAreFoundWithoutRegardToCase)
{
    KvEncoders list;
    KvEncoder* first = list.AddEncoder("Camera 1");
    ASSERT_NE(first, nullptr);
    // A duplicate yields nullptr and leaves the first entry in place, so the result of AddEncoder
    // has to be checked before use.
    EXPECT_EQ(list.AddEncoder("camera 1"), nullptr);
    EXPECT_EQ(list.GetEncoder("CAMERA 1"), first);
    // Case folding must reach beyond ASCII; a plain byte-wise comparison would treat Ü and ü as
    // two names and accept the second add.
    KvEncoder* umlaut = list.AddEncoder("Kamera Ü");
    ASSERT_NE(umlaut, nullptr);
    EXPECT_EQ(list.AddEncoder("kamera ü"), nullptr);
    EXPECT_EQ(list.GetEncoder("KAMERA Ü"), umlaut);
    EXPECT_EQ(list.GetEncoder("Camera 2"), nullptr);
    EXPECT_EQ(list.Count(), 2);
}

TEST_F(KvEncoderFiles, KvEncodersCloseEveryEncoderThenClear)
{
    KvEncoders list;
    const QStringList names = {"A", "B", "C"};
    for (const QString& name : names) {
        KvEncoder* encoder = list.AddEncoder(name);
        ASSERT_TRUE(encoder->OpenEncoder(TempPath(name + ".mkv"), "ffv1", "yuv420p", 25, 16, 16, 0, 1, 0));
        // One 16 by 16 yuv420p picture: 256 luma bytes plus two chroma planes of 64 make 384.
        const QByteArray frame(16 * 16 * 3 / 2, '\x40');
        ASSERT_TRUE(encoder->AddYUVFrame(frame.constData(), int(frame.size()), 16, 16, 0));
    }
    // Closing finishes the files but keeps the entries, which is why GetEncoder can still be
    // dereferenced in the loop below. Only Clear empties the list.
    list.CloseEncoders();
    for (const QString& name : names) {
        EXPECT_FALSE(list.GetEncoder(name)->Opened());
        // With -count_frames ffprobe decodes the stream, so the 1 expected here proves a readable
        // frame and not just a header that claims one.
        const auto probe = vtest::RunFFprobe(QStringList{"-v", "error", "-count_frames", "-select_streams", "v:0",
                                             "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                                             TempPath(name + ".mkv")});
        EXPECT_EQ(probe.standardOutput.trimmed(), "1") << name.toStdString();
    }
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.GetEncoder("A"), nullptr);
}

TEST(KvEncoderHardware, ListsTheDeviceTypesFFmpegSupports)
{
    const auto result = vtest::RunFFmpeg({"-hide_banner", "-init_hw_device", "list"});
    QStringList expected;
    for (const QByteArray& line : result.standardOutput.split('\n')) {
        const QByteArray name = line.trimmed();
        // ffmpeg prints a heading that ends in a colon before the names, one to a line; heading
        // and blank lines are dropped.
        if (!name.isEmpty() && !name.endsWith(':'))
            expected << QString::fromUtf8(name);
    }
    // Without this check a failed ffmpeg run would leave an empty list that an empty answer could
    // match.
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(KvEncoder().SupportedHardwareEncoders(), expected.join(','));
}

// An encoder whose libraries did not load refuses everything before touching a file.
TEST_F(KvEncoderFiles, UnloadedEncoderRefusesEverything)
{
    KvEncoder encoder(KvEncoder::TLibraryState::NotLoaded);
    EXPECT_EQ(encoder.SupportedHardwareEncoders(), "");
    const QString path = TempPath("out.mkv");
    EXPECT_FALSE(encoder.OpenEncoder(path, "ffv1", "yuv420p", 25, 16, 16, 0, 1, 0));
    EXPECT_FALSE(encoder.OpenEncoder(path, "ffv1", "yuv420p", 25, 16, 16, 0, "", 0, 0, 0));
    EXPECT_FALSE(encoder.OpenEncoderNoAudioNew(path, "ffv1", "yuv420p", 25, 16, 16, 0, 1, 0));
    EXPECT_FALSE(encoder.OpenEncoderWithAudioNew(path, "ffv1", "yuv420p", 25, 16, 16, 0, "pcm", 48000, 16, 2, 1, 0));
    // The buffer is open and writable, so a refusal can only come from the library state and not
    // from the device.
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    EXPECT_FALSE(encoder.OpenEncoderNoAudioNew(&buffer, "matroska", "ffv1", "yuv420p", 25, 16, 16, 0, 1, 0));
    EXPECT_FALSE(encoder.Opened());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(buffer.size(), 0);
    const QByteArray frame(16 * 16 * 3 / 2, '\0');
    EXPECT_FALSE(encoder.AddYUVFrame(frame.constData(), int(frame.size()), 16, 16, 0));
    EXPECT_FALSE(encoder.AddPacketNew(frame.constData(), 4, -1, -1, -1, 0, 0, 0, "video"));
    // Closing an encoder that never opened has to be harmless, as cleanup code may call it
    // regardless.
    encoder.CloseEncoder();
}

}  // namespace
