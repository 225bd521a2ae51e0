/*
 * Drives KvEncoder through opening, adding frames and closing, then reads the finished files back
 * to compare frame counts, stream fields, stamps and pixels with what went in. MakePicture builds
 * a packed picture from a layout, a size and an index, and the encoder takes it with its byte
 * count, dimensions and layout number. The tests close the encoder before probing, because only
 * closing drains the frames a codec still holds and finishes the container. Lossless codecs are
 * used where pixels matter, so that a difference points at the conversion and not at the
 * compression.
 */
#include "uKvEncoder.h"

#include "EncoderTestSupport.h"
#include "MediaProbe.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace {

using etest::DecodedFrame;
using etest::MakePicture;
using etest::VideoField;

// Both sides are even, so 4:2:0 chroma planes come out whole: 19200 luma bytes plus twice 4800
// make 28800 bytes a picture, while packed RGB24 takes 57600.
constexpr int W = 160, H = 120;

class KvEncoderFrames : public vtest::TempDirTest {};

TEST_F(KvEncoderFrames, FFV1FromPackedRGBMatchesFFmpegConversion)
{
    const QString path = TempPath("out.mkv");
    KvEncoder encoder;
    ASSERT_TRUE(encoder.OpenEncoder(path, "ffv1", "yuv420p", 25.0, W, H, AV_PIX_FMT_RGB24, 1, 0));
    EXPECT_TRUE(encoder.Opened());
    for (int i = 0; i < 100; ++i) {
        const QByteArray frame = MakePicture(AV_PIX_FMT_RGB24, W, H, i);
        ASSERT_TRUE(encoder.AddYUVFrame(frame.constData(), int(frame.size()), W, H, AV_PIX_FMT_RGB24)) << i;
    }
    encoder.CloseEncoder();
    EXPECT_FALSE(encoder.Opened());

    // This field is filled by reading the frames, not from a header's claim, so a frame lost on
    // the way would show.
    EXPECT_EQ(VideoField(path, "nb_read_frames", true), "100");
    EXPECT_EQ(VideoField(path, "codec_name"), "ffv1");
    EXPECT_EQ(VideoField(path, "r_frame_rate"), "25/1");
    // Picture 50 is held against decoded frame 50, which ties the check to the frame's position as
    // well as to its colours.
    const QByteArray expected =
        etest::FFmpegConverted(TempPath(), MakePicture(AV_PIX_FMT_RGB24, W, H, 50), "rgb24", W, H, "yuv420p");
    const QByteArray decoded = DecodedFrame(path, 50, "yuv420p");
    ASSERT_EQ(decoded.size(), W * H * 3 / 2);
    // FFV1 loses nothing, so only rounding in the two conversions may differ. 45 dB on 8-bit
    // samples allows a mean squared error of about 2 (65025 / 10^4.5).
    EXPECT_GE(etest::PSNR(decoded, expected), 45.0);
}

TEST_F(KvEncoderFrames, H264WithBFramesKeepsEveryFrameAndAnswersTrue)
{
    const QString path = TempPath("out.mp4");
    KvEncoder encoder;
    ASSERT_TRUE(encoder.OpenEncoder(path, "h264", "yuv420p", 25.0, W, H, AV_PIX_FMT_YUV420P, 12, 2));
    const int frames = 30;
    for (int i = 0; i < frames; ++i) {
        const QByteArray frame = MakePicture(AV_PIX_FMT_YUV420P, W, H, i);
        // With two B-frames the codec holds pictures back, so early calls may have no packet to
        // write. That still has to count as success. The layout 0 is the value of
        // AV_PIX_FMT_YUV420P.
        EXPECT_TRUE(encoder.AddYUVFrame(frame.constData(), int(frame.size()), W, H, 0)) << i;
    }
    encoder.CloseEncoder();
    // Frames still held after the last add reach the file only through CloseEncoder, so a count
    // below 30 would mean an incomplete drain.
    EXPECT_EQ(VideoField(path, "nb_read_frames", true), QString::number(frames));
    // The field gives the reorder depth, not a yes or no, hence the comparison with 2.
    EXPECT_EQ(VideoField(path, "has_b_frames"), "2");
}

