// The transcoder beside the ffmpeg program: the same input, the same options text, outputs
// compared stream by stream, for every options text Nodewick writes.
#include "TranscodeCompare.h"

#include <QBuffer>

using namespace ttest;

namespace {

// 320x240 H.264 with B-frames, 25/s, key frames every 10, 48 kHz stereo AAC, 2 s.
QString H264Clip()
{
    // Fields not set here keep the ClipSpec defaults. 2 s at 25/s make 50 frames and a key frame
    // every 10 makes 5 of them; the sequence table below counts on both numbers, so changing the
    // duration or the gop changes its file counts.
    vtest::ClipSpec wanted;
    wanted.duration = 2;
    wanted.bFrames = true;
    wanted.gop = 10;
    wanted.sampleRate = 48000;
    return vtest::MakeClip(wanted);
}

// 29.97/s MPEG-4 with MP3 in AVI.
QString AviClip()
{
    vtest::ClipSpec wanted;
    wanted.container = "avi";
    wanted.videoCodec = "mpeg4";
    wanted.audioCodec = "libmp3lame";
    wanted.frameRate = "30000/1001";
    wanted.duration = 2;
    return vtest::MakeClip(wanted);
}

// A raw H.264 elementary stream.
QString RawH264()
{
    // An elementary stream has no container to carry its timing, and the B-frames make coded order
    // differ from display order. The cases that read this clip name its format with "-f h264".
    vtest::ClipSpec wanted;
    wanted.container = "h264";
    wanted.audioCodec = "";
    wanted.duration = 2;
    wanted.bFrames = true;
    return vtest::MakeClip(wanted);
}

// 44.1 kHz stereo WAV.
QString WavClip()
{
    vtest::ClipSpec wanted;
    wanted.container = "wav";
    wanted.videoCodec = "";
    wanted.audioCodec = "pcm_s16le";
    wanted.duration = 2;
    return vtest::MakeClip(wanted);
}

// Columns: row name, clip maker, input options, output options, output file name. The clip column
// names a function and not its result, so no clip is made while the table is initialised. The
// ffmpeg program picks the container from the extension of the last column. The raw H.264 rows ask
// for an audio codec although their input has no audio, so that option has nothing to act on.
const TCase kFileCases[] = {
    {"flac", H264Clip, "", "-vn -c:a flac -compression_level 5", "out.flac"},
    {"flac-from-wav", WavClip, "", "-vn -c:a flac -compression_level 5", "out.flac"},
    {"wav-48k-to-44k", H264Clip, "", "-vn -c:a pcm_s16le -ar 44100", "out.wav"},
    {"wav-from-avi", AviClip, "", "-vn -c:a pcm_s16le -ar 44100", "out.wav"},
    {"mp3", H264Clip, "", "-vn -c:a libmp3lame -b:a 192k", "out.mp3"},
    {"mov-qtrle", H264Clip, "", "-c:v qtrle -pix_fmt rgb24 -c:a aac", "out.mov"},
    {"mov-rawvideo", H264Clip, "", "-c:v rawvideo -pix_fmt rgb24 -c:a aac", "out.mov"},
    {"mkv-ffv1", H264Clip, "", "-c:v ffv1 -c:a flac", "out.mkv"},
    {"mkv-ffv1-from-avi", AviClip, "", "-c:v ffv1 -c:a flac", "out.mkv"},
    {"mp4-mpeg4", H264Clip, "", "-c:v mpeg4 -q:v 1 -pix_fmt yuv420p -c:a libmp3lame -b:a 192k", "out.mp4"},
    {"mp4-mpeg4-from-avi", AviClip, "", "-c:v mpeg4 -q:v 1 -pix_fmt yuv420p -c:a libmp3lame -b:a 192k", "out.mp4"},
    {"crop-hflip", H264Clip, "", "-vf crop=w=100:h=100:x=0:y=0:keep_aspect=1:exact=1,hflip  -c:v ffv1 -c:a flac",
     "out.mkv"},
    {"deinterlace-scale", H264Clip, "",
     "-vf \"bwdif=mode=send_field:parity=auto\",scale=160:120 -c:v ffv1 -c:a flac", "out.mkv"},
    {"raw-h264-to-mov", RawH264, "-f h264", "-c:v qtrle -pix_fmt rgb24 -c:a aac", "out.mov"},
    {"raw-h264-to-mkv", RawH264, "-f h264", "-c:v ffv1 -c:a flac", "out.mkv"},
};

class TranscoderCompareTest : public vtest::TempDirTest, public ::testing::WithParamInterface<TCase> {};

TEST_P(TranscoderCompareTest, MatchesTheFFmpegProgram)
{
    const TCase& c = GetParam();
    // Both files go into one folder, told apart by a prefix, so the extension that selects the
    // container stays the same for both.
    const QString ours = TempPath(QString("ours_") + c.OutputName);
    const QString peer = TempPath(QString("peer_") + c.OutputName);
    // A fatal failure inside a helper leaves only the helper. The wrapper ends this test too, so
    // the comparison does not go on to read files that were not written.
    ASSERT_NO_FATAL_FAILURE(RunBoth(c, ours, peer));
    CompareWithPeer(ours, peer);
}

// GoogleTest needs a different name for each row, so whatever CaseName returns must not repeat
// within the table.
INSTANTIATE_TEST_SUITE_P(Rows, TranscoderCompareTest, ::testing::ValuesIn(kFileCases), CaseName<TCase>);

// Image sequences: the same file names, the same pictures.
struct TSequenceCase {
    const char* Name;
    const char* Options;
    // Used in two ways: ffmpeg gets the pattern as it stands, for writing and for reading back,
    // while the test replaces "%d" to get the name of a single file.
    const char* Pattern;
    int Files;
    // The number in the first file's name: 0 where the options say "-start_number 0", else 1,
    // where the image writer begins by default.
    int First;
    // Chooses the comparison: equal decoded frames when true, a PSNR floor when false.
    bool Lossless;
};

// 50 files are 2 s at 25/s; 5 are the key frames 0, 10, 20, 30 and 40 of the same clip, numbered 1
// to 5. The backslash before the comma keeps the filter parser from ending "select" there. "-vsync
// drop" matters because constant-rate output would fill the gaps between the selected frames with
// repeats.
const TSequenceCase kSequenceCases[] = {
    {"png", "-an -start_number 0", "Frame%d.png", 50, 0, true},
    {"bmp", "-an -start_number 0", "Frame%d.bmp", 50, 0, true},
    {"jpg", "-an -q:v 1 -start_number 0", "Frame%d.jpg", 50, 0, false},
    {"png-iframes", "-an -vsync drop -vf select='eq(pict_type\\,I)' -f image2", "Frame%d.png", 5, 1, true},
    {"jpg-iframes", "-an -q:v 1 -vsync drop -vf select='eq(pict_type\\,I)' -f image2", "Frame%d.jpg", 5, 1, false},
};

class TranscoderSequenceTest : public vtest::TempDirTest, public ::testing::WithParamInterface<TSequenceCase> {};

TEST_P(TranscoderSequenceTest, WritesTheFFmpegProgramsFiles)
{
    const TSequenceCase& c = GetParam();
    const std::vector<TInput> inputs{{H264Clip(), ""}};
    // Both programs write the same file names, so each gets its own folder. The folders must exist
    // first, as ffmpeg's image writer does not create them by default.
    ASSERT_TRUE(QDir().mkpath(TempPath("ours")) && QDir().mkpath(TempPath("peer")));
    const TRun run = RunOurs(inputs, TempPath("ours/") + c.Pattern, c.Options);
    ASSERT_TRUE(run.Succeeded()) << run.Error().toStdString();
    ASSERT_TRUE(RunPeer(inputs, TempPath("peer/") + c.Pattern, c.Options));
    const QStringList ours = FilesIn(TempPath("ours"));
    EXPECT_EQ(ours, FilesIn(TempPath("peer")));
    // Fatal, because the code below divides by the expected count and reads files on the strength
    // of it.
    ASSERT_EQ(ours.size(), c.Files);
    // With First 1 and Files 5 these are number 1 and number 5. Together with the count they pin
    // the numbering itself, beyond the two programs agreeing with each other.
    const QString first = QString(c.Pattern).replace("%d", QString::number(c.First));
    const QString last = QString(c.Pattern).replace("%d", QString::number(c.First + c.Files - 1));
    EXPECT_TRUE(ours.contains(first) && ours.contains(last)) << ours.join(' ').toStdString();
    // PNG and BMP are compared by their decoded pixels, picture by picture, so differences in how
    // the files are packed would not matter.
    if (c.Lossless) {
        for (const QString& name : ours) {
            SCOPED_TRACE(name.toStdString());
            EXPECT_EQ(vtest::FrameMD5s(TempPath("ours/" + name), 0), vtest::FrameMD5s(TempPath("peer/" + name), 0));
        }
        return;
    }
    // Each sequence decoded by one ffmpeg run, in number order, and compared picture by picture.
    const QByteArray a = DecodedBytes(TempPath("ours/") + c.Pattern, "0:v", {"-f", "rawvideo"});
    // The same decode for the program's pictures. Sizes must match before the bytes can be cut
    // into pairs.
    const QByteArray b = DecodedBytes(TempPath("peer/") + c.Pattern, "0:v", {"-f", "rawvideo"});
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.size() % c.Files, 0);
    // The pictures share one size, so the decoded bytes split evenly: picture k starts at k *
    // pictureBytes.
    const qsizetype pictureBytes = a.size() / c.Files;
    // Two empty decodes would pass both checks above, since 0 equals 0 and 0 % 50 is 0. This stops
    // them from counting as a match.
    ASSERT_GT(pictureBytes, 0);
    // For 8-bit samples with a peak of 255, 45 dB is a mean squared error of about 2.
    for (int k = 0; k < c.Files; ++k)
        EXPECT_GE(etest::PSNR(a.mid(k * pictureBytes, pictureBytes), b.mid(k * pictureBytes, pictureBytes)), 45)
            << QString(c.Pattern).replace("%d", QString::number(c.First + k)).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rows, TranscoderSequenceTest, ::testing::ValuesIn(kSequenceCases), CaseName<TSequenceCase>);

