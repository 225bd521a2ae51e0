// Packet re-wrapping: captured or encoded packets put into a container without decoding them.
#include "FileNameBytes.h"
#include "uKvEncoder.h"
#include "uMuxerOutput.h"

#include <QDebug>

#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

// One buffer of this size serves a whole job; the callbacks are told its capacity.
constexpr int64_t kRewrapBufferSize = 31457280;
constexpr AVRational k100ns{1, 10000000};

void DebugOut(const QString& text)
{
    qDebug().noquote() << text;
}

// Raw PCM of the capture device, by its bit depth (8-bit PCM is unsigned by convention).
AVCodecID PcmCodecForDepth(int bitDepth)
{
    switch (bitDepth) {
    case 8: return AV_CODEC_ID_PCM_U8;
    case 16: return AV_CODEC_ID_PCM_S16LE;
    case 24: return AV_CODEC_ID_PCM_S24LE;
    case 32: return AV_CODEC_ID_PCM_S32LE;
    default: return AV_CODEC_ID_NONE;
    }
}

// Muxers drop a packet whose decoding stamp does not grow; wall-clock stamps rounded to the
// frame rate can put two frames of a burst on one tick. Such a packet moves one tick on.
struct TStampBump {
    // Both fields start at AV_NOPTS_VALUE, so the first packet passes untouched. Later they hold
    // the last stamp handed out, already bumped, not the last one received.
    int64_t lastDts = AV_NOPTS_VALUE;
    int64_t lastPts = AV_NOPTS_VALUE;
    // Has to see the packets of one stream in writing order and in that stream's time base, so
    // each stream needs its own instance. At 25 ticks a second, frames 40 ms and 50 ms after the
    // start both round to tick 1: the second leaves as 2, and a third that rounds to 1 becomes 3.
    // A missing stamp stays missing.
    void Apply(AVPacket* pkt)
    {
        if (pkt->dts != AV_NOPTS_VALUE) {
            if (lastDts != AV_NOPTS_VALUE && pkt->dts <= lastDts)
                pkt->dts = lastDts + 1;
            lastDts = pkt->dts;
        }
        if (pkt->pts != AV_NOPTS_VALUE) {
            if (lastPts != AV_NOPTS_VALUE && pkt->pts <= lastPts)
                pkt->pts = lastPts + 1;
            lastPts = pkt->pts;
        }
    }
};

// NAL units of one packet, read as Annex B or with big-endian length prefixes of a given size.
using TNalUnits = std::vector<std::pair<const uint8_t*, int>>;

// Returns the bytes between start codes as pointers into data, so the result is good only while
// data lives. Bytes ahead of the first start code belong to no unit, and data without one gives an
// empty list. For 00 00 00 01 67 42 00 00 01 68 the units are 67 42 and 68.
TNalUnits SplitAnnexB(const uint8_t* data, int size)
{
    TNalUnits units;
    int start = -1;
    int i = 0;
    // Zeros at the end of a unit are not part of it: they are padding, or the first byte of a
    // four-byte start code, which the three-byte search finds one byte late. A unit with nothing
    // left is not added, so code that reads unit[0] has a byte to read.
    auto close = [&](int end) {
        while (end > start && data[end - 1] == 0)
            --end;
        if (start >= 0 && end > start)
            units.emplace_back(data + start, end - start);
    };
    while (i + 2 < size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (start >= 0)
                close(i);
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start >= 0)
        close(size);
    return units;
}

// Accepts the data only if the lengths fill it exactly: a prefix cut short, a zero length, a
// length beyond the end or empty data gives false. That strictness lets BuildParameterSets try
// several prefix sizes. With prefix 4, the bytes 00 00 00 02 09 10 are one unit of two bytes.
// After false, units may hold a part already read and must not be used.
bool SplitLengthPrefixed(const uint8_t* data, int size, int prefix, TNalUnits& units)
{
    units.clear();
    int pos = 0;
    while (pos < size) {
        if (size - pos < prefix)
            return false;
        int64_t length = 0;
        // Big-endian: the bytes 01 02 give 1 * 256 + 2 = 258. Four bytes can exceed an int, so the
        // sum stays in 64 bits until it has been checked against what is left.
        for (int k = 0; k < prefix; ++k)
            length = (length << 8) | data[pos + k];
        pos += prefix;
        if (length == 0 || length > size - pos)
            return false;
        units.emplace_back(data + pos, int(length));
        pos += int(length);
    }
    return pos == size && !units.empty();
}

