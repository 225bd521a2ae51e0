// H.264 encoding of decoded pictures: one at a time into packets, a whole list into packets
// filed by picture, or a whole list into an MP4 timed like an existing video stream. libx264
// runs with "tune" "zerolatency" so that each picture's packet comes back in its own call.

#include "uTFFmpegRemuxer.h"

#include "FileNameBytes.h"
#include "uLocalMediaInput.h"
#include "uMuxerOutput.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <map>

namespace {

// Encodes pictures through a shared set of rate settings and a shared way of wrapping a picture's
// buffer as a frame. YUV2H264Packet keeps its encoder open between calls in a pointer the caller
// holds, to be released with FreeH264Encoder. Encode2H264Packets and EncodeYUVP2MP4To open their
// own encoder, send the pictures in list order, draining after each one, and finish with a null
// frame to get what is left. The pts put on a frame is the thread through all of it: a list index
// in one path, a time in source stream ticks in the other.
constexpr int64_t kBitRate = 8000000;

// The encoder settings the three paths share; the picture geometry and time base are the caller's.
void ApplyEncoderSettings(AVCodecContext* ctx, int gopSize)
{
    // Has to run before avcodec_open2, which reads these fields. A gopSize of 1 makes each picture
    // a key frame.
    ctx->gop_size = gopSize;
    // Without B-frames packets leave in the order the pictures went in, so dts need not differ
    // from pts.
    ctx->max_b_frames = 0;
    ctx->bit_rate = kBitRate;
    ctx->rc_max_rate = kBitRate;
    // Two seconds at the peak rate: 2 * 8000000 = 16000000 bits, which still fits an int.
    ctx->rc_buffer_size = int(2 * kBitRate);
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // "tune" is a private option of the encoder, not a field of the context. The result is
    // ignored, so an encoder that has no such option is still opened.
    if (ctx->priv_data)
        av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
}

// An open encoder for pictures of that size and format at 25 per second; nullptr on failure.
ff::CodecContext OpenPictureEncoder(AVCodecID codecId, int width, int height, AVPixelFormat format,
                                    int colourRange, int gopSize)
{
    const AVCodec* codec = avcodec_find_encoder(codecId);
    if (!codec || width <= 0 || height <= 0)
        return nullptr;
    ff::CodecContext ctx(avcodec_alloc_context3(codec));
    if (!ctx)
        return nullptr;
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = format;
    ctx->color_range = AVColorRange(colourRange);
    // A pts counts 1/25 s, so picture 50 stands at two seconds.
    ctx->time_base = AVRational{1, 25};
    ctx->framerate = AVRational{25, 1};
    ApplyEncoderSettings(ctx.get(), gopSize);
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return nullptr;
    return ctx;
}

// A frame that points into the picture's packed buffer (no copy); nullptr when it doesn't fit.
ff::Frame PictureFrame(const TYUVFrame& picture, AVPixelFormat format, int64_t pts)
{
    if (!picture.ptr || picture.width <= 0 || picture.height <= 0)
        return nullptr;
    // Alignment 1 means rows and planes follow each other without padding: 1920 x 1080 in 4:2:0
    // needs 1920 * 1080 * 3 / 2 = 3110400 bytes. An invalid format gives a negative size and is
    // turned away by the same test as a short buffer.
    const int needed = av_image_get_buffer_size(format, picture.width, picture.height, 1);
    if (needed <= 0 || needed > picture.ptrSize)
        return nullptr;
    // The frame gets no reference-counted buffer, so avcodec_send_frame copies the pixels if it
    // has to keep them. The picture's memory must stay valid until that call returns, not longer.
    ff::Frame frame(av_frame_alloc());
    if (!frame)
        return nullptr;
    frame->format = format;
    frame->width = picture.width;
    frame->height = picture.height;
    frame->pts = pts;
    if (av_image_fill_arrays(frame->data, frame->linesize, picture.ptr, format, picture.width, picture.height, 1) < 0)
        return nullptr;
    return frame;
}

// Timing and position come from the source picture, flags and bytes from the encoder. pkt_dts is
// left to the caller, because the two callers take it from different places.
void FillPacket(TEncodedPacket& out, const TYUVFrame& picture, const AVPacket* packet)
{
    out.display_picture_number = picture.dpn;
    out.pkt_pts = picture.pkt_pts;
    out.pkt_duration = picture.pkt_duration;
    out.pkt_pos = picture.pkt_pos;
    out.pkt_size = picture.pkt_size;
    out.flags = packet->flags;
    out.Allocate(packet->data, packet->size);
}

// Both formats have the same plane layout and differ only in colour range, so either can be sent
// to an encoder opened as YUV420P.
bool IsYuv420(int format)
{
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

}  // namespace

// The J formats are full range and the other listed ones count as limited range. Anything else,
// including the -1 of an unknown format, is unspecified.
int TFFmpegRemuxer::GetColorRangeFromPixFmt(int pixFmt)
{
    switch (pixFmt) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
        return AVCOL_RANGE_JPEG;
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_GRAY8:
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_NV21:
    case AV_PIX_FMT_GRAY10BE:
    case AV_PIX_FMT_GRAY10LE:
        return AVCOL_RANGE_MPEG;
    default:
        return AVCOL_RANGE_UNSPECIFIED;
    }
}

