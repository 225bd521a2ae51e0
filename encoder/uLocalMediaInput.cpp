// Opening outside media as a single local file.
#include "uLocalMediaInput.h"

#include "FileNameBytes.h"
#include "uCommonLibs.h"

#include <QFileInfo>

extern "C" {
#include <libavutil/avstring.h>
}

#include <cstring>

// Raw H.264 and HEVC streams are single files too: downloads may arrive as elementary streams.
// Program streams, DAV, ASF, MXF, DV and NUT are what recorders and older evidence exports bring.
const char* const kLocalMediaFormats = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,ogg,mp3,aac,flac,wav,flv,mpegts,avi,"
                                       "ac3,eac3,srt,webvtt,ass,h264,hevc,mpeg,mpegvideo,m4v,asf,mxf,dv,nut,ivf,"
                                       "aiff,w64,caf,amr,wv,mjpeg,yuv4mpegpipe,dhav";

namespace {

// Demuxers that read further files or addresses named inside the input.
bool ReachesBeyondItsFile(const AVInputFormat* format)
{
    static const char* const kReaching[] = {"concat", "hls", "dash", "imf", "image2", "sdp", "rtsp", "rtp",
                                            "avisynth", "vapoursynth"};
    for (const char* name : kReaching)
        if (std::strcmp(format->name, name) == 0)
            return true;
    return false;
}

// The whitelists on the options the open takes: the allowed demuxers, by default the named one
// alone or else the local list; false when the named demuxer is refused.
bool SetWhitelists(AVDictionary** options, const AVInputFormat* format, const char* allowed = nullptr)
{
    if (format && ReachesBeyondItsFile(format))
        return false;
    av_dict_set(options, "protocol_whitelist", "file", 0);
    av_dict_set(options, "format_whitelist", allowed ? allowed : format ? format->name : kLocalMediaFormats, 0);
    return true;
}

// The file's URL for FFmpeg: its absolute path in the name's own bytes, which need not be UTF-8.
QByteArray LocalFileUrl(const QString& path)
{
    return "file:" + FileNameToBytes(AbsoluteFileName(path));
}

// The file's name as a person reads it.
QString ShownName(const QString& path)
{
    return FileNameForDisplay(QFileInfo(path).fileName());
}

int OpenWithWhitelists(const QString& path, ff::InputFormat& input, const AVInputFormat* format,
                       AVDictionary** options, const char* allowed)
{
    input.reset();
    if (path.trimmed().isEmpty())
        return AVERROR(ENOENT);
    const QByteArray url = LocalFileUrl(path);
    ff::Dictionary own;
    AVDictionary** dict = options ? options : &own;
    if (!SetWhitelists(dict, format, allowed))
        return AVERROR(EPERM);
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx)
        return AVERROR(ENOMEM);
    // Frees ctx itself on failure.
    const int opened = avformat_open_input(&ctx, url.constData(), format, dict);
    if (opened < 0)
        return opened;
    input.reset(ctx);
    return 0;
}

}  // namespace

int OpenLocalMediaInput(const QString& path, ff::InputFormat& input)
{
    return OpenLocalMediaInput(path, input, nullptr, nullptr);
}

int OpenLocalMediaInput(const QString& path, ff::InputFormat& input, const AVInputFormat* format,
                        AVDictionary** options)
{
    return OpenWithWhitelists(path, input, format, options, nullptr);
}

int OpenLocalMediaInput(const QString& path, ff::InputFormat& input, const AVInputFormat* forced,
                        const QByteArray& allowedFormats, AVDictionary** options)
{
    return OpenWithWhitelists(path, input, forced, options, allowedFormats.constData());
}

int OpenLocalMediaStream(AVFormatContext*& ctx, const AVInputFormat* format)
{
    ff::Dictionary options;
    if (!SetWhitelists(&options, format)) {
        avformat_free_context(ctx);  // leaves the caller's I/O context alone
        ctx = nullptr;
        return AVERROR(EPERM);
    }
    return avformat_open_input(&ctx, nullptr, format, &options);
}

QString LocalMediaRefusal(const QString& path)
{
    if (!RegularFileExists(path))
        return {};
    // What the file really is, from its first bytes alone: nothing it names is opened.
    const QByteArray url = LocalFileUrl(path);
    AVIOContext* io = nullptr;
    ff::Dictionary options;
    options.Set("protocol_whitelist", "file");
    if (avio_open2(&io, url.constData(), AVIO_FLAG_READ, nullptr, &options) < 0)
        return {};
    const AVInputFormat* probed = nullptr;
    av_probe_input_buffer2(io, &probed, url.constData(), nullptr, 0, 0);
    avio_closep(&io);
    if (!probed || av_match_list(probed->name, kLocalMediaFormats, ',') > 0)
        return {};
    return QStringLiteral("\"%1\" is not a single media file but %2 (%3): refused")
        .arg(ShownName(path), QString::fromUtf8(probed->long_name ? probed->long_name : probed->name),
             QString::fromUtf8(probed->name));
}

QString LocalMediaOpenError(const QString& path, int code)
{
    if (!RegularFileExists(path))
        return QStringLiteral("Cannot open \"%1\": no such file").arg(ShownName(path));
    const QString refusal = LocalMediaRefusal(path);
    if (!refusal.isEmpty())
        return refusal;
    return QStringLiteral("Cannot open \"%1\" as media: %2")
        .arg(ShownName(path), QString::fromStdString(ff::ErrorText(code)));
}

QString WithLocalMediaRefusal(const QString& text, const QString& path)
{
    const QString refusal = LocalMediaRefusal(path);
    return refusal.isEmpty() ? text : text + QStringLiteral(": ") + refusal;
}
