// The loop of a run: which output needs data next, reading and looping inputs, decoding, and
// handing packets to the muxer.
#include "uTranscodeRun.h"

#include "FFmpegLog.h"

#include <QDebug>

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>

namespace {

// FFmpeg's warnings of a run, trimmed to the last few: the error text quotes the newest.
constexpr int kKeptLogLines = 20;

}  // namespace

// Nothing is opened or read here, only the scratch packets and frame are allocated. The output of
// the task is dereferenced at once, so the task must already hold one.
TTranscodeRun::TTranscodeRun(TTranscodeTask& task, const std::atomic<bool>& abort,
                             std::function<void(int64_t)> progress)
    : m_Task(task), m_Plan(*task.Output), m_Out(task.Output->Ctx.get()), m_Abort(abort),
      m_Progress(std::move(progress)), m_Packet(ff::MakePacket()), m_Encoded(ff::MakePacket()), m_Decoded(ff::MakeFrame())
{
}

TTranscodeRun::~TTranscodeRun()
{
    // A channel layout can own a heap-allocated channel map that goes away only through this call,
    // so it is released by hand before the states are destroyed.
    for (auto& ost : m_Streams)
        av_channel_layout_uninit(&ost->InLayout);
}

// The expected length of the output in microseconds, 0 when it can't be told. An output "-t" wins
// over an input "-t", which wins over the file's duration times its passes: 10 s with StreamLoop 2
// gives 10,000,000 * 3 = 30,000,000. Only the first input is looked at.
int64_t TTranscodeRun::TotalDuration() const
{
    if (m_Plan.Options.RecordingTime != INT64_MAX)
        return m_Plan.Options.RecordingTime;
    const TTranscodeInput& first = *m_Task.Inputs.front();
    if (first.Options.RecordingTime != INT64_MAX)
        return first.Options.RecordingTime;
    if (first.Options.StreamLoop < 0 || first.Ctx->duration <= 0)
        return 0;
    return first.Ctx->duration * (first.Options.StreamLoop + 1);
}

// Step calls this before each piece of work, so a stop takes effect between steps. The exception
// leaves through the catch in Run, which removes the outputs.
void TTranscodeRun::CheckAbort() const
{
    if (m_Abort.load())
        throw ETranscodeError(QStringLiteral("Stopped"));
}

// It throws in each case and never returns; callers such as OpenDecoder count on that and use the
// checked pointer right after. The newest captured FFmpeg line is appended because the bare code
// often says little about the cause.
void TTranscodeRun::Fail(const QString& step, int code) const
{
    QString text = QStringLiteral("%1: %2 (FFmpeg code %3)")
                       .arg(step, QString::fromStdString(ff::ErrorText(code)))
                       .arg(code);
    if (!m_FFmpegLines.isEmpty())
        text += QStringLiteral(": ") + m_FFmpegLines.last().trimmed();
    throw ETranscodeError(text);
}

void TTranscodeRun::Run()
{
    // The capture belongs to the thread and points into this object, so both ways out of Run put
    // the previous target back; otherwise later FFmpeg messages would be written into a list that
    // may be gone.
    QStringList* previous = SetThreadFFmpegLogLines(&m_FFmpegLines);
    try {
        SetUp();
        while (Step()) {
            // Trimming waits for twice the kept count, so lines aren't shifted on each step: at 41
            // lines the oldest 21 go and 20 stay.
            if (m_FFmpegLines.size() > 2 * kKeptLogLines)
                m_FFmpegLines.erase(m_FFmpegLines.begin(), m_FFmpegLines.end() - kKeptLogLines);
        }
        Finish();
    } catch (...) {
        SetThreadFFmpegLogLines(previous);
        // There is no muxer yet when SetUp failed on an option, a decoder or a graph, and then
        // there are no outputs to remove.
        if (m_Muxer)
            m_Muxer->RemoveOutputs();
        throw;
    }
    SetThreadFFmpegLogLines(previous);
}

