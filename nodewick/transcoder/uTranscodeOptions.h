#pragma once
// The transcoder's options texts, read as the ffmpeg program reads its command line: ffmpeg's own
// options by one table of names, kinds and places, every other "-name[:spec] value" handed where
// ffmpeg's fallback puts it (an option of the matching streams' codec, else of the demuxer or
// muxer), stream specifiers as libavformat matches them.

#include "FFmpegHolders.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// One "-name[:spec] value" as given; Name carries no specifier.
struct TOptionValue {
    QString Name;
    QString Spec;
    QString Value;
};

// Options before an input.
struct TInputOptions {
    QString Format;                       // -f
    int StreamLoop = 0;                   // -stream_loop; -1: without end
    int64_t StartTime = AV_NOPTS_VALUE;   // -ss, microseconds: seek there, read from there
    int64_t RecordingTime = INT64_MAX;    // -t, microseconds: read this long
    bool NoVideo = false, NoAudio = false, NoSubtitles = false, NoData = false;
    QString FrameRate, VideoSize, PixelFormat;  // -r, -s, -pix_fmt: for demuxers that take them
    QString InputType;                    // -input_type: the frame input's kind ("canvas")
    std::vector<TOptionValue> Generic;    // decoder or demuxer options
};

// Options before the output.
struct TOutputOptions {
    QString Format;                       // -f
    QStringList Maps;                     // -map, in order
    bool NoVideo = false, NoAudio = false, NoSubtitles = false, NoData = false, Shortest = false;
    int64_t RecordingTime = INT64_MAX;    // -t, microseconds
    QString VideoSync;                    // -vsync; '' for auto
    QString SwsFlags = QStringLiteral("bicubic");  // -sws_flags (ffmpeg's default)
    QStringList FilterComplex;            // -filter_complex / -lavfi graphs (one is taken)
    std::vector<TOptionValue> PerStream;  // ffmpeg's per-stream options under their table names
    std::vector<TOptionValue> Generic;    // encoder or muxer options

    // The value of a per-stream option (table name: "c", "filter", "r", "s", "pix_fmt", "q", "ar",
    // "ac", "frames", "fps_mode") for an output stream: the last one whose specifier matches, as
    // ffmpeg takes it; '' when none matches. False with error on a bad specifier.
    bool StreamValue(const char* name, AVFormatContext* ctx, AVStream* st, QString& value, QString& error) const;
};

// Reads an options text (split by the command-line rules). False with the message ffmpeg would
// give ("Unrecognized option 'foo'", "Unexpected argument 'word'", "Missing argument for option
// 'f'", a value it cannot read).
bool ParseInputOptions(const QString& text, TInputOptions& options, QString& error);
bool ParseOutputOptions(const QStringList& args, TOutputOptions& options, QString& error);

// The generic options (as given: "name" or "name:spec") that belong to a stream's codec, as ffmpeg
// filters its codec options: by the stream specifier, then by the codec's own and the common
// options with the encoding or decoding flag of the stream's kind. ctx is the stream's context
// (its oformat tells encoding from decoding). False with error on a bad specifier.
bool CodecOptionsFor(const std::vector<TOptionValue>& generic, AVFormatContext* ctx, AVStream* st,
                     const AVCodec* codec, ff::Dictionary& out, QString& error);
// The generic options that a demuxer or muxer class knows.
void FormatOptionsFor(const std::vector<TOptionValue>& generic, ff::Dictionary& out);
// The resampler options ("key=value:..."), as the graph's aresample takes them.
QString ResamplerOptionsFor(const std::vector<TOptionValue>& generic);

// Parses "-t"-style times ("3", "00:00:03.5", "1500ms"): microseconds, or false.
bool ParseDuration(const QString& text, int64_t& us);
// Joins arguments into one text that SplitCommandLine gives back as they are.
QString JoinCommandLine(const QStringList& args);

// True when name is one of ffmpeg's own output options of the table (then takesValue tells
// whether a value follows); the hardware fallback walks arguments with it.
bool IsOwnOutputOption(const QString& name, bool& takesValue);
