/*
 * Drives KvEncoder's captures end to end, mostly against generated devices that the fixture's
 * resolver builds from their names. A test starts a capture, gathers what the callbacks deliver,
 * and raises a shared cancel flag to end it, which is why a callback capture that went well still
 * returns false, while a finished recording returns true. Pictures are compared with those the
 * ffmpeg command line makes from the same source graph, sound by the share of its 1 kHz tone, and
 * recordings through ffprobe. The final test uses a real PulseAudio daemon instead.
 */
#include "CaptureTestSupport.h"
#include "EncoderTestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSet>

#include <future>
#include <map>
#include <set>

namespace {

using namespace std::chrono_literals;

// One picture callback's arguments without the buffers. wallClock is added by the test on arrival,
// in the same 100 ns ticks since 1970 as pts, so the two can be compared directly.
struct TVideoCall {
    int64_t frameNumber;
    int size, format, width, height, packetSize, inputFormat, streamIndex, tbNum, tbDen;
    int64_t pts, dts, wallClock;
    QString mediaType;
};

// The audio counterpart of TVideoCall. bitDepth is the delivered sample width, while packetSize
// counts the device's own bytes before conversion.
struct TAudioCall {
    int64_t frameNumber;
    int size, sampleRate, channels, bitDepth, packetSize, inputFormat, streamIndex, tbDen;
    int64_t pts, wallClock;
};

// What one extended capture delivered; `keep` names the pictures (and their packets) to copy.
struct TCaptured {
    std::vector<TVideoCall> video;
    std::vector<TAudioCall> audio;
    // Both maps are keyed by frame number, so they can be compared whole with the maps from
    // ReferencePictures.
    std::map<int64_t, QByteArray> pictures, packets;
    std::vector<int16_t> left;
    bool result = false;
};

// Runs the extended capture until `stopAfterPictures` pictures arrived or `duration` passed.
TCaptured CaptureEx(KvEncoder& encoder, const QString& video, const QString& audio, std::set<int64_t> keep,
                    std::chrono::milliseconds duration, int stopAfterPictures = -1)
{
    TCaptured out;
    std::atomic<bool> cancel{false};
    // Declared after cancel, so it is destroyed first: its destructor joins the thread that still
    // writes to the flag.
    ctest::CancelAfter timer(cancel, duration);
    auto onVideo = [&](int64_t n, void* yuv, int size, int format, int width, int height, void* packet,
                       int packetSize, int inputFormat, int64_t pts, int64_t dts, int streamIndex,
                       const QString& mediaType, int tbNum, int tbDen) {
        // The fields are filled by position, and most are plain integers, so a swapped pair would
        // compile unnoticed. The time base goes before the stamps here, although the callback
        // passes it last.
        out.video.push_back({n, size, format, width, height, packetSize, inputFormat, streamIndex, tbNum, tbDen, pts,
                             dts, ctest::WallClockTicks(), mediaType});
        if (keep.count(n)) {
            // QByteArray copies the bytes when given a pointer and a length, so the kept pictures
            // do not depend on how long the encoder holds its buffers.
            out.pictures[n] = QByteArray(static_cast<const char*>(yuv), size);
            out.packets[n] = QByteArray(static_cast<const char*>(packet), packetSize);
        }
        // The tests expect exactly this many pictures, so the capture must not deliver another one
        // after the flag rises inside the callback. With -1 only the timer ends the run.
        if (stopAfterPictures > 0 && int(out.video.size()) >= stopAfterPictures)
            cancel = true;
    };
    auto onAudio = [&](int64_t n, uint8_t* samples, int size, int rate, int channels, int bits, void*,
                       int packetSize, int inputFormat, int64_t pts, int64_t, int streamIndex, const QString& type,
                       int, int tbDen) {
        EXPECT_EQ(type, "audio");
        out.audio.push_back({n, size, rate, channels, bits, packetSize, inputFormat, streamIndex, tbDen, pts,
                             ctest::WallClockTicks()});
        ctest::AppendLeft(out.left, samples, size);
    };
    // Size, rate and formats are left open for video, so the device name alone decides them. The
    // audio values describe the default test tone: 22050 Hz, 16 bits, mono.
    out.result = encoder.DirectshowCapture(video, audio, 0, 0, 0, "", "", 22050, 16, 1, onVideo, onAudio, cancel);
    return out;
}

// Frames of the test source, converted by ffmpeg's command line, by index.
std::map<int64_t, QByteArray> ReferencePictures(const QString& graph, const std::set<int64_t>& indexes,
                                                const QString& format, int pictureSize)
{
    // For {10, 60} this gives eq(n\,10)+eq(n\,60), which is nonzero for just those two frames. The
    // set is sorted, so the pictures come out in the order in which the loop below cuts them
    // apart.
    QStringList select;
    for (int64_t index : indexes)
        select << QString("eq(n\\,%1)").arg(index);
    // Passthrough keeps ffmpeg from filling the gap between the selected frames with duplicates,
    // which would shift every picture after the first.
    const QByteArray raw =
        vtest::RunFFmpeg({"-v", "error", "-f", "lavfi", "-i", graph, "-vf", "select=" + select.join('+'),
                          "-fps_mode", "passthrough", "-sws_flags", "bilinear", "-pix_fmt", format, "-frames:v",
                          QString::number(indexes.size()),
                          "-f", "rawvideo", "-"})
            .standardOutput;
    std::map<int64_t, QByteArray> pictures;
    int offset = 0;
    for (int64_t index : indexes) {
        // If ffmpeg delivered too little, mid returns a short or empty array, so the failure shows
        // up as a mismatch in the caller's comparison and not as a read past the end.
        pictures[index] = raw.mid(offset, pictureSize);
        offset += pictureSize;
    }
    return pictures;
}

class KvEncoderCapture : public ctest::CaptureTest {};

TEST_F(KvEncoderCapture, ExtendedCaptureHandsOutPicturesPacketsAndOneWallClock)
{
    KvEncoder encoder;
    // 100 pictures are 4 s of the device; the timer only guards against a capture that stalls.
    const TCaptured got = CaptureEx(encoder, "Test Video", "Test Audio", {10, 60}, 30s, 100);
    EXPECT_FALSE(got.result);  // cancelled from another thread
    EXPECT_TRUE(encoder.LastError().isEmpty());

    ASSERT_EQ(got.video.size(), 100u);
    // Planar 4:2:2 takes 720 * 576 * 2 = 829440 bytes, the same as the packed packet: the
    // conversion rearranges samples without dropping any.
    const int pictureSize = av_image_get_buffer_size(AV_PIX_FMT_YUV422P, 720, 576, 1);
    for (size_t i = 0; i < got.video.size(); ++i) {
        const TVideoCall& call = got.video[i];
        SCOPED_TRACE(i);
        ASSERT_EQ(call.frameNumber, int64_t(i));
        ASSERT_EQ(call.format, AV_PIX_FMT_YUV422P);
        ASSERT_EQ(call.size, pictureSize);
        ASSERT_EQ(call.width, 720);
        ASSERT_EQ(call.height, 576);
        ASSERT_EQ(call.inputFormat, AV_PIX_FMT_YUYV422);
        ASSERT_EQ(call.packetSize, 720 * 576 * 2);
        ASSERT_EQ(call.streamIndex, 0);
        ASSERT_EQ(call.mediaType, "video");
        ASSERT_EQ(call.tbNum, 1);
        ASSERT_EQ(call.tbDen, 10000000);
        ASSERT_EQ(call.pts, call.dts);
        // Stamps must rise strictly; two pictures with the same tick would fail.
        if (i > 0) {
            ASSERT_GT(call.pts, got.video[i - 1].pts);
        }
        // The stamp is taken before the callback runs, so it may not lie in the future. One second
        // is 10000000 ticks of the 1/10000000 time base.
        ASSERT_LE(call.pts, call.wallClock);
        ASSERT_GT(call.pts, call.wallClock - 10000000);  // within a second of the wall clock
    }

    const QString graph = ctest::VideoSourceGraph("yuyv422", "720x576", "25");
    // Comparing whole maps checks the keys too: pictures 10 and 60 must both have been kept, and
    // nothing else. Equality is exact because no sample value changes on the way from yuyv422 to
    // yuv422p.
    EXPECT_TRUE(got.pictures == ReferencePictures(graph, {10, 60}, "yuv422p", pictureSize));
    EXPECT_TRUE(got.packets == ReferencePictures(graph, {10, 60}, "yuyv422", 720 * 576 * 2));

    ASSERT_FALSE(got.audio.empty());
    for (const TAudioCall& call : got.audio) {
        ASSERT_EQ(call.streamIndex, 1);
        ASSERT_EQ(call.tbDen, 10000000);
        ASSERT_EQ(call.inputFormat, AV_SAMPLE_FMT_S16);
        ASSERT_LE(call.pts, call.wallClock);
        ASSERT_GT(call.pts, call.wallClock - 10000000);
    }
    // Both devices deliver to the end, and their last stamps lie together on the shared clock.
    EXPECT_LT(std::abs(got.audio.back().pts - got.video.back().pts), 2000000);
}

TEST_F(KvEncoderCapture, PlainCaptureDeliversTheSamePicturesWithItsParameter)
{
    KvEncoder encoder;
    std::atomic<bool> cancel{false};
    // Only its address matters: the capture has to hand this pointer back unchanged with every
    // picture.
    int marker = 0;
    std::vector<void*> params;
    QByteArray third;
    auto onVideo = [&](int64_t n, void* pParam, void* yuv, int size, int format, int width, int height) {
        params.push_back(pParam);
        EXPECT_EQ(format, AV_PIX_FMT_YUV422P);
        EXPECT_EQ(width, 160);
        EXPECT_EQ(height, 120);
        // Numbering starts at 0, so cancelling on picture 3 leaves four calls, which is the count
        // checked below.
        if (n == 3) {
            third = QByteArray(static_cast<const char*>(yuv), size);
            cancel = true;
        }
    };
    EXPECT_FALSE(encoder.DirectshowCapture("Test Video yuyv422 160x120 25", "", 160, 120, 25, "", "yuyv422", 0, 0, 0,
                                           onVideo, TDecodedAudioCallback(), &marker, cancel));
    ASSERT_EQ(params.size(), 4u);
    for (void* p : params)
        EXPECT_EQ(p, &marker);
    EXPECT_TRUE(third == ReferencePictures(ctest::VideoSourceGraph("yuyv422", "160x120", "25"), {3}, "yuv422p",
                                           third.size())[3]);
    // The plain capture sets the frame rate and size for the device; only the options of V4L2 are asked.
    const auto requests = Requests();
    // The empty audio name must not lead to a request of its own, so the resolver sees the video
    // device alone.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Option("framerate"), "25.0000");
    EXPECT_EQ(requests[0].Option("input_format"), "yuyv422");
}

TEST_F(KvEncoderCapture, PicturesArriveInTheirCallbackFormatLikeFFmpegConvertsThem)
{
    // Each source format is paired with the one its callback must report. Packed, semi-planar and
    // full-range YUV end up in plain planar YUV of the same chroma layout and depth, and palette
    // pictures become rgb24.
    const struct {
        const char* source;
        AVPixelFormat expected;
        const char* expectedName;
    } cases[] = {
        {"nv12", AV_PIX_FMT_YUV420P, "yuv420p"},         {"yuvj420p", AV_PIX_FMT_YUV420P, "yuv420p"},
        {"yuvj422p", AV_PIX_FMT_YUV422P, "yuv422p"},     {"pal8", AV_PIX_FMT_RGB24, "rgb24"},
        {"rgb24", AV_PIX_FMT_RGB24, "rgb24"},            {"gray", AV_PIX_FMT_GRAY8, "gray"},
        {"p010le", AV_PIX_FMT_YUV420P10LE, "yuv420p10le"}, {"yuv444p", AV_PIX_FMT_YUV444P, "yuv444p"},
        {"uyvy422", AV_PIX_FMT_YUV422P, "yuv422p"},
    };
    // All sources run at once: each is paced in real time.
    std::vector<std::future<TCaptured>> runs;
    // The tasks refer to elements of cases, which is declared before runs. If an assertion returns
    // early, the futures wait for their tasks while that array still exists.
    for (const auto& c : cases)
        runs.push_back(std::async(std::launch::async, [&c] {
            KvEncoder encoder;
            return CaptureEx(encoder, QString("Test Video %1 160x120 25").arg(c.source), "", {2}, 10s, 3);
        }));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.source);
        const TCaptured got = runs[i].get();
        // The third picture both ends the run and is the one kept, so index 2 is valid for the
        // checks that follow.
        ASSERT_EQ(got.video.size(), 3u);
        EXPECT_EQ(got.video[2].format, c.expected);
        EXPECT_EQ(got.video[2].inputFormat, av_get_pix_fmt(c.source));
        EXPECT_EQ(got.video[2].size, av_image_get_buffer_size(c.expected, 160, 120, 1));
        const QByteArray reference = ReferencePictures(ctest::VideoSourceGraph(c.source, "160x120", "25"), {2},
                                                       c.expectedName, got.video[2].size)[2];
        // Conversions may round differently, so near equality is enough: 50 dB allows a mean
        // squared error of about 0.65. Equal pictures give infinity, and a size mismatch gives 0
        // and fails.
        EXPECT_GE(etest::PSNR(got.pictures.at(2), reference), 50.0);
    }
}

