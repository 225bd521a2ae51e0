#pragma once
// swscale's vector code reads and writes whole groups of 8 or 16 pixels, so at the end of a row
// it may run past the last pixel, and at the end of the last row past the picture itself. Frame
// memory from av_frame_get_buffer has the alignment and padding that allows for; a picture in a
// plain buffer (a QImage, a caller's packed bytes) does not. Such a picture is copied into frame
// memory before swscale reads it, and swscale writes into frame memory whose rows are then
// copied into the plain buffer.

#include "FFmpegHolders.h"

#include <vector>

// Makes frame a writable picture of format and size with FFmpeg's padding, reusing its memory
// when it already is one. False when it can't be allocated.
bool PreparePaddedFrame(ff::Frame& frame, AVPixelFormat format, int width, int height);

// The rows of a packed one-plane picture (stride bytes apart) copied into frame, prepared as above.
bool CopyIntoPaddedFrame(ff::Frame& frame, const uint8_t* data, int stride, AVPixelFormat format, int width,
                         int height);

// Pictures of one format and size handed to an encoder one after another. The next picture is
// one that nobody else holds a reference to any more (frame-threaded encoders keep the last few),
// reused rather than allocated: fresh memory for every frame costs page faults and the zeroing of
// megabytes each time. The ring grows to as many pictures as are held at once.
class TPictureRing {
public:
    TPictureRing(AVPixelFormat format, int width, int height) : m_format(format), m_width(width), m_height(height) {}

    // Points picture at a writable picture (with FFmpeg's padding) and answers 0, or answers
    // av_frame_get_buffer's error. The picture stays the ring's; hand out references to it.
    int Next(AVFrame*& picture);

private:
    const AVPixelFormat m_format;
    const int m_width, m_height;
    std::vector<ff::Frame> m_pictures;
};
