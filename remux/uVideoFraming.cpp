/*
 * Splits H.264 and HEVC samples into units and writes them again behind start codes or 4-byte
 * lengths. The constructor fills the parameter sets, the prefix size and, if the extradata is a
 * record, a copy of it; for streams with sets only in band, TakeSetsFromPacket has to succeed
 * before extradata can be built or sets put in front. After that the const methods only read this
 * state: SplitSample finds the units, and Convert and BuildExtradata both draw on AppendSets.
 * Failures are reported as false.
 */
#include "uVideoFraming.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/packet.h>
#include <libavutil/mem.h>
}

namespace {

TCodecType CodecTypeOf(AVCodecID codec)
{
    switch (codec) {
    case AV_CODEC_ID_H264: return ctAVC;
    case AV_CODEC_ID_HEVC: return ctHEVC;
    default: return ctUnknown;
    }
}

// Copies the bytes, because the spans point into the caller's packet and the sets must outlive it.
// The first byte of each span is read, so a span must not be empty.
std::vector<nal::TBytes> CollectUnits(const std::vector<nal::TUnitSpan>& units, bool (*keep)(uint8_t))
{
    std::vector<nal::TBytes> out;
    for (const nal::TUnitSpan& u : units)
        if (keep(u.data[0]))
            out.emplace_back(u.data, u.data + u.size);
    return out;
}

// H.264 keeps the unit type in the low five bits of the header byte, so 0x67 is type 7; HEVC keeps
// it one bit up, so 0x40 is type 32.
bool IsH264Sps(uint8_t h) { return nal::H264Type(h) == 7; }
bool IsH264Pps(uint8_t h) { return nal::H264Type(h) == 8; }
bool IsHevcVps(uint8_t h) { return nal::HevcType(h) == 32; }
bool IsHevcSps(uint8_t h) { return nal::HevcType(h) == 33; }
bool IsHevcPps(uint8_t h) { return nal::HevcType(h) == 34; }

}  // namespace

bool TVideoFraming::Handles(AVCodecID codec)
{
    return CodecTypeOf(codec) != ctUnknown;
}

// Names are compared whole, so a comma-separated list such as "mov,mp4" does not match. A null or
// unlisted name gives Annex B.
TNalFraming TVideoFraming::ForMuxer(const char* muxerName)
{
    static const char* const kLengthPrefixed[] = {"mp4", "mov", "ipod", "3gp", "3g2", "psp", "ismv",
                                                  "f4v", "matroska", "webm", "flv"};
    if (muxerName)
        for (const char* name : kLengthPrefixed)
            if (std::strcmp(muxerName, name) == 0)
                return TNalFraming::LengthPrefixed;
    return TNalFraming::AnnexB;
}

TVideoFraming::TVideoFraming(AVCodecID codec, const uint8_t* extradata, int extradataSize)
    : m_codec(codec)
{
    const TCodecType type = CodecTypeOf(codec);
    if (!extradata || extradataSize <= 0 || type == ctUnknown)
        return;
    m_sets.Parse(extradata, extradataSize, type);
    m_sets.FCodec = type;
    const size_t size = static_cast<size_t>(extradataSize);
    // A record starts with version 1, while Annex B starts with a zero byte, so one byte tells
    // them apart.
    if (extradata[0] == 1) {
        // avcC keeps lengthSizeMinusOne in byte 4, hvcC in byte 21.
        const size_t at = type == ctAVC ? 4 : 21;
        if (size > at) {
            const int prefix = (extradata[at] & 3) + 1;
            // The two low bits hold the length minus one: 0xFF gives 3 + 1 = 4. A prefix of 3 is
            // not a valid value in these records and is taken as 4. A record too short to reach
            // the byte leaves the default of 4.
            m_prefixSize = prefix == 3 ? 4 : prefix;
        }
        m_sourceIsRecord = true;
        m_record.assign(extradata, extradata + size);
    }
}

// The parameters are read without a check, so input must not be null.
TVideoFraming::TVideoFraming(const AVCodecParameters* input)
    : TVideoFraming(input->codec_id, input->extradata, input->extradata_size)
{
}

