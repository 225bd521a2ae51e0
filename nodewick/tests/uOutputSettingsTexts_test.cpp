// The texts the output settings dialogs write, run for real with the ffmpeg program on a small
// H.264 + AAC clip (44.1 kHz, stereo): each must give what its node promises.
#include "uNodeDialogRules.h"

#include "TestMedia.h"
#include "TestSupport.h"
#include "uCommandText.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// The clip is made again for each test, so the tests can run alone or in any order. Most pass a
// dialog's text to Run and then look at the result with Streams or on standard output.
class OutputSettingsTexts : public vtest::TempDirTest {
protected:
    void SetUp() override
    {
        vtest::TempDirTest::SetUp();
        vtest::ClipSpec clip;
        clip.width = 96;
        clip.height = 72;
        clip.duration = 0.5;
        clip.sampleRate = 44100;
        clip.channels = 2;
        m_clip = vtest::MakeClip(clip);
        // A fatal failure in SetUp makes the test framework skip the test body, so ffmpeg is not
        // run without a clip.
        ASSERT_FALSE(m_clip.isEmpty());
    }

    // ffmpeg on the clip with the node's options text and then the output.
    vtest::ProcessResult Run(const QString& params, const QString& output)
    {
        // Position decides what an option applies to: behind the input and before the output, the
        // text acts on the output. "-y" overwrites an existing file without asking.
        return vtest::RunFFmpeg(QStringList{"-y", "-i", m_clip} + SplitCommandLine(params) + QStringList{output});
    }

    // The streams of a file as "codec_name,bit_rate" lines.
    QStringList Streams(const QString& path, const char* entries = "stream=codec_name")
    {
        // "p=0" leaves out the section name, so a line holds just the values asked for, such as
        // "mp3,32000". With the default entries it is the codec name alone.
        const vtest::ProcessResult probe =
            vtest::RunFFprobe({"-show_entries", entries, "-of", "csv=p=0", path});
        EXPECT_EQ(probe.exitCode, 0) << probe.standardError.toStdString();
        return QString::fromUtf8(probe.standardOutput).split('\n', Qt::SkipEmptyParts);
    }

    QString m_clip;
};

// The names the stream-hash dialog gives for its thirteen algorithms.
const char* const kHashNames[] = {"md5",       "murmur3",   "adler32", "crc32",  "RIPEMD128",
                                  "RIPEMD160", "RIPEMD256", "RIPEMD320", "sha160", "sha224",
                                  "sha256",    "sha384",    "sha512"};

TEST_F(OutputSettingsTexts, EveryStreamAndFrameHashAlgorithmRunsAndNamesItself)
{
    for (const char* name : kHashNames) {
        SCOPED_TRACE(name);
        // The output "-" sends the hashes to standard output, where they can be read without a
        // file.
        const vtest::ProcessResult streams = Run(StreamHashParams(name), "-");
        ASSERT_EQ(streams.exitCode, 0) << streams.standardError.toStdString();
        const QStringList lines = QString::fromUtf8(streams.standardOutput).split('\n', Qt::SkipEmptyParts);
        // One line a stream: "0,v,RIPEMD160=..." and "1,a,...".
        ASSERT_EQ(lines.size(), 2);
        // Letter case is ignored because ffmpeg may spell a name its own way, as in "MD5=". The
        // "=" makes sure that the name ends there.
        for (const QString& line : lines)
            EXPECT_TRUE(line.contains(QString(name) + "=", Qt::CaseInsensitive)) << line.toStdString();

        const vtest::ProcessResult frames = Run(FrameHashParams(name), "-");
        ASSERT_EQ(frames.exitCode, 0) << frames.standardError.toStdString();
        const QString text = QString::fromUtf8(frames.standardOutput);
        EXPECT_TRUE(text.contains(QString("#hash: ") + name, Qt::CaseInsensitive));
        // Frame lines begin with their stream index, 0 or 1, and header lines with "#". Without
        // MultilineOption, "^" would match only at the start of the whole text and the count could
        // not pass 1.
        EXPECT_GT(text.count(QRegularExpression("^[01],", QRegularExpression::MultilineOption)), 10);
    }
}

TEST_F(OutputSettingsTexts, FlacLevelsGiveFlac)
{
    // 0 and 12 are the two ends of the range that ffmpeg's FLAC encoder takes.
    for (const char* level : {"0", "5", "12"}) {
        const QString out = TempPath(QString("level%1.flac").arg(level));
        const vtest::ProcessResult run = Run(FlacParams(level), out);
        ASSERT_EQ(run.exitCode, 0) << level << run.standardError.toStdString();
        EXPECT_EQ(Streams(out), QStringList{"flac"}) << level;
    }
}

