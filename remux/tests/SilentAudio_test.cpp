// Silence written as MP3, WAV and headerless PCM, counted by what ffprobe reads back.
#include "uTFFmpegRemuxer.h"

#include "MediaProbe.h"
#include "TestMedia.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace vtest;

namespace {

// Checks that generated silence has the right length and is really silent. Headerless PCM is
// compared byte by byte, through both the file and the stream overloads. WAV and MP3 lengths are
// measured by having ffprobe decode the file and adding up its frames. The last test covers
// failures, which these members report by throwing ERemuxError.
class SilentAudio : public TempDirTest {};

// Decoded samples per channel and the sample rate of the first audio stream, by ffprobe.
std::pair<int64_t, int> DecodedSamples(const QString& path)
{
    const auto frames = RunFFprobe({"-v", "error", "-select_streams", "a:0", "-show_entries", "frame=nb_samples",
                                    "-of", "csv=p=0", path});
    int64_t samples = 0;
    // Each line is one decoded frame's sample count. Blank lines convert to 0 and add nothing, and
    // a failed probe ends up as zero samples.
    for (const QByteArray& line : frames.standardOutput.split('\n'))
        samples += line.trimmed().toLongLong();
    const auto rate = RunFFprobe({"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=sample_rate",
                                  "-of", "csv=p=0", path});
    return {samples, rate.standardOutput.trimmed().toInt()};
}

TEST_F(SilentAudio, RawPcmThroughTheFileAndStreamOverloads)
{
    TFFmpegRemuxer remuxer;
    ASSERT_TRUE(remuxer.GenerateSilentRawWav(TempPath("a.raw"), 1.0, 48000, 2, 16));
    // 1.0 s × 48000 × 2 channels × 2 bytes = 192000, with no header in front.
    EXPECT_EQ(ReadFile(TempPath("a.raw")), QByteArray(192000, '\0'));

    TMemoryStream ms;
    // Four bytes written first show that the stream overload starts at the current position and
    // keeps what is already there.
    ms.WriteBuffer("head", 4);
    ASSERT_TRUE(remuxer.GenerateSilentRawWav(ms, 1.0, 48000, 2, 16));
    EXPECT_EQ(ms.Size(), 4 + 192000);
    EXPECT_EQ(ms.Position(), 4 + 192000);
    ms.SetPosition(0);
    // Filled with 'x' so that bytes the read did not reach cannot pass for silence.
    QByteArray all(int(ms.Size()), 'x');
    ms.ReadBuffer(all.data(), all.size());
    EXPECT_EQ(all, QByteArray("head") + QByteArray(192000, '\0'));

    {
        // The inner scope closes the file before it is read back by name.
        TFileStream fs(TempPath("b.raw"), fmCreate);
        fs.WriteBuffer("head", 4);
        ASSERT_TRUE(remuxer.GenerateSilentRawWav(fs, 0.5, 44100, 1, 16));
        // 0.5 s × 44100 × 1 channel × 2 bytes = 44100, after the 4 leading bytes.
        EXPECT_EQ(fs.Position(), 4 + 44100);
    }
    EXPECT_EQ(ReadFile(TempPath("b.raw")), QByteArray("head") + QByteArray(44100, '\0'));
}

TEST_F(SilentAudio, LengthsOfTheWavAndMp3Members)
{
    TFFmpegRemuxer remuxer;
    ASSERT_TRUE(remuxer.GenerateSilentAudio(TempPath("t.wav"), "48000", "16", "2", 3));
    // 3 s × 48000 = 144000 samples per channel; the channel count does not multiply it.
    EXPECT_EQ(DecodedSamples(TempPath("t.wav")), std::make_pair(int64_t(144000), 48000));
    // A rate that is not a number falls back to 44100 instead of failing.
    ASSERT_TRUE(remuxer.GenerateSilentAudio(TempPath("abc.wav"), "abc", "16", "2", 1));
    EXPECT_EQ(DecodedSamples(TempPath("abc.wav")), std::make_pair(int64_t(44100), 44100));
    ASSERT_TRUE(remuxer.GenerateSilentAudio(TempPath("sp.wav"), " 8000", "16", "2", 1));
    EXPECT_EQ(DecodedSamples(TempPath("sp.wav")).second, 44100);  // not the whole text a number
    ASSERT_TRUE(remuxer.GenerateAudioFile(TempPath("g.wav"), 2));
    EXPECT_EQ(DecodedSamples(TempPath("g.wav")).first, 132096);

    // This overload takes its length from a media file and drops the fraction. 10.4 would also
    // pass with ordinary rounding; 10.5 rules out rounding half up to 11.
    for (double seconds : {10.4, 10.5}) {
        ClipSpec clipSpec;
        clipSpec.width = 160, clipSpec.height = 120, clipSpec.frameRate = "10", clipSpec.duration = seconds, clipSpec.audioCodec = "";
        clipSpec.container = "mkv", clipSpec.videoCodec = "ffv1";
        const QString out = TempPath(QString("v%1.wav").arg(seconds));
        ASSERT_TRUE(remuxer.GenerateSilentAudio(MakeClip(clipSpec), out));
        EXPECT_EQ(DecodedSamples(out).first, 10 * 44100) << seconds;
    }

    ASSERT_TRUE(remuxer.GenerateSilentMP3(TempPath("s.mp3"), 1, 128000, 2));
    const auto mp3 = DecodedSamples(TempPath("s.mp3"));
    // MP3 stores whole frames of 1152 samples: 44100 / 1152 is 38.3, so 39 frames, or 44928
    // samples. One frame either way is allowed.
    EXPECT_NEAR(double(mp3.first), 44928.0, 1152.0);
    const QByteArray pcm = RunFFmpeg({"-i", TempPath("s.mp3"), "-f", "s16le", "-"}).standardOutput;
    EXPECT_EQ(pcm, QByteArray(pcm.size(), '\0'));
}

TEST_F(SilentAudio, DepthsTheEncoderRefusesAndAFullDisk)
{
    TFFmpegRemuxer remuxer;
    // The refusal must come as an exception with this exact message; a normal return, true or
    // false, fails the test.
    for (int depth : {8, 32}) {
        try {
            remuxer.GenerateSilentRawWav(TempPath("d.raw"), 1.0, 48000, 2, depth);
            ADD_FAILURE() << depth;
        } catch (const ERemuxError& e) {
            EXPECT_EQ(e.Message(), "Failed to open codec");
        }
    }
    ASSERT_TRUE(QFile::link("/dev/full", TempPath("full.wav")));
    // Unlike RewrapFile, which returns false on a full disk, this member throws.
    EXPECT_THROW(remuxer.GenerateAudioFile(TempPath("full.wav"), 1), ERemuxError);
}

}  // namespace