TEST_F(KvEncoderFrames, QtRleIsLosslessFromRGB)
{
    const QString path = TempPath("out.mov");
    KvEncoder encoder;
    ASSERT_TRUE(encoder.OpenEncoder(path, "qtrle", "rgb24", 10.0, W, H, AV_PIX_FMT_RGB24, 5, 0));
    QStringList expected;
    for (int i = 0; i < 5; ++i) {
        const QByteArray frame = MakePicture(AV_PIX_FMT_RGB24, W, H, i);
        // Hashing the input in order makes the later list comparison check content, order and
        // count at once. No colour conversion lies between, as the codec is opened with rgb24 and
        // fed RGB24 (layout 2).
        expected << vtest::Md5Hex(frame);
        ASSERT_TRUE(encoder.AddYUVFrame(frame.constData(), int(frame.size()), W, H, 2));
    }
    encoder.CloseEncoder();
    EXPECT_EQ(vtest::FrameMD5s(path, 0), expected);
    EXPECT_EQ(vtest::FFmpegFrameMD5s(path, 0), expected);
}

TEST_F(KvEncoderFrames, SecondOverloadKeepsTheEncoderDefaults)
{
    const QString path = TempPath("out.mp4");
    KvEncoder encoder;
    // The codec name after the input layout selects the other overload, which has no B-frame
    // argument, so that setting stays with libx264.
    ASSERT_TRUE(encoder.OpenEncoder(path, "libx264", "yuv420p", 25.0, W, H, 0, "aac", 48000, 16, 2));
    for (int i = 0; i < 20; ++i) {
        const QByteArray frame = MakePicture(AV_PIX_FMT_YUV420P, W, H, i);
        ASSERT_TRUE(encoder.AddYUVFrame(frame.constData(), int(frame.size()), W, H, 0));
    }
    encoder.CloseEncoder();
    const vtest::ProbedFile probe = vtest::ProbeFile(path);
    ASSERT_EQ(probe.streams.size(), 1u);  // the audio arguments add nothing
    EXPECT_EQ(VideoField(path, "nb_read_frames", true), "20");
    // libx264's own defaults use B-frames, which the first overload's 0 would have turned off.
    EXPECT_NE(VideoField(path, "has_b_frames"), "0");
}

TEST_F(KvEncoderFrames, LowerCaseJAsksForFullRange)
{
    const struct {
        const char* pixFmt;
        // The match is case-sensitive: the upper-case spelling still opens, but gives plain
        // yuv420p without the full-range flag.
        bool full;
    } cases[] = {{"yuvj420p", true}, {"YUVJ420P", false}};
    for (const auto& c : cases) {
        const QString path = TempPath(QString("%1.mp4").arg(c.pixFmt));
        KvEncoder encoder;
        ASSERT_TRUE(encoder.OpenEncoder(path, "h264", c.pixFmt, 25.0, W, H, 0, 1, 0));
        const QByteArray frame = MakePicture(AV_PIX_FMT_YUV420P, W, H, 0);
        ASSERT_TRUE(encoder.AddYUVFrame(frame.constData(), int(frame.size()), W, H, 0));
        encoder.CloseEncoder();
        EXPECT_EQ(VideoField(path, "pix_fmt"), c.full ? "yuvj420p" : "yuv420p") << c.pixFmt;
        // Comparing the two truth values tests both directions: the upper-case row passes with any
        // range other than "pc", including an unset one.
        EXPECT_EQ(VideoField(path, "color_range") == "pc", c.full) << c.pixFmt;
    }
}

