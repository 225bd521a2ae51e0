// MergeStreams: a video file joined with separate audio and subtitle files, copying or
// converting each stream as the output container needs, judged against ffprobe and the ffmpeg
// command line's own copy merge.
#include "uKvEncoder.h"

#include "EncoderJobTestSupport.h"
#include "MediaProbe.h"
#include "TestMedia.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class MergeStreams : public vtest::TempDirTest {};

vtest::ClipSpec VideoOnly(const QString& container, const QString& codec, bool bFrames = false)
{
    vtest::ClipSpec clipSpec;
    clipSpec.container = container;
    clipSpec.videoCodec = codec;
    // An empty codec name leaves that kind of stream out of the clip, so the merge gets its video
    // from here and its audio from elsewhere.
    clipSpec.audioCodec = "";
    clipSpec.width = 160;
    clipSpec.height = 120;
    clipSpec.bFrames = bFrames;
    if (codec == "libvpx-vp9")
        clipSpec.extraArgs = {"-deadline", "realtime", "-cpu-used", "8"};
    // The extra VP9 options trade quality for encoding speed, which costs nothing here because the
    // tests compare packets with the clip itself.
    return clipSpec;
}

vtest::ClipSpec AudioOnly(const QString& container, const QString& codec, int rate)
{
    vtest::ClipSpec clipSpec;
    clipSpec.container = container;
    clipSpec.videoCodec = "";
    clipSpec.audioCodec = codec;
    // The rate matters to the merge: a container or codec that wants 48000 Hz forces a conversion
    // from 44100 or 22050.
    clipSpec.sampleRate = rate;
    return clipSpec;
}

// Keeps each progress call in order, so a test can check the steps between calls as well as the
// last one.
struct Progress {
    std::vector<std::pair<int64_t, double>> calls;
    TMergeProgressProc Proc()
    {
        // The callback holds a pointer to this object, so the object must stay in place and
        // outlive the merge. The tests declare it before the encoder for that reason or to the
        // same effect.
        return [this](int64_t bytes, double pct) { calls.emplace_back(bytes, pct); };
    }
};

QStringList PacketMd5s(const QString& path, const QString& type)
{
    const vtest::ProbedFile probed = vtest::ProbeFile(path);
    QStringList md5s;
    // Equal lists mean the payload was copied bit for bit; stamps are not part of the comparison.
    // A file without such a stream gives an empty list.
    if (const vtest::ProbedStream* stream = probed.FirstOfType(type))
        for (const auto& p : probed.PacketsOf(stream->index))
            md5s << p.md5;
    return md5s;
}

// Start of the audio against the video, in seconds.
double AudioVideoOffset(const QString& path)
{
    const vtest::ProbedFile probed = vtest::ProbeFile(path, false);
    const auto* v = probed.FirstOfType("video");
    const auto* a = probed.FirstOfType("audio");
    if (!v || !a)
        return 1e9;
    // The streams count time in different units, so each start is turned into seconds first: 1024
    // ticks of 1/44100 are about 0.023 s. A positive result means the audio starts later.
    return av_q2d(a->timeBase) * double(a->startTime) - av_q2d(v->timeBase) * double(v->startTime);
}

