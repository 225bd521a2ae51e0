#pragma once
// Runs one task as the ffmpeg program (5.1) runs one output file: demux the inputs in the order
// the outputs need them, decode, filter each output stream through its own graph, keep video at
// its frame rate (cfr, vfr, passthrough, drop), encode, and mux; stream copy rescales packets.
// The stages live in their own files: uTranscodeRun (the loop and demuxing), uTranscodeFilters
// (the graphs), uTranscodeEncode (encoders and frame timing), uTranscodeCopy (stream copy) and
// uTranscodeMuxer (the output).

#include "FFmpegHolders.h"
#include "uPaddedPicture.h"
#include "uTranscodeError.h"
#include "uTranscodeMuxer.h"
#include "uEncodeWorker.h"
#include "uTranscodeTask.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// One input stream that some output stream uses.
struct TInputStreamState {
    int File = 0;
    AVStream* St = nullptr;
    ff::CodecContext Decoder;        // when a stream is encoded from it
    std::vector<int> Outputs;        // output streams it feeds
    std::vector<int> GraphInputs;    // inputs of the "-filter_complex" graph it feeds
    int64_t Dts = AV_NOPTS_VALUE;    // of the last packet, microseconds (ffmpeg's ist->dts)
    int64_t NextDts = AV_NOPTS_VALUE;  // where the next packet is expected, microseconds
    int64_t NextPts = AV_NOPTS_VALUE;  // microseconds, for pictures without stamps
    int64_t PrevPacketPts = AV_NOPTS_VALUE;
    int64_t AudioDeltaLast = AV_NOPTS_VALUE;  // av_rescale_delta state of decoded audio
    int64_t CopyDeltaLast = AV_NOPTS_VALUE;   // and of copied audio
    int64_t MinPts = INT64_MAX, MaxPts = INT64_MIN;  // of one pass, stream time base (looping)
    int64_t LastDuration = 0;
    AVRational ForcedRate{0, 0};     // input "-r"
    int64_t CfrNextPts = 0;
    bool Eof = false;
};

// One input file: reading, looping, time stamp offset.
struct TInputFileState {
    TTranscodeInput* In = nullptr;
    int LoopsLeft = 0;               // -1: without end
    int64_t LoopOffset = 0;          // added to every stamp, microseconds
    int64_t TsOffset = 0;            // minus the file's start time, microseconds
    bool Eof = false;
};

// One input of the "-filter_complex" graph.
struct TGraphInputState {
    int Source = 0;                  // index in the run's input streams
    AVFilterContext* Src = nullptr;
    ff::Frame Params;                // size, format, rates, layout of its frames; format -1 until known
    std::vector<ff::Frame> Queue;    // frames that came before the graph was set up
    bool Eof = false;
};

// The output's "-filter_complex" graph: set up when every input knows its format (from its first
// frame, or from its decoder when it ended without one), as ffmpeg 5.1 does.
struct TComplexGraphState {
    ff::FilterGraph Graph;
    std::vector<TGraphInputState> Inputs;
    std::vector<int> Outputs;        // output stream of each open output of the graph
    bool Configured = false;
};

// The video frame-rate methods of ffmpeg 5.1.
enum class TVideoSync { Passthrough, Cfr, Vfr, Vscfr, Drop };

// One output stream.
struct TOutputStreamState {
    int Index = 0;
    AVStream* St = nullptr;
    int Source = 0;                  // index in the run's input streams; -1: from the "-filter_complex" graph
    bool Copy = false;
    const AVCodec* Codec = nullptr;
    ff::CodecContext Encoder;
    bool Initialized = false;        // encoder opened or copy set up
    bool Finished = false;
    bool EncoderFlushed = false;
    AVRational MuxTimeBase{0, 1};
    int64_t LastMuxDts = AV_NOPTS_VALUE;  // stream time base
    int64_t FrameNumber = 0;
    int64_t MaxFrames = INT64_MAX;
    std::vector<ff::Packet> Queue;   // packets made before the header was written

    // Filtering.
    QString FilterText;
    ff::FilterGraph Graph;           // the stream's own graph (not for a "-filter_complex" output)
    AVFilterContext* Src = nullptr;
    AVFilterContext* Sink = nullptr;
    bool GraphEof = false;
    int InWidth = 0, InHeight = 0, InFormat = -1, InRate = 0;
    AVChannelLayout InLayout{};
    ff::Frame Filtered;

    // Encoding.
    ff::Dictionary EncoderOptions;
    double QScale = -1;
    AVRational FrameRate{0, 0};      // "-r", then what the encoder uses
    int Width = 0, Height = 0;       // "-s"
    AVPixelFormat PixelFormat = AV_PIX_FMT_NONE;  // "-pix_fmt"
    int SampleRate = 0, Channels = 0;  // "-ar", "-ac"
    TVideoSync Sync = TVideoSync::Cfr;
    int64_t SyncOpts = 0;            // the next frame's stamp, encoder time base
    ff::Frame LastFrame;
    int64_t LastNb0[3] = {0, 0, 0};
    bool LastDropped = false;

    // The output hook: the picture as BGR in frame memory that an image kept from frame to frame
    // shows, the converters made once, and the pictures the hook's image becomes (the encoder may
    // still hold the last few).
    ff::Sws HookToBgr, HookFromBgr;
    ff::Frame HookBgr;
    QImage HookImage;
    std::unique_ptr<TPictureRing> HookOut;
    // With a hook, the encoder runs on a thread of its own (last: it stops before the rest goes).
    std::unique_ptr<TEncodeWorker> Worker;
};

