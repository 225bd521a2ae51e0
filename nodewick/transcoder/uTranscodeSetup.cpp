// Opening a task's inputs and resolving its output, as the ffmpeg program sets up its files.
#include "uTranscodeTask.h"

#include "FileNameBytes.h"
#include "uCommandText.h"
#include "uHardwareFallback.h"
#include "uLocalMediaInput.h"
#include "uSourceFile.h"

#include <QDebug>

#include <algorithm>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/opt.h>
}

namespace {

// The demuxer options that ffmpeg's "-r", "-s" and "-pix_fmt" become for a demuxer that has them.
void RawDemuxerOptions(const TInputOptions& options, const AVInputFormat* format, ff::Dictionary& dict)
{
    const AVClass* cls = format ? format->priv_class : nullptr;
    const auto set = [&](const char* name, const QString& value) {
        if (!value.isEmpty() && cls && av_opt_find(&cls, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
            dict.Set(name, value.toUtf8().constData());
    };
    set("framerate", options.FrameRate);
    set("video_size", options.VideoSize);
    set("pixel_format", options.PixelFormat);
}

bool Disabled(const TInputOptions& options, AVMediaType type)
{
    return (type == AVMEDIA_TYPE_VIDEO && options.NoVideo) || (type == AVMEDIA_TYPE_AUDIO && options.NoAudio)
           || (type == AVMEDIA_TYPE_SUBTITLE && options.NoSubtitles) || (type == AVMEDIA_TYPE_DATA && options.NoData);
}

bool OutputDisabled(const TOutputOptions& options, AVMediaType type)
{
    return (type == AVMEDIA_TYPE_VIDEO && options.NoVideo) || (type == AVMEDIA_TYPE_AUDIO && options.NoAudio)
           || (type == AVMEDIA_TYPE_SUBTITLE && options.NoSubtitles) || (type == AVMEDIA_TYPE_DATA && options.NoData);
}

// ffmpeg's automatic choice: of all inputs, the video stream with the largest picture and the
// audio stream with the most channels (a default stream preferred within its file). Subtitle and
// data streams are left out: ffmpeg would try to convert them and often fails.
std::vector<std::pair<int, int>> AutomaticStreams(const TTranscodeTask& task, const TOutputOptions& options,
                                                  const AVOutputFormat* format, const QByteArray& name)
{
    std::vector<std::pair<int, int>> chosen;
    for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
        if (OutputDisabled(options, type) || av_guess_codec(format, nullptr, name.constData(), nullptr, type) == AV_CODEC_ID_NONE)
            continue;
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
                int64_t score = (type == AVMEDIA_TYPE_VIDEO ? int64_t(st->codecpar->width) * st->codecpar->height
                                                            : st->codecpar->ch_layout.nb_channels)
                                + 5000000 * !!(st->disposition & AV_DISPOSITION_DEFAULT);
                if (type == AVMEDIA_TYPE_VIDEO && qcr != MKTAG('A', 'P', 'I', 'C')
                    && (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
                    score = 1;
                if (score > fileBest) {
                    fileBest = score;
                    fileIndex = int(i);
                }
            }
            if (fileIndex < 0)
                continue;
            fileBest -= 5000000 * !!(in.Ctx->streams[fileIndex]->disposition & AV_DISPOSITION_DEFAULT);
            if (fileBest > best) {
                best = fileBest;
                bestStream = {f, fileIndex};
            }
        }
        if (bestStream.first >= 0)
            chosen.push_back(bestStream);
    }
    return chosen;
}

// The streams of the "-map" options in their order: "[-]file[:spec][?]".
bool MappedStreams(const TTranscodeTask& task, const QStringList& maps, std::vector<std::pair<int, int>>& chosen,
                   QString& error)
{
    for (const QString& map : maps) {
        QString text = map;
        const bool negative = text.startsWith(QLatin1Char('-'));
        if (negative)
            text.remove(0, 1);
        const bool optional = text.endsWith(QLatin1Char('?'));
        if (optional)
            text.chop(1);
        const int colon = text.indexOf(QLatin1Char(':'));
        bool ok = false;
        const int file = (colon < 0 ? text : text.left(colon)).toInt(&ok);
        if (!ok || file < 0 || file >= int(task.Inputs.size())) {
            error = QStringLiteral("Invalid input file index: %1.").arg(colon < 0 ? text : text.left(colon));
            return false;
        }
        const QByteArray spec = colon < 0 ? QByteArray() : text.mid(colon + 1).toUtf8();
        AVFormatContext* ctx = task.Inputs[size_t(file)]->Ctx.get();
        bool any = false;
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            const int match = spec.isEmpty() ? 1 : avformat_match_stream_specifier(ctx, ctx->streams[i], spec.constData());
            if (match < 0) {
                error = QStringLiteral("Invalid stream specifier: %1").arg(QString::fromUtf8(spec));
                return false;
            }
            if (match == 0)
                continue;
            any = true;
            const std::pair<int, int> stream{file, int(i)};
            if (negative)
                chosen.erase(std::remove(chosen.begin(), chosen.end(), stream), chosen.end());
            else
                chosen.push_back(stream);
        }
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
    if (name == QLatin1String("copy") || stream.Type == AVMEDIA_TYPE_SUBTITLE || stream.Type == AVMEDIA_TYPE_DATA
        || stream.Type == AVMEDIA_TYPE_ATTACHMENT) {
        stream.Copy = true;
        return true;
    }
    if (name.isEmpty()) {
        const AVCodecID id = av_guess_codec(plan.Ctx->oformat, nullptr, plan.Ctx->url, nullptr, stream.Type);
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
    stream.Encoder = avcodec_find_encoder_by_name(n.constData());
    if (!stream.Encoder)
        if (const AVCodecDescriptor* desc = avcodec_descriptor_get_by_name(n.constData()))
            stream.Encoder = avcodec_find_encoder(desc->id);
    if (!stream.Encoder) {
        error = QStringLiteral("Unknown encoder '%1'").arg(name);
        return false;
    }
    if (stream.Encoder->type != stream.Type) {
        error = QStringLiteral("Invalid encoder type '%1'").arg(name);
        return false;
    }
    return true;
}

// Reads each per-stream option once, so a bad specifier or value fails here and not in the run.
bool CheckStreamOptions(TOutputPlan& plan, AVStream* st, QString& error)
{
    for (const char* name : {"filter", "r", "s", "pix_fmt", "q", "ar", "ac", "frames", "fps_mode"}) {
        QString value;
        if (!plan.Options.StreamValue(name, plan.Ctx.get(), st, value, error))
            return false;
    }
    return true;
}

}  // namespace

bool OpenTranscodeInput(TTranscodeInput& input, const QString& path, const QString& optionsText, QString& error)
{
    input.Path = path;
    if (!ParseInputOptions(optionsText, input.Options, error))
        return false;
    const AVInputFormat* forced = nullptr;
    if (!input.Options.Format.isEmpty()) {
        const QByteArray name = input.Options.Format.toUtf8();
        forced = av_find_input_format(name.constData());
        if (!forced) {
            error = QStringLiteral("Unknown input format: '%1'").arg(input.Options.Format);
            return false;
        }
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
    const int found = avformat_find_stream_info(input.Ctx.get(), nullptr);
    if (found < 0) {
        error = QStringLiteral("Reading the streams of \"%1\": %2 (FFmpeg code %3)")
                    .arg(FileNameForDisplay(path), QString::fromStdString(ff::ErrorText(found)))
                    .arg(found);
        input.Ctx.reset();
        return false;
    }
    return true;
}

bool PlanTranscodeOutput(TTranscodeTask& task, const QString& path, QIODevice* device, const QString& optionsText,
                         QString& error)
{
    auto plan = std::make_unique<TOutputPlan>();
    plan->Path = device ? path : AbsoluteFileName(path);
    plan->Device = device;
    QString note;
    plan->Args = ApplyHardwareFallback(SplitCommandLine(optionsText), &note);
    if (!note.isEmpty())
        qInfo().noquote() << note;
    if (!ParseOutputOptions(plan->Args, plan->Options, error))
        return false;

    const QByteArray name = FileNameToBytes(plan->Path);
    const QByteArray format = plan->Options.Format.toUtf8();
    AVFormatContext* ctx = nullptr;
    avformat_alloc_output_context2(&ctx, nullptr, format.isEmpty() ? nullptr : format.constData(), name.constData());
    if (!ctx) {
        error = format.isEmpty()
                    ? QStringLiteral("Unable to find a suitable output format for '%1'").arg(FileNameForDisplay(path))
                    : QStringLiteral("Requested output format '%1' is not a suitable output format")
                          .arg(plan->Options.Format);
        return false;
    }
    plan->Ctx.reset(ctx);
    ctx->protocol_whitelist = av_strdup("file");

    std::vector<std::pair<int, int>> sources;
    if (plan->Options.Maps.isEmpty())
        sources = AutomaticStreams(task, plan->Options, ctx->oformat, name);
    else if (!MappedStreams(task, plan->Options.Maps, sources, error))
        return false;
    if (sources.empty()) {
        error = QStringLiteral("Output file does not contain any stream");
        return false;
    }
    for (const auto& [input, index] : sources) {
        TStreamPlan stream;
        stream.Input = input;
        stream.Stream = index;
        stream.Type = task.Inputs[size_t(input)]->Ctx->streams[index]->codecpar->codec_type;
        AVStream* st = avformat_new_stream(ctx, nullptr);
        if (!st) {
            error = QStringLiteral("Creating an output stream: out of memory");
            return false;
        }
        st->codecpar->codec_type = stream.Type;
        if (!ChooseEncoder(*plan, st, stream, error) || !CheckStreamOptions(*plan, st, error))
            return false;
        plan->Streams.push_back(stream);
    }
    task.Output = std::move(plan);
    return true;
}
