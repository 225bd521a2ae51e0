// The re-wrap's named cases: framing and parameter sets of copied H.264, audio re-encoded into
// whole frames at rates the encoders take, stream selection and progress, repeated stamps, a full
// disk; opening DAV, "IMKH" and AVI files whose codec FFmpeg cannot tell; and Rebuild.
#include "uTFFmpegRemuxer.h"
#include "uTFFmpegRemuxerRewrap.h"

#include "MediaProbe.h"
#include "NalTestMedia.h"
#include "RewrapTestMedia.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstdlib>

using namespace vtest;

namespace {

// Exercises TFFmpegRemuxer and the rewrap functions on small clips made by ffmpeg, writing into a
// temporary folder and judging each result by reading it back. Pictures of copied video are
// compared as decoded frame digests, since its bytes change with the container's framing. Packet
// times, stream kinds, sample rates and progress messages are compared as values. The opening
// tests disguise known clips, by name, by leading bytes or by a changed codec tag, and check which
// demuxer and codec come out. Rebuild is fed one numbered file per packet.
class Rewrap : public TempDirTest {};

// Splits at start codes, so it suits Annex B data and not length-prefixed samples. The H.264 unit
// type is taken from the first byte of each unit.
bool HasUnit(const QByteArray& packet, int type)
{
    for (const nal::TUnitSpan& u : nal::SplitAnnexB(Bytes(packet), size_t(packet.size())))
        if (nal::H264Type(u.data[0]) == type)
            return true;
    return false;
}

TEST_F(Rewrap, Mp4ToTsCarriesParameterSetsBehindStartCodes)
{
    const QString out = TempPath("out.ts");
    // An empty selection takes the video and the audio. This input has B-frames, so its packets
    // are not in display order.
    ASSERT_TRUE(TFFmpegRemuxer().RewrapFile(RewrapInput("mp4-h264-aac"), "", out, {}, ""));
    QByteArray extradata;
    std::vector<bool> keys;
    const std::vector<QByteArray> packets = StreamPackets(out, "video", &extradata, &keys);
    ASSERT_FALSE(packets.empty());
    EXPECT_TRUE(nal::StartsWithStartCode(Bytes(extradata), size_t(extradata.size())));
    // Types 7 and 8 are the sequence and picture parameter sets, without which no H.264 slice can
    // be decoded.
    EXPECT_TRUE(HasUnit(extradata, 7) && HasUnit(extradata, 8));
    int keyCount = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_TRUE(nal::StartsWithStartCode(Bytes(packets[i]), size_t(packets[i].size()))) << i;
        // A player may join a transport stream at any key frame, so the sets must stand in each
        // key packet and not just in the extradata.
        if (keys[i]) {
            ++keyCount;
            EXPECT_TRUE(HasUnit(packets[i], 7) && HasUnit(packets[i], 8)) << "key packet " << i;
        }
    }
    // Key frames at 0, 12 and 24 would give three. Asking for at least two proves that the check
    // inside the loop also ran past the first packet.
    EXPECT_GE(keyCount, 2);  // 25 frames, a key frame every 12
}

TEST_F(Rewrap, TsToMp4GetsAnAvcCAndLengthPrefixedSamples)
{
    const QString out = TempPath("out.mp4");
    ASSERT_TRUE(TFFmpegRemuxer().RewrapFile(RewrapInput("ts-h264-mp2"), "", out, {}, ""));
    QByteArray extradata;
    const std::vector<QByteArray> packets = StreamPackets(out, "video", &extradata);
    ASSERT_GT(extradata.size(), 6);
    // An avcC record starts with its version, 1, while Annex B extradata would start with a zero
    // byte.
    EXPECT_EQ(uint8_t(extradata[0]), 1);
    // One second at 25 frames a second: no frame may be lost, or split over two packets, on the
    // way from TS.
    ASSERT_EQ(packets.size(), 25u);
    for (const QByteArray& p : packets) {
        std::vector<nal::TUnitSpan> units;
        // The 4 is the width of the length field in bytes, and the lengths must account for the
        // packet.
        EXPECT_TRUE(nal::SplitLengthPrefixed(Bytes(p), size_t(p.size()), 4, units));
        EXPECT_FALSE(units.empty());
    }
    EXPECT_EQ(FrameMD5s(out, 0), FrameMD5s(RewrapInput("ts-h264-mp2"), 0));
}

