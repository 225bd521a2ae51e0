#pragma once
// Owning holders for FFmpeg objects: each frees its object with FFmpeg's own release call, so a
// failure part-way through a job can simply return or throw. One set, used by every folder.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

namespace ff {

struct InputFormatDeleter {
    void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
// An output context: closes its file (unless the muxer has none or the caller owns the I/O)
// and frees the context.
struct OutputFormatDeleter {
    void operator()(AVFormatContext* ctx) const
    {
        if (ctx && ctx->oformat && !(ctx->oformat->flags & AVFMT_NOFILE)
            && !(ctx->flags & AVFMT_FLAG_CUSTOM_IO))
            avio_closep(&ctx->pb);
        avformat_free_context(ctx);
    }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct SwsDeleter {
    void operator()(SwsContext* ctx) const { sws_freeContext(ctx); }
};
struct SwrDeleter {
    void operator()(SwrContext* ctx) const { swr_free(&ctx); }
};
struct FilterGraphDeleter {
    void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
struct AudioFifoDeleter {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
struct BsfDeleter {
    void operator()(AVBSFContext* ctx) const { av_bsf_free(&ctx); }
};
// Custom I/O context: frees the buffer it holds now (FFmpeg may have replaced the first one).
struct IOContextDeleter {
    void operator()(AVIOContext* ctx) const
    {
        if (ctx)
            av_freep(&ctx->buffer);
        avio_context_free(&ctx);
    }
};
struct DictionaryDeleter {
    void operator()(AVDictionary* dict) const { av_dict_free(&dict); }
};
struct AvFreeDeleter {
    void operator()(void* p) const { av_free(p); }
};

using InputFormat = std::unique_ptr<AVFormatContext, InputFormatDeleter>;
using OutputFormat = std::unique_ptr<AVFormatContext, OutputFormatDeleter>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Sws = std::unique_ptr<SwsContext, SwsDeleter>;
using Swr = std::unique_ptr<SwrContext, SwrDeleter>;
using FilterGraph = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;
using AudioFifo = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;
using Bsf = std::unique_ptr<AVBSFContext, BsfDeleter>;
using IOContext = std::unique_ptr<AVIOContext, IOContextDeleter>;
using AvBuffer = std::unique_ptr<uint8_t, AvFreeDeleter>;

// A dictionary that a call may replace (av_dict_set, avformat_open_input take AVDictionary**).
class Dictionary {
public:
    Dictionary() = default;
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;
    ~Dictionary() { av_dict_free(&m_dict); }
    AVDictionary** operator&() { return &m_dict; }
    AVDictionary* get() const { return m_dict; }
    void Set(const char* key, const char* value) { av_dict_set(&m_dict, key, value, 0); }

private:
    AVDictionary* m_dict = nullptr;
};

inline Frame MakeFrame() { return Frame(av_frame_alloc()); }
inline Packet MakePacket() { return Packet(av_packet_alloc()); }

// FFmpeg's text for an error code ("No such file or directory").
inline std::string ErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace ff