// On success the caller owns the context. The pointer is overwritten at once, so an encoder it
// already holds must be freed first. The GOP size of 1 makes each picture decodable on its own.
bool TFFmpegRemuxer::InitH264Encoder(const TYUVFrame& oYUVFrame, int codecID, AVCodecContext*& ptrCodecCtx)
{
    ptrCodecCtx = nullptr;
    if (!m_Loaded)
        return false;
    ff::CodecContext ctx = OpenPictureEncoder(AVCodecID(codecID), oYUVFrame.width, oYUVFrame.height,
                                              AVPixelFormat(oYUVFrame.format),
                                              GetColorRangeFromPixFmt(oYUVFrame.format), 1);
    if (!ctx)
        return false;
    ptrCodecCtx = ctx.release();
    return true;
}

// Leaves the pointer null, which makes YUV2H264Packet open a new encoder on its next call; calling
// this again does nothing.
void TFFmpegRemuxer::FreeH264Encoder(AVCodecContext*& ptrCodecCtx)
{
    if (ptrCodecCtx)
        avcodec_free_context(&ptrCodecCtx);
    ptrCodecCtx = nullptr;
}

// The result tells whether the picture was accepted by the encoder. codecID is looked at only when
// an encoder has to be opened.
bool TFFmpegRemuxer::YUV2H264Packet(const TYUVFrame& oYUVFrame, TEncodedPacket& oPacket, int codecID, int idx,
                                    AVCodecContext*& ptrCodecCtx)
{
    // An open encoder cannot change its geometry: going from 1280 x 720 to 1920 x 1080 frees it
    // here and the next step opens another.
    if (ptrCodecCtx && (ptrCodecCtx->width != oYUVFrame.width || ptrCodecCtx->height != oYUVFrame.height ||
                        ptrCodecCtx->pix_fmt != oYUVFrame.format))
        FreeH264Encoder(ptrCodecCtx);
    if (!ptrCodecCtx && !InitH264Encoder(oYUVFrame, codecID, ptrCodecCtx))
        return false;
    ff::Frame frame = PictureFrame(oYUVFrame, AVPixelFormat(oYUVFrame.format), idx);
    if (!frame || avcodec_send_frame(ptrCodecCtx, frame.get()) < 0)
        return false;
    ff::Packet packet = ff::MakePacket();
    // A negative result is the normal end of the loop: the encoder wants another picture before it
    // gives more.
    while (avcodec_receive_packet(ptrCodecCtx, packet.get()) >= 0) {
        FillPacket(oPacket, oYUVFrame, packet.get());
        oPacket.pkt_dts = oYUVFrame.pkt_dts;
        av_packet_unref(packet.get());
    }
    return true;
}

