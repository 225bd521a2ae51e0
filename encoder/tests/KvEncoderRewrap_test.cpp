// RewrapPackets: captured MJPEG packets and raw PCM into MKV, AVI and MOV without re-encoding.
#include "uKvEncoder.h"

#include "EncoderJobTestSupport.h"
#include "MediaProbe.h"
#include "TestMedia.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <deque>

namespace {

using etest::DebugTexts;

// The buffer size the callback is expected to be offered, 30 MiB. An answer of one byte more has
// to be rejected.
constexpr int64_t kCapacity = 31457280;
constexpr int64_t kStart = 123456789;  // the capture's first stamp, in 100 ns units

struct Item {
    QString type;
    QByteArray data;
    int64_t pts = 0;
    int64_t size = -1;  // what the callback answers; -1: the data's size
};

// Serves the queued items one by one, then size 0, as the capture's spill reader does.
struct Feed {
    // Items are taken off the front as they are served, so a feed is good for one job. The
    // callback keeps a pointer to the feed: ask for it on the final object, and don't copy or move
    // that object while the job runs.
    std::deque<Item> items;
    std::vector<int64_t> capacities;
    TGetPacketData Callback()
    {
        return [this](void* ptr, void*, int64_t& ptrSize, int64_t& pts, int64_t& dts, QString& type, int32_t&,
                      int32_t&, int64_t) {
            // ptrSize comes in as the buffer's capacity and goes out as the packet's size, so it
            // has to be recorded before it is overwritten. The closing call is recorded too.
            capacities.push_back(ptrSize);
            if (items.empty()) {
                ptrSize = 0;
                return;
            }
            Item item = items.front();
            items.pop_front();
            // The copy is limited to the buffer while the answered size may differ from it. An
            // item can thus claim kCapacity + 1 bytes without anything being written past the end.
            std::memcpy(ptr, item.data.constData(), size_t(std::min<int64_t>(item.data.size(), ptrSize)));
            ptrSize = item.size >= 0 ? item.size : item.data.size();
            pts = item.pts;
            // Only pts carries the time of an item. The time base arguments are left as the caller
            // passed them, so the stamps count in the encoder's default unit of 100 ns.
            dts = 0;
            type = item.type;
        };
    }
};

class RewrapPackets : public vtest::TempDirTest {
protected:
    static const std::vector<etest::SourcePacket>& Mjpeg()
    {
        // A function-local static: the clip is made on first use and shared by the tests of this
        // run, which may hold references into it. Its 0.4 s yield the ten frames that the tests
        // index from 0 to 9.
        static const std::vector<etest::SourcePacket> packets = [] {
            vtest::ClipSpec clipSpec;
            clipSpec.container = "avi";
            clipSpec.videoCodec = "mjpeg";
            clipSpec.audioCodec = "";
            clipSpec.width = 720;
            clipSpec.height = 576;
            clipSpec.pixelFormat = "yuvj422p";
            clipSpec.duration = 0.4;
            return etest::ReadPackets(vtest::MakeClip(clipSpec), AVMEDIA_TYPE_VIDEO);
        }();
        return packets;
    }
    // Ten frames at 25 fps with 40 ms of PCM beside each, audio and video alternating.
    Feed CaptureFeed(int bitDepth, QByteArray* pcm)
    {
        Feed feed;
        // 40 ms at 48000 Hz, the length of one video frame at 25 fps.
        const int samples = 1920;
        const QByteArray s16 = etest::SinePCM16(48000, 2, samples * 10);
        QByteArray all;
        if (bitDepth == 24) {
            // Widens 16-bit samples to 24-bit little-endian by putting a new low byte in front of
            // the two old ones. The low byte varies (0, 2, 4, 6, 1, ...), so a path that cut the
            // audio to 16 bits would change the result and be noticed.
            for (qsizetype i = 0; i < s16.size(); i += 2)
                all.append(char(i % 7)).append(s16.mid(i, 2));
        } else {
            all = s16;
        }
        // Bytes per 40 ms of stereo: 1920 * 2 * 16 / 8 = 7680, or 11520 at 24 bits. Ten such
        // blocks use up the samples exactly, so the decoded audio can be compared with the whole
        // input.
        const int block = samples * 2 * bitDepth / 8;
        for (int i = 0; i < 10; ++i) {
            // 400000 units of 100 ns are 40 ms. Both kinds get the same stamp, video first.
            feed.items.push_back({"video", Mjpeg()[size_t(i)].data, kStart + i * 400000});
            feed.items.push_back({"audio", all.mid(i * block, block), kStart + i * 400000});
        }
        if (pcm)
            *pcm = all;
        return feed;
    }
};

TEST_F(RewrapPackets, MjpegAndPcmIntoEachContainer)
{
    ASSERT_GE(Mjpeg().size(), 10u);
    for (const QString ext : {"mkv", "avi", "mov"}) {
        SCOPED_TRACE(ext.toStdString());
        QByteArray pcm;
        Feed feed = CaptureFeed(16, &pcm);
        const QString out = TempPath("out." + ext);
        KvEncoder encoder;
        // The codec name must be matched despite its capitals and trailing space. The third
        // argument holds no usable name and must not stop the job.
        ASSERT_TRUE(encoder.RewrapPackets(out, "MJPEG ", "ignored", 720, 576, 25, 48000, 2, 16, feed.Callback(),
                                          nullptr));
        EXPECT_EQ(feed.capacities.front(), kCapacity);
        EXPECT_FALSE(encoder.Opened());

        const vtest::ProbedFile probed = vtest::ProbeFile(out);
        const vtest::ProbedStream* video = probed.FirstOfType("video");
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->codec, "mjpeg");
        const auto packets = probed.PacketsOf(video->index);
        ASSERT_EQ(packets.size(), 10u);
        // Equal hashes prove that the JPEG data was copied byte for byte; re-encoding would change
        // them.
        for (size_t i = 0; i < packets.size(); ++i)
            EXPECT_EQ(packets[i].md5, vtest::Md5Hex(Mjpeg()[i].data)) << i;
        // The stamps count from the first packet, whatever the capture clock read.
        EXPECT_EQ(av_rescale_q(packets[0].pts, video->timeBase, {1, 25}), 0);
        // The containers use different time bases, so stamps are compared in frames: 40 ms in
        // Matroska's 1/1000 becomes 1.
        EXPECT_EQ(av_rescale_q(packets[1].pts, video->timeBase, {1, 25}), 1);
        EXPECT_EQ(etest::DecodedAudio(out, "s16le"), pcm);
    }
}