bool TVideoFraming::SplitSample(const uint8_t* data, size_t size, std::vector<nal::TUnitSpan>& units) const
{
    units.clear();
    if (!data || size == 0)
        return false;
    // A 4-byte length of 256-511 begins 00 00 01, so samples of a stream described by a record
    // are read as lengths first; some writers store Annex B under a record all the same.
    if (m_sourceIsRecord && nal::SplitLengthPrefixed(data, size, m_prefixSize, units))
        return !units.empty();
    if (nal::ContainsStartCode(data, size)) {
        units = nal::SplitAnnexB(data, size);
        if (!units.empty())
            return true;
    }
    // Without a record, start codes were tried first and lengths are the fallback, using the
    // default prefix of 4.
    if (!m_sourceIsRecord && nal::SplitLengthPrefixed(data, size, m_prefixSize, units))
        return !units.empty();
    units.clear();
    return false;
}

// Any codec other than H.264 is read as HEVC here, so callers need Handles to be true first.
bool TVideoFraming::IsParameterSet(uint8_t header) const
{
    if (m_codec == AV_CODEC_ID_H264)
        return IsH264Sps(header) || IsH264Pps(header);
    const int type = nal::HevcType(header);
    return type >= 32 && type <= 34;
}

bool TVideoFraming::IsDelimiter(uint8_t header) const
{
    return m_codec == AV_CODEC_ID_H264 ? nal::H264Type(header) == 9 : nal::HevcType(header) == 35;
}

// Sets already held are never replaced. All the needed kinds must be in this one packet; otherwise
// nothing is stored and a later packet can be tried.
bool TVideoFraming::TakeSetsFromPacket(const uint8_t* data, size_t size)
{
    if (HasSets())
        return true;
    std::vector<nal::TUnitSpan> units;
    if (!SplitSample(data, size, units))
        return false;
    if (m_codec == AV_CODEC_ID_H264) {
        std::vector<TBytes> sps = CollectUnits(units, IsH264Sps);
        std::vector<TBytes> pps = CollectUnits(units, IsH264Pps);
        if (sps.empty() || pps.empty())
            return false;
        m_sets.SPSs = std::move(sps);
        m_sets.PPSs = std::move(pps);
    } else {
        std::vector<TBytes> vps = CollectUnits(units, IsHevcVps);
        std::vector<TBytes> sps = CollectUnits(units, IsHevcSps);
        std::vector<TBytes> pps = CollectUnits(units, IsHevcPps);
        if (vps.empty() || sps.empty() || pps.empty())
            return false;
        m_sets.VPSs = std::move(vps);
        m_sets.SPSs = std::move(sps);
        m_sets.PPSs = std::move(pps);
    }
    // The constructor returns before setting this when there is no extradata, so it is set here
    // too.
    m_sets.FCodec = CodecTypeOf(m_codec);
    // The record, if any, lacked the sets; the output record is built from the packet's.
    m_record.clear();
    return true;
}

bool TVideoFraming::HasSets() const
{
    if (m_sets.SPSs.empty() || m_sets.PPSs.empty())
        return false;
    return m_codec != AV_CODEC_ID_HEVC || !m_sets.VPSs.empty();
}

// Compares bytes and order, so the same sets listed in another order count as different.
bool TVideoFraming::SameSetsAs(const TVideoFraming& other) const
{
    return m_codec == other.m_codec && m_sets.VPSs == other.m_sets.VPSs &&
           m_sets.SPSs == other.m_sets.SPSs && m_sets.PPSs == other.m_sets.PPSs;
}

// Writes VPS, then SPS, then PPS, since each kind refers to the one before it by id.
void TVideoFraming::AppendSets(TBytes& out, TNalFraming target) const
{
    for (const std::vector<TBytes>* list : {&m_sets.VPSs, &m_sets.SPSs, &m_sets.PPSs}) {
        if (list == &m_sets.VPSs && m_codec != AV_CODEC_ID_HEVC)
            continue;
        for (const TBytes& unit : *list) {
            if (unit.empty())
                continue;
            if (target == TNalFraming::AnnexB)
                nal::AppendAnnexB(out, unit.data(), unit.size());
            else
                nal::AppendLengthPrefixed(out, unit.data(), unit.size());
        }
    }
}

