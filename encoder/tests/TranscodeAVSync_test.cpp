// The acceptance check of the transcodes: a clip with a white frame and a beep at every whole
// second goes through a job; in the output each beep must start within one frame of its flash.
#include "uKvEncoder.h"

#include "TestSupport.h"
#include "TranscodeTestSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using ttest::TFeeder;
using ttest::TItem;

// At 160 pixels a BGR24 row is 480 bytes, already a multiple of 4, so turning a frame bottom-up
// adds no padding and it stays 57600 bytes.
constexpr int W = 160, H = 120, kRate = 44100, kSeconds = 10;

// noPTSCalc picks the entry point of the encoder and with it the form of the stamps; container
// doubles as the file extension. The last two fields have defaults, so a plain row leaves them
// out.
struct SyncCase {
    const char* name;
    bool noPTSCalc;
    const char* container;
    const char* video;
    const char* audio;
    int clipFps = 25;
    int audioDelaySeconds = 0;  // EncodeFramesNoPTSCalc: audio items start this late
};

// The clip as raw top-down BGR24 frames and interleaved stereo s16, made by ffmpeg.
struct Clip {
    std::vector<QByteArray> frames;
    QByteArray audio;
};

// The box is drawn while t mod 1 is below 0.01 s. Frames lie 0.04 s apart at 25 fps and 0.033 s at
// 30 fps, so only the frame on the whole second turns white. The 1 kHz tone sounds on both
// channels for the first 0.2 s of each second.
Clip MakeSyncClip(const QString& folder, int fps)
{
    const QString video = folder + "/clip.bgr", audio = folder + "/clip.pcm";
    vtest::RunFFmpeg({"-v", "error", "-f", "lavfi", "-i",
                      QString("testsrc2=s=%1x%2:r=%3:d=%4,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:"
                              "enable='lt(mod(t\\,1)\\,0.01)'")
                          .arg(W)
                          .arg(H)
                          .arg(fps)
                          .arg(kSeconds),
                      "-f", "rawvideo", "-pix_fmt", "bgr24", video});
    vtest::RunFFmpeg({"-v", "error", "-f", "lavfi", "-i",
                      QString("aevalsrc='0.8*sin(2*PI*1000*t)*lt(mod(t\\,1)\\,0.2)|0.8*sin(2*PI*1000*t)*lt(mod(t\\,1)\\,"
                              "0.2)':s=%1:d=%2")
                          .arg(kRate)
                          .arg(kSeconds),
                      "-f", "s16le", audio});
    Clip clip;
    const QByteArray all = vtest::ReadFile(video);
    const qsizetype frameSize = qsizetype(W) * H * 3;
    for (qsizetype at = 0; at + frameSize <= all.size(); at += frameSize)
        clip.frames.push_back(ttest::BottomUpBGR(all.mid(at, frameSize), W, H));
    clip.audio = vtest::ReadFile(audio);
    return clip;
}

// Times of the first frame of each run of white frames, as the command line decodes the file.
std::vector<double> FlashTimes(const QString& path)
{
    const QString out = QString::fromUtf8(
        vtest::RunFFmpeg({"-v", "error", "-i", path, "-map", "0:v", "-vf",
                          "signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-", "-f", "null", "-"})
            .standardOutput);
    std::vector<double> flashes;
    // The filter prints a frame's pts_time before its YAVG, so this already holds the time of the
    // frame whose brightness is being judged.
    double time = 0;
    bool previousWhite = false;
    static const QRegularExpression timeRe("pts_time:([-0-9.]+)"), avgRe("YAVG=([0-9.]+)");
    for (const QString& line : out.split('\n')) {
        if (const auto m = timeRe.match(line); m.hasMatch())
            time = m.captured(1).toDouble();
        if (const auto m = avgRe.match(line); m.hasMatch()) {
            const bool white = m.captured(1).toDouble() > 200;
            // Only the step from dark to white counts, so a white frame that a rate conversion
            // repeats still gives one flash.
            if (white && !previousWhite)
                flashes.push_back(time);
            previousWhite = white;
        }
    }
    return flashes;
}

// Times where a beep starts after silence, with the audio laid out from the file's start.
std::vector<double> BeepTimes(const QString& path)
{
    const QByteArray pcm = vtest::RunFFmpeg({"-v", "error", "-i", path, "-map", "0:a", "-af",
                                             "aresample=async=1:first_pts=0", "-ac", "1", "-f", "s16le", "-"})
                               .standardOutput;
    const auto* s = reinterpret_cast<const int16_t*>(pcm.constData());
    const qsizetype n = pcm.size() / 2;
    std::vector<double> beeps;
    // Starting one second back lets a beep at sample 0 count as following silence.
    qsizetype lastLoud = -qsizetype(kRate);
    for (qsizetype i = 0; i < n; ++i) {
        // The tone peaks near 26000, so this level passes over faint coding noise around a beep
        // but is reached within its first few samples.
        if (std::abs(s[i]) < 2000)
            continue;
        // A tenth of a second, 4410 samples, is far longer than the dips at the tone's zero
        // crossings (its period is about 44 samples) and far shorter than the 0.8 s between beeps,
        // so each beep is reported once.
        if (i - lastLoud > kRate / 10)
            beeps.push_back(double(i) / kRate);
        lastLoud = i;
    }
    return beeps;
}