// Safe to call again for the same stream: several outputs can use one input stream, and the later
// calls leave the open decoder as it is.
void TTranscodeRun::OpenDecoder(TInputStreamState& ist)
{
    if (ist.Decoder)
        return;
    const AVCodec* codec = avcodec_find_decoder(ist.St->codecpar->codec_id);
    const QString step = QStringLiteral("Opening the decoder of input stream #%1:%2").arg(ist.File).arg(ist.St->index);
    if (!codec)
        Fail(step, AVERROR_DECODER_NOT_FOUND);
    ist.Decoder.reset(avcodec_alloc_context3(codec));
    if (!ist.Decoder)
        Fail(step, AVERROR(ENOMEM));
    int result = avcodec_parameters_to_context(ist.Decoder.get(), ist.St->codecpar);
    if (result < 0)
        Fail(step, result);
    ist.Decoder->pkt_timebase = ist.St->time_base;
    // Audio of unnamed layout (WAV) gets the usual layout of its channel count, as ffmpeg guesses it.
    if (ist.Decoder->codec_type == AVMEDIA_TYPE_AUDIO && ist.Decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC
        && ist.Decoder->ch_layout.nb_channels > 0) {
        // The count is saved first because uninit clears the whole layout, nb_channels included.
        const int channels = ist.Decoder->ch_layout.nb_channels;
        av_channel_layout_uninit(&ist.Decoder->ch_layout);
        av_channel_layout_default(&ist.Decoder->ch_layout, channels);
    }
    TTranscodeInput& in = *m_Files[size_t(ist.File)].In;
    ff::Dictionary options;
    QString error;
    if (!CodecOptionsFor(in.Options.Generic, in.Ctx.get(), ist.St, codec, options, error))
        throw ETranscodeError(error);
    if (!av_dict_get(options.get(), "threads", nullptr, 0))
        options.Set("threads", "auto");
    // Asked before the options are applied, since av_opt_set_dict2 takes the entries it recognises
    // out of the dictionary and "thread_type" could no longer be found afterwards.
    const bool threadTypeGiven = av_dict_get(options.get(), "thread_type", nullptr, 0) != nullptr;
    // The options go on the context first, so that what they ask for is known before it opens.
    result = av_opt_set_dict2(ist.Decoder.get(), &options, AV_OPT_SEARCH_CHILDREN);
    if (result < 0)
        Fail(step, result);
    // Motion vectors are exported as a picture is output; with frame threads that can happen before
    // the thread decoding it has finished, and the picture goes on without them. Slices only then.
    if (!threadTypeGiven
        && ((ist.Decoder->flags2 & AV_CODEC_FLAG2_EXPORT_MVS) || (ist.Decoder->export_side_data & AV_CODEC_EXPORT_DATA_MVS)))
        ist.Decoder->thread_type = FF_THREAD_SLICE;
    // The dictionary now holds just what the context and its children did not take; avcodec_open2
    // gets that rest.
    result = avcodec_open2(ist.Decoder.get(), codec, &options);
    if (result < 0)
        Fail(step, result);
}

// The state of an input stream that the output uses, made on first use.
TInputStreamState& TTranscodeRun::InputStream(int file, int stream)
{
    // States are matched by the AVStream itself, so two outputs of one input stream share a
    // decoder, its stamps and its loop lengths.
    AVStream* source = m_Task.Inputs[size_t(file)]->Ctx->streams[stream];
    for (auto& ist : m_InputStreams)
        if (ist->St == source)
            return *ist;
    auto ist = std::make_unique<TInputStreamState>();
    ist->File = file;
    ist->St = source;
    const QString& rate = m_Task.Inputs[size_t(file)]->Options.FrameRate;
    if (!rate.isEmpty())
        av_parse_video_rate(&ist->ForcedRate, rate.toUtf8().constData());
    // The vector holds pointers to the states, so a reference returned here stays valid when later
    // streams make the vector grow.
    m_InputStreams.push_back(std::move(ist));
    return *m_InputStreams.back();
}

