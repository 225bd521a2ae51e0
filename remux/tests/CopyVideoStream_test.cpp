// One stream kind copied from several inputs into one file: every input's frames decode as in the
// input, each input follows the previous one's last displayed frame, and H.264 samples are stored
// in the framing the output stream's record names.
#include "uTFFmpegRemuxer.h"

#include "MediaProbe.h"
#include "TestMedia.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <cmath>

using namespace vtest;

// Forwards to a static member of the remuxer so that the rate test can call it directly. It stands
// outside the unnamed namespace because a type inside one belongs to this source file alone, and a
// class in a header could not name it.
struct TRemuxerPrivateAccess {
    static AVRational FrameRateToRational(double rate) { return TFFmpegRemuxer::FrameRateToRational(rate); }
};

namespace {

// The remuxer's log lines and callback messages hold the input's file name, so tests that compare
// them whole need inputs with fixed names.
class CopyVideoStream : public TempDirTest {
protected:
    // The clip under a name of the test's choice (the log shows names).
    QString Named(const ClipSpec& clipSpec, const QString& name)
    {
        const QString path = TempPath(name);
        // QFile::copy does not overwrite, so a file already at that path would make the copy fail.
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(MakeClip(clipSpec), path)) << name.toStdString();
        return path;
    }
};

// A clip of 25 frames unless a test changes the duration. The hue turns the colours, so inputs
// with otherwise equal settings decode to different frames and a join in the wrong order shows in
// the MD5 lists.
ClipSpec Clip(const QString& container, bool bFrames, const QString& hue = "0")
{
    ClipSpec clipSpec;
    clipSpec.container = container, clipSpec.width = 160, clipSpec.height = 120, clipSpec.bFrames = bFrames;
    clipSpec.audioCodec = "";
    // Tests that append to this list keep the hue filter; those that assign a new list replace it.
    clipSpec.extraArgs = {"-vf", "hue=h=" + hue};
    return clipSpec;
}

// One progress callback as received. The defaulted comparison lets a whole sequence of calls be
// checked with one EXPECT_EQ; the callback's first argument is checked where it arrives and is not
// kept.
struct TCall {
    int64_t encoded, frames;
    int index;
    QString msg;
    bool operator==(const TCall&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of TCall. Without it a failed comparison would print raw bytes.
void PrintTo(const TCall& c, std::ostream* os)
{
    *os << c.encoded << "," << c.frames << "," << c.index << "," << c.msg.toStdString();
}

// The video samples as stored, with the stream's record.
struct TSamples {
    QByteArray extradata;
    // Runs parallel to the key flags: index k in both is the same sample. The order is the stored
    // one, which is decoding order and not display order when there are B-frames.
    std::vector<QByteArray> data;
    std::vector<bool> key;
};

// Reads stream 0 without decoding it, so the framing can be checked byte by byte. A file that does
// not open adds a test failure and gives an empty result, which the callers' size checks then stop
// at.
TSamples ReadSamples(const QString& path)
{
    TSamples samples;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return samples;
    }
    ff::InputFormat input(raw);
    // MPEG-TS has no codec record in its header, so the extradata can be filled in only by probing
    // packets; the parameters are therefore read after this call. Probed packets are buffered and
    // still come out of av_read_frame.
    avformat_find_stream_info(input.get(), nullptr);
    const AVCodecParameters* par = input->streams[0]->codecpar;
    // A deep copy, because the parameters belong to the input, which is closed on return.
    samples.extradata = QByteArray(reinterpret_cast<const char*>(par->extradata), par->extradata_size);
    ff::Packet packet = ff::MakePacket();
    // Any negative result ends the loop, a read error as well as the end of the file. The sample
    // counts that the tests assert tell the two apart.
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == 0) {
            samples.data.emplace_back(reinterpret_cast<const char*>(packet->data), packet->size);
            samples.key.push_back(packet->flags & AV_PKT_FLAG_KEY);
        }
        // Packets of other streams hold a reference too, so this runs for every packet read.
        av_packet_unref(packet.get());
    }
    return samples;
}

// H.264 keeps the type in the low five bits, HEVC in the six bits above the lowest one. So 0x67 &
// 0x1f is 7, an H.264 SPS, and 0x42 >> 1 is 33, an HEVC SPS.
int UnitType(uint8_t header, bool hevc)
{
    return hevc ? (header >> 1) & 0x3f : header & 0x1f;
}

