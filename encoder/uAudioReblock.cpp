// Resampling into whole encoder frames, and the encode-and-write step of the audio jobs.
#include "uAudioReblock.h"

#include <utility>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

// Copies the encoder's format, layout and rate, so the encoder context itself is not kept. Sample
// counting restarts at 0.
bool TAudioReblock::Init(const AVChannelLayout& inLayout, AVSampleFormat inFormat, int inRate,
                         const AVCodecContext* encoder, int frameSize, TFrameSink sink)
{
    if (!encoder || frameSize < 1 || inRate < 1 || encoder->sample_rate < 1)
        return false;
    SwrContext* swr = nullptr;
    // FFmpeg 5.1 declares the layouts without const; it only reads them.
    if (swr_alloc_set_opts2(&swr, const_cast<AVChannelLayout*>(&encoder->ch_layout), encoder->sample_fmt,
                            encoder->sample_rate, const_cast<AVChannelLayout*>(&inLayout), inFormat, inRate, 0,
                            nullptr) < 0)
        return false;
    m_Swr.reset(swr);
    if (swr_init(m_Swr.get()) < 0)
        return false;
    m_Format = encoder->sample_fmt;
    av_channel_layout_uninit(&m_Layout);
    if (av_channel_layout_copy(&m_Layout, &encoder->ch_layout) < 0)
        return false;
    m_Rate = encoder->sample_rate;
    m_FrameSize = frameSize;
    m_SamplesOut = 0;
    m_Sink = std::move(sink);
    // Four frames is only the starting size; writing to the fifo enlarges it when needed.
    m_Fifo.reset(av_audio_fifo_alloc(m_Format, m_Layout.nb_channels, 4 * frameSize));
    m_Scratch = ff::MakeFrame();
    return m_Fifo && m_Scratch;
}

// Resamples into the scratch frame and appends the result to the fifo. Null input with n = 0 draws
// out what the resampler still holds, which is how Finish uses it.
bool TAudioReblock::Convert(const uint8_t* const* in, int n, int& produced)
{
    produced = 0;
    // What the resampler may give for these samples, its own backlog included; a smaller
    // output would leave the rest inside it, growing over a long recording.
    const int room = swr_get_out_samples(m_Swr.get(), n);
    if (room < 0)
        return false;
    if (room == 0)
        return true;
    // The scratch frame is kept between calls and replaced only when too small, so its nb_samples
    // means capacity, not the samples it holds.
    if (m_Scratch->nb_samples < room) {
        av_frame_unref(m_Scratch.get());
        m_Scratch->format = m_Format;
        m_Scratch->nb_samples = room;
        if (av_channel_layout_copy(&m_Scratch->ch_layout, &m_Layout) < 0
            || av_frame_get_buffer(m_Scratch.get(), 0) < 0) {
            // Unreferencing resets nb_samples to 0, so the next call allocates again instead of
            // trusting a buffer that is not there.
            av_frame_unref(m_Scratch.get());
            return false;
        }
    }
    const int got = swr_convert(m_Swr.get(), m_Scratch->data, room, const_cast<const uint8_t**>(in), n);
    if (got < 0)
        return false;
    if (got > 0 && av_audio_fifo_write(m_Fifo.get(), reinterpret_cast<void**>(m_Scratch->data), got) < got)
        return false;
    produced = got;
    return true;
}

// With frames of 1024 and 2500 resampled samples, two frames go out and 452 wait in the fifo for
// the next call.
bool TAudioReblock::Add(const uint8_t* const* in, int n)
{
    if (!m_Swr || n < 0)
        return false;
    int produced = 0;
    bool ok = Convert(in, n, produced);
    // Emit stands before ok, so whole frames still go out after an earlier failure, which is
    // reported at the end.
    while (av_audio_fifo_size(m_Fifo.get()) >= m_FrameSize)
        ok = Emit(m_FrameSize, false) && ok;
    return ok;
}

bool TAudioReblock::Finish(bool pad)
{
    if (!m_Swr)
        return false;
    bool ok = true;
    // One call may not empty the resampler, so it is asked again until it gives nothing.
    for (;;) {
        int produced = 0;
        if (!Convert(nullptr, 0, produced)) {
            ok = false;
            break;
        }
        while (av_audio_fifo_size(m_Fifo.get()) >= m_FrameSize)
            ok = Emit(m_FrameSize, false) && ok;
        if (produced == 0)
            break;
    }
    // Less than a frame is left here. It goes out filled up with silence when pad is set,
    // otherwise as a short frame.
    if (const int rest = av_audio_fifo_size(m_Fifo.get()); rest > 0)
        ok = Emit(rest, pad) && ok;
    return ok;
}

bool TAudioReblock::Emit(int samples, bool pad)
{
    // A new frame each time: the encoder may still hold the previous one.
    ff::Frame frame = ff::MakeFrame();
    if (!frame)
        return false;
    frame->format = m_Format;
    frame->sample_rate = m_Rate;
    frame->nb_samples = pad ? m_FrameSize : samples;
    if (av_channel_layout_copy(&frame->ch_layout, &m_Layout) < 0 || av_frame_get_buffer(frame.get(), 0) < 0) {
        // Drops the samples that found no buffer, so the loops in Add and Finish move on to the
        // audio after them.
        av_audio_fifo_drain(m_Fifo.get(), samples);
        return false;
    }
    if (av_audio_fifo_read(m_Fifo.get(), reinterpret_cast<void**>(frame->data), samples) < samples)
        return false;
    if (frame->nb_samples > samples)
        av_samples_set_silence(frame->data, samples, frame->nb_samples - samples, m_Layout.nb_channels, m_Format);
    // The stamp counts samples at the encoder's rate, added silence included: a padded frame of
    // 300 samples after one of 1024 is stamped 1024 and leaves the counter at 2048.
    frame->pts = m_SamplesOut;
    m_SamplesOut += frame->nb_samples;
    // The frame is released on return, so a sink that needs it longer must take its own reference.
    // Without a sink the samples are discarded and count as success.
    return m_Sink ? m_Sink(frame.get()) : true;
}

// Sends one frame and writes every packet the encoder then has ready. A null frame starts the
// flush.
bool EncodeAudioFrame(AVCodecContext* encoder, const AVFrame* frame, AVFormatContext* output, AVStream* stream,
                      bool interleaved, int64_t* bytesWritten)
{
    bool ok = true;
    const int sent = avcodec_send_frame(encoder, frame);
    // Flushing an encoder that was already flushed gives AVERROR_EOF, which is not an error here.
    if (sent < 0 && !(frame == nullptr && sent == AVERROR_EOF))
        return false;
    ff::Packet pkt = ff::MakePacket();
    if (!pkt)
        return false;
    for (;;) {
        const int received = avcodec_receive_packet(encoder, pkt.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            break;
        if (received < 0)
            return false;
        if (pkt->size == 0) {
            av_packet_unref(pkt.get());
            continue;
        }
        av_packet_rescale_ts(pkt.get(), encoder->time_base, stream->time_base);
        pkt->stream_index = stream->index;
        // Read before writing, because the interleaved write takes over the packet and leaves it
        // blank.
        const int size = pkt->size;
        const int written = interleaved ? av_interleaved_write_frame(output, pkt.get())
                                        : av_write_frame(output, pkt.get());
        av_packet_unref(pkt.get());
        // A failed write does not end the loop: the encoder is still emptied, so it can take the
        // next frame, and the failure is returned at the end.
        if (written < 0)
            ok = false;
        else if (bytesWritten)
            *bytesWritten += size;
    }
    return ok;
}