// The first picture sets size and colour range for the list. False can come with packets filed,
// since those of the pictures before the failing one are kept.
bool TFFmpegRemuxer::Encode2H264Packets(const std::vector<TYUVFrame*>& aYUVFrames, TEncodedPackets& H264Packets,
                                        int GOPSize)
{
    H264Packets.Clear();
    if (!m_Loaded || aYUVFrames.empty() || !aYUVFrames[0])
        return false;
    const TYUVFrame& first = *aYUVFrames[0];
    ff::CodecContext ctx = OpenPictureEncoder(AV_CODEC_ID_H264, first.width, first.height, AV_PIX_FMT_YUV420P,
                                              GetColorRangeFromPixFmt(first.format), GOPSize > 0 ? GOPSize : 1);
    if (!ctx)
        return false;

    // The encoder may hand a packet back after later pictures were sent: each packet is filed
    // under the picture its pts names (picture i is stamped i).
    ff::Packet packet = ff::MakePacket();
    bool complete = true;
    auto drain = [&]() {
        while (avcodec_receive_packet(ctx.get(), packet.get()) >= 0) {
            const int64_t i = packet->pts;
            // The range test also drops a packet without a pts, as AV_NOPTS_VALUE is negative.
            if (i >= 0 && i < int64_t(aYUVFrames.size()) && aYUVFrames[size_t(i)]) {
                const TYUVFrame& picture = *aYUVFrames[size_t(i)];
                // The pts is the place in the list, the key is the picture's own number: place 3
                // with dpn 120 is filed under 120.
                TEncodedPacket* out = H264Packets.Add(picture.dpn);
                FillPacket(*out, picture, packet.get());
                out->pkt_dts = packet->dts;
            }
            av_packet_unref(packet.get());
        }
    };
    for (size_t i = 0; i < aYUVFrames.size(); ++i) {
        const TYUVFrame* picture = aYUVFrames[i];
        if (!picture || picture->width != first.width || picture->height != first.height ||
            !IsYuv420(picture->format)) {
            // Leaves the loop instead of the method so that the flush below still runs: with a
            // null at index 3, pictures 0 to 2 keep their packets.
            complete = false;
            break;
        }
        ff::Frame frame = PictureFrame(*picture, AV_PIX_FMT_YUV420P, int64_t(i));
        if (!frame || avcodec_send_frame(ctx.get(), frame.get()) < 0) {
            complete = false;
            break;
        }
        drain();
    }
    // A null frame switches the encoder to draining; it takes no more pictures afterwards.
    avcodec_send_frame(ctx.get(), nullptr);
    drain();
    return complete;
}

bool TFFmpegRemuxer::EncodeYUVP2MP4(const std::vector<TYUVFrame*>& aYUVFrames, TEncodedPackets&,
                                    const QString& InputFile, const QString& ForceFormat, const QString& OutputFile,
                                    int GOPSize)
{
    return EncodeYUVP2MP4To(aYUVFrames, InputFile, ForceFormat, &OutputFile, nullptr, GOPSize);
}

bool TFFmpegRemuxer::EncodeYUVP2MP4(const std::vector<TYUVFrame*>& aYUVFrames, TEncodedPackets&,
                                    const QString& InputFile, const QString& ForceFormat, TMemoryStream& ms,
                                    int GOPSize)
{
    return EncodeYUVP2MP4To(aYUVFrames, InputFile, ForceFormat, nullptr, &ms, GOPSize);
}

