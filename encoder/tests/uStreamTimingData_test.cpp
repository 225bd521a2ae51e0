/*
 * Checks the record that turns packet stamps into output stamps, and the rounding helper beside
 * it. Init gives the start values, CalculateTB derives the length of a frame in ticks and the time
 * base ratio from two streams, and Cal updates the record packet by packet. Results depend on the
 * packets before, so each case starts from a fresh record and sets the frame length after Init,
 * which would put it back to 1.
 */
#include "uStreamTimingData.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

constexpr int64_t kNone = AV_NOPTS_VALUE;

struct TPacketIn {
    int64_t pts, dts, duration;
};
// lastDTS is the base subtracted from later stamps: the first packet sets it, and in these cases
// it stays the same afterwards.
struct TExpected {
    int64_t curPTS, curDTS, curPktDur, lastDTS;
};
struct TCalCase {
    const char* name;
    int64_t ticksPerFrame;
    std::vector<TPacketIn> packets;
    std::vector<TExpected> after;  // the record after each packet
};

TEST(TStreamTimingData, InitGivesTheStartValues)
{
    TStreamTimingData t;
    // Every field gets a value other than its start value, so one that Init missed would show.
    t.idx = 7;
    t.tbScale = 3;
    t.curPTS = t.curDTS = t.lastDTS = t.curPktDur = 9;
    t.ticksPerFrame = 40;
    t.Init();
    EXPECT_EQ(t.idx, 0);
    EXPECT_EQ(t.tbScale, 1.0);
    EXPECT_EQ(t.curPTS, 0);
    EXPECT_EQ(t.curDTS, 0);
    EXPECT_EQ(t.lastDTS, 0);
    EXPECT_EQ(t.curPktDur, 0);
    EXPECT_EQ(t.ticksPerFrame, 1);
}

// In the first case the base is the first dts, 4000, so the second packet gives 6000 - 4000 = 2000
// and 5000 - 4000 = 1000, and its zero duration becomes one frame, 3003. The first packet's pts is
// expected as 0, not 1000.
TEST(TStreamTimingData, CalRebasesAndFillsStamps)
{
    const TCalCase cases[] = {
        {"stamped packets rebase on the first dts", 3003,
         {{5000, 4000, 1000}, {6000, 5000, 0}},
         {{0, 0, 1000, 4000}, {2000, 1000, 3003, 4000}}},
        {"unstamped packets advance by one frame", 3003,
         {{kNone, kNone, 0}, {kNone, kNone, 0}, {kNone, kNone, 0}},
         {{0, 0, 0, 0}, {3003, 3003, 0, 0}, {6006, 6006, 0, 0}}},
        {"an unstamped first packet keeps later stamps absolute", 1,
         {{kNone, kNone, 0}, {700, 600, 1}},
         {{0, 0, 0, 0}, {700, 600, 1, 0}}},
        {"dts only serves as pts", 1,
         {{kNone, 300, 1}, {kNone, 900, 1}},
         {{0, 0, 1, 300}, {600, 600, 1, 300}}},
        {"pts only serves as dts", 1,
         {{500, kNone, 2}, {800, kNone, 2}},
         {{0, 0, 2, 500}, {300, 300, 2, 500}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TStreamTimingData t;
        t.Init();
        t.ticksPerFrame = c.ticksPerFrame;
        for (size_t i = 0; i < c.packets.size(); ++i) {
            AVPacket* pkt = av_packet_alloc();
            pkt->pts = c.packets[i].pts;
            pkt->dts = c.packets[i].dts;
            pkt->duration = c.packets[i].duration;
            // The pointer and reference overloads take turns on one record, so both must continue
            // the same state.
            if (i % 2)
                t.Cal(pkt);
            else
                t.Cal(*pkt);
            av_packet_free(&pkt);
            EXPECT_EQ(t.idx, int(i + 1));
            EXPECT_EQ(t.curPTS, c.after[i].curPTS) << "packet " << i;
            EXPECT_EQ(t.curDTS, c.after[i].curDTS) << "packet " << i;
            EXPECT_EQ(t.curPktDur, c.after[i].curPktDur) << "packet " << i;
            EXPECT_EQ(t.lastDTS, c.after[i].lastDTS) << "packet " << i;
        }
    }
}

TEST(TStreamTimingData, CalculateTBCountsTicksOfOneFrame)
{
    struct {
        AVRational outTB, rate, inTB;
        int64_t ticks;
        double scale;
    } cases[] = {
        {{1, 90000}, {30000, 1001}, {1, 90000}, 3003, 1.0},
        {{1, 90000}, {30, 1}, {1, 1000}, 3000, 1.0 / 90},
        {{1001, 30000}, {30000, 1001}, {1001, 30000}, 1, 1.0},
        {{1, 25}, {25, 1}, {1, 25}, 1, 1.0},
        {{1, 90000}, {0, 0}, {1, 90000}, 1, 1.0},
        {{1, 1000}, {60, 1}, {1, 1000}, 17, 1.0},
    };
    for (const auto& c : cases) {
        // The context owns both streams, so freeing it at the end frees them too.
        AVFormatContext* ctx = avformat_alloc_context();
        AVStream* out = avformat_new_stream(ctx, nullptr);
        AVStream* in = avformat_new_stream(ctx, nullptr);
        out->time_base = c.outTB;
        out->avg_frame_rate = c.rate;
        in->time_base = c.inTB;
        TStreamTimingData t;
        t.Init();
        t.CalculateTB(out, in);
        EXPECT_EQ(t.ticksPerFrame, c.ticks) << c.outTB.num << "/" << c.outTB.den << " at " << c.rate.num << "/"
                                            << c.rate.den;
        EXPECT_DOUBLE_EQ(t.tbScale, c.scale);
        avformat_free_context(ctx);
    }
}

TEST(TStreamTimingData, DivRoundTakesHalvesToEven)
{
    // 2.5 goes to 2 and 3.5 to 4, the even neighbour each time.
    EXPECT_EQ(DivRound(5, 2.0), 2);
    EXPECT_EQ(DivRound(7, 2.0), 4);
    EXPECT_EQ(DivRound(-5, 2.0), -2);
    EXPECT_EQ(DivRound(90000, 29.97), 3003);
    EXPECT_EQ(DivRound(1, 3.0), 0);
    // A zero divisor gives the smallest int64, even for 0 / 0, instead of a division result.
    EXPECT_EQ(DivRound(90000, 0.0), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(DivRound(0, 0.0), std::numeric_limits<int64_t>::min());
}

}  // namespace
