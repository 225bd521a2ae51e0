// One file's video with another's audio: video payloads unchanged, PCM encoded to AAC with as
// many samples as ffmpeg gives, compressed audio copied, raw PCM kept or encoded by the video's
// name, and write failures never reported as success.
#include "uTFFmpegRemuxer.h"

#include "RemuxErrorText.h"

#include "MediaProbe.h"
#include "TestMedia.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <ostream>
#include <string>

using namespace vtest;

namespace {

// These tests generate short clips with one kind of stream each, join them through TFFmpegRemuxer
// and read the result back with ffprobe and ffmpeg. Equal lists of packet hashes prove that a
// stream was copied, while decoded sample counts prove that encoded or raw audio lost nothing at
// its ends. The raw PCM jobs get headerless samples cut from a generated WAV file. Write failures
// are provoked through links to /dev/full, where opening succeeds but writing does not.
class CombineFiles : public TempDirTest {};

QStringList PayloadMD5s(const QString& path, const QString& type)
{
    // The stream pointer points into f, so f has to live as long as it is used. A file without
    // such a stream gives an empty list.
    const ProbedFile f = ProbeFile(path);
    const ProbedStream* s = f.FirstOfType(type);
    QStringList md5s;
    if (!s)
        return md5s;
    // The hashes keep file order and leave out time stamps, so equal lists mean the same payloads
    // in the same order even when the container changed the timing units.
    for (const ProbedPacket& p : f.PacketsOf(s->index))
        md5s << p.md5;
    return md5s;
}

// Decoded samples per channel of the first audio stream, by ffmpeg.
int64_t DecodedSamples(const QString& path)
{
    const auto r = RunFFmpeg({"-v", "error", "-i", path, "-map", "0:a:0", "-f", "s16le", "-"});
    const auto ch = RunFFprobe({"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=channels", "-of",
                                "csv=p=0", path});
    const int channels = ch.standardOutput.trimmed().toInt();
    // Two bytes per sample and interleaved channels: two seconds of 44100 Hz stereo are 352800
    // bytes, which gives 88200. When the channel count can't be read, -1 avoids a division by
    // zero.
    return channels > 0 ? r.standardOutput.size() / 2 / channels : -1;
}

// Whether this process still has a descriptor open on path.
bool HeldOpen(const QString& path)
{
    // The descriptor links show resolved paths, so the path is resolved as well. It comes out
    // empty for a missing file, which then counts as not open.
    const QString target = QFileInfo(path).canonicalFilePath();
    // On Linux this directory has one link for each open descriptor; the System filter adds those
    // that lead to something other than a regular file.
    for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::Files | QDir::System))
        if (!target.isEmpty() && fd.symLinkTarget() == target)
            return true;
    return false;
}

// The empty audio codec leaves the clip without an audio stream, so any audio in a result must
// have come from the other input.
ClipSpec Video(const QString& container = "mp4")
{
    ClipSpec clipSpec;
    clipSpec.container = container, clipSpec.width = 160, clipSpec.height = 120, clipSpec.audioCodec = "", clipSpec.duration = 2.0;
    return clipSpec;
}

// The counterpart without video. At two seconds, 44100 Hz gives 88200 samples per channel and
// 48000 Hz gives 96000.
ClipSpec Audio(const QString& container, const QString& codec, int rate, int channels)
{
    ClipSpec clipSpec;
    clipSpec.container = container, clipSpec.videoCodec = "", clipSpec.audioCodec = codec, clipSpec.duration = 2.0;
    clipSpec.sampleRate = rate, clipSpec.channels = channels;
    return clipSpec;
}

// One WAV row each, so that every row stays well inside the time a test may take.
struct WavRow {
    // Name also becomes the test's name, so it may hold just letters, digits and underscores, as
    // in pcm_s16le_48000_1.
    const char* codec;
    int rate, channels;
    std::string Name() const { return std::string(codec) + "_" + std::to_string(rate) + "_" + std::to_string(channels); }
    friend void PrintTo(const WavRow& row, std::ostream* os) { *os << row.Name(); }
};

class CombineWav : public TempDirTest, public ::testing::WithParamInterface<WavRow> {};

