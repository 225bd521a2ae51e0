#pragma once
// Raw pictures made by ffmpeg's own sources and filters, for byte-for-byte comparisons with the
// frame handler.

#include "FFmpegHolders.h"
#include "TestSupport.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace yuvtest {

inline QString Size(int w, int h)
{
    return QString("%1x%2").arg(w).arg(h);
}

inline QString Name(AVPixelFormat format)
{
    return QString::fromLatin1(av_get_pix_fmt_name(format));
}

// `frames` pictures of an ffmpeg source ("testsrc2", "smptebars"), packed, in the format and size
// given. Sources draw at an even size; odd sizes come from scaling that picture.
inline QByteArray SourcePictures(int w, int h, AVPixelFormat format, int frames = 1,
                                 const QString& source = "testsrc2")
{
    const int evenW = w + (w & 1), evenH = h + (h & 1);
    QStringList args{"-f", "lavfi", "-i", QString("%1=size=%2:rate=25").arg(source, Size(evenW, evenH)),
                     "-frames:v", QString::number(frames)};
    if (evenW != w || evenH != h)
        args << "-vf" << QString("scale=%1:%2").arg(w).arg(h);
    args << "-pix_fmt" << Name(format) << "-f" << "rawvideo" << "-";
    const vtest::ProcessResult made = vtest::RunFFmpeg(args);
    EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    return made.standardOutput;
}

// ffmpeg reading raw pictures from standard input and writing raw pictures in outFormat.
inline QByteArray FFmpegRaw(const QByteArray& input, AVPixelFormat inFormat, int w, int h,
                            const QStringList& options, const QString& outFormat)
{
    const QStringList args = QStringList{"-f", "rawvideo", "-pix_fmt", Name(inFormat), "-s", Size(w, h),
                                         "-i", "-"}
        + options + QStringList{"-f", "rawvideo", "-pix_fmt", outFormat, "-"};
    const vtest::ProcessResult run = vtest::RunProcess(
        "ffmpeg", QStringList{"-hide_banner", "-nostdin", "-loglevel", "error"} + args, 60000, input);
    EXPECT_EQ(run.exitCode, 0) << args.join(' ').toStdString() << "\n" << run.standardError.toStdString();
    return run.standardOutput;
}

inline QByteArray FFmpegFilter(const QByteArray& input, AVPixelFormat format, int w, int h, const QString& filter)
{
    return FFmpegRaw(input, format, w, h, {"-vf", filter}, Name(format));
}

// A bitmap's pixel rows without their padding.
inline QByteArray BitmapRows(const QImage& bitmap)
{
    QByteArray rows;
    for (int y = 0; y < bitmap.height(); ++y)
        rows.append(reinterpret_cast<const char*>(bitmap.constScanLine(y)), bitmap.width() * 3);
    return rows;
}

// A frame holding a packed picture with line sizes wider than its rows.
inline ff::Frame PaddedFrame(const QByteArray& packed, AVPixelFormat format, int w, int h)
{
    ff::Frame frame = ff::MakeFrame();
    frame->format = format;
    frame->width = w + 2;
    frame->height = h;
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    frame->width = w;
    uint8_t* src[4] = {};
    int srcLines[4] = {};
    av_image_fill_arrays(src, srcLines, reinterpret_cast<const uint8_t*>(packed.constData()), format, w, h, 1);
    av_image_copy(frame->data, frame->linesize, const_cast<const uint8_t**>(src), srcLines, format, w, h);
    return frame;
}

inline QByteArray PackedOf(const AVFrame* frame)
{
    const auto format = AVPixelFormat(frame->format);
    QByteArray out(av_image_get_buffer_size(format, frame->width, frame->height, 1), '\0');
    av_image_copy_to_buffer(reinterpret_cast<uint8_t*>(out.data()), int(out.size()), frame->data,
                            frame->linesize, format, frame->width, frame->height, 1);
    return out;
}

inline uint8_t* Bytes(QByteArray& data)
{
    return reinterpret_cast<uint8_t*>(data.data());
}

}  // namespace yuvtest
