// The output's "-filter_complex" graph, run as ffmpeg 5.1 runs a complex graph: its inputs take
// decoded frames of the streams bound to them (one stream may feed several), it is set up once
// every input knows its format, frames that came earlier wait in a queue, and the next input to
// read is the one the graph asked most often for a frame it did not have.
#include "uTranscodeRun.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

namespace {

// Gathers decoded frames from several input streams in one shared filter graph and gives what
// comes out to the output streams. SetUpComplexGraph ties graph inputs to decoded streams and
// graph outputs to output streams, and must run first because the other methods use m_Complex
// unchecked. SendToComplexGraph and EndComplexInput queue frames and ends until no input has an
// unknown format; ConfigureComplexGraph then builds the graph and replays the queues. From then on
// a pushed frame is followed by a drain of the sinks through Reap, and StepComplexGraph picks the
// file to read when the graph runs dry.
bool Known(const TGraphInputState& input)
{
    return input.Params->format >= 0;
}

}  // namespace

void TTranscodeRun::SetUpComplexGraph()
{
    if (m_Plan.FilterComplex.isEmpty())
        return;
    m_Complex = std::make_unique<TComplexGraphState>();
    // The order of the plan's inputs matters: ConfigureComplexGraph pairs the open inputs of the
    // parsed text with these entries by position.
    for (const TGraphInputPlan& plan : m_Plan.GraphInputs) {
        TInputStreamState& ist = InputStream(plan.Input, plan.Stream);
        OpenDecoder(ist);
        TGraphInputState input;
        input.Source = int(std::find_if(m_InputStreams.begin(), m_InputStreams.end(),
                                        [&](const auto& s) { return s.get() == &ist; })
                           - m_InputStreams.begin());
        input.Params = ff::MakeFrame();
        // Minus one marks a format not yet known. Zero would not do, since it is a real pixel
        // format and a real sample format in FFmpeg.
        input.Params->format = -1;
        // The size before the push is the index the new entry gets. A stream bound to two graph
        // inputs collects two indexes here.
        ist.GraphInputs.push_back(int(m_Complex->Inputs.size()));
        m_Complex->Inputs.push_back(std::move(input));
    }
    // Slot n holds the index of the output stream that reads graph output n.
    m_Complex->Outputs.assign(m_Plan.GraphOutputNames.size(), -1);
    for (size_t i = 0; i < m_Plan.Streams.size(); ++i)
        if (m_Plan.Streams[i].GraphOutput >= 0)
            m_Complex->Outputs[size_t(m_Plan.Streams[i].GraphOutput)] = int(i);
    // A graph of sources only ("color=...") starts at once.
    if (m_Complex->Inputs.empty())
        ConfigureComplexGraph();
}