// Mono s16 samples of the output's first audio stream, decoded by ffmpeg.
std::vector<int16_t> DecodedAudio(const QString& path)
{
    // Mixing down to one channel makes neighbouring values neighbouring instants, which the search
    // for silent runs relies on.
    const ProcessResult r = RunFFmpeg({"-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1", "-f", "s16le", "-"});
    // The division drops an odd last byte, and the copy below takes its length from the vector, so
    // it stays inside both buffers.
    std::vector<int16_t> samples(size_t(r.standardOutput.size()) / 2);
    memcpy(samples.data(), r.standardOutput.constData(), samples.size() * 2);
    return samples;
}

TEST_F(Rewrap, AudioReencodedInWholeFramesAtRatesTheEncodersTake)
{
    struct Row {
        const char* input;
        const char* ext;
        const char* codec;
        int rate;
    };
    // Opus cannot be coded at 44100 Hz, so the WebM row expects 48000, while AAC takes both rates.
    const Row rows[] = {{"ts-h264-mp2", "mp4", "aac", 44100},
                        {"mp4-h264-aac", "webm", "opus", 48000},
                        {"mkv-h264-opus", "mp4", "aac", 48000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.input) + " -> " + row.ext);
        const QString out = TempPath(QString("out-%1.%2").arg(row.input, row.ext));
        // Selecting "a" leaves the video out, so exactly one stream is expected below.
        ASSERT_TRUE(TFFmpegRemuxer().RewrapFile(RewrapInput(row.input), "a", out, {}, ""));
        const std::vector<ProbedOutStream> got = ProbeOutput(out);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].codec, row.codec);
        EXPECT_EQ(got[0].sampleRate, row.rate);
        // The sine has no silent run: a frame filled up with silence would leave one.
        const std::vector<int16_t> s = DecodedAudio(out);
        ASSERT_GT(s.size(), size_t(row.rate / 2));
        int run = 0, longest = 0;
        // Both ends are skipped because encoder delay and the padding of the last frame may be
        // silent there. The size check above keeps this range from being empty.
        for (size_t i = 4096; i + 4096 < s.size(); ++i) {
            // One louder sample resets the run. An MP2 frame gives 1152 samples and an AAC frame
            // takes 1024; if the 128 left over were padded to a whole frame, 896 silent samples
            // would follow, far above the limit of 16.
            run = std::abs(s[i]) <= 8 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        EXPECT_LT(longest, 16);
    }
}

TEST_F(Rewrap, WholeInputToWavFailsAtTheHeader)
{
    // The empty selection brings the H.264 stream along, which a WAV file cannot hold, so the call
    // must return false instead of writing the audio alone.
    EXPECT_FALSE(TFFmpegRemuxer().RewrapFile(RewrapInput("mp4-h264-aac"), "", TempPath("out.wav"), {}, ""));
}

TEST_F(Rewrap, SelectionTable)
{
    // This input has one stream of each kind, so the list of output types shows directly what a
    // selection let through.
    const QString input = RewrapInput("mp4-movtext");
    const struct {
        const char* streams;
        QStringList types;
    } rows[] = {{"", {"video", "audio", "subtitle"}},
                {"a", {"audio"}},
                {" V a ", {"video", "audio"}},
                {"s", {"subtitle"}}};
    // The rows also pin how the text is read: empty means everything, upper case counts as lower
    // case, and spaces are ignored.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.streams);
        const QString out = TempPath("sel.mp4");
        // The rows share one output path. Without the removal, a file left by the row before could
        // be probed in place of a missing one.
        QFile::remove(out);
        ASSERT_TRUE(TFFmpegRemuxer().RewrapFile(input, row.streams, out, {}, ""));
        QStringList types;
        for (const ProbedOutStream& s : ProbeOutput(out))
            types << s.type;
        EXPECT_EQ(types, row.types);
    }
    // Nothing of the selection can go into the container: no file is written.
    EXPECT_FALSE(TFFmpegRemuxer().RewrapFile(input, "s", TempPath("sel.mkv"), {}, ""));
}

