/*
 * Turns a text description into a running libavfilter graph and passes pictures through it.
 * Configure must succeed before Send and Receive do any work; until then both return
 * AVERROR(EINVAL). Frames enter at the source, and filtered ones are fetched from the sink. The
 * graph owns both of those filter contexts, so the three pointers are set and cleared together.
 * FilterPicture walks the whole path once with a graph of its own, and EscapeFilterValue prepares
 * values for the descriptions.
 */
#include "uFilterGraph.h"

#include "FFmpegLog.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <cstring>

namespace {

// FFmpeg's own lines when it logged any, else the text of the code.
QString GraphError(const QString& what, int code, const QStringList& lines)
{
    const QString reason = lines.isEmpty() ? QString::fromStdString(ff::ErrorText(code)) : lines.join(' ');
    return QString("%1 failed: %2").arg(what, reason);
}

// av_escape in backslash mode with those special characters; '' when FFmpeg has no memory.
QByteArray Escaped(const QByteArray& text, const char* special)
{
    char* escaped = nullptr;
    if (av_escape(&escaped, text.constData(), special, AV_ESCAPE_MODE_BACKSLASH, 0) < 0)
        return {};
    const QByteArray result(escaped);
    // av_escape allocated this string, so it is freed with FFmpeg's own function once copied.
    av_free(escaped);
    return result;
}

}  // namespace