TEST_F(KvEncoderCapture, AudioKeepsUpWithTheDeviceAtEveryRate)
{
    const int rates[] = {8000, 16000, 22050, 32000, 44100, 48000};
    // What one rate's capture collected. Each task fills its own copy, so the parallel runs share
    // nothing here; worstLag is the largest gap seen after any callback, in output samples.
    struct TRun {
        std::vector<TAudioCall> calls;
        std::vector<int16_t> left;
        int64_t worstLag = 0;
        bool sawVideo = false;
    };
    std::vector<std::future<TRun>> runs;
    for (int rate : rates)
        runs.push_back(std::async(std::launch::async, [rate] {
            TRun run;
            KvEncoder encoder;
            std::atomic<bool> cancel{false};
            ctest::CancelAfter timer(cancel, 20s);  // guards against a stall; a second of sound ends the run
            int64_t inputSamples = 0, outputSamples = 0;
            auto onAudio = [&](int64_t, uint8_t* samples, int size, int sampleRate, int channels, int bits, void*,
                               int packetSize, int, int64_t pts, int64_t, int, const QString&, int, int) {
                inputSamples += packetSize / 2;  // mono 16-bit from the device
                // Output is 16-bit stereo, so four bytes make one sample per channel.
                outputSamples += size / 4;
                // Input is scaled to 44100 Hz before comparing: 1000 samples at 22050 Hz should
                // have produced 2000. The absolute value catches output that runs ahead as well as
                // behind. At 8000 Hz the limit checked below comes to 64 + 89 = 153 samples.
                run.worstLag = std::max(run.worstLag, std::abs(inputSamples * 44100 / rate - outputSamples));
                // Zeros stand in fields that this test never reads.
                run.calls.push_back({0, size, sampleRate, channels, bits, packetSize, 0, 0, 0, pts, 0});
                ctest::AppendLeft(run.left, samples, size);
                // One second of output ends the run, whatever the device's rate.
                if (outputSamples >= 44100)
                    cancel = true;
            };
            auto onVideo = [&](auto&&...) { run.sawVideo = true; };
            encoder.DirectshowCapture("", QString("Test Audio %1").arg(rate), 0, 0, 0, "", "", rate, 16, 1, onVideo,
                                      onAudio, cancel);
            return run;
        }));
    for (size_t i = 0; i < std::size(rates); ++i) {
        SCOPED_TRACE(rates[i]);
        const TRun run = runs[i].get();
        // Sound must arrive in several pieces, not as one block at the end; otherwise the lag
        // would have been measured too rarely to mean anything.
        ASSERT_GE(run.calls.size(), 5u);
        EXPECT_FALSE(run.sawVideo);
        // 64 samples, plus the resampler filter's fixed delay of 16 device samples (2 ms at 8 kHz).
        EXPECT_LE(run.worstLag, 64 + (16 * 44100 + rates[i] - 1) / rates[i]);
        for (const TAudioCall& call : run.calls) {
            ASSERT_EQ(call.sampleRate, 44100);
            ASSERT_EQ(call.channels, 2);
            ASSERT_EQ(call.bitDepth, 16);
        }
        EXPECT_GT(vtest::ToneShare(run.left, 1000, 44100), 0.9);
    }
    // Audio alone: the request carried audio options only.
    for (const auto& request : Requests()) {
        // The fixture gathers the requests of all parallel captures in one list, so this covers
        // every rate.
        EXPECT_EQ(request.Kind, platform::TCaptureKind::Audio);
        EXPECT_FALSE(request.HasOption("video_size"));
    }
}

