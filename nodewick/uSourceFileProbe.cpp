// Probing a media file that becomes a source: the open, the file-information text and the first
// picture.
#include "uSourceFile.h"

#include "FFmpegHolders.h"
#include "FFmpegLog.h"
#include "uCommonLibs.h"
#include "uLocalMediaInput.h"
#include "uYUVHandler.h"

#include <cmath>
#include <cstring>

namespace {

const QString kLineEnd = QStringLiteral("\r\n");

// How far into the video the first picture is looked for.
constexpr double kFirstPictureSeconds = 10.0;

// Demuxers that read further files or addresses named inside the input. IMF compositions name
// their essence files as the others do.
bool ReadsWhatTheInputNames(const AVInputFormat* format)
{
    static const char* const kNames[] = {"concat", "hls", "dash", "sdp", "rtp", "rtsp", "image2", "lavfi", "imf"};
    for (const char* name : kNames)
        if (std::strcmp(format->name, name) == 0)
            return true;
    // Devices and network listeners open no file of their own.
    return (format->flags & AVFMT_NOFILE) != 0;
}

// Something to show: a stream of a known codec, a video stream with its size. A raw demuxer
// forced onto any other file "opens" it, with nothing known.
bool HasKnownStream(const AVFormatContext* ctx)
{
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVCodecParameters* par = ctx->streams[i]->codecpar;
        if (par->codec_id == AV_CODEC_ID_NONE)
            continue;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO || (par->width > 0 && par->height > 0))
            return true;
    }
    return false;
}

bool OpenSource(const QString& path, const AVInputFormat* forced, ff::InputFormat& input)
{
    if (OpenLocalMediaInput(path, input, forced, SourceDemuxers()) < 0)
        return false;
    if (avformat_find_stream_info(input.get(), nullptr) < 0 || !HasKnownStream(input.get())) {
        input.reset();
        return false;
    }
    return true;
}

QImage BlackPicture()
{
    QImage picture(1, 1, QImage::Format_BGR888);
    picture.fill(Qt::black);
    return picture;
}

// The packet's time in seconds; NaN when it carries none.
double PacketSeconds(const AVPacket* packet, AVRational timeBase)
{
    const int64_t stamp = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    return stamp == AV_NOPTS_VALUE ? std::nan("") : double(stamp) * av_q2d(timeBase);
}

bool Convert(const AVFrame* frame, QImage& picture)
{
    TAVPicture planes;
    for (int i = 0; i < AV_NUM_DATA_POINTERS && i < 8; ++i) {
        planes.data[i] = frame->data[i];
        planes.linesize[i] = frame->linesize[i];
    }
    TYUVHandler handler(-1);
    return handler.Picture2Bitmap(planes, AVPixelFormat(frame->format), frame->width, frame->height, picture);
}

// The first picture of the best video stream, decoded from at most the first 10 s of its packets
// (never the whole file); a null image when there is none.
QImage FirstPicture(AVFormatContext* ctx)
{
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec)
        return {};
    AVStream* stream = ctx->streams[index];
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (int(i) != index)
            ctx->streams[i]->discard = AVDISCARD_ALL;
    ff::CodecContext decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0
        || avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return {};
    // Packets without stamps count by the stream's frame rate (25 when it has none).
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    const double packetSeconds = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 1.0 / 25;

    ff::Packet packet = ff::MakePacket();
    ff::Frame frame = ff::MakeFrame();
    QImage picture;
    auto received = [&] {
        return avcodec_receive_frame(decoder.get(), frame.get()) == 0 && Convert(frame.get(), picture);
    };
    double first = std::nan("");
    double unstamped = 0;
    while (av_read_frame(ctx, packet.get()) >= 0) {
        if (packet->stream_index != index) {
            av_packet_unref(packet.get());
            continue;
        }
        const double seconds = PacketSeconds(packet.get(), stream->time_base);
        if (std::isnan(seconds))
            unstamped += packetSeconds;
        else if (std::isnan(first))
            first = seconds;
        const double elapsed = (std::isnan(seconds) || std::isnan(first) ? 0 : seconds - first) + unstamped;
        // A packet the decoder refuses is skipped; the next may decode.
        const int sent = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        if (sent >= 0 && received())
            return picture;
        if (elapsed > kFirstPictureSeconds)
            break;
    }
    // Pictures the decoder still holds back (reordering, delayed output).
    avcodec_send_packet(decoder.get(), nullptr);
    if (received())
        return picture;
    return {};
}

}  // namespace

