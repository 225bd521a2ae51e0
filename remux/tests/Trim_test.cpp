// Lossless and smart trims against the real thing: cut positions read by ffprobe, payloads and
// decoded pictures compared with the source's, the stored samples' framing walked byte by byte,
// and ffmpeg's decoder and PSNR filter as the judges.

#include "MediaProbe.h"
#include "NalTestMedia.h"
#include "PictureTestMedia.h"
#include "TestSupport.h"
#include "uNalUnits.h"
#include "uTFFmpegRemuxer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace vtest;

namespace {

// 3 s at 25 per second with key frames at 0, 25 and 50.
ClipSpec TrimClip(const QString& container, bool bFrames, bool audio = false)
{
    ClipSpec clipSpec = NalClip(container, "libx264", bFrames, 3.0);
    if (audio)
        clipSpec.audioCodec = "aac";
    return clipSpec;
}

struct SourcePacket {
    int64_t pos = -1, pts = 0, dts = 0;
    bool key = false;
};

// The first video stream's packets in decoding order, as ffprobe lists them.
std::vector<SourcePacket> ProbePositions(const QString& path)
{
    const ProcessResult r = RunFFprobe({"-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "packet=pos,pts,dts,flags", "-of", "json", path});
    std::vector<SourcePacket> out;
    for (const QJsonValue& v : QJsonDocument::fromJson(r.standardOutput).object()["packets"].toArray()) {
        const QJsonObject o = v.toObject();
        SourcePacket p;
        p.pos = o["pos"].toString().toLongLong();
        p.pts = o.contains("pts") ? o["pts"].toVariant().toLongLong() : AV_NOPTS_VALUE;
        p.dts = o.contains("dts") ? o["dts"].toVariant().toLongLong() : AV_NOPTS_VALUE;
        p.key = o["flags"].toString().startsWith('K');
        out.push_back(p);
    }
    return out;
}

QStringList VideoMd5s(const ProbedFile& file, int from = 0, int count = -1)
{
    const ProbedStream* video = file.FirstOfType("video");
    QStringList md5s;
    if (!video)
        return md5s;
    for (const ProbedPacket& p : file.PacketsOf(video->index))
        md5s << p.md5;
    return md5s.mid(from, count);
}

int VideoIndexOf(const QString& path)
{
    const ProbedFile file = ProbeFile(path, false);
    const ProbedStream* video = file.FirstOfType("video");
    return video ? video->index : -1;
}

// The container's metadata as ffprobe -show_format lists it, keys in lower case (Matroska's
// reader gives them in capitals).
QJsonObject FormatTags(const QString& path)
{
    const ProcessResult r = RunFFprobe({"-v", "error", "-show_entries", "format_tags", "-of", "json", path});
    const QJsonObject tags = QJsonDocument::fromJson(r.standardOutput).object()["format"].toObject()["tags"].toObject();
    QJsonObject lower;
    for (auto it = tags.begin(); it != tags.end(); ++it)
        lower[it.key().toLower()] = it.value();
    return lower;
}

// The H.264 unit types of a sample stored in the container's framing: 4-byte lengths tiling the
// sample exactly, or units behind a leading start code. False when the bytes are not so framed.
bool UnitTypes(const QByteArray& sample, bool annexB, std::vector<int>& types)
{
    types.clear();
    std::vector<nal::TUnitSpan> units;
    if (annexB) {
        if (!nal::StartsWithStartCode(Bytes(sample), size_t(sample.size())))
            return false;
        units = nal::SplitAnnexB(Bytes(sample), size_t(sample.size()));
    } else if (!nal::SplitLengthPrefixed(Bytes(sample), size_t(sample.size()), 4, units)) {
        return false;
    }
    for (const nal::TUnitSpan& u : units) {
        if (u.size == 0 || (u.data[0] & 0x80))
            return false;
        types.push_back(nal::H264Type(u.data[0]));
    }
    return !types.empty();
}

// Every stored sample framed as the container wants, key flags exactly on IDR pictures.
void ExpectStoredFraming(const QString& path, bool annexB)
{
    const VideoTrack track = ReadVideoTrack(path);
    ASSERT_EQ(track.packets.size(), track.flags.size());
    for (size_t i = 0; i < track.packets.size(); ++i) {
        std::vector<int> types;
        ASSERT_TRUE(UnitTypes(track.packets[i], annexB, types)) << "sample " << i;
        const bool idr = std::find(types.begin(), types.end(), 5) != types.end();
        EXPECT_EQ(bool(track.flags[i] & AV_PKT_FLAG_KEY), idr) << "sample " << i;
    }
}

// ffmpeg's PSNR of out's pictures [outFirst, outFirst + count) against source's [srcFirst, ...),
// for each range, in one run; -1 for a figure that can't be read.
struct PsnrRange {
    int outFirst, srcFirst, count;
};
std::vector<double> RangePsnrs(const QString& out, const QString& source, const std::vector<PsnrRange>& ranges)
{
    const int n = int(ranges.size());
    QString graph = QString("[0:v]split=%1").arg(n);
    for (int i = 0; i < n; ++i)
        graph += QString("[o%1]").arg(i);
    graph += QString(";[1:v]split=%1").arg(n);
    for (int i = 0; i < n; ++i)
        graph += QString("[s%1]").arg(i);
    for (int i = 0; i < n; ++i) {
        const PsnrRange& r = ranges[size_t(i)];
        graph += QString(";[o%1]trim=start_frame=%2:end_frame=%3,setpts=PTS-STARTPTS[a%1];"
                         "[s%1]trim=start_frame=%4:end_frame=%5,setpts=PTS-STARTPTS[b%1];[a%1][b%1]psnr")
                     .arg(i)
                     .arg(r.outFirst)
                     .arg(r.outFirst + r.count)
                     .arg(r.srcFirst)
                     .arg(r.srcFirst + r.count);
        graph += QString("[p%1]").arg(i);
    }
    QStringList args = {"-hide_banner", "-nostats", "-i", out, "-i", source, "-filter_complex", graph};
    for (int i = 0; i < n; ++i)
        args << "-map" << QString("[p%1]").arg(i) << "-f" << "null" << "-";
    const ProcessResult r = RunProcess("ffmpeg", args);
    std::vector<double> figures;
    QRegularExpressionMatchIterator it =
        QRegularExpression("PSNR .*average:([0-9.]+|inf)").globalMatch(QString::fromUtf8(r.standardError));
    while (it.hasNext()) {
        const QString v = it.next().captured(1);
        figures.push_back(v == "inf" ? 1000 : v.toDouble());
    }
    figures.resize(ranges.size(), -1);
    return figures;
}

// Presentation stamps of the video in display order step by one frame, without gap or repeat.
void ExpectEvenDisplayStamps(const ProbedFile& file, int64_t frame)
{
    std::vector<int64_t> pts;
    for (const ProbedPacket& p : file.PacketsOf(file.FirstOfType("video")->index))
        pts.push_back(p.pts);
    std::sort(pts.begin(), pts.end());
    for (size_t i = 1; i < pts.size(); ++i)
        EXPECT_EQ(pts[i] - pts[i - 1], frame) << "after picture " << i - 1;
}

class Trim : public TempDirTest {
protected:
    TFFmpegRemuxer remuxer;

    bool Lossless(const QString& out, const QString& src, int streamIndex, const std::vector<SourcePacket>& pk,
                  int inFrame, int outFrame, bool audio, int64_t& count)
    {
        return remuxer.LosslessTrim(out, src, "", "", audio, false, 25.0, 0, 0, streamIndex, false, pk[inFrame].pos,
                                    pk[inFrame].pts, pk[outFrame].pos, 0, inFrame, outFrame, "9.1", count);
    }
};

}  // namespace

TEST(TrimTable, IsValidPacket)
{
    struct Row {
        const char* name;
        std::vector<uint8_t> data;
        int codec;
        bool valid;
    };
    std::vector<uint8_t> sps9 = {0x67, 0x64, 0, 0x0a, 1, 2, 3, 4, 5};
    std::vector<uint8_t> sps10 = sps9;
    sps10.push_back(6);
    const Row rows[] = {
        {"mpeg2 sequence header", {0, 0, 1, 0xB3}, AV_CODEC_ID_MPEG2VIDEO, true},
        {"mpeg2 B4", {0, 0, 1, 0xB4}, AV_CODEC_ID_MPEG2VIDEO, false},
        {"mpeg1 picture", {0, 0, 1, 0x00}, AV_CODEC_ID_MPEG1VIDEO, true},
        {"mpeg2 short", {0, 0, 1}, AV_CODEC_ID_MPEG2VIDEO, false},
        {"h261", {0, 0, 1, 0}, AV_CODEC_ID_H261, true},
        {"h263", {0, 0, 0x80, 2}, AV_CODEC_ID_H263, true},
        {"h263 wrong", {0, 0, 0x84, 2}, AV_CODEC_ID_H263, false},
        {"h264 sps 9 bytes", sps9, AV_CODEC_ID_H264, false},
        {"h264 sps 10 bytes", sps10, AV_CODEC_ID_H264, true},
        {"h264 slice", {0x41, 0x9a}, AV_CODEC_ID_H264, true},
        {"h264 forbidden bit", {0xC1, 0x9a}, AV_CODEC_ID_H264, false},
        {"h264 type 24", {0x18, 0}, AV_CODEC_ID_H264, false},
        {"vc1", {0, 0, 1, 0x0F}, AV_CODEC_ID_VC1, true},
        {"wmv3", {0, 0, 1, 0x0C}, AV_CODEC_ID_WMV3, false},
        {"hevc slice", {0x02, 0x01, 0xD0, 1, 2, 3}, AV_CODEC_ID_HEVC, true},
        {"hevc temporal id 0", {0x02, 0x00, 0xD0, 1, 2, 3}, AV_CODEC_ID_HEVC, false},
        {"hevc short vps", {0x40, 0x01, 0x0C, 1, 2, 3}, AV_CODEC_ID_HEVC, false},
        {"other codec", {0, 0, 1, 0xB3}, AV_CODEC_ID_MPEG4, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(TFFmpegRemuxer::IsValidPacket(row.data.data(), int(row.data.size()), row.codec), row.valid)
            << row.name;
    EXPECT_FALSE(TFFmpegRemuxer::IsValidPacket(nullptr, 4, AV_CODEC_ID_H264));
    EXPECT_FALSE(TFFmpegRemuxer::IsValidPacket(sps10.data(), 0, AV_CODEC_ID_H264));
}

TEST(TrimTable, SmartTrimParamStartsAtZero)
{
    const TSmartTrimParam p;
    EXPECT_EQ(p.InFrame | p.InPOS | p.OutFrame | p.OutPOS | p.ExcludedHead | p.CopiedHead | p.CopiedPOS |
                  p.ReEncodeHead | p.ReEncodeHeadPOS | p.ReEncodeTail | p.ReEncodeTailPOS | p.ReEncodeTailSize,
              0);
    EXPECT_EQ(p.ExludedCount | p.CopiedSize | p.CopiedCount | p.ReEncodeHeadSize | p.ReEncodeHeadCount |
                  p.ReEncodeTailCount,
              0);
}

// The second GOP of each source: its packets unchanged, stamps from zero, decodable.
TEST_F(Trim, LosslessCopiesTheRangeUnchanged)
{
    struct Row {
        const char* name;
        ClipSpec clip;
        const char* ext;
        bool audio;
    };
    const Row rows[] = {
        {"mp4 with audio", TrimClip("mp4", false, true), "mp4", true},
        {"mp4 b-frames", TrimClip("mp4", true), "mp4", false},
        {"mkv b-frames", TrimClip("mkv", true), "mkv", false},
        {"ts", TrimClip("ts", false), "ts", false},
        {"mp4 to mkv", TrimClip("mp4", true), "mkv", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString src = MakeClip(row.clip);
        const std::vector<SourcePacket> pk = ProbePositions(src);
        ASSERT_EQ(pk.size(), 75u);
        ASSERT_TRUE(pk[25].key);
        const QString out = TempPath(QString("lossless-%1.%2").arg(&row - rows).arg(row.ext));
        int64_t count = -1;
        ASSERT_TRUE(Lossless(out, src, VideoIndexOf(src), pk, 25, 49, row.audio, count)) << remuxer.LastError().toStdString();
        EXPECT_EQ(count, 25);

        const ProbedFile probed = ProbeFile(out);
        EXPECT_EQ(VideoMd5s(probed), VideoMd5s(ProbeFile(src), 25, 25));
        EXPECT_TRUE(DecodesCleanly({"-i", out}));
        EXPECT_EQ(FrameMD5s(out, 0), FrameMD5s(src, VideoIndexOf(src)).mid(25, 25));
        EXPECT_EQ(probed.FirstOfType("audio") != nullptr, row.audio);
    }
}

// The first packet's stamps, read without the container's edit list: dts 0, and pts its reorder
// delay (0 without B-frames).
TEST_F(Trim, LosslessStartsAtZeroKeepingTheReorderDelay)
{
    for (bool bFrames : {false, true}) {
        SCOPED_TRACE(bFrames ? "b-frames" : "no b-frames");
        const QString src = MakeClip(TrimClip("mp4", bFrames));
        const std::vector<SourcePacket> pk = ProbePositions(src);
        const QString out = TempPath(bFrames ? "b.mp4" : "nob.mp4");
        int64_t count = 0;
        ASSERT_TRUE(Lossless(out, src, 0, pk, 25, 49, false, count));
        const ProcessResult r = RunFFprobe({"-v", "error", "-ignore_editlist", "1", "-select_streams", "v:0",
                                            "-show_entries", "packet=pts,dts", "-read_intervals", "%+#1", "-of",
                                            "csv=p=0", out});
        const QStringList stamps = QString::fromUtf8(r.standardOutput).trimmed().split(',');
        ASSERT_EQ(stamps.size(), 2);
        EXPECT_EQ(stamps[1].toLongLong(), 0);
        EXPECT_EQ(stamps[0].toLongLong(), pk[25].pts - pk[25].dts);
        if (bFrames) {
            EXPECT_GT(pk[25].pts - pk[25].dts, 0);
        }
    }
}

// Matroska leaves the dts of the first B-frame pictures out; filling them keeps every packet.
TEST_F(Trim, LosslessMatroskaBFramesFromTheStartLosesNoPacket)
{
    const QString src = MakeClip(TrimClip("mkv", true));
    const std::vector<SourcePacket> pk = ProbePositions(src);
    ASSERT_EQ(pk[1].dts, AV_NOPTS_VALUE);  // the case this is about
    const QString out = TempPath("all.mkv");
    int64_t count = 0;
    ASSERT_TRUE(remuxer.LosslessTrim(out, src, "", "", false, false, 25, 0, 0, 0, false, 0, 0, pk.back().pos, 0, 0,
                                     int64_t(pk.size()) - 1, "9.1", count));
    EXPECT_EQ(count, int64_t(pk.size()));
    EXPECT_EQ(VideoMd5s(ProbeFile(out)), VideoMd5s(ProbeFile(src)));
    EXPECT_TRUE(DecodesCleanly({"-i", out}));
}

TEST_F(Trim, LosslessWritesTheTrimTagsAndMuxerOptions)
{
    const QString src = MakeClip(TrimClip("mp4", false, true));
    const std::vector<SourcePacket> pk = ProbePositions(src);
    for (const char* name : {"tags.mp4", "tags.mkv", "TAGS.MOV", "tags.avi"}) {
        SCOPED_TRACE(name);
        const QString out = TempPath(name);
        int64_t count = 0;
        ASSERT_TRUE(Lossless(out, src, 0, pk, 25, 49, true, count)) << remuxer.LastError().toStdString();
        if (QString(name).endsWith("avi"))
            continue;  // AVI keeps no such tags; its header succeeding is the point
        const QJsonObject tags = FormatTags(out);
        EXPECT_EQ(tags["trim_type"].toString(), "lossless");
        EXPECT_EQ(tags["editing_software"].toString(), "Corvane 9.1");
        EXPECT_EQ(tags["original_start_frame"].toString(), "25");
        EXPECT_EQ(tags["original_end_frame"].toString(), "49");
    }
    // MOV keeps the source's time scale.
    EXPECT_EQ(ProbeFile(TempPath("TAGS.MOV"), false).FirstOfType("video")->timeBase.den,
              ProbeFile(src, false).FirstOfType("video")->timeBase.den);
}

TEST_F(Trim, LosslessFailures)
{
    const QString src = MakeClip(TrimClip("mp4", false, true));
    const std::vector<SourcePacket> pk = ProbePositions(src);
    int64_t count = 7;
    EXPECT_FALSE(remuxer.LosslessTrim(TempPath("x.mp4"), TempPath("missing.mp4"), "", "", false, false, 25, 0, 0, 0,
                                      false, 0, 0, 0, 0, 0, 1, "1", count));
    EXPECT_EQ(remuxer.LastError(), "Failed to open input file format context");
    EXPECT_EQ(count, 0);

    // A stream index naming the audio: false, the last error left as it was.
    const int audio = ProbeFile(src, false).FirstOfType("audio")->index;
    EXPECT_FALSE(Lossless(TempPath("a.mp4"), src, audio, pk, 25, 49, true, count));
    EXPECT_EQ(remuxer.LastError(), "Failed to open input file format context");

    // With audio asked for on a file without any: a video-only file.
    const QString silent = MakeClip(TrimClip("mp4", false));
    const std::vector<SourcePacket> spk = ProbePositions(silent);
    ASSERT_TRUE(Lossless(TempPath("v.mp4"), silent, 0, spk, 25, 49, true, count));
    EXPECT_EQ(ProbeFile(TempPath("v.mp4"), false).streams.size(), 1u);

    // An output folder that doesn't exist: false, everything released (the leak checker watches).
    EXPECT_FALSE(Lossless(TempPath("no/such/folder/x.mp4"), src, 0, pk, 25, 49, true, count));

    try {
        Lossless(TempPath("x.nosuchcontainer"), src, 0, pk, 25, 49, true, count);
        ADD_FAILURE() << "no exception";
    } catch (const ERemuxError& e) {
        EXPECT_EQ(e.Message(), "Could not create output context.");
    }
}

namespace {

// Head pictures 10..24 and tail pictures 50..54 of the source, re-encoded in one list: the
// tail starts a GOP of its own.
struct SmartCut {
    Pictures pictures;
    TEncodedPackets packets;
    TSmartTrimParam param;
};

void PrepareSmartCut(TFFmpegRemuxer& remuxer, const QString& src, const std::vector<SourcePacket>& pk, SmartCut& cut)
{
    cut.pictures = DecodePictures(src);
    ASSERT_EQ(cut.pictures.list.size(), 75u);
    std::vector<TYUVFrame*> ends;
    for (int i = 10; i < 25; ++i)
        ends.push_back(cut.pictures.list[size_t(i)]);
    for (int i = 50; i < 55; ++i)
        ends.push_back(cut.pictures.list[size_t(i)]);
    ASSERT_TRUE(remuxer.Encode2H264Packets(ends, cut.packets, 15));
    ASSERT_EQ(cut.packets.Count(), 20);
    cut.param.InFrame = 10;
    cut.param.OutFrame = 54;
    cut.param.CopiedPOS = pk[25].pos;
    cut.param.ReEncodeHeadCount = 15;
    cut.param.ReEncodeTailPOS = pk[50].pos;
    cut.param.ReEncodeTailCount = 5;
}

}  // namespace

// Head and tail re-encoded, the middle GOP copied, from one kind of source into each container.
void ExpectSmartTrims(TFFmpegRemuxer& remuxer, const QString& folder, const ClipSpec& clip)
{
    const QString src = MakeClip(clip);
    const std::vector<SourcePacket> pk = ProbePositions(src);
    ASSERT_EQ(pk.size(), 75u);
    ASSERT_TRUE(pk[25].key && pk[50].key);
    const QStringList srcFrames = FrameMD5s(src, VideoIndexOf(src));
    SmartCut cut;
    PrepareSmartCut(remuxer, src, pk, cut);
    for (const char* ext : {"mp4", "mkv", "ts"}) {
        SCOPED_TRACE(ext);
        const QString out = folder + "/smart." + ext;
        int64_t count = -1;
        ASSERT_TRUE(remuxer.SmartTrim(out, src, "", "", true, true, 25, 0, 0, VideoIndexOf(src), false, 0, 0, 0, 0,
                                      cut.param, cut.packets, "9.1", count))
            << remuxer.LastError().toStdString();
        EXPECT_EQ(count, 5);

        const ProbedFile probed = ProbeFile(out);
        EXPECT_EQ(probed.streams.size(), 1u);  // video only, whatever was asked
        EXPECT_EQ(VideoMd5s(probed).size(), 45);
        EXPECT_TRUE(DecodesCleanly({"-i", out}));
        const QStringList outFrames = FrameMD5s(out, 0);
        ASSERT_EQ(outFrames.size(), 45);
        EXPECT_EQ(outFrames.mid(15, 25), srcFrames.mid(25, 25));
        for (double psnr : RangePsnrs(out, src, {{0, 10, 15}, {40, 50, 5}}))
            EXPECT_GE(psnr, 35.0);
        ExpectStoredFraming(out, QString(ext) == "ts");
        const AVRational tb = probed.FirstOfType("video")->timeBase;
        ExpectEvenDisplayStamps(probed, av_rescale_q(1, AVRational{1, 25}, tb));
        if (QString(ext) != "ts") {
            const QJsonObject tags = FormatTags(out);
            EXPECT_EQ(tags["trim_type"].toString(), "smart");
            EXPECT_EQ(tags["original_end_frame"].toString(), "54");
        }
    }
}

TEST_F(Trim, SmartTrimFromMp4)
{
    ExpectSmartTrims(remuxer, TempPath(), TrimClip("mp4", false));
}

TEST_F(Trim, SmartTrimFromTransportStream)
{
    ExpectSmartTrims(remuxer, TempPath(), TrimClip("ts", false));
}

// The copied middle reorders: it must still follow the head without a gap, and the tail the
// middle's last picture shown.
TEST_F(Trim, SmartTrimFromMp4WithBFrames)
{
    ExpectSmartTrims(remuxer, TempPath(), TrimClip("mp4", true));
}

// Stamps in the source's ticks (1/25000: one frame is 1000): three head packets put the first
// copied one at 3000, and a tail after a middle ending at 9000 gets 9000 and 10000.
TEST_F(Trim, SmartTrimPlacesTheParts)
{
    ClipSpec clipSpec = TrimClip("mp4", false);
    clipSpec.extraArgs << "-video_track_timescale" << "25000";
    const QString src = MakeClip(clipSpec);
    const std::vector<SourcePacket> pk = ProbePositions(src);
    ASSERT_EQ(pk[26].dts - pk[25].dts, 1000);
    Pictures pictures = DecodePictures(src);
    ASSERT_EQ(pictures.list.size(), 75u);
    const std::vector<TYUVFrame*> ends = {pictures.list[22], pictures.list[23], pictures.list[24], pictures.list[31],
                                          pictures.list[32]};
    TEncodedPackets packets;
    ASSERT_TRUE(remuxer.Encode2H264Packets(ends, packets, 3));
    for (int k = 0; k < packets.Count(); ++k)
        ASSERT_EQ(packets.GetEx(k)->pkt_duration, 1000);

    TSmartTrimParam param;
    param.CopiedPOS = pk[25].pos;
    param.ReEncodeHeadCount = 3;
    param.ReEncodeTailPOS = pk[31].pos;
    param.ReEncodeTailCount = 2;
    const QString out = TempPath("parts.mp4");
    int64_t count = 0;
    ASSERT_TRUE(remuxer.SmartTrim(out, src, "", "", false, false, 25, 0, 0, 0, false, 0, 0, 0, 0, param, packets, "1",
                                  count));
    EXPECT_EQ(count, 2);
    std::vector<int64_t> dts, pts;
    for (const ProbedPacket& p : ProbeFile(out).packets)
        dts.push_back(p.dts), pts.push_back(p.pts);
    const std::vector<int64_t> expected = {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000};
    EXPECT_EQ(dts, expected);
    EXPECT_EQ(pts, expected);

    // Copying stops at the first packet when the tail position is 0; without a tail the count is
    // that of the copied packets.
    param.ReEncodeTailPOS = 0;
    ASSERT_TRUE(remuxer.SmartTrim(out, src, "", "", false, false, 25, 0, 0, 0, false, 0, 0, 0, 0, param, packets, "1",
                                  count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ProbeFile(out).packets.size(), 5u);
    param.ReEncodeTailPOS = pk[31].pos;
    param.ReEncodeTailCount = 0;
    ASSERT_TRUE(remuxer.SmartTrim(out, src, "", "", false, false, 25, 0, 0, 0, false, 0, 0, 0, 0, param, packets, "1",
                                  count));
    EXPECT_EQ(count, 6);
    EXPECT_EQ(ProbeFile(out).packets.size(), 9u);
}

// Two re-encoded entries of 512 ticks and copied B-frame entries whose first has pts 3072 and
// dts 2048: the copied ones move by -1024 in the list itself.
TEST_F(Trim, WrapPacketsShiftsTheCopiedEntries)
{
    const QString src = MakeClip(TrimClip("mp4", true));
    const std::vector<SourcePacket> pk = ProbePositions(src);
    ASSERT_EQ(pk[25].pts - pk[25].dts, 1024);
    Pictures pictures = DecodePictures(src);
    ASSERT_GE(pictures.list.size(), 25u);
    TEncodedPackets packets;
    ASSERT_TRUE(remuxer.Encode2H264Packets({pictures.list[23], pictures.list[24]}, packets, 25));
    ASSERT_EQ(packets.GetEx(0)->pkt_duration, 512);
    const int64_t startPts = pk[25].pts - 3072;
    ASSERT_TRUE(remuxer.ExtractPackets(src, "", "", 0, packets, pk[25].pos, startPts, pk[49].pos));
    ASSERT_EQ(packets.Count(), 27);
    TEncodedPacket* first = nullptr;
    for (int k = 2; k < packets.Count(); ++k)
        if (packets.GetEx(k)->pkt_pos == pk[25].pos)
            first = packets.GetEx(k);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->pkt_dts, 2048);

    const QString out = TempPath("wrap.mp4");
    int64_t count = 0;
    ASSERT_TRUE(remuxer.WrapPackets(src, out, "", true, packets, 2, "9.1", count)) << remuxer.LastError().toStdString();
    EXPECT_EQ(first->pkt_dts, 1024);
    EXPECT_EQ(first->pkt_pts, 2048);
    EXPECT_EQ(count, 27);
    EXPECT_TRUE(DecodesCleanly({"-i", out}));
    EXPECT_EQ(FrameMD5s(out, 0).mid(2), FrameMD5s(src, 0).mid(25, 25));
    ExpectStoredFraming(out, false);
    const QJsonObject tags = FormatTags(out);
    EXPECT_EQ(tags["trim_type"].toString(), "smart");
    EXPECT_EQ(tags["original_start_frame"].toString(), "123");
    EXPECT_EQ(tags["original_end_frame"].toString(), QString::number(pk[49].pos));

    // The same list into a transport stream: start codes throughout.
    const QString ts = TempPath("wrap.ts");
    ASSERT_TRUE(remuxer.WrapPackets(src, ts, "", true, packets, 2, "9.1", count));
    EXPECT_TRUE(DecodesCleanly({"-i", ts}));
    ExpectStoredFraming(ts, true);

    ClipSpec wav;
    wav.container = "wav", wav.videoCodec = "", wav.audioCodec = "pcm_s16le", wav.duration = 0.2;
    EXPECT_FALSE(remuxer.WrapPackets(MakeClip(wav), out, "", false, packets, 2, "1", count));
    EXPECT_EQ(remuxer.LastError(), "Specified stream type not found");
}

// Matroska leaves the first B-frame pictures without dts: the list's entries get them filled
// before they are sorted and shifted, and every packet arrives.
TEST_F(Trim, WrapPacketsFillsMissingDecodingStamps)
{
    const QString src = MakeClip(TrimClip("mkv", true));
    const std::vector<SourcePacket> pk = ProbePositions(src);
    ASSERT_EQ(pk[1].dts, AV_NOPTS_VALUE);
    TEncodedPackets packets;
    ASSERT_TRUE(remuxer.ExtractPackets(src, "", "", 0, packets, 0, 0, pk.back().pos));
    ASSERT_EQ(packets.Count(), int64_t(pk.size()));
    const QString out = TempPath("filled.mkv");
    int64_t count = 0;
    ASSERT_TRUE(remuxer.WrapPackets(src, out, "", true, packets, 0, "9.1", count));
    EXPECT_EQ(count, int64_t(pk.size()));
    for (int k = 0; k < packets.Count(); ++k)
        EXPECT_NE(packets.GetEx(k)->pkt_dts, AV_NOPTS_VALUE) << k;
    EXPECT_TRUE(DecodesCleanly({"-i", out}));
    EXPECT_EQ(FrameMD5s(out, 0), FrameMD5s(src, 0));
}