bool TVideoFraming::BuildExtradata(TNalFraming target, TBytes& out) const
{
    out.clear();
    if (!Handles(m_codec) || !HasSets())
        return false;
    // The record converters below take Annex B, so the sets are laid out that way for either
    // target.
    TBytes annexB;
    AppendSets(annexB, TNalFraming::AnnexB);
    if (target == TNalFraming::AnnexB) {
        out = std::move(annexB);
        return true;
    }
    // The input's own record describes the stream best (profile extensions, SEI arrays); it only
    // has to be rebuilt when its lengths are not the 4 bytes every converted sample gets.
    if (!m_record.empty() && m_prefixSize == 4) {
        out = m_record;
        return true;
    }
    TMemoryStream ms;
    const int size = static_cast<int>(annexB.size());
    if (m_codec == AV_CODEC_ID_H264)
        m_sets.ConvertAnnexBExtradata2Avcc(annexB.data(), size, ms);
    else
        m_sets.ConvertAnnexBExtradata2Hevcc(annexB.data(), size, ms);
    if (ms.Size() <= 0)
        return false;
    out.assign(ms.Memory(), ms.Memory() + ms.Size());
    return true;
}

bool TVideoFraming::SetOutputExtradata(AVCodecParameters* output, TNalFraming target) const
{
    TBytes bytes;
    if (!output || !BuildExtradata(target, bytes))
        return false;
    // FFmpeg requires zeroed padding after extradata and frees the block itself, hence its own
    // allocator. The padding is not counted in extradata_size.
    auto* block = static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!block)
        return false;
    std::memcpy(block, bytes.data(), bytes.size());
    // The old block is freed only now, when nothing can fail any more, so an earlier failure
    // leaves the output as it was.
    av_freep(&output->extradata);
    output->extradata = block;
    output->extradata_size = static_cast<int>(bytes.size());
    return true;
}

bool TVideoFraming::Convert(const uint8_t* data, size_t size, TNalFraming target, bool withSets,
                            TBytes& out) const
{
    out.clear();
    std::vector<nal::TUnitSpan> units;
    if (!SplitSample(data, size, units))
        return false;
    // Only a guess at the final size: going from 2-byte to 4-byte lengths adds 2 bytes a unit, and
    // the sets add more. The vector grows if needed.
    out.reserve(size + 64);
    if (withSets)
        AppendSets(out, target);
    for (const nal::TUnitSpan& u : units) {
        // Without withSets, parameter sets inside the sample stay where they are.
        if (IsDelimiter(u.data[0]) || (withSets && IsParameterSet(u.data[0])))
            continue;
        if (target == TNalFraming::AnnexB)
            nal::AppendAnnexB(out, u.data, u.size);
        else
            nal::AppendLengthPrefixed(out, u.data, u.size);
    }
    // A sample holding nothing but delimiters ends up here when no sets were added.
    if (out.empty())
        return false;
    return true;
}

bool TVideoFraming::ConvertPacket(AVPacket* packet, TNalFraming target, bool withSets) const
{
    if (!packet)
        return false;
    TBytes bytes;
    if (!Convert(packet->data, static_cast<size_t>(packet->size), target, withSets, bytes))
        return false;
    AVPacket* converted = av_packet_alloc();
    if (!converted)
        return false;
    // The new buffer comes with FFmpeg's padding, and copying the properties leaves its data and
    // size alone.
    if (av_new_packet(converted, static_cast<int>(bytes.size())) < 0 ||
        av_packet_copy_props(converted, packet) < 0) {
        av_packet_free(&converted);
        return false;
    }
    std::memcpy(converted->data, bytes.data(), bytes.size());
    // The caller's packet is released only after every step that can fail, so on false it still
    // holds its original data. The move leaves converted blank, and freeing it then drops just the
    // empty shell.
    av_packet_unref(packet);
    av_packet_move_ref(packet, converted);
    av_packet_free(&converted);
    return true;
}
