// One filter graph per output stream, built as the ffmpeg program builds a simple graph: the
// buffer source, the input's turn and "-t" cut, the "-vf"/"-af" text, then what ffmpeg appends
// for the encoder (scale for "-s", the pixel formats, "aformat", the output's "-t" cut). Every
// conversion happens inside the graph, so the pixels and samples match the program's.
#include "uTranscodeRun.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <cmath>
#include <cstring>

namespace {

// Adds a filter after last (its output pad 0) and makes it the last one.
void Append(AVFilterGraph* graph, AVFilterContext*& last, const char* filter, const QString& args, int& pad)
{
    AVFilterContext* ctx = nullptr;
    const QByteArray a = args.toUtf8();
    // The running filter count keeps names distinct when the same filter is added twice, for
    // example format_2 and format_5.
    const QString name = QStringLiteral("%1_%2").arg(QLatin1String(filter)).arg(graph->nb_filters);
    int result = avfilter_graph_create_filter(&ctx, avfilter_get_by_name(filter), name.toUtf8().constData(),
                                              a.isEmpty() ? nullptr : a.constData(), nullptr, graph);
    // Callers build a chain by repeated calls: last and pad say where the next filter attaches.
    // Both change only on success, and a filter that fails to link still belongs to the graph and
    // is freed with it.
    if (result >= 0)
        result = avfilter_link(last, unsigned(pad), ctx, 0);
    if (result < 0)
        throw ETranscodeError(QStringLiteral("Adding the filter %1=%2: %3 (FFmpeg code %4)")
                                  .arg(QLatin1String(filter), args, QString::fromStdString(ff::ErrorText(result)))
                                  .arg(result));
    last = ctx;
    pad = 0;
}

// The filters that turn a picture upright by its display matrix, as ffmpeg's autorotation.
QStringList RotationFilters(const AVStream* st)
{
    const auto* matrix = reinterpret_cast<const int32_t*>(av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix)
        return {};
    double theta = -std::round(av_display_rotation_get(matrix));
    // Brings the angle into the range from -0.9 up to 359.1, so that the comparisons below need
    // only one form of each turn: -90 becomes 270.
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    // The angle alone cannot tell a plain turn from a mirrored one; the sign of this matrix entry
    // does.
    if (std::fabs(theta - 90) < 1.0)
        return {matrix[3] > 0 ? QStringLiteral("transpose=cclock_flip") : QStringLiteral("transpose=clock")};
    // A half turn is made of two mirrorings. If only one of the two signs is negative, the picture
    // was mirrored rather than turned, and one flip is enough.
    if (std::fabs(theta - 180) < 1.0) {
        QStringList filters;
        if (matrix[0] < 0)
            filters << QStringLiteral("hflip");
        if (matrix[4] < 0)
            filters << QStringLiteral("vflip");
        return filters;
    }
    if (std::fabs(theta - 270) < 1.0)
        return {matrix[3] < 0 ? QStringLiteral("transpose=clock_flip") : QStringLiteral("transpose=cclock")};
    // The rotate filter takes radians, so 45 degrees is written as about 0.785. Seventeen digits
    // carry a double without loss.
    if (std::fabs(theta) > 1.0)
        return {QStringLiteral("rotate=%1").arg(theta * M_PI / 180, 0, 'g', 17)};
    // With no turn left, a negative vertical entry still means the picture is upside down as a
    // mirror image.
    if (matrix[4] < 0)
        return {QStringLiteral("vflip")};
    return {};
}

// The encoder's pixel formats as ffmpeg offers them to the graph: MJPEG at normal strictness
// takes only its full-range formats.
std::vector<AVPixelFormat> EncoderPixelFormats(const AVCodecContext* enc, const AVCodec* codec)
{
    static const AVPixelFormat kMjpeg[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_NONE};
    const AVPixelFormat* p = codec->pix_fmts;
    // Lower compliance settings skip this, and the encoder's full list is used.
    if (p && enc->strict_std_compliance > FF_COMPLIANCE_UNOFFICIAL && !strcmp(codec->name, "mjpeg"))
        p = kMjpeg;
    std::vector<AVPixelFormat> formats;
    // An encoder that publishes no list gives an empty result, which callers treat as no
    // restriction.
    for (; p && *p != AV_PIX_FMT_NONE; ++p)
        formats.push_back(*p);
    return formats;
}

// ffmpeg's choice for "-pix_fmt": the format itself when the encoder takes it, else the best of
// the encoder's formats for it.
AVPixelFormat ChoosePixelFormat(const AVCodecContext* enc, const AVCodec* codec, AVPixelFormat target)
{
    const std::vector<AVPixelFormat> formats = EncoderPixelFormats(enc, codec);
    if (formats.empty())
        return target;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(target);
    // An even number of components indicates alpha: 2 for grey with alpha, 4 for RGBA, against 1
    // and 3 without. With alpha present, losing it counts against a candidate.
    const int hasAlpha = desc ? desc->nb_components % 2 == 0 : 0;
    AVPixelFormat best = AV_PIX_FMT_NONE;
    for (AVPixelFormat format : formats) {
        // Keeps the better of two formats at each step. The first round compares with no format at
        // all, so the first candidate wins it.
        best = av_find_best_pix_fmt_of_2(best, format, target, hasAlpha, nullptr);
        if (format == target)
            return target;
    }
    return best;
}

QString LayoutName(const AVChannelLayout& layout)
{
    // The text, such as "stereo", is what the filter options accept as a layout name.
    char name[128] = {};
    av_channel_layout_describe(&layout, name, sizeof name);
    return QString::fromUtf8(name);
}

// The cut of an input's "-ss" and "-t" or of the output's "-t" after last, as ffmpeg inserts it:
// from start (AV_NOPTS_VALUE: from the first frame) for duration (INT64_MAX: to the end). The
// times are set as integers in microseconds; the filters' texts would read a bare number as
// seconds.
void AppendTrim(AVFilterGraph* graph, AVFilterContext*& last, bool video, int64_t start, int64_t duration, int& pad)
{
    if (start == AV_NOPTS_VALUE && duration == INT64_MAX)
        return;
    const char* filter = video ? "trim" : "atrim";
    const QString name = QStringLiteral("%1_%2").arg(QLatin1String(filter)).arg(graph->nb_filters);
    // Allocated without being initialised, because the integer options have to be set before
    // avfilter_init_str runs.
    AVFilterContext* ctx = avfilter_graph_alloc_filter(graph, avfilter_get_by_name(filter), name.toUtf8().constData());
    int result = ctx ? 0 : AVERROR(ENOMEM);
    // Each step runs only if the ones before it succeeded, so the first error code reaches the
    // single throw below. A cut of two seconds is set as 2000000.
    if (result >= 0 && duration != INT64_MAX)
        result = av_opt_set_int(ctx, "durationi", duration, AV_OPT_SEARCH_CHILDREN);
    if (result >= 0 && start != AV_NOPTS_VALUE)
        result = av_opt_set_int(ctx, "starti", start, AV_OPT_SEARCH_CHILDREN);
    if (result >= 0)
        result = avfilter_init_str(ctx, nullptr);
    if (result >= 0)
        result = avfilter_link(last, unsigned(pad), ctx, 0);
    if (result < 0)
        throw ETranscodeError(QStringLiteral("Adding the filter %1 (from %2 us for %3 us): %4 (FFmpeg code %5)")
                                  .arg(QLatin1String(filter))
                                  .arg(start)
                                  .arg(duration)
                                  .arg(QString::fromStdString(ff::ErrorText(result)))
                                  .arg(result));
    last = ctx;
    pad = 0;
}

}  // namespace