TEST_F(KvEncoderCapture, RefusesWithoutDeviceOrWhenAlreadyCancelled)
{
    KvEncoder encoder;
    std::atomic<bool> cancel{false};
    // With both device names empty there is nothing to open, and the call must return false even
    // though nobody cancelled.
    EXPECT_FALSE(encoder.DirectshowCapture("", "", 0, 0, 0, "", "", 0, 0, 0, TDecodedVideoCallbackEx(),
                                           TDecodedAudioCallbackEx(), cancel));
    // A failed open leaves its text, which a capture cancelled before it starts must not touch.
    EXPECT_FALSE(encoder.DirectshowCapture("/dev/video9", "", 0, 0, 0, "", "", 0, 0, 0, TDecodedVideoCallbackEx(),
                                           TDecodedAudioCallbackEx(), cancel));
    // Kept as a sentinel: the cancelled call below must leave both this text and the number of
    // requests as they are.
    const QString failure = encoder.LastError();
    ASSERT_FALSE(failure.isEmpty());
    const size_t requestsBefore = Requests().size();
    cancel = true;
    EXPECT_FALSE(encoder.DirectshowCapture("Test Video", "", 0, 0, 0, "", "", 0, 0, 0, TDecodedVideoCallbackEx(),
                                           TDecodedAudioCallbackEx(), cancel));
    EXPECT_EQ(encoder.LastError(), failure);
    EXPECT_EQ(Requests().size(), requestsBefore);  // nothing was opened

    // An encoder constructed as NotLoaded must refuse both the callback capture and the recording,
    // even with device names that work elsewhere in these tests.
    KvEncoder unloaded(KvEncoder::TLibraryState::NotLoaded);
    std::atomic<bool> running{false};
    EXPECT_FALSE(unloaded.DirectshowCapture("Test Video", "", 0, 0, 0, "", "", 0, 0, 0, TDecodedVideoCallbackEx(),
                                            TDecodedAudioCallbackEx(), running));
    EXPECT_FALSE(unloaded.DirectshowCaptureToFile("Test Video", "Test Audio", TempPath("x.mkv"), 0, 0, 25, 22050, 16,
                                                  1, 1));
}