TEST_F(RewrapPackets, StampsAreRebasedOnTheFirstPacketOfEitherKind)
{
    const QString out = TempPath("out.mkv");
    Feed feed;
    // 7680 zero bytes are 40 ms of silence. They come first, so the video's first frame, stamped
    // 40 ms later, belongs on tick 1; if each stream were counted from its own start it would land
    // on 0.
    feed.items = {{"audio", QByteArray(7680, '\0'), kStart},
                  {"video", Mjpeg()[0].data, kStart + 400000},
                  {"video", Mjpeg()[1].data, kStart + 800000},
                  {"subtitle", "ignored", kStart + 800000}};
    KvEncoder encoder;
    ASSERT_TRUE(encoder.RewrapPackets(out, "mjpeg", "", 720, 576, 25, 48000, 2, 16, feed.Callback(), nullptr));
    const auto probed = vtest::ProbeFile(out);
    const vtest::ProbedStream* stream = probed.FirstOfType("video");
    const auto video = probed.PacketsOf(stream->index);
    ASSERT_EQ(video.size(), 2u);
    EXPECT_EQ(av_rescale_q(video[0].pts, stream->timeBase, {1, 25}), 1);
    EXPECT_EQ(av_rescale_q(video[1].pts, stream->timeBase, {1, 25}), 2);
    // Two streams, audio and video: the "subtitle" item is dropped and gets no stream of its own.
    EXPECT_EQ(probed.streams.size(), 2u);
}

TEST_F(RewrapPackets, NoAudioStreamWithoutSampleRate)
{
    const QString out = TempPath("out.mkv");
    Feed feed = CaptureFeed(16, nullptr);
    KvEncoder encoder;
    // A sample rate of -1 switches audio off. The feed still delivers PCM items, which have to be
    // passed over without failing the job or disturbing the ten frames.
    ASSERT_TRUE(encoder.RewrapPackets(out, "mjpeg", "", 720, 576, 25, -1, 2, 16, feed.Callback(), nullptr));
    const auto probed = vtest::ProbeFile(out);
    ASSERT_EQ(probed.streams.size(), 1u);
    EXPECT_EQ(probed.PacketsOf(0).size(), 10u);
}

TEST_F(RewrapPackets, TwentyFourBitAudioIsWrittenAsS24)
{
    const QString out = TempPath("out.mkv");
    QByteArray pcm;
    Feed feed = CaptureFeed(24, &pcm);
    KvEncoder encoder;
    ASSERT_TRUE(encoder.RewrapPackets(out, "mjpeg", "", 720, 576, 25, 48000, 2, 24, feed.Callback(), nullptr));
    const auto probed = vtest::ProbeFile(out, false);
    ASSERT_NE(probed.FirstOfType("audio"), nullptr);
    EXPECT_EQ(probed.FirstOfType("audio")->codec, "pcm_s24le");
    // The comparison covers the varied low bytes, so it fails if the samples went through 16 bits
    // on the way.
    EXPECT_EQ(etest::DecodedAudio(out, "s24le"), pcm);
}

