#pragma once
// Fills in the decoding time stamps a demuxer leaves out, as ffmpeg's stream copy does.
// Matroska delivers B-frame streams with a pts and no dts on the frames before the first
// reordered one; using the pts there would make dts fall back. The first missing dts is the first
// pts less the stream's reorder delay in frames, and each further one the previous plus one
// frame; a packet with a known dts restarts the count from it.

#include <cstdint>

extern "C" {
#include <libavutil/rational.h>
}

struct AVPacket;
struct AVStream;

class TMissingDts {
public:
    // frameDuration in the stream's time base; 0 falls back to each packet's own duration.
    TMissingDts(int64_t frameDuration, int videoDelay);
    // One frame from the stream's average frame rate and its video_delay (0 for other media).
    static TMissingDts ForStream(const AVStream* stream);

    // Sets the packet's dts when it is missing and its pts is known.
    void Fill(AVPacket* packet);
    // The same on bare stamps; duration is the packet's own (0 when unknown).
    int64_t Fill(int64_t pts, int64_t dts, int64_t duration);

private:
    int64_t m_frameDuration;
    int m_videoDelay;
    int64_t m_lastDts;
    bool m_haveLast = false;
};