class TranscoderFormsTest : public vtest::TempDirTest {};

// Stream copy keeps every video packet's bytes.
TEST_F(TranscoderFormsTest, CopyKeepsThePackets)
{
    const QString source = H264Clip();
    const QString ours = TempPath("copy.mp4"), peer = TempPath("peer.mp4");
    const TRun run = RunOurs({{source, ""}}, ours, "-an -c:v copy");
    ASSERT_TRUE(run.Succeeded()) << run.Error().toStdString();
    ASSERT_TRUE(RunPeer({{source, ""}}, peer, "-an -c:v copy"));
    const vtest::ProbedFile in = vtest::ProbeFile(source);
    const vtest::ProbedFile out = vtest::ProbeFile(ours);
    // "-an" leaves the video alone in the output, so it is stream 0 there; in the source its index
    // has to be looked up by type.
    ASSERT_EQ(out.streams.size(), 1u);
    QStringList inMd5, outMd5;
    for (const auto& p : in.PacketsOf(in.FirstOfType("video")->index))
        inMd5 << p.md5;
    for (const auto& p : out.PacketsOf(0))
        outMd5 << p.md5;
    EXPECT_EQ(outMd5, inMd5);
    CompareWithPeer(ours, peer, true);
}

// Replace audio: the first input's video copied, the second's audio, ending with the shorter.
TEST_F(TranscoderFormsTest, TwoInputsWithShortest)
{
    vtest::ClipSpec shortWav;
    shortWav.container = "wav";
    shortWav.videoCodec = "";
    shortWav.audioCodec = "pcm_s16le";
    // Shorter than the 2 s of video, so "-shortest" has something to cut.
    shortWav.duration = 1.2;
    const std::vector<TInput> inputs{{H264Clip(), ""}, {vtest::MakeClip(shortWav), ""}};
    // The explicit maps keep out the clip's own AAC and fix the order, video as stream 0 and audio
    // as stream 1, which the checks below rely on. No audio codec is named, so the PCM is encoded
    // with the MP4 default, AAC.
    const QString options = "-c:v copy -map 0:v:0 -map 1:a:0 -shortest";
    const QString ours = TempPath("ours.mp4"), peer = TempPath("peer.mp4");
    const TRun run = RunOurs(inputs, ours, options);
    ASSERT_TRUE(run.Succeeded()) << run.Error().toStdString();
    ASSERT_TRUE(RunPeer(inputs, peer, options));
    const vtest::ProbedFile a = vtest::ProbeFile(ours), b = vtest::ProbeFile(peer);
    ASSERT_EQ(a.streams.size(), 2u);
    EXPECT_EQ(a.streams[0].codec, "h264");
    EXPECT_EQ(a.streams[1].codec, "aac");
    // One video frame of leeway, 40000 microseconds at 25/s, plus 1 for rounding. The packet
    // counts below likewise may differ by one.
    EXPECT_NEAR(double(a.durationUs), double(b.durationUs), 1e6 / 25 + 1);
    EXPECT_NEAR(double(a.PacketsOf(0).size()), double(b.PacketsOf(0).size()), 1);
}

