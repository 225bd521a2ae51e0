/*
 * Moves pictures between plain memory and padded FFmpeg frames, and scales from one frame to
 * another. AllocPicture supplies the destination for CopyIntoPicture, through which
 * CopyPackedIntoPicture and ReadablePicture make their copies. A packed picture can thus come in,
 * pass through ScalePicture and leave by CopyPictureToPacked. The Frame a caller passes in is kept
 * between calls, so repeated pictures of one size and format need no new buffers.
 */
#include "FFmpegPictures.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace ff {

bool AllocPicture(Frame& frame, int width, int height, AVPixelFormat format)
{
    if (width <= 0 || height <= 0)
        return false;
    // A matching frame is reused only if writable: when another reference shares its buffers,
    // writing would change that holder's picture too.
    if (frame && frame->buf[0] && frame->width == width && frame->height == height && frame->format == format
        && av_frame_is_writable(frame.get()))
        return true;
    if (!frame)
        frame = MakeFrame();
    if (!frame)
        return false;
    // Drops the old buffers and resets the fields, since av_frame_get_buffer expects a frame
    // holding none and reads the size and format set below.
    av_frame_unref(frame.get());
    frame->width = width;
    frame->height = height;
    frame->format = format;
    // Alignment 0: FFmpeg's own choice for the CPU, lines padded to it and planes followed by
    // the extra bytes its vector code may touch.
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        av_frame_unref(frame.get());
        return false;
    }
    return true;
}

bool CopyIntoPicture(Frame& frame, const uint8_t* const data[4], const int linesize[4], int width, int height,
                     AVPixelFormat format)
{
    if (!data[0] || !AllocPicture(frame, width, height, format))
        return false;
    av_image_copy(frame->data, frame->linesize, const_cast<const uint8_t**>(data), linesize, format, width,
                  height);
    return true;
}

bool CopyPackedIntoPicture(Frame& frame, const uint8_t* packed, int64_t size, int width, int height,
                           AVPixelFormat format)
{
    // Checked before any plane is read: a 4x2 YUV420P picture needs 12 bytes, so 11 are refused,
    // while extra bytes are ignored.
    const int pictureSize = av_image_get_buffer_size(format, width, height, 1);
    if (!packed || pictureSize <= 0 || size < pictureSize)
        return false;
    uint8_t* data[4] = {};
    int linesize[4] = {};
    // This only points data into packed; the pixels are copied by CopyIntoPicture, after which
    // packed is no longer needed.
    if (av_image_fill_arrays(data, linesize, packed, format, width, height, 1) < 0)
        return false;
    return CopyIntoPicture(frame, data, linesize, width, height, format);
}

bool HoldsPaddedPlanes(const AVFrame* frame)
{
    return frame && frame->buf[0];
}

const AVFrame* ReadablePicture(const AVFrame* frame, Frame& spare)
{
    // The result belongs to frame or spare, so it lasts only as long as that owner keeps its
    // picture.
    if (!frame || !frame->data[0])
        return nullptr;
    if (HoldsPaddedPlanes(frame))
        return frame;
    if (!CopyIntoPicture(spare, frame->data, frame->linesize, frame->width, frame->height,
                         AVPixelFormat(frame->format)))
        return nullptr;
    // The colour description travels with the copy.
    spare->color_range = frame->color_range;
    spare->colorspace = frame->colorspace;
    spare->color_trc = frame->color_trc;
    spare->color_primaries = frame->color_primaries;
    return spare.get();
}

int ScalePicture(SwsContext* ctx, const AVFrame* src, AVFrame* dst)
{
    // ctx is required even when the sizes and formats match and it goes unused.
    if (!ctx || !src || !dst)
        return -1;
    // The same size and format is a copy, which is all the scaler would do; libswscale 5.1
    // leaves the chroma plane of NV12 unwritten on that path.
    if (src->width == dst->width && src->height == dst->height && src->format == dst->format) {
        av_image_copy(dst->data, dst->linesize, const_cast<const uint8_t**>(src->data), src->linesize,
                      AVPixelFormat(src->format), src->width, src->height);
        return dst->height;
    }
    return sws_scale(ctx, src->data, src->linesize, 0, src->height, dst->data, dst->linesize);
}

bool CopyPictureToPacked(const AVFrame* frame, uint8_t* packed, int64_t size)
{
    // frame must not be null, as it is read before any check. Alignment 1 drops the row padding,
    // and no more than pictureSize bytes are written even if packed is larger.
    const auto format = AVPixelFormat(frame->format);
    const int pictureSize = av_image_get_buffer_size(format, frame->width, frame->height, 1);
    return packed && pictureSize > 0 && size >= pictureSize
        && av_image_copy_to_buffer(packed, pictureSize, frame->data, frame->linesize, format, frame->width,
                                   frame->height, 1)
        == pictureSize;
}

}  // namespace ff