// The H.264 (HEVC) unit types of a sample tiled exactly by 4-byte lengths; empty when it is not.
std::vector<int> LengthPrefixedUnits(const QByteArray& sample, bool hevc = false)
{
    std::vector<int> types;
    int at = 0;
    while (at + 4 <= sample.size()) {
        // The length is big-endian. The casts matter where char is signed: a byte such as 0x9A
        // would otherwise extend its sign over the higher bytes.
        const uint32_t n = (uint8_t(sample[at]) << 24) | (uint8_t(sample[at + 1]) << 16)
                           | (uint8_t(sample[at + 2]) << 8) | uint8_t(sample[at + 3]);
        // The loop condition keeps the remainder from going negative before the cast. Start codes
        // are caught here as well: 00 00 00 01 67 64 00 1F AC reads as a unit of length 1, then as
        // length 0x64001FAC, far past the end.
        if (n == 0 || n > uint32_t(sample.size() - at - 4))
            return {};
        types.push_back(UnitType(uint8_t(sample[at + 4]), hevc));
        at += 4 + int(n);
    }
    // One to three bytes left over mean the sample is not tiled. An empty sample also gives an
    // empty list, so callers can take an empty list as a failure.
    return at == sample.size() ? types : std::vector<int>{};
}

// The H.264 (HEVC) unit types of an Annex B sample.
std::vector<int> AnnexBUnits(const QByteArray& sample, bool hevc = false)
{
    std::vector<int> types;
    // Looking for the 3-byte code finds the 4-byte one too: in 00 00 00 01 67 the match is at
    // index 1 and the header at index 4. The bound keeps the header byte inside the sample.
    for (int at = 0; at + 3 < sample.size(); ++at)
        if (sample[at] == 0 && sample[at + 1] == 0 && sample[at + 2] == 1) {
            types.push_back(UnitType(uint8_t(sample[at + 3]), hevc));
            at += 3;
        }
    return types;
}

bool Contains(const std::vector<int>& v, int x)
{
    return std::find(v.begin(), v.end(), x) != v.end();
}

// Packets come in decoding order, where B-frames make the pts jump back and forth. Sorting gives
// display order, so neighbours can be compared for gaps and overlaps.
std::vector<int64_t> SortedPts(const QString& path)
{
    std::vector<int64_t> pts;
    for (const ProbedPacket& p : ProbeFile(path).PacketsOf(0))
        pts.push_back(p.pts);
    std::sort(pts.begin(), pts.end());
    return pts;
}

// Each file is decoded on its own and the lists are put end to end, which is what a lossless join
// of the same files must decode to.
QStringList Frames(const QStringList& paths)
{
    QStringList all;
    for (const QString& p : paths)
        all += FrameMD5s(p, 0);
    return all;
}

// Inexact rates must snap to the NTSC fractions: 30000/1001 is 29.97003, not 29.97000001.
// Numerator and denominator are compared separately, so 12.5 has to come out reduced as 25/2, and
// NaN gives 0/0.
TEST(CopyVideoStreamRates, FrameRateToRational)
{
    const struct {
        double rate;
        AVRational fraction;
    } cases[] = {{29.97000001, {30000, 1001}}, {23.976, {24000, 1001}}, {25, {25, 1}},
                 {12.5, {25, 2}},             {std::nan(""), {0, 0}}};
    for (const auto& c : cases) {
        const AVRational r = TRemuxerPrivateAccess::FrameRateToRational(c.rate);
        EXPECT_EQ(r.num, c.fraction.num) << c.rate;
        EXPECT_EQ(r.den, c.fraction.den) << c.rate;
    }
}

TEST_F(CopyVideoStream, StreamTypeAndInputErrors)
{
    TFFmpegRemuxer none(TempPath("none.mp4"));
    EXPECT_FALSE(none.CopyVideoStream(scVideoOnly));

    TFFmpegRemuxer all(TempPath("all.mp4"));
    all.AddInput(MakeClip(Clip("mp4", false)), "", "", 0);
    EXPECT_FALSE(all.CopyVideoStream(scAll));
    EXPECT_EQ(all.LastError(), "Undefined stream type");
    // The stream type is refused before an output file is created.
    EXPECT_FALSE(QFile::exists(TempPath("all.mp4")));

    TFFmpegRemuxer missing(TempPath("missing.mp4"));
    missing.AddInput(TempPath("no-such-file.mp4"), "", "", 0);
    EXPECT_FALSE(missing.CopyVideoStream(scVideoOnly));
    EXPECT_EQ(missing.LastError(), "Failed to open input file format context");
    // Even when no input could be opened, the summary line is written, counting the one input and
    // zeros for the rest.
    EXPECT_EQ(missing.Log(), QStringList{"Files:1|0|0|0|0|0|0"});

    TFFmpegRemuxer noMuxer(TempPath("out.nosuchformat"));
    noMuxer.AddInput(MakeClip(Clip("mp4", false)), "", "", 0);
    // An extension without a muxer ends in an exception, unlike the failures above, which return
    // false. LastError is still set, with a text of its own.
    try {
        noMuxer.CopyVideoStream(scVideoOnly);
        ADD_FAILURE() << "no exception";
    } catch (const ERemuxError& e) {
        EXPECT_EQ(e.Message(), "Could not create output context.");
    }
    EXPECT_EQ(noMuxer.LastError(), "CopyStream: Failed to allocate output context");
}

