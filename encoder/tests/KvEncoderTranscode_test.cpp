/*
 * Runs KvEncoder::EncodeFrames on synthetic pictures and tones, then judges the written file with
 * ffprobe and ffmpeg, the collected debug lines and the record the feeder keeps. Most tests fill a
 * TFeeder with items in the order the callback is to hand them out, call the fixture's Encode, and
 * probe the result in a temporary directory. Tests of thrown errors call EncodeFrames directly,
 * because Encode expects success. The debug list is a global shared by the tests, so a capture has
 * to be opened before the encode whose lines it is to check.
 */
#include "uKvEncoder.h"
#include "uTranscodeError.h"

#include "EncoderTestSupport.h"
#include "MediaProbe.h"
#include "TestSupport.h"
#include "TranscodeTestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using ttest::TFeeder;
using ttest::TItem;

constexpr int W = 160, H = 120;

// Debug lines the job writes, collected while a test runs.
QStringList g_DebugLines;
// Qt takes a plain function pointer as message handler, so the lines have to go to a global
// instead of an object. The severity and the context are ignored, so warnings land in the list
// along with debug output.
void CollectDebug(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_DebugLines << text;
}
// Installs the collector for its own lifetime and puts the previous handler back on destruction,
// also when a failed ASSERT leaves the test early. The constructor empties the shared list, so a
// nested capture would wipe the lines of the outer one.
class DebugCapture {
public:
    DebugCapture() { g_DebugLines.clear(), m_previous = qInstallMessageHandler(CollectDebug); }
    ~DebugCapture() { qInstallMessageHandler(m_previous); }
    // Compares whole lines: a message with further text before or after the wanted one does not
    // count.
    bool Has(const QString& text) const { return g_DebugLines.contains(text); }

private:
    QtMessageHandler m_previous;
};

// Top-down BGR24: a gradient, a white diagonal and a red top-left corner, so flips, swapped
// colour channels and shifted rows all show.
QByteArray TestPicture(int width, int height, int seed)
{
    QByteArray data(qsizetype(width) * height * 3, '\0');
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* p = reinterpret_cast<uint8_t*>(data.data()) + (qsizetype(y) * width + x) * 3;
            // Tested before the diagonal, which runs through this corner too; the order keeps the
            // 32 x 32 square solid red.
            if (x < 32 && y < 32) {
                p[0] = 0, p[1] = 0, p[2] = 255;
            } else if (std::abs(x - y * width / height) < 3) {
                // At 160 x 120, row 60 has its centre at x = 80, so x from 78 to 82 turns white: a
                // band five pixels wide.
                p[0] = p[1] = p[2] = 255;
            } else {
                // The casts wrap at 256. The seed shifts only blue, by 7 per step, which is enough
                // to make neighbouring frames of a test differ.
                p[0] = uint8_t(x + seed * 7), p[1] = uint8_t(y * 2), p[2] = uint8_t(x + y);
            }
        }
    return data;
}

// The same stamp fills both time fields. With the default time base one unit is a microsecond, and
// -1 stands for a frame without a stamp.
TItem VideoItem(const QByteArray& bitmap, int64_t pts, int tbDen = 1000000)
{
    return TItem{"video", bitmap, pts, pts, 1, tbDen};
}

TItem AudioItem(const QByteArray& samples, int64_t pts = -1)
{
    return TItem{"audio", samples, pts, pts, 1, 1000000};
}

// Frame positions in units of 1/rate from the file's video packets.
std::vector<int64_t> VideoTicks(const QString& path, int rate)
{
    const vtest::ProbedFile probed = vtest::ProbeFile(path);
    const vtest::ProbedStream* video = probed.FirstOfType("video");
    std::vector<int64_t> ticks;
    // A file without video gives an empty list, so the caller's comparison fails instead of a null
    // pointer being read.
    if (!video)
        return ticks;
    // av_rescale_q rounds to the nearest tick, which absorbs the container's coarser clock: 80 ms
    // at rate 25 becomes tick 2.
    for (const vtest::ProbedPacket& packet : probed.PacketsOf(video->index))
        ticks.push_back(av_rescale_q(packet.pts, video->timeBase, AVRational{1, rate}));
    // Packets come in file order, which is decoding order and may differ from display order when a
    // codec reorders frames.
    std::sort(ticks.begin(), ticks.end());
    return ticks;
}

