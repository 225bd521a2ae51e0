#pragma once
// The pieces that the picture-to-video operations share: an output file with one video encoder
// and its stream, and the packet loop that moves the encoder's packets into the file.

#include "FFmpegHolders.h"

#include <QString>

namespace picture_output {

// The encoder settings of one picture encoder; rate is the frame rate as a fraction.
struct TVideoSettings {
    AVCodecID codec = AV_CODEC_ID_H264;
    AVPixelFormat pixelFormat = AV_PIX_FMT_YUV420P;
    int width = 0;
    int height = 0;
    AVRational rate{25, 1};
    int gop = 1;
    int64_t bitRate = 800000;
    bool rateControl = false;  // maximum rate equal to the bit rate, buffer twice
    bool bitExact = false;
};

// An output context for the file: the muxer named, else the one the file name suggests.
// nullptr when there is none.
ff::OutputFormat AllocOutput(const QString& path, const char* muxer = nullptr);

// An encoder context set up from the settings (time base 1 / rate, no B-frames, global headers
// when the output asks for them), not yet open. nullptr when it can't be allocated.
ff::CodecContext AllocVideoEncoder(const AVCodec* codec, const TVideoSettings& settings,
                                   const AVFormatContext* output);

// A new stream of the output carrying the open encoder's parameters and time base (and its
// frame rate as the average rate when withFrameRate). nullptr, or false from CopyParameters,
// on failure.
AVStream* NewStream(AVFormatContext* output);
bool CopyParameters(AVStream* stream, const AVCodecContext* encoder, bool withFrameRate);

// Moves every packet the encoder has ready into the file: stamps converted from the encoder's
// time base to the stream's, a video packet without a duration given one frame. With
// dropPrefixSei, HEVC prefix SEI units are left out of each packet. False when the encoder
// failed or a write failed.
bool WriteReadyPackets(AVCodecContext* encoder, AVFormatContext* output, AVStream* stream, AVPacket* packet,
                       bool dropPrefixSei = false);

// A frame over the caller's picture memory (no copy): packed planes when linesize is 0, else
// one plane with that line size. nullptr when the memory is too small for the picture.
ff::Frame BorrowedPicture(const uint8_t* data, int64_t size, AVPixelFormat format, int width, int height,
                          int linesize = 0);

}  // namespace picture_output
