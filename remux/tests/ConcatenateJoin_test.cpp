// The three joins beside `ffmpeg -f concat -c copy`: the same decoded frames end to end, display
// stamps one frame apart across every join, no decoder complaint, and samples stored in the
// framing the output's record implies, whatever framing each input used.
#include "uTFFmpegRemuxer.h"

#include "ConcatTestMedia.h"
#include "MediaProbe.h"
#include "uExtraDataHandler.h"

#include <QFileInfo>

#include <algorithm>
#include <tuple>

using namespace vtest;
using namespace concattest;

namespace {

struct TJoinResult {
    bool ok = false;
    int64_t failed = -1;
    QStringList log;
};

TJoinResult Join(Op op, const QStringList& inputs, const QString& out, const QStringList& force = {})
{
    TJoinResult r;
    TFFmpegRemuxer remuxer(out, [&](void*, int64_t, int64_t, int failed, const QString& msg) {
        if (msg == "Completed")
            r.failed = failed;
    });
    for (int i = 0; i < inputs.size(); ++i)
        remuxer.AddInput(inputs[i], force.value(i), "", 0);
    r.ok = op == Op::Simple ? remuxer.ConcatenateSimple(false, false)
           : op == Op::Ex   ? remuxer.ConcatenateEx(false, false)
                            : remuxer.ConcatenateVideos(0);
    r.log = remuxer.Log();
    return r;
}

QStringList JoinedFrames(const QStringList& inputs)
{
    QStringList all;
    for (const QString& in : inputs)
        all << FrameMD5s(in, 0);
    return all;
}

QString FFmpegConcat(const QStringList& inputs, const QString& folder, const QString& ext)
{
    QByteArray list;
    for (const QString& in : inputs)
        list += "file '" + in.toUtf8() + "'\n";
    WriteFile(folder + "/list.txt", list);
    const QString out = folder + "/ffmpeg." + ext;
    const ProcessResult r = RunFFmpeg({"-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", folder + "/list.txt",
                                       "-map", "0:v", "-c", "copy", out});
    EXPECT_EQ(r.exitCode, 0) << r.standardError.toStdString();
    return out;
}

// Display stamps one frame apart from first to last: no duplicate, no gap at a join.
void ExpectEvenDisplaySteps(const TStoredVideo& v, const std::string& what)
{
    std::vector<int64_t> pts;
    for (const TSample& s : v.samples)
        pts.push_back(s.pts);
    std::sort(pts.begin(), pts.end());
    const int64_t frame = av_rescale_q(1, AVRational{1, 25}, v.timeBase);
    for (size_t i = 1; i < pts.size(); ++i)
        ASSERT_EQ(pts[i] - pts[i - 1], frame) << what << " at sample " << i;
}

// MP4/Matroska: a record and samples tiled by 4-byte lengths. TS: every sample starts with a start
// code and each input's first sample carries SPS and PPS.
void ExpectStoredFraming(const TStoredVideo& v, bool annexB, int perInput, const std::string& what)
{
    if (!annexB) {
        ASSERT_FALSE(v.extradata.empty()) << what;
        EXPECT_EQ(v.extradata[0], 1) << what << ": the record is not avcC/hvcC";
    }
    for (size_t i = 0; i < v.samples.size(); ++i) {
        const TSample& s = v.samples[i];
        bool tiled = false;
        const auto units = Units(s.bytes, annexB, &tiled);
        if (annexB) {
            ASSERT_TRUE(nal::StartsWithStartCode(s.bytes.data(), s.bytes.size())) << what << " sample " << i;
        } else {
            ASSERT_TRUE(tiled) << what << " sample " << i << " is not tiled by lengths";
        }
        // The TS muxer writes delimiters of its own; the others never get one.
        for (const auto& u : units) {
            if (!annexB) {
                EXPECT_NE(KindOf(v.codec, u), TUnitKind::Delimiter) << what << ": delimiter kept in sample " << i;
            }
        }
        if (annexB && perInput > 0 && i % size_t(perInput) == 0) {
            bool vps = v.codec != AV_CODEC_ID_HEVC, sps = false, pps = false;
            for (const auto& u : units) {
                const TUnitKind k = KindOf(v.codec, u);
                vps |= k == TUnitKind::Vps, sps |= k == TUnitKind::Sps, pps |= k == TUnitKind::Pps;
            }
            EXPECT_TRUE(vps && sps && pps) << what << ": input's first sample " << i << " lacks its parameter sets";
        }
    }
}

class ConcatenateJoin : public TempDirTest {};

// The input sets: B-frame H.264 from MP4; from Matroska, which leaves the decoding stamps of the
// first B-frame pictures out; MP4, TS, MP4, where the TS input brings Annex B samples with
// delimiters between two length-prefixed inputs; and HEVC from MP4, TS and Matroska.
enum class InputSet { Mp4, Mkv, Mixed, Hevc };

QStringList Inputs(InputSet set)
{
    switch (set) {
    case InputSet::Mp4: return {MakeClip(BClip("mp4", 0)), MakeClip(BClip("mp4", 120)), MakeClip(BClip("mp4", 240))};
    case InputSet::Mkv: return {MakeClip(BClip("mkv", 0)), MakeClip(BClip("mkv", 120)), MakeClip(BClip("mkv", 240))};
    case InputSet::Mixed: return {MakeClip(BClip("mp4", 0)), MakeClip(BClip("ts", 120)), MakeClip(BClip("mp4", 240))};
    case InputSet::Hevc:
        return {MakeClip(BClip("mp4", 0, 160, 120, "libx265")), MakeClip(BClip("ts", 120, 160, 120, "libx265")),
                MakeClip(BClip("mkv", 240, 160, 120, "libx265"))};
    }
    return {};
}

std::string SetName(InputSet set)
{
    return set == InputSet::Mp4 ? "Mp4" : set == InputSet::Mkv ? "Mkv" : set == InputSet::Mixed ? "Mixed" : "Hevc";
}

// One join of one input set into each container it writes: frames equal the inputs' end to end,
// the stamps and the stored framing are right, and ffmpeg decodes it without a complaint.
class ConcatenateJoinEach : public TempDirTest, public ::testing::WithParamInterface<std::tuple<InputSet, Op>> {};

TEST_P(ConcatenateJoinEach, FramesStampsAndFraming)
{
    const auto [set, op] = GetParam();
    const QStringList inputs = Inputs(set);
    const QStringList expected = JoinedFrames(inputs);
    ASSERT_EQ(expected.size(), 75);
    QStringList containers = {"mp4", "mkv"};
    if (op == Op::Ex)
        containers << "ts";
    for (const QString& ext : containers) {
        const std::string what = std::string(Name(op)) + " into " + ext.toStdString();
        const QString out = TempPath("out." + ext);
        const TJoinResult r = Join(op, inputs, out);
        ASSERT_TRUE(r.ok) << what;
        EXPECT_EQ(r.failed, 0) << what;
        EXPECT_EQ(FrameMD5s(out, 0), expected) << what;
        const ProcessResult check = RunFFmpeg({"-v", "error", "-i", out, "-f", "null", "-"});
        EXPECT_TRUE(check.standardError.trimmed().isEmpty()) << what << ": " << check.standardError.toStdString();
        const TStoredVideo v = ReadStoredVideo(out);
        ASSERT_EQ(v.samples.size(), 75u) << what;
        ExpectEvenDisplaySteps(v, what);
        ExpectStoredFraming(v, ext == "ts", op == Op::Ex ? 25 : 0, what);
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, ConcatenateJoinEach,
                         ::testing::Combine(::testing::Values(InputSet::Mp4, InputSet::Mkv, InputSet::Mixed, InputSet::Hevc),
                                            ::testing::Values(Op::Simple, Op::Ex, Op::Videos)),
                         [](const auto& info) {
                             return SetName(std::get<0>(info.param)) + "_" + Name(std::get<1>(info.param));
                         });

// ffmpeg's own concatenation of the same inputs gives the same frames: the reference the joins
// above are held to. (With the mixed HEVC inputs ffmpeg copies the TS input's Annex B samples
// under the hvcC record and a decoder sees broken units, so that set has the inputs alone.)
class ConcatenateJoinFFmpeg : public TempDirTest, public ::testing::WithParamInterface<InputSet> {};

TEST_P(ConcatenateJoinFFmpeg, GivesTheInputsFramesToo)
{
    const QStringList inputs = Inputs(GetParam());
    const QStringList expected = JoinedFrames(inputs);
    for (const QString ext : {"mp4", "mkv", "ts"})
        EXPECT_EQ(FrameMD5s(FFmpegConcat(inputs, TempPath(), ext), 0), expected) << "ffmpeg concat into " << ext.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Sets, ConcatenateJoinFFmpeg, ::testing::Values(InputSet::Mp4, InputSet::Mkv, InputSet::Mixed),
                         [](const auto& info) { return SetName(info.param); });

// Inputs of another size: each input's own SPS/PPS travel with its key samples, so every frame
// decodes as in its input.
TEST_F(ConcatenateJoin, InputsWithOtherParameterSetsCarryTheirOwn)
{
    const QString a = MakeClip(BClip("mp4", 0)), b = MakeClip(BClip("mp4", 120, 176, 144));
    const QStringList inputs = {a, b};
    const QStringList expected = JoinedFrames(inputs);
    TExtraDataHandler setsA, setsB;
    const TStoredVideo va = ReadStoredVideo(a), vb = ReadStoredVideo(b);
    setsA.Parse(va.extradata.data(), int(va.extradata.size()), ctAVC);
    setsB.Parse(vb.extradata.data(), int(vb.extradata.size()), ctAVC);
    ASSERT_EQ(setsA.SPSCount(), 1);
    ASSERT_NE(setsA.SPSs[0], setsB.SPSs[0]);
    for (Op op : {Op::Simple, Op::Ex, Op::Videos})
        for (const QString ext : {"mp4", "mkv"}) {
            const std::string what = std::string(Name(op)) + " into " + ext.toStdString();
            const QString out = TempPath("sets." + ext);
            QFile::remove(out);
            ASSERT_TRUE(Join(op, inputs, out).ok) << what;
            EXPECT_EQ(FrameMD5s(out, 0), expected) << what;
            const TStoredVideo v = ReadStoredVideo(out);
            ASSERT_EQ(v.samples.size(), 50u) << what;
            bool secondInputHasSets = false;
            for (size_t i = 0; i < v.samples.size(); ++i) {
                const auto units = Units(v.samples[i].bytes, false);
                const auto& own = i < 25 ? setsA : setsB;
                bool sps = false, foreign = false;
                for (const auto& u : units)
                    if (H264Type(u) == 7) {
                        sps = true;
                        foreign |= u != own.SPSs[0];
                    }
                EXPECT_FALSE(foreign) << what << ": sample " << i << " carries the other input's SPS";
                if (i == 25)
                    secondInputHasSets = sps;
                // The video join puts the sets in front of every key sample.
                if (op == Op::Videos && v.samples[i].key) {
                    EXPECT_TRUE(sps) << what << ": key sample " << i << " without SPS";
                }
            }
            EXPECT_TRUE(secondInputHasSets) << what;
        }
}

// Pictures of four slices keep every slice, also from an MP4 whose writer stored Annex B samples
// under an avcC record.
TEST_F(ConcatenateJoin, EverySliceIsKept)
{
    ClipSpec clipSpec = BClip("h264", 60);
    clipSpec.bFrames = false;
    clipSpec.extraArgs << "-x264-params" << "slices=4";
    const QString raw = MakeClip(clipSpec);
    clipSpec.container = "mp4";
    const QString proper = MakeClip(clipSpec);

    // libavformat stores samples as given when the record is avcC.
    const QString mixed = TempPath("annexb-under-avcc.mp4");
    {
        const TStoredVideo rec = ReadStoredVideo(proper);
        const TStoredVideo samples = ReadStoredVideo(raw, "h264");
        AVFormatContext* o = nullptr;
        ASSERT_GE(avformat_alloc_output_context2(&o, nullptr, nullptr, mixed.toUtf8().constData()), 0);
        ff::OutputFormat out(o);
        AVStream* st = avformat_new_stream(o, nullptr);
        st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        st->codecpar->codec_id = AV_CODEC_ID_H264;
        st->codecpar->width = 160, st->codecpar->height = 120;
        st->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(rec.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::copy(rec.extradata.begin(), rec.extradata.end(), st->codecpar->extradata);
        st->codecpar->extradata_size = int(rec.extradata.size());
        st->time_base = AVRational{1, 25};
        ASSERT_GE(avio_open(&o->pb, mixed.toUtf8().constData(), AVIO_FLAG_WRITE), 0);
        ASSERT_GE(avformat_write_header(o, nullptr), 0);
        for (size_t i = 0; i < samples.samples.size(); ++i) {
            ff::Packet p = ff::MakePacket();
            ASSERT_GE(av_new_packet(p.get(), int(samples.samples[i].bytes.size())), 0);
            std::copy(samples.samples[i].bytes.begin(), samples.samples[i].bytes.end(), p->data);
            p->pts = p->dts = av_rescale_q(int64_t(i), AVRational{1, 25}, st->time_base);
            p->duration = av_rescale_q(1, AVRational{1, 25}, st->time_base);
            p->flags = samples.samples[i].key ? AV_PKT_FLAG_KEY : 0;
            ASSERT_GE(av_write_frame(o, p.get()), 0);
        }
        ASSERT_GE(av_write_trailer(o), 0);
        const TStoredVideo check = ReadStoredVideo(mixed);
        ASSERT_FALSE(check.samples.empty());
        ASSERT_TRUE(nal::StartsWithStartCode(check.samples[0].bytes.data(), check.samples[0].bytes.size()));
    }

    struct Row {
        QStringList inputs, force;
    };
    const Row rows[] = {{{raw, raw}, {"h264", "h264"}}, {{mixed, proper}, {}}};
    for (const Row& row : rows)
        for (const QString ext : {"mp4", "mkv"}) {
            const std::string what = QFileInfo(row.inputs[0]).fileName().toStdString() + " into " + ext.toStdString();
            const QString out = TempPath("slices." + ext);
            QFile::remove(out);
            ASSERT_TRUE(Join(Op::Videos, row.inputs, out, row.force).ok) << what;
            const TStoredVideo v = ReadStoredVideo(out);
            ASSERT_EQ(v.samples.size(), 50u) << what;
            for (size_t i = 0; i < v.samples.size(); ++i) {
                bool tiled = false;
                int slices = 0;
                for (const auto& u : Units(v.samples[i].bytes, false, &tiled))
                    slices += H264Type(u) == 1 || H264Type(u) == 5;
                EXPECT_TRUE(tiled) << what << " sample " << i;
                EXPECT_EQ(slices, 4) << what << " sample " << i;
            }
            QStringList expected = FrameMD5s(proper, 0);
            expected += expected;
            EXPECT_EQ(FrameMD5s(out, 0), expected) << what;
        }
}

}  // namespace