// Parameter sets of a first H.264 or HEVC packet, in Annex B form, and the framing the packet
// used: 0 for Annex B, else its length-prefix size.
struct TParameterSets {
    QByteArray annexB;
    int lengthPrefix = 0;
    bool complete = false;
};

// Copies the parameter sets in their order of appearance, each behind a four-byte start code;
// repeated sets are kept too. The slots note what was found: SPS and PPS for H.264, VPS, SPS and
// PPS for HEVC. Units must not be empty, since the H.264 branch reads the first byte unchecked;
// both split functions see to that.
TParameterSets CollectParameterSets(const TNalUnits& units, AVCodecID codec)
{
    TParameterSets sets;
    bool seen[3] = {};
    for (const auto& [unit, length] : units) {
        int slot = -1;
        if (codec == AV_CODEC_ID_H264) {
            // The low five bits of the first byte are the unit type: 0x67 & 0x1F = 7 is an SPS,
            // and 0x68 gives 8, a PPS.
            const int type = unit[0] & 0x1F;
            slot = type == 7 ? 0 : type == 8 ? 1 : -1;
        } else if (length >= 2) {
            // An HEVC unit has a two-byte header with the type in bits 1 to 6 of the first byte:
            // 0x40 gives 32, the VPS and slot 0, while 0x42 gives 33, the SPS, and 0x44 gives 34,
            // the PPS.
            const int type = (unit[0] >> 1) & 0x3F;
            slot = type >= 32 && type <= 34 ? type - 32 : -1;
        }
        // Other units, such as picture data, are passed over. The size test runs in 64 bits before
        // appending and keeps the block within what the int extradata_size can hold.
        if (slot < 0 || int64_t(sets.annexB.size()) + 4 + length > 2147483643)
            continue;
        seen[slot] = true;
        sets.annexB.append("\x00\x00\x00\x01", 4);
        sets.annexB.append(reinterpret_cast<const char*>(unit), length);
    }
    sets.complete = codec == AV_CODEC_ID_H264 ? seen[0] && seen[1] : seen[0] && seen[1] && seen[2];
    return sets;
}

// Finds the framing by trying: Annex B first, then the prefix sizes, and the first reading that
// yields a complete group of parameter sets wins. A packet that splits well but lacks a set does
// not count. A null or empty packet, or one that no reading fits, gives the default result with
// complete false.
TParameterSets BuildParameterSets(const void* packet, int size, AVCodecID codec)
{
    if (!packet || size <= 0)
        return {};
    const auto* data = static_cast<const uint8_t*>(packet);
    TParameterSets sets = CollectParameterSets(SplitAnnexB(data, size), codec);
    if (sets.complete)
        return sets;
    for (const int prefix : {4, 3, 2, 1}) {
        TNalUnits units;
        if (!SplitLengthPrefixed(data, size, prefix, units))
            continue;
        sets = CollectParameterSets(units, codec);
        if (sets.complete) {
            sets.lengthPrefix = prefix;
            return sets;
        }
    }
    return {};
}

