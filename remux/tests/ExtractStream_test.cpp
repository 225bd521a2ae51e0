// One stream copied out with unchanged payloads, and videos re-timed to a new constant frame rate
// that still decode to the same frames in the same order.
#include "uTFFmpegRemuxer.h"

#include "MediaProbe.h"
#include "TestMedia.h"
#include "TestSupport.h"
#include "uYUVFrame.h"

#include <gtest/gtest.h>

#include <QFile>

extern "C" {
#include <libavutil/imgutils.h>
}

using namespace vtest;

namespace {

class ExtractStream : public TempDirTest {};

// Digests come in the order ProbeFile lists the packets, so comparing two lists also catches
// packets that were dropped, doubled or swapped.
QStringList Payloads(const QString& path, int stream)
{
    QStringList md5s;
    for (const ProbedPacket& p : ProbeFile(path).PacketsOf(stream))
        md5s << p.md5;
    return md5s;
}

// Copies the whole stream from offset 0 and then puts the position back, so a test can still check
// where the remuxer left it after taking the bytes.
QByteArray Bytes(TMemoryStream& ms)
{
    QByteArray all(int(ms.Size()), '\0');
    const int64_t at = ms.Position();
    ms.SetPosition(0);
    ms.ReadBuffer(all.data(), all.size());
    ms.SetPosition(at);
    return all;
}

// Returns the end of the packet that finishes last, not the sum of durations: a last packet at
// 0.96 s lasting 0.04 s gives 1.0. Any type other than "video" selects the first audio stream.
double StreamSeconds(const QString& path, const QString& type)
{
    const auto r = RunFFprobe({"-v", "error", "-select_streams", type == "video" ? "v:0" : "a:0", "-show_entries",
                               "packet=pts_time,duration_time", "-of", "csv=p=0", path});
    double end = 0;
    // With B-frames the packets arrive in decoding order, so the last row need not end last; hence
    // the running maximum. The size check skips the empty piece after the final newline.
    for (const QByteArray& line : r.standardOutput.split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(',');
        if (parts.size() >= 2)
            end = std::max(end, parts[0].toDouble() + parts[1].toDouble());
    }
    return end;
}

// The pictures of ms's first stream, read from memory through the remuxer's custom I/O and decoded,
// as MD5s of the packed pictures (the form of `ffmpeg -f framemd5`).
QStringList FramesThroughCustomIo(TMemoryStream& ms)
{
    QStringList md5s;
    ms.SetPosition(0);
    AVFormatContext* raw = avformat_alloc_context();
    // Declared before input, io is destroyed after it, so the custom I/O is still there when the
    // format context is closed.
    ff::IOContext io = TFFmpegRemuxer::AttachStream(raw, ms, false);
    // On failure avformat_open_input frees the context it was given and nulls raw, so this branch
    // has nothing to release.
    if (avformat_open_input(&raw, nullptr, nullptr, nullptr) < 0) {
        ADD_FAILURE() << "the container does not reopen from memory";
        return md5s;
    }
    ff::InputFormat input(raw);
    EXPECT_GE(avformat_find_stream_info(input.get(), nullptr), 0);
    const AVCodecParameters* par = input->streams[0]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    ff::CodecContext decoder(avcodec_alloc_context3(codec));
    if (!codec || !decoder || avcodec_parameters_to_context(decoder.get(), par) < 0
        || avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        ADD_FAILURE() << "no decoder";
        return md5s;
    }
    ff::Frame frame = ff::MakeFrame();
    ff::Packet pkt = ff::MakePacket();
    // One packet may yield no frame or several, so this takes frames until the decoder returns a
    // negative code, which means either that it wants more input or that it has ended.
    const auto drain = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            const auto format = AVPixelFormat(frame->format);
            // Alignment 1 packs the rows without padding, so the digest depends on the pixels and
            // not on the decoder's line sizes. A 160x120 yuv420p picture takes 19200 + 2 * 4800 =
            // 28800 bytes.
            QByteArray packed(av_image_get_buffer_size(format, frame->width, frame->height, 1), '\0');
            av_image_copy_to_buffer(reinterpret_cast<uint8_t*>(packed.data()), int(packed.size()), frame->data,
                                    frame->linesize, format, frame->width, frame->height, 1);
            md5s << Md5Hex(packed);
        }
    };
    while (av_read_frame(input.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == 0 && avcodec_send_packet(decoder.get(), pkt.get()) >= 0)
            drain();
        // Reached for packets of other streams and refused ones too, since each packet read holds
        // a reference that must be dropped before the next read.
        av_packet_unref(pkt.get());
    }
    // A null packet marks the end of input; without it, pictures the decoder holds back for
    // reordering would be missing from the end of the list.
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    return md5s;
}