class TranscodeAVSync : public vtest::TempDirTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(TranscodeAVSync, EveryBeepStartsWithinOneFrameOfItsFlash)
{
    const SyncCase& c = GetParam();
    const Clip clip = MakeSyncClip(TempPath(), c.clipFps);
    // Without a complete clip the counts and times checked at the end would mean nothing. Audio
    // takes 4 bytes for each stereo s16 sample pair.
    ASSERT_EQ(int(clip.frames.size()), kSeconds * c.clipFps);
    ASSERT_EQ(clip.audio.size(), qsizetype(kSeconds) * kRate * 4);

    // Items in arrival order: for each frame, first the audio chunks that begin before it.
    TFeeder feeder;
    // In units of 1e-7 s this is 500 s; the same 10000000 ticks per second are passed to the job
    // below.
    const int64_t base = 5000000000;  // NoPTSCalc stamps need not start at 0
    constexpr int chunk = 1024;
    qsizetype nextSample = 0;
    for (size_t f = 0; f < clip.frames.size(); ++f) {
        const double frameTime = double(f) / c.clipFps;
        // Frame 1 at 0.04 s is preceded by the chunk at 0.0232 s, while the one at 0.0464 s waits
        // for frame 2. Chunks that begin after the last frame are not queued; at 25 fps that frame
        // is at 9.96 s, well after the last beep ended at 9.2 s.
        while (nextSample < clip.audio.size() / 4 && double(nextSample) / kRate <= frameTime) {
            const QByteArray samples = clip.audio.mid(nextSample * 4, chunk * 4);
            const double t = double(nextSample) / kRate;
            nextSample += chunk;
            // The position has already moved on, so the skipped chunks are lost and the later ones
            // keep their true times. With a delay of 2 s the first chunk kept is number 87, at
            // 89088 / 44100 = 2.020 s: it enters the beep of second 2 about 20 ms late, still
            // within one frame.
            if (t < c.audioDelaySeconds)
                continue;
            feeder.items.push_back(c.noPTSCalc ? TItem{"audio", samples, base + int64_t(std::llround(t * 1e7))}
                                               : TItem{"audio", samples, -1});
        }
        feeder.items.push_back(c.noPTSCalc ? TItem{"video", clip.frames[f], base + int64_t(std::llround(frameTime * 1e7))}
                                           : TItem{"video", clip.frames[f], int64_t(std::llround(frameTime * 1e6)),
                                                   int64_t(std::llround(frameTime * 1e6)), 1, 1000000});
    }

    const QString path = TempPath(QString("sync.") + c.container);
    KvEncoder encoder;
    if (c.noPTSCalc)
        ASSERT_TRUE(encoder.EncodeFramesNoPTSCalc(path, "", "", c.container, c.video, c.audio, W, H, AV_PIX_FMT_BGR24,
                                                  25, kRate, 2, 16, 10000000, feeder.Callback(), nullptr));
    else
        ASSERT_TRUE(encoder.EncodeFrames(path, "bgr24", "pcm", c.container, c.video, c.audio, W, H, -1, 25, kRate, 2,
                                         16, feeder.Callback(), nullptr));

    const std::vector<double> flashes = FlashTimes(path), beeps = BeepTimes(path);
    EXPECT_EQ(int(flashes.size()), kSeconds);
    // A delay of 2 s removes the beeps of seconds 0 and 1 and leaves eight.
    EXPECT_EQ(int(beeps.size()), kSeconds - c.audioDelaySeconds);
    for (double beep : beeps) {
        // The large start value makes a beep fail when no flash was found at all.
        double nearest = 1e9;
        for (double flash : flashes)
            nearest = std::min(nearest, std::abs(flash - beep));
        // One frame of the 25 fps output, whatever the clip's own rate; the small addition absorbs
        // rounding in the printed times.
        EXPECT_LE(nearest, 1.0 / 25 + 1e-6) << "beep at " << beep;
    }
}

// The row's name becomes the test's name, so it must be unique and hold only letters, digits and
// underscores. The 30 fps row still asks the job for 25, so its frames have to be converted in
// rate.
INSTANTIATE_TEST_SUITE_P(
    Jobs, TranscodeAVSync,
    ::testing::Values(SyncCase{"frames_mp4_h264_aac", false, "mp4", "h264", "aac"},
                      SyncCase{"frames_mov_qtrle_aac", false, "mov", "qtrle", "aac"},
                      SyncCase{"frames_avi_utvideo_pcm", false, "avi", "utvideo", "pcm"},
                      SyncCase{"frames_mkv_ffv1_flac", false, "mkv", "ffv1", "flac"},
                      SyncCase{"frames_30fps_into_25", false, "mkv", "ffv1", "flac", 30},
                      SyncCase{"nopts_avi_h264_pcm", true, "avi", "h264", "pcm_s16le"},
                      SyncCase{"nopts_mp4_h264_aac", true, "mp4", "h264", "aac"},
                      SyncCase{"nopts_mov_qtrle_aac", true, "mov", "qtrle", "aac"},
                      SyncCase{"nopts_mkv_ffv1_pcm", true, "mkv", "ffv1", "pcm_s16le"},
                      SyncCase{"nopts_mp4_h264_aac_audio_late", true, "mp4", "h264", "aac", 25, 2},
                      SyncCase{"nopts_mkv_ffv1_pcm_audio_late", true, "mkv", "ffv1", "pcm_s16le", 25, 2}),
    [](const ::testing::TestParamInfo<SyncCase>& info) { return std::string(info.param.name); });

}  // namespace
