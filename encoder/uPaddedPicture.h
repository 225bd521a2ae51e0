#pragma once
// swscale's vector code reads and writes whole groups of 8 or 16 pixels, so at the end of a row
// it may run past the last pixel, and at the end of the last row past the picture itself. Frame
// memory from av_frame_get_buffer has the alignment and padding that allows for; a picture in a
// plain buffer (a QImage, a caller's packed bytes) does not. Such a picture is copied into frame
// memory before swscale reads it, and swscale writes into frame memory whose rows are then
// copied into the plain buffer.

#include "FFmpegHolders.h"

// Makes frame a writable picture of format and size with FFmpeg's padding, reusing its memory
// when it already is one. False when it can't be allocated.
bool PreparePaddedFrame(ff::Frame& frame, AVPixelFormat format, int width, int height);

// The rows of a packed one-plane picture (stride bytes apart) copied into frame, prepared as above.
bool CopyIntoPaddedFrame(ff::Frame& frame, const uint8_t* data, int stride, AVPixelFormat format, int width,
                         int height);
