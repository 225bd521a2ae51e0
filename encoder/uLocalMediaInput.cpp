// Opening outside media as a single local file.
#include "uLocalMediaInput.h"

#include "FileNameBytes.h"
#include "MountInfo.h"

// Raw H.264 and HEVC streams are single files too: downloads may arrive as elementary streams.
const char* const kLocalMediaFormats = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,ogg,mp3,aac,flac,wav,flv,mpegts,avi,"
                                       "ac3,eac3,srt,webvtt,ass,h264,hevc";

int OpenLocalMediaInput(const QString& path, ff::InputFormat& input)
{
    return OpenLocalMediaInput(path, input, nullptr, QByteArray(kLocalMediaFormats));
}

int OpenLocalMediaInput(const QString& path, ff::InputFormat& input, const AVInputFormat* forced,
                        const QByteArray& allowedFormats)
{
    input.reset();
    if (path.trimmed().isEmpty())
        return AVERROR(ENOENT);
    // The name's own bytes: evidence names that are not UTF-8 open as they are.
    const QByteArray url = "file:" + FileNameToBytes(platform::AbsolutePath(path));
    ff::Dictionary options;
    options.Set("protocol_whitelist", "file");
    options.Set("format_whitelist", allowedFormats.constData());
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx)
        return AVERROR(ENOMEM);
    // Frees ctx itself on failure.
    const int opened = avformat_open_input(&ctx, url.constData(), forced, &options);
    if (opened < 0)
        return opened;
    input.reset(ctx);
    return 0;
}