// GoogleTest builds a fresh fixture for each test, so the fields start from their defaults there.
// Within one test they carry over from one Encode to the next: m_WGC stays as last set, while the
// two results are overwritten.
class KvEncoderTranscode : public vtest::TempDirTest {
protected:
    // Runs EncodeFrames on the items with Glassreel's or Paceshot's fixed arguments.
    void Encode(const QString& path, const QString& container, const QString& video, const QString& audio,
                TFeeder& feeder, int width = W, int height = H, int rate = 0, const QString& inName = "bgr24")
    {
        KvEncoder encoder;
        encoder.SetWGCFrame(m_WGC);
        // An empty audio name switches sound off, and rate, channels and bit depth then go in as 0
        // together. With audio the caller has to pass a rate, since the default is 0; channels and
        // depth are fixed at 2 and 16.
        EXPECT_TRUE(encoder.EncodeFrames(path, inName, "pcm", container, video, audio, width, height, -1, 25.0,
                                         audio.isEmpty() ? 0 : rate, audio.isEmpty() ? 0 : 2,
                                         audio.isEmpty() ? 0 : 16, feeder.Callback(), nullptr));
        // The encoder is local to this call, so its findings are copied out before it is
        // destroyed.
        m_GpuName = encoder.ActiveGPUEncoder();
        m_Attempts = encoder.HardwareEncoderAttempts();
    }
    bool m_WGC = false;
    // Neither this text nor the -1 below is a value the tests expect, so a check made without a
    // preceding Encode fails.
    QString m_GpuName = "unset";
    int m_Attempts = -1;
};

