#pragma once
// Pictures laid out the way FFmpeg lays out its own frames, for handing to libswscale. Its vector
// paths read and write whole groups of 8 or 16 pixels, so they run past the end of a row (and past
// the last row) of a buffer sized exactly to the picture. Every buffer the scaler reads or writes
// is therefore one of these: lines aligned and every plane followed by the padding that
// av_frame_get_buffer leaves. Plain buffers (packed pictures, bitmaps) are copied in and out.

#include "FFmpegHolders.h"

#include <cstdint>

namespace ff {

// Makes frame a picture of this size and format with FFmpeg's alignment and padding; a frame that
// already is one of this size and format is kept as it is (its contents are not cleared).
bool AllocPicture(Frame& frame, int width, int height, AVPixelFormat format);

// frame := a padded copy of the picture held in the plain planes given.
bool CopyIntoPicture(Frame& frame, const uint8_t* const data[4], const int linesize[4], int width, int height,
                     AVPixelFormat format);
// frame := a padded copy of a packed picture (planes one after another, rows without padding);
// false when size is smaller than the picture.
bool CopyPackedIntoPicture(Frame& frame, const uint8_t* packed, int64_t size, int width, int height,
                           AVPixelFormat format);

// Whether the scaler may read the frame in place: its planes lie in buffers FFmpeg allocated
// (decoders, av_frame_get_buffer), which carry the padding. A frame whose data pointers were set
// over plain memory has no buffer references.
bool HoldsPaddedPlanes(const AVFrame* frame);

// The frame itself when the scaler may read it in place, else a padded copy kept in spare.
const AVFrame* ReadablePicture(const AVFrame* frame, Frame& spare);

// sws_scale of the whole of src into dst (both padded pictures); the rows written.
int ScalePicture(SwsContext* ctx, const AVFrame* src, AVFrame* dst);

// Copies a picture out into a packed buffer of exactly its size; true when it all fit.
bool CopyPictureToPacked(const AVFrame* frame, uint8_t* packed, int64_t size);

}  // namespace ff
