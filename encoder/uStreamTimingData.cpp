#include "uStreamTimingData.h"

#include <cfenv>
#include <cmath>
#include <limits>

void TStreamTimingData::Init()
{
    *this = TStreamTimingData();
}

void TStreamTimingData::CalculateTB(const AVStream* outStream, const AVStream* inStream)
{
    const double outTB = double(outStream->time_base.num) / double(outStream->time_base.den);
    const double inTB = double(inStream->time_base.num) / double(inStream->time_base.den);
    tbScale = outTB / inTB;

    // One frame is 1/rate seconds; both terms of the rate and of the time base count (at 1/90000
    // and 30000/1001 a frame is 3003 ticks, not 90000/30000).
    const AVRational rate = outStream->avg_frame_rate;
    ticksPerFrame = 1;
    if (rate.num > 0 && rate.den > 0 && outStream->time_base.num > 0 && outStream->time_base.den > 0) {
        const int64_t ticks = av_rescale_q(1, av_inv_q(rate), outStream->time_base);
        if (ticks > 1)
            ticksPerFrame = ticks;
    }
}

void TStreamTimingData::Cal(const AVPacket& pkt)
{
    const bool hasPTS = pkt.pts != AV_NOPTS_VALUE;
    const bool hasDTS = pkt.dts != AV_NOPTS_VALUE;
    if (!hasPTS && !hasDTS) {
        if (idx == 0) {
            curPTS = 0;
            curDTS = 0;
        } else {
            curPTS += ticksPerFrame;
            curDTS += ticksPerFrame;
        }
        ++idx;
        return;
    }
    // A packet with only one stamp takes it for both.
    const int64_t p = hasPTS ? pkt.pts : pkt.dts;
    const int64_t d = hasDTS ? pkt.dts : pkt.pts;
    // FFmpeg marks an unknown duration with 0.
    curPktDur = (pkt.duration > 0 && pkt.duration != AV_NOPTS_VALUE) ? pkt.duration : ticksPerFrame;
    if (idx == 0) {
        curPTS = 0;
        curDTS = 0;
        lastDTS = d;
    } else {
        curPTS = p - lastDTS;
        curDTS = d - lastDTS;
    }
    ++idx;
}

void TStreamTimingData::Cal(const AVPacket* pkt)
{
    Cal(*pkt);
}

int64_t DivRound(int32_t a, double x)
{
    const double q = double(a) / x;
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (std::isnan(q) || q >= 9223372036854775808.0 || q < -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    const int previous = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(q);
    std::fesetround(previous);
    return int64_t(r);
}
