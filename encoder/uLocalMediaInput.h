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
// must be in the list. Nested opens stay on local files and on the same list.
int OpenLocalMediaInput(const QString& path, ff::InputFormat& input, const AVInputFormat* forced,
                        const QByteArray& allowedFormats);

// FFmpeg's result code: 0 and the opened input, or a negative error and input left empty.
int OpenLocalMediaInput(const QString& path, ff::InputFormat& input);
