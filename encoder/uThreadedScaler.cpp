/*
 * Builds bilinear swscale contexts that split a conversion over threads, and runs pictures through
 * them. A caller makes a scaler once for its sizes and formats, then passes each picture to
 * ScaleFrame with it. Pictures in plain memory are wrapped in a temporary buffer reference for the
 * call.
 */
#include "uThreadedScaler.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace {

// The caller owns the memory; the reference only lends it to the scaler.
void KeepBuffer(void*, uint8_t*) {}

}  // namespace

ff::Sws MakeThreadedScaler(int width, int height, AVPixelFormat from, AVPixelFormat to, int threads)
{
    return MakeThreadedScaler(width, height, from, width, height, to, threads);
}

ff::Sws MakeThreadedScaler(int srcWidth, int srcHeight, AVPixelFormat from, int dstWidth, int dstHeight,
                           AVPixelFormat to, int threads)
{
    ff::Sws scaler(sws_alloc_context());
    SwsContext* sws = scaler.get();
    // The options have to be in place before sws_init_context, which builds the conversion from
    // them. On an early return the holder frees the half-configured context.
    if (!sws || from == AV_PIX_FMT_NONE || to == AV_PIX_FMT_NONE || av_opt_set_int(sws, "srcw", srcWidth, 0) < 0
        || av_opt_set_int(sws, "srch", srcHeight, 0) < 0 || av_opt_set_int(sws, "src_format", from, 0) < 0
        || av_opt_set_int(sws, "dstw", dstWidth, 0) < 0 || av_opt_set_int(sws, "dsth", dstHeight, 0) < 0
        || av_opt_set_int(sws, "dst_format", to, 0) < 0 || av_opt_set_int(sws, "sws_flags", SWS_BILINEAR, 0) < 0
        || av_opt_set_int(sws, "threads", threads, 0) < 0 || sws_init_context(sws, nullptr, nullptr) < 0)
        return nullptr;
    return scaler;
}

bool SlicingChangesPixels(AVPixelFormat from, AVPixelFormat to)
{
    return from == AV_PIX_FMT_BGR24 && (to == AV_PIX_FMT_YUV420P || to == AV_PIX_FMT_YUVA420P);
}

int ScaleFrame(SwsContext* sws, AVFrame* dst, AVFrame* src)
{
    if (src->buf[0])
        return sws_scale_frame(sws, dst, src);
    // sws_scale_frame drops its reference before it returns, so the lent one is the last.
    src->buf[0] = av_buffer_create(src->data[0], 0, KeepBuffer, nullptr, AV_BUFFER_FLAG_READONLY);
    if (!src->buf[0])
        return AVERROR(ENOMEM);
    const int scaled = sws_scale_frame(sws, dst, src);
    // Dropped on success and failure alike, so src leaves as it came and the next call lends a new
    // reference.
    av_buffer_unref(&src->buf[0]);
    return scaled;
}
