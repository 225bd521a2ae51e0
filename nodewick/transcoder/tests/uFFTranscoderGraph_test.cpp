// "-filter_complex" graphs beside the ffmpeg program: the same inputs and options texts, lossless
// video so the decoded frames must be identical, and the program's own refusals.
#include "TranscodeCompare.h"

#include <QBuffer>

using namespace ttest;

namespace {

// 1280x720 H.264 with AAC.
QString LargeClip()
{
    // The size leaves room for the graph that crops 640x360 at 100,50, which reaches to 740x410.
    vtest::ClipSpec wanted;
    wanted.width = 1280;
    wanted.height = 720;
    wanted.duration = 0.6;
    return vtest::MakeClip(wanted);
}

// The waveform and spectrum rows build a 320x440 canvas: the 240 lines of the picture, then a
// 200-line wave laid in at y = 240. Labels in brackets join the filters, and a label left open is
// taken up by "-map". Rows that map the graph's output have to map the audio too, because one
// explicit "-map" turns off the automatic choice of streams.
const TCase kGraphCases[] = {
    {"waveform", SmallClipWithBFrames, "",
     "-filter_complex \"[0:v]pad=320:440:0:0:000000[bg_with_video];[0:a]showwaves=s=320x200:mode=p2p:split_channels=1:"
     "colors=0xFF0000|0x00FF00[vwave];[bg_with_video][vwave]overlay=0:240[out]\" -map \"[out]\" -map 0:a -c:v ffv1 "
     "-c:a copy -r 25 -s 320x440",
     "out.mkv"},
    {"waveform-one-channel", SmallClipWithBFrames, "",
     "-filter_complex \"[0:v]pad=320:440:0:0:000000[bg_with_video];[0:a]pan=1c|c0=c0,showwaves=s=320x200:mode=p2p:"
     "split_channels=1:colors=0xFF0000[vwave];[bg_with_video][vwave]overlay=0:240[out]\" -map \"[out]\" -map 0:a "
     "-c:v ffv1 -c:a copy -r 25 -s 320x440",
     "out.mkv"},
    // The bare spectrum filter reads the audio: the video is taken by the first input pad.
    {"spectrum-unlabelled-input", SmallClipWithBFrames, "",
     "-filter_complex \"[0:v]pad=320:440:0:0:000000[bg_with_video];showspectrum=s=320x200:slide=rscroll[vwave];"
     "[bg_with_video][vwave]overlay=0:240[out]\" -map \"[out]\" -map 0:a -c:v ffv1 -c:a copy -r 25 -s 320x440",
     "out.mkv"},
    // Video from the graph's unlabelled output; the audio still chosen automatically.
    {"full-mode", LargeClip, "", "-filter_complex \"[0:v]crop=640:360:100:50,scale=1280:-1\" -c:v ffv1 -c:a copy",
     "out.mkv"},
    {"one-stream-two-pads", SmallClipWithBFrames, "",
     "-filter_complex \"[0:v]hflip[a];[0:v]vflip[b];[a][b]hstack[o]\" -map \"[o]\" -map 0:a -c:v ffv1 -c:a flac",
     "out.mkv"},
    {"source-inside", SmallClipWithBFrames, "",
     "-filter_complex \"color=c=red:s=64x48:r=25:d=0.5[c];[0:v][c]overlay=10:10\" -c:v ffv1 -c:a flac", "out.mkv"},
    {"audio-graph", SmallClipWithBFrames, "", "-filter_complex \"[0:a]volume=0.5,aecho[o]\" -map \"[o]\" -c:a flac", "out.flac"},
    {"qtrle-with-size", SmallClipWithBFrames, "", "-filter_complex \"[0:v]negate\" -c:v qtrle -pix_fmt rgb24 -s 160x120 -an",
     "out.mov"},
};

class TranscoderGraphTest : public vtest::TempDirTest, public ::testing::WithParamInterface<TCase> {};

TEST_P(TranscoderGraphTest, MatchesTheFFmpegProgram)
{
    const TCase& c = GetParam();
    const QString ours = TempPath(QString("ours_") + c.OutputName);
    const QString peer = TempPath(QString("peer_") + c.OutputName);
    ASSERT_NO_FATAL_FAILURE(RunBoth(c, ours, peer));
    // Records its failures without ending this test, so the streams of the two files may still
    // differ in number below.
    CompareWithPeer(ours, peer);
    // Copied audio keeps its packets.
    const vtest::ProbedFile a = vtest::ProbeFile(ours), b = vtest::ProbeFile(peer);
    // Bounded by both files, so a missing stream on either side is not read past its end.
    for (size_t i = 0; i < a.streams.size() && i < b.streams.size(); ++i) {
        // In this table AAC comes out only where the audio is copied; the other rows encode FLAC
        // or have no audio. That makes the codec name enough to find copied streams.
        if (a.streams[i].codec != "aac")
            continue;
        // Hashes of the packets as stored, which shows that the copy left the coded bytes alone.
        // Decoded frames would not show that.
        QStringList x, y;
        for (const auto& p : a.PacketsOf(int(i)))
            x << p.md5;
        for (const auto& p : b.PacketsOf(int(i)))
            y << p.md5;
        EXPECT_EQ(x, y);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, TranscoderGraphTest, ::testing::ValuesIn(kGraphCases), CaseName<TCase>);

class TranscoderGraphFormsTest : public vtest::TempDirTest {};

// The full mode: one video stream, from the graph, of the canvas size; the AAC beside it.
TEST_F(TranscoderGraphFormsTest, UnlabelledOutputLeavesNoSecondVideo)
{
    const QString ours = TempPath("full.mkv");
    const TRun run = RunOurs({{LargeClip(), ""}}, ours, "-filter_complex \"[0:v]crop=640:360:100:50,scale=1280:-1\" -c:v ffv1 -c:a copy");
    ASSERT_TRUE(run.Succeeded()) << run.Error().toStdString();
    const vtest::ProbedFile out = vtest::ProbeFile(ours);
    // A source video chosen automatically beside the graph's would make a third stream.
    ASSERT_EQ(out.streams.size(), 2u);
    EXPECT_EQ(out.streams[0].codec, "ffv1");
    EXPECT_EQ(out.streams[0].width, 1280);
    // The "-1" in the scale filter keeps the proportions of the crop: 360 x 1280 / 640 = 720.
    EXPECT_EQ(out.streams[0].height, 720);
    EXPECT_EQ(out.streams[1].codec, "aac");
}

// The waveform dialog's picture into memory: byte for byte the BMP the program writes.
TEST_F(TranscoderGraphFormsTest, WaveformPictureIntoMemory)
{
    const QString source = SmallClipWithBFrames();
    // The graph has neither an input nor an output label: its open input takes the audio stream,
    // and its open output becomes the video of the file.
    const QString options = "-filter_complex aformat=channel_layouts=stereo,compand=gain=1,showwavespic=s=640x100:"
                            "split_channels=1:colors=0x15FF15|0x15FF15 -frames:v 1";
    QBuffer buffer;
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    TFFTranscoder transcoder;
    std::vector<TFFTerminate> ends;
    QObject::connect(&transcoder, &TFFTranscoder::Terminated, [&](const TFFTerminate& t) { ends.push_back(t); });
    // "-vn" keeps the clip's own video out of the run, leaving the picture drawn from the audio.
    const int task = transcoder.AddTask(source, "-vn");
    ASSERT_EQ(task, 0) << transcoder.LastErrMsg().toStdString();
    ASSERT_TRUE(transcoder.SetOutput(task, &buffer, "wav.bmp", options)) << transcoder.LastErrMsg().toStdString();
    transcoder.Start(0);
    // Start(0) does the work on this thread, so the task's signal and the closing one have both
    // arrived here.
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_FALSE(ends[0].Failed) << ends[0].ErrorText.toStdString();
    const QString peer = TempPath("wav.bmp");
    QString peerError;
    ASSERT_TRUE(RunPeer({{source, "-vn"}}, peer, options, &peerError)) << peerError.toStdString();
    EXPECT_TRUE(buffer.data().startsWith("BM"));
    EXPECT_EQ(buffer.data().size(), vtest::ReadFile(peer).size());
    // A plain truth check, after the sizes, so that a mismatch does not print two whole pictures.
    EXPECT_TRUE(buffer.data() == vtest::ReadFile(peer));
}

// What the program refuses, refused with its words, and no file written.
TEST_F(TranscoderGraphFormsTest, RefusalsSayWhatTheProgramSays)
{
    struct TRefusal {
        const char* Options;
        // Part of the message is enough: it is searched for in both error texts. It is the wording
        // of the ffmpeg program under test, so another wording there fails the row as well.
        const char* Text;
    };
    // The cases are, in turn, an input number that does not exist, an output nobody takes, an
    // unknown label, a stream kind the clip lacks, stream copy of filtered video, a second filter
    // chain on filtered video, and an open input left without a stream. In the last one "[0:v]"
    // has already taken the only video, and an open input is matched only with an unused stream.
    const TRefusal refusals[] = {
        {"-filter_complex \"[1:v]hflip[o]\" -map \"[o]\" -c:v ffv1",
         "Invalid file index 1 in filtergraph description [1:v]hflip[o]."},
        {"-filter_complex \"[0:v]hflip[x]\" -map 0:a -c:a flac", "Filter hflip:default has an unconnected output"},
        {"-filter_complex \"[0:v]hflip[x]\" -map \"[y]\" -c:v ffv1",
         "Output with label 'y' does not exist in any defined filter graph, or was already used elsewhere."},
        {"-filter_complex \"[0:s]hflip\" -c:v ffv1", "Stream specifier ':s' in filtergraph description [0:s]hflip matches no streams."},
        {"-filter_complex \"[0:v]hflip\" -c:v copy",
         "Streamcopy requested for output stream 0:0, which is fed from a complex filtergraph."},
        {"-filter_complex \"[0:v]hflip\" -vf vflip -c:v ffv1",
         "Filtergraph 'vflip' was specified through the -vf/-af/-filter option for output stream 0:0, which is fed "
         "from a complex filtergraph."},
        {"-filter_complex \"[0:v]hflip[a];hflip[b];[a][b]hstack\" -c:v ffv1",
         "Cannot find a matching stream for unlabeled input pad 0 on filter Parsed_hflip_1"},
    };
    const QString source = SmallClipWithBFrames();
    for (const TRefusal& r : refusals) {
        SCOPED_TRACE(r.Options);
        const QString ours = TempPath("ours.mkv"), peer = TempPath("peer.mkv");
        const TRun run = RunOurs({{source, ""}}, ours, r.Options);
        // The refusal must come while the task is set up, before anything is started.
        EXPECT_FALSE(run.SetUpError.isEmpty());
        EXPECT_TRUE(run.SetUpError.contains(r.Text)) << run.SetUpError.toStdString();
        // The rows share one output name, so a file written by an earlier row would show here too.
        EXPECT_FALSE(QFile::exists(ours));
        QString peerError;
        // The program has to refuse the same text with the same words; otherwise the row would
        // demand a refusal that the program does not make.
        EXPECT_FALSE(RunPeer({{source, ""}}, peer, r.Options, &peerError));
        EXPECT_TRUE(peerError.contains(r.Text)) << peerError.toStdString();
    }
}

// A bare input pad with its kind disabled at the input finds no stream.
TEST_F(TranscoderGraphFormsTest, UnlabelledPadWithoutAStreamIsRefused)
{
    // hflip needs video, and "-vn" has removed the only one. The audio that remains cannot serve a
    // video pad.
    const TRun run = RunOurs({{SmallClipWithBFrames(), "-vn"}}, TempPath("x.mkv"), "-filter_complex hflip -c:v ffv1");
    EXPECT_TRUE(run.SetUpError.contains("Cannot find a matching stream for unlabeled input pad 0 on filter"))
        << run.SetUpError.toStdString();
}

}  // namespace