TEST_F(CopyVideoStream, AudioOnlySkipsTheInputWithoutAudio)
{
    ClipSpec withAudio = Clip("mp4", false);
    withAudio.audioCodec = "aac";
    ClipSpec silent = Clip("mp4", false, "90");
    const QStringList inputs = {Named(withAudio, "a.mp4"), Named(silent, "silent.mp4"), Named(withAudio, "c.mp4")};

    std::vector<TCall> calls;
    TFFmpegRemuxer remuxer(
        TempPath("audio.m4a"),
        [&](void* param, int64_t encoded, int64_t frames, int index, const QString& msg) {
            EXPECT_EQ(param, &calls);
            calls.push_back({encoded, frames, index, msg});
        },
        &calls);
    for (const QString& in : inputs)
        remuxer.AddInput(in, "", "", 0);
    ASSERT_TRUE(remuxer.CopyVideoStream(scAudioOnly));
    // The skipped input leaves its message behind although the call succeeds, so a non-empty
    // LastError does not mean failure here.
    EXPECT_EQ(remuxer.LastError(), "Specified stream type not found");

    const ProbedFile source = ProbeFile(inputs[0]);
    // Audio is stream 1 in these inputs, after the video.
    const std::vector<ProbedPacket> packets = source.PacketsOf(1);
    const int64_t n = int64_t(packets.size());
    // The first input's length, measured from its first dts to the latest end of a packet. Packets
    // at -1024, 0 and 1024, each 1024 long, give 1024 + 1024 + 1024 = 3072, and that is where the
    // next written input starts.
    int64_t end = 0;
    for (const ProbedPacket& p : packets)
        end = std::max(end, p.pts - packets[0].dts + p.duration);
    // The index is the input's place in the list, so the third input is logged as 2 although it is
    // the second one written. The summary counts the skipped input too.
    const QStringList expectedLog = {
        QString("0|a.mp4|0|%1|%1|0").arg(n),
        QString("2|c.mp4|%1|%2|%2|0").arg(end).arg(n),
        QString("Files:3|%1|%1|0|1|44100|%2").arg(2 * n).arg(2 * end),
    };
    EXPECT_EQ(remuxer.Log(), expectedLog);
    // A call comes before each written input, with the packets written so far as its second
    // number, and one more at the end with the total in both numbers and index 0.
    const std::vector<TCall> expectedCalls = {
        {0, 0, 0, "Writing a.mp4"}, {0, n, 2, "Writing c.mp4"}, {2 * n, 2 * n, 0, "Completed"}};
    EXPECT_EQ(calls, expectedCalls);

    const ProbedFile out = ProbeFile(TempPath("audio.m4a"));
    ASSERT_EQ(out.streams.size(), 1u);
    EXPECT_EQ(out.streams[0].mediaType, "audio");
    ASSERT_EQ(int64_t(out.packets.size()), 2 * n);
    // The modulo wraps to the source's first packet where the second copy starts; equal MD5s show
    // that the packets were copied without change.
    for (size_t k = 0; k < out.packets.size(); ++k)
        EXPECT_EQ(out.packets[k].md5, packets[k % packets.size()].md5) << k;

    // Without a callback nothing is called.
    TFFmpegRemuxer quiet(TempPath("quiet.m4a"));
    quiet.AddInput(inputs[0], "", "", 0);
    EXPECT_TRUE(quiet.CopyVideoStream(scAudioOnly));
}