TEST_F(MergeStreams, CopyOrConvertByContainer)
{
    const QString h264 = vtest::MakeClip(VideoOnly("mp4", "libx264"));
    const QString vp9 = vtest::MakeClip(VideoOnly("webm", "libvpx-vp9"));
    const QString mpeg2 = vtest::MakeClip(VideoOnly("mkv", "mpeg2video"));
    const QString aac = vtest::MakeClip(AudioOnly("m4a", "aac", 44100));
    const QString aac22 = vtest::MakeClip(AudioOnly("m4a", "aac", 22050));
    const QString opus = vtest::MakeClip(AudioOnly("ogg", "libopus", 48000));
    const QString pcm441 = vtest::MakeClip(AudioOnly("wav", "pcm_s16le", 44100));
    // Audio is copied when the container takes its codec and rate. Otherwise it is converted: Opus
    // becomes AAC for MP4, AAC at 22050 Hz becomes Opus at 48000, and PCM at 44100 Hz is resampled
    // to 48000 for MXF.
    const struct {
        QString video, audio, ext;
        const char* videoCodec;
        const char* audioCodec;
        int sampleRate;
        bool audioCopied;
    } cases[] = {
        {h264, aac, "mp4", "h264", "aac", 44100, true},
        {h264, opus, "mp4", "h264", "aac", 48000, false},
        {vp9, opus, "webm", "vp9", "opus", 48000, true},
        {vp9, aac22, "webm", "vp9", "opus", 48000, false},
        {mpeg2, pcm441, "mxf", "mpeg2video", "pcm_s16le", 48000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QFileInfo(c.audio).suffix().toStdString() + " into " + c.ext.toStdString());
        // The pointer difference is the row's index, giving out0.mp4, out1.mp4 and so on. It works
        // only because the loop takes the rows by reference.
        const QString out = TempPath(QString("out%1.%2").arg(&c - cases).arg(c.ext));
        Progress progress;
        KvEncoder encoder;
        // A path of one blank counts as no subtitle file, just as an empty one does; the check for
        // exactly two streams confirms it.
        ASSERT_TRUE(encoder.MergeStreams(c.video, c.audio, " ", out, progress.Proc()));
        const vtest::ProbedFile probed = vtest::ProbeFile(out);
        ASSERT_EQ(probed.streams.size(), 2u);
        EXPECT_EQ(probed.FirstOfType("video")->codec, c.videoCodec);
        const vtest::ProbedStream* audio = probed.FirstOfType("audio");
        EXPECT_EQ(audio->codec, c.audioCodec);
        EXPECT_EQ(audio->sampleRate, c.sampleRate);
        // The video must come through untouched in each row, even when the audio beside it is
        // converted.
        EXPECT_EQ(PacketMd5s(out, "video"), PacketMd5s(c.video, "video"));
        if (c.audioCopied) {
            EXPECT_EQ(PacketMd5s(out, "audio"), PacketMd5s(c.audio, "audio"));
        } else {
            // Converted audio lasts as long as the source, give or take the codec's frames.
            const auto in = vtest::ProbeFile(c.audio, false);
            EXPECT_NEAR(double(probed.durationUs) / 1e6, double(in.durationUs) / 1e6, 0.1);
        }
        // Only the row with Opus into MP4 gets here. Its AAC is expected near 192 kbit/s, between
        // 162000 and 222000.
        if (QString(c.audioCodec) == "aac" && !c.audioCopied) {
            const QString bitRate = QString::fromUtf8(vtest::RunFFprobe({"-v", "error", "-select_streams", "a:0",
                                                                         "-show_entries", "stream=bit_rate", "-of",
                                                                         "csv=p=0", out})
                                                          .standardOutput)
                                        .trimmed();
            EXPECT_NEAR(bitRate.toDouble(), 192000, 30000);
        }
        ASSERT_FALSE(progress.calls.empty());
        // The last report need not be exactly 100, since small steps in progress are not reported.
        EXPECT_GE(progress.calls.back().second, 90.0);
    }
}

TEST_F(MergeStreams, OffsetMatchesTheCommandLineCopy)
{
    const QString aac = vtest::MakeClip(AudioOnly("m4a", "aac", 44100));
    // B-frames move the first presentation stamp away from the first decoding stamp, a shift that
    // could push the audio out of step if the merge lost it.
    for (const bool bFrames : {false, true}) {
        SCOPED_TRACE(bFrames ? "B-frames" : "no B-frames");
        const QString video = vtest::MakeClip(VideoOnly("mp4", "libx264", bFrames));
        const QString ours = TempPath(QString("ours%1.mp4").arg(bFrames));
        const QString peer = TempPath(QString("peer%1.mp4").arg(bFrames));
        KvEncoder encoder;
        ASSERT_TRUE(encoder.MergeStreams(video, aac, "", ours, nullptr));
        ASSERT_EQ(vtest::RunFFmpeg({"-i", video, "-i", aac, "-map", "0:v", "-map", "1:a", "-c", "copy", peer})
                      .exitCode,
                  0);
        // The tolerance is one AAC frame: 1024 samples at 44100 Hz, about 23 ms.
        EXPECT_NEAR(AudioVideoOffset(ours), AudioVideoOffset(peer), 1024.0 / 44100);
        EXPECT_EQ(PacketMd5s(ours, "video"), PacketMd5s(peer, "video"));
        // Decodes the whole result into nothing. With -xerror an error ends the run with a failing
        // exit code, so damaged streams or stamps do not slip by as mere messages.
        const auto run = vtest::RunFFmpeg({"-v", "error", "-xerror", "-i", ours, "-f", "null", "-"});
        EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    }
}

// The shown text of each MOV text sample (16-bit length, then the text) with its timing; the
// empty samples that fill the gaps between cues are left out.
struct Cue {
    QString text;
    double start, duration;
};
std::vector<Cue> MovTextCues(const QString& path)
{
    std::vector<Cue> cues;
    for (const auto& p : etest::ReadPackets(path, AVMEDIA_TYPE_SUBTITLE)) {
        // The length is big-endian: bytes 0 and 11 give 11, the size of "Hello world". The casts
        // keep bytes of 128 and above from turning negative where char is signed.
        const int length = uint8_t(p.data[0]) << 8 | uint8_t(p.data[1]);
        if (length == 0)
            continue;  // the muxer's filler between cues
        // The length counts bytes, so the text is cut out before it is decoded as UTF-8. Style
        // boxes that may follow the text in a sample stay out.
        cues.push_back({QString::fromUtf8(p.data.mid(2, length)), double(p.pts) * av_q2d(p.timeBase),
                        double(p.duration) * av_q2d(p.timeBase)});
    }
    return cues;
}