// Prepares the run in a fixed order: inputs are positioned, each planned stream gets its state and
// options, then the complex graph, the output and the copied streams follow. Encoders are only
// allocated here; opening them waits until their input format is known, at the latest in Finish.
void TTranscodeRun::SetUp()
{
    for (auto& in : m_Task.Inputs) {
        TInputFileState file;
        file.In = in.get();
        file.LoopsLeft = in->Options.StreamLoop;
        // Added to each stamp so that the output starts at zero. A file starting at 1.4 s read
        // with "-ss 10" gives -11,400,000, and a packet stamped 12.4 s then lies at 1.0 s.
        file.TsOffset = -StartInput(*in);
        m_Files.push_back(file);
    }
    m_RecordingTime = m_Plan.Options.RecordingTime;
    av_dict_copy(&m_Out->metadata, m_Task.Inputs.front()->Ctx->metadata, AV_DICT_DONT_OVERWRITE);

    for (size_t i = 0; i < m_Plan.Streams.size(); ++i) {
        const TStreamPlan& plan = m_Plan.Streams[i];
        auto ost = std::make_unique<TOutputStreamState>();
        ost->Index = int(i);
        ost->St = m_Out->streams[i];
        ost->Source = -1;
        ost->Copy = plan.Copy;
        ost->Codec = plan.Encoder;
        ost->Filtered = ff::MakeFrame();
        ost->LastFrame = ff::MakeFrame();
        // A stream fed by the complex graph keeps Source at -1, which Step, ChooseOutput and
        // WritePacket read as "no single input stream behind it".
        if (plan.GraphOutput < 0) {
            TInputStreamState& ist = InputStream(plan.Input, plan.Stream);
            ost->Source = int(std::find_if(m_InputStreams.begin(), m_InputStreams.end(),
                                           [&](const auto& s) { return s.get() == &ist; })
                              - m_InputStreams.begin());
            // The plan's index is stored, so m_Streams must keep the plan's order: both branches
            // below append exactly one state per pass.
            ist.Outputs.push_back(int(i));
            av_dict_copy(&ost->St->metadata, ist.St->metadata, AV_DICT_DONT_OVERWRITE);
            ost->St->disposition = ist.St->disposition;
        }
        QString value, error;
        if (!m_Plan.Options.StreamValue("frames", m_Out, ost->St, value, error))
            throw ETranscodeError(error);
        if (!value.isEmpty())
            ost->MaxFrames = value.toLongLong();
        if (!ost->Copy) {
            if (ost->Source >= 0)
                OpenDecoder(*m_InputStreams[size_t(ost->Source)]);
            // The pointer is moved away here, so from this line on the state is reached through o
            // and ost is empty.
            m_Streams.push_back(std::move(ost));
            // Encoder options, frame timing and the wanted formats, as ffmpeg reads them.
            TOutputStreamState& o = *m_Streams.back();
            o.Encoder.reset(avcodec_alloc_context3(o.Codec));
            if (!o.Encoder)
                Fail(QStringLiteral("Allocating an encoder"), AVERROR(ENOMEM));
            if (!CodecOptionsFor(m_Plan.Options.Generic, m_Out, o.St, o.Codec, o.EncoderOptions, error))
                throw ETranscodeError(error);
            if (!av_dict_get(o.EncoderOptions.get(), "threads", nullptr, 0))
                o.EncoderOptions.Set("threads", "auto");
            // ffmpeg gives audio encoders that bring no defaults of their own 128 kb/s; those
            // that do (AAC, MP3) start from a bit rate other than the common 200 kb/s.
            if (plan.Type == AVMEDIA_TYPE_AUDIO && o.Encoder->bit_rate == 200000
                && !av_dict_get(o.EncoderOptions.get(), "b", nullptr, 0))
                o.EncoderOptions.Set("b", "128000");
            // Set on the context at once as well; the entry also stays in EncoderOptions.
            if (const AVDictionaryEntry* strict = av_dict_get(o.EncoderOptions.get(), "strict", nullptr, 0))
                av_opt_set(o.Encoder.get(), "strict", strict->value, 0);
            const auto read = [&](const char* name) {
                QString v, e;
                m_Plan.Options.StreamValue(name, m_Out, o.St, v, e);
                return v;
            };
            o.FilterText = read("filter");
            if (!read("r").isEmpty())
                av_parse_video_rate(&o.FrameRate, read("r").toUtf8().constData());
            if (!read("s").isEmpty())
                av_parse_video_size(&o.Width, &o.Height, read("s").toUtf8().constData());
            if (!read("pix_fmt").isEmpty())
                o.PixelFormat = av_get_pix_fmt(read("pix_fmt").toUtf8().constData());
            if (!read("q").isEmpty())
                o.QScale = read("q").toDouble();
            o.SampleRate = read("ar").toInt();
            o.Channels = read("ac").toInt();
            // The stream's own fps_mode goes before the "-vsync" of the whole output. When both
            // are empty, or say "auto" or "-1", no mode of the table matches and the muxer's flags
            // decide below.
            QString mode = read("fps_mode");
            if (mode.isEmpty())
                mode = m_Plan.Options.VideoSync;
            static const std::pair<const char*, TVideoSync> kModes[] = {
                {"passthrough", TVideoSync::Passthrough}, {"0", TVideoSync::Passthrough}, {"cfr", TVideoSync::Cfr},
                {"1", TVideoSync::Cfr}, {"vfr", TVideoSync::Vfr}, {"2", TVideoSync::Vfr}, {"drop", TVideoSync::Drop}};
            bool chosen = false;
            for (const auto& [name, sync] : kModes)
                if (mode == QLatin1String(name)) {
                    o.Sync = sync;
                    chosen = true;
                }
            if (!chosen && !mode.isEmpty() && mode != QLatin1String("auto") && mode != QLatin1String("-1"))
                throw ETranscodeError(QStringLiteral("Invalid value for fps_mode: %1").arg(mode));
            if (!chosen) {
                // "auto": cfr unless the muxer takes variable rates (then vfr, or passthrough
                // when it keeps no stamps); AVI is vfr; a file of one stream starts where its
                // first picture lies.
                const int flags = m_Out->oformat->flags;
                if (!std::strcmp(m_Out->oformat->name, "avi"))
                    o.Sync = TVideoSync::Vfr;
                else
                    o.Sync = (flags & AVFMT_VARIABLE_FPS)
                                 ? ((flags & AVFMT_NOTIMESTAMPS) ? TVideoSync::Passthrough : TVideoSync::Vfr)
                                 : TVideoSync::Cfr;
                if (o.Sync == TVideoSync::Cfr && plan.GraphOutput < 0
                    && m_Task.Inputs[size_t(plan.Input)]->Ctx->nb_streams == 1)
                    o.Sync = TVideoSync::Vscfr;
            }
        } else {
            m_Streams.push_back(std::move(ost));
        }
    }
    SetUpComplexGraph();
    // Made after the stream options have been read, so a bad one ends the run before the output is
    // opened.
    m_Muxer = std::make_unique<TTranscodeMuxer>(m_Out, m_Plan.Path, m_Plan.Device);
    const int opened = m_Muxer->Open();
    if (opened < 0)
        Fail(QStringLiteral("Opening the output"), opened);
    // A copied stream has no decoded frame to wait for and is set up right away; Finish therefore
    // skips copies when it opens the encoders that are still missing.
    for (auto& ost : m_Streams)
        if (ost->Copy)
            InitCopy(*ost);
}