// Muxers take H.264/HEVC packets in Annex B when the extradata is in Annex B form (they convert
// both together), so length-prefixed packets are rewritten with start codes. A packet that does
// not parse with the prefix size is left as it is.
bool ToAnnexB(AVPacket* pkt, int lengthPrefix)
{
    // The units point into pkt->data, so the old payload has to stay alive until the copying below
    // is done.
    TNalUnits units;
    if (lengthPrefix <= 0 || !SplitLengthPrefixed(pkt->data, pkt->size, lengthPrefix, units))
        return true;
    int64_t total = 0;
    for (const auto& unit : units)
        total += 4 + unit.second;
    // Short prefixes grow to four bytes: two units of 10 bytes behind 2-byte prefixes go from 24
    // to 28 bytes. The limit leaves room for the padding that av_new_packet adds.
    if (total > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
        return false;
    ff::Packet converted = ff::MakePacket();
    if (!converted || av_new_packet(converted.get(), int(total)) < 0)
        return false;
    uint8_t* out = converted->data;
    for (const auto& [unit, length] : units) {
        std::memcpy(out, "\x00\x00\x00\x01", 4);
        std::memcpy(out + 4, unit, size_t(length));
        out += 4 + length;
    }
    if (av_packet_copy_props(converted.get(), pkt) < 0)
        return false;
    converted->stream_index = pkt->stream_index;
    // pkt is emptied only now, after the last step that can fail, so on false it still holds its
    // old payload.
    av_packet_unref(pkt);
    av_packet_move_ref(pkt, converted.get());
    return true;
}

// Gives par its own copy of data, allocated with av_mallocz because FFmpeg frees it with its own
// allocator. The 64 zeroed bytes behind the data are padding for FFmpeg's bitstream readers and
// are not counted in extradata_size. After a failed allocation par has no extradata and size 0.
bool SetExtradata(AVCodecParameters* par, const QByteArray& data)
{
    av_freep(&par->extradata);
    par->extradata_size = 0;
    par->extradata = static_cast<uint8_t*>(av_mallocz(size_t(data.size()) + 64));
    if (!par->extradata)
        return false;
    std::memcpy(par->extradata, data.constData(), size_t(data.size()));
    par->extradata_size = int(data.size());
    return true;
}

}  // namespace

// Compares the whole name, ignoring case and surrounding blanks: " H264 " is found, "x264" is not.
// An unknown name gives AV_CODEC_ID_NONE, which both RewrapPackets methods refuse before they open
// a file.
AVCodecID VideoCodecIDFromName(const QString& name)
{
    static const struct {
        const char* name;
        AVCodecID id;
    } kTable[] = {{"h264", AV_CODEC_ID_H264},   {"hevc", AV_CODEC_ID_HEVC},   {"ffv1", AV_CODEC_ID_FFV1},
                  {"qtrle", AV_CODEC_ID_QTRLE}, {"rgb24", AV_CODEC_ID_RAWVIDEO}, {"mjpeg", AV_CODEC_ID_MJPEG},
                  {"jpeg2000", AV_CODEC_ID_JPEG2000}};
    const QString key = name.trimmed().toLower();
    for (const auto& entry : kTable)
        if (key == QLatin1String(entry.name))
            return entry.id;
    return AV_CODEC_ID_NONE;
}