TEST_F(KvEncoderCapture, OpenFailureCarriesFFmpegsTextAndGoesToTheCaptureLog)
{
    KvEncoder encoder;
    std::atomic<bool> cancel{false};
    // The blanks around the name are deliberate: the log entry checked below has it without them.
    EXPECT_FALSE(encoder.DirectshowCapture("  /dev/video9 ", "", 720, 576, 25, "", "", 0, 0, 0,
                                           TDecodedVideoCallbackEx(), TDecodedAudioCallbackEx(), cancel));
    const QString error = encoder.LastError();
    // LastError holds several lines joined by CR LF: FFmpeg's text for the error code first, then
    // the more detailed message that names the device.
    const QStringList lines = error.split("\r\n");
    ASSERT_GE(lines.size(), 2) << error.toStdString();
    EXPECT_EQ(lines[0], "No such file or directory");
    EXPECT_TRUE(lines[1].contains("/dev/video9")) << error.toStdString();
    EXPECT_EQ(lines.size(), QSet<QString>(lines.begin(), lines.end()).size());  // each line once

    const QString log = QString::fromUtf8(vtest::ReadFile(LogPath()));
    // The entry starts with a time that the test cannot predict, so it searches for the part after
    // it. The complete error text must follow the device line.
    EXPECT_TRUE(log.contains(" open error: video=/dev/video9\r\n" + error + "\r\n")) << log.toStdString();

    // The plain capture fails silently.
    KvEncoder plain;
    // The same failure through the overload with the plain callbacks must add nothing, so the log
    // is compared with its earlier content in full.
    EXPECT_FALSE(plain.DirectshowCapture("/dev/video9", "", 720, 576, 25, "", "", 0, 0, 0, TDecodedVideoCallback(),
                                         TDecodedAudioCallback(), nullptr, cancel));
    EXPECT_EQ(QString::fromUtf8(vtest::ReadFile(LogPath())), log);
}

