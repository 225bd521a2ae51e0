// Stream copy: packets keep their bytes and move to the output's time base, as ffmpeg copies.
#include "uTranscodeRun.h"

#include <cstring>

// Hands packets of an input stream to the output without decoding them. InitCopy fills the output
// stream's parameters, rates, duration and side data from the input and sets MuxTimeBase, so it
// has to run before StreamCopy, which rescales stamps to that base. StreamCopy drops packets ahead
// of the first key frame, closes the stream at a time limit, and otherwise passes a new reference
// with adjusted stamps to OutputPacket.
void TTranscodeRun::InitCopy(TOutputStreamState& ost)
{
    const TInputStreamState& ist = *m_InputStreams[size_t(ost.Source)];
    const AVCodecParameters* source = ist.St->codecpar;
    AVCodecParameters* par = ost.St->codecpar;
    const QString step = QStringLiteral("Copying input stream #%1:%2").arg(ist.File).arg(ist.St->index);
    int result = avcodec_parameters_copy(par, source);
    if (result < 0)
        Fail(step, result);
    // Keep the codec tag only where the muxer knows it for this codec.
    unsigned int tag = 0;
    const AVCodecTag* const* tags = m_Out->oformat->codec_tag;
    // The tag stays if the muxer has no tag table, if its table maps the tag to this codec, or if
    // it lists no tag for the codec at all. Otherwise zero leaves the choice to the muxer.
    if (!(!tags || av_codec_get_id(tags, source->codec_tag) == source->codec_id
          || !av_codec_get_tag2(tags, source->codec_id, &tag)))
        par->codec_tag = 0;
    ost.St->time_base = ist.St->time_base;
    ost.St->avg_frame_rate = ist.St->avg_frame_rate;
    ost.St->r_frame_rate = ist.St->r_frame_rate;
    if (ist.St->duration > 0)
        ost.St->duration = ist.St->duration;
    for (int i = 0; i < ist.St->nb_side_data; ++i) {
        const AVPacketSideData& side = ist.St->side_data[i];
        if (uint8_t* data = av_stream_new_side_data(ost.St, side.type, side.size))
            memcpy(data, side.data, side.size);
    }
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        // A zero numerator means the stream states no aspect ratio, so the codec parameters' value
        // is used.
        const AVRational sar = ist.St->sample_aspect_ratio.num ? ist.St->sample_aspect_ratio : par->sample_aspect_ratio;
        ost.St->sample_aspect_ratio = par->sample_aspect_ratio = sar;
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        if ((par->block_align == 1 || par->block_align == 1152 || par->block_align == 576)
            && par->codec_id == AV_CODEC_ID_MP3)
            par->block_align = 0;
        if (par->codec_id == AV_CODEC_ID_AC3)
            par->block_align = 0;
    }
    ost.MuxTimeBase = ist.St->time_base;
    ost.Initialized = true;
    WriteHeaderWhenReady();
}

void TTranscodeRun::StreamCopy(TOutputStreamState& ost, TInputStreamState& ist, const AVPacket* packet)
{
    // A copy starts at a key frame, as ffmpeg starts it. Packets before time 0 (AAC's priming
    // packet) are kept: ffmpeg drops them only with "-copy_prior_start 0".
    if (ost.FrameNumber == 0 && !(packet->flags & AV_PKT_FLAG_KEY))
        return;
    const int64_t inputTime = m_Files[size_t(ist.File)].In->Options.RecordingTime;
    // Both limits and ist.Dts are in microseconds, with INT64_MAX for no limit. The run's own
    // limit can shrink when another stream ends under Shortest.
    if ((m_RecordingTime != INT64_MAX && ist.Dts >= m_RecordingTime)
        || (inputTime != INT64_MAX && ist.Dts >= inputTime)) {
        CloseOutputStream(ost);
        return;
    }
    AVPacket* out = m_Encoded.get();
    // The new reference shares the payload but has its own stamps, so the caller's packet stays
    // unchanged.
    if (av_packet_ref(out, packet) < 0)
        Fail(QStringLiteral("Copying a packet"), AVERROR(ENOMEM));
    const AVRational tb = ist.St->time_base;
    if (packet->pts != AV_NOPTS_VALUE)
        out->pts = av_rescale_q(packet->pts, tb, ost.MuxTimeBase);
    if (packet->dts == AV_NOPTS_VALUE) {
        out->dts = av_rescale_q(ist.Dts, AV_TIME_BASE_Q, ost.MuxTimeBase);
    } else if (ost.St->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        int duration = av_get_audio_frame_duration2(ist.St->codecpar, packet->size);
        if (!duration)
            duration = ist.St->codecpar->frame_size;
        // The sample position is carried over in CopyDeltaLast, so stamps coarser than one sample
        // do not pile up rounding errors from packet to packet.
        out->dts = av_rescale_delta(tb, packet->dts, AVRational{1, ist.St->codecpar->sample_rate}, duration,
                                    &ist.CopyDeltaLast, ost.MuxTimeBase);
        out->pts = out->dts;
    } else {
        out->dts = av_rescale_q(packet->dts, tb, ost.MuxTimeBase);
    }
    out->duration = av_rescale_q(packet->duration, tb, ost.MuxTimeBase);
    // The sum of durations is the stream's length so far, which CloseOutputStream turns into a
    // limit for the others.
    ost.SyncOpts += out->duration;
    OutputPacket(ost, out, false);
}
