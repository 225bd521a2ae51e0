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

// FFmpeg's result code: 0 and the opened input, or a negative error and input left empty.
int OpenLocalMediaInput(const QString& path, ff::InputFormat& input);