TEST_P(CombineWav, PcmBecomesAacLikeFFmpegs)
{
    TFFmpegRemuxer remuxer;
    const QString video = MakeClip(Video());
    const ClipSpec row = Audio("wav", GetParam().codec, GetParam().rate, GetParam().channels);
    const QString wav = MakeClip(row);
    const QString out = TempPath("o.mp4"), ref = TempPath("ref.mp4");
    ASSERT_TRUE(remuxer.CombineFile(video, wav, out)) << row.audioCodec.toStdString();
    // The reference is made from the same two inputs with the same codec and bit rate, so its
    // priming and padding match what the remuxer should produce.
    RunFFmpeg({"-v", "error", "-y", "-i", video, "-i", wav, "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a",
               "aac", "-b:a", "128k", ref});
    const ProbedFile probed = ProbeFile(out, false);
    const ProbedStream* a = probed.FirstOfType("audio");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->codec, "aac");
    EXPECT_EQ(a->sampleRate, row.sampleRate);
    EXPECT_EQ(a->channels, row.channels);
    const auto rate = RunFFprobe({"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=bit_rate",
                                  "-of", "csv=p=0", out});
    // The encoder's average drifts around its target, so 112000 to 144000 is accepted.
    EXPECT_NEAR(rate.standardOutput.trimmed().toDouble(), 128000, 16000);
    // The count has to match exactly, which catches a lost tail: 96000 samples are 93 AAC frames
    // of 1024 and 768 samples over, and those have to be encoded too.
    EXPECT_EQ(DecodedSamples(out), DecodedSamples(ref)) << row.audioCodec.toStdString() << row.channels;
    EXPECT_EQ(PayloadMD5s(out, "video"), PayloadMD5s(video, "video"));
}

INSTANTIATE_TEST_SUITE_P(Rows, CombineWav,
                         ::testing::Values(WavRow{"pcm_s16le", 48000, 1}, WavRow{"pcm_s16le", 44100, 2},
                                           WavRow{"pcm_s24le", 48000, 2}, WavRow{"pcm_f32le", 44100, 2}),
                         [](const ::testing::TestParamInfo<WavRow>& info) { return info.param.Name(); });

TEST_F(CombineFiles, CompressedAudioIsCopied)
{
    TFFmpegRemuxer remuxer;
    const QString video = MakeClip(Video());
    // Taken once before the loop, since both passes use the same video and overwrite the same
    // output.
    const QStringList videoMd5 = PayloadMD5s(video, "video");
    for (const ClipSpec& row : {Audio("mp3", "libmp3lame", 44100, 2), Audio("m4a", "aac", 44100, 2)}) {
        const QString in = MakeClip(row);
        ASSERT_TRUE(remuxer.CombineFile(video, in, TempPath("c.mkv")));
        EXPECT_EQ(PayloadMD5s(TempPath("c.mkv"), "audio"), PayloadMD5s(in, "audio")) << row.audioCodec.toStdString();
        EXPECT_EQ(PayloadMD5s(TempPath("c.mkv"), "video"), videoMd5);
    }
}

TEST_F(CombineFiles, StampsFollowTheOutputsTimeBase)
{
    TFFmpegRemuxer remuxer;
    const QString mkv = MakeClip(Video("mkv"));
    const QString wav = MakeClip(Audio("wav", "pcm_s16le", 44100, 2));
    ASSERT_TRUE(remuxer.CombineFile(mkv, wav, TempPath("o.mp4")));
    const ProbedFile out = ProbeFile(TempPath("o.mp4"));
    // Matroska counts in milliseconds by default and MP4 in finer units. Stamps copied without
    // conversion would shrink the file: 2000 ticks of 1/12800 second last about 0.16 seconds.
    EXPECT_NEAR(out.durationUs / 1e6, 2.0, 0.1);
    EXPECT_EQ(PayloadMD5s(TempPath("o.mp4"), "video"), PayloadMD5s(mkv, "video"));

    // A file whose first stream is audio: the second is the video.
    const QString audioFirst = TempPath("af.mp4");
    // Mapping the audio first makes it stream 0, so the video has to be found by its type and not
    // by its place.
    RunFFmpeg({"-v", "error", "-y", "-i", MakeClip(Video()), "-i", wav, "-map", "1:a", "-map", "0:v", "-c:v", "copy",
               "-c:a", "aac", audioFirst});
    ASSERT_TRUE(remuxer.CombineFile(audioFirst, wav, TempPath("af2.mkv")));
    EXPECT_EQ(PayloadMD5s(TempPath("af2.mkv"), "video"), PayloadMD5s(audioFirst, "video"));

    // Raw PCM of 1.5 s encoded to AAC into MP4 and Matroska, with progress.
    const QByteArray raw = RunFFmpeg({"-v", "error", "-i", wav, "-t", "1.5", "-f", "s16le", "-"}).standardOutput;
    // Raw samples carry no rate or channel count. The three-argument calls below are given none,
    // so the expected lengths hold if they read 44100 Hz, stereo, 16 bits: 1.5 seconds are 66150
    // samples per channel.
    WriteFile(TempPath("a.raw"), raw);
    for (const char* ext : {"mp4", "mkv"}) {
        std::vector<int64_t> calls;
        TFFmpegRemuxer withProgress(QString(), [&](void*, int64_t encoded, int64_t frames, int index,
                                                   const QString& msg) {
            // The total is reported as 0, so a caller can't work out a percentage from these
            // calls.
            EXPECT_EQ(frames, 0);
            EXPECT_EQ(index, 0);
            EXPECT_TRUE(msg == "Setting video timing..." || msg == "Setting audio timing...");
            calls.push_back(encoded);
        });
        const QString out = TempPath(QString("ex.") + ext);
        ASSERT_TRUE(withProgress.CombineFileEx(MakeClip(Video()), TempPath("a.raw"), out));
        // Matroska does not signal the encoder's 1024 priming samples, so its decoders keep them.
        const double priming = QString(ext) == "mkv" ? 1024 : 0;
        // One AAC frame of leeway covers the padding at the end: 66150 samples are expected for
        // MP4 and 67174 for Matroska, each within 1024.
        EXPECT_NEAR(double(DecodedSamples(out)) - priming, 1.5 * 44100, 1024) << ext;
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), 0);
        // Progress starts at 0 and is reported at multiples of five, not for each packet.
        for (int64_t c : calls)
            EXPECT_EQ(c % 5, 0);
    }

    // Raw PCM kept for a Matroska video (whatever the case), encoded otherwise.
    QFile::copy(mkv, TempPath("clip.MKV"));
    ASSERT_TRUE(remuxer.CombineFileRawAudio(TempPath("clip.MKV"), TempPath("a.raw"), TempPath("r1.mkv")));
    EXPECT_EQ(ProbeFile(TempPath("r1.mkv"), false).FirstOfType("audio")->codec, "pcm_s16le");
    // The output is Matroska here as well, but the video's name ends in .mp4, so the audio is
    // encoded: the input's name decides, not the output's.
    ASSERT_TRUE(remuxer.CombineFileRawAudio(MakeClip(Video()), TempPath("a.raw"), TempPath("r2.mkv")));
    EXPECT_EQ(ProbeFile(TempPath("r2.mkv"), false).FirstOfType("audio")->codec, "aac");
    // Kept PCM has no priming or padding, so 1.5 * 44100 = 66150 has to match exactly.
    EXPECT_EQ(DecodedSamples(TempPath("r1.mkv")), 66150);
}

