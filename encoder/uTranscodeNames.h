#pragma once
// The name tables of the whole-recording transcodes: containers, video and audio codecs, input
// pixel formats and the pixel format each encoder is fed. Names are trimmed and compared in lower
// case. The "whole" lookups match whole names only; the "Like" lookups of EncodeFramesEx try a
// whole name first and only then the first table entry that the name contains.

#include <QString>

#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

// Muxer name for a container name ("mkv" -> "matroska"); unknown names pass through.
QString OutputFormatNameFor(const QString& container);

// Video codec id by whole name; withHevc adds "hevc" (EncodeFramesNoPTSCalc's table).
AVCodecID VideoCodecIdFor(const QString& name, bool withHevc = false);
// EncodeFramesEx's form: "h264"/"libx264"/"libopenh264" and "hevc"/"h265"/"libx265" included.
AVCodecID VideoCodecIdLike(const QString& name);
// True when the name (any case) contains the name of a compressed video codec.
bool IsEncodedVideoName(const QString& name);

// Input pixel format by whole name; AV_PIX_FMT_NONE when unknown. "rgb24", "bgr24", "bmp" and
// their kin mean bottom-up BGR24, as bitmaps are stored.
AVPixelFormat InputPixelFormatFor(const QString& name);
// EncodeFramesEx's form (16-bit, Y800 and Bayer names left out of the containment pass).
AVPixelFormat InputPixelFormatLike(const QString& name);

// Pixel format an encoder of that codec name is fed for input format F. narrowPacked422 leaves
// YUV422P10LE out of the formats that give "huffyuv"/"utvideo" YUV422P (EncodeFramesEx).
AVPixelFormat EncoderPixelFormatFor(const QString& codecName, AVPixelFormat F, bool narrowPacked422 = false);
bool IsFFV1NativeFormat(AVPixelFormat F);
// Stored bottom-up with rows padded as bitmaps are: BGR24, BGRA, BGR0.
bool IsBottomUpFormat(AVPixelFormat F);
// Row stride of a bottom-up format: BGR24 rows padded to 4 bytes, 4-byte formats unpadded.
int BottomUpStride(AVPixelFormat F, int width);

// Reads the buffer as padded BGR24 rows and samples every 32nd pixel of every 32nd row; true
// when more than 95 % of the sampled pixels are white. Rows beyond size bytes are not sampled.
bool IsMostlyWhite(const uint8_t* buffer, int64_t size, int width, int height);

// Audio codec id by whole name; any other name gives PCM s16le.
AVCodecID AudioCodecIdFor(const QString& name);
// The sample format the table asks of that codec's encoder.
AVSampleFormat AudioSampleFormatFor(AVCodecID id);