ClipSpec Clip(const QString& container, bool bFrames = false)
{
    ClipSpec clipSpec;
    clipSpec.container = container, clipSpec.width = 160, clipSpec.height = 120, clipSpec.bFrames = bFrames;
    return clipSpec;
}

TEST_F(ExtractStream, StreamsIntoTheirNaturalContainers)
{
    TFFmpegRemuxer remuxer;
    const QString mkv = MakeClip(Clip("mkv"));
    QString path;
    // The requested name ends in .tmp; the remuxer swaps the extension for one that suits the
    // codec and reports the resulting name in path.
    ASSERT_TRUE(remuxer.ExtractStream(mkv, TempPath("clip.tmp"), "", "", 0, path));
    EXPECT_EQ(path, TempPath("clip.mp4"));
    EXPECT_EQ(Payloads(path, 0), Payloads(mkv, 0));

    ASSERT_TRUE(remuxer.ExtractStream(mkv, TempPath("a.tmp"), "", "", 1, path));
    EXPECT_EQ(path, TempPath("a.aac"));
    EXPECT_EQ(ProbeFile(path, false).formatName, "aac");
    // The reference is an ffmpeg copy into .aac because ADTS packets carry headers that the
    // Matroska packets lack, so digests of the source would not match.
    RunFFmpeg({"-v", "error", "-y", "-i", mkv, "-map", "0:a", "-c", "copy", TempPath("ref.aac")});
    EXPECT_EQ(Payloads(path, 0), Payloads(TempPath("ref.aac"), 0));
    // The clip has video at index 0 and audio at 1, so index 2 names no stream.
    EXPECT_FALSE(remuxer.ExtractStream(mkv, TempPath("x.tmp"), "", "", 2, path));

    // An elementary stream without stamps: one frame at 25 fps apart.
    RunFFmpeg({"-v", "error", "-y", "-i", mkv, "-map", "0:v", "-c", "copy", "-f", "h264", TempPath("raw.h264")});
    ASSERT_TRUE(remuxer.ExtractStream(TempPath("raw.h264"), TempPath("raw.tmp"), "h264", "", 0, path));
    const ProbedFile raw = ProbeFile(path);
    ASSERT_GE(raw.packets.size(), 3u);
    // T is computed from the time base found in the output, because the muxer may choose its own.
    // The clip has no B-frames, so packets k = 0, 1, 2 are also shown in that order, at 0, T and
    // 2T.
    const int64_t T = TFFmpegRemuxer::GetTicksPerFrame(raw.streams[0].timeBase.den, 25);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(raw.packets[k].pts, int64_t(k) * T);
    // The byte range 0..0 holds the first packet alone.
    TMemoryStream first;
    QString firstExt;
    ASSERT_TRUE(remuxer.ExtractStream(TempPath("raw.h264"), "h264", "", 0, first, 0, 0, 0, firstExt));
    EXPECT_EQ(firstExt, ".mp4");
    WriteFile(TempPath("first.mp4"), Bytes(first));
    const ProbedFile firstProbe = ProbeFile(TempPath("first.mp4"));
    ASSERT_EQ(firstProbe.packets.size(), 1u);
    EXPECT_EQ(firstProbe.packets[0].md5, Payloads(path, 0).value(0));

    // Into memory: a container that decodes to the same frames.
    TMemoryStream ms;
    QString ext;
    ASSERT_TRUE(remuxer.ExtractStream(mkv, "", "", 0, ms, ext));
    EXPECT_EQ(ext, ".mp4");
    // This overload leaves the stream rewound, and the Bytes call below keeps it so.
    EXPECT_EQ(ms.Position(), 0);
    WriteFile(TempPath("mem.mp4"), Bytes(ms));
    EXPECT_EQ(FrameMD5s(TempPath("mem.mp4"), 0), FrameMD5s(mkv, 0));
    EXPECT_EQ(FramesThroughCustomIo(ms), FFmpegFrameMD5s(mkv, 0));

    // A byte range by the packets' positions, StartPTS taken off.
    const ProbedFile src = ProbeFile(mkv);
    // ffprobe prints fields in its own order, not the order requested: each row is pts, then pos,
    // which is why index 1 is read as the position below.
    const auto pos = RunFFprobe({"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pos,pts", "-of",
                                 "csv=p=0", mkv});
    QList<QByteArray> rows = pos.standardOutput.trimmed().split('\n');
    ASSERT_GE(rows.size(), 6);
    // Both ends are packet start positions and the end is inclusive: rows 2 to 4 select packets 2,
    // 3 and 4, hence the three packets expected below.
    const int64_t from = rows[2].split(',')[1].toLongLong(), to = rows[4].split(',')[1].toLongLong();
    const int64_t firstPts = rows[2].split(',')[0].toLongLong();
    TMemoryStream part;
    // One byte already in the stream shows that the container is appended at the current position;
    // mid(1) strips it before probing.
    part.WriteBuffer("x", 1);
    ASSERT_TRUE(remuxer.ExtractStream(mkv, "", "", 0, part, from, to, firstPts, ext));
    QByteArray bytes = Bytes(part).mid(1);
    WriteFile(TempPath("part.mp4"), bytes);
    const ProbedFile partProbe = ProbeFile(TempPath("part.mp4"));
    ASSERT_EQ(partProbe.packets.size(), 3u);
    EXPECT_EQ(partProbe.packets[0].pts, 0);
    const QStringList srcPayloads = Payloads(mkv, 0);
    EXPECT_EQ(Payloads(TempPath("part.mp4"), 0), srcPayloads.mid(2, 3));

    // The same range as a packet list that already holds one.
    TEncodedPackets list;
    // The entry added first must survive, so the count becomes 1 + 3 and list item i corresponds
    // to source row i + 1.
    list.Add(-5);
    // The argument order differs from the ExtractStream call above: here the start stamp comes
    // before the end position. All three are 64-bit integers, so a swap would compile silently.
    ASSERT_TRUE(remuxer.ExtractPackets(mkv, "", "", 0, list, from, firstPts, to));
    ASSERT_EQ(list.Count(), 4);
    for (int i = 1; i < 4; ++i) {
        const TEncodedPacket* p = list.GetEx(i);
        EXPECT_EQ(p->pkt_pos, rows[i + 1].split(',')[1].toLongLong());
        EXPECT_EQ(p->pkt_pts, rows[i + 1].split(',')[0].toLongLong() - firstPts);
        EXPECT_EQ(Md5Hex(QByteArray(reinterpret_cast<const char*>(p->ptr), p->ptrSize)), srcPayloads[i + 1]);
    }
}

