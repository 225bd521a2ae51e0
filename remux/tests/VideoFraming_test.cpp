// Packets rebuilt in the framing of the output container, checked on the stored bytes and by
// decoding the files they make against the source's frames.

#include "MediaProbe.h"
#include "NalTestMedia.h"
#include "uVideoFraming.h"

#include <gtest/gtest.h>

using namespace vtest;
using nal::TBytes;

namespace {

TBytes ToBytes(const QByteArray& a) { return TBytes(a.begin(), a.end()); }

// Every unit type of a sample tiled by 4-byte lengths; empty when the lengths do not tile it.
std::vector<int> LengthPrefixedTypes(const TBytes& sample, bool hevc)
{
    std::vector<nal::TUnitSpan> units;
    if (!nal::SplitLengthPrefixed(sample.data(), sample.size(), 4, units))
        return {};
    std::vector<int> types;
    for (const auto& u : units)
        types.push_back(hevc ? nal::HevcType(u.data[0]) : nal::H264Type(u.data[0]));
    return types;
}

std::vector<int> AnnexBTypes(const TBytes& sample, bool hevc)
{
    std::vector<int> types;
    for (const auto& u : nal::SplitAnnexB(sample.data(), sample.size()))
        types.push_back(hevc ? nal::HevcType(u.data[0]) : nal::H264Type(u.data[0]));
    return types;
}

bool Contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Copies the first video stream into a file of the named muxer through TVideoFraming, the way
// the remuxer's copies do; key packets get the sets in front for Annex B outputs.
void CopyVideo(const QString& in, const QString& out, const char* muxer)
{
    AVFormatContext* raw = nullptr;
    ASSERT_GE(avformat_open_input(&raw, in.toUtf8().constData(), nullptr, nullptr), 0);
    ff::InputFormat input(raw);
    ASSERT_GE(avformat_find_stream_info(input.get(), nullptr), 0);
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(index, 0);
    AVStream* is = input->streams[index];

    AVFormatContext* oraw = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&oraw, nullptr, muxer, out.toUtf8().constData()), 0);
    ff::OutputFormat output(oraw);
    AVStream* os = avformat_new_stream(output.get(), nullptr);
    ASSERT_GE(avcodec_parameters_copy(os->codecpar, is->codecpar), 0);
    os->codecpar->codec_tag = 0;
    os->time_base = is->time_base;

    TVideoFraming framing(is->codecpar);
    const TNalFraming target = TVideoFraming::ForMuxer(output->oformat->name);
    ff::Packet packet = ff::MakePacket();
    std::vector<ff::Packet> held;
    // Sets may come in band (TS); read until the first packet that has them.
    while (!framing.HasSets() && av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            framing.TakeSetsFromPacket(packet->data, static_cast<size_t>(packet->size));
            held.push_back(ff::MakePacket());
            av_packet_move_ref(held.back().get(), packet.get());
        }
        av_packet_unref(packet.get());
    }
    ASSERT_TRUE(framing.SetOutputExtradata(os->codecpar, target));
    ASSERT_GE(avio_open(&output->pb, out.toUtf8().constData(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(output.get(), nullptr), 0);
    auto write = [&](AVPacket* p) {
        const bool key = p->flags & AV_PKT_FLAG_KEY;
        ASSERT_TRUE(framing.ConvertPacket(p, target, key && target == TNalFraming::AnnexB));
        av_packet_rescale_ts(p, is->time_base, os->time_base);
        p->stream_index = 0;
        p->pos = -1;
        ASSERT_GE(av_interleaved_write_frame(output.get(), p), 0);
    };
    for (ff::Packet& p : held)
        write(p.get());
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index)
            write(packet.get());
        av_packet_unref(packet.get());
    }
    ASSERT_GE(av_write_trailer(output.get()), 0);
    avio_closep(&output->pb);
}

}  // namespace

TEST(VideoFraming, FramingByMuxer)
{
    for (const char* name : {"mp4", "mov", "ipod", "matroska", "webm", "flv"})
        EXPECT_EQ(TVideoFraming::ForMuxer(name), TNalFraming::LengthPrefixed) << name;
    for (const char* name : {"mpegts", "avi", "h264", "hevc", "mpeg", "", "zzz"})
        EXPECT_EQ(TVideoFraming::ForMuxer(name), TNalFraming::AnnexB) << name;
    EXPECT_EQ(TVideoFraming::ForMuxer(nullptr), TNalFraming::AnnexB);
    EXPECT_TRUE(TVideoFraming::Handles(AV_CODEC_ID_HEVC));
    EXPECT_FALSE(TVideoFraming::Handles(AV_CODEC_ID_MPEG4));
}

