// Opening outside media as a single local file.
#include "uLocalMediaInput.h"

#include <QFileInfo>

// Raw H.264 and HEVC streams are single files too: downloads may arrive as elementary streams.
const char* const kLocalMediaFormats = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,ogg,mp3,aac,flac,wav,flv,mpegts,avi,"
                                       "ac3,eac3,srt,webvtt,ass,h264,hevc";

int OpenLocalMediaInput(const QString& path, ff::InputFormat& input)
{
    input.reset();
    if (path.trimmed().isEmpty())
        return AVERROR(ENOENT);
    const QByteArray url = "file:" + QFileInfo(path).absoluteFilePath().toUtf8();
    ff::Dictionary options;
    options.Set("protocol_whitelist", "file");
    options.Set("format_whitelist", kLocalMediaFormats);
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx)
        return AVERROR(ENOMEM);
    // Frees ctx itself on failure.
    const int opened = avformat_open_input(&ctx, url.constData(), nullptr, &options);
    if (opened < 0)
        return opened;
    input.reset(ctx);
    return 0;
}
