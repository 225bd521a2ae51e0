#pragma once
// Opening and finishing a muxer's output file so that a failed write is never mistaken for a
// finished file: the trailer's result, the last flush and the close all count. Shared by the
// encoder's whole-file jobs.

#include "FFmpegHolders.h"

#include <QString>

// Opens the output's file for writing unless the muxer has none. FFmpeg's result code.
int OpenMuxerFile(AVFormatContext* output, const QString& path);

// Writes the trailer when writeTrailer is set, flushes and closes the file (unless the muxer
// has none). True only when each of them succeeded and the I/O context saw no error.
bool FinishMuxerFile(AVFormatContext* output, bool writeTrailer = true);

// Bytes the output's I/O context has written so far (0 without one).
int64_t MuxerBytesWritten(const AVFormatContext* output);