TEST_F(CombineFiles, FailuresAreReported)
{
    TFFmpegRemuxer remuxer;
    const QString video = MakeClip(Video());
    const QString wav = MakeClip(Audio("wav", "pcm_s16le", 44100, 2));
    // Giving the video twice leaves no audio and giving the sound twice leaves no video; the text
    // has to name the kind that is missing.
    EXPECT_EQ(RemuxErrorOf([&] { remuxer.CombineFile(video, video, TempPath("x.mp4")); }), "No audio stream found");
    EXPECT_EQ(RemuxErrorOf([&] { remuxer.CombineFile(wav, wav, TempPath("x.mp4")); }), "No video stream found");
    EXPECT_EQ(RemuxErrorOf([&] { remuxer.CombineFile(TempPath("none.mp4"), wav, TempPath("x.mp4")); }),
              "Failed to open video file");
    // The link's own name still ends in .mkv, so it passes as a Matroska output while each write
    // that reaches the device fails for lack of space.
    ASSERT_TRUE(QFile::link("/dev/full", TempPath("full.mkv")));
    // Buffering decides which step first notices the failed write, so the text of any of the three
    // is accepted.
    const auto isWriteError = [](const QString& text) {
        return text == "Failed to write packet" || text == "Failed to write trailer" || text == "Failed to write header";
    };
    QString error = RemuxErrorOf([&] { remuxer.CombineFile(video, wav, TempPath("full.mkv")); });
    EXPECT_TRUE(isWriteError(error)) << error.toStdString();

    // The raw PCM jobs on a full disk as well: the three-argument forms raise, the six-argument
    // one returns false.
    WriteFile(TempPath("a.raw"), RunFFmpeg({"-v", "error", "-i", wav, "-f", "s16le", "-"}).standardOutput);
    error = RemuxErrorOf([&] { remuxer.CombineFileEx(video, TempPath("a.raw"), TempPath("full.mkv")); });
    EXPECT_TRUE(isWriteError(error)) << error.toStdString();
    // A Matroska video sends the raw audio down the path that keeps PCM, where the CombineFileEx
    // call above encoded it; both have to raise.
    QFile::copy(MakeClip(Video("mkv")), TempPath("clip.mkv"));
    error = RemuxErrorOf([&] { remuxer.CombineFileRawAudio(TempPath("clip.mkv"), TempPath("a.raw"), TempPath("full.mkv")); });
    EXPECT_TRUE(isWriteError(error)) << error.toStdString();
    EXPECT_FALSE(remuxer.CombineFileRawAudio(video, TempPath("a.raw"), TempPath("full.mkv"), 44100, 2, 16));
}

}  // namespace