TEST_F(CopyVideoStream, SecondAviInputFollowsTheFirst)
{
    ClipSpec avi = Clip("avi", false);
    avi.videoCodec = "mpeg4";
    avi.duration = 4;
    const QString first = Named(avi, "one.avi");
    avi.extraArgs = {"-vf", "hue=h=90"};
    const QString second = Named(avi, "two.avi");

    TFFmpegRemuxer remuxer(TempPath("joined.avi"));
    remuxer.AddInput(first, "", "", 0);
    remuxer.AddInput(second, "", "", 0);
    ASSERT_TRUE(remuxer.CopyVideoStream(scVideoOnly));
    // 4 s at 25 per second are 100 frames, so the second input starts at 100 in units of 1/25 s
    // and the joined length is 200.
    const QStringList expectedLog = {"0|one.avi|0|100|100|0", "1|two.avi|100|100|100|0", "Files:2|200|200|0|1|25|200"};
    EXPECT_EQ(remuxer.Log(), expectedLog);
    // Exactly 0 to 199: a gap, an overlap or a repeated time at the join would break the sequence.
    std::vector<int64_t> expectedPts(200);
    for (int k = 0; k < 200; ++k)
        expectedPts[k] = k;
    EXPECT_EQ(SortedPts(TempPath("joined.avi")), expectedPts);
    EXPECT_EQ(FrameMD5s(TempPath("joined.avi"), 0), Frames({first, second}));
}

// B-frame inputs (and Matroska ones whose first packets lack a dts) join without gap, overlap or
// lost frame, and the samples are stored in the framing of the output stream's record.
void JoinBFrameInputs(const QString& folder, const QStringList& containers)
{
    const QStringList hues = {"0", "120", "240"};
    QStringList inputs;
    for (int k = 0; k < 3; ++k)
        inputs << MakeClip(Clip(containers[k], true, hues[k]));
    const QStringList expectedFrames = Frames(inputs);
    ASSERT_EQ(expectedFrames.size(), 75);
    for (const QString ext : {"ts", "mp4", "mkv"}) {
        SCOPED_TRACE(containers.join(',').toStdString() + " into " + ext.toStdString());
        const QString out = folder + "/joined." + ext;
        TFFmpegRemuxer remuxer(out);
        for (const QString& in : inputs)
            remuxer.AddInput(in, "", "", 2);
        ASSERT_TRUE(remuxer.CopyVideoStream(scVideoOnly));
        // One line per input and the summary.
        ASSERT_EQ(remuxer.Log().size(), 4);
        EXPECT_TRUE(remuxer.Log()[3].startsWith("Files:3|75|75|0|")) << remuxer.Log()[3].toStdString();

        EXPECT_EQ(FrameMD5s(out, 0), expectedFrames);
        const std::vector<int64_t> pts = SortedPts(out);
        ASSERT_EQ(pts.size(), 75u);
        const ProbedStream stream = ProbeFile(out, false).streams[0];
        // One frame in ticks of the output stream: 3600 at 1/90000, 40 at 1/1000. The check below
        // allows one tick of rounding and covers the joins at 25 and 50.
        const int64_t frame = av_rescale_q(1, AVRational{1, 25}, stream.timeBase);
        for (size_t k = 1; k < pts.size(); ++k)
            EXPECT_NEAR(pts[k] - pts[k - 1], frame, 1) << k;
        EXPECT_TRUE(RunFFmpeg({"-v", "error", "-i", out, "-f", "null", "-"}).standardError.isEmpty());

        const TSamples samples = ReadSamples(out);
        ASSERT_EQ(samples.data.size(), 75u);
        if (ext == "ts") {
            // The explicit lengths are needed: without them QByteArray would stop at the first
            // zero and be empty, and every sample starts with an empty array.
            for (int k = 0; k < 75; ++k)
                EXPECT_TRUE(samples.data[k].startsWith(QByteArray("\0\0\1", 3))
                            || samples.data[k].startsWith(QByteArray("\0\0\0\1", 4)))
                    << k;
            // These are the first samples of the three inputs. Each must hold an SPS (7) and a PPS
            // (8), as MPEG-TS has no other place to keep them.
            for (int k : {0, 25, 50}) {
                const std::vector<int> units = AnnexBUnits(samples.data[k]);
                EXPECT_TRUE(Contains(units, 7) && Contains(units, 8)) << k;
            }
        } else {
            ASSERT_FALSE(samples.extradata.isEmpty());
            EXPECT_EQ(samples.extradata[0], 1);  // avcC
            for (int k = 0; k < 75; ++k)
                EXPECT_FALSE(LengthPrefixedUnits(samples.data[k]).empty()) << k;
        }
    }
}

TEST_F(CopyVideoStream, BFrameMp4InputsJoinSeamlesslyInTheOutputsFraming)
{
    JoinBFrameInputs(TempPath(), {"mp4", "mp4", "mp4"});
}

TEST_F(CopyVideoStream, BFrameMkvInputsWithoutFirstDtsJoinSeamlessly)
{
    JoinBFrameInputs(TempPath(), {"mkv", "mkv", "mkv"});
}