// Positions the input and returns, in microseconds on the file's own clock, the point that becomes
// zero in the output. Without "-ss", or for a frame input, that is the file's start time, or 0 if
// it has none, and no seek is made.
int64_t TTranscodeRun::StartInput(TTranscodeInput& in)
{
    AVFormatContext* ctx = in.Ctx.get();
    int64_t start = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
    if (in.FrameInput || in.Options.StartTime == AV_NOPTS_VALUE)
        return start;
    // "-ss": the input is read from there and its stamps start there. As ffmpeg, the seek goes a
    // little earlier where the demuxer seeks by decoding stamps and pictures come out late, so
    // that the picture at the start is reached; what lies before it is cut in the filters.
    start += in.Options.StartTime;
    // Only the seek target moves back, by 3 * 1,000,000 / 23 = 130,434 microseconds; the returned
    // start stays exact. With "-ss 10" on a file starting at 0, reading begins at or before
    // 9.869566 s and the pictures ahead of 10 s get negative stamps.
    int64_t seekTo = start;
    if (!(ctx->iformat->flags & AVFMT_SEEK_TO_PTS)
        && std::any_of(ctx->streams, ctx->streams + ctx->nb_streams,
                       [](const AVStream* st) { return st->codecpar->video_delay > 0; }))
        seekTo -= 3 * AV_TIME_BASE / 23;
    // The target is also the upper bound, so the demuxer lands at or before it. A failed seek is
    // only logged and the run goes on.
    if (avformat_seek_file(ctx, -1, INT64_MIN, seekTo, seekTo, 0) < 0)
        qWarning().noquote() << QStringLiteral("%1: could not seek to position %2")
                                    .arg(in.Path)
                                    .arg(double(start) / AV_TIME_BASE, 0, 'f', 3);
    return start;
}

// Picks the output that lags furthest behind in muxed time, which keeps the streams close together
// in the file: with video at 2.00 s and audio at 1.95 s, audio is next. Null means that all
// streams are finished, and Run then leaves its loop.
TOutputStreamState* TTranscodeRun::ChooseOutput()
{
    // A stream that reached its "-frames" ends the whole output, as in ffmpeg.
    for (auto& ost : m_Streams)
        if (!ost->Finished && ost->FrameNumber >= ost->MaxFrames)
            for (auto& other : m_Streams)
                CloseOutputStream(*other);
    TOutputStreamState* chosen = nullptr;
    int64_t lowest = INT64_MAX;
    for (auto& ost : m_Streams) {
        // An uninitialised stream goes first because the header waits for all of them, and packets
        // pile up in the queues until then. Once its input has ended, reading can't help it any
        // more and it is ranked like the others.
        const bool inputEnded = ost->Source >= 0 && m_InputStreams[size_t(ost->Source)]->Eof;
        if (!ost->Initialized && !inputEnded && !ost->Finished)
            return ost.get();
        // Time bases differ between streams, so positions are compared in microseconds. A stream
        // without a last stamp counts as earliest of all.
        const int64_t position = ost->LastMuxDts == AV_NOPTS_VALUE
                                     ? INT64_MIN
                                     : av_rescale_q(ost->LastMuxDts, ost->St->time_base, AV_TIME_BASE_Q);
        if (!ost->Finished && position < lowest) {
            lowest = position;
            chosen = ost.get();
        }
    }
    return chosen;
}