// Describes a source either by a real frame or, without one, by the decoder, which must then not
// be null.
void CopyFrameParams(AVFrame* params, const AVFrame* frame, const AVCodecContext* dec)
{
    av_channel_layout_uninit(&params->ch_layout);
    if (frame) {
        params->width = frame->width;
        params->height = frame->height;
        params->format = frame->format;
        params->sample_aspect_ratio = frame->sample_aspect_ratio;
        params->sample_rate = frame->sample_rate;
        av_channel_layout_copy(&params->ch_layout, &frame->ch_layout);
        return;
    }
    params->width = dec->width;
    params->height = dec->height;
    // Pixel and sample formats share one integer field, so the media type decides which of the two
    // is stored.
    params->format = dec->codec_type == AVMEDIA_TYPE_VIDEO ? int(dec->pix_fmt) : int(dec->sample_fmt);
    params->sample_aspect_ratio = dec->sample_aspect_ratio;
    params->sample_rate = dec->sample_rate;
    av_channel_layout_copy(&params->ch_layout, &dec->ch_layout);
}

// Returns the source itself, into which frames are pushed, while last and pad point to the end of
// the rotation and trim chain, where the caller links on.
AVFilterContext* TTranscodeRun::AddGraphSource(AVFilterGraph* graph, TInputStreamState& ist, const AVFrame* p,
                                               const QString& name, AVFilterContext*& last, int& pad)
{
    const TInputOptions& inOptions = m_Files[size_t(ist.File)].In->Options;
    const bool video = ist.St->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    QString args;
    if (video) {
        // A forced rate replaces the stream's clock: at 25 the base becomes 1/25, and frames have
        // to arrive with stamps in that base.
        const AVRational tb = ist.ForcedRate.num ? av_inv_q(ist.ForcedRate) : ist.St->time_base;
        const AVRational fr = ist.ForcedRate.num ? ist.ForcedRate
                                                 : av_guess_frame_rate(m_Files[size_t(ist.File)].In->Ctx.get(), ist.St, nullptr);
        // The denominator is raised to at least 1, so an unset ratio is written as 0/1 and not as
        // a division by zero.
        args = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=%4/%5:pixel_aspect=%6/%7")
                   .arg(p->width).arg(p->height).arg(p->format).arg(tb.num).arg(tb.den)
                   .arg(p->sample_aspect_ratio.num).arg(std::max(p->sample_aspect_ratio.den, 1));
        // A rate that cannot be determined is left out of the arguments instead of being passed as
        // zero.
        if (fr.num && fr.den)
            args += QStringLiteral(":frame_rate=%1/%2").arg(fr.num).arg(fr.den);
    } else {
        // The rate fills both places marked %1, so audio stamps count samples, as in
        // time_base=1/48000:sample_rate=48000.
        args = QStringLiteral("time_base=1/%1:sample_rate=%1:sample_fmt=%2")
                   .arg(p->sample_rate)
                   .arg(QString::fromUtf8(av_get_sample_fmt_name(AVSampleFormat(p->format))));
        // A layout with no specified order has no name to pass, so the channel count stands in for
        // it.
        if (p->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
            args += QStringLiteral(":channel_layout=") + LayoutName(p->ch_layout);
        else
            args += QStringLiteral(":channels=%1").arg(p->ch_layout.nb_channels);
    }
    AVFilterContext* src = nullptr;
    const QByteArray a = args.toUtf8();
    const int result = avfilter_graph_create_filter(&src, avfilter_get_by_name(video ? "buffer" : "abuffer"),
                                                    name.toUtf8().constData(), a.constData(), nullptr, graph);
    if (result < 0)
        Fail(QStringLiteral("Setting up the filters of input stream #%1:%2").arg(ist.File).arg(ist.St->index), result);
    // Upright, then the input's "-ss" and "-t".
    last = src;
    pad = 0;
    // Each entry is split at the first equals sign: "transpose=clock" gives the filter transpose
    // and the argument clock, and "hflip" gives an empty argument.
    if (video)
        for (const QString& filter : RotationFilters(ist.St))
            Append(graph, last, filter.section(QLatin1Char('='), 0, 0).toUtf8().constData(),
                   filter.section(QLatin1Char('='), 1), pad);
    // The stamps start at the "-ss" point: what the seek brought before it is cut off.
    AppendTrim(graph, last, video, inOptions.StartTime != AV_NOPTS_VALUE ? 0 : AV_NOPTS_VALUE, inOptions.RecordingTime, pad);
    return src;
}

// The sink of an output stream after last (its pad), with what the encoder takes and the output's
// "-t" between them, as ffmpeg appends them to simple and complex graphs alike.
void TTranscodeRun::AddGraphSink(TOutputStreamState& ost, AVFilterGraph* graph, AVFilterContext* last, int pad)
{
    const QString step = QStringLiteral("Setting up the filters of output stream #0:%1").arg(ost.Index);
    const bool video = ost.Codec->type == AVMEDIA_TYPE_VIDEO;
    AVCodecContext* enc = ost.Encoder.get();
    // As with the trim filter, creation and initialisation are separate so that an option can be
    // set in between.
    ost.Sink = avfilter_graph_alloc_filter(graph, avfilter_get_by_name(video ? "buffersink" : "abuffersink"),
                                           QStringLiteral("out_%1").arg(ost.Index).toUtf8().constData());
    if (!ost.Sink)
        Fail(step, AVERROR(ENOMEM));
    // Lets the sink accept audio that has a channel count but no known layout.
    if (!video)
        av_opt_set_int(ost.Sink, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN);
    int result = avfilter_init_str(ost.Sink, nullptr);
    if (result < 0)
        Fail(step, result);
    if (video) {
        int width = ost.Width, height = ost.Height;
        AVPixelFormat wanted = ost.PixelFormat;
        if (ost.Initialized) {
            // A picture of another size or format after the encoder opened: keep to the encoder's.
            width = enc->width;
            height = enc->height;
            wanted = enc->pix_fmt;
        }
        // With just one of the two sizes set, the other is written as 0, which the scale filter
        // reads as the input's size.
        if (width || height)
            Append(graph, last, "scale",
                   QStringLiteral("%1:%2:flags=%3").arg(width).arg(height).arg(m_Plan.Options.SwsFlags), pad);
        QString formats;
        if (wanted != AV_PIX_FMT_NONE) {
            // An opened encoder cannot change its format, so its own is named directly. Before
            // that, the requested format is matched against what the encoder takes.
            formats = QString::fromUtf8(av_get_pix_fmt_name(ost.Initialized ? wanted : ChoosePixelFormat(enc, ost.Codec, wanted)));
        } else {
            QStringList names;
            // Several names joined by bars leave the choice to the graph, which can then pick one
            // that needs little or no conversion.
            for (AVPixelFormat format : EncoderPixelFormats(enc, ost.Codec))
                names << QString::fromUtf8(av_get_pix_fmt_name(format));
            formats = names.join(QLatin1Char('|'));
        }
        // For an encoder without a format list no filter is added, and the graph's format passes
        // as it is.
        if (!formats.isEmpty())
            Append(graph, last, "format", formats, pad);
    } else {
        QStringList parts;
        // A graph rebuilt after a format change has to deliver exactly what the encoder was opened
        // with, so single values are given instead of lists.
        if (ost.Initialized) {
            parts << QStringLiteral("sample_fmts=%1").arg(QString::fromUtf8(av_get_sample_fmt_name(enc->sample_fmt)))
                  << QStringLiteral("sample_rates=%1").arg(enc->sample_rate)
                  << QStringLiteral("channel_layouts=") + LayoutName(enc->ch_layout);
        } else {
            QStringList names;
            for (const AVSampleFormat* f = ost.Codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
                names << QString::fromUtf8(av_get_sample_fmt_name(*f));
            if (!names.isEmpty())
                parts << QStringLiteral("sample_fmts=") + names.join(QLatin1Char('|'));
            names.clear();
            // A requested rate is passed on alone. Otherwise the encoder's list is offered, which
            // ends with a zero, and an encoder with no list leaves the rate open.
            if (ost.SampleRate > 0)
                names << QString::number(ost.SampleRate);
            else
                for (const int* r = ost.Codec->supported_samplerates; r && *r; ++r)
                    names << QString::number(*r);
            if (!names.isEmpty())
                parts << QStringLiteral("sample_rates=") + names.join(QLatin1Char('|'));
            names.clear();
            if (ost.Channels > 0) {
                // The encoder's first layout of that many channels, else the default one.
                AVChannelLayout layout{};
                av_channel_layout_default(&layout, ost.Channels);
                // The list ends with an entry of zero channels. The default layout set above
                // survives if no entry has the wanted count.
                for (const AVChannelLayout* l = ost.Codec->ch_layouts; l && l->nb_channels; ++l)
                    if (l->nb_channels == ost.Channels) {
                        av_channel_layout_uninit(&layout);
                        av_channel_layout_copy(&layout, l);
                        break;
                    }
                names << LayoutName(layout);
                av_channel_layout_uninit(&layout);
            } else {
                for (const AVChannelLayout* l = ost.Codec->ch_layouts; l && l->nb_channels; ++l)
                    names << LayoutName(*l);
            }
            if (!names.isEmpty())
                parts << QStringLiteral("channel_layouts=") + names.join(QLatin1Char('|'));
        }
        // The parts are joined with colons, for example sample_fmts=s16|s32:sample_rates=48000.
        // With nothing to restrict, the filter is left out.
        if (!parts.isEmpty())
            Append(graph, last, "aformat", parts.join(QLatin1Char(':')), pad);
    }
    // The output's cut comes last, behind the conversions, and starts at the first frame it sees.
    AppendTrim(graph, last, video, AV_NOPTS_VALUE, m_Plan.Options.RecordingTime, pad);
    result = avfilter_link(last, unsigned(pad), ost.Sink, 0);
    if (result < 0)
        Fail(step, result);
}

// Once the graph is set up, an audio encoder opens at once: it tells the sink its frame size.
void TTranscodeRun::AfterGraphConfigured(TOutputStreamState& ost)
{
    // A video encoder waits for Reap to bring the first frame, whose colour properties it needs.
    // For audio, a rebuilt graph has a new sink, which must be told the frame size again.
    if (ost.Codec->type == AVMEDIA_TYPE_VIDEO)
        return;
    if (!ost.Initialized)
        InitEncoder(ost, nullptr);
    else if (!(ost.Codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
        av_buffersink_set_frame_size(ost.Sink, unsigned(ost.Encoder->frame_size));
}

// Builds the stream's own graph for the format of the frame, or for the decoder's format when
// frame is null. SendToGraph calls it at the first frame, after a format change, and at an end
// that came before any frame.
void TTranscodeRun::ConfigureGraph(TOutputStreamState& ost, const AVFrame* frame)
{
    TInputStreamState& ist = *m_InputStreams[size_t(ost.Source)];
    const bool video = ist.St->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;

    // Replacing the graph frees the old one with its filters, so ost.Src and ost.Sink are stale
    // until they are assigned again below.
    ost.Graph.reset(avfilter_graph_alloc());
    AVFilterGraph* graph = ost.Graph.get();
    if (!graph)
        Fail(QStringLiteral("Allocating a filter graph"), AVERROR(ENOMEM));
    ost.GraphEof = false;
    ff::Frame params = ff::MakeFrame();
    CopyFrameParams(params.get(), frame, ist.Decoder.get());
    if (video) {
        // These values describe what the graph was built for; SendToGraph compares later frames
        // with them to notice a change.
        ost.InWidth = params->width;
        ost.InHeight = params->height;
        ost.InFormat = params->format;
        // Has to precede the parse, which hands the flags to scale filters in the text that have
        // none.
        graph->scale_sws_opts = av_strdup(("flags=" + m_Plan.Options.SwsFlags).toUtf8().constData());
    } else {
        ost.InRate = params->sample_rate;
        ost.InFormat = params->format;
        av_channel_layout_uninit(&ost.InLayout);
        av_channel_layout_copy(&ost.InLayout, &params->ch_layout);
        const QString swr = ResamplerOptionsFor(m_Plan.Options.Generic);
        if (!swr.isEmpty())
            av_opt_set(graph, "aresample_swr_opts", swr.toUtf8().constData(), 0);
    }
    const QString step = QStringLiteral("Setting up the filters of output stream #0:%1").arg(ost.Index);
    AVFilterContext* last = nullptr;
    int pad = 0;
    ost.Src = AddGraphSource(graph, ist, params.get(), QStringLiteral("in"), last, pad);

    // The "-vf"/"-af" text: exactly one open input and one open output, as a simple graph.
    AVFilterInOut* inputs = nullptr;
    AVFilterInOut* outputs = nullptr;
    // Without filter text a pass-through filter is parsed, so the linking below works the same way
    // in both cases.
    const QByteArray description =
        (ost.FilterText.isEmpty() ? QString::fromLatin1(video ? "null" : "anull") : ost.FilterText).toUtf8();
    int result = avfilter_graph_parse2(graph, description.constData(), &inputs, &outputs);
    if (result < 0)
        Fail(QStringLiteral("Reading the filters '%1'").arg(QString::fromUtf8(description)), result);
    // The test and the four values are taken before the lists are freed. The filters themselves
    // belong to the graph and outlive the lists.
    const bool simple = inputs && !inputs->next && outputs && !outputs->next;
    AVFilterContext* chainIn = inputs ? inputs->filter_ctx : nullptr;
    const int chainInPad = inputs ? inputs->pad_idx : 0;
    AVFilterContext* chainOut = outputs ? outputs->filter_ctx : nullptr;
    const int chainOutPad = outputs ? outputs->pad_idx : 0;
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (!simple)
        throw ETranscodeError(QStringLiteral("Simple filtergraph '%1' was expected to have exactly 1 input and 1 output")
                                  .arg(QString::fromUtf8(description)));
    // Joins the three sections in order: the source chain to the start of the text's filters here,
    // then the end of that text to the encoder's side in AddGraphSink.
    result = avfilter_link(last, unsigned(pad), chainIn, unsigned(chainInPad));
    if (result < 0)
        Fail(step, result);
    AddGraphSink(ost, graph, chainOut, chainOutPad);
    result = avfilter_graph_config(graph, nullptr);
    if (result < 0)
        Fail(step, result);
    AfterGraphConfigured(ost);
}

// Pushes one decoded frame, or with null the end of the input, and then collects what the filters
// give back.
void TTranscodeRun::SendToGraph(TOutputStreamState& ost, AVFrame* frame)
{
    if (ost.Finished || ost.GraphEof)
        return;
    if (frame) {
        // Audio frames have no width, so this tells the two kinds apart.
        const bool video = frame->width > 0;
        const bool changed =
            ost.Graph && (video ? frame->width != ost.InWidth || frame->height != ost.InHeight || frame->format != ost.InFormat
                                : frame->sample_rate != ost.InRate || frame->format != ost.InFormat
                                      || av_channel_layout_compare(&frame->ch_layout, &ost.InLayout) != 0);
        // Frames waiting in the old sink are collected before ConfigureGraph frees it.
        if (changed)
            Reap(ost, false);
        if (!ost.Graph || changed)
            ConfigureGraph(ost, frame);
        // The reference is kept because the caller may give the same frame to further output
        // streams.
        const int sent = av_buffersrc_add_frame_flags(ost.Src, frame, AV_BUFFERSRC_FLAG_KEEP_REF | AV_BUFFERSRC_FLAG_PUSH);
        if (sent < 0)
            Fail(QStringLiteral("Sending a frame to the filters of output stream #0:%1").arg(ost.Index), sent);
        Reap(ost, false);
        return;
    }
    if (!ost.Graph) {
        const AVCodecContext* dec = m_InputStreams[size_t(ost.Source)]->Decoder.get();
        // Without a frame, the decoder's parameters must describe the format. If they hold no
        // picture size or sample rate, no source can be set up and the stream ends empty.
        if (!dec || (dec->codec_type == AVMEDIA_TYPE_VIDEO ? dec->width <= 0 : dec->sample_rate <= 0)) {
            CloseOutputStream(ost);
            return;
        }
        ConfigureGraph(ost, nullptr);
    }
    const int closed = av_buffersrc_close(ost.Src, AV_NOPTS_VALUE, AV_BUFFERSRC_FLAG_PUSH);
    if (closed < 0)
        Fail(QStringLiteral("Ending the filters of output stream #0:%1").arg(ost.Index), closed);
    // After the end is sent, the sink is read in flush mode, which also lets VideoOut add its
    // closing repeats.
    Reap(ost, true);
}

// Empties the sink of a simple or a complex graph into the encoder. Without flush it takes only
// what already lies in the sink and returns at EAGAIN; with flush it makes the graph work until
// that answer or the end.
void TTranscodeRun::Reap(TOutputStreamState& ost, bool flush)
{
    AVFrame* frame = ost.Filtered.get();
    const bool video = av_buffersink_get_type(ost.Sink) == AVMEDIA_TYPE_VIDEO;
    for (;;) {
        // At the end, asking the graph drives filters that give their last pictures only when
        // asked (a deinterlacer's last field).
        const int result = av_buffersink_get_frame_flags(ost.Sink, frame, flush ? 0 : AV_BUFFERSINK_FLAG_NO_REQUEST);
        if (result == AVERROR(EAGAIN))
            return;
        if (result == AVERROR_EOF) {
            ost.GraphEof = true;
            // The null picture asks for the final repeats. It needs an opened encoder, so a stream
            // that got no picture skips it.
            if (flush && video && ost.Initialized)
                VideoOut(ost, nullptr);
            CloseOutputStream(ost);
            return;
        }
        if (result < 0)
            Fail(QStringLiteral("Reading from the filters of output stream #0:%1").arg(ost.Index), result);
        // Once the stream is finished, frames are still taken out but thrown away, so the sink
        // does not fill up.
        if (!ost.Finished) {
            // For video the first frame opens the encoder here; audio encoders were opened when
            // the graph was configured.
            if (!ost.Initialized)
                InitEncoder(ost, frame);
            if (video)
                VideoOut(ost, frame);
            else
                AudioOut(ost, frame);
        }
        // VideoOut may have moved the contents away already, in which case this clears an empty
        // frame.
        av_frame_unref(frame);
    }
}