// Samples of record-described streams turned into Annex B and back give the source bytes; key
// packets with sets carry them once, in order, and the packet's own copies are not repeated.
TEST(VideoFraming, RecordSamplesRoundTripThroughAnnexB)
{
    for (auto [container, codec] : {std::pair{"mp4", "libx264"}, {"mkv", "libx265"}}) {
        SCOPED_TRACE(codec);
        const bool hevc = std::string(codec) == "libx265";
        const VideoTrack track = ReadVideoTrack(MakeClip(NalClip(container, codec)));
        ASSERT_FALSE(track.packets.empty());
        TVideoFraming framing(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264, Bytes(track.extradata),
                              static_cast<int>(track.extradata.size()));
        ASSERT_TRUE(framing.HasSets());

        TBytes extradata;
        ASSERT_TRUE(framing.BuildExtradata(TNalFraming::LengthPrefixed, extradata));
        EXPECT_EQ(extradata, ToBytes(track.extradata));  // a 4-byte record is kept as it is
        ASSERT_TRUE(framing.BuildExtradata(TNalFraming::AnnexB, extradata));
        const std::vector<int> setTypes = hevc ? std::vector<int>{32, 33, 34} : std::vector<int>{7, 8};
        EXPECT_EQ(AnnexBTypes(extradata, hevc), setTypes);

        for (size_t i = 0; i < track.packets.size(); ++i) {
            const QByteArray& source = track.packets[i];
            TBytes annexB, back;
            ASSERT_TRUE(framing.Convert(Bytes(source), source.size(), TNalFraming::AnnexB, i == 0, annexB));
            ASSERT_TRUE(nal::StartsWithStartCode(annexB.data(), annexB.size()));
            if (i == 0) {
                const std::vector<int> types = AnnexBTypes(annexB, hevc);
                ASSERT_GE(types.size(), setTypes.size());
                EXPECT_TRUE(std::equal(setTypes.begin(), setTypes.end(), types.begin()));
                continue;
            }
            ASSERT_TRUE(framing.Convert(annexB.data(), annexB.size(), TNalFraming::LengthPrefixed, false, back));
            EXPECT_EQ(back, ToBytes(source)) << "packet " << i;
        }
    }
}

// A 4-byte length of 256-511 begins 00 00 01: a record-described sample is still read as lengths.
TEST(VideoFraming, LengthThatLooksLikeStartCode)
{
    const VideoTrack track = ReadVideoTrack(MakeClip(NalClip("mp4", "libx264")), 1);
    TVideoFraming framing(AV_CODEC_ID_H264, Bytes(track.extradata), static_cast<int>(track.extradata.size()));
    TBytes unit(300, 0xAB);
    unit[0] = 0x41;  // P slice
    TBytes sample;
    nal::AppendLengthPrefixed(sample, unit.data(), unit.size());
    ASSERT_EQ(sample[2], 1);
    TBytes annexB;
    ASSERT_TRUE(framing.Convert(sample.data(), sample.size(), TNalFraming::AnnexB, false, annexB));
    TBytes expected;
    nal::AppendAnnexB(expected, unit.data(), unit.size());
    EXPECT_EQ(annexB, expected);

    TBytes garbage = {0x00, 0x00, 0x00, 0x09, 0x41}, out = {1};
    EXPECT_FALSE(framing.Convert(garbage.data(), garbage.size(), TNalFraming::AnnexB, false, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(framing.Convert(nullptr, 0, TNalFraming::LengthPrefixed, true, out));
}

class VideoFramingFiles : public TempDirTest {};

// A TS (sets in band, access unit delimiters) into MP4 and Matroska: a record built from the
// sets, samples tiled by 4-byte lengths without delimiters, and the frames of the source. An MP4
// into TS: every key packet starts with its sets behind start codes.
TEST_F(VideoFramingFiles, CopiesDecodeToTheSourceFrames)
{
    struct Row { const char* container; const char* codec; const char* ext; const char* muxer; };
    const Row rows[] = {{"ts", "libx264", "mp4", "mp4"},
                        {"ts", "libx264", "mkv", "matroska"},
                        {"ts", "libx265", "mp4", "mp4"},
                        {"mp4", "libx264", "ts", "mpegts"},
                        {"mp4", "libx265", "ts", "mpegts"}};
    // Every copy first; then one ffmpeg run decodes the copies and their sources, each to its own
    // list, with what it said of each copy.
    QStringList files;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.container) + " " + row.codec + " -> " + row.ext);
        const QString in = MakeClip(NalClip(row.container, row.codec, true, 1.0));
        const QString out = TempPath(QString("out_%1_%2.%3").arg(row.container, row.codec, row.ext));
        CopyVideo(in, out, row.muxer);
        if (HasFatalFailure())
            return;
        files << out << in;
    }
    std::vector<QByteArray> complaints;
    const std::vector<QStringList> decoded = FFmpegFrameMD5sOfFiles(files, 0, &complaints);
    ASSERT_EQ(decoded.size(), size_t(files.size()));
    ASSERT_EQ(complaints.size(), size_t(files.size()));
    for (size_t k = 0; k < std::size(rows); ++k) {
        const Row& row = rows[k];
        SCOPED_TRACE(std::string(row.container) + " " + row.codec + " -> " + row.ext);
        const bool hevc = std::string(row.codec) == "libx265";
        const QString& out = files[qsizetype(2 * k)];
        EXPECT_TRUE(complaints[2 * k].isEmpty()) << complaints[2 * k].toStdString();
        EXPECT_FALSE(decoded[2 * k].isEmpty());
        EXPECT_EQ(decoded[2 * k], decoded[2 * k + 1]);

        const VideoTrack written = ReadVideoTrack(out);
        ASSERT_FALSE(written.packets.empty());
        if (std::string(row.ext) == "ts") {
            for (size_t i = 0; i < written.packets.size(); ++i)
                ASSERT_TRUE(nal::StartsWithStartCode(Bytes(written.packets[i]), written.packets[i].size())) << i;
            const std::vector<int> first = AnnexBTypes(ToBytes(written.packets[0]), hevc);
            EXPECT_TRUE(Contains(first, hevc ? 33 : 7) && Contains(first, hevc ? 34 : 8));
        } else {
            ASSERT_GT(written.extradata.size(), 0);
            EXPECT_EQ(written.extradata[0], 1);  // avcC / hvcC
            for (size_t i = 0; i < written.packets.size(); ++i) {
                const std::vector<int> types = LengthPrefixedTypes(ToBytes(written.packets[i]), hevc);
                ASSERT_FALSE(types.empty()) << "packet " << i << " not tiled by 4-byte lengths";
                EXPECT_FALSE(Contains(types, hevc ? 35 : 9)) << "delimiter kept in packet " << i;
            }
        }
    }
}