TEST_F(KvEncoderTranscode, RecordingAndImageSequenceCombinationsDecode)
{
    struct Case {
        const char* container;
        const char* video;
        const char* audio;
        const char* videoName;  // as ffprobe names them
        const char* audioName;
    };
    const Case cases[] = {
        {"mp4", "h264", "", "h264", nullptr},          {"mov", "qtrle", "", "qtrle", nullptr},
        {"mkv", "ffv1", "", "ffv1", nullptr},          {"mp4", "h264", "aac", "h264", "aac"},
        {"mov", "qtrle", "aac", "qtrle", "aac"},       {"avi", "utvideo", "pcm", "utvideo", "pcm_s16le"},
        {"mkv", "ffv1", "flac", "ffv1", "flac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.container) + "/" + c.video + "/" + c.audio);
        const bool withAudio = c.audio[0] != '\0';
        TFeeder feeder;
        // Ten frames of 40 ms make 0.4 s. Each comes with 1764 audio samples, which is 44100 / 25,
        // so sound and picture stay equally long.
        for (int i = 0; i < 10; ++i) {
            // Glassreel stamps in microseconds; Paceshot leaves the numbering to the encoder.
            feeder.items.push_back(VideoItem(ttest::BottomUpBGR(TestPicture(W, H, i), W, H), withAudio ? i * 40000 : -1));
            if (withAudio)
                feeder.items.push_back(AudioItem(ttest::ToneS16(1764, 2, 44100, i * 1764)));
        }
        const QString path = TempPath(QString("out.") + c.container);
        // Opened before Encode and inside the loop, so each case sees only its own lines.
        DebugCapture debug;
        Encode(path, c.container, c.video, c.audio, feeder, W, H, 44100);
        EXPECT_EQ(m_GpuName, "");
        if (QString(c.video) == "h264") {
            EXPECT_TRUE(debug.Has("video encoder selected: CPU fallback (libx264)")) << g_DebugLines.join('\n').toStdString();
        }
        EXPECT_TRUE(debug.Has("zero"));
        EXPECT_EQ(etest::VideoField(path, "codec_name"), c.videoName);
        EXPECT_EQ(etest::VideoField(path, "nb_read_frames", true), "10");
        const vtest::ProbedFile probed = vtest::ProbeFile(path, false);
        const vtest::ProbedStream* audio = probed.FirstOfType("audio");
        // ASSERT rather than EXPECT: it ties the presence of an audio stream to the case, and
        // later checks rely on that.
        ASSERT_EQ(audio != nullptr, withAudio);
        if (audio) {
            EXPECT_EQ(audio->codec, c.audioName);
            // 0.4 s in; AAC may add its priming and one padded frame.
            const qsizetype decoded = vtest::RunFFmpeg({"-v", "error", "-i", path, "-map", "0:a", "-f", "s16le", "-"})
                                          .standardOutput.size() / 4;
            // The lower bound is the exact input, 10 x 1764 = 17640 samples: nothing may be lost
            // at the end. The upper one leaves room for three AAC frames of 1024.
            EXPECT_GE(decoded, 17640);
            EXPECT_LE(decoded, 17640 + 3 * 1024);
        }
    }
}

TEST_F(KvEncoderTranscode, H264NamesSelectTheFamilyAndSmallSizesSkipHardware)
{
    struct Case {
        const char* name;
        int width, height;
        int attempts;  // hardware encoders tried: nvenc, amf, qsv
    };
    // Case and surrounding blanks in the name do not matter, and the family name tries three
    // hardware encoders. Naming libx264 goes straight to software with no attempt. A side of 126,
    // be it width or height, also gives 0 attempts although the family name was used.
    const Case cases[] = {{"H264", 256, 144, 3}, {" h264 ", 256, 144, 3}, {"libx264", 256, 144, 0}, {"h264", 126, 720, 0},
                          {"h264", 720, 126, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFeeder feeder;
        for (int i = 0; i < 3; ++i)
            feeder.items.push_back(VideoItem(ttest::BottomUpBGR(TestPicture(c.width, c.height, i), c.width, c.height), -1));
        DebugCapture debug;
        Encode(TempPath("names.mp4"), "mp4", c.name, "", feeder, c.width, c.height);
        EXPECT_EQ(m_Attempts, c.attempts);
        EXPECT_EQ(m_GpuName, "");  // no hardware encoder opens here
        // The fallback line belongs to the family name, even when the size ruled hardware out
        // beforehand. Asking for libx264 by name is no fallback, so the line must be absent there.
        EXPECT_EQ(debug.Has("video encoder selected: CPU fallback (libx264)"), QString(c.name) != "libx264");
        EXPECT_EQ(etest::VideoField(TempPath("names.mp4"), "nb_read_frames", true), "3");
    }
}

TEST_F(KvEncoderTranscode, BottomUpBitmapComesOutUprightAsTheCommandLineConvertsIt)
{
    constexpr int w = 642, h = 480;  // rows of 1926 bytes, padded to 1928
    // Ut Video encodes on frame threads that keep earlier pictures while later ones are
    // converted: more distinct pictures than threads show that none is overwritten early.
    struct Case {
        const char* container;
        const char* codec;
        const char* pixFmt;
        int frames;
    };
    const Case cases[] = {{"mkv", "ffv1", "yuv420p", 2}, {"avi", "utvideo", "yuv422p", 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        TFeeder feeder;
        // The same pictures for the ffmpeg command line: rows in bitmap order but without the two
        // padding bytes, because its raw bgr24 reader expects rows of exactly 1926 bytes.
        QByteArray bottomUpUnpadded;
        for (int i = 0; i < c.frames; ++i) {
            const QByteArray picture = TestPicture(w, h, i);
            feeder.items.push_back(VideoItem(ttest::BottomUpBGR(picture, w, h), -1));
            for (int y = h - 1; y >= 0; --y)
                bottomUpUnpadded += picture.mid(qsizetype(y) * w * 3, w * 3);
        }
        // Confirms the premise of the test, that the rows really are padded: 1928 x 480 = 925440
        // bytes. With a width such as 160, whose 480-byte rows need no padding, a wrong stride
        // would go unnoticed.
        ASSERT_EQ(feeder.items[0].data.size(), 1928 * h);
        const QString ours = TempPath(QString("ours.") + c.container), peer = TempPath(QString("peer.") + c.container),
                      raw = TempPath("in.bgr");
        Encode(ours, c.container, c.codec, "", feeder, w, h);
        vtest::WriteFile(raw, bottomUpUnpadded);
        // The peer file starts from bottom-up rows, so vflip turns it upright, and the bilinear
        // flag selects the scaler the comparison below depends on.
        ASSERT_EQ(vtest::RunFFmpeg({"-v", "error", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s", "642x480", "-i", raw,
                                    "-vf", "vflip", "-sws_flags", "bilinear", "-pix_fmt", c.pixFmt, "-c:v", c.codec,
                                    peer})
                      .exitCode,
                  0);
        const QStringList ourFrames = vtest::FrameMD5s(ours, 0);
        // Checked first so that a lost frame is reported as a wrong count and not as a list of
        // differing hashes.
        ASSERT_EQ(ourFrames.size(), c.frames);
        // Bit-exact: the same bilinear conversion, sliced over threads as the command line does.
        EXPECT_EQ(ourFrames, vtest::FFmpegFrameMD5s(peer, 0));
        // Upright: the red corner is at the top left.
        const QByteArray rgb = etest::DecodedFrame(ours, 0, "rgb24");
        ASSERT_EQ(rgb.size(), w * h * 3);
        // Pixel (8, 8) lies well inside the red corner. In rgb24 red is the first byte and blue
        // the third, so swapped channels would fail here; the limits 200 and 60 leave room for the
        // loss in the YUV conversion.
        EXPECT_GT(uint8_t(rgb[(8 * w + 8) * 3]), 200);
        EXPECT_LT(uint8_t(rgb[(8 * w + 8) * 3 + 2]), 60);
    }
}

TEST_F(KvEncoderTranscode, DesktopLargerThanThirtyMebibytesEncodes)
{
    // One picture takes 7680 x 2160 x 3 = 49766400 bytes, more than the 31457280 bytes of 30 MiB.
    constexpr int w = 7680, h = 2160;
    TFeeder feeder;
    for (int i = 0; i < 2; ++i)
        feeder.items.push_back(VideoItem(ttest::BottomUpBGR(TestPicture(w, h, i), w, h), -1));
    // Ut Video: the cheapest of the recorder's encoders at this size.
    const QString path = TempPath("8k.avi");
    Encode(path, "avi", "utvideo", "", feeder, w, h);
    // The very first buffer offered must already hold a whole picture, since the callback has no
    // way to ask for a larger one.
    EXPECT_GE(feeder.capacities.front(), int64_t(w) * 3 * h);
    const vtest::ProbedFile probed = vtest::ProbeFile(path);
    EXPECT_EQ(probed.packets.size(), 2u);
    // 0.04 s is the position of tick 1 at 25 fps, so the picture decoded here is the second one.
    const QByteArray rgb = vtest::RunFFmpeg({"-v", "error", "-ss", "0.04", "-i", path, "-frames:v", "1", "-f",
                                             "rawvideo", "-pix_fmt", "rgb24", "-"})
                               .standardOutput;
    ASSERT_EQ(rgb.size(), qsizetype(w) * h * 3);
    EXPECT_GT(uint8_t(rgb[(8 * qsizetype(w) + 8) * 3]), 200);                        // red corner, top left
    EXPECT_GT(uint8_t(rgb[((qsizetype(h) - 2) * w + (w - 2)) * 3 + 1]), 200);       // diagonal, bottom right
}

TEST_F(KvEncoderTranscode, StampsMapToFrameTicksAndSurplusFramesAreDropped)
{
    struct Case {
        const char* name;
        std::vector<int64_t> stamps;  // microseconds; -1 unstamped
        std::vector<int64_t> ticks;   // at 25 fps
    };
    // A tick is the distance from the first stamp times 25 per second: 5120000 - 5000000 = 120000
    // microseconds gives 3, and the gap at 2 stays open. In the last case 50000 is 1.25 ticks and
    // falls on tick 1, which is taken, so that frame is dropped although its stamp is later; 80000
    // gives tick 2.
    const Case cases[] = {
        {"unstamped frames are numbered", {-1, -1, -1, -1}, {0, 1, 2, 3}},
        {"a first stamp of -1 makes 0 the base", {-1, 80000, 120000}, {0, 2, 3}},
        {"stamps count from the first", {5000000, 5040000, 5120000}, {0, 1, 3}},
        {"repeated and backward stamps are dropped", {0, 40000, 40000, 20000, 50000, 80000}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFeeder feeder;
        int i = 0;
        // The counter gives each frame its own picture, so repeated stamps do not come with
        // repeated content.
        for (int64_t stamp : c.stamps)
            feeder.items.push_back(VideoItem(ttest::BottomUpBGR(TestPicture(W, H, i++), W, H), stamp));
        const QString path = TempPath("stamps.mkv");
        Encode(path, "mkv", "ffv1", "", feeder);
        EXPECT_EQ(VideoTicks(path, 25), c.ticks);
    }
}

TEST_F(KvEncoderTranscode, MostlyWhiteFramesAreDroppedOnlyAboveNinetyFivePercent)
{
    // 160 x 120 samples 5 x 4 = 20 pixels: one dark sample leaves exactly 95 % white.
    const QByteArray white(qsizetype(W) * H * 3, char(255));
    QByteArray ninetyFive = white;  // top-down: its last row is the bitmap's first stored row
    // First byte of pixel (0, 119): 119 x 160 x 3 = 57120. After the bottom-up conversion this
    // pixel is the first one stored.
    const qsizetype dark = qsizetype(H - 1) * W * 3;
    ninetyFive[dark] = ninetyFive[dark + 1] = ninetyFive[dark + 2] = 0;
    struct Case {
        bool wgc;
        QByteArray picture;
        int frames;
    };
    // Pure white is dropped only with the WGC flag set, exactly 95 % is kept even then, and
    // without the flag white passes. The patterned first picture is kept in each case, hence the
    // counts 1, 2, 2.
    const Case cases[] = {{true, white, 1}, {true, ninetyFive, 2}, {false, white, 2}};
    for (const Case& c : cases) {
        TFeeder feeder;
        feeder.items = {VideoItem(ttest::BottomUpBGR(TestPicture(W, H, 0), W, H), -1),
                        VideoItem(ttest::BottomUpBGR(c.picture, W, H), -1),
                        AudioItem(QByteArray(4410 * 4, char(255)))};
        // Has to be set before Encode, which hands it to the new encoder, and again in each round
        // because the field keeps its value.
        m_WGC = c.wgc;
        const QString path = TempPath("white.mkv");
        Encode(path, "mkv", "ffv1", "pcm", feeder, W, H, 44100);
        EXPECT_EQ(etest::VideoField(path, "nb_read_frames", true), QString::number(c.frames));
        // The all-white audio item is never taken for a picture.
        const vtest::ProbedFile probed = vtest::ProbeFile(path);
        ASSERT_NE(probed.FirstOfType("audio"), nullptr);
        EXPECT_FALSE(probed.PacketsOf(probed.FirstOfType("audio")->index).empty());
    }
}

TEST_F(KvEncoderTranscode, TotalWrittenMovesOnlyAfterVideoItemsAndOtherItemsAreSkipped)
{
    TFeeder feeder;
    feeder.items.push_back(AudioItem(ttest::ToneS16(1024, 2, 44100)));  // audio is off: skipped
    feeder.items.push_back(TItem{"subtitle", QByteArray(100, 'x')});
    for (int i = 0; i < 40; ++i) {
        // Upper and lower case alternate: all 40 frames must arrive, so the media name is matched
        // regardless of case.
        feeder.items.push_back(TItem{i % 2 ? "VIDEO" : "video", ttest::BottomUpBGR(TestPicture(W, H, i), W, H), -1});
        feeder.items.push_back(TItem{"data", QByteArray(10, 'x')});
    }
    // AVI writes as it goes; Matroska would hold the whole short cluster until the end.
    const QString path = TempPath("total.avi");
    Encode(path, "avi", "utvideo", "", feeder);
    EXPECT_EQ(etest::VideoField(path, "nb_read_frames", true), "40");
    // One entry per call of the callback: 2 + 40 x 2 = 82 items and the final call that ends the
    // input make 83.
    ASSERT_EQ(feeder.totalWritten.size(), feeder.items.size() + 1);
    // Call k sees the count after item k-1: it may change only after a video item.
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(feeder.totalWritten[k], 0);
    for (size_t k = 1; k < feeder.totalWritten.size(); ++k)
        if (feeder.items[k - 1].media.toLower() != "video") {
            EXPECT_EQ(feeder.totalWritten[k], feeder.totalWritten[k - 1]) << k;
        }
    EXPECT_GT(feeder.totalWritten.back(), 0);
    // The last call comes before the file is finished, so its count may fall short of the final
    // size but not exceed it.
    EXPECT_LE(feeder.totalWritten.back(), QFileInfo(path).size());
}

TEST_F(KvEncoderTranscode, OneByteAudioItemGivesNothingAndShortVideoItemsAreSkipped)
{
    TFeeder feeder;
    // One byte is less than a single stereo sample of 4 bytes, so it yields no audio. The 100-byte
    // picture is far below the 57600 bytes of a full one.
    feeder.items = {VideoItem(ttest::BottomUpBGR(TestPicture(W, H, 0), W, H), -1), AudioItem(QByteArray(1, 'x')),
                    VideoItem(QByteArray(100, 'x'), -1),  // shorter than one frame
                    VideoItem(ttest::BottomUpBGR(TestPicture(W, H, 2), W, H), -1)};
    const QString path = TempPath("short.mkv");
    Encode(path, "mkv", "ffv1", "pcm", feeder, W, H, 44100);
    // The skipped picture still uses up its number: tick 1 stays empty and the next good frame
    // lands on 2.
    EXPECT_EQ(VideoTicks(path, 25), (std::vector<int64_t>{0, 2}));
    const vtest::ProbedFile probed = vtest::ProbeFile(path);
    ASSERT_NE(probed.FirstOfType("audio"), nullptr);
    // The stream itself exists, as the ASSERT above requires; it just holds no packets.
    EXPECT_TRUE(probed.PacketsOf(probed.FirstOfType("audio")->index).empty());
}

TEST_F(KvEncoderTranscode, EndOfInputAtOnceWritesAValidEmptyFile)
{
    TFeeder feeder;
    // AVI: FFmpeg's own readers refuse an MP4, MOV or Matroska file without any sample.
    const QString path = TempPath("empty.avi");
    Encode(path, "avi", "utvideo", "pcm", feeder, W, H, 44100);
    const vtest::ProbedFile probed = vtest::ProbeFile(path);
    // Both streams are declared although no item arrived, so the header does not depend on the
    // first picture or sound.
    EXPECT_EQ(probed.streams.size(), 2u);
    EXPECT_TRUE(probed.packets.empty());
}

TEST_F(KvEncoderTranscode, SetUpFailuresRaiseBeforeAnyFileExists)
{
    struct Case {
        const char* video;
        const char* audio;
        int width;
        const char* inName;
        KvEncoder::TLibraryState state;
        const char* message;  // "": any
    };
    // Each row spoils one thing: the codec name, an odd width that libx264 refuses for 4:2:0
    // video, the input format, the library state. The h264 message is compared up to the minus
    // sign of the error number, so the number itself is left open.
    const Case cases[] = {
        {"xyz", "", W, "bgr24", KvEncoder::TLibraryState::Loaded, "Unknown output video codec \"xyz\""},
        {"h264", "", 161, "bgr24", KvEncoder::TLibraryState::Loaded, "avcodec_open2 CPU fallback failed for h264: -"},
        {"ffv1", "", W, "nosuchformat", KvEncoder::TLibraryState::Loaded, "sws_getContext failed"},
        {"ffv1", "", W, "bgr24", KvEncoder::TLibraryState::NotLoaded, ""},
        {"copy", "", W, "nosuchcodec", KvEncoder::TLibraryState::Loaded, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.video);
        const QString path = TempPath("never.mkv");
        KvEncoder encoder(c.state);
        TFeeder feeder;
        try {
            encoder.EncodeFrames(path, c.inName, "pcm", "mkv", c.video, c.audio, c.width, H, -1, 25.0, 0, 0, 0,
                                 feeder.Callback(), nullptr);
            // Reached only if nothing was thrown. It records the failure without leaving the test,
            // so the two checks after the handlers still run.
            ADD_FAILURE() << "no exception";
        } catch (const ETranscodeError& e) {
            // Every string starts with the empty one, so rows with "" accept any text as long as
            // the exception type fits.
            EXPECT_TRUE(e.Message.startsWith(c.message)) << e.what();
        }
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_TRUE(feeder.totalWritten.empty());  // the callback was never asked
    }
}

TEST_F(KvEncoderTranscode, LoopFailuresRaise)
{
    // The callback's own exception passes through unchanged, and everything is freed (ASan).
    {
        KvEncoder encoder;
        int calls = 0;
        const TGetPacketData throwing = [&](void* ptr, void*, int64_t& size, int64_t&, int64_t&, QString& media,
                                            int32_t&, int32_t&, int64_t) {
            // Two pictures go through first, so the exception strikes while encoders and output
            // file are in use.
            if (++calls == 3)
                throw std::runtime_error("capture stopped");
            const QByteArray frame = ttest::BottomUpBGR(TestPicture(W, H, calls), W, H);
            memcpy(ptr, frame.constData(), size_t(frame.size()));
            size = frame.size();
            media = "video";
        };
        // The inner handler checks the text and throws again, because EXPECT_THROW looks only at
        // the type and has to see the exception leave the block.
        EXPECT_THROW(
            {
                try {
                    encoder.EncodeFrames(TempPath("t.mp4"), "bgr24", "", "mp4", "h264", "aac", W, H, -1, 25, 44100, 2,
                                         16, throwing, nullptr);
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "capture stopped");
                    throw;
                }
            },
            std::runtime_error);
    }
    struct Case {
        const char* name;
        std::function<void(int64_t& size, QString& media)> answer;
        int bitDepth;
        const char* message;
    };
    // On entry size holds the buffer's capacity, so adding 1 oversteps it by the smallest amount:
    // 31457280 + 1. The second row answers with an acceptable 64 bytes, which leaves the bit depth
    // of 4 as the only reason to fail.
    const Case cases[] = {
        {"an answer above the capacity", [](int64_t& size, QString& media) { size += 1, media = "video"; }, 16,
         "the callback answered 31457281 bytes for a buffer of 31457280 bytes"},
        {"audio below 8 bits", [](int64_t& size, QString& media) { size = 64, media = "audio"; }, 4,
         "audio bit depth 4 is below 8 bits: the audio items cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvEncoder encoder;
        const TGetPacketData callback = [&](void*, void*, int64_t& size, int64_t&, int64_t&, QString& media, int32_t&,
                                            int32_t&, int64_t) { c.answer(size, media); };
        try {
            encoder.EncodeFrames(TempPath("f.mkv"), "bgr24", "", "mkv", "ffv1", "pcm", W, H, -1, 25, 44100, 2,
                                 c.bitDepth, callback, nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const ETranscodeError& e) {
            EXPECT_EQ(e.Message, c.message);
        }
    }
}

TEST_F(KvEncoderTranscode, FullDiskIsReportedAfterTheTrailer)
{
    const QString path = TempPath("out.mkv");
    // On Linux /dev/full can be opened like a file, but writes to it fail with "no space left".
    // The link gives it the name the encoder is told to write.
    ASSERT_TRUE(QFile::link("/dev/full", path));
    TFeeder feeder;
    for (int i = 0; i < 20; ++i)
        feeder.items.push_back(VideoItem(ttest::BottomUpBGR(TestPicture(W, H, i), W, H), -1));
    KvEncoder encoder;
    try {
        encoder.EncodeFrames(path, "bgr24", "", "mkv", "ffv1", "", W, H, -1, 25, 0, 0, 0, feeder.Callback(), nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const ETranscodeError& e) {
        // Output is buffered, so the failed write may surface while a frame is written or only at
        // the trailer; either message is accepted.
        EXPECT_TRUE(e.Message.startsWith("av_write_trailer failed: ")
                    || e.Message.startsWith("av_interleaved_write_frame failed for "))
            << e.what();
    }
    // Every item was pulled: the job recorded on as far as it could.
    EXPECT_EQ(feeder.totalWritten.size(), feeder.items.size() + 1);
}

}  // namespace