TEST_F(MergeStreams, SubtitlesAsTheContainerTakesThem)
{
    const QString video = vtest::MakeClip(VideoOnly("mp4", "libx264"));
    const QString srt = TempPath("subs.srt");
    // The second cue shows for no time at all: the default duration applies.
    vtest::WriteFile(srt, "1\n00:00:00,100 --> 00:00:00,600\n<i>Hello</i> <b>world</b>\n\n"
                          "2\n00:00:00,700 --> 00:00:00,700\nSecond <font color=\"red\">line</font>\n\n");
    const QString vtt = TempPath("subs.vtt");
    vtest::WriteFile(vtt, "WEBVTT\n\n00:00.100 --> 00:00.600\n<i>Hello</i> <b>world</b>\n\n"
                          "00:00.700 --> 00:00.900\nSecond <c.red>line</c>\n");
    const QString ass = TempPath("subs.ass");
    vtest::WriteFile(ass, "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\n"
                          "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
                          "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
                          "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
                          "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,"
                          "0,0,1,1,0,2,10,10,10,1\n\n[Events]\n"
                          "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                          "Dialogue: 0,0:00:00.10,0:00:00.60,Default,,0,0,0,,{\\i1}Hello{\\i0} {\\b1}world{\\b0}\n"
                          "Dialogue: 0,0:00:00.70,0:00:00.90,Default,,0,0,0,,Second {\\c&H0000FF&}line\n");
    {
        SCOPED_TRACE("SubRip into Matroska is copied");
        const QString out = TempPath("out.mkv");
        KvEncoder encoder;
        // The audio path is empty here, so video and subtitles alone must be enough for a merge.
        ASSERT_TRUE(encoder.MergeStreams(video, "", srt, out, nullptr));
        EXPECT_EQ(vtest::ProbeFile(out, false).FirstOfType("subtitle")->codec, "subrip");
        EXPECT_EQ(PacketMd5s(out, "subtitle"), PacketMd5s(srt, "subtitle"));
    }
    for (const QString& subs : {srt, vtt, ass}) {
        SCOPED_TRACE(QFileInfo(subs).suffix().toStdString() + " into MP4");
        const QString out = TempPath("out-" + QFileInfo(subs).suffix() + ".mp4");
        KvEncoder encoder;
        ASSERT_TRUE(encoder.MergeStreams(video, "", subs, out, nullptr));
        EXPECT_EQ(vtest::ProbeFile(out, false).FirstOfType("subtitle")->codec, "mov_text");
        const auto cues = MovTextCues(out);
        ASSERT_EQ(cues.size(), 2u);
        // The three sources mark italics, bold and colour in their own ways, yet each must end as
        // the same plain words without tags or override codes.
        EXPECT_EQ(cues[0].text, "Hello world");
        EXPECT_EQ(cues[1].text, "Second line");
        EXPECT_NEAR(cues[0].start, 0.1, 0.001);
        EXPECT_NEAR(cues[0].duration, 0.5, 0.001);
        // The SubRip cue starts and ends at 0.7 s and gets the default of 3 s. The other two files
        // end it at 0.9 s, leaving 0.2 s.
        EXPECT_NEAR(cues[1].duration, subs == srt ? 3.0 : 0.2, 0.001);
    }
}

TEST_F(MergeStreams, ProgressRule)
{
    {
        SCOPED_TRACE("known duration");
        Progress progress;
        KvEncoder encoder;
        ASSERT_TRUE(encoder.MergeStreams(vtest::MakeClip(VideoOnly("mp4", "libx264")),
                                         vtest::MakeClip(AudioOnly("m4a", "aac", 44100)), "", TempPath("p.mp4"),
                                         progress.Proc()));
        ASSERT_GE(progress.calls.size(), 10u);
        for (size_t i = 0; i < progress.calls.size(); ++i) {
            EXPECT_GE(progress.calls[i].second, 0.0);
            EXPECT_LE(progress.calls[i].second, 100.0);
            if (i > 0) {
                // Calls must lie at least half a point apart, which caps a merge at 201 of them
                // between 0 and 100. The byte count may stand still between calls but not shrink.
                EXPECT_GE(progress.calls[i].second - progress.calls[i - 1].second, 0.5);
                EXPECT_GE(progress.calls[i].first, progress.calls[i - 1].first);
            }
        }
    }
    {
        SCOPED_TRACE("raw H.264 has no duration");
        Progress progress;
        KvEncoder encoder;
        ASSERT_TRUE(encoder.MergeStreams(vtest::MakeClip(VideoOnly("h264", "libx264")), "", "", TempPath("raw.mkv"),
                                         progress.Proc()));
        // Without a duration no percentage can be worked out, so each call carries -1 in its
        // place. The count is exact here, unlike the lower bound in the block above.
        ASSERT_EQ(progress.calls.size(), 25u);
        for (const auto& call : progress.calls)
            EXPECT_EQ(call.second, -1.0);
    }
}