TEST_F(CopyVideoStream, MixedMp4AndTsInputsJoinSeamlessly)
{
    // With start codes in the middle input and lengths in the others, each output container gets
    // at least one input whose framing has to be converted.
    JoinBFrameInputs(TempPath(), {"mp4", "ts", "mp4"});
}

// Inputs whose parameter sets differ: every key frame of the second carries its own.
TEST_F(CopyVideoStream, InputsWithOtherParameterSetsCarryThemOnKeyFrames)
{
    ClipSpec baseline = Clip("mp4", false);
    baseline.extraArgs << "-profile:v" << "baseline";
    ClipSpec high = Clip("mp4", false, "180");
    high.extraArgs << "-profile:v" << "high" << "-x264-params" << "ref=3:cabac=1";
    const QStringList inputs = {MakeClip(baseline), MakeClip(high)};
    // With equal sets the test would pass without showing anything.
    ASSERT_NE(ReadSamples(inputs[0]).extradata, ReadSamples(inputs[1]).extradata);
    for (const QString ext : {"mp4", "mkv"}) {
        SCOPED_TRACE(ext.toStdString());
        const QString out = TempPath("sets." + ext);
        TFFmpegRemuxer remuxer(out);
        for (const QString& in : inputs)
            remuxer.AddInput(in, "", "", 0);
        ASSERT_TRUE(remuxer.CopyVideoStream(scVideoOnly));
        EXPECT_EQ(FrameMD5s(out, 0), Frames(inputs));
        const TSamples samples = ReadSamples(out);
        ASSERT_EQ(samples.data.size(), 50u);
        // The record remains that of the first input, so the second input's sets can reach a
        // decoder only inside the samples.
        EXPECT_EQ(samples.extradata, ReadSamples(inputs[0]).extradata);
        for (int k = 25; k < 50; ++k) {
            const std::vector<int> units = LengthPrefixedUnits(samples.data[k]);
            ASSERT_FALSE(units.empty()) << k;
            if (samples.key[k]) {
                EXPECT_TRUE(Contains(units, 7) && Contains(units, 8)) << k;
            }
        }
    }
}

TEST_F(CopyVideoStream, HevcInputsInBothFramings)
{
    ClipSpec hevc = Clip("mp4", true);
    hevc.videoCodec = "libx265";
    // Made before the settings change below, so the first input is MP4 with length-prefixed units
    // and the second is MPEG-TS with start codes.
    const QString first = MakeClip(hevc);
    hevc.extraArgs = {"-vf", "hue=h=120"};
    hevc.container = "ts";
    const QStringList inputs = {first, MakeClip(hevc)};
    const QStringList expectedFrames = Frames(inputs);
    ASSERT_EQ(expectedFrames.size(), 50);
    for (const QString ext : {"ts", "mp4"}) {
        SCOPED_TRACE(ext.toStdString());
        const QString out = TempPath("hevc." + ext);
        TFFmpegRemuxer remuxer(out);
        for (const QString& in : inputs)
            remuxer.AddInput(in, "", "", 0);
        ASSERT_TRUE(remuxer.CopyVideoStream(scVideoOnly));
        EXPECT_EQ(FrameMD5s(out, 0), expectedFrames);
        const TSamples samples = ReadSamples(out);
        ASSERT_EQ(samples.data.size(), 50u);
        if (ext == "ts") {
            for (int k : {0, 25}) {
                const std::vector<int> units = AnnexBUnits(samples.data[k], true);
                // HEVC needs three sets at the start of each input: VPS (32), SPS (33) and PPS
                // (34).
                EXPECT_TRUE(Contains(units, 32) && Contains(units, 33) && Contains(units, 34)) << k;
            }
        } else {
            ASSERT_FALSE(samples.extradata.isEmpty());
            EXPECT_EQ(samples.extradata[0], 1);  // hvcC
            for (int k = 0; k < 50; ++k)
                EXPECT_FALSE(LengthPrefixedUnits(samples.data[k], true).empty()) << k;
        }
    }

    // An input of another codec is left out rather than stored under the first one's record.
    TFFmpegRemuxer mixed(TempPath("mixed.mp4"));
    const QString h264 = MakeClip(Clip("mp4", true));
    mixed.AddInput(h264, "", "", 0);
    mixed.AddInput(first, "", "", 0);
    ASSERT_TRUE(mixed.CopyVideoStream(scVideoOnly));
    EXPECT_EQ(mixed.LastError(), "Codec differs from the output stream's");
    // One line for the input that was copied and the summary; the input left out gets no line.
    EXPECT_EQ(mixed.Log().size(), 2);
    EXPECT_EQ(FrameMD5s(TempPath("mixed.mp4"), 0), FrameMD5s(h264, 0));
}

}  // namespace
