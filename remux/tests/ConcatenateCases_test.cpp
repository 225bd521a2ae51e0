// The joins' log, progress and failures: offsets in the log, a repeated stamp counted as failed,
// inputs without video or unreadable skipped, the output opened by the first usable input; and
// the simple join's audio, which starts with its video at every join.
#include "uTFFmpegRemuxer.h"

#include "ConcatTestMedia.h"
#include "MediaProbe.h"

#include <QFileInfo>

#include <QtGlobal>

#include <algorithm>

using namespace vtest;
using namespace concattest;

namespace {

// Runs the joins of TFFmpegRemuxer on short generated clips and compares the return value, log,
// last error and callback calls with exact expected values. The helpers build the inputs, and the
// fixture gives the temporary folder they and the outputs live in. Each case makes a fresh
// remuxer, adds its inputs in order and calls one join, because the log and the last error are
// read from that object afterwards. Where a join succeeds, most tests also read the output back,
// so the log is checked against the packets really written.
class ConcatenateCases : public TempDirTest {};

// One progress call without its leading pointer. In the "Writing" calls expected below, c is the
// input's position in the list; in the "Completed" call it is the number of failed packets.
struct TCall {
    int64_t a, b;
    int c;
    QString msg;
    bool operator==(const TCall& o) const { return a == o.a && b == o.b && c == o.c && msg == o.msg; }
};

// Lets GoogleTest print calls readably when a comparison fails. It is found through the namespace
// of TCall, so the two must stay together.
std::ostream& operator<<(std::ostream& os, const TCall& c)
{
    return os << "(" << c.a << "," << c.b << "," << c.c << ",\"" << c.msg.toStdString() << "\")";
}

// Without B-frames the packets are stored in display order, so the n-th packet is also the n-th
// picture. The clip keeps BClip's one second, which is 25 packets.
ClipSpec NoBClip()
{
    ClipSpec clipSpec = BClip("mp4", 0);
    clipSpec.bFrames = false;
    return clipSpec;
}

// The log and the progress messages show an input by its file name without the folder, so expected
// texts are built with this.
QString Name(const QString& path)
{
    return QFileInfo(path).fileName();
}

// The no-B clip with the sixth picture stamped like the fifth, in Matroska.
QString RepeatedStampClip(const QString& folder)
{
    const QString out = folder + "/repeated.mkv";
    // The setts filter rewrites stamps while copying, with no new encode. N counts packets from 0,
    // so N=5 is the sixth: at 40 ms a picture it gets 160 ms again instead of 200 ms, in both pts
    // and dts. The commas are escaped because a bare comma would end the filter in the list.
    const ProcessResult r =
        RunFFmpeg({"-v", "error", "-y", "-i", MakeClip(NoBClip()), "-c", "copy", "-bsf:v",
                   "setts=pts=if(eq(N\\,5)\\,PREV_OUTPTS\\,PTS):dts=if(eq(N\\,5)\\,PREV_OUTDTS\\,DTS)", out});
    EXPECT_EQ(r.exitCode, 0) << r.standardError.toStdString();
    return out;
}

TEST_F(ConcatenateCases, LogAndProgressFollowEachInput)
{
    const QString clip = MakeClip(NoBClip());
    const QString b = MakeClip(BClip("mp4", 120));
    // The empty video codec leaves a clip with audio only, which opens normally but has no video
    // stream to join.
    const QString noVideo = MakeClip([] {
        ClipSpec s;
        s.container = "m4a", s.videoCodec = "";
        return s;
    }());
    const QString repeated = RepeatedStampClip(TempPath());
    const QString missing = TempPath("missing.mp4");
    const QString n = Name(clip), nb = Name(b);

    enum Op { Simple, Ex, Videos };
    struct Row {
        const char* what;
        Op op;
        QStringList inputs;
        // Passed to ConcatenateVideos only; the other two joins take no primary input.
        int primary;
        bool result;
        // An input's line is index, name, start offset, packets read, written and failed. The
        // summary gives the input count, the three totals, the time base as two fields, and the
        // end position. With 1/12800 a picture lasts 512 ticks, so 25 pictures put the second
        // input at 12800 and the end at 25600.
        QStringList log;
        std::vector<TCall> calls;
        // A skipped input leaves its message here even though the join as a whole succeeds.
        QString lastError;
    };
    const Row rows[] = {
        {"two inputs: the second starts one packet after the first", Simple, {clip, clip}, 0, true,
         {"0|" + n + "|0|25|25|0", "1|" + n + "|12800|25|25|0", "Files:2|50|50|0|1|12800|25600"},
         {{0, 0, 0, "Writing " + n}, {0, 25, 1, "Writing " + n}, {50, 50, 0, "Completed"}}, ""},
        {"a repeated stamp is not written and counts as failed", Ex, {clip, repeated}, 0, true,
         {"0|" + n + "|0|25|25|0", "1|repeated.mkv|12800|25|24|1", "Files:2|50|49|1|1|12800|25600"},
         {{0, 0, 0, "Writing " + n}, {0, 25, 1, "Writing repeated.mkv"}, {49, 50, 1, "Completed"}}, ""},
        {"an input without video is skipped", Videos, {clip, noVideo, b}, 0, true,
         {"0|" + n + "|0|25|25|0", "2|" + nb + "|12800|25|25|0", "Files:3|50|50|0|1|12800|25600"},
         {{0, 0, 0, "Writing " + n}, {0, 25, 2, "Writing " + nb}, {50, 50, 0, "Completed"}},
         "Video stream not found"},
        {"an unreadable first input leaves the output to the next", Simple, {missing, b}, 0, true,
         {"1|" + nb + "|0|25|25|0", "Files:2|25|25|0|1|12800|12800"},
         {{0, 0, 1, "Writing " + nb}, {25, 25, 0, "Completed"}}, "Failed to open input file format context"},
        {"no such primary input", Videos, {clip, b}, 2, false, {}, {}, ""},
        {"no inputs", Ex, {}, 0, false, {}, {}, ""},
    };
    for (const Row& row : rows) {
        const QString out = TempPath("out.mp4");
        // A file left by an earlier row would make the check that a refused join writes nothing
        // fail.
        QFile::remove(out);
        std::vector<TCall> calls;
        // The callback keeps a reference to the vector, which is therefore declared before the
        // remuxer and outlives it.
        TFFmpegRemuxer remuxer(out, [&](void*, int64_t a, int64_t b, int c, const QString& msg) {
            calls.push_back({a, b, c, msg});
        });
        for (const QString& in : row.inputs)
            remuxer.AddInput(in, "", "", 0);
        // The two flags ask for audio and subtitles, in that order; these rows join video alone.
        const bool ok = row.op == Simple ? remuxer.ConcatenateSimple(false, false)
                        : row.op == Ex   ? remuxer.ConcatenateEx(false, false)
                                         : remuxer.ConcatenateVideos(row.primary);
        EXPECT_EQ(ok, row.result) << row.what;
        EXPECT_EQ(remuxer.Log(), row.log) << row.what;
        EXPECT_EQ(calls, row.calls) << row.what;
        EXPECT_EQ(remuxer.LastError(), row.lastError) << row.what;
        if (row.result) {
            // Each log line but the summary stands for one input used, with 25 pictures. The
            // repeated stamp costs one: (3 - 1) * 25 - 1 = 49. A skipped input has no line and so
            // adds nothing.
            const int frames = int(row.log.size() - 1) * 25;
            EXPECT_EQ(FrameMD5s(out, 0).size(), frames - (row.log.join("").contains("|24|1") ? 1 : 0)) << row.what;
        } else {
            EXPECT_FALSE(QFileInfo::exists(out)) << row.what;
        }
    }
}

TEST_F(ConcatenateCases, WithoutCallbackTheLogIsKept)
{
    const QString clip = MakeClip(NoBClip());
    TFFmpegRemuxer remuxer(TempPath("out.mkv"));
    remuxer.AddInput(clip, "", "", 0);
    remuxer.AddInput(clip, "", "", 0);
    ASSERT_TRUE(remuxer.ConcatenateEx(false, false));
    ASSERT_EQ(remuxer.Log().size(), 3);
    // Matroska counts in milliseconds, hence 1/1000 here instead of the MP4's 1/12800. The end
    // position that follows is not compared.
    EXPECT_TRUE(remuxer.Log()[2].startsWith("Files:2|50|50|0|1|1000|")) << remuxer.Log()[2].toStdString();
}

TEST_F(ConcatenateCases, OutputFailures)
{
    const QString clip = MakeClip(NoBClip());
    {
        // An extension no muxer claims raises an exception, unlike the two failures below, which
        // return false. The remuxer is declared outside the try block so that its last error can
        // still be read after the throw.
        TFFmpegRemuxer remuxer(TempPath("out.unknownext"));
        remuxer.AddInput(clip, "", "", 0);
        try {
            remuxer.ConcatenateSimple(false, false);
            ADD_FAILURE() << "no exception";
        } catch (const ERemuxError& e) {
            EXPECT_EQ(e.Message(), "Could not create output context.");
        }
        EXPECT_EQ(remuxer.LastError(), "CopyStream: Failed to allocate output context");
    }
    {
        // The format is known from the name, but the file cannot be created because its folder
        // does not exist.
        TFFmpegRemuxer remuxer(TempPath("no-such-folder/out.mp4"));
        remuxer.AddInput(clip, "", "", 0);
        EXPECT_FALSE(remuxer.ConcatenateVideos(0));
    }
    {
        // FFV1 has no place in an MP4: the header is refused and logged.
        ClipSpec ffv1 = NoBClip();
        ffv1.container = "mkv", ffv1.videoCodec = "ffv1";
        TFFmpegRemuxer remuxer(TempPath("out.mp4"));
        remuxer.AddInput(MakeClip(ffv1), "", "", 0);
        EXPECT_FALSE(remuxer.ConcatenateEx(false, false));
        // The refusal is the only entry: neither an input line nor a summary follows it.
        ASSERT_EQ(remuxer.Log().size(), 1);
        EXPECT_TRUE(remuxer.Log()[0].startsWith("failed to write header: ")) << remuxer.Log()[0].toStdString();
    }
}

// Audio 2 s longer and 2 s shorter than the video: the simple join cuts the first and leaves a
// gap after the second, so every input's audio starts where its video starts.
TEST_F(ConcatenateCases, SimpleJoinStartsEachInputsAudioWithItsVideo)
{
    // The source runs for the longer of the two durations and each stream is then trimmed to its
    // own. The volume differs per input so that their audio packets differ in bytes and can be
    // told apart in the joined file.
    auto clip = [](double videoSeconds, double audioSeconds, const QString& volume) {
        ClipSpec s;
        s.container = "mp4", s.width = 160, s.height = 120, s.duration = std::max(videoSeconds, audioSeconds);
        s.extraArgs = {"-vf", QString("trim=duration=%1").arg(videoSeconds), "-af",
                       QString("atrim=0:%1,volume=%2").arg(audioSeconds).arg(volume)};
        return MakeClip(s);
    };
    // The videos last 1, 1, 3 and 1 s, so they start at 0, 1, 2 and 5 s, and the audio must start
    // there too.
    const QStringList inputs = {clip(1, 3, "0.9"), clip(1, 1, "0.8"), clip(3, 1, "0.7"), clip(1, 1, "0.6")};
    for (const QString ext : {"mp4", "mkv"}) {
        const QString out = TempPath("audio." + ext);
        TFFmpegRemuxer remuxer(out);
        for (const QString& in : inputs)
            remuxer.AddInput(in, "", "", 0);
        ASSERT_TRUE(remuxer.ConcatenateSimple(true, false)) << ext.toStdString();
        const ProbedFile joined = ProbeFile(out);
        const ProbedStream* v = joined.FirstOfType("video");
        const ProbedStream* a = joined.FirstOfType("audio");
        ASSERT_TRUE(v && a);
        const std::vector<ProbedPacket> audio = joined.PacketsOf(a->index);
        // The search for an input's audio resumes after the previous match, so the inputs must
        // also appear in order.
        size_t from = 0;
        for (int i = 0; i < inputs.size(); ++i) {
            // The input's video offset from its log line; its audio from its first packets' bytes.
            const double videoStart = remuxer.Log()[i].split('|')[2].toLongLong() * av_q2d(v->timeBase);
            const ProbedFile in = ProbeFile(inputs[i]);
            const std::vector<ProbedPacket> own = in.PacketsOf(in.FirstOfType("audio")->index);
            ASSERT_GE(own.size(), 2u);
            size_t at = from;
            // Two packets in a row must match, since one alone could recur elsewhere. With no
            // match the loop stops at the last packet, which the assertion below reports.
            while (at + 1 < audio.size() && (audio[at].md5 != own[0].md5 || audio[at + 1].md5 != own[1].md5))
                ++at;
            ASSERT_LT(at + 1, audio.size()) << ext.toStdString() << " input " << i;
            // Measured from the first audio packet, so a start stamp other than zero does not
            // count as a shift.
            const double audioStart = (audio[at].pts - audio[0].pts) * av_q2d(a->timeBase);
            // Audio is cut and placed in whole packets, so the start may be off by one packet of
            // 1024 samples, about 23 ms at 44100 Hz.
            EXPECT_NEAR(audioStart, videoStart, 1024.0 / 44100) << ext.toStdString() << " input " << i;
            from = at + 1;
        }
    }
}

}  // namespace

