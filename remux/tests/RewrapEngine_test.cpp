// The copy path's stamp repair and framing conversions on hand-made packets: stamps made up
// for packets without any, a repeated stamp moving every copied stream, durations of audio in
// another time base, and H.264 framing with parameter sets in front of key packets.
#include "uTFFmpegRemuxerRewrap.h"

#include <gtest/gtest.h>

#include <vector>

using namespace rewrap;

namespace {

// Two bare streams to stand for input and output. Both belong to the one context, which frees them
// in the destructor, so this struct is passed by reference and must outlive any state that points
// to its streams.
struct Streams {
    Streams()
    {
        ctx = avformat_alloc_context();
        in = avformat_new_stream(ctx, nullptr);
        out = avformat_new_stream(ctx, nullptr);
    }
    ~Streams() { avformat_free_context(ctx); }
    AVFormatContext* ctx;
    AVStream* in;
    AVStream* out;
};

TRewrapStreamState CopyState(Streams& s, AVRational tb, int64_t defaultDuration)
{
    // Input and output share one time base, so the stamps a test feeds in and those it expects are
    // in the same unit.
    s.in->time_base = s.out->time_base = tb;
    TRewrapStreamState state;
    state.Mode = rwmCopy;
    state.InStream = s.in;
    state.OutStream = s.out;
    state.DefaultDuration = defaultDuration;
    return state;
}

// Sends one packet per given stamp through AdjustCopyTimestamps and collects the resulting dts.
// State and offset are references on purpose: what one call leaves behind is where the next one
// starts.
std::vector<int64_t> Retimed(TRewrapStreamState& state, const std::vector<int64_t>& dts, int64_t& offset)
{
    std::vector<int64_t> got;
    for (int64_t d : dts) {
        ff::Packet p = ff::MakePacket();
        p->dts = p->pts = d;
        AdjustCopyTimestamps(state, p.get(), offset);
        EXPECT_GE(p->pts, p->dts);
        got.push_back(p->dts);
    }
    return got;
}

TEST(RewrapEngine, CopiedStampsAreMadeUpAndKeptRising)
{
    Streams a, b;
    TRewrapStreamState video = CopyState(a, {1, 1000}, 40);
    TRewrapStreamState audio = CopyState(b, {1, 1000}, 23);
    int64_t offset = 0;
    // With no stamps at all, counting starts at 0 and goes up by the default duration of 40.
    // Nothing had to be moved, so the shared offset stays 0.
    EXPECT_EQ(Retimed(video, {AV_NOPTS_VALUE, AV_NOPTS_VALUE, AV_NOPTS_VALUE}, offset),
              (std::vector<int64_t>{0, 40, 80}));
    EXPECT_EQ(offset, 0);
    // 120 repeats: moved to 160, and everything after it by the same 40 ms, on every stream.
    EXPECT_EQ(Retimed(video, {120, 120, 160}, offset), (std::vector<int64_t>{120, 160, 200}));
    // The offset is in microseconds, 40 ms being 40000, so that streams with different time bases
    // can share it.
    EXPECT_EQ(offset, 40000);
    // The audio has no repeat of its own and still moves by 40, from 100 to 140 and from 123 to
    // 163; otherwise it would drift from the video.
    EXPECT_EQ(Retimed(audio, {100, 123}, offset), (std::vector<int64_t>{140, 163}));
}

TEST(RewrapEngine, DefaultPacketDurationInTheStreamsTimeBase)
{
    Streams s;
    s.in->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    s.in->codecpar->frame_size = 1024;
    s.in->codecpar->sample_rate = 44100;
    s.in->time_base = {1, 1000};
    // 1024 samples at 44100 Hz last 23.2 ms, which gives 23 ticks of 1/1000. With a time base of
    // 1/44100 a tick is one sample and the result is 1024.
    EXPECT_EQ(DefaultPacketDuration(s.in), 23);  // not 1024 ms
    s.in->time_base = {1, 44100};
    EXPECT_EQ(DefaultPacketDuration(s.in), 1024);
    s.out->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    s.out->time_base = {1, 90000};
    EXPECT_EQ(DefaultPacketDuration(s.out), 1);  // no frame rate
    s.out->avg_frame_rate = {25, 1};
    // One frame at 25 per second is 90000 / 25 = 3600 ticks. Without a rate the result above is 1
    // and not 0, so made-up stamps still rise.
    EXPECT_EQ(DefaultPacketDuration(s.out), 3600);
}

ff::Packet PacketOf(const std::vector<uint8_t>& bytes, bool key)
{
    ff::Packet p = ff::MakePacket();
    EXPECT_GE(av_new_packet(p.get(), int(bytes.size())), 0);
    std::copy(bytes.begin(), bytes.end(), p->data);
    // Three different values, so that a conversion which mixes up pts, dts and duration is
    // noticed.
    p->pts = 7, p->dts = 5, p->duration = 2;
    p->flags = key ? AV_PKT_FLAG_KEY : 0;
    return p;
}

std::vector<uint8_t> BytesOf(const AVPacket* p)
{
    return std::vector<uint8_t>(p->data, p->data + p->size);
}

TEST(RewrapEngine, FramingConversions)
{
    const std::vector<uint8_t> sets{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE};
    // Two units behind four-byte big-endian lengths, 3 and 2. In annexB the same units follow
    // four-byte start codes, so both forms have the same size.
    const std::vector<uint8_t> prefixed{0, 0, 0, 3, 0x65, 0x88, 0x84, 0, 0, 0, 2, 0x06, 0x05};
    const std::vector<uint8_t> annexB{0, 0, 0, 1, 0x65, 0x88, 0x84, 0, 0, 0, 1, 0x06, 0x05};

    ff::Packet key = PacketOf(prefixed, true), out = ff::MakePacket();
    // The fourth argument asks for the parameter sets in front of the converted units. The delta
    // packet below is given the same sets with false and must come out without them.
    ASSERT_TRUE(LengthPrefixedToAnnexB(key.get(), 4, sets, true, out.get()));
    std::vector<uint8_t> expected = sets;
    expected.insert(expected.end(), annexB.begin(), annexB.end());
    EXPECT_EQ(BytesOf(out.get()), expected);
    EXPECT_EQ(out->pts, 7);
    EXPECT_EQ(out->dts, 5);
    EXPECT_EQ(out->duration, 2);
    EXPECT_TRUE(out->flags & AV_PKT_FLAG_KEY);

    ff::Packet delta = PacketOf(prefixed, false), out2 = ff::MakePacket();
    ASSERT_TRUE(LengthPrefixedToAnnexB(delta.get(), 4, sets, false, out2.get()));
    EXPECT_EQ(BytesOf(out2.get()), annexB);

    ff::Packet back = ff::MakePacket();
    // The way back starts from the converted packet and must restore the original bytes, lengths
    // included.
    ASSERT_TRUE(AnnexBToLengthPrefixed(out2.get(), back.get()));
    EXPECT_EQ(BytesOf(back.get()), prefixed);

    // Lengths that do not tile the packet, and data without any start code.
    ff::Packet bad = PacketOf({0, 0, 0, 9, 0x65, 0x88}, false), none = ff::MakePacket();
    // The length says 9 but only two bytes follow it.
    EXPECT_FALSE(LengthPrefixedToAnnexB(bad.get(), 4, sets, false, none.get()));
    ff::Packet plain = PacketOf({0x65, 0x88, 0x84}, false);
    EXPECT_FALSE(AnnexBToLengthPrefixed(plain.get(), none.get()));
}

TEST(RewrapEngine, ShortAvcCFailsTheCopyIntoAnnexBContainers)
{
    for (const char* muxer : {"mpegts", "avi"}) {
        AVFormatContext* raw = nullptr;
        ASSERT_GE(avformat_alloc_output_context2(&raw, nullptr, muxer, nullptr), 0);
        ff::OutputFormat output(raw);
        Streams s;
        s.in->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        s.in->codecpar->codec_id = AV_CODEC_ID_H264;
        s.in->time_base = {1, 12800};
        // This avcC record ends after its fifth byte, before the parameter sets begin, so there is
        // nothing to put in front of key packets.
        const uint8_t record[] = {1, 0x64, 0, 0x1F, 0xFF};
        // Extradata is freed together with the codec parameters, so it must come from FFmpeg's
        // allocator, with zeroed padding behind the data.
        s.in->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(sizeof record + AV_INPUT_BUFFER_PADDING_SIZE));
        std::copy(std::begin(record), std::end(record), s.in->codecpar->extradata);
        s.in->codecpar->extradata_size = sizeof record;
        TRewrapStreamState state;
        state.InStream = s.in;
        EXPECT_FALSE(SetupCopyStream(output.get(), s.in, muxer, state)) << muxer;
        // Besides returning false, the setup leaves the stream in skip mode, so none of its
        // packets count as copied.
        EXPECT_EQ(state.Mode, rwmSkip);
    }
}

}  // namespace
