/*
 * Drives EncodeFramesNoPTSCalc and EncodeFramesEx with items held in memory and judges the files
 * they write. A test fills a TFeeder with raw pictures, tones or packets read from a clip, hands
 * its callback to a KvEncoder, and then checks stamps, codecs, frame counts or hashes of the
 * result. Running a job uses up its feeder, so a further job gets a new one or a copy. The
 * fixture's NoPTS and Ex wrap the two calls with shared arguments and check their success. The
 * last test needs no encoder and checks the tables that turn names into formats and codecs.
 */
#include "uKvEncoder.h"
#include "uTranscodeError.h"
#include "uTranscodeNames.h"

#include "EncoderTestSupport.h"
#include "MediaProbe.h"
#include "TestMedia.h"
#include "TestSupport.h"
#include "TranscodeTestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using ttest::TFeeder;
using ttest::TItem;

constexpr int W = 160, H = 120;
// Stamp units per second handed to EncodeFramesNoPTSCalc: 400000 units are 40 ms, one frame at 25
// fps.
constexpr int kTenMHz = 10000000;

QByteArray Yuv(int seed, int width = W, int height = H)
{
    return etest::MakePicture(AV_PIX_FMT_YUV420P, width, height, seed);
}

// Every packet of the file's first video stream as items stamped in the stream's time base.
std::vector<TItem> VideoPackets(const QString& path)
{
    std::vector<TItem> items;
    AVFormatContext* raw = nullptr;
    // On failure avformat_open_input frees the context itself, so the owning wrapper is created
    // only after success. Callers notice an unreadable file by the empty list, as they check the
    // packet count.
    if (avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return items;
    ff::InputFormat input(raw);
    avformat_find_stream_info(input.get(), nullptr);
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // The index is used unchecked: the file must contain a video stream.
    const AVRational tb = input->streams[index]->time_base;
    ff::Packet pkt = ff::MakePacket();
    while (av_read_frame(input.get(), pkt.get()) >= 0) {
        // The item gets its own copy of the bytes, because the packet is released and reused on
        // the next read. The packets stay in decode order, with pts and dts as the file has them.
        if (pkt->stream_index == index)
            items.push_back(TItem{"video", QByteArray(reinterpret_cast<const char*>(pkt->data), pkt->size), pkt->pts,
                                  pkt->dts, tb.num, tb.den});
        // Packets of other streams have to be released as well, so this stands outside the
        // condition.
        av_packet_unref(pkt.get());
    }
    return items;
}

// Presentation times in milliseconds of one stream's packets, in file order.
std::vector<int64_t> PacketMs(const QString& path, const QString& mediaType)
{
    // File order is decode order, so the list rises steadily only for codecs that don't reorder
    // frames, such as FFV1. A file without the wanted stream gives an empty list.
    const vtest::ProbedFile probed = vtest::ProbeFile(path);
    std::vector<int64_t> ms;
    if (const vtest::ProbedStream* stream = probed.FirstOfType(mediaType))
        for (const vtest::ProbedPacket& packet : probed.PacketsOf(stream->index))
            ms.push_back(av_rescale_q(packet.pts, stream->timeBase, AVRational{1, 1000}));
    return ms;
}

class KvEncoderTranscodeVariants : public vtest::TempDirTest {
protected:
    void NoPTS(const QString& path, const QString& container, const QString& video, const QString& audio,
               TFeeder& feeder, double rate = 25, int sampleRate = 44100, int channels = 2)
    {
        KvEncoder encoder;
        // An empty audio codec name stands for no audio; rate, channels and bit depth are then
        // passed as zero together.
        const bool withAudio = !audio.isEmpty();
        EXPECT_TRUE(encoder.EncodeFramesNoPTSCalc(path, "rawvideo:yuv420p", "pcm", container, video, audio, W, H,
                                                  AV_PIX_FMT_YUV420P, rate, withAudio ? sampleRate : 0,
                                                  withAudio ? channels : 0, withAudio ? 16 : 0, kTenMHz,
                                                  feeder.Callback(), nullptr));
        // This entry point is expected to stay with software encoders, even where H.264 or HEVC is
        // asked for.
        EXPECT_EQ(encoder.HardwareEncoderAttempts(), 0);
        EXPECT_EQ(encoder.ActiveGPUEncoder(), "");
    }
    // Returns how many hardware encoders were tried, for the test that expects an exact count;
    // other callers ignore it. With inFmt at -1 the input is described by inCodec alone, otherwise
    // by a numeric AVPixelFormat. The zeros in the call leave audio out.
    int Ex(const QString& path, const QString& inCodec, const QString& outCodec, TFeeder& feeder, int width = W,
           int height = H, int inFmt = -1, const QString& container = "mkv")
    {
        KvEncoder encoder;
        EXPECT_TRUE(encoder.EncodeFramesEx(path, inCodec, outCodec, "", container, width, height, inFmt, 25.0, 0, 0, 0,
                                           feeder.Callback(), nullptr));
        return encoder.HardwareEncoderAttempts();
    }
};

TEST_F(KvEncoderTranscodeVariants, NoPTSCalcKeepsTheCallersStampsAtAnyRate)
{
    for (double rate : {10.0, 25.0, 30.0}) {
        TFeeder feeder;
        // Frames 40 ms apart at declared rates of 10, 25 and 30. If stamps were worked out from
        // the rate, 10 fps would give 0, 100, 200; the expected 0, 40, 80 holds only if the
        // caller's stamps are used, less the first one.
        for (int i = 0; i < 3; ++i)
            feeder.items.push_back(TItem{"video", Yuv(i), 123456789 + i * 400000});
        const QString path = TempPath("stamps.mkv");
        NoPTS(path, "mkv", "ffv1", "", feeder, rate);
        EXPECT_EQ(PacketMs(path, "video"), (std::vector<int64_t>{0, 40, 80})) << rate;
    }
}

TEST_F(KvEncoderTranscodeVariants, NoPTSCalcStartsEachStreamAtItsDistanceFromTheFirstItem)
{
    struct Case {
        const char* name;
        // 5000000 is half a second, so the first frame is due at 500 ms; 20000000 puts the first
        // audio at 2000 ms.
        int64_t audioStart, videoStart;  // in 1/10,000,000
        int64_t firstAudioMs, firstVideoMs;
    };
    const Case cases[] = {{"audio first", 0, 5000000, 0, 500}, {"audio two seconds late", 20000000, 0, 2000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFeeder feeder;
        // The earlier stream's items come first, as a capture delivers them.
        std::vector<TItem> audio, video;
        // An audio chunk lasts 100 ms (4410 samples at 44100 Hz), a frame 40 ms. The tone is
        // continued from chunk to chunk through its start sample.
        for (int i = 0; i < 10; ++i) {
            audio.push_back(TItem{"audio", ttest::ToneS16(4410, 2, 44100, i * 4410), c.audioStart + i * 1000000});
            video.push_back(TItem{"video", Yuv(i), c.videoStart + i * 400000});
        }
        // The earlier stream is delivered whole before the other begins, so the later stream's
        // offset must be taken from the first item of the job and not from its own first item. The
        // two starts must differ for the choice to be right.
        const bool audioFirst = c.audioStart < c.videoStart;
        for (const TItem& item : audioFirst ? audio : video)
            feeder.items.push_back(item);
        for (const TItem& item : audioFirst ? video : audio)
            feeder.items.push_back(item);
        const QString path = TempPath("offset.mkv");
        NoPTS(path, "mkv", "ffv1", "pcm_s16le", feeder);
        EXPECT_EQ(PacketMs(path, "video").front(), c.firstVideoMs);
        EXPECT_EQ(PacketMs(path, "audio").front(), c.firstAudioMs);
        // The first audio sample sits at its stamp, to the sample.
        const vtest::ProbedFile probed = vtest::ProbeFile(path);
        const vtest::ProbedStream* stream = probed.FirstOfType("audio");
        ASSERT_NE(stream, nullptr);
        const int64_t first = probed.PacketsOf(stream->index).front().pts;
        // Multiplying first keeps the sum exact in integers: 2000 * 441 / 10 = 88200 samples, two
        // seconds at 44100 Hz.
        EXPECT_EQ(av_rescale_q(first, stream->timeBase, AVRational{1, 44100}), c.firstAudioMs * 441 / 10);
    }
}

TEST_F(KvEncoderTranscodeVariants, NoPTSCalcCodecNamesAviRateAndAacTail)
{
    {
        TFeeder feeder;
        KvEncoder encoder;
        const QString path = TempPath("h265.mkv");
        // An unknown output codec is reported by an exception, not by a false result, so the
        // encoder is called directly here instead of through NoPTS. "h265" is not accepted as an
        // output name, while "hevc" is, as the first row below shows.
        try {
            encoder.EncodeFramesNoPTSCalc(path, "", "", "mkv", "h265", "", W, H, 0, 25, 0, 0, 0, kTenMHz,
                                          feeder.Callback(), nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const ETranscodeError& e) {
            EXPECT_EQ(e.Message, "Unknown output video codec \"h265\"");
        }
        // The name has to be rejected before the output file is created.
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    struct Case {
        const char* container;
        const char* video;
        const char* audio;
        const char* videoName;
    };
    const Case cases[] = {{"mkv", "hevc", "", "hevc"},
                          {"mkv", "h264", "", "h264"},
                          {"avi", "utvideo", "pcm_s16le", "utvideo"},
                          {"avi", "h264", "pcm_s16le", "h264"},
                          {"mp4", "h264", "aac", "h264"},
                          {"mov", "qtrle", "aac", "qtrle"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.container) + "/" + c.video);
        TFeeder feeder;
        const int frames = 13;
        // 1764 samples at 44100 Hz are exactly 40 ms, so audio and video end together after 13
        // frames.
        for (int i = 0; i < frames; ++i) {
            feeder.items.push_back(TItem{"video", Yuv(i), i * 400000});
            feeder.items.push_back(TItem{"audio", ttest::ToneS16(1764, 2, 44100, i * 1764), i * 400000});
        }
        const QString path = TempPath(QString("out.") + c.container);
        NoPTS(path, c.container, c.video, c.audio, feeder);
        const QMap<QString, QString> video =
            vtest::FFprobeStreamEntries(path, "v:0", {"codec_name", "nb_read_frames", "avg_frame_rate"});
        EXPECT_EQ(video["codec_name"], c.videoName);
        EXPECT_EQ(video["nb_read_frames"], QString::number(frames));
        if (QString(c.container) == "avi") {
            // One chunk per frame at the frame rate, not hundreds of empty ones.
            EXPECT_EQ(video["avg_frame_rate"], "25/1");
            EXPECT_EQ(PacketMs(path, "video").size(), size_t(frames));
        }
        if (c.audio[0] != '\0') {
            // Two channels of 16 bits make 4 bytes per sample frame, so the division gives a
            // length comparable with 13 * 1764 = 22932. More is allowed because AAC works in
            // fixed-size frames and pads the last one.
            const qsizetype decoded =
                vtest::RunFFmpeg({"-v", "error", "-i", path, "-map", "0:a", "-f", "s16le", "-"}).standardOutput.size() / 4;
            EXPECT_GE(decoded, frames * 1764);  // AAC's last frames are drained, not lost
        }
    }
}

TEST_F(KvEncoderTranscodeVariants, NoPTSCalcFollowsADriftingAudioClock)
{
    // Ten minutes of audio whose chunks hold 0.2 % more samples than their stamps allow, and a
    // frame every second; without compensation the audio would end 1.2 s late.
    constexpr int rate = 8000, chunk = 1002, stampStep = 1250000;  // 1000 samples' worth
    TFeeder feeder;
    const QByteArray samples = ttest::ToneS16(chunk, 1, rate);
    const QByteArray picture = Yuv(0, 32, 32);
    // Step 4800 adds only a frame, stamped exactly 600 s, which is also where the last audio chunk
    // ends by its stamp. Frames fall on every eighth step: 8 * 125 ms is one second, matching the
    // rate of 1.0.
    for (int i = 0; i <= 4800; ++i) {
        if (i % 8 == 0)
            feeder.items.push_back(TItem{"video", picture, int64_t(i) * stampStep});
        // A chunk lasts 125.25 ms but its stamps are 125 ms apart. Over 4800 chunks the surplus is
        // 4800 * 2 = 9600 samples, the 1.2 s at 8000 Hz named above. The same chunk can be
        // repeated since only lengths are measured.
        if (i < 4800)
            feeder.items.push_back(TItem{"audio", samples, int64_t(i) * stampStep});
    }
    const QString path = TempPath("drift.mkv");
    KvEncoder encoder;
    ASSERT_TRUE(encoder.EncodeFramesNoPTSCalc(path, "", "", "mkv", "ffv1", "pcm_s16le", 32, 32, AV_PIX_FMT_YUV420P, 1.0,
                                              rate, 1, 16, kTenMHz, feeder.Callback(), nullptr));
    const vtest::ProbedFile probed = vtest::ProbeFile(path);
    const vtest::ProbedStream* audio = probed.FirstOfType("audio");
    ASSERT_NE(audio, nullptr);
    const vtest::ProbedPacket last = probed.PacketsOf(audio->index).back();
    // The last packet's stamp is its start, so its duration is added to get the end. The video's
    // end is taken as the last frame's start, which is why the feed closes with a frame at 600 s.
    const double audioEnd = double(last.pts + last.duration) * av_q2d(audio->timeBase);
    const double videoEnd = double(PacketMs(path, "video").back()) / 1000;
    EXPECT_NEAR(videoEnd, 600.0, 0.001);
    // 20 ms leaves room for the correction to lag a little, yet is far below the uncorrected 1.2
    // s.
    EXPECT_NEAR(audioEnd, videoEnd, 0.020);
}

// With steady stamps no drift correction runs, so lossless outputs hold exactly the samples that
// came in, whatever sample format the encoder takes.
TEST_F(KvEncoderTranscodeVariants, NoPTSCalcKeepsSteadyAudioUntouched)
{
    constexpr int rate = 44100, chunk = 441, stampStep = 100000;  // 10 ms in 1/10,000,000
    QByteArray input;
    TFeeder feeder;
    const QByteArray picture = Yuv(0, 32, 32);
    for (int i = 0; i < 200; ++i) {
        // Every fourth chunk is 40 ms, one frame at 25 fps.
        if (i % 4 == 0)
            feeder.items.push_back(TItem{"video", picture, int64_t(i) * stampStep});
        const QByteArray samples = ttest::ToneS16(chunk, 2, rate, int64_t(i) * chunk, 0.9);
        // Collects the expected result while feeding: 200 chunks of 441 stereo samples, 352800
        // bytes. The tone runs on across chunks, so a sample dropped, repeated or interpolated
        // would change the hash.
        input += samples;
        feeder.items.push_back(TItem{"audio", samples, int64_t(i) * stampStep});
    }
    const struct { const char* codec; const char* container; } rows[] = {
        {"pcm_s16le", "mkv"}, {"flac", "mkv"}, {"pcm", "avi"}, {"pcm_s32le", "mkv"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.codec);
        const QString path = TempPath(QString("steady-%1.%2").arg(row.codec, row.container));
        KvEncoder encoder;
        // Serving items changes the feeder, so each row runs on a copy and the filled one stays
        // complete.
        TFeeder fresh = feeder;
        ASSERT_TRUE(encoder.EncodeFramesNoPTSCalc(path, "", "", row.container, "ffv1", row.codec, 32, 32,
                                                  AV_PIX_FMT_YUV420P, 25.0, rate, 2, 16, kTenMHz, fresh.Callback(),
                                                  nullptr));
        const QByteArray decoded = ttest::DecodedS16(path);
        // Checking the length first tells lost or added samples apart from altered ones, which the
        // hash alone could not.
        ASSERT_EQ(decoded.size(), input.size());
        EXPECT_EQ(vtest::Md5Hex(decoded), vtest::Md5Hex(input));
    }
}

TEST_F(KvEncoderTranscodeVariants, ExCopiesOrDecodesEncodedInput)
{
    vtest::ClipSpec clipSpec;
    clipSpec.container = "avi";
    clipSpec.videoCodec = "mjpeg";
    clipSpec.audioCodec = "";
    clipSpec.width = W;
    clipSpec.height = H;
    clipSpec.duration = 0.4;
    clipSpec.pixelFormat = "yuvj420p";
    const QString clip = vtest::MakeClip(clipSpec);
    const std::vector<TItem> packets = VideoPackets(clip);
    ASSERT_EQ(packets.size(), 10u);

    struct Case {
        const char* in;
        const char* out;
        // True where the packets must pass through unchanged. Equal input and output names allow
        // that; the "-nocopy" suffix forces decoding even then, and a different output codec
        // leaves no choice.
        bool copied;
        const char* codecName;
    };
    const Case cases[] = {{"mjpeg", "mjpeg", true, "mjpeg"},
                          {"mjpeg", "h264", false, "h264"},
                          {"mjpeg-nocopy", "mjpeg", false, "mjpeg"},
                          {"MJPEG", "ffv1", false, "ffv1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in) + " -> " + c.out);
        TFeeder feeder;
        // A fresh copy of the packets for each case, stamped in the clip's own time base rather
        // than in 1/10,000,000.
        feeder.items = packets;
        const QString path = TempPath("ex.mkv");
        Ex(path, c.in, c.out, feeder);
        EXPECT_EQ(etest::VideoField(path, "codec_name"), c.codecName);
        EXPECT_EQ(etest::VideoField(path, "nb_read_frames", true), "10");
        const vtest::ProbedFile ours = vtest::ProbeFile(path), source = vtest::ProbeFile(clip);
        QStringList ourMd5s, sourceMd5s;
        for (const auto& p : ours.PacketsOf(0))
            ourMd5s << p.md5;
        for (const auto& p : source.PacketsOf(0))
            sourceMd5s << p.md5;
        // Works in both directions: copied packets must hash alike in the same order, and
        // re-encoded ones must not, which catches a job that copies although it was told to
        // decode.
        EXPECT_EQ(ourMd5s == sourceMd5s, c.copied);
        // Copied or re-encoded, the ten stamps must come out 40 ms apart, so neither path may lose
        // the input's timing.
        EXPECT_EQ(PacketMs(path, "video"), (std::vector<int64_t>{0, 40, 80, 120, 160, 200, 240, 280, 320, 360}));
    }
}

TEST_F(KvEncoderTranscodeVariants, ExKeepsEveryFrameOfInputWithBFrames)
{
    vtest::ClipSpec clipSpec;
    clipSpec.container = "ts";  // Annex B: the decoder gets no parameter sets apart from the stream
    clipSpec.videoCodec = "libx264";
    clipSpec.audioCodec = "";
    clipSpec.width = W;
    clipSpec.height = H;
    clipSpec.bFrames = true;
    const QString clip = vtest::MakeClip(clipSpec);
    TFeeder feeder;
    // The packets go in by decode order with pts and dts apart. The decoder holds back reordered
    // frames, so all 25 come out only if it is drained after the last packet.
    feeder.items = VideoPackets(clip);
    ASSERT_EQ(feeder.items.size(), 25u);
    const QString path = TempPath("bframes.mkv");
    Ex(path, "h264", "ffv1", feeder);
    std::vector<int64_t> expected;
    // FFV1 doesn't reorder, so the file must list the frames in display order from 0 to 960 ms,
    // whatever stamp the transport stream began with.
    for (int i = 0; i < 25; ++i)
        expected.push_back(i * 40);
    EXPECT_EQ(PacketMs(path, "video"), expected);
    // The pictures in their own order: a middle one matches what the command line decodes (up to
    // the 4:2:2 round trip the decoder placeholder format costs).
    EXPECT_GE(etest::PSNR(etest::DecodedFrame(path, 13, "yuv420p"), etest::DecodedFrame(clip, 13, "yuv420p")), 35.0);
}

TEST_F(KvEncoderTranscodeVariants, ExHardwareAttemptsAndRawFormats)
{
    struct Case {
        const char* in;
        const char* out;
        int width, height, inFmt;
        // The exact number of hardware encoders tried. Where it is 3, the job must still end in a
        // proper H.264 file, whether or not the machine has such hardware.
        int attempts;
        const char* codecName;
        const char* pixFmt;
    };
    const Case cases[] = {
        {"yuv420p", "h264", 1000, 562, -1, 0, "h264", "yuv420p"},  // 562 is no multiple of 16
        {"yuv420p", "H264", 256, 144, -1, 0, "h264", "yuv420p"},   // "H264": software at once
        {"yuv420p", "h264", 256, 144, -1, 3, "h264", "yuv420p"},
        {"", "ffv1", W, H, AV_PIX_FMT_YUVJ420P, 0, "ffv1", "yuv420p"},  // numeric YUVJ420P is YUV420P
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.out) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        TFeeder feeder;
        // The stamp of -1 is the same for all three frames and so cannot order them; the file must
        // hold three frames nonetheless.
        for (int i = 0; i < 3; ++i)
            feeder.items.push_back(TItem{"video", Yuv(i, c.width, c.height), -1});
        const QString path = TempPath("raw.mkv");
        EXPECT_EQ(Ex(path, c.in, c.out, feeder, c.width, c.height, c.inFmt), c.attempts);
        EXPECT_EQ(etest::VideoField(path, "codec_name"), c.codecName);
        EXPECT_EQ(etest::VideoField(path, "pix_fmt"), c.pixFmt);
        EXPECT_EQ(etest::VideoField(path, "nb_read_frames", true), "3");
    }
}

TEST(TranscodeNames, PixelAndCodecNames)
{
    struct PixelCase {
        const char* name;
        // The result for the name taken as a whole, and for a known name found somewhere inside
        // it. "rawvideo:nv12" separates the two: no match as a whole, NV12 by its ending. "rgb24"
        // maps to BGR24 both ways.
        AVPixelFormat whole, like;
    };
    const PixelCase pixels[] = {
        {"rgb24", AV_PIX_FMT_BGR24, AV_PIX_FMT_BGR24},         {"BMP ", AV_PIX_FMT_BGR24, AV_PIX_FMT_BGR24},
        {"bgr24", AV_PIX_FMT_BGR24, AV_PIX_FMT_BGR24},         {"rgba", AV_PIX_FMT_RGBA, AV_PIX_FMT_RGBA},
        {"yuv420p10le", AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P10LE},
        {"gray16", AV_PIX_FMT_GRAY16LE, AV_PIX_FMT_GRAY16LE}, {"yuvj420p", AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ420P},
        {"rawvideo:nv12", AV_PIX_FMT_NONE, AV_PIX_FMT_NV12},   {"y8", AV_PIX_FMT_GRAY8, AV_PIX_FMT_GRAY8},
        {"something", AV_PIX_FMT_NONE, AV_PIX_FMT_NONE},
    };
    for (const PixelCase& c : pixels) {
        EXPECT_EQ(InputPixelFormatFor(c.name), c.whole) << c.name;
        EXPECT_EQ(InputPixelFormatLike(c.name), c.like) << c.name;
    }
    // "hevc" is recognised only when the second argument is true; by default it gives no codec.
    EXPECT_EQ(VideoCodecIdFor("hevc"), AV_CODEC_ID_NONE);
    EXPECT_EQ(VideoCodecIdFor("hevc", true), AV_CODEC_ID_HEVC);
    // Surrounding spaces and letter case don't matter, and the encoder's name stands for its
    // codec.
    EXPECT_EQ(VideoCodecIdFor(" LIBX264 "), AV_CODEC_ID_H264);
    EXPECT_EQ(VideoCodecIdLike("my-h265-stream"), AV_CODEC_ID_HEVC);
    EXPECT_EQ(OutputFormatNameFor(" MKV"), "matroska");
    // "nut" comes back unchanged, while "mkv" has to be translated to FFmpeg's muxer name.
    EXPECT_EQ(OutputFormatNameFor("nut"), "nut");
    // The encoder's format need not equal the input's: Ut Video gets 8-bit 4:2:2 for a 10-bit
    // source, or 4:2:0 when the third argument is true. In the last row FFV1 drops the alpha
    // plane.
    EXPECT_EQ(EncoderPixelFormatFor("utvideo", AV_PIX_FMT_YUV422P10LE), AV_PIX_FMT_YUV422P);
    EXPECT_EQ(EncoderPixelFormatFor("utvideo", AV_PIX_FMT_YUV422P10LE, true), AV_PIX_FMT_YUV420P);
    EXPECT_EQ(EncoderPixelFormatFor("ffv1", AV_PIX_FMT_GBRAP), AV_PIX_FMT_GBRP);
}

}  // namespace