// A raw H.264 stream read with a named demuxer: its time-base text sets the output stream's time
// base (the extended join takes only "num/den"), and the pictures stay one frame apart.
TEST_F(ConcatenateCases, TimeBaseTextOfNamedDemuxerInputs)
{
    ClipSpec clipSpec = NoBClip();
    clipSpec.container = "h264";
    const QString raw = MakeClip(clipSpec);
    enum Op { Simple, Ex, Videos };
    struct Row {
        Op op;
        QString text;
        QString timeBase;  // of the output, as the summary gives it
    };
    // The MP4 muxer doubles a small time scale until it reaches at least 10000, so 1/25 becomes 25
    // * 512 = 12800. Text the extended join does not accept, such as "1/25/1", gives the same
    // 1/1200000 as empty text, which is large enough to stay as it is.
    const Row rows[] = {{Simple, "1/25", "1|12800"}, {Ex, "1/25", "1|12800"},      {Ex, "1/25/1", "1|1200000"},
                        {Videos, "1/25", "1|12800"}, {Simple, "", "1|1200000"}};
    for (const Row& row : rows) {
        const QString out = TempPath("tb.mp4");
        QFile::remove(out);
        TFFmpegRemuxer remuxer(out);
        remuxer.AddInput(raw, "h264", row.text, 0);
        remuxer.AddInput(raw, "h264", row.text, 0);
        const bool ok = row.op == Simple ? remuxer.ConcatenateSimple(false, false)
                        : row.op == Ex   ? remuxer.ConcatenateEx(false, false)
                                         : remuxer.ConcatenateVideos(0);
        const std::string what = std::to_string(int(row.op)) + " " + row.text.toStdString();
        ASSERT_TRUE(ok) << what;
        ASSERT_EQ(remuxer.Log().size(), 3) << what;
        // Fields 4 and 5 of the summary, counted from 0, are the two halves of the time base.
        EXPECT_EQ(remuxer.Log()[2].split('|').mid(4, 2).join('|'), row.timeBase) << what;
        const ProbedFile joined = ProbeFile(out);
        const std::vector<ProbedPacket> packets = joined.PacketsOf(0);
        ASSERT_EQ(packets.size(), 50u) << what;
        // One picture in the file's own units: 512 ticks at 1/12800, 48000 at 1/1200000. With no
        // B-frames, neighbouring packets are neighbouring pictures.
        const int64_t frame = av_rescale_q(1, AVRational{1, 25}, joined.streams[0].timeBase);
        for (size_t i = 1; i < packets.size(); ++i)
            ASSERT_EQ(packets[i].pts - packets[i - 1].pts, frame) << what << " packet " << i;
    }
}