bool TVideoFilterGraph::Configure(const QString& description, int width, int height, AVPixelFormat format,
                                  AVRational timeBase, AVRational sampleAspect, AVRational frameRate,
                                  QString* error, const std::vector<AVPixelFormat>& outputFormats)
{
    // The old graph goes before anything can fail, so a failed Configure leaves the object
    // unconfigured and not on its former settings. The two contexts died with the graph and must
    // not keep their old addresses.
    m_graph.reset();
    m_source = m_sink = nullptr;
    // The process's one log callback collects FFmpeg's reason on this thread.
    InstallFFmpegLogCallback();
    QStringList lines;
    // The thread now collects into a local list, so each way out has to put the previous one back:
    // fail does it for the errors, and the end of the method for success.
    QStringList* previous = SetThreadFFmpegLogLines(&lines);
    const auto fail = [&](const QString& what, int code) {
        SetThreadFFmpegLogLines(previous);
        m_graph.reset();
        m_source = m_sink = nullptr;
        if (error)
            *error = GraphError(what, code, lines);
        return false;
    };
    m_graph.reset(avfilter_graph_alloc());
    if (!m_graph)
        return fail("avfilter_graph_alloc", AVERROR(ENOMEM));
    // Filters run on this thread only: the player has its own threads, and a still picture is small.
    m_graph->nb_threads = 1;
    // FFmpeg uses a ratio such as 0/1 for an unknown pixel shape; square pixels stand in for it.
    if (sampleAspect.num <= 0 || sampleAspect.den <= 0)
        sampleAspect = {1, 1};
    QString args = QString("video_size=%1x%2:pix_fmt=%3:time_base=%4/%5:pixel_aspect=%6/%7")
                       .arg(width).arg(height).arg(int(format)).arg(timeBase.num).arg(timeBase.den)
                       .arg(sampleAspect.num).arg(sampleAspect.den);
    // An unknown rate is left out of the arguments instead of being passed as 0.
    if (frameRate.num > 0 && frameRate.den > 0)
        args += QString(":frame_rate=%1/%2").arg(frameRate.num).arg(frameRate.den);
    int code = avfilter_graph_create_filter(&m_source, avfilter_get_by_name("buffer"), "in",
                                            args.toLatin1().constData(), nullptr, m_graph.get());
    if (code < 0)
        return fail("buffer", code);
    code = avfilter_graph_create_filter(&m_sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                        m_graph.get());
    if (code < 0)
        return fail("buffersink", code);
    if (!outputFormats.empty()) {
        std::vector<AVPixelFormat> list = outputFormats;
        // av_opt_set_int_list finds the length of the list by its terminator, so AV_PIX_FMT_NONE
        // must come last.
        list.push_back(AV_PIX_FMT_NONE);
        code = av_opt_set_int_list(m_sink, "pix_fmts", list.data(), AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
        if (code < 0)
            return fail("buffersink pix_fmts", code);
    }
    // The "null" filter hands pictures on unchanged, which gives the parser a chain even for an
    // empty description.
    const QString chain = description.trimmed().isEmpty() ? QString("null") : description.trimmed();
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    if (!outputs || !inputs) {
        avfilter_inout_free(&outputs);
        avfilter_inout_free(&inputs);
        return fail("avfilter_inout_alloc", AVERROR(ENOMEM));
    }
    // The names are seen from the chain: the source's open output feeds the chain's input "in",
    // and the chain's output "out" feeds the sink. They are duplicated because avfilter_inout_free
    // frees them along with the entries.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = m_source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = m_sink;
    // The parser takes both lists by address and leaves in them whatever stayed unconnected, so
    // they are freed after success and failure alike.
    code = avfilter_graph_parse_ptr(m_graph.get(), chain.toUtf8().constData(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    if (code < 0)
        return fail(QString("The filter description \"%1\"").arg(chain), code);
    // Checks the links and settles the formats between filters; conversions the sink's format list
    // calls for are put in here.
    code = avfilter_graph_config(m_graph.get(), nullptr);
    if (code < 0)
        return fail(QString("The filter graph \"%1\"").arg(chain), code);
    SetThreadFFmpegLogLines(previous);
    // Stored only after success. Values left from an earlier graph cannot mislead Accepts, which
    // tests m_graph first.
    m_description = description;
    m_width = width;
    m_height = height;
    m_format = format;
    return true;
}

bool TVideoFilterGraph::Accepts(const AVFrame* frame) const
{
    return m_graph && frame->width == m_width && frame->height == m_height && frame->format == m_format;
}

int TVideoFilterGraph::Send(AVFrame* frame)
{
    if (!m_graph)
        return AVERROR(EINVAL);
    return av_buffersrc_add_frame(m_source, frame);
}

int TVideoFilterGraph::Receive(AVFrame* frame)
{
    if (!m_graph)
        return AVERROR(EINVAL);
    return av_buffersink_get_frame(m_sink, frame);
}

AVRational TVideoFilterGraph::OutputTimeBase() const
{
    return m_sink ? av_buffersink_get_time_base(m_sink) : AVRational{1, 1};
}

bool FilterPicture(const QImage& in, const QString& description, QImage& out, QString* error)
{
    if (in.isNull()) {
        if (error)
            *error = "no picture to filter";
        return false;
    }
    // BGR888 and AV_PIX_FMT_BGR24 have the same layout, three bytes per pixel with blue first, so
    // rows can be copied without conversion.
    const QImage source = in.convertToFormat(QImage::Format_BGR888);
    ff::Frame frame = ff::MakeFrame();
    frame->width = source.width();
    frame->height = source.height();
    frame->format = AV_PIX_FMT_BGR24;
    frame->pts = 0;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        if (error)
            *error = "out of memory";
        return false;
    }
    // Copied row by row because the two sides pad rows differently: at width 5 a row has 15 bytes
    // of pixels, but QImage uses 16.
    for (int y = 0; y < source.height(); ++y)
        std::memcpy(frame->data[0] + ptrdiff_t(y) * frame->linesize[0], source.constScanLine(y),
                    size_t(source.width()) * 3);

    TVideoFilterGraph graph;
    // Limiting the sink to BGR24 keeps the three bytes per pixel of the copy below true, whatever
    // format the filters work in. A single picture at time 0 needs no real timing, so 25 frames
    // per second serves.
    if (!graph.Configure(description, source.width(), source.height(), AV_PIX_FMT_BGR24, {1, 25}, {1, 1}, {25, 1},
                         error, {AV_PIX_FMT_BGR24}))
        return false;
    // The null frame must come before Receive: a filter that waits for more input would otherwise
    // give nothing yet.
    if (graph.Send(frame.get()) < 0 || graph.Send(nullptr) < 0) {
        if (error)
            *error = "the filter graph refused the picture";
        return false;
    }
    ff::Frame filtered = ff::MakeFrame();
    if (graph.Receive(filtered.get()) < 0) {
        if (error)
            *error = QString("The filter description \"%1\" gave no picture").arg(description);
        return false;
    }
    // The size comes from the filtered frame, since a filter such as scale or crop changes it.
    QImage result(filtered->width, filtered->height, QImage::Format_BGR888);
    for (int y = 0; y < filtered->height; ++y)
        std::memcpy(result.scanLine(y), filtered->data[0] + ptrdiff_t(y) * filtered->linesize[0],
                    size_t(filtered->width) * 3);
    // Assigned only here, so out keeps its old picture on every failure.
    out = result;
    return true;
}

// The order mirrors the reading, which undoes the filter level first. "a:b" becomes a\:b for the
// option and then a\\:b, as the second pass escapes the first one's backslash.
QString EscapeFilterValue(const QString& value)
{
    const QByteArray option = Escaped(value.toUtf8(), "\\':");
    return QString::fromUtf8(Escaped(option, "\\'[],;"));
}
