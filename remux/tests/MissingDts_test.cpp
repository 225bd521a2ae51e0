// Missing decoding stamps filled in as ffmpeg's stream copy does.

#include "NalTestMedia.h"
#include "uMissingDts.h"

#include <gtest/gtest.h>


using namespace vtest;

TEST(MissingDts, FillsFromThePtsLessTheReorderDelay)
{
    const int64_t none = AV_NOPTS_VALUE;
    struct Case {
        const char* name;
        int64_t frame;
        int delay;
        std::vector<std::pair<int64_t, int64_t>> in;  // pts, dts
        std::vector<int64_t> expected;
    } cases[] = {
        {"Matroska B-frames", 40, 2, {{0, none}, {160, none}, {80, 0}, {40, 40}}, {-80, -40, 0, 40}},
        {"no delay", 40, 0, {{0, none}, {40, none}}, {0, 40}},
        {"a known dts resets", 40, 1, {{80, none}, {200, 100}, {240, none}}, {40, 100, 140}},
        {"nothing known", 40, 1, {{none, none}}, {none}},
        {"packet durations", 0, 1, {{100, none}, {150, none}}, {75, 100}},
    };
    for (const Case& c : cases) {
        TMissingDts fill(c.frame, c.delay);
        std::vector<int64_t> got;
        for (auto [pts, dts] : c.in)
            got.push_back(fill.Fill(pts, dts, 25));
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// A libx264 B-frame clip in Matroska: the filled stamps rise and step as those of ffmpeg's
// own stream copy.
TEST(MissingDts, MatchesFFmpegStreamCopy)
{
    const QString mkv = MakeClip(NalClip("mkv", "libx264", true, 0.6));
    AVFormatContext* raw = nullptr;
    ASSERT_GE(avformat_open_input(&raw, mkv.toUtf8().constData(), nullptr, nullptr), 0);
    ff::InputFormat input(raw);
    ASSERT_GE(avformat_find_stream_info(input.get(), nullptr), 0);
    AVStream* st = input->streams[0];
    ASSERT_GT(st->codecpar->video_delay, 0);
    TMissingDts fill = TMissingDts::ForStream(st);
    std::vector<int64_t> dts;
    int missing = 0;
    ff::Packet pkt = ff::MakePacket();
    while (av_read_frame(input.get(), pkt.get()) >= 0) {
        missing += pkt->dts == AV_NOPTS_VALUE;
        fill.Fill(pkt.get());
        dts.push_back(pkt->dts);
        av_packet_unref(pkt.get());
    }
    EXPECT_GT(missing, 0);
    for (size_t i = 1; i < dts.size(); ++i)
        EXPECT_LT(dts[i - 1], dts[i]) << i;

    // ffmpeg fills the same stamps before its muxers see the packets; framecrc shows them.
    const ProcessResult crc = RunFFmpeg({"-i", mkv, "-c", "copy", "-f", "framecrc", "-"});
    ASSERT_EQ(crc.exitCode, 0);
    std::vector<int64_t> theirs;
    for (const QByteArray& line : crc.standardOutput.split('\n')) {
        if (line.startsWith('#') || line.trimmed().isEmpty())
            continue;
        const QList<QByteArray> f = line.split(',');
        if (f.size() > 2 && f[0].trimmed() == "0")
            theirs.push_back(f[1].trimmed().toLongLong());
    }
    ASSERT_EQ(theirs.size(), dts.size());
    // framecrc rebases to its own start; compare the steps.
    for (size_t i = 1; i < dts.size(); ++i)
        EXPECT_EQ(dts[i] - dts[0], theirs[i] - theirs[0]) << i;
}