TEST_F(RewrapPackets, FramesOnOneTickAreBothKept)
{
    const QString out = TempPath("out.mkv");
    Feed feed;
    // 10 ms apart: both round to the same 1/25 tick.
    feed.items = {{"video", Mjpeg()[0].data, kStart}, {"video", Mjpeg()[1].data, kStart + 100000},
                  {"video", Mjpeg()[2].data, kStart + 400000}};
    KvEncoder encoder;
    ASSERT_TRUE(encoder.RewrapPackets(out, "mjpeg", "", 720, 576, 25, -1, 0, 0, feed.Callback(), nullptr));
    const auto packets = vtest::ProbeFile(out).PacketsOf(0);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[1].md5, vtest::Md5Hex(Mjpeg()[1].data));
}

TEST_F(RewrapPackets, Refusals)
{
    {
        SCOPED_TRACE("unknown codec");
        Feed feed = CaptureFeed(16, nullptr);
        KvEncoder encoder;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(encoder.RewrapPackets(TempPath("vp9.mkv"), "vp9", "", 720, 576, 25, 48000, 2, 16,
                                           feed.Callback(), nullptr));
        // This refusal is printed to standard output, so the stream is captured around the call.
        // The name is repeated as given.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "RewrapPackets: Unknown video codec: vp9\n");
        EXPECT_FALSE(QFileInfo::exists(TempPath("vp9.mkv")));
    }
    {
        SCOPED_TRACE("MP4 takes no PCM");
        // The collector has to exist before the job starts, or the message would be missed.
        DebugTexts texts;
        Feed feed = CaptureFeed(16, nullptr);
        KvEncoder encoder;
        EXPECT_FALSE(encoder.RewrapPackets(TempPath("out.mp4"), "mjpeg", "", 720, 576, 25, 48000, 2, 16,
                                           feed.Callback(), nullptr));
        EXPECT_TRUE(texts.Contains("RewrapPackets: Failed to write header")) << texts.lines.join('\n').toStdString();
    }
    // Depths of 16 and 24 are accepted in the tests above; zero and these in-between values must
    // be refused. The feed stays 16-bit, since the depth argument alone decides.
    for (const int depth : {0, 12, 20}) {
        SCOPED_TRACE(depth);
        Feed feed = CaptureFeed(16, nullptr);
        KvEncoder encoder;
        EXPECT_FALSE(encoder.RewrapPackets(TempPath("depth.mkv"), "mjpeg", "", 720, 576, 25, 48000, 2, depth,
                                           feed.Callback(), nullptr));
    }
}

TEST_F(RewrapPackets, OversizedAnswerStopsWithAFinishedFile)
{
    DebugTexts texts;
    const QString out = TempPath("out.mkv");
    Feed feed;
    // The third item answers one byte more than the buffer holds. The valid item behind it shows
    // whether the job really stops there: were it read on, the file would hold three packets, not
    // two.
    feed.items = {{"video", Mjpeg()[0].data, kStart},
                  {"video", Mjpeg()[1].data, kStart + 400000},
                  {"video", Mjpeg()[2].data, kStart + 800000, kCapacity + 1},
                  {"video", Mjpeg()[3].data, kStart + 1200000}};
    KvEncoder encoder;
    EXPECT_FALSE(encoder.RewrapPackets(out, "mjpeg", "", 720, 576, 25, -1, 0, 0, feed.Callback(), nullptr));
    EXPECT_TRUE(texts.Contains("RewrapPackets: callback returned an invalid packet size"));
    // Packets are counted by reading the file through, and csv=p=0 drops the section name, so the
    // output is just the number.
    const auto probe = vtest::RunFFprobe({"-count_packets", "-show_entries", "stream=nb_read_packets", "-of",
                                          "csv=p=0", out});
    EXPECT_EQ(probe.exitCode, 0);
    EXPECT_EQ(probe.standardOutput.trimmed(), "2");
}

TEST_F(RewrapPackets, FullDiskIsAFailure)
{
    const QString out = TempPath("out.mkv");
    // On Linux, writes to /dev/full fail with "no space left". The link lets the job open it under
    // a name ending in .mkv.
    ASSERT_TRUE(QFile::link("/dev/full", out));
    Feed feed = CaptureFeed(16, nullptr);
    // Enough data that the muxer's buffer must reach the device during the job.
    for (int i = 0; i < 20; ++i)
        feed.items.push_back({"video", Mjpeg()[size_t(i % 10)].data, kStart + (10 + i) * 400000});
    // The added frames carry on from the tenth with stamps of 400 ms and later, so they stay in
    // order and the only thing that can go wrong is the device.
    DebugTexts texts;
    KvEncoder encoder;
    EXPECT_FALSE(encoder.RewrapPackets(out, "mjpeg", "", 720, 576, 25, 48000, 2, 16, feed.Callback(), nullptr));
    // The header fits the muxer's buffer: the failure shows only while packets are written.
    EXPECT_FALSE(texts.Contains("RewrapPackets: Failed to write header"));
    EXPECT_FALSE(texts.lines.filter("RewrapPackets: Warning write frame failed at index ").isEmpty());
}

}  // namespace
