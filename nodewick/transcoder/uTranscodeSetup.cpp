// Opening a task's inputs and resolving its output, as the ffmpeg program sets up its files.
#include "uTranscodeTask.h"

#include "FileNameBytes.h"
#include "uCommandText.h"
#include "uHardwareFallback.h"
#include "uLocalMediaInput.h"
#include "uSourceFile.h"

#include <QDebug>

#include <algorithm>
#include <cstdlib>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/avstring.h>
#include <libavutil/parseutils.h>
#include <libavutil/opt.h>
}

namespace {

// The demuxer options that ffmpeg's "-r", "-s" and "-pix_fmt" become for a demuxer that has them.
void RawDemuxerOptions(const TInputOptions& options, const AVInputFormat* format, ff::Dictionary& dict)
{
    // Without a forced demuxer format is null, cls stays null and the three options are dropped.
    const AVClass* cls = format ? format->priv_class : nullptr;
    const auto set = [&](const char* name, const QString& value) {
        // AV_OPT_SEARCH_FAKE_OBJ lets av_opt_find read the option table from the class alone, so
        // no demuxer has to be opened first. An option the demuxer lacks is left out without an
        // error.
        if (!value.isEmpty() && cls && av_opt_find(&cls, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
            dict.Set(name, value.toUtf8().constData());
    };
    set("framerate", options.FrameRate);
    set("video_size", options.VideoSize);
    set("pixel_format", options.PixelFormat);
}

bool Disabled(const TInputOptions& options, AVMediaType type)
{
    // Kinds outside these four, such as attachments, have no switch and count as enabled.
    return (type == AVMEDIA_TYPE_VIDEO && options.NoVideo) || (type == AVMEDIA_TYPE_AUDIO && options.NoAudio)
           || (type == AVMEDIA_TYPE_SUBTITLE && options.NoSubtitles) || (type == AVMEDIA_TYPE_DATA && options.NoData);
}

bool OutputDisabled(const TOutputOptions& options, AVMediaType type)
{
    // The same test on the output's switches. AutomaticStreams asks it before it looks at any
    // input, so a disabled kind costs no search.
    return (type == AVMEDIA_TYPE_VIDEO && options.NoVideo) || (type == AVMEDIA_TYPE_AUDIO && options.NoAudio)
           || (type == AVMEDIA_TYPE_SUBTITLE && options.NoSubtitles) || (type == AVMEDIA_TYPE_DATA && options.NoData);
}

// ffmpeg's automatic choice: of all inputs, the video stream with the largest picture and the
// audio stream with the most channels (a default stream preferred within its file). Subtitle and
// data streams are left out: ffmpeg would try to convert them and often fails.
// A kind that an unlabelled output of the graph gives is not chosen.
void AutomaticStreams(const TTranscodeTask& task, const TOutputOptions& options, const AVOutputFormat* format,
                      const QByteArray& name, const std::vector<AVMediaType>& claimed, std::vector<TStreamPlan>& chosen)
{
    // Video comes first, so an automatically chosen video stream gets a lower output index than
    // the audio stream.
    for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
        if (std::find(claimed.begin(), claimed.end(), type) != claimed.end())
            continue;
        // av_guess_codec gives AV_CODEC_ID_NONE when the container has no default codec for the
        // kind. For a wav output the video round ends here and only audio is searched.
        if (OutputDisabled(options, type) || av_guess_codec(format, nullptr, name.constData(), nullptr, type) == AV_CODEC_ID_NONE)
            continue;
        // A muxer that holds pictures only as cover art, such as mp3, answers with the tag APIC
        // instead of yes or no. That decides below whether an attached picture may compete on its
        // size.
        const int qcr = avformat_query_codec(format, format->video_codec, 0);
        int64_t best = 0;
        std::pair<int, int> bestStream{-1, -1};
        for (int f = 0; f < int(task.Inputs.size()); ++f) {
            const TTranscodeInput& in = *task.Inputs[size_t(f)];
            int64_t fileBest = 0;
            int fileIndex = -1;
            for (unsigned i = 0; i < in.Ctx->nb_streams; ++i) {
                const AVStream* st = in.Ctx->streams[i];
                if (st->codecpar->codec_type != type || Disabled(in.Options, type))
                    continue;
                // The default bonus outweighs ordinary picture sizes. A default 640x360 stream
                // scores 230400 + 5000000 = 5230400 and beats a 1920x1080 stream without the flag,
                // 2073600, in the same file.
                int64_t score = (type == AVMEDIA_TYPE_VIDEO ? int64_t(st->codecpar->width) * st->codecpar->height
                                                            : st->codecpar->ch_layout.nb_channels)
                                + 5000000 * !!(st->disposition & AV_DISPOSITION_DEFAULT);
                // In an output that isn't limited to cover art, an attached picture drops to 1, so
                // a large cover can't win over a small real video stream.
                if (type == AVMEDIA_TYPE_VIDEO && qcr != MKTAG('A', 'P', 'I', 'C')
                    && (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
                    score = 1;
                // The strict comparison keeps the earlier stream on a tie, and a stream whose size
                // or channel count is still 0 isn't picked unless it has the default bonus.
                if (score > fileBest) {
                    fileBest = score;
                    fileIndex = int(i);
                }
            }
            if (fileIndex < 0)
                continue;
            // The bonus counts only within one file, so it comes off before files are compared.
            // The default 640x360 stream goes on with 230400 and loses to a 1280x720 stream of
            // another file, 921600.
            fileBest -= 5000000 * !!(in.Ctx->streams[fileIndex]->disposition & AV_DISPOSITION_DEFAULT);
            if (fileBest > best) {
                best = fileBest;
                bestStream = {f, fileIndex};
            }
        }
        // A kind that no input offers is simply left out. The caller reports an error only when no
        // stream at all was found.
        if (bestStream.first >= 0) {
            TStreamPlan stream;
            stream.Input = bestStream.first;
            stream.Stream = bestStream.second;
            chosen.push_back(stream);
        }
    }
}

// The streams of the "-map" options in their order: "[-]file[:spec][?]", or "[label]" of an output
// of the graph (each taken once; graphOutputs holds their labels, '' once taken or unlabelled).
bool MappedStreams(const TTranscodeTask& task, const QStringList& maps, QStringList& graphOutputs,
                   std::vector<TStreamPlan>& chosen, QString& error)
{
    // Each option works on the list built so far, so their order sets both the output stream order
    // and what a negative map can remove.
    for (const QString& map : maps) {
        if (map.startsWith(QLatin1Char('['))) {
            const qsizetype end = map.indexOf(QLatin1Char(']'));
            // For "[out]" end is 4 and the label is the 3 characters "out". Without a closing
            // bracket the length -1 takes the rest of the text, which then appears in the message.
            const QString label = map.mid(1, end < 0 ? -1 : end - 1);
            // An empty label is turned away before the search, because entries already taken are
            // empty too and "[]" would match one of them.
            const qsizetype found = label.isEmpty() ? -1 : graphOutputs.indexOf(label);
            if (end < 0 || found < 0) {
                error = QStringLiteral("Output with label '%1' does not exist in any defined filter graph, or was "
                                       "already used elsewhere.").arg(label);
                return false;
            }
            // The entry is cleared and not removed, so the indices kept in GraphOutput stay valid.
            // A second map of the same label then fails, and the caller sees that this output is
            // connected.
            graphOutputs[found].clear();
            TStreamPlan stream;
            stream.GraphOutput = int(found);
            chosen.push_back(stream);
            continue;
        }
        QString text = map;
        // Both marks are stripped before the index is read: "-0:a?" becomes negative, optional and
        // "0:a".
        const bool negative = text.startsWith(QLatin1Char('-'));
        if (negative)
            text.remove(0, 1);
        const bool optional = text.endsWith(QLatin1Char('?'));
        if (optional)
            text.chop(1);
        const int colon = text.indexOf(QLatin1Char(':'));
        bool ok = false;
        // "0:v:0" splits at the first colon into file 0 and specifier "v:0". A map without a colon
        // is a file index alone and takes each stream of that file.
        const int file = (colon < 0 ? text : text.left(colon)).toInt(&ok);
        if (!ok || file < 0 || file >= int(task.Inputs.size())) {
            error = QStringLiteral("Invalid input file index: %1.").arg(colon < 0 ? text : text.left(colon));
            return false;
        }
        const QByteArray spec = colon < 0 ? QByteArray() : text.mid(colon + 1).toUtf8();
        AVFormatContext* ctx = task.Inputs[size_t(file)]->Ctx.get();
        bool any = false;
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            // The matcher gives above 0 for a match, 0 for none and a negative code for a
            // specifier it can't read. Only the last ends the mapping at once.
            const int match = spec.isEmpty() ? 1 : avformat_match_stream_specifier(ctx, ctx->streams[i], spec.constData());
            if (match < 0) {
                error = QStringLiteral("Invalid stream specifier: %1").arg(QString::fromUtf8(spec));
                return false;
            }
            if (match == 0)
                continue;
            any = true;
            // A negative map takes away streams that earlier maps chose, and a later positive map
            // can add them again. Graph outputs have no input stream and are passed over by the
            // GraphOutput test.
            if (negative) {
                chosen.erase(std::remove_if(chosen.begin(), chosen.end(),
                                            [&](const TStreamPlan& s) {
                                                return s.GraphOutput < 0 && s.Input == file && s.Stream == int(i);
                                            }),
                             chosen.end());
            } else {
                TStreamPlan stream;
                stream.Input = file;
                stream.Stream = int(i);
                chosen.push_back(stream);
            }
        }
        // A negative map that matches nothing is no error, since there was nothing to remove.
        if (!any && !optional && !negative) {
            error = QStringLiteral("Stream map '%1' matches no streams.").arg(map);
            return false;
        }
    }
    return true;
}

// The encoder of a stream: by "-c" (an encoder's name, else the default encoder of the codec
// so named, as ffmpeg matches "h264" to libx264), else the muxer's default for the kind.
bool ChooseEncoder(TOutputPlan& plan, AVStream* st, TStreamPlan& stream, QString& error)
{
    QString name;
    if (!plan.Options.StreamValue("c", plan.Ctx.get(), st, name, error))
        return false;
    // A graph output arrives as decoded frames, so there are no packets to copy, and it has been
    // filtered already. Both conflicts are reported here, before an encoder is looked up.
    if (stream.GraphOutput >= 0) {
        if (name == QLatin1String("copy")) {
            error = QStringLiteral("Streamcopy requested for output stream 0:%1, which is fed from a complex "
                                   "filtergraph. Filtering and streamcopy cannot be used together.").arg(st->index);
            return false;
        }
        QString filter;
        if (!plan.Options.StreamValue("filter", plan.Ctx.get(), st, filter, error))
            return false;
        if (!filter.isEmpty()) {
            error = QStringLiteral("Filtergraph '%1' was specified through the -vf/-af/-filter option for output "
                                   "stream 0:%2, which is fed from a complex filtergraph. -vf/-af/-filter and "
                                   "-filter_complex cannot be used together for the same stream.")
                        .arg(filter)
                        .arg(st->index);
            return false;
        }
    }
    // Subtitle, data and attachment streams are copied whatever "-c" says, and Encoder stays null
    // for a copied stream. Code that uses the plan must test Copy first.
    if (name == QLatin1String("copy") || stream.Type == AVMEDIA_TYPE_SUBTITLE || stream.Type == AVMEDIA_TYPE_DATA
        || stream.Type == AVMEDIA_TYPE_ATTACHMENT) {
        stream.Copy = true;
        return true;
    }
    if (name.isEmpty()) {
        // The url matters for image outputs, where FFmpeg picks the codec from the file name's
        // extension, for example png for "a.png".
        const AVCodecID id = av_guess_codec(plan.Ctx->oformat, nullptr, plan.Ctx->url, nullptr, stream.Type);
        // This also covers a container without a default codec for the kind: AV_CODEC_ID_NONE has
        // no encoder, so the lookup gives null.
        stream.Encoder = avcodec_find_encoder(id);
        if (!stream.Encoder) {
            error = QStringLiteral("Automatic encoder selection failed for output stream #0:%1. Default encoder for "
                                   "format %2 (codec %3) is probably disabled. Please choose an encoder manually.")
                        .arg(st->index)
                        .arg(QString::fromUtf8(plan.Ctx->oformat->name), QString::fromUtf8(avcodec_get_name(id)));
            return false;
        }
        return true;
    }
    const QByteArray n = name.toUtf8();
    // Encoder names go before codec names. "aac" is both, and this order takes the encoder of that
    // name.
    stream.Encoder = avcodec_find_encoder_by_name(n.constData());
    if (!stream.Encoder)
        if (const AVCodecDescriptor* desc = avcodec_descriptor_get_by_name(n.constData()))
            stream.Encoder = avcodec_find_encoder(desc->id);
    if (!stream.Encoder) {
        error = QStringLiteral("Unknown encoder '%1'").arg(name);
        return false;
    }
    // Catches a mismatch such as "-c:a libx264", which names an existing encoder of the wrong
    // kind.
    if (stream.Encoder->type != stream.Type) {
        error = QStringLiteral("Invalid encoder type '%1'").arg(name);
        return false;
    }
    return true;
}

// Reads each per-stream option once, so a bad specifier or value fails here and not in the run.
bool CheckStreamOptions(TOutputPlan& plan, AVStream* st, QString& error)
{
    // The values are thrown away and only the error counts. "c" isn't in the list because
    // ChooseEncoder has read it for the same stream just before.
    for (const char* name : {"filter", "r", "s", "pix_fmt", "q", "ar", "ac", "frames", "fps_mode"}) {
        QString value;
        if (!plan.Options.StreamValue(name, plan.Ctx.get(), st, value, error))
            return false;
    }
    return true;
}


// The name ffmpeg gives a pad of the graph in its messages: the filter, and the pad when the
// filter has only one on that side.
QString DescribePad(const AVFilterInOut* inout, bool input)
{
    // A scale filter has one output and gives "scale:default", while split with two outputs gives
    // just "split".
    const AVFilterContext* ctx = inout->filter_ctx;
    const QString name = QString::fromUtf8(ctx->filter->name);
    if ((input ? ctx->nb_inputs : ctx->nb_outputs) > 1)
        return name;
    return name + QLatin1Char(':')
           + QString::fromUtf8(avfilter_pad_get_name(input ? ctx->input_pads : ctx->output_pads, inout->pad_idx));
}

// Owns the two lists that avfilter_graph_parse2 hands to its caller, so each early return in
// PlanGraph frees them. avfilter_inout_free walks the whole list and accepts null.
struct TInOutFree {
    AVFilterInOut* Inputs = nullptr;
    AVFilterInOut* Outputs = nullptr;
    ~TInOutFree()
    {
        avfilter_inout_free(&Inputs);
        avfilter_inout_free(&Outputs);
    }
};

// Reads the graph and binds its open inputs as ffmpeg 5.1 does before it looks at any "-map":
// "[file:spec]" to the first stream of the pad's kind that the specifier matches; an unlabelled
// pad to the first stream of its kind, over all inputs, that no earlier pad of the graph took.
// outputs gets each open output's label and kind, in the parser's order.
bool PlanGraph(const TTranscodeTask& task, TOutputPlan& plan, QStringList& labels, std::vector<AVMediaType>& types,
               QString& error)
{
    // This graph serves only to find the open pads and is freed on return. What outlives it is the
    // bindings and names in the plan and the caller's labels and types.
    ff::FilterGraph graph(avfilter_graph_alloc());
    if (!graph) {
        error = QStringLiteral("Allocating a filter graph: out of memory");
        return false;
    }
    const QByteArray description = plan.FilterComplex.toUtf8();
    TInOutFree open;
    // Parsing links the filters with each other and lists the pads left open. It doesn't negotiate
    // formats, so a graph can pass here and still fail when it is configured.
    const int parsed = avfilter_graph_parse2(graph.get(), description.constData(), &open.Inputs, &open.Outputs);
    if (parsed < 0) {
        error = QStringLiteral("Reading the filter graph '%1': %2 (FFmpeg code %3)")
                    .arg(plan.FilterComplex, QString::fromStdString(ff::ErrorText(parsed)))
                    .arg(parsed);
        return false;
    }
    // Streams bound so far, as file and stream index. Only unlabelled pads look here; two labelled
    // pads may name the same stream.
    std::vector<std::pair<int, int>> used;
    for (const AVFilterInOut* in = open.Inputs; in; in = in->next) {
        TGraphInputPlan input;
        input.Type = avfilter_pad_get_type(in->filter_ctx->input_pads, in->pad_idx);
        if (input.Type != AVMEDIA_TYPE_VIDEO && input.Type != AVMEDIA_TYPE_AUDIO) {
            error = QStringLiteral("Only video and audio filters supported currently.");
            return false;
        }
        bool found = false;
        if (in->name) {
            char* rest = nullptr;
            // "1:a" gives file 1 and leaves ":a". A label without a leading number gives file 0
            // and is itself the specifier, so "[v]" means the first video stream of the first
            // input.
            const long file = std::strtol(in->name, &rest, 0);
            if (file < 0 || file >= long(task.Inputs.size())) {
                error = QStringLiteral("Invalid file index %1 in filtergraph description %2.").arg(file).arg(plan.FilterComplex);
                return false;
            }
            // "[0]" leaves an empty specifier, which matches each stream, so the pad gets the
            // first one of its kind.
            const char* spec = *rest == ':' ? rest + 1 : rest;
            const TTranscodeInput& source = *task.Inputs[size_t(file)];
            AVFormatContext* ctx = source.Ctx.get();
            for (unsigned i = 0; i < ctx->nb_streams && !found; ++i) {
                const AVMediaType kind = ctx->streams[i]->codecpar->codec_type;
                // Comparing with 1 makes an unreadable specifier count as no match. It ends in the
                // "matches no streams" message below, unlike in MappedStreams.
                if (kind != input.Type || avformat_match_stream_specifier(ctx, ctx->streams[i], spec) != 1)
                    continue;
                // A stream that was asked for by name but disabled is an error, while the search
                // for an unlabelled pad just passes over it.
                if (Disabled(source.Options, kind)) {
                    error = QStringLiteral("Stream specifier '%1' in filtergraph description %2 matches a disabled "
                                           "input stream.").arg(QString::fromUtf8(rest), plan.FilterComplex);
                    return false;
                }
                input.Input = int(file);
                input.Stream = int(i);
                found = true;
            }
            if (!found) {
                error = QStringLiteral("Stream specifier '%1' in filtergraph description %2 matches no streams.")
                            .arg(QString::fromUtf8(rest), plan.FilterComplex);
                return false;
            }
        } else {
            // With two inputs of one video stream each, an unlabelled overlay gets file 0 for its
            // first pad and file 1 for its second, because the first stream is in used by then.
            for (int f = 0; f < int(task.Inputs.size()) && !found; ++f) {
                const TTranscodeInput& source = *task.Inputs[size_t(f)];
                for (unsigned i = 0; i < source.Ctx->nb_streams && !found; ++i) {
                    const std::pair<int, int> stream{f, int(i)};
                    if (source.Ctx->streams[i]->codecpar->codec_type != input.Type || Disabled(source.Options, input.Type)
                        || std::find(used.begin(), used.end(), stream) != used.end())
                        continue;
                    input.Input = f;
                    input.Stream = int(i);
                    found = true;
                }
            }
            if (!found) {
                error = QStringLiteral("Cannot find a matching stream for unlabeled input pad %1 on filter %2")
                            .arg(in->pad_idx)
                            .arg(QString::fromUtf8(in->filter_ctx->name));
                return false;
            }
        }
        // Labelled pads are recorded too, so a later unlabelled pad doesn't pick the stream they
        // took.
        used.emplace_back(input.Input, input.Stream);
        plan.GraphInputs.push_back(input);
    }
    for (const AVFilterInOut* out = open.Outputs; out; out = out->next) {
        const AVMediaType type = avfilter_pad_get_type(out->filter_ctx->output_pads, out->pad_idx);
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
            error = QStringLiteral("Only video and audio filters supported currently.");
            return false;
        }
        // Kept for the message of an output that nothing takes.
        labels << (out->name ? QString::fromUtf8(out->name) : QString());
        // labels, types and GraphOutputNames grow together, one entry per open output. GraphOutput
        // in a stream plan is an index into all three.
        types.push_back(type);
        plan.GraphOutputNames << DescribePad(out, false);
    }
    return true;
}

// The frame input's context: one raw BGR stream of the "-s" size stamped at "-r", read by no
// demuxer.
bool OpenFrameInput(TTranscodeInput& input, QString& error)
{
    const TInputOptions& o = input.Options;
    if (!o.InputType.isEmpty() && o.InputType != QLatin1String("canvas")) {
        error = QStringLiteral("The frame input takes only -input_type canvas, not '%1'").arg(o.InputType);
        return false;
    }
    if (!o.PixelFormat.isEmpty() && o.PixelFormat != QLatin1String("bgr24")) {
        error = QStringLiteral("The frame input gives only -pix_fmt bgr24, not '%1'").arg(o.PixelFormat);
        return false;
    }
    AVRational rate{0, 0};
    // Accepts fractions such as "30000/1001" as well as whole rates. The rate must be above zero
    // because its inverse becomes the time base.
    if (o.FrameRate.isEmpty() || av_parse_video_rate(&rate, o.FrameRate.toUtf8().constData()) < 0 || rate.num <= 0
        || rate.den <= 0) {
        error = QStringLiteral("The frame input needs a frame rate (-r), not '%1'").arg(o.FrameRate);
        return false;
    }
    int width = 0, height = 0;
    if (o.VideoSize.isEmpty() || av_parse_video_size(&width, &height, o.VideoSize.toUtf8().constData()) < 0) {
        error = QStringLiteral("The frame input needs a picture size (-s), not '%1'").arg(o.VideoSize);
        return false;
    }
    // An empty context without a demuxer lets stream selection, maps and graph binding treat the
    // frame input like an opened file.
    input.Ctx.reset(avformat_alloc_context());
    AVStream* st = input.Ctx ? avformat_new_stream(input.Ctx.get(), nullptr) : nullptr;
    if (!st) {
        error = QStringLiteral("Opening the frame input: out of memory");
        return false;
    }
    // No demuxer or probing fills these in, so they are set by hand. AutomaticStreams needs the
    // kind and size to score the stream.
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
    st->codecpar->format = AV_PIX_FMT_BGR24;
    st->codecpar->width = width;
    st->codecpar->height = height;
    // One tick is one picture: at 25 pictures a second the time base is 1/25, and picture 50 has
    // stamp 50, or 2 seconds.
    st->time_base = av_inv_q(rate);
    st->avg_frame_rate = st->r_frame_rate = rate;
    input.Ctx->start_time = 0;
    // The number of pictures isn't known in advance, so the duration is marked unknown and not
    // given as 0.
    input.Ctx->duration = AV_NOPTS_VALUE;
    input.FrameInput = true;
    return true;
}
}  // namespace

// Parses the options first, since they decide between the frame input and a real file and which
// demuxer opens it. On failure it returns false with the reason in error.
bool OpenTranscodeInput(TTranscodeInput& input, const QString& path, const QString& optionsText, QString& error)
{
    input.Path = path;
    if (!ParseInputOptions(optionsText, input.Options, error))
        return false;
    // This must come before the test of InputType, which is an option of the frame input alone.
    // The path isn't opened on this branch.
    if (input.Options.Format == QLatin1String("frameinput"))
        return OpenFrameInput(input, error);
    if (!input.Options.InputType.isEmpty()) {
        error = QStringLiteral("Unrecognized option 'input_type'");
        return false;
    }
    const AVInputFormat* forced = nullptr;
    if (!input.Options.Format.isEmpty()) {
        const QByteArray name = input.Options.Format.toUtf8();
        forced = av_find_input_format(name.constData());
        if (!forced) {
            error = QStringLiteral("Unknown input format: '%1'").arg(input.Options.Format);
            return false;
        }
        // A demuxer's name can itself be a list, such as "mov,mp4,m4a", so the two lists are
        // compared entry by entry and one common name is enough. The test runs before the file is
        // opened.
        if (av_match_list(forced->name, SourceDemuxers().constData(), ',') <= 0) {
            error = QStringLiteral("Input format '%1' reads other files or addresses: refused").arg(input.Options.Format);
            return false;
        }
    }
    ff::Dictionary demuxerOptions;
    FormatOptionsFor(input.Options.Generic, demuxerOptions);
    RawDemuxerOptions(input.Options, forced, demuxerOptions);
    const int opened = OpenLocalMediaInput(path, input.Ctx, forced, SourceDemuxers(), &demuxerOptions);
    if (opened < 0) {
        error = QStringLiteral("Opening input: %1 (FFmpeg code %2)").arg(LocalMediaOpenError(path, opened)).arg(opened);
        return false;
    }
    // Some containers don't give picture size or channel count in their header. This reads packets
    // to find them; without it AutomaticStreams could see zeros and pass over usable streams.
    const int found = avformat_find_stream_info(input.Ctx.get(), nullptr);
    if (found < 0) {
        error = QStringLiteral("Reading the streams of \"%1\": %2 (FFmpeg code %3)")
                    .arg(FileNameForDisplay(path), QString::fromStdString(ff::ErrorText(found)))
                    .arg(found);
        // Closes the file, so a failed input doesn't keep a half-read context.
        input.Ctx.reset();
        return false;
    }
    return true;
}

// Resolves the output in dependent steps: options, container, graph, maps, then an encoder per
// stream. The inputs must be open already, because maps and graph labels are matched against their
// streams.
bool PlanTranscodeOutput(TTranscodeTask& task, const QString& path, QIODevice* device, const QString& optionsText,
                         QString& error)
{
    // The plan is built apart from the task and moved in at the end, so a failure on the way
    // leaves task.Output as it was.
    auto plan = std::make_unique<TOutputPlan>();
    // With a device the path isn't a place on disk; it still serves as the name from which the
    // container can be guessed.
    plan->Path = device ? path : AbsoluteFileName(path);
    plan->Device = device;
    QString note;
    // The arguments are replaced before they are parsed, so plan->Options and the encoder choice
    // see the replaced ones.
    plan->Args = ApplyHardwareFallback(SplitCommandLine(optionsText), &note);
    if (!note.isEmpty())
        qInfo().noquote() << note;
    if (!ParseOutputOptions(plan->Args, plan->Options, error))
        return false;

    const QByteArray name = FileNameToBytes(plan->Path);
    const QByteArray format = plan->Options.Format.toUtf8();
    AVFormatContext* ctx = nullptr;
    // A "-f" name decides over the file extension. On failure ctx is null, so the pointer is
    // tested and the returned code isn't needed.
    avformat_alloc_output_context2(&ctx, nullptr, format.isEmpty() ? nullptr : format.constData(), name.constData());
    if (!ctx) {
        error = format.isEmpty()
                    ? QStringLiteral("Unable to find a suitable output format for '%1'").arg(FileNameForDisplay(path))
                    : QStringLiteral("Requested output format '%1' is not a suitable output format")
                          .arg(plan->Options.Format);
        return false;
    }
    plan->Ctx.reset(ctx);
    // The context frees this string itself, so it has to come from FFmpeg's allocator.
    ctx->protocol_whitelist = av_strdup("file");

    // The graph's unlabelled outputs become the first streams, and their kinds are then not
    // chosen automatically; labelled ones are taken by "-map [label]"; none may be left over.
    std::vector<TStreamPlan> sources;
    QStringList graphLabels;
    std::vector<AVMediaType> graphTypes, claimed;
    if (plan->Options.FilterComplex.size() > 1) {
        error = QStringLiteral("Only one -filter_complex graph per output");
        return false;
    }
    if (!plan->Options.FilterComplex.isEmpty()) {
        plan->FilterComplex = plan->Options.FilterComplex.front();
        if (!PlanGraph(task, *plan, graphLabels, graphTypes, error))
            return false;
        for (int i = 0; i < graphLabels.size(); ++i)
            if (graphLabels[i].isEmpty()) {
                // With the labels "a" and '', entry 1 becomes output stream 0 here, and a later
                // "-map [a]" adds output stream 1.
                TStreamPlan stream;
                stream.GraphOutput = i;
                sources.push_back(stream);
                claimed.push_back(graphTypes[size_t(i)]);
            }
    }
    if (plan->Options.Maps.isEmpty())
        AutomaticStreams(task, plan->Options, ctx->oformat, name, claimed, sources);
    else if (!MappedStreams(task, plan->Options.Maps, graphLabels, sources, error))
        return false;
    // MappedStreams has emptied the labels it used, so one that still has text was taken by
    // nothing. Without "-map" this rejects each graph that has a labelled output.
    for (int i = 0; i < graphLabels.size(); ++i)
        if (!graphLabels[i].isEmpty()) {
            error = QStringLiteral("Filter %1 has an unconnected output").arg(plan->GraphOutputNames[i]);
            return false;
        }
    if (sources.empty()) {
        error = QStringLiteral("Output file does not contain any stream");
        return false;
    }
    // The loop works on a copy that is completed and then stored. Output streams and plan->Streams
    // grow in step, so st->index is also the position in plan->Streams.
    for (TStreamPlan stream : sources) {
        stream.Type = stream.GraphOutput >= 0
                          ? graphTypes[size_t(stream.GraphOutput)]
                          : task.Inputs[size_t(stream.Input)]->Ctx->streams[stream.Stream]->codecpar->codec_type;
        AVStream* st = avformat_new_stream(ctx, nullptr);
        if (!st) {
            error = QStringLiteral("Creating an output stream: out of memory");
            return false;
        }
        // The kind is set before the options are looked up for this stream, because a specifier
        // such as "v" is matched on codec_type.
        st->codecpar->codec_type = stream.Type;
        if (!ChooseEncoder(*plan, st, stream, error) || !CheckStreamOptions(*plan, st, error))
            return false;
        plan->Streams.push_back(stream);
    }
    task.Output = std::move(plan);
    return true;
}