namespace {

TEST_F(CombineFiles, RawPcmInTimeOrderAndMerges)
{
    TFFmpegRemuxer remuxer;
    const QString video = MakeClip(Video());
    const QString wav = MakeClip(Audio("wav", "pcm_s16le", 48000, 1));
    WriteFile(TempPath("a.raw"), RunFFmpeg({"-v", "error", "-i", wav, "-f", "s16le", "-"}).standardOutput);

    // This form states rate, channels and bits, and keeps PCM even beside an MP4 video, where the
    // three-argument form encodes AAC.
    ASSERT_TRUE(remuxer.CombineFileRawAudio(video, TempPath("a.raw"), TempPath("six.mkv"), 48000, 1, 16));
    const ProbedFile six = ProbeFile(TempPath("six.mkv"));
    EXPECT_EQ(six.FirstOfType("audio")->codec, "pcm_s16le");
    EXPECT_EQ(DecodedSamples(TempPath("six.mkv")), 96000);
    // Interleaved: no stretch of more than one second of one stream in file order.
    double runStart = -1;
    // No stream has the number -1, so the first packet starts a run and sets runStart.
    int runStream = -1;
    for (const ProbedPacket& p : six.packets) {
        const AVRational tb = six.streams[size_t(p.stream)].timeBase;
        // Each stream may count in its own units, so stamps are compared in seconds: 1500 ticks of
        // 1/1000 second are 1.5. All video written before all audio would make a run of nearly two
        // seconds and fail.
        const double t = double(p.dts) * tb.num / tb.den;
        if (p.stream != runStream)
            runStream = p.stream, runStart = t;
        EXPECT_LE(t - runStart, 1.0);
    }
    // MP4 holds no 16-bit PCM: false, and the output is not left open.
    EXPECT_FALSE(remuxer.CombineFileRawAudio(video, TempPath("a.raw"), TempPath("six.mp4"), 48000, 1, 16));
    EXPECT_FALSE(HeldOpen(TempPath("six.mp4")));
    {
        QFile open(TempPath("a.raw"));
        ASSERT_TRUE(open.open(QIODevice::ReadOnly));
        EXPECT_TRUE(HeldOpen(TempPath("a.raw")));  // the check above can see an open file
    }

    const QString m4a = MakeClip(Audio("m4a", "aac", 44100, 2));
    // The copy gets a known name because MergeFiles builds the output's name itself: clip.mp4
    // becomes clip.merged.mp4 beside it.
    QFile::copy(video, TempPath("clip.mp4"));
    ASSERT_TRUE(remuxer.MergeFiles(TempPath("clip.mp4"), m4a));
    EXPECT_EQ(PayloadMD5s(TempPath("clip.merged.mp4"), "audio"), PayloadMD5s(m4a, "audio"));
    EXPECT_EQ(PayloadMD5s(TempPath("clip.merged.mp4"), "video"), PayloadMD5s(video, "video"));

    TMemoryStream vs, as, silent;
    const QByteArray v = ReadFile(video), a = ReadFile(m4a);
    vs.WriteBuffer(v.constData(), v.size());
    as.WriteBuffer(a.constData(), a.size());
    // Writing leaves each stream at its end, so both are set back to the start, or the merge would
    // find nothing to read.
    vs.SetPosition(0), as.SetPosition(0);
    ASSERT_TRUE(remuxer.MergeStreamsToFile(vs, as, TempPath("mem.mkv")));
    EXPECT_EQ(PayloadMD5s(TempPath("mem.mkv"), "audio"), PayloadMD5s(m4a, "audio"));
    EXPECT_EQ(PayloadMD5s(TempPath("mem.mkv"), "video"), PayloadMD5s(video, "video"));
    // The first merge moved this stream's position, so it has to be rewound before it can serve
    // again.
    vs.SetPosition(0);
    silent.WriteBuffer(v.constData(), v.size());
    silent.SetPosition(0);
    // The second stream holds the video file again and so has no audio. The refusal must not leave
    // an output file behind.
    EXPECT_FALSE(remuxer.MergeStreamsToFile(vs, silent, TempPath("none.mkv")));
    EXPECT_FALSE(QFile::exists(TempPath("none.mkv")));

    // A full disk is never a success.
    ASSERT_TRUE(QFile::link("/dev/full", TempPath("full.merged.mkv")));
    // MergeFiles turns this name into full.merged.mkv, which already exists as the link, so its
    // output goes to the full device.
    QFile::copy(MakeClip(Video("mkv")), TempPath("full.mkv"));
    EXPECT_FALSE(remuxer.MergeFiles(TempPath("full.mkv"), m4a));
    vs.SetPosition(0), as.SetPosition(0);
    EXPECT_FALSE(remuxer.MergeStreamsToFile(vs, as, TempPath("full.merged.mkv")));
}

}  // namespace
