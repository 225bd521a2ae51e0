// Reading options texts as ffmpeg reads them, and the hardware encoders' software stand-ins.
#include "uCommandText.h"
#include "uHardwareFallback.h"
#include "uTranscodeOptions.h"

#include <gtest/gtest.h>

namespace {

TEST(TranscodeOptionsTest, OwnOptionsGoToTheirPlaces)
{
    TOutputOptions o;
    QString error;
    // "-vcodec", "-acodec", "-vf", "-af" and "-vframes" are short forms: each must come out as a
    // general option name plus a stream specifier, so "-vcodec mpeg4" is checked below as "c" with
    // "v". "-y", "-hide_banner" and "-nostdin" must be accepted without adding a per-stream entry.
    ASSERT_TRUE(ParseOutputOptions(SplitCommandLine("-vcodec mpeg4 -acodec aac -vf hflip -af volume=2 -vframes 3 "
                                                    "-q:v 1 -t 1.5 -shortest -vsync drop -y -hide_banner -nostdin "
                                                    "-map 0:v:0 -map 1:a:0? -sws_flags bilinear -f mp4"),
                                   o, error))
        << error.toStdString();
    EXPECT_EQ(o.Format, "mp4");
    // Durations are kept in microseconds: "-t 1.5" is 1.5 * 1000000.
    EXPECT_EQ(o.RecordingTime, 1500000);
    EXPECT_TRUE(o.Shortest);
    EXPECT_EQ(o.VideoSync, "drop");
    EXPECT_EQ(o.SwsFlags, "bilinear");
    EXPECT_EQ(o.Maps, (QStringList{"0:v:0", "1:a:0?"}));
    // Entries are compared by index, so the order of the options in the text is part of what is
    // checked.
    const std::vector<std::tuple<QString, QString, QString>> expected = {
        {"c", "v", "mpeg4"}, {"c", "a", "aac"}, {"filter", "v", "hflip"},
        {"filter", "a", "volume=2"}, {"frames", "v", "3"}, {"q", "v", "1"}};
    // An assertion rather than an expectation, since the loop indexes PerStream up to the expected
    // size.
    ASSERT_EQ(o.PerStream.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(o.PerStream[i].Name, std::get<0>(expected[i]));
        EXPECT_EQ(o.PerStream[i].Spec, std::get<1>(expected[i]));
        EXPECT_EQ(o.PerStream[i].Value, std::get<2>(expected[i]));
    }
}

// Options of no table go to the codecs, demuxers and muxers that know them; "-b" alone is the
// video bit rate, as ffmpeg reads it.
TEST(TranscodeOptionsTest, OtherOptionsAreKeptForTheirClasses)
{
    TOutputOptions o;
    QString error;
    ASSERT_TRUE(ParseOutputOptions(
        SplitCommandLine("-preset slow -qp 0 -compression_level 5 -strict -2 -start_number 0 -b 2M -b:a 192k"), o,
        error))
        << error.toStdString();
    // Seven name and value pairs. The "-2" after "-strict" starts with a dash but is still its
    // value; read as an option of its own it would upset the count and the indexes 5 and 6 below.
    ASSERT_EQ(o.Generic.size(), 7u);
    EXPECT_EQ(o.Generic[5].Name, "b");
    EXPECT_EQ(o.Generic[5].Spec, "v");
    EXPECT_EQ(o.Generic[6].Spec, "a");
    ff::Dictionary format;
    FormatOptionsFor(o.Generic, format);
    EXPECT_NE(av_dict_get(format.get(), "start_number", nullptr, 0), nullptr);

    TInputOptions in;
    ASSERT_TRUE(ParseInputOptions("-f h264 -stream_loop -1 -ss 00:00:00.5 -t 3 -vn -flags2 +export_mvs -export_side_data mvs",
                                  in, error))
        << error.toStdString();
    EXPECT_EQ(in.Format, "h264");
    EXPECT_EQ(in.StreamLoop, -1);
    // "00:00:00.5" is half a second, 500000 microseconds; the clock form and the plain seconds of
    // "-t 3" end in the same unit.
    EXPECT_EQ(in.StartTime, 500000);
    EXPECT_EQ(in.RecordingTime, 3000000);
    EXPECT_TRUE(in.NoVideo);
    // Only "-flags2" and "-export_side_data" are left over; the other options have fields of their
    // own.
    EXPECT_EQ(in.Generic.size(), 2u);
}

TEST(TranscodeOptionsTest, RefusedTexts)
{
    const struct {
        const char* Text;
        const char* Error;
    } cases[] = {
        {"-foo 1", "Unrecognized option 'foo'"},
        {"-an stray", "Unexpected argument 'stray'"},
        {"-f", "Missing argument for option 'f'"},
        {"-t soon", "Invalid duration specification for t: soon"},
        {"-r fast", "Invalid frame rate value: fast"},
        {"-s big", "Invalid frame size: big."},
    };
    for (const auto& c : cases) {
        TOutputOptions o;
        QString error;
        // A new options object and error text for each case, so nothing left by one refusal can
        // satisfy the next.
        EXPECT_FALSE(ParseOutputOptions(SplitCommandLine(c.Text), o, error)) << c.Text;
        EXPECT_EQ(error, c.Error);
    }
}

TEST(TranscodeOptionsTest, JoinedTextsSplitBack)
{
    // The arguments mix single quotes, a backslash, inner double quotes and spaces, which joining
    // must escape so that splitting gives back the same list.
    const QStringList args{"-vf", "select='eq(pict_type\\,I)'", "-metadata", "title=a \"b\" c", "-c:v", "ffv1"};
    EXPECT_EQ(SplitCommandLine(JoinCommandLine(args)), args);
}

// Without the device (CI has none): the software encoder, lossless presets as qp 0, the hardware
// encoder's own options dropped, software ones kept.
TEST(HardwareFallbackTest, ReplacesEncodersThatDoNotOpen)
{
    // The hevc_nvenc case needs an FFmpeg build that contains that encoder: its option class is
    // what marks "-rc" and "-cq" as hardware options to drop.
    const struct {
        const char* Text;
        const char* Expected;
    } cases[] = {
        {"-c:v h264_nvenc -preset losslesshp", "-c:v libx264 -qp 0"},
        {"-c:v h264_nvenc -preset losslesshp -pix_fmt rgb24", "-c:v libx264rgb -qp 0 -pix_fmt rgb24"},
        {"-c:v h264_qsv -qp 1 -pix_fmt rgb24", "-c:v libx264rgb -qp 1 -pix_fmt rgb24"},
        {"-c:v h264_amf -qp 1", "-c:v libx264 -qp 1"},
        {"-c:v hevc_nvenc -preset p7 -rc vbr -cq 20", "-c:v libx265"},
        {"-c:v h264_nvenc -preset slow -an", "-c:v libx264 -preset slow -an"},
        {"-c:v libx264 -preset slow", "-c:v libx264 -preset slow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        QString note;
        EXPECT_EQ(JoinCommandLine(ApplyHardwareFallback(SplitCommandLine(c.Text), &note)), c.Expected);
        // Only the case that names libx264 from the start has nothing replaced, so it alone must
        // leave the note empty.
        EXPECT_EQ(note.isEmpty(), QString(c.Text).startsWith("-c:v libx264"));
    }
}

}  // namespace
