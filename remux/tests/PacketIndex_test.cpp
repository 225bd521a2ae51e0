// Encoded packet lists and decoded-picture records.
#include "uYUVFrame.h"

#include "FFmpegHolders.h"
#include "MediaProbe.h"
#include "TestMedia.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>

extern "C" {
#include <libavutil/imgutils.h>
}

using namespace vtest;

namespace {

// An alias that gives the TempDirTest fixture its own suite name. The tests without a fixture use
// other suite names, because GoogleTest does not allow TEST and TEST_F in one suite.
class PacketIndex : public TempDirTest {};

// The lookup key is the pair of position and size, kept apart. Written one after the other, (12,
// 3) and (1, 23) would both read 123, and (-1, 56) and (-15, 6) would both read -156; the first
// two must find their own packets and (-15, 6) must find nothing.
TEST(PacketIndexLookup, PairKeysDoNotCollide)
{
    TEncodedPackets list;
    EXPECT_EQ(list.FindItem(12, 3), nullptr);
    // Add also takes a packet pointer, and a plain literal 0 would fit both overloads equally
    // well; the cast selects the one that takes a number.
    TEncodedPacket* a = list.Add(int64_t(0));
    a->pkt_pos = 12, a->pkt_size = 3;
    TEncodedPacket* b = list.Add(int64_t(1));
    b->pkt_pos = 1, b->pkt_size = 23;
    TEncodedPacket* c = list.Add(int64_t(2));
    c->pkt_pos = -1, c->pkt_size = 56;
    TEncodedPacket* d = list.Add(int64_t(3));
    d->pkt_pos = 9223372036854775807LL, d->pkt_size = 2147483647;  // a joined text would overflow
    EXPECT_EQ(list.FindItem(12, 3), nullptr);  // before the lookup is built
    list.BuildLookupList();
    EXPECT_EQ(list.FindItem(12, 3), a);
    EXPECT_EQ(list.FindItem(1, 23), b);
    EXPECT_EQ(list.FindItem(-1, 56), c);
    EXPECT_EQ(list.FindItem(9223372036854775807LL, 2147483647), d);
    EXPECT_EQ(list.FindItem(123, 0), nullptr);
    EXPECT_EQ(list.FindItem(-15, 6), nullptr);
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list.GetEx(1), b);
}

TEST(PacketIndexLookup, FirstAndLastFrame)
{
    TEncodedPackets list;
    EXPECT_EQ(list.GetFirstFrame(), -1);
    EXPECT_EQ(list.GetLastFrame(), -1);
    // The value -1 marks a packet without a picture number. Both searches pass over it, so the
    // last frame is 1, the stored number, and not 3, the index of the last packet. A list that
    // holds only -1 answers like an empty one.
    for (int64_t dpn : {0, 1, -1, -1})
        list.Add(dpn);
    EXPECT_EQ(list.GetFirstFrame(), 0);
    EXPECT_EQ(list.GetLastFrame(), 1);
    list.Clear();
    list.Add(int64_t(-1));
    EXPECT_EQ(list.GetLastFrame(), -1);
    EXPECT_EQ(list.GetFirstFrame(), -1);
    auto* own = new TEncodedPacket;
    own->display_picture_number = 7;
    // Add returns the pointer it was given, so the caller's object itself is the entry; the test
    // does not delete it afterwards.
    EXPECT_EQ(list.Add(own), own);
    EXPECT_EQ(list.GetLastFrame(), 7);
}

// Fills the Y, U and V planes with fill, fill + 1 and fill + 2, so that a swapped or misplaced
// plane shows up. Rows are written one by one because linesize may exceed the visible width. Width
// and height should be even, since the halved chroma sizes round down.
ff::Frame MakePicture(int width, int height, uint8_t fill)
{
    ff::Frame frame = ff::MakeFrame();
    // av_frame_get_buffer works out the plane sizes from these three fields, so they have to be
    // set first.
    frame->width = width, frame->height = height, frame->format = AV_PIX_FMT_YUV420P;
    EXPECT_GE(av_frame_get_buffer(frame.get(), 32), 0);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < (p ? height / 2 : height); ++y)
            memset(frame->data[p] + y * frame->linesize[p], fill + p, p ? width / 2 : width);
    return frame;
}