TEST_F(KvEncoderCapture, ReturnsAfterCancelWhenTheDeviceStopsDelivering)
{
    const QString fifo = TempPath("frames");
    ASSERT_EQ(mkfifo(fifo.toUtf8().constData(), 0600), 0);
    // The reading side must not wait for data in the kernel, as a stalled capture card would not.
    const int readEnd = open(fifo.toUtf8().constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    // Opening for writing returns at once because a reader already exists; in the opposite order
    // it would block. Holding this end open also makes the empty pipe look silent to the reader
    // and not finished.
    const int writeEnd = open(fifo.toUtf8().constData(), O_WRONLY);
    ASSERT_GE(writeEnd, 0);
    // One gray picture is 160 * 120 = 19200 bytes. Three make 57600, which fits the usual 64 KiB
    // pipe buffer on Linux, so the writes finish before anything reads.
    const QByteArray picture(160 * 120, '\x80');
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(write(writeEnd, picture.constData(), size_t(picture.size())), picture.size());

    std::atomic<bool> cancel{false};
    std::atomic<int> pictures{0};
    auto capture = std::async(std::launch::async, [&] {
        // The device name carries the descriptor's number, which works because the capture runs in
        // this same process.
        KvEncoder encoder;
        return encoder.DirectshowCapture(QString("Pipe Video %1").arg(readEnd), "", 0, 0, 0, "", "", 0, 0, 0,
                                         [&](auto&&...) { ++pictures; }, TDecodedAudioCallbackEx(), cancel);
    });
    // Waits at most 5 s for the three pictures. The pause after it lets the capture settle into
    // waiting on a silent source before the cancel arrives.
    for (int i = 0; i < 500 && pictures < 3; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pictures.load(), 3);
    std::this_thread::sleep_for(200ms);  // the source is silent but still open
    cancel = true;
    // A future from std::async waits for its task in its destructor, so simply failing an
    // assertion here would not get out of a capture that hangs.
    if (capture.wait_for(10s) != std::future_status::ready) {
        std::fprintf(stderr, "capture did not return after its cancel\n");
        std::_Exit(1);  // a hung capture would otherwise hang the test
    }
    EXPECT_FALSE(capture.get());
    // The pipe is closed only after the capture has returned; closing the writing end sooner would
    // end the stream and release the capture by itself, without the cancel.
    close(writeEnd);
    close(readEnd);
}

}  // namespace