// Copies what a buffer source needs (size, format, aspect, sample rate, layout) from a frame, or
// from the decoder when frame is null.
void CopyFrameParams(AVFrame* params, const AVFrame* frame, const AVCodecContext* dec);

class TTranscodeRun {
public:
    // progress: the output's position in microseconds, called on the running thread.
    TTranscodeRun(TTranscodeTask& task, const std::atomic<bool>& abort, std::function<void(int64_t)> progress);
    ~TTranscodeRun();
    TTranscodeRun(const TTranscodeRun&) = delete;
    TTranscodeRun& operator=(const TTranscodeRun&) = delete;

    // Runs the task; raises ETranscodeError with a text that names the step and FFmpeg's code,
    // or "Stopped" after an abort. The output is removed on failure.
    void Run();
    // The total the progress runs to: the "-t" value, else the first input's duration
    // (microseconds, 0 when unknown).
    int64_t TotalDuration() const;

private:
    // uTranscodeRun.cpp
    void SetUp();
    // Seeks an input to its "-ss"; the time its stamps start from (microseconds).
    int64_t StartInput(TTranscodeInput& in);
    TInputStreamState& InputStream(int file, int stream);
    void OpenDecoder(TInputStreamState& ist);
    bool Step();
    TOutputStreamState* ChooseOutput();
    void ReadFrom(int file);
    void ProcessPacket(TInputStreamState& ist, AVPacket* packet);
    void Decode(TInputStreamState& ist, AVPacket* packet, bool eof);
    void StampDecoded(TInputStreamState& ist, AVFrame* frame, const AVPacket* packet);
    void EndInput(int file);
    bool SeekToStart(int file);
    void Finish();
    void CheckAbort() const;
    [[noreturn]] void Fail(const QString& step, int code) const;

    // uTranscodeFilters.cpp
    void SendToGraph(TOutputStreamState& ost, AVFrame* frame);
    void ConfigureGraph(TOutputStreamState& ost, const AVFrame* frame);
    void Reap(TOutputStreamState& ost, bool flush);
    AVFilterContext* AddGraphSource(AVFilterGraph* graph, TInputStreamState& ist, const AVFrame* params,
                                    const QString& name, AVFilterContext*& last, int& pad);
    void AddGraphSink(TOutputStreamState& ost, AVFilterGraph* graph, AVFilterContext* last, int pad);
    void AfterGraphConfigured(TOutputStreamState& ost);

    // uTranscodeComplex.cpp
    void SetUpComplexGraph();
    void ConfigureComplexGraph();
    void SendToComplexGraph(int input, AVFrame* frame);
    void EndComplexInput(int input);
    void ReapComplexGraph(bool flush);
    void StepComplexGraph(TOutputStreamState& ost);
    void CloseComplexOutputs();

    // uTranscodeHooks.cpp
    void ReadFrameInput(int file);
    AVFrame* ApplyOutputHook(TOutputStreamState& ost, AVFrame* picture);
    void ApplyDecodedHook(AVFrame* frame);

    // uTranscodeEncode.cpp
    void InitEncoder(TOutputStreamState& ost, const AVFrame* frame);
    void VideoOut(TOutputStreamState& ost, AVFrame* frame);
    void AudioOut(TOutputStreamState& ost, AVFrame* frame);
    void EncodeFrame(TOutputStreamState& ost, AVFrame* frame);
    // The encoding of a stream with a picture hook, on the stream's own encoding thread.
    void EncodeOnWorker(TOutputStreamState& ost, AVFrame* frame);
    void FlushEncoder(TOutputStreamState& ost);
    double AdjustPtsToEncoder(TOutputStreamState& ost, AVFrame* frame);
    bool CheckRecordingTime(TOutputStreamState& ost);
    void CloseOutputStream(TOutputStreamState& ost);

    // uTranscodeCopy.cpp
    void InitCopy(TOutputStreamState& ost);
    void StreamCopy(TOutputStreamState& ost, TInputStreamState& ist, const AVPacket* packet);

    // Muxing (uTranscodeRun.cpp, through TTranscodeMuxer).
    void OutputPacket(TOutputStreamState& ost, AVPacket* packet, bool eof);
    void WritePacket(TOutputStreamState& ost, ff::Packet packet);
    void WriteHeaderWhenReady();

    TTranscodeTask& m_Task;
    TOutputPlan& m_Plan;
    AVFormatContext* m_Out;
    const std::atomic<bool>& m_Abort;
    std::function<void(int64_t)> m_Progress;
    std::unique_ptr<TTranscodeMuxer> m_Muxer;
    std::vector<TInputFileState> m_Files;
    std::vector<std::unique_ptr<TInputStreamState>> m_InputStreams;
    std::vector<std::unique_ptr<TOutputStreamState>> m_Streams;
    std::unique_ptr<TComplexGraphState> m_Complex;
    int64_t m_FrameInputCount = 0;       // pictures the frame input gave
    QImage m_Canvas;                     // the frame input's picture, drawn by the reader
    int64_t m_RecordingTime = INT64_MAX;  // the output's "-t", shortened by "-shortest"
    int64_t m_Position = 0;               // microseconds muxed
    ff::Packet m_Packet;                  // read from an input
    ff::Packet m_Encoded;                 // out of an encoder
    ff::Frame m_Decoded;
    QStringList m_FFmpegLines;            // this thread's FFmpeg warnings and errors
};