TEST(YUVFrameRecord, AllocateKeepsTheLargerBufferAndTakesTheFrameStamp)
{
    TYUVFrame record;
    ff::Frame big = MakePicture(1920, 1080, 10);
    big->pts = 4000, big->pkt_pos = 77, big->pkt_size = 900;
    record.Allocate(big.get());
    EXPECT_EQ(record.ptrCapacity, 1920 * 1080 * 3 / 2);
    EXPECT_EQ(record.pkt_pts, 4000);
    EXPECT_EQ(record.pkt_pos, 77);
    EXPECT_EQ(record.pkt_size, 900);
    ff::Frame small = MakePicture(640, 480, 20);
    // With no pts on the frame, the record's time stamp comes from best_effort_timestamp.
    small->pts = AV_NOPTS_VALUE, small->best_effort_timestamp = 5000;
    record.Allocate(small.get());
    // The smaller picture reuses the 3110400-byte buffer; only ptrSize drops, to 460800. Code that
    // walks the picture must go by ptrSize, not by ptrCapacity.
    EXPECT_EQ(record.ptrCapacity, 1920 * 1080 * 3 / 2);
    EXPECT_EQ(record.ptrSize, 640 * 480 * 3 / 2);
    EXPECT_EQ(record.pkt_pts, 5000);
    EXPECT_EQ(record.width, 640);
    EXPECT_EQ(record.format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(record.ptr[0], 20);
    // The planes are packed without row padding: U starts at 640 * 480 = 307200, and V follows its
    // 76800 bytes at 384000.
    EXPECT_EQ(record.ptr[640 * 480], 21);
    EXPECT_EQ(record.ptr[640 * 480 * 5 / 4], 22);
    // A null frame leaves the record as it was, unlike Deallocate below, which also resets the
    // dimensions.
    record.Allocate(nullptr);
    EXPECT_EQ(record.width, 640);
    record.Deallocate();
    EXPECT_EQ(record.ptr, nullptr);
    EXPECT_EQ(record.ptrCapacity, 0);
    EXPECT_EQ(record.width, 0);
}

TEST(YUVFrameRecord, CopyClearsShownAndAssignSkipsDts)
{
    TYUVFrame source;
    ff::Frame picture = MakePicture(160, 120, 30);
    source.Allocate(picture.get());
    source.shown = true, source.lock = true, source.dpn = 9, source.pkt_dts = 123, source.index = 4;
    source.stream_index = 1, source.pkt_duration = 40;

    // The copy constructor takes over lock and pkt_dts but clears shown. Assign, further down,
    // does the reverse for two of these: it carries shown over and leaves pkt_dts alone.
    TYUVFrame copy(source);
    EXPECT_FALSE(copy.shown);
    EXPECT_TRUE(copy.lock);
    EXPECT_EQ(copy.dpn, 9);
    EXPECT_EQ(copy.pkt_dts, 123);
    EXPECT_EQ(copy.ptrCapacity, source.ptrSize);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(copy.ptr), copy.ptrSize),
              QByteArray(reinterpret_cast<char*>(source.ptr), source.ptrSize));

    TYUVFrame target;
    // A value that differs from the source's 123, so an overwritten pkt_dts would be noticed.
    target.pkt_dts = -5;
    target.Assign(source);
    EXPECT_EQ(target.pkt_dts, -5);
    EXPECT_TRUE(target.shown);
    EXPECT_EQ(target.dpn, 9);
    EXPECT_EQ(target.index, 4);
    EXPECT_EQ(target.pkt_duration, 40);
    EXPECT_EQ(target.ptrSize, source.ptrSize);
    EXPECT_EQ(memcmp(target.ptr, source.ptr, source.ptrSize), 0);
}

TEST_F(PacketIndex, SavedPacketsOfARawStreamDecodeToTheSource)
{
    const QString h264 = TempPath("src.h264");
    ASSERT_EQ(RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=0.6", "-c:v", "libx264",
                         "-bf", "2", "-pix_fmt", "yuv420p", "-y", h264})
                  .exitCode,
              0);
    TEncodedPackets list;
    {
        AVFormatContext* raw = nullptr;
        ASSERT_GE(avformat_open_input(&raw, h264.toUtf8().constData(), nullptr, nullptr), 0);
        ff::InputFormat input(raw);
        ff::Packet pkt = ff::MakePacket();
        int n = 0;
        while (av_read_frame(input.get(), pkt.get()) >= 0) {
            TEncodedPacket* packet = list.Add(n++);
            packet->pkt_pos = pkt->pos;
            packet->pkt_size = pkt->size;
            // Has to come before av_packet_unref, which gives up the packet's reference to its
            // data.
            packet->Allocate(pkt->data, pkt->size);
            av_packet_unref(pkt.get());
        }
    }
    // 0.6 seconds at 25 frames per second make 15 pictures, one packet each.
    ASSERT_EQ(list.Count(), 15);
    const QString saved = TempPath("saved.h264");
    list.SaveToFile(saved);
    // Compares decoded pictures, not file bytes. The saved file can be decoded on its own because
    // a raw H.264 stream carries its parameter sets inside the packets.
    EXPECT_EQ(FFmpegFrameMD5s(saved, 0), FFmpegFrameMD5s(h264, 0));

    list.BuildLookupList();
    EXPECT_EQ(list.FindItem(list.GetEx(3)->pkt_pos, list.GetEx(3)->pkt_size), list.GetEx(3));

    TEncodedPackets empty;
    // The old content makes the size check meaningful: saving an empty list must cut an existing
    // file to zero bytes, not skip the write.
    WriteFile(TempPath("empty.h264"), "old");
    empty.SaveToFile(TempPath("empty.h264"));
    EXPECT_TRUE(QFileInfo(TempPath("empty.h264")).exists());
    EXPECT_EQ(QFileInfo(TempPath("empty.h264")).size(), 0);
}

}  // namespace