namespace {

// ffprobe's view of a recording: its duration and each stream's fields, frames counted.
QJsonObject ProbeRecording(const QString& path)
{
    // Counting frames makes ffprobe decode the streams, while counting packets only reads them;
    // the test compares the two numbers.
    const auto result = vtest::RunFFprobe({"-v", "error", "-count_frames", "-count_packets", "-show_entries",
                                           "stream=codec_type,time_base,r_frame_rate,sample_rate,nb_read_frames,"
                                           "nb_read_packets:"
                                           "format=duration",
                                           "-of", "json", path});
    return QJsonDocument::fromJson(result.standardOutput).object();
}

TEST_F(KvEncoderCapture, RecordsTheDevicesIntoAFinishedFile)
{
    const struct {
        const char* file;
        // The rate passed to the recording. For 29.97 the AVI file is expected to carry the whole
        // number 30.
        double frameRate;
        const char* videoTimeBase;  // as the container keeps it; Matroska keeps milliseconds
        const char* videoRate;
    } cases[] = {
        {"out.mkv", 25, "1/1000", "25/1"},
        {"ntsc.avi", 29.97, "1/30", "30/1"},
    };
    std::vector<std::future<bool>> runs;
    for (const auto& c : cases)
        runs.push_back(std::async(std::launch::async, [&] {
            // Each run has its own pipe, named after its output file, because two captures reading
            // one pipe would take bytes from each other. The feed is declared first, so it
            // outlives the encoder that reads from it.
            ctest::MJPEGFeed feed(TempPath(QString(c.file) + ".fifo"));
            KvEncoder encoder;
            return encoder.DirectshowCaptureToFile(feed.Name(), "Test Audio", TempPath(c.file), 160, 120, c.frameRate,
                                                   22050, 16, 1, 2);
        }));
    // A file that cannot take the recording: the write that fails (once the output's buffer of
    // 256 KiB is full) is reported.
    ASSERT_EQ(symlink("/dev/full", TempPath("full.avi").toUtf8().constData()), 0);
    {
        ctest::MJPEGFeed feed(TempPath("full.fifo"));
        KvEncoder encoder;
        EXPECT_FALSE(encoder.DirectshowCaptureToFile(feed.Name(), "Test Audio", TempPath("full.avi"), 160, 120, 25,
                                                     22050, 16, 1, 3));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.file);
        EXPECT_TRUE(runs[i].get());
        const QJsonObject probe = ProbeRecording(TempPath(c.file));
        const QJsonArray streams = probe["streams"].toArray();
        ASSERT_EQ(streams.size(), 2) << QJsonDocument(probe).toJson().toStdString();
        const QJsonObject video = streams[0].toObject(), audio = streams[1].toObject();
        EXPECT_EQ(video["codec_type"].toString(), "video");
        EXPECT_EQ(audio["codec_type"].toString(), "audio");
        // ffprobe writes the duration as a JSON string, hence the detour through toString. It
        // should match the 2 seconds passed as the recording's last argument.
        EXPECT_NEAR(probe["format"].toObject()["duration"].toString().toDouble(), 2.0, 0.3);
        EXPECT_EQ(video["time_base"].toString(), c.videoTimeBase);
        EXPECT_EQ(video["r_frame_rate"].toString(), c.videoRate);
        EXPECT_EQ(audio["sample_rate"].toString(), "22050");
        // Every picture decodes: the packets were copied whole. (Pictures the device held when
        // the recording began belong to it, so there may be more than two seconds' worth.)
        EXPECT_GE(video["nb_read_frames"].toString().toInt(), 45);
        EXPECT_EQ(video["nb_read_frames"].toString(), video["nb_read_packets"].toString());
    }
    // The requests asked V4L2 for MJPEG at the given size and rate, and audio at the given format.
    for (const auto& request : Requests()) {
        // Requests from the failing recording are in this list as well, and they have to carry the
        // same options.
        if (request.Kind == platform::TCaptureKind::Video) {
            EXPECT_EQ(request.Option("input_format"), "mjpeg");
            EXPECT_EQ(request.Option("video_size"), "160x120");
        } else {
            EXPECT_EQ(request.Option("sample_rate"), "22050");
            EXPECT_FALSE(request.HasOption("fragment_size"));
        }
    }
}

