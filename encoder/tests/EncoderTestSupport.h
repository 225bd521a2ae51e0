#pragma once
// Frames made for encoder tests and the ffmpeg command line's view of what was encoded.

#include "TestSupport.h"

#include <QByteArray>
#include <QString>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <cmath>

namespace etest {

// A packed picture (alignment 1) of smooth gradients that move with the seed, so frames differ
// and scaling filters see realistic content.
inline QByteArray MakePicture(AVPixelFormat format, int width, int height, int seed)
{
    QByteArray data(av_image_get_buffer_size(format, width, height, 1), '\0');
    uint8_t* planes[4] = {};
    int lines[4] = {};
    av_image_fill_arrays(planes, lines, reinterpret_cast<uint8_t*>(data.data()), format, width, height, 1);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    for (int p = 0; p < 4 && planes[p]; ++p) {
        const int rows = (p == 1 || p == 2) ? AV_CEIL_RSHIFT(height, desc->log2_chroma_h) : height;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < lines[p]; ++x)
                planes[p][y * lines[p] + x] = uint8_t(32 + (x * 3 + y * 2 + seed * 5 + p * 40) % 192);
    }
    return data;
}

// Frame `index` of a video stream, decoded by the ffmpeg command line into `format`.
inline QByteArray DecodedFrame(const QString& path, int index, const char* format)
{
    const auto result = vtest::RunFFmpeg({"-v", "error", "-i", path, "-vf", QString("select=eq(n\\,%1)").arg(index),
                                          "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", format, "-"});
    return result.standardOutput;
}

// The same picture converted by the ffmpeg command line with the given scaler flags.
inline QByteArray FFmpegConverted(const QString& folder, const QByteArray& picture, const char* from, int width,
                                  int height, const char* to, const char* flags = "bilinear")
{
    const QString raw = folder + "/convert-in.raw";
    vtest::WriteFile(raw, picture);
    const auto result = vtest::RunFFmpeg({"-v", "error", "-f", "rawvideo", "-pix_fmt", from, "-s",
                                          QString("%1x%2").arg(width).arg(height), "-i", raw, "-sws_flags",
                                          flags, "-f", "rawvideo", "-pix_fmt", to, "-"});
    return result.standardOutput;
}

// Peak signal-to-noise ratio of two byte pictures in dB (infinity when equal).
inline double PSNR(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size() || a.isEmpty())
        return 0;
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        sum += d * d;
    }
    if (sum == 0)
        return INFINITY;
    return 10 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}

// One ffprobe field of the first video stream ("codec_name", "color_range", "nb_read_frames").
inline QString VideoField(const QString& path, const QString& field, bool countFrames = false)
{
    QStringList args = {"-v", "error"};
    if (countFrames)
        args << "-count_frames";
    args << "-select_streams" << "v:0" << "-show_entries" << "stream=" + field << "-of" << "csv=p=0" << path;
    return QString::fromUtf8(vtest::RunFFprobe(args).standardOutput).trimmed();
}

}  // namespace etest
