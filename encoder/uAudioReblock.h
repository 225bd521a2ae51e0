#pragma once
// Audio encoders take frames of exactly their frame size, while capture blocks and decoded frames
// come in any size and resampling changes the count further. TAudioReblock resamples into the
// encoder's format and rate, regroups the samples through a FIFO into whole frames stamped by a
// running sample count, and at the end drains the resampler so nothing stays behind. Shared by
// the whole-file jobs that encode audio (PCM files, stream merging, the transcodes' audio stage).

#include "FFmpegHolders.h"

#include <cstdint>
#include <functional>

class TAudioReblock {
public:
    // Receives each whole frame (pts = samples handed out before it, in 1/output rate); false
    // marks the frame as lost, which Add and Finish then report.
    using TFrameSink = std::function<bool(AVFrame* frame)>;

    TAudioReblock() = default;
    ~TAudioReblock() { av_channel_layout_uninit(&m_Layout); }
    TAudioReblock(const TAudioReblock&) = delete;
    TAudioReblock& operator=(const TAudioReblock&) = delete;

    // From the input layout, format and rate to the encoder's. frameSize: samples per frame
    // (the encoder's frame size; for encoders that take any size, the block size to use).
    bool Init(const AVChannelLayout& inLayout, AVSampleFormat inFormat, int inRate, const AVCodecContext* encoder,
              int frameSize, TFrameSink sink);
    // n input samples (planes as swr_convert takes them). False when resampling failed or a frame
    // was lost; later calls still work.
    bool Add(const uint8_t* const* in, int n);
    // Drains the resampler and hands out the rest: as one short frame, or padded with silence to
    // a whole frame when pad is set (encoders that refuse a short last frame).
    bool Finish(bool pad);

    int FrameSize() const { return m_FrameSize; }
    int64_t SamplesOut() const { return m_SamplesOut; }

private:
    bool Convert(const uint8_t* const* in, int n, int& produced);
    bool Emit(int samples, bool pad);

    ff::Swr m_Swr;
    ff::AudioFifo m_Fifo;
    ff::Frame m_Scratch;  // resampler output, grown as needed
    TFrameSink m_Sink;
    AVSampleFormat m_Format = AV_SAMPLE_FMT_NONE;
    AVChannelLayout m_Layout{};
    int m_Rate = 0;
    int m_FrameSize = 0;
    int64_t m_SamplesOut = 0;
};

// Sends one frame (nullptr flushes) to an audio encoder and writes every packet it gives back,
// rescaled from the encoder's to the stream's time base; empty packets are skipped. interleaved
// picks av_interleaved_write_frame over av_write_frame. bytesWritten, when given, grows by the
// packets' sizes. False when the encoder refused the frame or a write failed.
bool EncodeAudioFrame(AVCodecContext* encoder, const AVFrame* frame, AVFormatContext* output, AVStream* stream,
                      bool interleaved, int64_t* bytesWritten = nullptr);