void TTranscodeRun::ConfigureComplexGraph()
{
    TComplexGraphState& cg = *m_Complex;
    cg.Graph.reset(avfilter_graph_alloc());
    AVFilterGraph* graph = cg.Graph.get();
    if (!graph)
        Fail(QStringLiteral("Allocating a filter graph"), AVERROR(ENOMEM));
    // Set before the parse, because libavfilter adds these flags to scale filters in the text that
    // name none. The graph frees the string, hence the copy.
    graph->scale_sws_opts = av_strdup(("flags=" + m_Plan.Options.SwsFlags).toUtf8().constData());
    const QString swr = ResamplerOptionsFor(m_Plan.Options.Generic);
    if (!swr.isEmpty())
        av_opt_set(graph, "aresample_swr_opts", swr.toUtf8().constData(), 0);

    AVFilterInOut* inputs = nullptr;
    AVFilterInOut* outputs = nullptr;
    const QByteArray description = m_Plan.FilterComplex.toUtf8();
    int result = avfilter_graph_parse2(graph, description.constData(), &inputs, &outputs);
    // Freeing also nulls the two pointers, so a second call from the catch block, after the lists
    // were already freed, does nothing.
    const auto freeInOut = [&] {
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
    };
    if (result < 0) {
        freeInOut();
        Fail(QStringLiteral("Reading the filter graph '%1'").arg(m_Plan.FilterComplex), result);
    }
    // Linking and the two helpers report failure by throwing, and the lists of open pads belong to
    // this method, so they are freed on that path too.
    try {
        const QString step = QStringLiteral("Setting up the filter graph '%1'").arg(m_Plan.FilterComplex);
        int i = 0;
        for (AVFilterInOut* in = inputs; in; in = in->next, ++i) {
            TGraphInputState& input = cg.Inputs[size_t(i)];
            AVFilterContext* last = nullptr;
            int pad = 0;
            input.Src = AddGraphSource(graph, *m_InputStreams[size_t(input.Source)], input.Params.get(),
                                       QStringLiteral("graph_in_%1").arg(i), last, pad);
            // The link starts at last, not at input.Src: a rotation or trim filter may already
            // follow the source.
            result = avfilter_link(last, unsigned(pad), in->filter_ctx, unsigned(in->pad_idx));
            if (result < 0)
                Fail(step, result);
        }
        i = 0;
        for (AVFilterInOut* out = outputs; out; out = out->next, ++i)
            AddGraphSink(*m_Streams[size_t(cg.Outputs[size_t(i)])], graph, out->filter_ctx, out->pad_idx);
        freeInOut();
        result = avfilter_graph_config(graph, nullptr);
        if (result < 0)
            Fail(step, result);
    } catch (...) {
        freeInOut();
        throw;
    }
    cg.Configured = true;
    // Audio encoders open here, before the queued frames go in, so that their sinks cut frames to
    // the encoder's size from the first sample on.
    for (int index : cg.Outputs)
        AfterGraphConfigured(*m_Streams[size_t(index)]);
    // What waited, then the ends of inputs that ended before.
    for (TGraphInputState& input : cg.Inputs) {
        std::vector<ff::Frame> queued = std::move(input.Queue);
        input.Queue.clear();
        for (ff::Frame& frame : queued) {
            // Without the keep-reference flag the source takes over the queued reference, which
            // nobody else needs.
            result = av_buffersrc_add_frame_flags(input.Src, frame.get(), AV_BUFFERSRC_FLAG_PUSH);
            if (result < 0)
                Fail(QStringLiteral("Sending a frame to the filter graph"), result);
        }
        // The end goes in after the queue, otherwise the waiting frames would arrive at a closed
        // source.
        if (input.Eof) {
            result = av_buffersrc_close(input.Src, AV_NOPTS_VALUE, AV_BUFFERSRC_FLAG_PUSH);
            if (result < 0)
                Fail(QStringLiteral("Ending an input of the filter graph"), result);
        }
    }
    ReapComplexGraph(false);
}

// The index is a position in Inputs, as stored in the stream's GraphInputs. The caller keeps its
// frame in both branches.
void TTranscodeRun::SendToComplexGraph(int index, AVFrame* frame)
{
    TComplexGraphState& cg = *m_Complex;
    TGraphInputState& input = cg.Inputs[size_t(index)];
    if (input.Eof)
        return;
    if (!cg.Configured) {
        // The first frame decides the input's format; later queued frames leave it as it is.
        if (!Known(input))
            CopyFrameParams(input.Params.get(), frame, nullptr);
        ff::Frame copy = ff::MakeFrame();
        if (!copy || av_frame_ref(copy.get(), frame) < 0)
            Fail(QStringLiteral("Keeping a frame for the filter graph"), AVERROR(ENOMEM));
        input.Queue.push_back(std::move(copy));
        // The frame was queued before this test, so when it completes the set,
        // ConfigureComplexGraph sends it along with the rest and nothing is left to push here.
        if (std::all_of(cg.Inputs.begin(), cg.Inputs.end(), Known))
            ConfigureComplexGraph();
        return;
    }
    // The reference is kept because the same decoded frame may go to another graph input next.
    const int sent = av_buffersrc_add_frame_flags(input.Src, frame, AV_BUFFERSRC_FLAG_KEEP_REF | AV_BUFFERSRC_FLAG_PUSH);
    if (sent < 0)
        Fail(QStringLiteral("Sending a frame to the filter graph"), sent);
    ReapComplexGraph(false);
}