TEST_F(MergeStreams, FailuresReportOnceWithMinusHundred)
{
    const QString video = vtest::MakeClip(VideoOnly("mp4", "libx264"));
    const struct {
        const char* name;
        QString video, audio, out;
    } cases[] = {
        {"missing audio file", video, TempPath("missing.m4a"), TempPath("a.mp4")},
        {"no video", " ", "", TempPath("b.mp4")},
        {"no muxer for the extension", video, "", TempPath("c.xyz")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Progress progress;
        KvEncoder encoder;
        EXPECT_FALSE(encoder.MergeStreams(c.video, c.audio, "", c.out, progress.Proc()));
        // These cases fail before any progress is made, so the failure report is the only call,
        // and no output file may be left behind.
        ASSERT_EQ(progress.calls.size(), 1u);
        EXPECT_EQ(progress.calls[0], std::make_pair(int64_t(0), -100.0));
        EXPECT_FALSE(QFileInfo::exists(c.out));
    }
    {
        SCOPED_TRACE("full disk");
        const QString out = TempPath("full.mkv");
        ASSERT_TRUE(QFile::link("/dev/full", out));
        Progress progress;
        KvEncoder encoder;
        EXPECT_FALSE(encoder.MergeStreams(video, vtest::MakeClip(AudioOnly("m4a", "aac", 44100)), "", out,
                                          progress.Proc()));
        ASSERT_FALSE(progress.calls.empty());
        // Here ordinary progress may come before the disk refuses a write, so only the last call
        // has to be the failure report.
        EXPECT_EQ(progress.calls.back(), std::make_pair(int64_t(0), -100.0));
    }
}

// Downloads are opened as the one local file they are: a playlist or a URL reaches nothing.
TEST_F(MergeStreams, DownloadsReachNoOtherFileAndNoNetwork)
{
    // The target is a playable video, so a merge that followed one of the lists could succeed and
    // be noticed.
    const QString secret = TempPath("secret.mp4");
    ASSERT_TRUE(QFile::copy(vtest::MakeClip(VideoOnly("mp4", "libx264")), secret));
    const int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    // The watch is set after the copy is made, so the test's own writing of the file leaves no
    // events in it.
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(secret).constData(), IN_OPEN | IN_ACCESS), 0);
    auto opened = [&] {
        char buffer[4096];
        bool any = false;
        // Reading empties the queue, so each call answers for the time since the one before. The
        // descriptor is non-blocking, which ends the loop once no event is left.
        while (read(watch, buffer, sizeof buffer) > 0)
            any = true;
        return any;
    };
    const QString concat = TempPath("concat.mp4");
    // Both lists carry the .mp4 suffix but hold playlist text, so a reader that goes by content
    // would recognise them. One names the video by a relative path, the other by its full path.
    vtest::WriteFile(concat, "ffconcat version 1.0\nfile 'secret.mp4'\n");
    const QString hls = TempPath("playlist.mp4");
    vtest::WriteFile(hls, "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
                          "#EXTINF:1.0,\n" + QFile::encodeName(secret) + "\n#EXT-X-ENDLIST\n");
    for (const QString& list : {concat, hls}) {
        SCOPED_TRACE(list.toStdString());
        KvEncoder encoder;
        EXPECT_FALSE(encoder.MergeStreams(list, "", "", TempPath("out.mp4"), nullptr));
        EXPECT_FALSE(opened());
    }
    {
        SCOPED_TRACE("the watch sees a real open");
        KvEncoder encoder;
        // Opening the same video directly must trigger the watch; without this, the silence above
        // could come from a watch that never works.
        EXPECT_TRUE(encoder.MergeStreams(secret, "", "", TempPath("direct.mp4"), nullptr));
        EXPECT_TRUE(opened());
    }
    close(watch);

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at zero, so the system picks a free one, and getsockname reads it back for
    // the URL.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const QString url = QString("http://127.0.0.1:%1/v.mp4").arg(ntohs(address.sin_port));
    KvEncoder encoder;
    EXPECT_FALSE(encoder.MergeStreams(url, "", "", TempPath("net.mp4"), nullptr));
    // The kernel completes connections to a listening socket by itself, so an attempt would be
    // waiting here. EAGAIN shows that the queue was empty and accept did not fail for another
    // reason.
    EXPECT_LT(accept(listener, nullptr, nullptr), 0);
    EXPECT_EQ(errno, EAGAIN);
    close(listener);
}

}  // namespace