TEST_F(Rewrap, ProgressMessages)
{
    ClipSpec clipSpec = RewrapClip("mp4", "libx264", "aac");
    // At 44100 Hz one second has 25 video and about 43 AAC packets, too few for a periodic
    // message. Three seconds give about 75 + 130 = 205.
    clipSpec.duration = 3;  // more than 128 packets
    const QString input = MakeClip(clipSpec);
    const int packets = int(ProbeFile(input).packets.size());
    ASSERT_GT(packets, 128);
    QStringList messages;
    const QString out = TempPath("out.mkv");
    const bool ok = TFFmpegRemuxer().RewrapFile(
        input, "", out,
        [&](const QString& file, int percent, const QString& msg) {
            // The callback is given the input's path, not the output's.
            EXPECT_EQ(file, input);
            // "done" only once the trailer is on disk.
            if (msg == "done") {
                // The probe runs inside the callback, while RewrapFile has not yet returned, so
                // the output must already be readable at that moment.
                EXPECT_GT(ProbeOutput(out).size(), 0u);
            }
            messages << QString("%1 %2").arg(percent).arg(msg);
        },
        "");
    ASSERT_TRUE(ok);
    QStringList expected{"0 opening input", "0 creating output", "0 rewrapping streams"};
    // One message is due per 128 packets, counted over the streams together: 205 packets give one,
    // 256 would give two. The percentage stays 0 until "done".
    for (int n = 128; n <= packets; n += 128)
        expected << "0 rewrapping streams";
    expected << "100 done";
    EXPECT_EQ(messages, expected);
}

TEST_F(Rewrap, RepeatedStampMovesEveryCopiedStream)
{
    // Frame 5 repeats frame 4's time; frames after it keep theirs.
    ClipSpec clipSpec = RewrapClip("mkv", "libx264", "aac");
    // At N=5 the filter gives out the previous packet's pts and dts again; other packets pass
    // unchanged. The backslashes keep the commas from being read as filter separators.
    clipSpec.extraArgs = {"-bsf:v",
                          "setts=pts=if(eq(N\\,5)\\,PREV_OUTPTS\\,PTS):dts=if(eq(N\\,5)\\,PREV_OUTDTS\\,DTS)"};
    const QString input = MakeClip(clipSpec);
    const ProbedFile in = ProbeFile(input);
    const QString out = TempPath("out.mkv");
    ASSERT_TRUE(TFFmpegRemuxer().RewrapFile(input, "", out, {}, ""));
    const ProbedFile got = ProbeFile(out);
    const auto inV = in.PacketsOf(0), outV = got.PacketsOf(0);
    ASSERT_EQ(inV.size(), outV.size());
    // The loop needs the repeated packet, index 5, and at least one after it.
    ASSERT_GT(inV.size(), 6u);
    ASSERT_EQ(inV[5].pts, inV[4].pts);  // the input really repeats
    // Matroska stamps here are in milliseconds, 40 per frame. Counted from the first frame,
    // packets 4, 5 and 6 come in at 160, 160 and 240 and must go out at 160, 200 and 280: the
    // shift stays on after the repeat.
    for (size_t i = 0; i < inV.size(); ++i)
        EXPECT_EQ(outV[i].pts, inV[i].pts + (i >= 5 ? 40 : 0)) << i;
    const auto inA = in.PacketsOf(1), outA = got.PacketsOf(1);
    ASSERT_EQ(inA.size(), outA.size());
    // Audio from before the repeat keeps its time, and by the end it has moved by the same 40 ms,
    // so sound and picture stay together.
    EXPECT_EQ(outA.front().pts, inA.front().pts);
    EXPECT_EQ(outA.back().pts, inA.back().pts + 40);
}

TEST_F(Rewrap, FullDiskIsAFailure)
{
    const QString out = TempPath("full.mkv");
    // On Linux /dev/full refuses writes as a full disk does. The link gives it a name ending in
    // .mkv. Output is buffered, so the error may first appear at a later flush, and it must still
    // reach the return value.
    ASSERT_TRUE(QFile::link("/dev/full", out));
    EXPECT_FALSE(TFFmpegRemuxer().RewrapFile(RewrapInput("mp4-h264-aac"), "", out, {}, ""));
}

// ---- opening ----

TEST_F(Rewrap, DetectRawInputFormatTable)
{
    WriteFile(TempPath("dahua.bin"), "DAHUA and more bytes");
    WriteFile(TempPath("imkh.bin"), QByteArray("IMKH") + QByteArray(36, '\0'));
    WriteFile(TempPath("short.bin"), "IMK");
    // One letter short of "DAHUA": a partial match must not select the DAV demuxer.
    WriteFile(TempPath("dahu.bin"), "DAHU");
    const struct {
        QString path;
        QString format;
    } rows[] = {{TempPath("missing.DAV"), "dhav"}, {TempPath("dahua.bin"), "dhav"}, {TempPath("imkh.bin"), "mpeg"},
                {TempPath("short.bin"), ""},       {TempPath("dahu.bin"), ""},      {TempPath("missing.bin"), ""}};
    // "missing.DAV" does not exist, so its answer can come from the name alone, in either letter
    // case. "missing.bin" shows that an unreadable file gives an empty format and not an error.
    for (const auto& row : rows)
        EXPECT_EQ(rewrap::DetectRawInputFormat(row.path), row.format) << row.path.toStdString();
}