// Pulls packets until the callback answers size 0 and writes them under new stamps: video and,
// when SampleRate is above 0, PCM audio. Set-up errors return false at once. A refused write in
// the loop is only noted, so the result is false although the later packets were still offered to
// the muxer.
bool KvEncoder::RewrapPackets(const QString& OutputFile, const QString& VideoCodec, const QString&, int Width,
                              int Height, double FrameRate, int SampleRate, int Channels, int BitDepth,
                              const TGetPacketData& cbGetPacket, void* cbParam)
{
    const AVCodecID codec = VideoCodecIDFromName(VideoCodec);
    if (codec == AV_CODEC_ID_NONE) {
        std::printf("RewrapPackets: Unknown video codec: %s\n", VideoCodec.toUtf8().constData());
        std::fflush(stdout);
        return false;
    }
    if (!cbGetPacket)
        return false;
    const QByteArray path = FileNameToBytes(OutputFile);
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, nullptr, path.constData()) < 0 || !raw) {
        DebugOut("RewrapPackets: Failed to alloc output context");
        return false;
    }
    ff::OutputFormat out(raw);

    // The stream's clock ticks once per frame at the rate the device reported.
    const double roundedRate = std::nearbyint(FrameRate);
    // Written as a negated range so that NaN fails too, and bounded above so that the conversion
    // to int is defined. 29.97 becomes 30 here; 0.4 becomes 0 and is refused.
    if (!(roundedRate >= 1 && roundedRate <= INT32_MAX)) {
        DebugOut("RewrapPackets: Invalid frame rate");
        return false;
    }
    const int F = int(roundedRate);
    AVStream* video = avformat_new_stream(out.get(), nullptr);
    if (!video)
        return false;
    video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    video->codecpar->codec_id = codec;
    video->codecpar->width = Width;
    video->codecpar->height = Height;
    video->codecpar->codec_tag = 0;
    video->codecpar->format = codec == AV_CODEC_ID_MJPEG ? AV_PIX_FMT_YUVJ422P : AV_PIX_FMT_YUV420P;
    // The muxer may replace this time base when the header is written, so the loop rescales to
    // stream->time_base as it stands after that.
    video->time_base = AVRational{1, F};
    video->avg_frame_rate = video->r_frame_rate = AVRational{F, 1};

    AVStream* audio = nullptr;
    if (SampleRate > 0) {
        const AVCodecID pcm = PcmCodecForDepth(BitDepth);
        if (pcm == AV_CODEC_ID_NONE || Channels < 1) {
            DebugOut(QString("RewrapPackets: Unsupported audio format: %1 channels of %2 bits")
                         .arg(Channels)
                         .arg(BitDepth));
            return false;
        }
        audio = avformat_new_stream(out.get(), nullptr);
        if (!audio)
            return false;
        AVCodecParameters* par = audio->codecpar;
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->codec_id = pcm;
        par->sample_rate = SampleRate;
        av_channel_layout_default(&par->ch_layout, Channels);
        par->bits_per_coded_sample = BitDepth;
        // Bytes of one sample across the channels: 24-bit stereo gives 2 * 3 = 6. The bit rate is
        // computed in 64 bits; at 48 kHz it is 48000 * 2 * 24 = 2,304,000.
        par->block_align = Channels * (BitDepth / 8);
        par->bit_rate = int64_t(SampleRate) * Channels * BitDepth;
        par->codec_tag = 0;
        audio->time_base = AVRational{1, SampleRate};
    }

    if (OpenMuxerFile(out.get(), OutputFile) < 0) {
        DebugOut("RewrapPackets: Failed to open output file");
        return false;
    }
    if (avformat_write_header(out.get(), nullptr) < 0) {
        DebugOut("RewrapPackets: Failed to write header");
        return false;
    }

    ff::Packet pkt = ff::MakePacket();
    std::vector<uint8_t> buffer(static_cast<size_t>(kRewrapBufferSize));
    int64_t pkt_pts = 0, pkt_dts = 0, totalWritten = 0, index = 0;
    int32_t tbNum = 0, tbDen = 0;
    int64_t base = AV_NOPTS_VALUE;
    TStampBump videoBump, audioBump;
    bool ok = pkt != nullptr;
    QString mediaType;
    while (pkt) {
        int64_t ptrSize = kRewrapBufferSize;
        cbGetPacket(buffer.data(), cbParam, ptrSize, pkt_pts, pkt_dts, mediaType, tbNum, tbDen, totalWritten);
        if (ptrSize == 0)
            break;
        // A size the buffer cannot hold means the bytes are not what the callback says.
        if (ptrSize < 0 || ptrSize > kRewrapBufferSize) {
            DebugOut("RewrapPackets: callback returned an invalid packet size");
            ok = false;
            break;
        }
        AVStream* stream = mediaType == QLatin1String("video")   ? video
                           : mediaType == QLatin1String("audio") ? audio
                                                                 : nullptr;
        if (!stream || av_new_packet(pkt.get(), int(ptrSize)) < 0)
            continue;
        std::memcpy(pkt->data, buffer.data(), size_t(ptrSize));
        // One base serves both streams: the first accepted packet, of either kind, becomes time 0
        // and the distance between sound and picture is kept. Audio that starts 0.1 s after the
        // video gets tick 4800 at 48 kHz, not 0.
        if (base == AV_NOPTS_VALUE)
            base = pkt_pts;
        // At 25 ticks a second, a stamp 400,000 units after the base gives 400000 * 25 / 10000000
        // = 1.
        pkt->pts = pkt->dts = av_rescale_q(pkt_pts - base, k100ns, stream->time_base);
        pkt->pos = -1;
        pkt->stream_index = stream->index;
        // An MJPEG packet is a whole picture by itself, so decoding can start at it.
        if (stream == video && codec == AV_CODEC_ID_MJPEG)
            pkt->flags |= AV_PKT_FLAG_KEY;
        (stream == video ? videoBump : audioBump).Apply(pkt.get());
        totalWritten += ptrSize;
        if (av_interleaved_write_frame(out.get(), pkt.get()) < 0) {
            DebugOut(QString("RewrapPackets: Warning write frame failed at index %1").arg(index));
            ok = false;
        }
        ++index;
        av_packet_unref(pkt.get());
    }
    buffer = {};
    // The file is finished first, whatever ok says: with the operands swapped, an earlier failed
    // write would skip FinishMuxerFile.
    return FinishMuxerFile(out.get()) && ok;
}