// A title card: a still picture read 3 s over and over, with a WAV, into 3 s of H.264 at 25/s.
TEST_F(TranscoderFormsTest, TitleCard)
{
    const QString png = TempPath("0.png");
    // The lavfi test source has no end of its own; "-frames:v 1" makes it a single picture.
    ASSERT_EQ(vtest::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240", "-frames:v", "1", png}).exitCode, 0);
    // "-stream_loop -1" repeats the picture without end, so the "-t 3" on the same input is what
    // bounds it. The WAV lasts only 2 s, and with no "-shortest" the video still runs to 3 s.
    const std::vector<TInput> inputs{{png, "-stream_loop -1 -t 3"}, {WavClip(), ""}};
    const QString options = "-c:v h264 -c:a aac -r 25 -t 3";
    const QString ours = TempPath("ours.mp4"), peer = TempPath("peer.mp4");
    const TRun run = RunOurs(inputs, ours, options);
    ASSERT_TRUE(run.Succeeded()) << run.Error().toStdString();
    ASSERT_TRUE(RunPeer(inputs, peer, options));
    const vtest::ProbedFile a = vtest::ProbeFile(ours);
    ASSERT_EQ(a.streams.size(), 2u);
    EXPECT_EQ(a.streams[0].codec, "h264");
    // 3 s x 25/s. The audio has no fixed number here and is only held against the peer's.
    EXPECT_EQ(vtest::FrameMD5s(ours, 0).size(), 75);
    EXPECT_EQ(vtest::FrameMD5s(ours, 0).size(), vtest::FrameMD5s(peer, 0).size());
    EXPECT_EQ(vtest::FrameMD5s(ours, 1).size(), vtest::FrameMD5s(peer, 1).size());
    // libx264 writes its settings into the stream; the peer's names the same encoder.
    EXPECT_TRUE(vtest::ReadFile(ours).contains("x264 - core"));
}

// Memory output: one BMP picture into a buffer, byte for byte the peer's file.
TEST_F(TranscoderFormsTest, MemoryOutputGivesTheSameBmp)
{
    const QString source = H264Clip();
    QBuffer buffer;
    // The transcoder writes into the device it is given, so it is opened before SetOutput.
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    TFFTranscoder transcoder;
    std::vector<TFFTerminate> ends;
    // Connected without a context object, the lambda runs directly in the emitting thread. With
    // Start(0) that is this thread, so the vector is filled by the time Start returns.
    QObject::connect(&transcoder, &TFFTranscoder::Terminated, [&](const TFFTerminate& t) { ends.push_back(t); });
    const int task = transcoder.AddTask(source, "");
    ASSERT_EQ(task, 0) << transcoder.LastErrMsg().toStdString();
    ASSERT_TRUE(transcoder.SetOutput(task, &buffer, "wav.bmp", "-frames:v 1")) << transcoder.LastErrMsg().toStdString();
    transcoder.Start(0);
    // One signal for the task, then one for the end of the run; the first carries the task's
    // result.
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_FALSE(ends[0].Failed) << ends[0].ErrorText.toStdString();
    const QString peer = TempPath("wav.bmp");
    ASSERT_TRUE(RunPeer({{source, ""}}, peer, "-frames:v 1"));
    EXPECT_EQ(buffer.data(), vtest::ReadFile(peer));
    EXPECT_TRUE(buffer.data().startsWith("BM"));
}

// A hardware encoder without its device: libx264 at qp 0, so the pictures stay the source's.
TEST_F(TranscoderFormsTest, HardwareEncoderFallsBackLosslessly)
{
    const QString source = H264Clip();
    const QString ours = TempPath("gpu.mp4");
    // "losslesshp" is a preset of NVENC that libx264 does not know, so it must be translated and
    // not just passed on. The effective options checked below show the outcome.
    const TRun run = RunOurs({{source, ""}}, ours, "-c:v h264_nvenc -preset losslesshp");
    ASSERT_TRUE(run.Succeeded()) << run.Error().toStdString();
    EXPECT_TRUE(run.Effective.contains("libx264")) << run.Effective.toStdString();
    EXPECT_TRUE(run.Effective.contains("-qp 0")) << run.Effective.toStdString();
    EXPECT_FALSE(run.Effective.contains("losslesshp"));
    const vtest::ProbedFile out = vtest::ProbeFile(ours);
    ASSERT_GE(out.streams.size(), 1u);
    EXPECT_EQ(out.streams[0].codec, "h264");
    const vtest::ProbedFile in = vtest::ProbeFile(source);
    // At qp 0 libx264 is lossless, so the hashes must agree in number, order and value.
    EXPECT_EQ(vtest::FrameMD5s(ours, 0), vtest::FrameMD5s(source, in.FirstOfType("video")->index));
}

}  // namespace
