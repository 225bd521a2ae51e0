#pragma once
// Writes H.264/HEVC packets in the framing the output container stores them in.
//
// MP4/MOV, Matroska and FLV keep each sample as units behind big-endian lengths, described by an
// avcC/hvcC record; transport streams, AVI and raw streams keep units behind start codes with the
// parameter sets in band. FFmpeg's muxers convert Annex B only when the stream's extradata is
// itself Annex B, and the TS muxer decides once from the first packet, so a copy that mixes the
// two (packets of one input in one framing, another input or a re-encoded head in the other, or
// a record that does not match the samples) gives files that only a guessing decoder plays.
// Every packet written by a copy therefore goes through one TVideoFraming per input stream: the
// target framing comes from the muxer, the output record from the parameter sets, and each packet
// is rebuilt unit by unit.

#include "uExtraDataHandler.h"

#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

struct AVCodecParameters;
struct AVPacket;

enum class TNalFraming { AnnexB, LengthPrefixed };

class TVideoFraming {
public:
    using TBytes = nal::TBytes;

    // True for the codecs whose framing this converts (H.264, HEVC).
    static bool Handles(AVCodecID codec);
    // The framing a muxer (short name, e.g. "mp4", "matroska", "mpegts") stores samples in.
    static TNalFraming ForMuxer(const char* muxerName);

    // Reads the input stream's parameter sets and length-prefix size from its extradata (Annex B,
    // avcC or hvcC); the codec id is the hint that tells an H.264 SPS from an HEVC unit.
    explicit TVideoFraming(AVCodecID codec, const uint8_t* extradata = nullptr, int extradataSize = 0);
    explicit TVideoFraming(const AVCodecParameters* input);

    // Collects parameter sets from a packet when the extradata had none (a TS or raw input that
    // carries them in band); returns whether the sets are complete afterwards.
    bool TakeSetsFromPacket(const uint8_t* data, size_t size);
    // H.264: an SPS and a PPS; HEVC: VPS, SPS and PPS.
    bool HasSets() const;
    // The same SPS/PPS (and VPS) bytes as another input's.
    bool SameSetsAs(const TVideoFraming& other) const;

    // The extradata the output stream needs for the framing: an avcC/hvcC record built from the
    // sets, or the sets behind start codes. False (out empty) without complete sets.
    bool BuildExtradata(TNalFraming target, TBytes& out) const;
    // Replaces the output stream's extradata with BuildExtradata's; false leaves it unchanged.
    bool SetOutputExtradata(AVCodecParameters* output, TNalFraming target) const;

    // Rebuilds one sample in the target framing. The source framing is read from the sample: a
    // leading start code means Annex B, otherwise lengths of the input's prefix size. Access unit
    // delimiters are dropped (muxers that want them add their own). withSets puts this input's
    // parameter sets first and drops the sample's own copies. False (out empty) when the sample
    // is neither valid Annex B nor tiled exactly by lengths.
    bool Convert(const uint8_t* data, size_t size, TNalFraming target, bool withSets, TBytes& out) const;
    // The same on a packet in place; time stamps, flags and side data are kept.
    bool ConvertPacket(AVPacket* packet, TNalFraming target, bool withSets) const;

    AVCodecID Codec() const { return m_codec; }
    int PrefixSize() const { return m_prefixSize; }
    const TExtraDataHandler& Sets() const { return m_sets; }

private:
    bool SplitSample(const uint8_t* data, size_t size, std::vector<nal::TUnitSpan>& units) const;
    bool IsParameterSet(uint8_t header) const;
    bool IsDelimiter(uint8_t header) const;
    void AppendSets(TBytes& out, TNalFraming target) const;

    AVCodecID m_codec;
    int m_prefixSize = 4;
    bool m_sourceIsRecord = false;
    TBytes m_record;  // the input's avcC/hvcC, kept when it suits the output
    TExtraDataHandler m_sets;
};