// Keeps the caller's pts, dts, duration and flags, converting only the time base, and writes video
// alone. H.264 and HEVC need the first packet up front, because its parameter sets go into the
// header before the loop asks for anything. Unlike RewrapPackets it stops at the first error and
// leaves the text in FLastError.
bool KvEncoder::RewrapPackets2(const QString& OutputFile, const QString& VideoCodec, const QString& Container,
                               int Width, int Height, double FrameRate, const void* FirstVideoPacket,
                               int FirstVideoPacketSize, const TGetEncodedPacketData& cbGetPacket, void* cbParam)
{
    FLastError.clear();
    auto fail = [this](const QString& text) {
        FLastError = text;
        DebugOut(text);
        return false;
    };
    auto stepFailure = [this](const char* step, int code) {
        FLastError = QString::asprintf("%s failed: %d (%s)", step, code, ff::ErrorText(code).c_str());
        DebugOut("RewrapPackets2: " + FLastError);
        return false;
    };
    if (!cbGetPacket)
        return fail("RewrapPackets2: packet callback is not assigned");
    const AVCodecID codec = VideoCodecIDFromName(VideoCodec);
    if (codec == AV_CODEC_ID_NONE)
        return fail("RewrapPackets2: unknown video codec: " + VideoCodec);
    TParameterSets sets;
    if (codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC) {
        sets = BuildParameterSets(FirstVideoPacket, FirstVideoPacketSize, codec);
        if (!sets.complete)
            return fail("RewrapPackets2: unable to build H.264/HEVC extradata from the first packet");
    }
    if (Width <= 0 || Height <= 0)
        return fail("RewrapPackets2: invalid video dimensions");

    // Container may be a name or an extension: ".MKV" becomes "matroska", the name FFmpeg's muxer
    // goes by. For an empty one null is passed, and FFmpeg picks the muxer from the file name.
    QString format = Container.trimmed().toLower();
    if (format.startsWith('.'))
        format.remove(0, 1);
    if (format == QLatin1String("mkv"))
        format = QStringLiteral("matroska");
    const QByteArray path = FileNameToBytes(OutputFile);
    const QByteArray formatName = format.toUtf8();
    AVFormatContext* raw = nullptr;
    const int allocated = avformat_alloc_output_context2(&raw, nullptr, format.isEmpty() ? nullptr : formatName.constData(),
                                                         path.constData());
    if (allocated < 0 || !raw)
        return stepFailure("avformat_alloc_output_context2", allocated < 0 ? allocated : AVERROR_UNKNOWN);
    ff::OutputFormat out(raw);

    AVStream* video = avformat_new_stream(out.get(), nullptr);
    if (!video)
        return fail("RewrapPackets2: avformat_new_stream failed");
    video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    video->codecpar->codec_id = codec;
    video->codecpar->codec_tag = 0;
    video->codecpar->width = Width;
    video->codecpar->height = Height;
    if (sets.complete && !SetExtradata(video->codecpar, sets.annexB))
        return fail("RewrapPackets2: unable to allocate codec extradata");
    const AVRational R = FrameRateToRational(FrameRate);
    if (R.num <= 0 || R.den <= 0)
        return fail("RewrapPackets2: invalid frame rate");
    // The rate turned over, so that one tick is one frame: 30000/1001 frames a second give ticks
    // of 1001/30000 s.
    video->time_base = AVRational{R.den, R.num};
    video->avg_frame_rate = video->r_frame_rate = R;

    if (const int opened = OpenMuxerFile(out.get(), OutputFile); opened < 0)
        return stepFailure("avio_open", opened);
    if (const int written = avformat_write_header(out.get(), nullptr); written < 0) {
        // Without a header there can be no trailer, hence the false.
        FinishMuxerFile(out.get(), false);
        return stepFailure("avformat_write_header", written);
    }

    // From here on every way out finishes the file, so what was written stays readable.
    bool trailerDone = false;
    auto finish = [&](bool result) {
        const bool finished = FinishMuxerFile(out.get(), !trailerDone);
        return result && finished;
    };
    ff::Packet pkt = ff::MakePacket();
    if (!pkt) {
        fail("RewrapPackets2: av_packet_alloc failed");
        return finish(false);
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(kRewrapBufferSize));
    for (;;) {
        int64_t ptrSize = kRewrapBufferSize;
        // Fresh defaults for each call: a callback that sets no stamps yields AV_NOPTS_VALUE, and
        // one that names no media type is taken to deliver video.
        int64_t pkt_pts = AV_NOPTS_VALUE, pkt_dts = AV_NOPTS_VALUE, pkt_duration = 0;
        int32_t pkt_flags = 0, tbNum = 0, tbDen = 0;
        QString mediaType = QStringLiteral("video");
        cbGetPacket(buffer.data(), cbParam, ptrSize, pkt_pts, pkt_dts, pkt_duration, pkt_flags, mediaType, tbNum,
                    tbDen, MuxerBytesWritten(out.get()));
        // Tested before the media type, so size 0 ends the job whatever kind is named. The trailer
        // is written here and not in finish, so that its error code can be reported.
        if (ptrSize == 0) {
            const int trailer = av_write_trailer(out.get());
            if (trailer < 0) {
                stepFailure("av_write_trailer", trailer);
                return finish(false);
            }
            trailerDone = true;
            if (!finish(true))
                return fail("RewrapPackets2: the output file could not be written completely");
            return true;
        }
        if (mediaType.compare(QLatin1String("video"), Qt::CaseInsensitive) != 0)
            continue;
        if (ptrSize < 0 || ptrSize > kRewrapBufferSize) {
            fail("RewrapPackets2: callback returned an invalid packet size");
            return finish(false);
        }
        if (const int made = av_new_packet(pkt.get(), int(ptrSize)); made < 0) {
            stepFailure("av_new_packet", made);
            return finish(false);
        }
        std::memcpy(pkt->data, buffer.data(), size_t(ptrSize));
        pkt->stream_index = video->index;
        pkt->pts = pkt_pts;
        pkt->dts = pkt_dts;
        pkt->duration = pkt_duration;
        pkt->flags = pkt_flags;
        pkt->pos = -1;
        // Without a usable time base the stamps are taken as stream ticks already. With 1/1000 and
        // a stream of 1/25, pts 80 becomes 2; AV_NOPTS_VALUE stays as it is.
        if (tbNum > 0 && tbDen > 0)
            av_packet_rescale_ts(pkt.get(), AVRational{tbNum, tbDen}, video->time_base);
        // Comes after the stamps and flags are set, since ToAnnexB carries them over to the new
        // payload.
        if (!ToAnnexB(pkt.get(), sets.lengthPrefix)) {
            stepFailure("av_new_packet", AVERROR(ENOMEM));
            return finish(false);
        }
        const int written = av_interleaved_write_frame(out.get(), pkt.get());
        av_packet_unref(pkt.get());
        if (written < 0) {
            stepFailure("av_interleaved_write_frame", written);
            return finish(false);
        }
    }
}

