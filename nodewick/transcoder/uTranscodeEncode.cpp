// Encoders and frame timing of a run, as ffmpeg 5.1 opens its encoders from the first filtered
// frame and keeps video at a constant rate by repeating or dropping pictures.
#include "uTranscodeRun.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Opens encoders from what the filter sink delivers and turns filtered frames into packets with
// regular timing. Frames enter through VideoOut or AudioOut, get their stamps converted by
// AdjustPtsToEncoder, are held against the time limit by CheckRecordingTime and go on through
// EncodeFrame to OutputPacket. SyncOpts is the clock these steps share: the next stamp due, in the
// encoder's time base. InitEncoder has to come first, since it sets that time base. With an output
// hook, video is encoded on a worker instead, and FlushEncoder finally sends the null frame that
// drains the encoder.
int64_t MedianOf3(int64_t a, int64_t b, int64_t c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

}  // namespace

// Needs a configured sink, as size, format and rate are read from it. The frame is null for audio
// and otherwise supplies the colour properties, which the sink is not asked for.
void TTranscodeRun::InitEncoder(TOutputStreamState& ost, const AVFrame* frame)
{
    AVCodecContext* enc = ost.Encoder.get();
    // A stream of the "-filter_complex" graph has no input stream of its own.
    const TInputStreamState* ist = ost.Source >= 0 ? m_InputStreams[size_t(ost.Source)].get() : nullptr;
    AVFilterContext* sink = ost.Sink;
    if (ost.Codec->type == AVMEDIA_TYPE_VIDEO) {
        // The first rate with a nonzero numerator wins: the output's own, the sink's, the input's
        // forced rate, the input stream's, and finally 25.
        AVRational rate = ost.FrameRate;
        if (!rate.num)
            rate = av_buffersink_get_frame_rate(sink);
        if (!rate.num && ist)
            rate = ist->ForcedRate;
        if (!rate.num && ist)
            rate = ist->St->r_frame_rate;
        if (!rate.num)
            rate = {25, 1};
        if (ost.Codec->supported_framerates)
            rate = ost.Codec->supported_framerates[av_find_nearest_q_idx(rate, ost.Codec->supported_framerates)];
        // MPEG-4 allows 16-bit time bases only.
        if (ost.Codec->id == AV_CODEC_ID_MPEG4)
            av_reduce(&rate.num, &rate.den, rate.num, rate.den, 65535);
        // Stored back because VideoOut uses the final rate to limit a picture's duration.
        ost.FrameRate = rate;
        // One tick is one picture: a rate of 30000/1001 gives a time base of 1001/30000, so
        // SyncOpts counts pictures.
        enc->time_base = (rate.num && rate.den) ? av_inv_q(rate) : av_buffersink_get_time_base(sink);
        enc->width = av_buffersink_get_w(sink);
        enc->height = av_buffersink_get_h(sink);
        enc->sample_aspect_ratio = ost.St->sample_aspect_ratio = av_buffersink_get_sample_aspect_ratio(sink);
        enc->pix_fmt = AVPixelFormat(av_buffersink_get_format(sink));
        // The smaller depth wins: a 10-bit source sent to an 8-bit pixel format is declared as 8.
        if (ist && ist->Decoder)
            enc->bits_per_raw_sample = std::min(ist->Decoder->bits_per_raw_sample,
                                                av_pix_fmt_desc_get(enc->pix_fmt)->comp[0].depth);
        enc->framerate = rate;
        ost.St->avg_frame_rate = rate;
        if (frame) {
            enc->color_range = frame->color_range;
            enc->color_primaries = frame->color_primaries;
            enc->color_trc = frame->color_trc;
            enc->colorspace = frame->colorspace;
            enc->chroma_sample_location = frame->chroma_location;
        }
    } else {
        enc->sample_fmt = AVSampleFormat(av_buffersink_get_format(sink));
        enc->sample_rate = av_buffersink_get_sample_rate(sink);
        av_channel_layout_uninit(&enc->ch_layout);
        av_buffersink_get_ch_layout(sink, &enc->ch_layout);
        // One tick is one sample, which lets AudioOut advance the clock by nb_samples.
        enc->time_base = {1, enc->sample_rate};
    }
    // A negative scale means none was set. With FF_QP2LAMBDA at 118, a scale of 2 becomes 236,
    // which VideoOut also writes to each picture it sends.
    if (ost.QScale >= 0) {
        enc->flags |= AV_CODEC_FLAG_QSCALE;
        enc->global_quality = int(FF_QP2LAMBDA * ost.QScale);
    }
    if (m_Out->oformat->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    ff::Dictionary options;
    // avcodec_open2 removes the entries it understands, so it works on a copy. Whatever remains
    // was recognised by neither the encoder nor libavcodec and is reported as an error below.
    av_dict_copy(&options, ost.EncoderOptions.get(), 0);
    const QString step = QStringLiteral("Opening the encoder %1 of output stream #0:%2")
                             .arg(QString::fromUtf8(ost.Codec->name))
                             .arg(ost.Index);
    int result = avcodec_open2(enc, ost.Codec, &options);
    if (result < 0)
        Fail(step, result);
    if (const AVDictionaryEntry* left = av_dict_get(options.get(), "", nullptr, AV_DICT_IGNORE_SUFFIX))
        throw ETranscodeError(step + QStringLiteral(": Option %1 not found.").arg(QString::fromUtf8(left->key)));
    // Such an encoder takes frames of one fixed size, known only after opening, so the sink is
    // told now to regroup the samples.
    if (enc->codec_type == AVMEDIA_TYPE_AUDIO && !(ost.Codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
        av_buffersink_set_frame_size(sink, unsigned(enc->frame_size));

    ost.St->time_base = enc->time_base;
    result = avcodec_parameters_from_context(ost.St->codecpar, enc);
    if (result < 0)
        Fail(step, result);
    for (int i = 0; i < enc->nb_coded_side_data; ++i) {
        const AVPacketSideData& side = enc->coded_side_data[i];
        if (uint8_t* data = av_stream_new_side_data(ost.St, side.type, side.size))
            memcpy(data, side.data, side.size);
    }
    if (ist && ost.St->duration <= 0 && ist->St->duration > 0)
        ost.St->duration = av_rescale_q(ist->St->duration, ist->St->time_base, ost.St->time_base);
    ost.MuxTimeBase = enc->time_base;
    ost.Initialized = true;
    // Warnings of the opening (FLAC's "encoding as 24 bits") do not explain a later failure.
    m_FFmpegLines.clear();
    WriteHeaderWhenReady();
}

// Rewrites the frame's stamp as whole encoder ticks and returns the same time as a fraction, from
// which VideoOut judges how far a picture is from its slot.
double TTranscodeRun::AdjustPtsToEncoder(TOutputStreamState& ost, AVFrame* frame)
{
    if (!frame || frame->pts == AV_NOPTS_VALUE)
        return AV_NOPTS_VALUE;
    // A finer time base for the float stamp, kept off exact midpoints as ffmpeg does so that the
    // rounding below decides the same way.
    const AVRational filterTb = av_buffersink_get_time_base(ost.Sink);
    AVRational tb = ost.Encoder->time_base;
    // The denominator stays below 2^30 and so fits an int. For 1/25 the limit of 16 bits applies;
    // for 1/30000, whose log2 is 14, it is 15 bits.
    const int extraBits = std::clamp(29 - av_log2(unsigned(tb.den)), 0, 16);
    tb.den <<= extraBits;
    double floatPts = double(av_rescale_q(frame->pts, filterTb, tb));
    floatPts /= 1 << extraBits;
    // Moves the value 2^-17 away from zero: a stamp of 2.5 then rounds to 3, where llrint would
    // round an exact 2.5 to the even 2. Zero stays zero.
    floatPts += (floatPts > 0 ? 1 : floatPts < 0 ? -1 : 0) * 1.0 / (1 << 17);
    frame->pts = av_rescale_q(frame->pts, filterTb, ost.Encoder->time_base);
    return floatPts;
}

bool TTranscodeRun::CheckRecordingTime(TOutputStreamState& ost)
{
    // The slot about to be filled is tested. At 1/25 with a limit of 2000000 us, slot 49 passes
    // and slot 50 closes the stream, leaving 50 pictures.
    if (m_RecordingTime != INT64_MAX
        && av_compare_ts(ost.SyncOpts, ost.Encoder->time_base, m_RecordingTime, AV_TIME_BASE_Q) >= 0) {
        CloseOutputStream(ost);
        return false;
    }
    return true;
}

void TTranscodeRun::CloseOutputStream(TOutputStreamState& ost)
{
    ost.Finished = true;
    // The first stream to end sets the limit for the others, which notice it in CheckRecordingTime
    // or StreamCopy. Because of the minimum, closing a stream twice cannot raise the limit.
    if (m_Plan.Options.Shortest) {
        // SyncOpts of a copy is counted in MuxTimeBase, that of an opened encoder in the encoder's
        // base. A base that is not set leaves the limit alone.
        const AVRational tb = ost.Copy || !ost.Initialized ? ost.MuxTimeBase : ost.Encoder->time_base;
        if (tb.num > 0 && tb.den > 0)
            m_RecordingTime = std::min(m_RecordingTime, av_rescale_q(ost.SyncOpts, tb, AV_TIME_BASE_Q));
    }
}

// Works out how many slots to fill, nbFrames, and how many of these, nb0Frames, repeat the
// previous picture; the rest show next. A null next marks the end of the stream.
void TTranscodeRun::VideoOut(TOutputStreamState& ost, AVFrame* next)
{
    AVCodecContext* enc = ost.Encoder.get();
    const TInputStreamState* ist = ost.Source >= 0 ? m_InputStreams[size_t(ost.Source)].get() : nullptr;
    double syncIpts = AdjustPtsToEncoder(ost, next);

    // Counted in encoder ticks: a sink rate of 25 with a time base of 1/50 gives 2. It stays 0 if
    // the sink does not know its rate.
    double duration = 0;
    const AVRational sinkRate = av_buffersink_get_frame_rate(ost.Sink);
    if (sinkRate.num > 0 && sinkRate.den > 0)
        duration = 1 / (av_q2d(sinkRate) * av_q2d(enc->time_base));
    if (ist && ist->St->start_time != AV_NOPTS_VALUE && ost.FrameRate.num)
        duration = std::min(duration, 1 / (av_q2d(ost.FrameRate) * av_q2d(enc->time_base)));
    // As ffmpeg, a picture's own duration counts only when no filters are given at all.
    if (ist && ost.FilterText.isEmpty() && m_Plan.FilterComplex.isEmpty() && next
        && std::lrint(next->pkt_duration * av_q2d(ist->St->time_base) / av_q2d(enc->time_base)) > 0)
        duration = double(std::lrint(next->pkt_duration * av_q2d(ist->St->time_base) / av_q2d(enc->time_base)));

    int64_t nbFrames = 1, nb0Frames = 0;
    // The median ignores one outlier: a history of 0, 2 and 1 gives 1 repeat.
    if (!next) {
        // The end: repeat the last picture as often as the recent ones were repeated.
        nb0Frames = nbFrames = MedianOf3(ost.LastNb0[0], ost.LastNb0[1], ost.LastNb0[2]);
    } else {
        double delta0 = syncIpts - double(ost.SyncOpts);  // how far the picture lies from its slot
        double delta = delta0 + duration;
        // A picture that starts before its slot but reaches into it loses the early part. With the
        // slot at 10, a stamp of 9.7 and duration 1, it becomes stamp 10 with duration 0.7, and
        // delta stays 0.7.
        if (delta0 < 0 && delta > 0 && ost.Sync != TVideoSync::Passthrough && ost.Sync != TVideoSync::Drop) {
            syncIpts = double(ost.SyncOpts);
            duration += delta0;
            delta0 = 0;
        }
        switch (ost.Sync) {
        case TVideoSync::Vscfr:
            // A late first picture moves the clock to its own time instead of having the gap
            // before it filled.
            if (ost.FrameNumber == 0 && delta0 >= 0.5) {
                delta = duration;
                delta0 = 0;
                ost.SyncOpts = std::llrint(syncIpts);
            }
            [[fallthrough]];
        case TVideoSync::Cfr:
            // With duration 1 and a picture two slots late, delta is 3 and delta0 is 2: three
            // slots are filled, llrint(1.4) = 1 of them with the previous picture and two with the
            // new one. Deltas from -1.1 to 1.1 give exactly one.
            if (delta < -1.1)
                nbFrames = 0;
            else if (delta > 1.1) {
                nbFrames = std::llrint(delta);
                if (delta0 > 1.1)
                    nb0Frames = std::llrint(delta0 - 0.6);
            }
            break;
        case TVideoSync::Vfr:
            // Here a picture is sent once or not at all, and the clock jumps to its stamp when it
            // lies more than 0.6 ahead.
            if (delta <= -0.6)
                nbFrames = 0;
            else if (delta > 0.6)
                ost.SyncOpts = std::llrint(syncIpts);
            break;
        case TVideoSync::Drop:
        case TVideoSync::Passthrough:
            ost.SyncOpts = std::llrint(syncIpts);
            break;
        }
    }
    nbFrames = std::min(nbFrames, ost.MaxFrames - ost.FrameNumber);
    // Applied after the frame limit, so repeats cannot exceed the slots that remain.
    nb0Frames = std::min(nb0Frames, nbFrames);
    ost.LastNb0[2] = ost.LastNb0[1];
    ost.LastNb0[1] = ost.LastNb0[0];
    ost.LastNb0[0] = nb0Frames;
    // True if a picture came in but no slot shows it, including the case where both counts are 0.
    ost.LastDropped = nbFrames == nb0Frames && next;

    for (int64_t i = 0; i < nbFrames; ++i) {
        // Before there is a previous picture, next fills the repeat slots too. If next is null as
        // well, there is nothing to show.
        AVFrame* picture = (i < nb0Frames && ost.LastFrame->buf[0]) ? ost.LastFrame.get() : next;
        if (!picture)
            return;
        picture->pts = ost.SyncOpts;
        // Tested for every slot, so a run of repeats also stops at the time limit.
        if (!CheckRecordingTime(ost))
            return;
        picture->quality = enc->global_quality;
        // Clears the type left by the decoder, so the encoder chooses its own key frames.
        picture->pict_type = AV_PICTURE_TYPE_NONE;
        EncodeFrame(ost, m_Task.OutputHook ? ApplyOutputHook(ost, picture) : picture);
        ++ost.SyncOpts;
        ++ost.FrameNumber;
    }
    av_frame_unref(ost.LastFrame.get());
    // Also done for a dropped picture, so later repeats show the newest one. The move leaves the
    // caller's frame empty.
    if (next)
        av_frame_move_ref(ost.LastFrame.get(), next);
}

void TTranscodeRun::AudioOut(TOutputStreamState& ost, AVFrame* frame)
{
    AdjustPtsToEncoder(ost, frame);
    // The clock still stands at the end of the previous frame, so a frame that starts before the
    // limit is sent whole.
    if (!CheckRecordingTime(ost))
        return;
    // A frame without a stamp continues where the last one ended.
    if (frame->pts == AV_NOPTS_VALUE)
        frame->pts = ost.SyncOpts;
    ost.SyncOpts = frame->pts + frame->nb_samples;
    EncodeFrame(ost, frame);
}

void TTranscodeRun::EncodeFrame(TOutputStreamState& ost, AVFrame* frame)
{
    AVCodecContext* enc = ost.Encoder.get();
    if (m_Task.OutputHook && enc->codec_type == AVMEDIA_TYPE_VIDEO) {
        EncodeOnWorker(ost, frame);
        return;
    }
    const int sent = avcodec_send_frame(enc, frame);
    // An encoder that is already draining answers a null frame with EOF, which is no failure.
    if (sent < 0 && !(sent == AVERROR_EOF && !frame))
        Fail(QStringLiteral("Encoding a frame of output stream #0:%1").arg(ost.Index), sent);
    AVPacket* packet = m_Encoded.get();
    // A single frame can yield no packet or several, so the encoder is read until it wants more
    // input or has ended.
    for (;;) {
        const int received = avcodec_receive_packet(enc, packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return;
        if (received < 0)
            Fail(QStringLiteral("Encoding output stream #0:%1").arg(ost.Index), received);
        av_packet_rescale_ts(packet, enc->time_base, ost.MuxTimeBase);
        OutputPacket(ost, packet, false);
    }
}

void TTranscodeRun::EncodeOnWorker(TOutputStreamState& ost, AVFrame* frame)
{
    if (!ost.Worker)
        ost.Worker = std::make_unique<TEncodeWorker>(ost.Encoder.get());
    // The end waits for the last packets; otherwise whatever is ready goes out now.
    std::vector<ff::Packet> packets;
    const bool handed = ost.Worker->Send(frame) && ost.Worker->Take(packets, !frame);
    // Packets that were handed over go out before a failure is raised, so finished work still
    // reaches the output.
    for (ff::Packet& packet : packets) {
        av_packet_rescale_ts(packet.get(), ost.Encoder->time_base, ost.MuxTimeBase);
        OutputPacket(ost, packet.get(), false);
    }
    if (!handed) {
        const TEncodeWorker::TFailure& failure = ost.Worker->Failure();
        if (!failure.LastLine.isEmpty())
            m_FFmpegLines.append(failure.LastLine);
        Fail(failure.Sending ? QStringLiteral("Encoding a frame of output stream #0:%1").arg(ost.Index)
                             : QStringLiteral("Encoding output stream #0:%1").arg(ost.Index),
             failure.Code);
    }
}

void TTranscodeRun::FlushEncoder(TOutputStreamState& ost)
{
    // An encoder that was not opened holds nothing, and a second flush is ignored.
    if (!ost.Initialized || ost.EncoderFlushed)
        return;
    ost.EncoderFlushed = true;
    EncodeFrame(ost, nullptr);
}
