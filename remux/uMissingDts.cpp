/*
 * Supplies missing decoding stamps from a running count kept in m_lastDts, so packets of one
 * stream must pass through one object in decoding order.
 */
#include "uMissingDts.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

TMissingDts::TMissingDts(int64_t frameDuration, int videoDelay)
    : m_frameDuration(frameDuration > 0 ? frameDuration : 0),
      m_videoDelay(videoDelay > 0 ? videoDelay : 0), m_lastDts(AV_NOPTS_VALUE)
{
}

TMissingDts TMissingDts::ForStream(const AVStream* stream)
{
    if (!stream || !stream->codecpar)
        return TMissingDts(0, 0);
    int64_t frame = 0;
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    // At 25 frames per second and a time base of 1/1000, one frame is 40 units. An unusable rate
    // leaves 0, and Fill then takes the packet's duration.
    if (rate.num > 0 && rate.den > 0 && stream->time_base.num > 0 && stream->time_base.den > 0)
        frame = av_rescale_q(1, av_inv_q(rate), stream->time_base);
    const bool video = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    return TMissingDts(video ? frame : 0, video ? stream->codecpar->video_delay : 0);
}

int64_t TMissingDts::Fill(int64_t pts, int64_t dts, int64_t duration)
{
    if (dts != AV_NOPTS_VALUE) {
        m_lastDts = dts;
        m_haveLast = true;
        return dts;
    }
    // With neither stamp known the count stays as it was.
    if (pts == AV_NOPTS_VALUE)
        return dts;
    const int64_t step = m_frameDuration > 0 ? m_frameDuration : (duration > 0 ? duration : 0);
    // With a delay of 2, a step of 40 and a first pts of 0, the results are -80, -40, 0.
    if (m_haveLast)
        m_lastDts += step;
    else
        m_lastDts = pts - static_cast<int64_t>(m_videoDelay) * step;
    m_haveLast = true;
    return m_lastDts;
}

void TMissingDts::Fill(AVPacket* packet)
{
    if (packet)
        packet->dts = Fill(packet->pts, packet->dts, packet->duration);
}
