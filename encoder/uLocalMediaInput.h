#pragma once
// Opens media that came from outside (downloads, dropped files, other programs' requests) as one
// local file and nothing else: the path is made absolute behind a "file:" prefix, the file
// protocol is the only one allowed, and only demuxers that read a single self-contained file
// may take it. A playlist, manifest or concat list therefore fails to open instead of pulling
// other local files or network addresses into the result, whatever the file's name says.

#include "FFmpegHolders.h"

#include <QString>

// The demuxers allowed ("format_whitelist").
extern const char* const kLocalMediaFormats;

// As the opener below, with the caller's list of allowed demuxers (names joined with ",", as
// FFmpeg's "format_whitelist") and, when forced is not null, that demuxer instead of probing; it
// must be in the list. Nested opens stay on local files and on the same list. options (may be
// null): the caller's demuxer options; the whitelists are added to it.
int OpenLocalMediaInput(const QString& path, ff::InputFormat& input, const AVInputFormat* forced,
                        const QByteArray& allowedFormats, AVDictionary** options = nullptr);

// FFmpeg's result code: 0 and the opened input, or a negative error and input left empty.
int OpenLocalMediaInput(const QString& path, ff::InputFormat& input);

// The same through a demuxer the caller names (a raw stream, PCM samples), with the caller's
// demuxer options (may be null; the whitelists are added to it). The named demuxer is the only
// one allowed, and one that reads other files or addresses (concat, playlists, manifests, image
// patterns) is refused. Without a format this is the call above.
int OpenLocalMediaInput(const QString& path, ff::InputFormat& input, const AVInputFormat* format,
                        AVDictionary** options = nullptr);

// Opens a context whose I/O the caller attached (ctx->pb) under the same demuxer rule; nested
// opens may reach local files only. Frees ctx and nulls it on failure, as avformat_open_input.
int OpenLocalMediaStream(AVFormatContext*& ctx, const AVInputFormat* format = nullptr);

// Why an existing file was refused, from its first bytes alone ("... is not a single media file
// but Virtual concatenation script (concat): refused"); '' when it is no refused kind of file.
QString LocalMediaRefusal(const QString& path);

// A sentence for the user when an outside file could not be opened: missing, refused (as above),
// or FFmpeg's reason (code).
QString LocalMediaOpenError(const QString& path, int code = AVERROR_INVALIDDATA);

// An operation's own failure text, followed by the refusal when the file was refused.
QString WithLocalMediaRefusal(const QString& text, const QString& path);