TEST_F(OutputSettingsTexts, Mp3RatesGiveMp3AtTheRateLameWrites)
{
    for (int position = 0; position < kAudioBitRateCount; ++position) {
        const QString rate = AudioBitRateText(position);
        SCOPED_TRACE(rate.toStdString());
        const QString out = TempPath(QString("rate%1.mp3").arg(position));
        const vtest::ProcessResult run = Run(Mp3Params(rate), out);
        ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
        // MPEG-1 layer III at 44.1 kHz has no rate below 32 kbit/s: LAME raises those to 32.
        const int kbits = std::max(rate.chopped(1).toInt(), 32);
        // chopped(1) drops the "k": "320k" must give "mp3,320000", while "8k" is raised to 32 and
        // must give "mp3,32000".
        EXPECT_EQ(Streams(out, "stream=codec_name,bit_rate"), QStringList{QString("mp3,%1").arg(kbits * 1000)});
    }
}

TEST_F(OutputSettingsTexts, Mp4CpuQualitiesGiveMpeg4WithMp3)
{
    for (int quality : {0, 10, 31}) {
        const QString out = TempPath(QString("q%1.mp4").arg(quality));
        const vtest::ProcessResult run = Run(Mp4LossyParams(quality, "128k"), out);
        ASSERT_EQ(run.exitCode, 0) << quality << run.standardError.toStdString();
        // The lists are compared in order, so the video must be the first stream and the audio the
        // second.
        EXPECT_EQ(Streams(out), (QStringList{"mpeg4", "mp3"})) << quality;
    }
}

TEST_F(OutputSettingsTexts, MovChoicesGiveQtrleOrRawVideoWithAac)
{
    // The flag changes the video codec only; the audio is AAC either way.
    for (bool qtrle : {true, false}) {
        const QString out = TempPath(qtrle ? "qtrle.mov" : "raw.mov");
        const vtest::ProcessResult run = Run(MovParams(qtrle), out);
        ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
        EXPECT_EQ(Streams(out), (QStringList{qtrle ? "qtrle" : "rawvideo", "aac"}));
    }
}

TEST_F(OutputSettingsTexts, MacroblockTexts)
{
    // The motion vectors: "-flags2" is the decoder's, so it goes before the input.
    const QString vectors = MacroblockParams(false, "pf+bf+bb");
    EXPECT_EQ(vectors, "-flags2 +export_mvs -vf codecview=mv=pf+bf+bb");
    const QStringList words = SplitCommandLine(vectors);
    // The text is cut at "-vf", here word 2. "-flags2 +export_mvs" goes ahead of the input, and
    // the filter with its value goes behind it.
    const qsizetype filter = words.indexOf("-vf");
    // indexOf gives -1 when the word is missing and 0 when no decoder option precedes it; both
    // would make the split below pointless.
    ASSERT_GT(filter, 0);
    // The null output decodes and filters the whole clip but writes no file.
    const vtest::ProcessResult run =
        vtest::RunFFmpeg(words.mid(0, filter) + QStringList{"-i", m_clip} + words.mid(filter) + QStringList{"-f", "null", "-"});
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    // The type view is drawn by the macroblock renderer: this FFmpeg's decoder refuses the option.
    EXPECT_EQ(MacroblockParams(true, ""), "-debug vis_mb_type");
    // The vector options are added behind the debug option only when the second argument is not
    // empty.
    EXPECT_EQ(MacroblockParams(true, "bb"), "-debug vis_mb_type -flags2 +export_mvs -vf codecview=mv=bb");
}

TEST(OutputSettingsTextsGpu, GpuChoicesAreTheirOptionsTexts)
{
    // The encoder is told from the options text alone, so these checks need neither a clip nor a
    // graphics card.
    EXPECT_EQ(Mp4GpuEncoder("-c:v h264_nvenc -preset losslesshp"), TMp4Gpu::NvidiaH264);
    EXPECT_EQ(Mp4GpuEncoder("-c:v hevc_nvenc -preset losslesshp"), TMp4Gpu::NvidiaH265);
    EXPECT_EQ(Mp4GpuEncoder("-c:v h264_qsv -qp 1"), TMp4Gpu::IntelQSV);
    EXPECT_EQ(Mp4GpuEncoder("-c:v h264_amf -qp 1"), TMp4Gpu::AMD);
}

TEST(AudioBitRateTable, BothWays)
{
    // Largest rate first. Both directions are checked against the same index, so the order is part
    // of what is tested.
    const char* const rates[] = {"320k", "256k", "224k", "192k", "160k", "128k", "112k", "96k",
                                 "80k",  "64k",  "48k",  "40k",  "32k",  "24k",  "16k",  "8k"};
    ASSERT_EQ(kAudioBitRateCount, 16);
    for (int position = 0; position < kAudioBitRateCount; ++position) {
        EXPECT_EQ(AudioBitRateText(position), rates[position]);
        EXPECT_EQ(AudioBitRatePosition(rates[position]), position);
    }
    // Position 3, 192k, is the answer for text that is not exactly an entry: "8K" differs in case,
    // " 96k" has a space and "192" lacks the "k".
    for (const char* other : {"100k", "", "192", "8K", " 96k"})
        EXPECT_EQ(AudioBitRatePosition(other), 3) << other;
    // Positions outside 0 to 15 give the nearest end of the table.
    EXPECT_EQ(AudioBitRateText(-1), "320k");
    EXPECT_EQ(AudioBitRateText(16), "8k");
}

}  // namespace