TEST_F(KvEncoderFrames, InputLayoutsComeOutWithTheRightPixels)
{
    const struct {
        AVPixelFormat in;
        const char* inName;
        // The 321x241 rows test line lengths that are no round number, such as 963 bytes for an
        // RGB24 line. They go to yuv444p, where an odd size needs no rounding of chroma planes.
        int width, height;
        const char* out;
    } cases[] = {
        {AV_PIX_FMT_BGR24, "bgr24", W, H, "yuv420p"},
        {AV_PIX_FMT_YUV422P, "yuv422p", W, H, "yuv420p"},
        {AV_PIX_FMT_YUVJ420P, "yuvj420p", W, H, "yuv420p"},
        {AV_PIX_FMT_YUV444P, "yuv444p", 321, 241, "yuv444p"},
        {AV_PIX_FMT_RGB24, "rgb24", 321, 241, "yuv444p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inName);
        const QString path = TempPath(QString("%1-%2.mkv").arg(c.inName).arg(c.width));
        KvEncoder encoder;
        ASSERT_TRUE(encoder.OpenEncoder(path, "ffv1", c.out, 25.0, c.width, c.height, c.in, 1, 0));
        const QByteArray picture = MakePicture(c.in, c.width, c.height, 3);
        ASSERT_TRUE(encoder.AddYUVFrame(picture.constData(), int(picture.size()), c.width, c.height, c.in));
        encoder.CloseEncoder();
        const QByteArray decoded = DecodedFrame(path, 0, c.out);
        // The reference rounds exactly: the command line's own bgr24 path takes a cruder route.
        const QByteArray expected = etest::FFmpegConverted(TempPath(), picture, c.inName, c.width, c.height, c.out,
                                                           "bilinear+accurate_rnd");
        ASSERT_FALSE(decoded.isEmpty());
        // The limit is lower than for the plain RGB case: 42 dB allows a mean squared error of
        // about 4.
        EXPECT_GE(etest::PSNR(decoded, expected), 42.0);
        // Comparing through QByteArray compares the text, not the pointers. Only the yuv444p row
        // has equal names; yuvj420p into yuv420p does not count, since its range changes.
        if (QByteArray(c.inName) == c.out) {
            EXPECT_EQ(decoded, picture);  // no conversion: the very bytes
        }
    }
}

TEST_F(KvEncoderFrames, HardwareEncoderNamesFallBackToSoftware)
{
    const struct {
        const char* name;
        const char* codec;
    } cases[] = {{"h264_nvenc", "h264"}, {"h264_vaapi", "h264"}, {"h264_qsv", "h264"},
                 {"hevc_nvenc", "hevc"}, {"hevc_vaapi", "hevc"}, {"libx265", "hevc"}};
    for (const auto& c : cases) {
        const QString path = TempPath(QString("%1.mp4").arg(c.name));
        KvEncoder encoder;
        ASSERT_TRUE(encoder.OpenEncoder(path, c.name, "yuv420p", 25.0, W, H, 0, 1, 0)) << c.name;
        for (int i = 0; i < 3; ++i) {
            const QByteArray frame = MakePicture(AV_PIX_FMT_YUV420P, W, H, i);
            EXPECT_TRUE(encoder.AddYUVFrame(frame.constData(), int(frame.size()), W, H, 0)) << c.name;
        }
        encoder.CloseEncoder();
        // codec_name is the coded format, so "h264_nvenc" and "h264_qsv" both read back as "h264".
        EXPECT_EQ(VideoField(path, "codec_name"), c.codec) << c.name;
        EXPECT_EQ(VideoField(path, "nb_read_frames", true), "3") << c.name;
    }
}

TEST_F(KvEncoderFrames, FailedOpensLeaveNothingOpen)
{
    // One object goes through all four failing opens, so each failure must also leave it fit for
    // the next attempt.
    KvEncoder encoder;
    EXPECT_FALSE(encoder.OpenEncoder(TempPath("out.xyz"), "ffv1", "yuv420p", 25.0, W, H, 0, 1, 0));
    EXPECT_FALSE(encoder.Opened());
    // QuickTime RLE takes RGB only.
    EXPECT_FALSE(encoder.OpenEncoder(TempPath("out.mov"), "qtrle", "yuv420p", 25.0, W, H, 0, 1, 0));
    EXPECT_FALSE(encoder.Opened());
    // The directory is never created, so here the format and codec are fine and creating the file
    // is what fails.
    EXPECT_FALSE(encoder.OpenEncoder(TempPath("missing/out.mkv"), "ffv1", "yuv420p", 25.0, W, H, 0, 1, 0));
    EXPECT_FALSE(encoder.Opened());
    // 9999 is no pixel format FFmpeg knows, so the open must reject the input layout before any
    // frame arrives.
    EXPECT_FALSE(encoder.OpenEncoder(TempPath("out.mkv"), "ffv1", "yuv420p", 25.0, W, H, 9999, 1, 0));
    EXPECT_FALSE(encoder.Opened());
    const QByteArray frame = MakePicture(AV_PIX_FMT_YUV420P, W, H, 0);
    // The picture itself is valid; it is refused because no output is open.
    EXPECT_FALSE(encoder.AddYUVFrame(frame.constData(), int(frame.size()), W, H, 0));
}

TEST_F(KvEncoderFrames, FramesThatDoNotFitAreRefused)
{
    const QString path = TempPath("out.mkv");
    KvEncoder encoder;
    ASSERT_TRUE(encoder.OpenEncoder(path, "ffv1", "yuv420p", 25.0, W, H, AV_PIX_FMT_RGB24, 1, 0));
    // A buffer one byte short, on the heap so that a read past its end is caught.
    const QByteArray full = MakePicture(AV_PIX_FMT_RGB24, W, H, 0);
    // The vector holds exactly 57599 bytes. A QByteArray would not do, since it keeps a
    // terminating zero after its data and would hide a read one byte too far.
    std::vector<uint8_t> shortBuffer(full.begin(), full.end() - 1);
    EXPECT_FALSE(encoder.AddYUVFrame(shortBuffer.data(), int(shortBuffer.size()), W, H, 2));
    // The buffer is large enough for this smaller picture, so the refusal comes from the width of
    // 80 against the 160 given at opening.
    EXPECT_FALSE(encoder.AddYUVFrame(full.constData(), int(full.size()), W / 2, H, 2));
    EXPECT_FALSE(encoder.AddYUVFrame(nullptr, int(full.size()), W, H, 2));
    EXPECT_TRUE(encoder.Opened());  // a refused frame leaves the output open
    EXPECT_TRUE(encoder.AddYUVFrame(full.constData(), int(full.size()), W, H, 2));
    encoder.CloseEncoder();
    // A second close must do no harm, and the count below shows that none of the three refused
    // pictures reached the file.
    encoder.CloseEncoder();
    EXPECT_EQ(VideoField(path, "nb_read_frames", true), "1");
}

// The converter reads a little past a picture's end. A caller's picture that ends where its
// mapping ends (a mapped file, a page-sized allocation) must convert without touching the next
// page, and come out as any other copy of it does.
TEST_F(KvEncoderFrames, PictureEndingAtAnUnmappedPageConvertsLikeAnyOther)
{
    const long page = sysconf(_SC_PAGESIZE);
    for (const AVPixelFormat format : {AV_PIX_FMT_RGB24, AV_PIX_FMT_NV12}) {
        SCOPED_TRACE(av_get_pix_fmt_name(format));
        const QByteArray picture = MakePicture(format, W, H, 1);
        // Rounds up to whole pages. With 4096-byte pages, 57600 bytes of RGB24 need 15 pages
        // (61440), and 28800 bytes of NV12 need 8 (32768).
        const size_t span = (size_t(picture.size()) + page - 1) / page * page;
        void* mapping = mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapping, MAP_FAILED);
        uint8_t* base = static_cast<uint8_t*>(mapping);
        // The extra page after the span loses all access, so touching even its first byte kills
        // the process instead of passing unnoticed.
        ASSERT_EQ(mprotect(base + span, page, PROT_NONE), 0);
        // The picture is pushed to the end of the span, at offset 61440 - 57600 = 3840 for RGB24,
        // so its last byte lies directly before the guard page.
        uint8_t* atEdge = base + span - picture.size();
        std::memcpy(atEdge, picture.constData(), size_t(picture.size()));

        const QString edge = TempPath("edge.mkv"), heap = TempPath("heap.mkv");
        // Both pointers are cast to const void* because the braced list needs pairs of one type.
        for (const auto& [path, data] : {std::pair{edge, static_cast<const void*>(atEdge)},
                                         std::pair{heap, static_cast<const void*>(picture.constData())}}) {
            KvEncoder encoder;
            ASSERT_TRUE(encoder.OpenEncoder(path, "ffv1", "yuv420p", 25.0, W, H, format, 1, 0));
            EXPECT_TRUE(encoder.AddYUVFrame(data, int(picture.size()), W, H, format));
            encoder.CloseEncoder();
        }
        munmap(mapping, span + page);
        EXPECT_EQ(vtest::FrameMD5s(edge, 0), vtest::FrameMD5s(heap, 0));
        // Two unreadable files would give equal empty lists, so the single frame is checked as
        // well.
        EXPECT_EQ(vtest::FrameMD5s(edge, 0).size(), 1);
    }
}