TEST_F(ExtractStream, ConstantFrameRateKeepsDisplayOrder)
{
    TFFmpegRemuxer remuxer;
    // B-frames make decoding and display order differ, so stamps handed out in packet order would
    // shuffle the pictures and break the frame comparison below.
    const QString mp4 = MakeClip(Clip("mp4", true));
    const double video = StreamSeconds(mp4, "video"), audio = StreamSeconds(mp4, "audio");
    for (const char* ext : {"mp4", "mkv"}) {
        const QString out = TempPath(QString("c50.") + ext);
        ASSERT_TRUE(remuxer.SetConstantFPS(mp4, out, 50)) << ext;
        // Doubling 25 fps to 50 halves the video's length while the audio keeps its own.
        EXPECT_NEAR(StreamSeconds(out, "video"), video / 2, 0.05) << ext;
        EXPECT_NEAR(StreamSeconds(out, "audio"), audio, 0.05) << ext;
        EXPECT_EQ(FrameMD5s(out, 0), FrameMD5s(mp4, 0)) << ext;
    }
    // 29.97 is taken as 30, so 25 frames last about 0.833 s. The tolerance is too wide to tell the
    // two rates apart; the AVI time base check in the next test does that.
    ASSERT_TRUE(remuxer.SetConstantFPS(mp4, TempPath("c30.mkv"), 29.97));
    EXPECT_NEAR(StreamSeconds(TempPath("c30.mkv"), "video"), 25 / 30.0, 0.05);
}