void TTranscodeRun::EndComplexInput(int index)
{
    TComplexGraphState& cg = *m_Complex;
    TGraphInputState& input = cg.Inputs[size_t(index)];
    if (input.Eof)
        return;
    // Before the graph exists this mark is the whole record of the end; ConfigureComplexGraph
    // reads it after replaying the queue.
    input.Eof = true;
    if (cg.Configured) {
        const int closed = av_buffersrc_close(input.Src, AV_NOPTS_VALUE, AV_BUFFERSRC_FLAG_PUSH);
        if (closed < 0)
            Fail(QStringLiteral("Ending an input of the filter graph"), closed);
        ReapComplexGraph(false);
        return;
    }
    // Ended without a frame: the decoder's format stands in, as ffmpeg takes the stream's.
    const TInputStreamState& ist = *m_InputStreams[size_t(input.Source)];
    if (!Known(input) && ist.Decoder
        && (ist.Decoder->codec_type == AVMEDIA_TYPE_VIDEO ? ist.Decoder->width > 0 : ist.Decoder->sample_rate > 0))
        CopyFrameParams(input.Params.get(), nullptr, ist.Decoder.get());
    if (!Known(input))
        throw ETranscodeError(QStringLiteral("Cannot determine format of input stream %1:%2 after EOF")
                                  .arg(ist.File)
                                  .arg(ist.St->index));
    // This input may have been the last one missing, in which case no further frame would trigger
    // the setup.
    if (std::all_of(cg.Inputs.begin(), cg.Inputs.end(), Known))
        ConfigureComplexGraph();
}

void TTranscodeRun::ReapComplexGraph(bool flush)
{
    for (int index : m_Complex->Outputs)
        Reap(*m_Streams[size_t(index)], flush);
}

void TTranscodeRun::CloseComplexOutputs()
{
    for (int index : m_Complex->Outputs)
        CloseOutputStream(*m_Streams[size_t(index)]);
}

// Does one unit of work: one read from a file, one drain of the sinks, or the closing of streams.
void TTranscodeRun::StepComplexGraph(TOutputStreamState& ost)
{
    TComplexGraphState& cg = *m_Complex;
    if (!cg.Configured) {
        // Read until every input knows its format.
        for (const TGraphInputState& input : cg.Inputs) {
            const int file = m_InputStreams[size_t(input.Source)]->File;
            // One read per step, then return, since that read may have delivered the frame that
            // sets the graph up.
            if (!Known(input) && !m_Files[size_t(file)].Eof) {
                ReadFrom(file);
                return;
            }
        }
        CloseOutputStream(ost);
        return;
    }
    // Asks the sink that lags furthest behind in time. Success means a frame has reached a sink,
    // EAGAIN that a source needs input first.
    const int result = avfilter_graph_request_oldest(cg.Graph.get());
    if (result >= 0) {
        ReapComplexGraph(false);
        return;
    }
    if (result == AVERROR_EOF) {
        ReapComplexGraph(true);
        CloseComplexOutputs();
        return;
    }
    if (result != AVERROR(EAGAIN))
        Fail(QStringLiteral("Running the filter graph"), result);
    int best = -1;
    unsigned most = 0;
    for (const TGraphInputState& input : cg.Inputs) {
        const int file = m_InputStreams[size_t(input.Source)]->File;
        if (m_Files[size_t(file)].Eof || input.Eof)
            continue;
        const unsigned requests = av_buffersrc_get_nb_failed_requests(input.Src);
        // The strict comparison keeps the earlier input on a tie: with 2, 5 and 5 failed requests
        // the second input's file is read. The first readable input is taken even at zero
        // requests. Note that best is a file index, not an input index.
        if (best < 0 || requests > most) {
            most = requests;
            best = file;
        }
    }
    if (best < 0) {
        // Nothing left to read: what the graph still holds comes out now.
        ReapComplexGraph(true);
        CloseComplexOutputs();
        return;
    }
    ReadFrom(best);
}