TEST_F(KvEncoderFrames, OpenThenCloseWritesAValidEmptyFile)
{
    // QuickTime, unlike Matroska, reads back without any frame.
    const QString path = TempPath("empty.mov");
    KvEncoder encoder;
    ASSERT_TRUE(encoder.OpenEncoder(path, "ffv1", "yuv420p", 25.0, W, H, 0, 1, 0));
    encoder.CloseEncoder();
    const auto result = vtest::RunFFprobe({"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(vtest::ProbeFile(path).packets.empty());
}

// Each packet carries the stamps of its own frame even though libx264 gives packets back
// frames later and in decoding order. FLV keeps both stamps in milliseconds as written.
TEST_F(KvEncoderFrames, CallerStampsFollowTheirFrames)
{
    const int frames = 20;
    for (const bool ex : {true, false}) {
        SCOPED_TRACE(ex ? "AddYUVFrameEx" : "AddFrameNew");
        const QString path = TempPath(ex ? "ex.flv" : "new.flv");
        KvEncoder encoder;
        ASSERT_TRUE(ex ? encoder.OpenEncoder(path, "libx264", "yuv420p", 25.0, W, H, 0, 12, 2)
                       : encoder.OpenEncoderNoAudioNew(path, "libx264", "yuv420p", 25.0, W, H, 0, 12, 2));
        std::vector<int64_t> expected;
        for (int i = 0; i < frames; ++i) {
            const QByteArray frame = MakePicture(AV_PIX_FMT_YUV420P, W, H, i);
            if (ex) {
                // The stamps run from 1000 to 1760 and start away from zero, so stamps counted
                // from the first frame would not match.
                expected.push_back(1000 + 40 * i);
                EXPECT_TRUE(encoder.AddYUVFrameEx(frame.constData(), int(frame.size()), W, H, 0, 1000 + 40 * i, 0));
            } else {
                // AddFrameNew takes a frame number instead of milliseconds. At 25 frames a second
                // each lasts 40 ms, so number 30 becomes 1200 and number 49 becomes 1960.
                expected.push_back((30 + i) * 40);
                EXPECT_TRUE(encoder.AddFrameNew(frame.constData(), int(frame.size()), W, H, 0, 30 + i, 5, 1));
            }
        }
        encoder.CloseEncoder();
        const vtest::ProbedFile probe = vtest::ProbeFile(path);
        ASSERT_EQ(probe.streams.size(), 1u);
        std::vector<int64_t> pts;
        int64_t lastDts = INT64_MIN;
        for (const auto& p : probe.PacketsOf(0)) {
            pts.push_back(p.pts);
            // Decoding stamps must rise strictly and never pass the presentation stamp of the same
            // packet, or a player would need a frame before it is decoded.
            EXPECT_GT(p.dts, lastDts);
            EXPECT_LE(p.dts, p.pts);
            lastDts = p.dts;
        }
        // Packets come in decoding order, where B-frames put the presentation stamps out of
        // sequence. Sorting allows for that while a lost, doubled or altered stamp still fails.
        std::sort(pts.begin(), pts.end());
        EXPECT_EQ(pts, expected);
        EXPECT_EQ(VideoField(path, "nb_read_frames", true), QString::number(frames));
    }
}

}  // namespace

namespace {

// A full disk is never a success: the pictures fit the muxer's buffer, so only the drain, the
// trailer and the last flush of CloseEncoder meet the device, and its result says so.
TEST_F(KvEncoderFrames, CloseOnAFullDiskIsAFailure)
{
    for (const char* name : {"full.mkv", "full.avi", "full.ts"}) {
        const QString path = TempPath(name);
        // The output path is a link to a device that opens normally but answers each write with
        // "no space left".
        ASSERT_TRUE(QFile::link("/dev/full", path));
        KvEncoder encoder;
        ASSERT_TRUE(encoder.OpenEncoder(path, "h264", "yuv420p", 25.0, W, H, AV_PIX_FMT_YUV420P, 12, 2)) << name;
        for (int i = 0; i < 3; ++i) {
            const QByteArray frame = MakePicture(AV_PIX_FMT_YUV420P, W, H, i);
            EXPECT_TRUE(encoder.AddYUVFrame(frame.constData(), int(frame.size()), W, H, 0)) << name << " " << i;
        }
        EXPECT_FALSE(encoder.CloseEncoder()) << name;
        EXPECT_EQ(encoder.LastError(), "Failed to finish the output file") << name;
        EXPECT_FALSE(encoder.Opened()) << name;
        // The failed close has already released the output, so the next call finds nothing to do
        // and must not repeat the failure.
        EXPECT_TRUE(encoder.CloseEncoder()) << name << ": nothing left to close";
    }
    KvEncoder encoder;
    // The same settings on an ordinary file must close well, which ties the failures above to the
    // device.
    ASSERT_TRUE(encoder.OpenEncoder(TempPath("fine.mkv"), "h264", "yuv420p", 25.0, W, H, AV_PIX_FMT_YUV420P, 12, 2));
    const QByteArray frame = MakePicture(AV_PIX_FMT_YUV420P, W, H, 0);
    EXPECT_TRUE(encoder.AddYUVFrame(frame.constData(), int(frame.size()), W, H, 0));
    EXPECT_TRUE(encoder.CloseEncoder());
    EXPECT_EQ(VideoField(TempPath("fine.mkv"), "nb_read_frames", true), "1");
}

}  // namespace
