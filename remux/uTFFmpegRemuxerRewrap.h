#pragma once
// The per-stream machinery of the re-wrap (TFFmpegRemuxer::RewrapFile): a stream the target
// container holds is copied packet by packet, its H.264 framing converted between start codes and
// length prefixes and its decoding stamps kept rising; an audio or video stream it cannot hold is
// decoded and re-encoded with the container's default encoder. Beside them, the routines that
// open an input whose demuxer or codec FFmpeg cannot tell by itself (DAV, "IMKH" program streams,
// AVI with an unknown fourcc). No routine raises; each reports failure by its result.

#include "FFmpegHolders.h"
#include "uAudioReblock.h"
#include "uTFFmpegRemuxer.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace rewrap {

using TBytes = std::vector<uint8_t>;

// One input stream's part in a run. The record owns its codec contexts, scalers and frames.
struct TRewrapStreamState {
    TRewrapMode Mode = rwmSkip;
    AVStream* InStream = nullptr;
    AVStream* OutStream = nullptr;
    ff::CodecContext DecCtx;
    ff::CodecContext EncCtx;
    std::unique_ptr<TAudioReblock> Reblock;  // resampler and FIFO into whole encoder frames
    ff::Sws SwsCtx;
    ff::Frame InFrame;
    ff::Frame OutFrame;
    // Time stamp of the next audio frame (1/encoder rate); set from the first decoded frame.
    int64_t NextAudioPts = AV_NOPTS_VALUE;
    int64_t NextVideoPts = 0;
    int64_t LastVideoPts = AV_NOPTS_VALUE;
    TRewrapPacketFormat TargetPacketFormat = rpfKeep;
    TRewrapPacketFormat SourcePacketFormat = rpfKeep;
    int NalLengthSize = 4;
    TBytes H264ParamSets;
    int64_t LastCopyDts = AV_NOPTS_VALUE;
    int64_t DefaultDuration = 1;  // input stream's time base
    int64_t CopyPacketCount = 0;
    // The output wants an avcC record that neither the input's extradata gave: one is built
    // from the first key packet before the header is written.
    bool NeedsAvcC = false;
    // Taken off every stamp (AV_TIME_BASE units): the input's start, for containers whose audio
    // has no stamps of its own (AVI), so both streams begin at 0 and keep their distance.
    int64_t StartShift = 0;
};

// ---- the engine ----
bool SetupCopyStream(AVFormatContext* output, AVStream* stream, const QString& muxer, TRewrapStreamState& state);
// offset: the run's shared offset in microseconds.
bool WriteCopiedPacket(AVFormatContext* output, TRewrapStreamState& state, const AVPacket* packet, int64_t& offset);
bool SetupAudioTranscode(AVFormatContext* output, AVStream* stream, const QString& muxer, TRewrapStreamState& state);
bool SetupVideoTranscode(AVFormatContext* output, AVStream* stream, const QString& muxer, TRewrapStreamState& state);
// packet nullptr flushes the decoder.
bool TranscodeAudioPacket(AVFormatContext* output, TRewrapStreamState& state, const AVPacket* packet);
bool TranscodeVideoPacket(AVFormatContext* output, TRewrapStreamState& state, const AVPacket* packet);
bool FlushTranscoder(AVFormatContext* output, TRewrapStreamState& state);
void FreeStreamState(TRewrapStreamState& state);
// One packet's duration in the stream's time base, at least 1.
int64_t DefaultPacketDuration(const AVStream* stream);

TRewrapPacketFormat TargetPacketFormatFor(AVCodecID codec, const QString& muxer);
TRewrapPacketFormat SourcePacketFormatOf(const AVStream* stream);
int NalLengthSizeOf(const AVStream* stream);
// The SPS and PPS of the stream's avcC record behind start codes; false when there is none.
bool AvcCToAnnexBParameterSets(const AVStream* stream, TBytes& out);
bool ReplaceExtradataWithAnnexB(const AVStream* inStream, AVStream* outStream, TRewrapPacketFormat target);
// Gives the output stream an avcC record built from Annex B parameter sets (data: extradata or a
// key packet). False when they hold no SPS and PPS.
bool SetAvcCFromAnnexB(AVStream* outStream, const uint8_t* data, int size);
bool PacketStartsWithStartCode(const AVPacket* packet);
bool AnnexBToLengthPrefixed(const AVPacket* in, AVPacket* out);
bool LengthPrefixedToAnnexB(const AVPacket* in, int lengthSize, const TBytes& paramSets, bool isKey, AVPacket* out);
void CopyPacketProps(const AVPacket* from, AVPacket* to);
void AdjustCopyTimestamps(TRewrapStreamState& state, AVPacket* packet, int64_t& offset);
AVCodecID DefaultAudioEncoderID(const QString& muxer);
AVCodecID DefaultVideoEncoderID(const QString& muxer);

// ---- opening the input and choosing per stream ----
// An open input whose first packets can be read twice: the probes look at up to 256 packets
// and hand them out again, because seeking back to the start is not exact in every demuxer
// (MP4 lands audio after its priming packet) and would lose them silently.
class TRewrapInput {
public:
    ff::InputFormat Ctx;
    // The next packet into packet; false at the end or on an error.
    bool Read(AVPacket* packet);
    // From now on, packets read are kept ...
    void Keep();
    // ... and handed out again, in order, before any further packet.
    void Replay();

private:
    std::vector<ff::Packet> m_Kept;
    size_t m_Next = 0;
    bool m_Keeping = false;
};

// The input with the named (or detected) demuxer, else by probing; codecs the demuxer could not
// tell found from their bytes. False when nothing opens it.
bool OpenRewrapInput(const QString& path, const QString& forceFormat, TRewrapInput& input);
// "dhav" for ".dav" files and files that begin "DAHUA", "mpeg" for files that begin "IMKH", else ''.
QString DetectRawInputFormat(const QString& path);
// Corrects the codec ids the demuxer could not tell; the packets it reads are read again.
bool ProbeVideoCodecs(TRewrapInput& input);
AVCodecID CodecIDFromTag(uint32_t tag);
AVCodecID CodecIDFromExtradata(const AVStream* stream);
// H.264 or HEVC when the bytes hold that codec's parameter sets behind start codes, else none.
AVCodecID CodecIDFromParameterSets(const uint8_t* data, size_t size);
AVCodecID CodecIDFromPacket(const AVPacket* packet);
bool HasVideoStream(const AVFormatContext* input);
QString MuxerNameFromExtension(const QString& path);
// The media type, or the type the codec belongs to; -1 without parameters.
int RewrapStreamKind(const AVStream* stream);
QString StreamKindName(int kind);
bool StreamKindSelected(const QString& streams, int kind);
bool IsHevcForAvi(AVCodecID codec, const QString& muxer);
bool CanCopyCodec(AVCodecID codec, int kind, const QString& muxer);

}  // namespace rewrap
