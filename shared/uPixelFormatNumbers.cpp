/*
 * Translates between stored format numbers and AVPixelFormat by scanning one constant table in
 * both directions, so a number that the first function accepts comes back unchanged from the
 * second: 12 gives AV_PIX_FMT_YUVJ420P, which gives 12.
 */
#include "uPixelFormatNumbers.h"


namespace {

struct TStoredFormat {
    int32_t number;
    AVPixelFormat format;
};

// The formats whose numbers libavutil 56 and FFmpeg 5.1 share; later ones moved.
constexpr TStoredFormat kStoredFormats[] = {
    {0, AV_PIX_FMT_YUV420P},   {1, AV_PIX_FMT_YUYV422},  {2, AV_PIX_FMT_RGB24},
    {3, AV_PIX_FMT_BGR24},     {4, AV_PIX_FMT_YUV422P},  {5, AV_PIX_FMT_YUV444P},
    {6, AV_PIX_FMT_YUV410P},   {7, AV_PIX_FMT_YUV411P},  {8, AV_PIX_FMT_GRAY8},
    {12, AV_PIX_FMT_YUVJ420P}, {13, AV_PIX_FMT_YUVJ422P}, {14, AV_PIX_FMT_YUVJ444P},
    {15, AV_PIX_FMT_UYVY422},  {23, AV_PIX_FMT_NV12},    {24, AV_PIX_FMT_NV21},
    {25, AV_PIX_FMT_ARGB},     {26, AV_PIX_FMT_RGBA},    {27, AV_PIX_FMT_ABGR},
    {28, AV_PIX_FMT_BGRA},
};

}  // namespace

bool PixelFormatFromNumber(int32_t number, AVPixelFormat& format)
{
    // Numbers missing from the table, such as 9 to 11 between GRAY8 and YUVJ420P, run through the
    // loop and reach the false below.
    for (const TStoredFormat& entry : kStoredFormats)
        if (entry.number == number) {
            format = entry.format;
            return true;
        }
    return false;
}

int32_t PixelFormatNumber(AVPixelFormat format)
{
    for (const TStoredFormat& entry : kStoredFormats)
        if (entry.format == format)
            return entry.number;
    return -1;
}