TEST_F(ExtractStream, AviInputAndVideoAloneRetimed)
{
    TFFmpegRemuxer remuxer;
    const QString mp4 = MakeClip(Clip("mp4", true));
    const QString avi = MakeClip(Clip("avi"));
    ASSERT_TRUE(remuxer.SetConstantFPS(avi, TempPath("avi.mp4"), 50));
    EXPECT_EQ(FrameMD5s(TempPath("avi.mp4"), 0), FrameMD5s(avi, 0));
    // AVI keeps the time base it is given (MP4 and Matroska pick their own): 29.97 gives 1/30.
    ASSERT_TRUE(remuxer.SetConstantFPS(avi, TempPath("c30.avi"), 29.97));
    const auto tb = RunFFprobe({"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=time_base", "-of",
                                "csv=p=0", TempPath("c30.avi")});
    EXPECT_EQ(tb.standardOutput.trimmed(), "1/30");
    EXPECT_EQ(FrameMD5s(TempPath("c30.avi"), 0), FrameMD5s(avi, 0));

    ASSERT_TRUE(remuxer.ChangeVideoFPS(mp4, TempPath("v.mp4"), 25, 50));
    // The source also has audio, so a single stream shows that ChangeVideoFPS, unlike
    // SetConstantFPS, leaves the sound out.
    EXPECT_EQ(ProbeFile(TempPath("v.mp4"), false).streams.size(), 1u);

    ClipSpec ffv1 = Clip("mkv");
    ffv1.videoCodec = "ffv1", ffv1.audioCodec = "";
    const QString ffv1File = MakeClip(ffv1);
    TMemoryStream ms;
    ms.WriteBuffer("head", 4);
    QString ext;
    ASSERT_TRUE(remuxer.ChangeVideoFPS(ffv1File, 25, 50, ms, ext));
    EXPECT_EQ(ext, ".mkv");
    // Here the position ends after the appended container, whereas ExtractStream into an empty
    // stream leaves it at 0.
    EXPECT_EQ(ms.Position(), ms.Size());
    const QByteArray all = Bytes(ms);
    ASSERT_TRUE(all.startsWith("head"));
    WriteFile(TempPath("ffv1.mkv"), all.mid(4));
    EXPECT_EQ(FrameMD5s(TempPath("ffv1.mkv"), 0), FrameMD5s(ffv1File, 0));
    // FramesThroughCustomIo reads from offset 0, where "head" would stand in front of the
    // container, so the container is copied into a stream of its own.
    TMemoryStream appended;
    appended.WriteBuffer(all.constData() + 4, all.size() - 4);
    EXPECT_EQ(FramesThroughCustomIo(appended), FFmpegFrameMD5s(ffv1File, 0));
    EXPECT_NEAR(StreamSeconds(TempPath("ffv1.mkv"), "video"), 0.5, 0.05);
}

// A packet the muxer refuses (here a repeated decoding stamp) is not a success either; the rest
// of the stream is still written.
TEST_F(ExtractStream, RefusedPacketGivesFalseAndKeepsTheRest)
{
    ClipSpec clip = Clip("mkv");
    const QString repeated = TempPath("repeated.mkv");
    // For packet N = 5, the sixth, setts repeats the previous output stamps and leaves the others
    // alone. The backslashes keep the commas inside the expression from being read as separators
    // between filters.
    const ProcessResult made =
        RunFFmpeg({"-v", "error", "-y", "-i", MakeClip(clip), "-map", "0:v", "-c", "copy", "-bsf:v",
                   "setts=pts=if(eq(N\\,5)\\,PREV_OUTPTS\\,PTS):dts=if(eq(N\\,5)\\,PREV_OUTDTS\\,DTS)", repeated});
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    // Counted in the file with the repeated stamp, since Matroska accepts it; the MP4 must then
    // hold exactly one packet fewer.
    const int packets = int(ProbeFile(repeated).packets.size());
    TFFmpegRemuxer remuxer;
    QString path;
    EXPECT_FALSE(remuxer.ExtractStream(repeated, TempPath("one.tmp"), "", "", 0, path));
    // The output name is reported even though the call returned false.
    ASSERT_EQ(path, TempPath("one.mp4"));
    EXPECT_EQ(int(ProbeFile(path).packets.size()), packets - 1);
}

// A full disk is never a success: every file output fails.
TEST_F(ExtractStream, FullDiskGivesFalse)
{
    TFFmpegRemuxer remuxer;
    const QString mkv = MakeClip(Clip("mkv"));
    const QString mp4 = MakeClip(Clip("mp4", true));
    // Opening a link to /dev/full succeeds and writing fails with no space left. The names must
    // match those the remuxer derives, and full.mp4 and full.mkv are each used twice, so a failed
    // call must leave the link in place or the next one would write an ordinary file.
    for (const char* name : {"full.mp4", "full.aac", "full.mkv"})
        ASSERT_TRUE(QFile::link("/dev/full", TempPath(name)));
    QString path;
    EXPECT_FALSE(remuxer.ExtractStream(mkv, TempPath("full.tmp"), "", "", 0, path));
    EXPECT_EQ(path, TempPath("full.mp4"));
    EXPECT_FALSE(remuxer.ExtractStream(mkv, TempPath("full.tmp"), "", "", 1, path));
    EXPECT_EQ(path, TempPath("full.aac"));
    EXPECT_FALSE(remuxer.SetConstantFPS(mp4, TempPath("full.mp4"), 50));
    EXPECT_FALSE(remuxer.SetConstantFPS(mp4, TempPath("full.mkv"), 50));
    EXPECT_FALSE(remuxer.ChangeVideoFPS(mp4, TempPath("full.mkv"), 25, 50));
}

}  // namespace