TEST_F(Rewrap, MissingInput)
{
    TFFmpegRemuxer remuxer;
    EXPECT_EQ(remuxer.TestWrap(TempPath("none.mp4"), TempPath("out.mkv"), ""), "error: cannot open input");
    EXPECT_FALSE(remuxer.RewrapFile(TempPath("none.mp4"), "", TempPath("out.mkv"), {}, ""));
    // A failed open must not leave an empty output file behind.
    EXPECT_FALSE(QFile::exists(TempPath("out.mkv")));
}

// Opens the path with OpenRewrapInput and names the demuxer, or gives "failed". The codec is read
// after opening, so a codec corrected there is what the caller sees. It stays untouched when there
// is no video stream.
QString OpenedDemuxer(const QString& path, QString* videoCodec = nullptr)
{
    rewrap::TRewrapInput input;
    if (!rewrap::OpenRewrapInput(path, "", input))
        return "failed";
    if (videoCodec)
        for (unsigned i = 0; i < input.Ctx->nb_streams; ++i)
            if (input.Ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                *videoCodec = avcodec_get_name(input.Ctx->streams[i]->codecpar->codec_id);
    return input.Ctx->iformat->name;
}

TEST_F(Rewrap, ImkhProgramStreamOpensAsMpegAndStaysH264)
{
    const QString vob = MakeMedia({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", "libx264",
                                   "-preset", "ultrafast", "-bf", "0", "-f", "vob"},
                                  "vob");
    const QString imkh = TempPath("record.bin");
    // The 40 bytes in front, 4 letters and 36 zeros, push the first pack header away from the
    // start of the file.
    WriteFile(imkh, QByteArray("IMKH") + QByteArray(36, '\0') + ReadFile(vob));
    QString codec;
    EXPECT_EQ(OpenedDemuxer(imkh, &codec), "mpeg");
    EXPECT_EQ(codec, "h264");
    TFFmpegRemuxer remuxer;
    EXPECT_EQ(remuxer.TestWrap(imkh, TempPath("out.mp4"), ""), "video: ok");
    ASSERT_TRUE(remuxer.RewrapFile(imkh, "", TempPath("out.mp4"), {}, ""));
    // The reference is the clip without the prefix, so a frame lost while skipping those bytes
    // would show up.
    EXPECT_EQ(FrameMD5s(TempPath("out.mp4"), 0), FrameMD5s(vob, 0));
}

TEST_F(Rewrap, TsNamedDavOpensByProbing)
{
    const QString dav = TempPath("camera.dav");
    ASSERT_TRUE(QFile::copy(RewrapInput("ts-h264-mp2"), dav));
    // The table above gives "dhav" for a .DAV name even without a file. Here the content is a
    // transport stream, and the content must win over the name.
    EXPECT_EQ(OpenedDemuxer(dav), "mpegts");
    EXPECT_EQ(TFFmpegRemuxer().TestWrap(dav, TempPath("out.mkv"), ""), "video: ok; audio: transcode");
}

TEST_F(Rewrap, AviWithUnknownFourccIsFoundToBeH264)
{
    const QString avi = MakeClip(RewrapClip("avi", "libx264", ""));
    QByteArray bytes = ReadFile(avi);
    const int movi = bytes.indexOf("movi");
    ASSERT_GT(movi, 0);
    // The change stops at "movi", where the packet data begins, so coded pictures cannot be
    // altered by accident.
    QByteArray header = bytes.left(movi);
    ASSERT_GT(header.count("H264"), 0);
    // The new tag is as long as the old one, so the sizes and offsets stored in the AVI stay
    // valid.
    header.replace("H264", "XXXX");
    const QString patched = TempPath("patched.avi");
    WriteFile(patched, header + bytes.mid(movi));
    QString codec;
    EXPECT_EQ(OpenedDemuxer(patched, &codec), "avi");
    EXPECT_EQ(codec, "h264");
    const QString out = TempPath("out.mp4");
    ASSERT_TRUE(TFFmpegRemuxer().RewrapFile(patched, "", out, {}, ""));
    const ProcessResult decoded = RunFFmpeg({"-v", "error", "-i", out, "-f", "null", "-"});
    // At this log level ffmpeg prints errors only, so an empty stderr means the copied stream
    // decoded without complaint.
    EXPECT_TRUE(decoded.standardError.trimmed().isEmpty()) << decoded.standardError.toStdString();
    EXPECT_EQ(FrameMD5s(out, 0), FrameMD5s(avi, 0));
}

// The probe decides on parameter sets only: AUDs, slices and PCM never make a stream HEVC.
TEST_F(Rewrap, CodecProbeNeedsParameterSets)
{
    const uint8_t audAndSlice[] = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x41, 0x9A, 0x00, 0, 0, 1, 0x01, 0x9E};
    const uint8_t h264Sets[] = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x0C, 0, 0, 0, 1, 0x68, 0xEB, 0xE3};
    const uint8_t hevcSets[] = {0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 1, 0x42, 0x01, 0x01, 0, 0, 1, 0x44, 0x01, 0xC1};
    const uint8_t quietPcm[] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    // Both buffers contain start codes, so finding those is not enough. Without parameter sets the
    // answer must be NONE rather than a likely codec.
    EXPECT_EQ(rewrap::CodecIDFromParameterSets(audAndSlice, sizeof audAndSlice), AV_CODEC_ID_NONE);
    EXPECT_EQ(rewrap::CodecIDFromParameterSets(quietPcm, sizeof quietPcm), AV_CODEC_ID_NONE);
    EXPECT_EQ(rewrap::CodecIDFromParameterSets(h264Sets, sizeof h264Sets), AV_CODEC_ID_H264);
    EXPECT_EQ(rewrap::CodecIDFromParameterSets(hevcSets, sizeof hevcSets), AV_CODEC_ID_HEVC);
}