// The local encoder supplies the stream's description; the packets come from the caller through
// AddPacket4Rewrap. An encoder already open is closed first, and a failure after that closes the
// new one as well.
bool KvEncoder::OpenEncoder4Rewrap(const QString& OutputFile, const QString& CodecString, const QString& PixFmt,
                                   const QString&, double dFrameRate, int InWidth, int InHeight)
{
    if (!m_Loaded)
        return false;
    CloseEncoder();
    m_WroteHeader = false;
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, nullptr, FileNameToBytes(OutputFile).constData()) < 0 || !raw)
        return false;
    m_FmtCtx.reset(raw);
    const TVideoSettings video{CodecString, PixFmt, dFrameRate, InWidth, InHeight, 0, false, 0, 0};
    if (!AddVideoStream(video) || OpenMuxerFile(m_FmtCtx.get(), OutputFile) < 0) {
        CloseEncoder();
        return false;
    }
    // The local encoder's parameter sets describe its own packets, not the caller's: for these
    // codecs the header waits for the first packet and takes them from it.
    const AVCodecID id = m_VideoStream->codecpar->codec_id;
    m_RewrapHeaderPending = id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC;
    m_RewrapLengthPrefix = 0;
    // Other codecs can have their header now. The null packet tells WriteRewrapHeader to keep the
    // extradata the stream already has.
    if (!m_RewrapHeaderPending && !WriteRewrapHeader(nullptr, 0)) {
        CloseEncoder();
        return false;
    }
    m_Frame = ff::MakeFrame();
    if (!m_Frame) {
        CloseEncoder();
        return false;
    }
    m_Frame->format = m_CodecCtx->pix_fmt;
    m_Frame->width = InWidth;
    m_Frame->height = InHeight;
    if (av_frame_get_buffer(m_Frame.get(), 0) < 0) {
        CloseEncoder();
        return false;
    }
    m_VideTiming.Init();
    m_VideTiming.CalculateTB(m_VideoStream, m_VideoStream);
    return true;
}