// The real PulseAudio input: a tone played into the null sink that ./test.sh starts, captured
// from the sink's monitor.
TEST(KvEncoderPulseCapture, ToneIntoTheNullSinkArrivesFromItsMonitor)
{
    const QString sink = qEnvironmentVariable("VARNHOLT_PULSE_SINK");
    // The sink name is tested first, so pactl is not run when none is set.
    const bool daemonUp = !sink.isEmpty() && vtest::RunProcess("pactl", {"info"}, 10000).exitCode == 0;
    if (!daemonUp) {
        // Where the daemon is declared mandatory, its absence fails the test, so a broken setup
        // cannot pass as a skip.
        if (qEnvironmentVariableIsSet("VARNHOLT_PULSE_REQUIRED"))
            FAIL() << "the PulseAudio daemon of ./test.sh is not running";
        GTEST_SKIP() << "no PulseAudio daemon (run through ./test.sh)";
    }
    QProcess player;
    // A short playback buffer: the sink plays (and its monitor carries) the tone at once.
    player.start("ffmpeg", {"-v", "error", "-re", "-f", "lavfi", "-i", "sine=frequency=1000:duration=10", "-f", "pulse",
                            "-buffer_duration", "200", "-device", sink, "tone"});
    ASSERT_TRUE(player.waitForStarted());
    std::this_thread::sleep_for(500ms);  // the tone is flowing before the capture starts

    KvEncoder encoder;
    std::atomic<bool> cancel{false};
    std::vector<int16_t> left;
    int calls = 0;
    {
        // The inner block ends the timer's thread before the results are examined.
        ctest::CancelAfter timer(cancel, 20s);  // guards against a stall; 1.5 s of sound ends the run
        auto onAudio = [&](int64_t, uint8_t* samples, int size, int rate, int channels, int bits, void*, int, int,
                           int64_t, int64_t, int streamIndex, const QString&, int, int tbDen) {
            ++calls;
            EXPECT_EQ(rate, 44100);
            EXPECT_EQ(channels, 2);
            EXPECT_EQ(bits, 16);
            // Audio is the only device here, so its stream index is 0; beside a video device it is
            // 1.
            EXPECT_EQ(streamIndex, 0);
            EXPECT_EQ(tbDen, 10000000);
            ctest::AppendLeft(left, samples, size);
            // 66150 left-channel samples are 1.5 s at 44100 Hz.
            if (left.size() >= 66150)
                cancel = true;
        };
        // The name has blanks around it, as in the open failure test, and must still reach the
        // sink's monitor. This capture asks for 48000 Hz stereo, yet the callback must still
        // receive 44100 Hz.
        EXPECT_FALSE(encoder.DirectshowCapture("", " " + sink + ".monitor ", 0, 0, 0, "", "", 48000, 16, 2,
                                               TDecodedVideoCallbackEx(), onAudio, cancel));
    }
    player.kill();
    player.waitForFinished();
    EXPECT_TRUE(encoder.LastError().isEmpty()) << encoder.LastError().toStdString();
    // More than ten calls show that the sound came in steadily and not in a few large blocks.
    EXPECT_GT(calls, 10);
    EXPECT_GE(left.size(), 66150u);
    EXPECT_GT(vtest::ToneShare(left, 1000, 44100), 0.8);
}

}  // namespace