// A cue keeps its place among its input's pictures after every join, in both joins that carry
// subtitles; the first cue of an input is not moved to where the previous input's last cue ended.
TEST_F(ConcatenateCases, SubtitleCuesStayWithTheirPictures)
{
    // One cue from 0.52 s (the 14th picture) to 0.8 s.
    WriteFile(TempPath("cue.srt"), "1\n00:00:00,520 --> 00:00:00,800\nnote\n\n");
    QStringList inputs;
    for (int hue : {0, 120, 240}) {
        const QString out = TempPath(QString("sub%1.mkv").arg(hue));
        const ProcessResult r = RunFFmpeg({"-v", "error", "-y", "-i", MakeClip(BClip("mkv", hue)), "-i", TempPath("cue.srt"),
                                           "-map", "0:v", "-map", "1", "-c:v", "copy", "-c:s", "srt", out});
        ASSERT_EQ(r.exitCode, 0) << r.standardError.toStdString();
        inputs << out;
    }
    for (bool simple : {true, false})
        for (const QString ext : {"mkv", "mp4"}) {
            const QString out = TempPath("cues." + ext);
            QFile::remove(out);
            TFFmpegRemuxer remuxer(out);
            for (const QString& in : inputs)
                remuxer.AddInput(in, "", "", 0);
            // MP4 keeps text cues as mov_text; the join copies, so Matroska's SRT stays in Matroska only.
            if (ext == "mp4") {
                EXPECT_FALSE(simple ? remuxer.ConcatenateSimple(false, true) : remuxer.ConcatenateEx(false, true));
                continue;
            }
            ASSERT_TRUE(simple ? remuxer.ConcatenateSimple(false, true) : remuxer.ConcatenateEx(false, true));
            const ProbedFile joined = ProbeFile(out);
            const ProbedStream* v = joined.FirstOfType("video");
            const ProbedStream* s = joined.FirstOfType("subtitle");
            ASSERT_TRUE(v && s);
            std::vector<int64_t> pictures;
            for (const ProbedPacket& p : joined.PacketsOf(v->index))
                pictures.push_back(p.pts);
            // Packets come in decoding order, which B-frames make differ from display order; the
            // index used below counts displayed pictures.
            std::sort(pictures.begin(), pictures.end());
            const std::vector<ProbedPacket> cues = joined.PacketsOf(s->index);
            ASSERT_EQ(cues.size(), 3u);
            ASSERT_EQ(pictures.size(), 75u);
            // Picture 13, counted from 0, of each input is shown at 13 * 40 = 520 ms, where its
            // cue begins. For the second input that is picture 25 + 13 = 38 of the join. The
            // tolerance is one Matroska millisecond.
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(cues[i].pts * av_q2d(s->timeBase), pictures[25 * i + 13] * av_q2d(v->timeBase), 0.001)
                    << (simple ? "simple" : "ex") << " cue " << i;
        }
}
