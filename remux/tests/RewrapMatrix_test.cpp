// Every input of the matrix re-wrapped into every container: the codecs are the copy table's or
// the container's default encoders, the result decodes cleanly, keeps its length and its
// audio-video offset, copied streams keep their payloads and decoded frames, and TestWrap
// predicts exactly what was done.
#include "uTFFmpegRemuxer.h"

#include "MediaProbe.h"
#include "RewrapTestMedia.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vtest;

namespace {

struct Target {
    const char* ext;
    const char* streams;
};

const Target kTargets[] = {{"mp4", ""}, {"mov", ""}, {"mkv", ""}, {"webm", ""},
                           {"ts", ""},  {"avi", ""}, {"wav", "a"}, {"m4a", "a"}};

// Which of the inputs' codecs each container takes as they are.
bool Copies(const QString& codec, const QString& ext)
{
    static const QMap<QString, QStringList> table{
        {"h264", {"mp4", "mov", "mkv", "avi", "ts"}}, {"hevc", {"mp4", "mov", "mkv", "ts"}},
        {"aac", {"mp4", "mov", "mkv", "ts"}},         {"opus", {"mkv", "webm"}},
        {"pcm_s16le", {"wav", "avi", "mov", "mkv"}},  {"mov_text", {"mp4", "mov"}},
    };
    return table.value(codec).contains(ext);
}

QString DefaultEncoder(const QString& type, const QString& ext)
{
    if (type == "audio")
        return ext == "webm" ? "opus" : ext == "wav" ? "pcm_s16le" : ext == "avi" ? "mp3" : "aac";
    if (type == "video")
        return ext == "webm" ? "vp9" : ext == "avi" ? "mpeg4" : "h264";
    return {};  // subtitles that cannot be copied are dropped
}

QString KindName(const QString& type)
{
    return type == "subtitle" ? "sub" : type;
}

// One cell per test case: each re-encodes at most two streams, so each stays short under the
// sanitizers on a small machine.
class RewrapMatrix : public TempDirTest, public ::testing::WithParamInterface<std::tuple<const char*, Target>> {};

TEST_P(RewrapMatrix, Cell)
{
    const char* name = std::get<0>(GetParam());
    const Target target = std::get<1>(GetParam());
    const QString input = RewrapInput(name);
    ASSERT_FALSE(input.isEmpty());
    const std::vector<ProbedOutStream> in = ProbeOutput(input);
    ASSERT_FALSE(in.empty());
    const ProbedOutStream* inVideo = FirstOf(in, "video");
    const ProbedOutStream* inAudio = FirstOf(in, "audio");

    const QString ext = target.ext;
    const QString out = TempPath("out." + ext);
    TFFmpegRemuxer remuxer;

    // What the copy table and the default encoders say, stream by stream.
    QStringList expectedCodecs, expectedLines;
    std::vector<int> sourceOf;  // input stream index of each output stream
    std::vector<bool> copied;
    for (int i = 0; i < int(in.size()); ++i) {
        const ProbedOutStream& s = in[i];
        if (s.type != "video" && s.type != "audio" && s.type != "subtitle")
            continue;
        const bool copy = Copies(s.codec, ext);
        expectedLines << KindName(s.type) + ": " + (copy ? "ok" : "transcode");
        if (QString(target.streams) == "a" && s.type != "audio")
            continue;
        const QString codec = copy ? s.codec : DefaultEncoder(s.type, ext);
        if (codec.isEmpty())
            continue;
        expectedCodecs << s.type + ":" + codec;
        sourceOf.push_back(i);
        copied.push_back(copy);
    }
    EXPECT_EQ(remuxer.TestWrap(input, out, ""), expectedLines.join("; "));
    ASSERT_TRUE(remuxer.RewrapFile(input, target.streams, out, {}, ""));

    const std::vector<ProbedOutStream> got = ProbeOutput(out);
    QStringList gotCodecs;
    for (const ProbedOutStream& s : got)
        gotCodecs << s.type + ":" + s.codec;
    EXPECT_EQ(gotCodecs, expectedCodecs);
    if (gotCodecs != expectedCodecs)
        return;

    const ProcessResult decoded =
        RunFFmpeg({"-v", "error", "-i", out, "-map", "0:v?", "-map", "0:a?", "-f", "null", "-"});
    EXPECT_EQ(decoded.exitCode, 0);
    EXPECT_TRUE(decoded.standardError.trimmed().isEmpty()) << decoded.standardError.toStdString();

    for (size_t o = 0; o < got.size(); ++o) {
        const ProbedOutStream& src = in[sourceOf[o]];
        if (src.type == "subtitle")
            continue;
        // One frame: 40 ms of video; the longest audio frame in play (MP2/MP3, 1152 samples).
        // A new audio encoder adds its priming samples (AAC 1024, MP3 1105), which only
        // containers with edit lists hide: one frame more for those.
        // AVI has no start time: a video that starts part of a frame late gets an empty
        // leading chunk, which its demuxer counts as one more frame (ffmpeg's own output too).
        const double frame = src.type == "video" ? (ext == "avi" ? 2 : 1) * 0.04
                                                 : (copied[o] ? 1 : 2) * 1152.0 / 44100;
        EXPECT_NEAR(got[o].end - got[o].start, src.end - src.start, frame + 0.002) << src.type.toStdString();
    }
    const ProbedOutStream* outVideo = FirstOf(got, "video");
    const ProbedOutStream* outAudio = FirstOf(got, "audio");
    if (outVideo && outAudio && inVideo && inAudio) {
        EXPECT_NEAR(outAudio->start - outVideo->start, inAudio->start - inVideo->start, 1152.0 / 44100 + 0.002);
    }

    for (size_t o = 0; o < got.size(); ++o) {
        if (!copied[o] || got[o].type == "subtitle")
            continue;
        const QString type = got[o].type;
        std::vector<QByteArray> a = StreamPackets(input, type), b = StreamPackets(out, type);
        ASSERT_EQ(a.size(), b.size()) << type.toStdString();
        for (size_t k = 0; k < a.size(); ++k)
            ASSERT_EQ(CorePayload(a[k], got[o].codec), CorePayload(b[k], got[o].codec))
                << type.toStdString() << " packet " << k;
        QStringList outFrames = FrameMD5s(out, int(o));
        const QStringList inFrames = FrameMD5s(input, sourceOf[o]);
        // MP4 trims AAC's priming frame by its edit list; Matroska and TS decode it.
        if (type == "audio" && outFrames.size() == inFrames.size() + 1)
            outFrames.removeFirst();
        EXPECT_EQ(outFrames, inFrames) << type.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, RewrapMatrix,
                         ::testing::Combine(::testing::Values("mp4-h264-aac", "mkv-h264-opus", "mkv-h264-pcm",
                                                              "ts-h264-mp2", "ts-hevc-aac", "mp4-movtext", "mov-tmcd"),
                                            ::testing::ValuesIn(kTargets)),
                         [](const auto& info) {
                             QString name = std::get<0>(info.param);
                             return (name.remove('-') + "_" + std::get<1>(info.param).ext).toStdString();
                         });

}  // namespace