// Does one small piece of work for the chosen output and returns true, also when that was only
// closing a stream; the next call then chooses afresh.
bool TTranscodeRun::Step()
{
    CheckAbort();
    TOutputStreamState* ost = ChooseOutput();
    if (!ost)
        return false;
    if (ost->Source < 0) {
        StepComplexGraph(*ost);
        return true;
    }
    const TInputStreamState& ist = *m_InputStreams[size_t(ost->Source)];
    // EndInput has already drained the decoders and ended the graphs of this file, so the output
    // can be closed without asking its graph again.
    if (m_Files[size_t(ist.File)].Eof) {
        CloseOutputStream(*ost);
        return true;
    }
    // As ffmpeg, a stream's graph is asked for its next frame before more is read: a cut ("-t")
    // that has ended tells so only when asked, and the stream then ends without reading further.
    if (!ost->Copy && ost->Graph && !ost->GraphEof) {
        // Success means that frames are ready to be collected, AVERROR_EOF that the graph has
        // ended, and AVERROR(EAGAIN) that it needs more input, which falls through to reading.
        // Other codes fail the run.
        const int asked = avfilter_graph_request_oldest(ost->Graph.get());
        if (asked >= 0) {
            Reap(*ost, false);
            return true;
        }
        if (asked == AVERROR_EOF) {
            Reap(*ost, true);
            CloseOutputStream(*ost);
            return true;
        }
        if (asked != AVERROR(EAGAIN))
            Fail(QStringLiteral("Running the filters of output stream #0:%1").arg(ost->Index), asked);
    }
    ReadFrom(ist.File);
    return true;
}

void TTranscodeRun::ReadFrom(int fileIndex)
{
    TInputFileState& file = m_Files[size_t(fileIndex)];
    if (file.In->FrameInput) {
        ReadFrameInput(fileIndex);
        return;
    }
    AVFormatContext* ctx = file.In->Ctx.get();
    AVPacket* packet = m_Packet.get();
    const int read = av_read_frame(ctx, packet);
    // Nothing is ready yet. Step still reports true, so the loop comes back here and checks for a
    // stop in between.
    if (read == AVERROR(EAGAIN))
        return;
    if (read < 0) {
        // As ffmpeg, a read error ends the input like its end.
        if (file.LoopsLeft != 0) {
            // Before the next pass the null packet brings out the pictures still held back. A
            // drained decoder accepts no packets until its buffers are flushed, so both calls are
            // needed, in this order.
            for (auto& ist : m_InputStreams)
                if (ist->File == fileIndex && ist->Decoder) {
                    Decode(*ist, nullptr, false);
                    avcodec_flush_buffers(ist->Decoder.get());
                }
            if (SeekToStart(fileIndex))
                return;
        }
        EndInput(fileIndex);
        return;
    }
    auto found = std::find_if(m_InputStreams.begin(), m_InputStreams.end(), [&](const auto& ist) {
        return ist->File == fileIndex && ist->St->index == packet->stream_index;
    });
    if (found == m_InputStreams.end()) {
        av_packet_unref(packet);
        return;
    }
    TInputStreamState& ist = **found;
    // Offsets are kept in microseconds and converted per stream: -1,400,000 in a 1/90000 time base
    // is -126,000 ticks, so a pts of 126,000 becomes 0.
    const int64_t offset = av_rescale_q(file.TsOffset + file.LoopOffset, AV_TIME_BASE_Q, ist.St->time_base);
    if (packet->pts != AV_NOPTS_VALUE) {
        packet->pts += offset;
        // The extremes are taken after the loop offset is added and run on over all passes;
        // SeekToStart relies on that.
        ist.MaxPts = std::max(ist.MaxPts, packet->pts);
        ist.MinPts = std::min(ist.MinPts, packet->pts);
    }
    if (packet->dts != AV_NOPTS_VALUE)
        packet->dts += offset;
    ProcessPacket(ist, packet);
    av_packet_unref(packet);
}

