#pragma once
// Pixel formats as stored in files: the format numbers of libavutil 56, which the suite's YUV
// files carry. FFmpeg's own enumeration may move between versions, so a stored number always
// goes through this table, never straight into AVPixelFormat.

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstdint>

// False for a number the table does not know (format left untouched).
bool PixelFormatFromNumber(int32_t number, AVPixelFormat& format);
// -1 for a format the table does not know.
int32_t PixelFormatNumber(AVPixelFormat format);
