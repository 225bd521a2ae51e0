// Audio-only recordings: raw PCM pulled from the caller, written as MP3, FLAC or WAV.
#include "FileNameBytes.h"
#include "uAudioReblock.h"
#include "uKvEncoder.h"
#include "uMuxerOutput.h"

#include <QDebug>

#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

// 30 MiB: both the space offered to the callback on each call and the largest size accepted back
// from it.
constexpr int64_t kPCMReceiveBufferSize = 31457280;

void DebugOut(const QString& text)
{
    qDebug().noquote() << text;
}

// The MP3 rate nearest to the device's; on a tie the lower one, the earlier in the list.
int NearestMP3Rate(int rate)
{
    // Must stay in ascending order for the tie rule: 14000 lies 2000 from both 12000 and 16000,
    // and the strict comparison keeps 12000. A device rate of 96000 ends at 48000.
    static const int kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    int best = kRates[0];
    for (const int candidate : kRates)
        if (std::llabs(int64_t(candidate) - rate) < std::llabs(int64_t(best) - rate))
            best = candidate;
    return best;
}

// What the container choice decides. EncodePCMAudio fills it once, so most later steps need not
// ask for the container again.
struct TPCMTarget {
    const AVCodec* encoder = nullptr;
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;
    int frameSize = 4096;  // until the encoder reports its own
    int outputRate = 0;
    bool padLastFrame = false;
};

}  // namespace

