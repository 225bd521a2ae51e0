// The H.264 packet encoder against the real thing: pictures decoded from a clip made by ffmpeg,
// packets decoded again by ffmpeg and compared by PSNR, key flags read back from the files.

#include "MediaProbe.h"
#include "NalTestMedia.h"
#include "PictureTestMedia.h"
#include "TestSupport.h"
#include "uTFFmpegRemuxer.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <memory>

using namespace vtest;

namespace {

constexpr int kGop = 25;

// A flat yuv420p picture of that size.
std::unique_ptr<TYUVFrame> FlatPicture(int width, int height, uint8_t luma)
{
    ff::Frame frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame.get(), 0);
    for (int plane = 0; plane < 3; ++plane)
        memset(frame->data[plane], plane == 0 ? luma : 128,
               size_t(frame->linesize[plane]) * size_t(plane == 0 ? height : height / 2));
    auto picture = std::make_unique<TYUVFrame>();
    picture->Allocate(frame.get());
    return picture;
}

class H264Encoder : public TempDirTest {};

}  // namespace

TEST(H264EncoderTable, ColourRangeFromPixelFormat)
{
    struct Row { int format; int range; };
    const Row rows[] = {{AV_PIX_FMT_YUVJ420P, 2}, {AV_PIX_FMT_YUVJ422P, 2}, {AV_PIX_FMT_YUVJ444P, 2},
                        {AV_PIX_FMT_YUV420P, 1},  {AV_PIX_FMT_YUV422P, 1},  {AV_PIX_FMT_YUV444P, 1},
                        {AV_PIX_FMT_GRAY8, 1},    {AV_PIX_FMT_NV12, 1},     {AV_PIX_FMT_NV21, 1},
                        {AV_PIX_FMT_GRAY10BE, 1}, {AV_PIX_FMT_GRAY10LE, 1}, {AV_PIX_FMT_RGB24, 0},
                        {AV_PIX_FMT_BGRA, 0},     {AV_PIX_FMT_NONE, 0},     {100000, 0}};
    for (const Row& row : rows)
        EXPECT_EQ(TFFmpegRemuxer::GetColorRangeFromPixFmt(row.format), row.range) << row.format;
}

TEST_F(H264Encoder, ListOfPicturesGivesOnePacketEachKeyedAtGopStarts)
{
    const QString source = MakeClip(NalClip("mp4", "libx264", false, 2.0));
    Pictures pictures = DecodePictures(source);
    ASSERT_EQ(pictures.list.size(), 50u);

    TFFmpegRemuxer remuxer;
    TEncodedPackets packets;
    ASSERT_TRUE(remuxer.Encode2H264Packets(pictures.list, packets, kGop));
    ASSERT_EQ(packets.Count(), 50);
    for (int i = 0; i < 50; ++i) {
        const TEncodedPacket* p = packets.GetEx(i);
        EXPECT_EQ(p->display_picture_number, 100 + i);
        EXPECT_EQ(p->flags & AV_PKT_FLAG_KEY, i % kGop == 0 ? AV_PKT_FLAG_KEY : 0) << i;
        EXPECT_EQ(p->pkt_dts, i);
    }
    const QString raw = TempPath("out.h264");
    packets.SaveToFile(raw);
    EXPECT_TRUE(DecodesCleanly({"-f", "h264", "-i", raw}));
    EXPECT_GE(AveragePsnr({"-f", "h264", "-i", raw}, source), 35.0);
    const ProbedFile probed = ProbeFile(raw);
    ASSERT_EQ(probed.packets.size(), 50u);
    for (size_t i = 0; i < probed.packets.size(); ++i)
        EXPECT_EQ(probed.packets[i].flags & AV_PKT_FLAG_KEY, i % kGop == 0 ? AV_PKT_FLAG_KEY : 0) << i;

    EXPECT_FALSE(remuxer.Encode2H264Packets({}, packets, kGop));
    EXPECT_EQ(packets.Count(), 0);
}