// The pending flag is cleared before anything can fail, so a failed header is not tried again:
// m_WroteHeader stays false and AddPacket4Rewrap refuses the packets that follow.
bool KvEncoder::WriteRewrapHeader(const void* firstPacket, int size)
{
    m_RewrapHeaderPending = false;
    const AVCodecID id = m_VideoStream->codecpar->codec_id;
    if (firstPacket && (id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC)) {
        const TParameterSets sets = BuildParameterSets(firstPacket, size, id);
        // Without parameter sets in the packet the encoder's stay: the best that is known.
        if (sets.complete) {
            if (!SetExtradata(m_VideoStream->codecpar, sets.annexB))
                return false;
            // Holds for the whole file: the framing is detected once, and later video packets are
            // converted by it.
            m_RewrapLengthPrefix = sets.lengthPrefix;
        }
    }
    if (avformat_write_header(m_FmtCtx.get(), nullptr) < 0)
        return false;
    m_WroteHeader = true;
    return true;
}

// The first call may write the header before its packet. Annex B data goes to WriteRawPacket as it
// is; length-prefixed video is copied first, because ToAnnexB replaces the payload of a packet and
// the caller's bytes are const. A media type other than exactly "audio" counts as video, and audio
// without an audio stream is refused.
bool KvEncoder::AddPacket4Rewrap(const void* pDataPtr, int iDataSize, int64_t pkt_pts, int64_t pkt_dts, int64_t,
                                 int flag, int, int, const QString& MediaType)
{
    if (!m_CodecCtx || !m_FmtCtx || !pDataPtr || iDataSize < 0)
        return false;
    const bool isAudio = MediaType == QLatin1String("audio");
    if (isAudio && !m_AudioStream)
        return false;
    if (m_RewrapHeaderPending && !WriteRewrapHeader(pDataPtr, iDataSize))
        return false;
    if (!m_WroteHeader)
        return false;
    AVStream* stream = isAudio ? m_AudioStream : m_VideoStream;
    if (stream != m_VideoStream || m_RewrapLengthPrefix == 0)
        return WriteRawPacket(stream, pDataPtr, iDataSize, pkt_pts, pkt_dts, 0, flag, AVRational{0, 0});
    ff::Packet pkt = ff::MakePacket();
    if (!pkt || av_new_packet(pkt.get(), iDataSize) < 0)
        return false;
    std::memcpy(pkt->data, pDataPtr, size_t(iDataSize));
    if (!ToAnnexB(pkt.get(), m_RewrapLengthPrefix))
        return false;
    return WriteRawPacket(stream, pkt->data, pkt->size, pkt_pts, pkt_dts, 0, flag, AVRational{0, 0});
}