TEST_F(Rewrap, CodecIDFromExtradataTellsAvcCFromHvcC)
{
    for (const char* container : {"mp4", "mkv"}) {
        for (const char* codec : {"libx264", "libx265"}) {
            SCOPED_TRACE(std::string(container) + " " + codec);
            const QString path = MakeClip(NalClip(container, codec));
            AVFormatContext* raw = nullptr;
            ASSERT_GE(avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr), 0);
            // The holder takes over the context only after the open succeeded; on failure
            // avformat_open_input frees it itself.
            ff::InputFormat input(raw);
            // Both avcC and hvcC start with the version byte 1, so the function has to look
            // further to tell them apart. The codec named by the container serves as the
            // reference.
            ASSERT_EQ(input->streams[0]->codecpar->extradata[0], 1);
            EXPECT_EQ(rewrap::CodecIDFromExtradata(input->streams[0]), input->streams[0]->codecpar->codec_id);
        }
    }
}

// ---- Rebuild ----

TEST_F(Rewrap, RebuildFromNumberedPacketFiles)
{
    const QString source = MakeClip(NalClip("h264", "libx264", false, 1.0));
    const VideoTrack track = ReadVideoTrack(source);
    ASSERT_EQ(track.packets.size(), 25u);
    const QString folder = TempPath("packets");
    ASSERT_TRUE(QDir().mkpath(folder));
    // File names count from 1, so the 25 packets become 1.raw to 25.raw.
    for (size_t i = 0; i < track.packets.size(); ++i)
        WriteFile(QDir(folder).filePath(QString("%1.raw").arg(i + 1)), track.packets[i]);

    const QString out = TempPath("rebuilt.mp4");
    TFFmpegRemuxer remuxer(out);
    ASSERT_TRUE(remuxer.Rebuild(source, folder, int(track.packets.size())));
    EXPECT_EQ(FrameMD5s(out, 0), FrameMD5s(source, 0));
    const ProbedFile probed = ProbeFile(out, false);
    // 25 frames at 25 a second last 1.0 s. The tolerance is a little more than one 40 ms frame.
    EXPECT_NEAR(probed.durationUs / 1e6, 1.0, 0.05);

    TFFmpegRemuxer again(TempPath("rebuilt2.mp4"));
    try {
        // Asks for 26 packets where 25 files exist. The missing one must raise an error that names
        // it, not return false or give a shorter video.
        again.Rebuild(source, folder, int(track.packets.size()) + 1);
        ADD_FAILURE() << "a missing packet file must raise";
    } catch (const EFOpenError& e) {
        EXPECT_TRUE(e.Message.contains("26.raw")) << e.Message.toStdString();
    }
}

}  // namespace
