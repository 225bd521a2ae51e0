#pragma once
// One builder of libavfilter video graphs from a plain filter description ("hflip",
// "scale=160:120"): a "buffer" source, the parsed chain, a "buffersink". The player runs every
// decoded picture through it; FilterPicture runs one still picture through a chain.

#include "FFmpegHolders.h"

#include <QImage>
#include <QString>

#include <vector>

// A configured graph for one input size and pixel format. Not thread-safe; one user at a time.
class TVideoFilterGraph {
public:
    // Builds the graph for input pictures of that size and format; an empty description passes
    // pictures through. outputFormats, when not empty, are the formats the sink accepts (the
    // graph converts). False with FFmpeg's message in *error when the description is refused.
    bool Configure(const QString& description, int width, int height, AVPixelFormat format, AVRational timeBase,
                   AVRational sampleAspect, AVRational frameRate, QString* error,
                   const std::vector<AVPixelFormat>& outputFormats = {});
    bool IsConfigured() const { return bool(m_graph); }
    // True when a picture of that size and format can go in without rebuilding the graph.
    bool Accepts(const AVFrame* frame) const;
    const QString& Description() const { return m_description; }

    // Sends a picture (its reference is taken; frame is left empty), or the end of the stream
    // when frame is null. FFmpeg's result code.
    int Send(AVFrame* frame);
    // The next filtered picture: 0, AVERROR(EAGAIN) when the graph needs more input, AVERROR_EOF
    // after the end of the stream came out.
    int Receive(AVFrame* frame);
    // The time base of the pictures that come out.
    AVRational OutputTimeBase() const;

private:
    ff::FilterGraph m_graph;
    AVFilterContext* m_source = nullptr;
    AVFilterContext* m_sink = nullptr;
    QString m_description;
    int m_width = 0, m_height = 0;
    AVPixelFormat m_format = AV_PIX_FMT_NONE;
};

// Runs one picture through the filter chain, then ends the stream, so filters that hold a
// picture back give it. out := the first picture that comes out, as Format_BGR888. False when
// the chain is refused or gives no picture. Thread-safe.
bool FilterPicture(const QImage& in, const QString& description, QImage& out, QString* error = nullptr);

// A typed value made safe to place after "key=" in a filter description: FFmpeg's escaping with
// backslashes at both levels the description is read at, first the option value (\ ' :), then the
// filter description (\ ' [ ] , ;). Numbers and "0xRRGGBB@0.5" colours come back unchanged; a
// value holding ":x,hflip" stays one value of one option and cannot add an option or a filter.
QString EscapeFilterValue(const QString& value);