bool TTranscodeRun::SeekToStart(int fileIndex)
{
    TInputFileState& file = m_Files[size_t(fileIndex)];
    AVFormatContext* ctx = file.In->Ctx.get();
    const int64_t start = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
    if (avformat_seek_file(ctx, -1, INT64_MIN, start, start, 0) < 0)
        return false;
    // The next pass follows the last one: its stamps move by the length of what was read,
    // the last frame's duration included, as ffmpeg loops.
    int64_t length = 0;
    for (auto& ist : m_InputStreams) {
        if (ist->File != fileIndex)
            continue;
        // The length of the last frame, which the span of the stamps leaves out. With no audio
        // duration and no frame rate known it counts as one tick.
        int64_t duration = 1;
        if (ist->St->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && ist->LastDuration > 0)
            duration = ist->LastDuration;
        else if (ist->ForcedRate.num)
            duration = av_rescale_q(1, av_inv_q(ist->ForcedRate), ist->St->time_base);
        else if (ist->St->avg_frame_rate.num)
            duration = av_rescale_q(1, av_inv_q(ist->St->avg_frame_rate), ist->St->time_base);
        if (ist->MaxPts > ist->MinPts)
            duration += ist->MaxPts - ist->MinPts;
        // The longest stream decides, so no stream of the next pass overlaps the last one.
        length = std::max(length, av_rescale_q(duration, ist->St->time_base, AV_TIME_BASE_Q));
    }
    // Assigned, not added, because MaxPts - MinPts already spans all passes so far: a 10 s file
    // gives 10 s after the first pass and 20 s after the second.
    file.LoopOffset = length;
    // A count of 2 goes to 1 and then 0, three passes in all; -1 is left alone and loops without
    // end.
    if (file.LoopsLeft > 0)
        --file.LoopsLeft;
    return true;
}

void TTranscodeRun::ProcessPacket(TInputStreamState& ist, AVPacket* packet)
{
    // Where the packet lies: its own stamp, else where the last one ended, as ffmpeg predicts it
    // for raw streams without stamps (starting early by the pictures the decoder holds back).
    const bool video = ist.St->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    // First packet of the stream. With two pictures held back at 25 fps a decoded video starts at
    // -2 * 1,000,000 / 25 = -80,000 microseconds, so that the first picture shown falls on 0. A
    // dts in the packet overrides this below.
    if (ist.Dts == AV_NOPTS_VALUE) {
        ist.Dts = 0;
        if (video && ist.Decoder && ist.St->avg_frame_rate.num)
            ist.Dts = int64_t(-ist.Decoder->has_b_frames * AV_TIME_BASE / av_q2d(ist.St->avg_frame_rate));
        else if (packet->pts != AV_NOPTS_VALUE && !ist.Decoder)
            ist.Dts = av_rescale_q(packet->pts, ist.St->time_base, AV_TIME_BASE_Q);
    } else if (ist.NextDts != AV_NOPTS_VALUE) {
        ist.Dts = ist.NextDts;
    }
    if (packet->dts != AV_NOPTS_VALUE)
        ist.Dts = av_rescale_q(packet->dts, ist.St->time_base, AV_TIME_BASE_Q);
    int64_t duration = packet->duration > 0 ? av_rescale_q(packet->duration, ist.St->time_base, AV_TIME_BASE_Q) : 0;
    if (!duration && video) {
        const AVRational rate = ist.Decoder && ist.Decoder->framerate.num ? ist.Decoder->framerate : ist.St->avg_frame_rate;
        if (rate.num > 0 && rate.den > 0)
            duration = int64_t(AV_TIME_BASE) * rate.den / rate.num;
    }
    // With an unknown duration there is no prediction, and a following packet without dts keeps
    // the current position.
    ist.NextDts = duration ? ist.Dts + duration : AV_NOPTS_VALUE;
    if (video && ist.Decoder && packet->dts == AV_NOPTS_VALUE)
        packet->dts = av_rescale_q(ist.Dts, AV_TIME_BASE_Q, ist.St->time_base);
    if (ist.St->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && packet->duration > 0 && !ist.Decoder)
        ist.LastDuration = packet->duration;
    // All copying outputs and then the decoder are given this same packet, so StreamCopy must
    // leave it usable for those that follow.
    for (int index : ist.Outputs) {
        TOutputStreamState& ost = *m_Streams[size_t(index)];
        if (ost.Copy && !ost.Finished)
            StreamCopy(ost, ist, packet);
    }
    if (ist.Decoder)
        Decode(ist, packet, false);
}

