/*
 * Sets up a video encoder beside its output file and drains the encoder's packets into that file.
 * The output context comes first, because AllocVideoEncoder reads the muxer's flags from it. The
 * encoder must be open before CopyParameters, and the file header written before
 * WriteReadyPackets, which relies on the stream's final time base. WriteReadyPackets then serves
 * both after each picture and for the last flush. BorrowedPicture stands apart and wraps raw
 * picture memory as a frame to send.
 */
#include "uPictureOutput.h"

#include "FileNameBytes.h"
#include "uNalUnits.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <cstring>

namespace picture_output {

namespace {

constexpr int kHevcPrefixSei = 39;

// The packet without its HEVC prefix SEI units (they carry the encoder's own notes, not the
// picture). Bytes before the first start code go too; a packet without start codes stays whole.
bool DropPrefixSei(AVPacket* packet)
{
    const uint8_t* data = packet->data;
    const size_t size = size_t(packet->size);
    size_t at = 0, codeSize = 0;
    if (!nal::FindStartCode(data, size, 0, at, codeSize))
        return true;
    nal::TBytes kept;
    kept.reserve(size);
    for (const nal::TUnitSpan& unit : nal::SplitAnnexB(data, size))
        if (nal::HevcType(unit.data[0]) != kHevcPrefixSei)
            nal::AppendAnnexB(kept, unit.data, unit.size);
    // The replacement is complete before the original is released, so a failure leaves the
    // caller's packet as it was. Copying the properties carries over stamps, flags and stream
    // index.
    ff::Packet copy = ff::MakePacket();
    if (!copy || av_new_packet(copy.get(), int(kept.size())) < 0 || av_packet_copy_props(copy.get(), packet) < 0)
        return false;
    // A packet made of prefix SEI units alone becomes an empty one, and kept.data() may then be
    // null.
    if (!kept.empty())
        std::memcpy(copy->data, kept.data(), kept.size());
    // av_packet_move_ref overwrites its target without freeing it, so the old data has to be
    // released first.
    av_packet_unref(packet);
    av_packet_move_ref(packet, copy.get());
    return true;
}

}  // namespace

ff::OutputFormat AllocOutput(const QString& path, const char* muxer)
{
    AVFormatContext* raw = nullptr;
    // On failure raw stays null, which gives the caller an empty holder.
    avformat_alloc_output_context2(&raw, nullptr, muxer, FileNameToBytes(path).constData());
    return ff::OutputFormat(raw);
}

ff::CodecContext AllocVideoEncoder(const AVCodec* codec, const TVideoSettings& settings,
                                   const AVFormatContext* output)
{
    ff::CodecContext encoder(avcodec_alloc_context3(codec));
    if (!encoder)
        return nullptr;
    encoder->width = settings.width;
    encoder->height = settings.height;
    encoder->pix_fmt = settings.pixelFormat;
    // Stamps therefore count pictures: a rate of 30000/1001 makes one tick 1001/30000 of a second.
    encoder->time_base = av_inv_q(settings.rate);
    encoder->framerate = settings.rate;
    encoder->gop_size = settings.gop;
    encoder->max_b_frames = 0;
    encoder->bit_rate = settings.bitRate;
    if (settings.rateControl) {
        encoder->rc_max_rate = settings.bitRate;
        // Counted in bits: 800000 gives 1600000, two seconds at the maximum rate.
        encoder->rc_buffer_size = int(2 * settings.bitRate);
    }
    if (settings.bitExact)
        encoder->flags |= AV_CODEC_FLAG_BITEXACT;
    // Has to be set before the encoder is opened; the parameter sets then go into its extradata,
    // which CopyParameters hands to the stream.
    if (output->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return encoder;
}

AVStream* NewStream(AVFormatContext* output)
{
    return avformat_new_stream(output, nullptr);
}

bool CopyParameters(AVStream* stream, const AVCodecContext* encoder, bool withFrameRate)
{
    if (avcodec_parameters_from_context(stream->codecpar, encoder) < 0)
        return false;
    // This is only a proposal, since the muxer may choose another time base when the header is
    // written.
    stream->time_base = encoder->time_base;
    if (withFrameRate)
        stream->avg_frame_rate = encoder->framerate;
    return true;
}

bool WriteReadyPackets(AVCodecContext* encoder, AVFormatContext* output, AVStream* stream, AVPacket* packet,
                       bool dropPrefixSei)
{
    for (;;) {
        const int received = avcodec_receive_packet(encoder, packet);
        // EAGAIN means the encoder wants another picture and EOF that a flush is complete; neither
        // is a failure.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return true;
        if (received < 0)
            return false;
        // The video encoders tick in frames: one tick is one picture's duration.
        if (packet->duration <= 0 && encoder->codec_type == AVMEDIA_TYPE_VIDEO)
            packet->duration = 1;
        // With 1/25 against a stream's 1/12800, stamp 3 becomes 1536 and duration 1 becomes 512. A
        // missing duration must be filled in before this, while one tick is still one picture.
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (dropPrefixSei && encoder->codec_id == AV_CODEC_ID_HEVC && !DropPrefixSei(packet)) {
            av_packet_unref(packet);
            return false;
        }
        // The call takes over the packet's data and leaves the packet blank even on failure, so
        // the loop can use it again.
        if (av_interleaved_write_frame(output, packet) < 0)
            return false;
    }
}

ff::Frame BorrowedPicture(const uint8_t* data, int64_t size, AVPixelFormat format, int width, int height,
                          int linesize)
{
    if (!data || width <= 0 || height <= 0 || format == AV_PIX_FMT_NONE)
        return nullptr;
    ff::Frame frame = ff::MakeFrame();
    if (!frame)
        return nullptr;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    // The frame holds no buffer reference, so the caller's memory must outlive it.
    uint8_t* memory = const_cast<uint8_t*>(data);
    if (linesize > 0) {
        // A 1920-pixel BGR24 line needs at least 5760 bytes; the 64-bit product keeps a large
        // picture from overflowing.
        if (linesize < av_image_get_linesize(format, width, 0) || int64_t(linesize) * height > size)
            return nullptr;
        frame->data[0] = memory;
        frame->linesize[0] = linesize;
        return frame;
    }
    // Alignment 1 means no padding between lines: 1920x1080 in yuv420p needs 3110400 bytes.
    const int needed = av_image_get_buffer_size(format, width, height, 1);
    if (needed <= 0 || needed > size
        || av_image_fill_arrays(frame->data, frame->linesize, memory, format, width, height, 1) < 0)
        return nullptr;
    return frame;
}

}  // namespace picture_output
