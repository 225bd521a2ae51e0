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
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace yuvtest {

inline QString Size(int w, int h)
{
    return QString("%1x%2").arg(w).arg(h);
}

inline QString Name(AVPixelFormat format)
{
    return QString::fromLatin1(av_get_pix_fmt_name(format));
}

// Several ffmpeg runs made by one process, as a process start costs more than these small
// pictures: each job is an input with an output of its own (its own options and filters), so it
// gives the bytes a run of its own would give.
class FFmpegJobs {
public:
    // `frames` pictures of an ffmpeg source ("testsrc2", "smptebars"), packed, in the format and
    // size given. Sources draw at an even size; odd sizes come from scaling that picture.
    int AddSource(int w, int h, AVPixelFormat format, int frames = 1, const QString& source = "testsrc2")
    {
        const int evenW = w + (w & 1), evenH = h + (h & 1);
        QStringList output{"-frames:v", QString::number(frames)};
        if (evenW != w || evenH != h)
            output << "-vf" << QString("scale=%1:%2").arg(w).arg(h);
        return Add({"-f", "lavfi", "-i", QString("%1=size=%2:rate=25").arg(source, Size(evenW, evenH))},
                   output + QStringList{"-pix_fmt", Name(format)});
    }
    // ffmpeg reading raw pictures and writing them in outFormat after the options.
    int AddRaw(const QByteArray& input, AVPixelFormat inFormat, int w, int h, const QStringList& options,
               const QString& outFormat)
    {
        const QString file = m_dir.filePath(QString("in%1.raw").arg(m_results.size() + m_pending.size()));
        vtest::WriteFile(file, input);
        return Add({"-f", "rawvideo", "-pix_fmt", Name(inFormat), "-s", Size(w, h), "-i", file},
                   options + QStringList{"-pix_fmt", outFormat});
    }
    int AddFilter(const QByteArray& input, AVPixelFormat format, int w, int h, const QString& filter)
    {
        return AddRaw(input, format, w, h, {"-vf", filter}, Name(format));
    }

    // Runs the jobs added since the last run.
    void Run()
    {
        if (m_pending.empty())
            return;
        QStringList inputs, outputs;
        const size_t first = m_results.size();
        for (size_t k = 0; k < m_pending.size(); ++k) {
            inputs += m_pending[k].first;
            outputs += QStringList{"-map", QString("%1:v").arg(k)} + m_pending[k].second +
                       QStringList{"-f", "rawvideo", OutputFile(first + k)};
        }
        const QStringList args = QStringList{"-hide_banner", "-nostdin", "-loglevel", "error", "-y"} + inputs + outputs;
        const vtest::ProcessResult run = vtest::RunProcess("ffmpeg", args, 60000);
        EXPECT_EQ(run.exitCode, 0) << args.join(' ').toStdString() << "\n" << run.standardError.toStdString();
        for (size_t k = 0; k < m_pending.size(); ++k)
            m_results.push_back(vtest::ReadFile(OutputFile(first + k)));
        m_pending.clear();
    }
    // A job's output; runs the pending jobs when it is one of them.
    QByteArray Result(int job)
    {
        if (size_t(job) >= m_results.size())
            Run();
        return m_results.at(size_t(job));
    }

private:
    int Add(const QStringList& input, const QStringList& output)
    {
        EXPECT_TRUE(m_dir.isValid());
        m_pending.emplace_back(input, output);
        return int(m_results.size() + m_pending.size() - 1);
    }
    QString OutputFile(size_t job) const { return m_dir.filePath(QString("out%1.raw").arg(job)); }

    QTemporaryDir m_dir;
    std::vector<std::pair<QStringList, QStringList>> m_pending;
    std::vector<QByteArray> m_results;
};

inline QByteArray SourcePictures(int w, int h, AVPixelFormat format, int frames = 1,
                                 const QString& source = "testsrc2")
{
    FFmpegJobs jobs;
    return jobs.Result(jobs.AddSource(w, h, format, frames, source));
}

inline QByteArray FFmpegRaw(const QByteArray& input, AVPixelFormat inFormat, int w, int h,
                            const QStringList& options, const QString& outFormat)
{
    FFmpegJobs jobs;
    return jobs.Result(jobs.AddRaw(input, inFormat, w, h, options, outFormat));
}

inline QByteArray FFmpegFilter(const QByteArray& input, AVPixelFormat format, int w, int h, const QString& filter)
{
    FFmpegJobs jobs;
    return jobs.Result(jobs.AddFilter(input, format, w, h, filter));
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