void TTranscodeRun::Decode(TInputStreamState& ist, AVPacket* packet, bool)
{
    // A packet the decoder refuses is skipped, as ffmpeg goes on after a decoding error.
    avcodec_send_packet(ist.Decoder.get(), packet);
    AVFrame* frame = m_Decoded.get();
    // One packet can yield no frame, one or several. Needing more input, having reached the end
    // and a decoding error all end the loop alike.
    for (;;) {
        const int received = avcodec_receive_frame(ist.Decoder.get(), frame);
        if (received < 0)
            break;
        StampDecoded(ist, frame, packet);
        if (m_Task.DecodedHook && ist.St->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            ApplyDecodedHook(frame);
        for (int index : ist.Outputs) {
            TOutputStreamState& ost = *m_Streams[size_t(index)];
            if (!ost.Copy)
                SendToGraph(ost, frame);
        }
        for (int input : ist.GraphInputs)
            SendToComplexGraph(input, frame);
        // Released after all graphs had their turn, so one that keeps the frame needs its own
        // reference.
        av_frame_unref(frame);
    }
}

// Gives the frame its final pts. Audio leaves with stamps in samples (1 / sample_rate), video in
// the stream's time base, or as a running picture number when a rate is forced. The packet is null
// while draining, so the audio part tests it before each use.
void TTranscodeRun::StampDecoded(TInputStreamState& ist, AVFrame* frame, const AVPacket* packet)
{
    if (ist.St->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        const AVRational rate{1, frame->sample_rate};
        AVRational tb = ist.St->time_base;
        if (frame->pts == AV_NOPTS_VALUE) {
            if (packet && packet->pts != AV_NOPTS_VALUE) {
                frame->pts = packet->pts;
            } else {
                frame->pts = ist.Dts;
                tb = AV_TIME_BASE_Q;
            }
        }
        // A jump larger than the packet's duration is a real gap. Resetting the running value
        // makes the next conversion take the new stamp as it is instead of smoothing the gap away.
        if (packet && packet->duration && ist.PrevPacketPts != AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE
            && packet->pts - ist.PrevPacketPts > packet->duration)
            ist.AudioDeltaLast = AV_NOPTS_VALUE;
        if (packet)
            ist.PrevPacketPts = packet->pts;
        // Coarse container ticks are smoothed to exact sample counts: at 48 kHz, frames of 1024
        // samples stamped 0, 21 and 43 ms become 0, 1024 and 2048, where plain conversion would
        // give 0, 1008 and 2064.
        if (frame->pts != AV_NOPTS_VALUE)
            frame->pts = av_rescale_delta(tb, frame->pts, rate, frame->nb_samples, &ist.AudioDeltaLast, rate);
        ist.LastDuration = av_rescale_q(frame->nb_samples, rate, ist.St->time_base);
        return;
    }
    int64_t best = frame->best_effort_timestamp;
    if (ist.ForcedRate.num)
        best = ist.CfrNextPts++;
    else if (best == AV_NOPTS_VALUE && ist.NextPts != AV_NOPTS_VALUE)
        best = av_rescale_q(ist.NextPts, AV_TIME_BASE_Q, ist.St->time_base);
    frame->pts = best;
    if (best != AV_NOPTS_VALUE && !ist.ForcedRate.num) {
        int64_t duration = frame->pkt_duration;
        if (duration <= 0 && ist.St->avg_frame_rate.num)
            duration = av_rescale_q(1, av_inv_q(ist.St->avg_frame_rate), ist.St->time_base);
        // Kept in microseconds for a following picture without a stamp: 90,000 with a duration of
        // 3,600 in 1/90000 gives 1,040,000.
        ist.NextPts = av_rescale_q(best + std::max<int64_t>(duration, 0), ist.St->time_base, AV_TIME_BASE_Q);
    }
}

void TTranscodeRun::EndInput(int fileIndex)
{
    m_Files[size_t(fileIndex)].Eof = true;
    for (auto& ist : m_InputStreams) {
        if (ist->File != fileIndex || ist->Eof)
            continue;
        // Together with the test above this keeps a stream from being drained and ended twice.
        // Draining comes before the null frame, since pictures sent after a graph's end would be
        // lost.
        ist->Eof = true;
        if (ist->Decoder)
            Decode(*ist, nullptr, true);
        for (int index : ist->Outputs) {
            TOutputStreamState& ost = *m_Streams[size_t(index)];
            if (ost.Copy)
                CloseOutputStream(ost);
            else
                SendToGraph(ost, nullptr);
        }
        for (int input : ist->GraphInputs)
            EndComplexInput(input);
    }
}

// Ends what the loop left open, for instance inputs not read to their end because of "-t" or
// "-frames". The order matters: inputs feed the last frames, late encoders are opened, all
// encoders are flushed, and only then can the header, the queued packets and the trailer follow.
void TTranscodeRun::Finish()
{
    for (size_t i = 0; i < m_Files.size(); ++i)
        if (!m_Files[i].Eof)
            EndInput(int(i));
    for (auto& ost : m_Streams) {
        if (ost->Initialized || ost->Copy)
            continue;
        // Without a sink the graph was never configured, so there is no format to open an encoder
        // with. With a sink but no frame, the encoder is still opened so that the header can be
        // written.
        if (!ost->Sink)
            throw ETranscodeError(QStringLiteral("Output stream #0:%1 received no data").arg(ost->Index));
        InitEncoder(*ost, nullptr);
    }
    for (auto& ost : m_Streams)
        if (!ost->Copy)
            FlushEncoder(*ost);
    WriteHeaderWhenReady();
    if (!m_Muxer->Finish())
        Fail(QStringLiteral("Finishing the output (trailer, last writes, closing)"), AVERROR(EIO));
    m_Progress(m_Position);
}

void TTranscodeRun::OutputPacket(TOutputStreamState& ost, AVPacket* packet, bool eof)
{
    if (eof)
        return;
    // Audio encoders may cut frames differently; copied streams count packets. Encoded video
    // counts its frames when they go in.
    if (ost.Copy || ost.St->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
        if (ost.FrameNumber >= ost.MaxFrames) {
            av_packet_unref(packet);
            return;
        }
        ++ost.FrameNumber;
    }
    ff::Packet own = ff::MakePacket();
    // Moves the data out and leaves the caller's packet blank, ready for reuse.
    av_packet_move_ref(own.get(), packet);
    WritePacket(ost, std::move(own));
}

void TTranscodeRun::WritePacket(TOutputStreamState& ost, ff::Packet owned)
{
    // Packets wait with their stamps unconverted, because writing the header may change the
    // stream's time base; the rescaling below is right only after that.
    if (!m_Muxer->HeaderWritten()) {
        ost.Queue.push_back(std::move(owned));
        return;
    }
    AVPacket* packet = owned.get();
    AVStream* st = ost.St;
    const bool video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    if (video && !ost.Copy) {
        if (ost.Sync == TVideoSync::Drop)
            packet->pts = packet->dts = AV_NOPTS_VALUE;
        if (ost.FrameRate.num && (ost.Sync == TVideoSync::Cfr || ost.Sync == TVideoSync::Vscfr))
            packet->duration = av_rescale_q(1, av_inv_q(ost.FrameRate), ost.MuxTimeBase);
    }
    av_packet_rescale_ts(packet, ost.MuxTimeBase, st->time_base);
    if (!(m_Out->oformat->flags & AVFMT_NOTIMESTAMPS)) {
        if (packet->dts != AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE && packet->dts > packet->pts) {
            // The sum less the smallest and the largest is the middle of the three values: pts 5,
            // dts 9 and last 6 give 5 + 9 + 7 - 5 - 9 = 7 for both stamps.
            const int64_t last = ost.LastMuxDts;
            packet->pts = packet->dts = packet->pts + packet->dts + last + 1
                                        - std::min({packet->pts, packet->dts, last + 1})
                                        - std::max({packet->pts, packet->dts, last + 1});
        }
        if (packet->dts != AV_NOPTS_VALUE && ost.LastMuxDts != AV_NOPTS_VALUE) {
            // Most muxers want dts to rise strictly, those with AVFMT_TS_NONSTRICT accept equal
            // ones. After a last dts of 100, a strict muxer turns dts 98 and pts 99 into 101 and
            // 101.
            const int64_t max = ost.LastMuxDts + !(m_Out->oformat->flags & AVFMT_TS_NONSTRICT);
            if (packet->dts < max) {
                if (packet->pts >= packet->dts)
                    packet->pts = std::max(packet->pts, max);
                packet->dts = max;
            }
        }
    }
    ost.LastMuxDts = packet->dts;
    // Unstamped packets (pictures without times) count by where their input is.
    const int64_t stamp = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    const int64_t inputAt = ost.Source >= 0 ? m_InputStreams[size_t(ost.Source)]->Dts : AV_NOPTS_VALUE;
    if (stamp != AV_NOPTS_VALUE)
        m_Position = std::max(m_Position, av_rescale_q(stamp + packet->duration, st->time_base, AV_TIME_BASE_Q));
    else if (inputAt != AV_NOPTS_VALUE)
        m_Position = std::max(m_Position, inputAt);
    m_Progress(m_Position);
    packet->stream_index = st->index;
    const int written = m_Muxer->Write(packet);
    if (written < 0)
        Fail(QStringLiteral("Writing a packet of output stream #0:%1").arg(st->index), written);
}

// Called whenever a stream may have become ready; it does nothing until the last one is, because
// the header describes all streams.
void TTranscodeRun::WriteHeaderWhenReady()
{
    if (m_Muxer->HeaderWritten())
        return;
    for (const auto& ost : m_Streams)
        if (!ost->Initialized)
            return;
    ff::Dictionary options;
    FormatOptionsFor(m_Plan.Options.Generic, options);
    const int written = m_Muxer->WriteHeader(&options);
    if (written < 0)
        Fail(QStringLiteral("Writing the output header"), written);
    for (auto& ost : m_Streams) {
        // The queue is moved out first, so the loop runs over a list that WritePacket can't
        // change.
        std::vector<ff::Packet> queued = std::move(ost->Queue);
        ost->Queue.clear();
        for (ff::Packet& packet : queued)
            WritePacket(*ost, std::move(packet));
    }
}