// Runs the whole recording in one blocking call: picks an encoder, opens the file, pulls PCM until
// the callback reports 0 bytes, then drains and closes. Returns true only if every step worked; a
// failure while encoding still leaves a finished file behind.
bool KvEncoder::EncodePCMAudio(const QString& OutputFile, const QString& Container, int SampleRate, int Channels,
                               int BitDepth, const TGetPacketData& cbGetPacket, void* cbParam)
{
    if (!cbGetPacket)
        return false;
    const QString container = Container.trimmed().toLower();
    if (container != QLatin1String("mp3") && container != QLatin1String("flac") && container != QLatin1String("wav")) {
        DebugOut("EncodePCMAudio: Unknown container: " + Container);
        return false;
    }
    // A block size of zero bytes would never fill; refuse what cannot be real PCM.
    if (SampleRate <= 0 || Channels < 1 || (BitDepth != 8 && BitDepth != 16 && BitDepth != 24 && BitDepth != 32)) {
        DebugOut(QString("EncodePCMAudio: Invalid input format: %1 Hz, %2 channels, %3 bits")
                     .arg(SampleRate)
                     .arg(Channels)
                     .arg(BitDepth));
        return false;
    }

    TPCMTarget target;
    target.outputRate = SampleRate;
    if (container == QLatin1String("mp3")) {
        // Null when the FFmpeg build has no libmp3lame; the check after the branches catches that.
        target.encoder = avcodec_find_encoder_by_name("libmp3lame");
        target.sampleFormat = AV_SAMPLE_FMT_S16P;
        target.frameSize = 1152;
        target.outputRate = NearestMP3Rate(SampleRate);
        target.padLastFrame = true;  // libmp3lame takes whole frames only
    } else if (container == QLatin1String("flac")) {
        target.encoder = avcodec_find_encoder(AV_CODEC_ID_FLAC);
        // FLAC takes 16-bit or 32-bit words here, so 8-bit input is converted up to 16, and 24-bit
        // input goes in as 32.
        target.sampleFormat = BitDepth > 16 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
    } else {
        const AVCodecID id = BitDepth == 8    ? AV_CODEC_ID_PCM_U8
                             : BitDepth == 24 ? AV_CODEC_ID_PCM_S24LE
                             : BitDepth == 32 ? AV_CODEC_ID_PCM_S32LE
                                              : AV_CODEC_ID_PCM_S16LE;
        target.encoder = avcodec_find_encoder(id);
        target.sampleFormat = BitDepth == 8 ? AV_SAMPLE_FMT_U8 : BitDepth > 16 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
    }
    if (!target.encoder) {
        DebugOut("EncodePCMAudio: Encoder not found for: " + Container);
        return false;
    }

    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, container.toUtf8().constData(),
                                       FileNameToBytes(OutputFile).constData()) < 0
        || !raw) {
        DebugOut("EncodePCMAudio: Failed to alloc output context");
        return false;
    }
    ff::OutputFormat out(raw);
    ff::CodecContext enc(avcodec_alloc_context3(target.encoder));
    if (!enc) {
        DebugOut("EncodePCMAudio: Failed to alloc codec context");
        return false;
    }
    // More than two channels keep their count in FFmpeg's default order for it.
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, Channels);
    enc->sample_rate = target.outputRate;
    // A default layout holds no heap data, so plain assignment is a full copy; TAudioReblock gets
    // the same layout for its input.
    enc->ch_layout = layout;
    enc->sample_fmt = target.sampleFormat;
    enc->time_base = AVRational{1, target.outputRate};
    if (container == QLatin1String("mp3"))
        enc->bit_rate = 192000;
    if (container == QLatin1String("flac"))
        enc->compression_level = 5;
    // 24-bit samples travel widened in 32-bit words; only their upper 24 bits are real.
    if (BitDepth == 24)
        enc->bits_per_raw_sample = 24;
    // Has to be set before avcodec_open2, which is when the encoder decides where its headers go.
    if (out->oformat->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int opened = avcodec_open2(enc.get(), target.encoder, nullptr); opened < 0) {
        DebugOut(QString("EncodePCMAudio: avcodec_open2 failed: ") + ff::ErrorText(opened).c_str());
        return false;
    }
    // The encoder's own size wins. PCM encoders report 0, so WAV falls back to 4096 samples a
    // frame.
    const int F = enc->frame_size > 0 ? enc->frame_size : target.frameSize;

    AVStream* stream = avformat_new_stream(out.get(), nullptr);
    // Copied after the encoder is open, because opening fills in the setup data the muxer needs
    // for its header.
    if (!stream || avcodec_parameters_from_context(stream->codecpar, enc.get()) < 0) {
        DebugOut("EncodePCMAudio: Failed to create stream");
        return false;
    }
    stream->time_base = enc->time_base;

    const AVSampleFormat inFormat = BitDepth == 8 ? AV_SAMPLE_FMT_U8 : BitDepth == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
    int64_t written = 0;
    bool ok = true;
    TAudioReblock reblock;
    // Init comes before the file is opened, so unusable settings do not touch an existing file.
    // The lambda receives the regrouped frames and passes them to the encoder and muxer.
    if (!reblock.Init(layout, inFormat, SampleRate, enc.get(), F, [&](AVFrame* frame) {
            return EncodeAudioFrame(enc.get(), frame, out.get(), stream, false, &written);
        })) {
        DebugOut("EncodePCMAudio: Failed to init SWR context");
        return false;
    }

    if (OpenMuxerFile(out.get(), OutputFile) < 0) {
        DebugOut("EncodePCMAudio: Failed to open output file");
        return false;
    }
    ff::Dictionary muxerOptions;
    // Past 4 GiB a plain WAV header overflows; RF64 takes over only then.
    if (container == QLatin1String("wav"))
        muxerOptions.Set("rf64", "auto");
    if (avformat_write_header(out.get(), &muxerOptions) < 0) {
        DebugOut("EncodePCMAudio: Failed to write header");
        // The file is open by now, so this exit has to close it, unlike the ones above.
        FinishMuxerFile(out.get(), false);
        return false;
    }

    const int inBytes = BitDepth / 8;
    const int sampleFrameBytes = inBytes * Channels;
    std::vector<uint8_t> buffer(static_cast<size_t>(kPCMReceiveBufferSize));
    std::vector<uint8_t> pending;  // bytes of a sample frame cut by the caller's block boundary
    std::vector<int32_t> widened;
    for (;;) {
        int64_t ptrSize = kPCMReceiveBufferSize, pkt_pts = 0, pkt_dts = 0;
        QString mediaType = QStringLiteral("audio");
        int32_t tbNum = 1, tbDen = SampleRate;
        // ptrSize goes in as the buffer's capacity and comes back as the byte count; 0 ends the
        // recording. An invalid size ends it as a failure, but what was already taken is still
        // encoded.
        cbGetPacket(buffer.data(), cbParam, ptrSize, pkt_pts, pkt_dts, mediaType, tbNum, tbDen, written);
        if (ptrSize == 0)
            break;
        if (ptrSize < 0 || ptrSize > kPCMReceiveBufferSize) {
            DebugOut("EncodePCMAudio: callback returned an invalid packet size");
            ok = false;
            break;
        }
        const uint8_t* data = buffer.data();
        size_t size = size_t(ptrSize);
        // Bytes left from the last block go in front. In 24-bit stereo a sample frame has 6 bytes:
        // a 1000-byte block gives 166 and leaves 4, and the next one makes 1004, giving 167 and
        // leaving 2.
        if (!pending.empty()) {
            pending.insert(pending.end(), data, data + size);
            data = pending.data();
            size = pending.size();
        }
        const int samples = int(size / size_t(sampleFrameBytes));
        const uint8_t* samplesData = data;
        if (BitDepth == 24) {
            widened.resize(size_t(samples) * size_t(Channels));
            for (size_t i = 0; i < widened.size(); ++i) {
                const uint8_t* s = data + 3 * i;
                // Little-endian bytes go into the upper three of the word, which keeps the sign:
                // FF FF FF, or -1, becomes FFFFFF00, or -256. The shifts are unsigned so that none
                // runs into a sign bit.
                widened[i] = int32_t(uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 24);
            }
            samplesData = reinterpret_cast<const uint8_t*>(widened.data());
        }
        const uint8_t* planes[1] = {samplesData};
        // Add stands before && ok so that it runs even after a failure, which is remembered while
        // the loop goes on.
        if (samples > 0)
            ok = reblock.Add(planes, samples) && ok;
        // Copied out before the swap because data may point into pending itself.
        std::vector<uint8_t> rest(data + size_t(samples) * size_t(sampleFrameBytes), data + size);
        pending.swap(rest);
    }
    buffer = {};
    // The order matters: Finish hands over the samples still waiting for a full frame, the null
    // frame then drains the encoder, and the file is closed last. Each call stands before && ok,
    // so an earlier failure skips none of them.
    ok = reblock.Finish(target.padLastFrame) && ok;
    ok = EncodeAudioFrame(enc.get(), nullptr, out.get(), stream, false, &written) && ok;
    return FinishMuxerFile(out.get()) && ok;
}
