#pragma once
// Running timing of one packet stream: stamps rebased so that the first packet starts at zero,
// missing stamps filled by one frame length. The encoder keeps one for its video stream; the
// remux library's trims and concatenations keep one per copied stream.

#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

struct TStreamTimingData {
    int32_t idx = 0;            // packets passed through Cal
    double tbScale = 1.0;       // output time base / input time base
    int64_t curPktDur = 0;      // duration of the last packet, in ticks
    int64_t curPTS = 0;         // last packet's presentation stamp, rebased
    int64_t curDTS = 0;         // last packet's decoding stamp, rebased
    int64_t lastDTS = 0;        // the base: decoding stamp of the first stamped packet
    int64_t ticksPerFrame = 1;  // one frame in output time-base ticks, never below 1

    void Init();
    void CalculateTB(const AVStream* outStream, const AVStream* inStream);
    // Reads only the packet's pts, dts and duration; stamps stay in the stream's own time base.
    void Cal(const AVPacket& pkt);
    void Cal(const AVPacket* pkt);
};

// a / x rounded to the nearest integer, halves to the even neighbour. A quotient that is not a
// number or lies outside 64 bits gives the most negative 64-bit integer.
int64_t DivRound(int32_t a, double x);