const QByteArray& SourceDemuxers()
{
    static const QByteArray names = [] {
        QByteArray list;
        void* opaque = nullptr;
        while (const AVInputFormat* format = av_demuxer_iterate(&opaque)) {
            if (ReadsWhatTheInputNames(format))
                continue;
            if (!list.isEmpty())
                list += ',';
            list += format->name;
        }
        return list;
    }();
    return names;
}

QString GetMediaFileInfo(AVFormatContext* ctx, const QString& path)
{
    int64_t size = ctx->pb ? avio_size(ctx->pb) : -1;
    if (size < 0)
        size = GetFileSize64(path);
    QString info = QStringLiteral("File Name: ") + path + kLineEnd;
    info += QStringLiteral("Format Name: ") + QString::fromUtf8(ctx->iformat->name) + kLineEnd;
    info += QStringLiteral("Format Long Name: ") + QString::fromUtf8(ctx->iformat->long_name) + kLineEnd;
    info += QStringLiteral("File Size: ") + QString::number(size) + kLineEnd;

    // FFmpeg's own dump, as ffprobe and ffmpeg print it: later readers parse exactly this form.
    const char* url = ctx->url ? ctx->url : "";
    QByteArray dump;
    {
        TFFmpegLogCapture capture;
        av_dump_format(ctx, 0, url, 0);
        dump = capture.Text();
    }
    // Without the first line, which names the input; a name may itself hold a line break.
    const QByteArray heading = QByteArray("Input #0, ") + ctx->iformat->name + ", from '" + url + "':\n";
    if (dump.startsWith(heading))
        dump.remove(0, heading.size());
    else
        dump.remove(0, dump.indexOf('\n') + 1);
    QStringList lines = QString::fromUtf8(dump).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (const QString& line : lines)
        info += line + kLineEnd;
    return info;
}

bool ProbeMediaFile(const QString& path, QString& forcedFormat, QString& info, QImage& picture)
{
    info.clear();
    forcedFormat.clear();
    ff::InputFormat input;
    if (!OpenSource(path, nullptr, input)) {
        // A raw H.264 stream that probing did not recognise.
        forcedFormat = QStringLiteral("h264");
        if (!OpenSource(path, av_find_input_format("h264"), input))
            return false;
    }
    info = GetMediaFileInfo(input.get(), path);
    picture = FirstPicture(input.get());
    if (picture.isNull())
        picture = BlackPicture();
    return true;
}

bool ProbeDroppedFile(const QString& path, QString& forcedFormat, QString& info, QImage& picture)
{
    const char* const formats[] = {nullptr, "h264", "hevc"};
    for (const char* name : formats) {
        const AVInputFormat* forced = name ? av_find_input_format(name) : nullptr;
        if (name && !forced)
            continue;
        ff::InputFormat input;
        if (!OpenSource(path, forced, input))
            continue;
        const QString text = GetMediaFileInfo(input.get(), path);
        const QImage first = FirstPicture(input.get());
        input.reset();
        // A single picture opens as one; it is no video.
        if (!name && text.contains(QLatin1String("_pipe")))
            return false;
        if (first.isNull())
            continue;
        forcedFormat = QString::fromLatin1(name ? name : "");
        info = text;
        picture = first;
        return true;
    }
    return false;
}