TEST_F(H264Encoder, OnePictureAtATimeEachCallReturnsItsOwnPacket)
{
    TFFmpegRemuxer remuxer;
    AVCodecContext* ctx = nullptr;
    remuxer.FreeH264Encoder(ctx);  // nothing to free
    EXPECT_EQ(ctx, nullptr);

    const std::unique_ptr<TYUVFrame> small[] = {FlatPicture(640, 480, 40), FlatPicture(640, 480, 200)};
    const std::unique_ptr<TYUVFrame> large = FlatPicture(1280, 720, 90);
    QByteArray stream;
    int idx = 0;
    for (const TYUVFrame* picture : {small[0].get(), small[1].get(), large.get()}) {
        TEncodedPacket packet;
        ASSERT_TRUE(remuxer.YUV2H264Packet(*picture, packet, AV_CODEC_ID_H264, idx++, ctx));
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->width, picture->width);
        EXPECT_EQ(ctx->height, picture->height);
        ASSERT_GT(packet.ptrSize, 0);
        EXPECT_TRUE(packet.flags & AV_PKT_FLAG_KEY);  // a picture per GOP
        stream.append(reinterpret_cast<const char*>(packet.ptr), packet.ptrSize);
    }
    remuxer.FreeH264Encoder(ctx);
    EXPECT_EQ(ctx, nullptr);

    // Packet i is picture i: decoded luma means follow the flat pictures.
    const QString raw = TempPath("one.h264");
    WriteFile(raw, stream);
    const ProcessResult result = RunProcess(
        "ffmpeg", {"-v", "error", "-f", "h264", "-i", raw, "-vf", "scale=1:1,format=gray", "-f", "rawvideo", "-"});
    ASSERT_EQ(result.exitCode, 0);
    ASSERT_EQ(result.standardOutput.size(), 3);
    // Luma 40, 200, 90 (gray stretches the range, so compare the order).
    const auto luma = [&](int i) { return int(uint8_t(result.standardOutput[i])); };
    EXPECT_LT(luma(0), luma(2));
    EXPECT_LT(luma(2), luma(1));

    TEncodedPacket packet;
    TYUVFrame empty;
    EXPECT_FALSE(remuxer.YUV2H264Packet(empty, packet, AV_CODEC_ID_H264, 0, ctx));
    EXPECT_EQ(ctx, nullptr);
}

TEST_F(H264Encoder, Mp4FromPicturesTakesLayoutFromTheInput)
{
    const QString source = MakeClip(NalClip("mp4", "libx264", false, 2.0));
    const QString hevcSource = MakeClip(NalClip("mkv", "libx265", false, 2.0));
    Pictures pictures = DecodePictures(source);
    ASSERT_EQ(pictures.list.size(), 50u);
    TFFmpegRemuxer remuxer;
    TEncodedPackets unused;

    for (const QString& input : {source, hevcSource}) {
        const QString out = TempPath("enc.mp4");
        ASSERT_TRUE(remuxer.EncodeYUVP2MP4(pictures.list, unused, input, "", out, kGop));
        const ProbedFile in = ProbeFile(input, false);
        const ProbedFile probed = ProbeFile(out);
        ASSERT_EQ(probed.streams.size(), 1u);
        EXPECT_EQ(probed.streams[0].codec, "h264");
        EXPECT_EQ(probed.streams[0].width, 160);
        EXPECT_EQ(probed.streams[0].height, 120);
        if (input == source) {  // Matroska's 1/1000 can't be kept by the MP4 muxer
            EXPECT_EQ(av_cmp_q(probed.streams[0].timeBase, in.streams[0].timeBase), 0);
        }
        ASSERT_EQ(probed.packets.size(), 50u);
        for (size_t i = 0; i < probed.packets.size(); ++i)
            EXPECT_EQ(probed.packets[i].flags & AV_PKT_FLAG_KEY, i % kGop == 0 ? AV_PKT_FLAG_KEY : 0) << i;
        EXPECT_TRUE(DecodesCleanly({"-i", out}));
        EXPECT_GE(AveragePsnr({"-i", out}, source), 35.0);
    }

    // Into memory, over a longer file that was there before: its tail stays.
    TMemoryStream ms;
    const QByteArray old(400000, 'Z');
    ms.Write(old.constData(), old.size());
    ASSERT_TRUE(remuxer.EncodeYUVP2MP4(pictures.list, unused, source, "", ms, kGop));
    ASSERT_EQ(ms.Size(), int64_t(old.size()));
    const QByteArray bytes(reinterpret_cast<const char*>(ms.Memory()), int(ms.Size()));
    const QString fromFile = TempPath("file.mp4");
    remuxer.EncodeYUVP2MP4(pictures.list, unused, source, "", fromFile, kGop);
    const QByteArray fileBytes = ReadFile(fromFile);
    ASSERT_LT(fileBytes.size(), old.size());
    EXPECT_EQ(bytes.right(16), old.right(16));
    const QString memOut = TempPath("mem.mp4");
    WriteFile(memOut, bytes.left(fileBytes.size()));
    EXPECT_TRUE(DecodesCleanly({"-i", memOut}));
    EXPECT_EQ(ProbeFile(memOut).packets.size(), 50u);

    // No pictures: a valid MP4 with no samples.
    const QString empty = TempPath("empty.mp4");
    ASSERT_TRUE(remuxer.EncodeYUVP2MP4({}, unused, source, "", empty, kGop));
    // (The MP4 muxer leaves a track without samples out of the moov.)
    EXPECT_EQ(RunFFprobe({"-v", "error", empty}).exitCode, 0);
    EXPECT_TRUE(ReadFile(empty).contains("moov"));
    EXPECT_TRUE(ProbeFile(empty).packets.empty());

    try {
        remuxer.EncodeYUVP2MP4(pictures.list, unused, TempPath("missing.mp4"), "", TempPath("x.mp4"), kGop);
        ADD_FAILURE() << "no exception";
    } catch (const ERemuxError& e) {
        EXPECT_EQ(e.Message(), "Failed to open input file");
    }
}
