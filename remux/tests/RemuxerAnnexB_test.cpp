// The remuxer's Annex B tests against real containers and clips made by ffmpeg.

#include "NalTestMedia.h"
#include "uTFFmpegRemuxer.h"

#include <gtest/gtest.h>

using namespace vtest;

namespace {

// Fetches the demuxer's long name, the text FormatIsAnnexB judges by. It is empty when the linked
// libavformat has no such demuxer. Callers assert it is not, since an empty name also answers
// false and would let a row that expects false pass for the wrong reason.
QString LongName(const char* demuxer)
{
    const AVInputFormat* format = av_find_input_format(demuxer);
    return format ? QString::fromUtf8(format->long_name) : QString();
}

}  // namespace

TEST(RemuxerAnnexB, ContainerByExtension)
{
    struct Row { const char* path; bool expected; };
    // Only the text after the last dot of the file name counts, in any letter case: "k.HEVC" is
    // true, a bare "ts" has no dot and is false, and the dot in "dir.ts/file.mp4" belongs to the
    // directory.
    const Row rows[] = {{"X.MKV", true},  {"x.mp4", false},     {"/a/b.ts", true},  {"c.m2ts", true},
                        {"d.mts", true},  {"e.webm", true},     {"f.flv", true},    {"g.h264", true},
                        {"h.264", true},  {"i.h265", true},     {"j.265", true},    {"k.HEVC", true},
                        {"l.mov", false}, {"m.avi", false},     {"noext", false},   {"ts", false},
                        {"dir.ts/file.mp4", false}, {"", false}};
    for (const Row& row : rows)
        EXPECT_EQ(TFFmpegRemuxer::IsAnnexBContainer(row.path), row.expected) << row.path;
}

TEST(RemuxerAnnexB, FormatByCodecAndContainerLongName)
{
    struct Row { int codec; const char* demuxer; bool expected; };
    // Codec and container must both fit: MPEG-4 video in mpegts and AAC in matroska are false
    // although H.264 or HEVC in the same containers is true, and mov is false even for those two.
    const Row rows[] = {
        {AV_CODEC_ID_H264, "h264", true},       {AV_CODEC_ID_HEVC, "hevc", true},
        {AV_CODEC_ID_H264, "matroska", true},   {AV_CODEC_ID_HEVC, "mpegts", true},
        {AV_CODEC_ID_H264, "mpeg", true},       {AV_CODEC_ID_H264, "flv", true},
        {AV_CODEC_ID_H264, "asf", true},        {AV_CODEC_ID_H264, "avi", true},
        {AV_CODEC_ID_H264, "mov", false},       {AV_CODEC_ID_HEVC, "mov", false},
        {AV_CODEC_ID_MPEG4, "mpegts", false},   {AV_CODEC_ID_AAC, "matroska", false},
    };
    for (const Row& row : rows) {
        const QString name = LongName(row.demuxer);
        ASSERT_FALSE(name.isEmpty()) << row.demuxer;
        EXPECT_EQ(TFFmpegRemuxer::FormatIsAnnexB(row.codec, name), row.expected) << row.demuxer;
    }
    EXPECT_TRUE(TFFmpegRemuxer::FormatIsAnnexB(AV_CODEC_ID_H264, "DAV video"));
    EXPECT_FALSE(TFFmpegRemuxer::FormatIsAnnexB(AV_CODEC_ID_H264, ""));
}

TEST(RemuxerAnnexB, VideoStreamOfRealFiles)
{
    TFFmpegRemuxer remuxer;
    EXPECT_TRUE(remuxer.VideoStreamIsAnnexB(MakeClip(NalClip("ts", "libx264")), ""));
    EXPECT_TRUE(remuxer.VideoStreamIsAnnexB(MakeClip(NalClip("h264", "libx264")), "h264"));
    EXPECT_FALSE(remuxer.VideoStreamIsAnnexB(MakeClip(NalClip("mp4", "libx264")), ""));
    EXPECT_FALSE(remuxer.VideoStreamIsAnnexB(MakeClip(NalClip("mp4", "libx265")), ""));
    // A false answer for a length-prefixed file is not an error. LastError tells it apart from the
    // failed open below, which also returns false.
    EXPECT_TRUE(remuxer.LastError().isEmpty());

    EXPECT_FALSE(remuxer.VideoStreamIsAnnexB("/nonexistent/dir/clip.ts", ""));
    EXPECT_EQ(remuxer.LastError(), "Failed to open input file format context");

    // The same kind of clip gave true above, so this false can only come from the object having no
    // libraries loaded.
    TFFmpegRemuxer unloaded(QString(), {}, nullptr, true);
    EXPECT_FALSE(unloaded.VideoStreamIsAnnexB(MakeClip(NalClip("ts", "libx264")), ""));
}

TEST(RemuxerAnnexB, PacketsOfRealFiles)
{
    struct Row { const char* container; const char* codec; int id; bool annexB; };
    const Row rows[] = {{"ts", "libx264", AV_CODEC_ID_H264, true}, {"mp4", "libx264", AV_CODEC_ID_H264, false},
                        {"hevc", "libx265", AV_CODEC_ID_HEVC, true}, {"mp4", "libx265", AV_CODEC_ID_HEVC, false}};
    for (const Row& row : rows) {
        const VideoTrack track = ReadVideoTrack(MakeClip(NalClip(row.container, row.codec)), 3);
        ASSERT_FALSE(track.packets.empty()) << row.container;
        // The bytes are copied into a packet from av_new_packet because it adds the zeroed padding
        // FFmpeg's parsers may read past the end; the track's byte array makes no such promise.
        ff::Packet packet = ff::MakePacket();
        ASSERT_EQ(av_new_packet(packet.get(), int(track.packets[0].size())), 0);
        memcpy(packet->data, track.packets[0].constData(), size_t(track.packets[0].size()));
        const bool h264 = row.id == AV_CODEC_ID_H264;
        EXPECT_EQ(TFFmpegRemuxer::IsPacketAnnexB(packet.get(), h264), row.annexB) << row.container << row.codec;
        // The first packet of an Annex B stream carries the parameter sets in band.
        EXPECT_EQ(TFFmpegRemuxer::PacketContainParameterSet(packet.get(), row.id), row.annexB)
            << row.container << row.codec;
    }
    EXPECT_FALSE(TFFmpegRemuxer::IsPacketAnnexB(nullptr, true));
    EXPECT_FALSE(TFFmpegRemuxer::PacketContainParameterSet(nullptr, AV_CODEC_ID_H264));
    // The shortest start code is three bytes, 0 0 1. With a length of 2 the same buffer is too
    // short to hold one and has to be refused.
    const uint8_t sc[] = {0, 0, 1, 0x67};
    EXPECT_TRUE(TFFmpegRemuxer::IsDataAnnexB(sc, sizeof sc));
    EXPECT_FALSE(TFFmpegRemuxer::IsDataAnnexB(sc, 2));
}
