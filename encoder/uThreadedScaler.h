#pragma once
// Pixel conversion sliced over threads, as the command line's scale filter converts. sws_scale
// keeps a conversion on one thread even on a threaded context, where it costs as much as a fast
// encoder, so pictures go through ScaleFrame.

#include "FFmpegHolders.h"

// A bilinear converter between two pictures of one size, sliced over `threads` threads (0: as
// many as the machine has cores); nullptr when swscale cannot convert between the formats.
ff::Sws MakeThreadedScaler(int width, int height, AVPixelFormat from, AVPixelFormat to, int threads = 0);
// The same between pictures of two sizes.
ff::Sws MakeThreadedScaler(int srcWidth, int srcHeight, AVPixelFormat from, int dstWidth, int dstHeight,
                           AVPixelFormat to, int threads = 0);

// Whether slicing the conversion changes its pixels. swscale's shortcut from bgr24 to 4:2:0
// converts the rows at slice edges differently from a whole picture (the command line's sliced
// result is further from an exactly rounded one); every other conversion comes out the same.
bool SlicingChangesPixels(AVPixelFormat from, AVPixelFormat to);

// Converts src into dst (writable, of the scaler's output size and format) with sws_scale_frame
// and answers its result. The scaler holds a reference to its source while it works; a source
// without a buffer reference (caller's memory) is lent one that owns nothing, for this call only,
// so the picture is neither copied first nor kept afterwards.
int ScaleFrame(SwsContext* sws, AVFrame* dst, AVFrame* src);