// Exactly one of OutputFile and ms must be non-null. Failures are thrown as ERemuxError, so there
// is no false result. The input only supplies stream parameters; none of its packets are copied.
bool TFFmpegRemuxer::EncodeYUVP2MP4To(const std::vector<TYUVFrame*>& aYUVFrames, const QString& InputFile,
                                      const QString& ForceFormat, const QString* OutputFile, TMemoryStream* ms,
                                      int GOPSize)
{
    RequireLoaded();
    const AVInputFormat* demuxer = nullptr;
    // With an empty or unknown name the demuxer stays null and the format is probed.
    if (!ForceFormat.isEmpty())
        demuxer = av_find_input_format(ForceFormat.toUtf8().constData());
    ff::InputFormat input;
    if (OpenLocalMediaInput(InputFile, input, demuxer) < 0)
        throw ERemuxError(WithLocalMediaRefusal(QStringLiteral("Failed to open input file"), InputFile));
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        throw ERemuxError("Failed to find stream info");
    const int videoIndex = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoIndex < 0)
        throw ERemuxError("No video stream found");
    const AVStream* inStream = input->streams[videoIndex];
    const AVCodecParameters* inPar = inStream->codecpar;

    AVFormatContext* raw = nullptr;
    // A file name lets FFmpeg choose the muxer by extension; a memory stream has no name, so "mp4"
    // is given outright.
    if (OutputFile)
        avformat_alloc_output_context2(&raw, nullptr, nullptr, FileNameToBytes(*OutputFile).constData());
    else
        avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr);
    if (!raw)
        throw ERemuxError("Failed to allocate output context");
    ff::OutputFormat output(raw);

    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec)
        throw ERemuxError("H.264 encoder not found");
    AVStream* outStream = avformat_new_stream(output.get(), nullptr);
    if (!outStream)
        throw ERemuxError("Failed to create output stream");
    // Only a proposal: avformat_write_header may replace the stream's time base, which is why
    // packets are rescaled later.
    outStream->time_base = inStream->time_base;
    outStream->avg_frame_rate = inStream->avg_frame_rate;
    outStream->r_frame_rate = inStream->r_frame_rate;

    ff::CodecContext enc(avcodec_alloc_context3(codec));
    if (!enc)
        throw ERemuxError("Failed to allocate encoder context");
    // Size, timing and colour come from the source; codec, tag and extradata are the encoder's,
    // whatever the source was coded with.
    enc->width = inPar->width;
    enc->height = inPar->height;
    enc->sample_aspect_ratio = inPar->sample_aspect_ratio;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    // A full range source keeps its range here although pix_fmt is plain YUV420P.
    enc->color_range = AVColorRange(GetColorRangeFromPixFmt(inPar->format));
    enc->color_primaries = inPar->color_primaries;
    enc->color_trc = inPar->color_trc;
    enc->colorspace = inPar->color_space;
    enc->time_base = inStream->time_base;
    enc->framerate = inStream->avg_frame_rate;
    ApplyEncoderSettings(enc.get(), GOPSize > 0 ? GOPSize : 1);
    // Muxers with this flag want the parameter sets in the file header. It must be set before
    // opening, when the encoder builds its extradata.
    if (output->oformat->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(enc.get(), codec, nullptr) < 0)
        throw ERemuxError("Failed to open encoder");
    // Comes after avcodec_open2 because the extradata copied here does not exist earlier.
    if (avcodec_parameters_from_context(outStream->codecpar, enc.get()) < 0)
        throw ERemuxError("Failed to copy encoder parameters to stream");
    // Zero lets the muxer pick the tag that suits its container.
    outStream->codecpar->codec_tag = 0;

    ff::IOContext io;
    if (ms) {
        ms->SetPosition(0);
        io = AttachStream(output.get(), *ms, true);
    } else if (OpenMuxerFile(output.get(), *OutputFile) < 0) {
        throw ERemuxError("Failed to open output file");
    }
    if (avformat_write_header(output.get(), nullptr) < 0)
        throw ERemuxError("Failed to write header");

    double fps = av_q2d(inStream->r_frame_rate);
    if (fps <= 0)
        fps = av_q2d(inStream->avg_frame_rate);
    int64_t ticks = fps > 0 ? GetTicksPerFrame(enc->time_base.den, fps) : 1;
    // At least one tick keeps stamps rising. With 512 ticks, pictures 0, 1 and 2 get pts 0, 512
    // and 1024; with zero they would all share pts 0.
    if (ticks <= 0)
        ticks = 1;

    ff::Packet packet = ff::MakePacket();
    // Stamps stay the encoder's (pts = dts without B-frames) and so do its key flags.
    auto drain = [&]() {
        while (avcodec_receive_packet(enc.get(), packet.get()) >= 0) {
            packet->stream_index = outStream->index;
            // Set before the rescaling, since ticks are in the encoder's time base and must be
            // converted along with pts and dts.
            packet->duration = ticks;
            av_packet_rescale_ts(packet.get(), enc->time_base, outStream->time_base);
            if (av_interleaved_write_frame(output.get(), packet.get()) < 0)
                throw ERemuxError("Failed to write packet");
            av_packet_unref(packet.get());
        }
    };
    for (size_t i = 0; i < aYUVFrames.size(); ++i) {
        const TYUVFrame* picture = aYUVFrames[i];
        ff::Frame frame;
        // A null picture, another size or format, or a short buffer all leave the frame null, and
        // the one check below ends the whole job.
        if (picture && picture->width == enc->width && picture->height == enc->height && IsYuv420(picture->format))
            frame = PictureFrame(*picture, AV_PIX_FMT_YUV420P, int64_t(i) * ticks);
        if (!frame)
            throw ERemuxError("Failed to fill frame");
        if (avcodec_send_frame(enc.get(), frame.get()) < 0)
            throw ERemuxError("Failed to send frame");
        drain();
    }
    // The pictures the encoder still holds, the trailer and the last buffered bytes belong to
    // the file as much as the first packet.
    if (avcodec_send_frame(enc.get(), nullptr) < 0)
        throw ERemuxError("Failed to flush encoder");
    drain();
    // io is set only for the memory stream. The trailer goes through the same buffer, so it is
    // written before the flush, and io->error is read last to catch a failure in those final
    // bytes.
    if (io) {
        const bool trailer = av_write_trailer(output.get()) >= 0;
        avio_flush(io.get());
        if (!trailer || io->error < 0)
            throw ERemuxError("Failed to write trailer");
    } else if (!FinishMuxerFile(output.get())) {
        throw ERemuxError("Failed to write trailer");
    }
    return true;
}
