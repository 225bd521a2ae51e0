#pragma once
// One task of the transcoder: its inputs, opened when they are added, and its output as the
// options resolved it (muxer, streams, encoders), ready to run.

#include "FFmpegHolders.h"
#include "uTranscodeHooks.h"
#include "uTranscodeOptions.h"

#include <QIODevice>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// An input file with its options, opened as a local file.
// A frame input ("-f frameinput") has a context of its own making with one raw BGR video stream
// and no demuxer: its pictures come from the task's reader.
struct TTranscodeInput {
    QString Path;
    TInputOptions Options;
    ff::InputFormat Ctx;
    bool FrameInput = false;
};

// Where one output stream comes from and how it is made.
struct TStreamPlan {
    int Input = 0;       // index among the task's inputs
    int Stream = 0;      // stream index in that input
    int GraphOutput = -1;  // else: this output of the "-filter_complex" graph
    AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
    bool Copy = false;
    const AVCodec* Encoder = nullptr;
};

// An input pad of the "-filter_complex" graph (in the order the graph's parser lists them) and the
// input stream bound to it.
struct TGraphInputPlan {
    int Input = 0;
    int Stream = 0;
    AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
};

// The output as SetOutput resolved it.
struct TOutputPlan {
    QString Path;                  // the file, or the nominal name of a memory output
    QIODevice* Device = nullptr;   // memory output; not owned
    QStringList Args;              // the options used (after a hardware fallback)
    TOutputOptions Options;
    ff::OutputFormat Ctx;          // muxer context with one stream per plan, codec types set
    std::vector<TStreamPlan> Streams;
    QString FilterComplex;         // the graph's text; '' without one
    std::vector<TGraphInputPlan> GraphInputs;
    QStringList GraphOutputNames;  // each open output of the graph as ffmpeg names it in messages
};

struct TTranscodeTask {
    std::vector<std::unique_ptr<TTranscodeInput>> Inputs;
    std::unique_ptr<TOutputPlan> Output;
    bool Done = false;             // has run (successfully or not)
    TVideoOutputHook OutputHook;
    TDecodedVideoHook DecodedHook;
    TFrameInputReader FrameReader;
    TFrameInputStart FrameStart;
};

// Opens an input with its options text. False with a text that names the file and FFmpeg's code.
bool OpenTranscodeInput(TTranscodeInput& input, const QString& path, const QString& optionsText, QString& error);

// Resolves the output of a task: options (with the hardware fallback), muxer, streams and their
// encoders. device null: a file at path; else memory output under the nominal name path.
bool PlanTranscodeOutput(TTranscodeTask& task, const QString& path, QIODevice* device, const QString& optionsText,
                         QString& error);
