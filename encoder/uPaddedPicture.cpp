// Plain pictures copied into padded frame memory for swscale.
#include "uPaddedPicture.h"

extern "C" {
#include <libavutil/imgutils.h>
}

bool PreparePaddedFrame(ff::Frame& frame, AVPixelFormat format, int width, int height)
{
    // The buf[0] test accepts only a frame that owns reference-counted memory. For a matching
    // frame av_frame_make_writable copies the data only while someone else still holds a
    // reference.
    if (frame && frame->format == format && frame->width == width && frame->height == height && frame->buf[0])
        return av_frame_make_writable(frame.get()) >= 0;
    frame = ff::MakeFrame();
    if (!frame)
        return false;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        frame.reset();
        return false;
    }
    return true;
}

bool CopyIntoPaddedFrame(ff::Frame& frame, const uint8_t* data, int stride, AVPixelFormat format, int width,
                         int height)
{
    if (!data || !PreparePaddedFrame(frame, format, width, height))
        return false;
    // Bytes of real pixels in a row: 100 pixels of BGR24 give 300. A stride below that, including
    // a negative one, is refused, since reading a row would run past it.
    const int rowBytes = av_image_get_linesize(format, width, 0);
    if (rowBytes <= 0 || rowBytes > stride)
        return false;
    av_image_copy_plane(frame->data[0], frame->linesize[0], data, stride, rowBytes, height);
    return true;
}

int TPictureRing::Next(AVFrame*& picture)
{
    // Writable means that the ring holds the sole reference, so an encoder has let go of that
    // picture.
    for (const ff::Frame& held : m_pictures)
        if (av_frame_is_writable(held.get())) {
            picture = held.get();
            return 0;
        }
    ff::Frame added = ff::MakeFrame();
    if (!added)
        return AVERROR(ENOMEM);
    added->format = m_format;
    added->width = m_width;
    added->height = m_height;
    if (const int got = av_frame_get_buffer(added.get(), 32); got < 0)
        return got;
    // The pointer stays good when the vector grows, because moving a holder leaves the AVFrame
    // where it is.
    picture = added.get();
    m_pictures.push_back(std::move(added));
    return 0;
}
