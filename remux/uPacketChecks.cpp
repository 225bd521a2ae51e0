/*
 * Judges packets by start codes and unit header bytes, with the nal helpers finding both; nothing
 * is decoded or kept between calls. IsPacketAnnexB and PacketContainParameterSet search a block
 * for start codes, while IsValidPacket looks only at its beginning and expects H.264 and HEVC as
 * bare units. IsValidSmallPacket steps over the framing first and then applies the same header
 * tests, H264HeaderValid and HevcUnitValid.
 */
#include "uPacketChecks.h"

#include "uNalUnits.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace pktcheck {

namespace {

// Needs the top bit clear and a type from 1 to 23: 0x67 gives type 7 and passes, 0x00 gives type 0
// and fails.
bool H264HeaderValid(uint8_t header)
{
    const int type = nal::H264Type(header);
    return !(header & 0x80) && type >= 1 && type <= 23;
}

// An HEVC two-byte header: forbidden bit clear, nuh_temporal_id_plus1 not 0, and enough bytes
// behind it for the unit's kind.
bool HevcUnitValid(const uint8_t* p, size_t left)
{
    if (left < 2 || (p[0] & 0x80) || (p[1] & 7) == 0)
        return false;
    const int type = nal::HevcType(p[0]);
    // Parameter sets need 50 bytes, types up to 31 need 6, and types from 35 on pass with the two
    // header bytes alone.
    if (type >= 32 && type <= 34)
        return left >= 50;
    if (type <= 31)
        return left >= 6;
    return true;
}

}  // namespace

bool IsDataAnnexB(const uint8_t* data, size_t size)
{
    return nal::StartsWithStartCode(data, size);
}

bool IsPacketAnnexB(const uint8_t* data, size_t size, bool isH264)
{
    if (!data || size < 4)
        return false;
    int matches = 0;
    size_t p = 0;
    // p never passes size, so the unsigned difference can't wrap.
    while (size - p >= 3) {
        const size_t code = nal::StartCodeAt(data, size, p);
        if (!code) {
            ++p;
            continue;
        }
        const size_t header = p + code;
        if (header >= size)
            return false;
        if (isH264) {
            if (H264HeaderValid(data[header]))
                return true;
            if (++matches == 3)
                return false;
        } else {
            const int type = nal::HevcType(data[header]);
            if (size - header >= 2 && !(data[header] & 0x80) && type <= 47)
                return true;
        }
        // Moves one byte even after a code, so two 4-byte codes with bad H.264 headers already
        // make three matches and end the search.
        ++p;
    }
    return false;
}

bool PacketContainParameterSet(const uint8_t* data, size_t size, int codecId)
{
    if (!data || size == 0)
        return false;
    // Five bytes from i on keep the header inside the block even behind a 4-byte code.
    for (size_t i = 0; i + 4 < size; ++i) {
        const size_t code = nal::StartCodeAt(data, size, i);
        if (!code)
            continue;
        const size_t header = i + code;
        if (header >= size)
            return false;
        if (codecId == AV_CODEC_ID_H264) {
            const int type = nal::H264Type(data[header]);
            if (type == 7 || type == 8)
                return true;
        } else if (codecId == AV_CODEC_ID_HEVC) {
            const int type = nal::HevcType(data[header]);
            if (type >= 32 && type <= 34)
                return true;
        }
        i = header;  // the loop's step moves to the byte after the header
    }
    return false;
}

bool IsValidPacket(const uint8_t* data, int size, int codecId)
{
    if (!data || size <= 0)
        return false;
    const uint8_t* p = data;
    switch (codecId) {
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
        return size >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1
            && (p[3] <= 0xAF || p[3] == 0xB2 || p[3] == 0xB3 || p[3] == 0xB5 || p[3] == 0xB8);
    case AV_CODEC_ID_H261:
        return size >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0;
    case AV_CODEC_ID_H263:
        // The top six bits of the third byte must be 100000 and the lower two are free, hence 0x80
        // to 0x83.
        return size >= 4 && p[0] == 0 && p[1] == 0 && p[2] >= 0x80 && p[2] <= 0x83;
    case AV_CODEC_ID_H264: {
        // A leading start code fails here, since its first 0x00 reads as type 0.
        if (size < 2 || !H264HeaderValid(p[0]))
            return false;
        const int type = nal::H264Type(p[0]);
        return (type != 7 && type != 8) || size >= 10;
    }
    case AV_CODEC_ID_VC1:
    case AV_CODEC_ID_WMV3:
        return size >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] >= 0x0D && p[3] <= 0x0F;
    case AV_CODEC_ID_HEVC:
        return size >= 3 && HevcUnitValid(p, static_cast<size_t>(size));
    default:
        return false;
    }
}

bool IsValidSmallPacket(const uint8_t* data, int size, int codecId)
{
    if (!data || size < 3)
        return false;
    const size_t n = static_cast<size_t>(size);
    size_t pos = 0;
    // pos becomes 0, 3 or 4, and the four-byte minimum keeps n - pos from wrapping.
    if (n >= 4)
        pos = nal::StartCodeAt(data, n, 0);
    if (n - pos < 2)
        return false;
    if (codecId == AV_CODEC_ID_H264) {
        const uint8_t* p = data + pos;
        const size_t left = n - pos;
        if (left >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1)
            pos += 3;
        else if (left >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0)
            pos += 4;  // a 4-byte length prefix of a short unit
        // The four bytes 00 00 00 02 alone move pos to 4, equal to n, and fail before anything
        // behind them is read.
        return pos < n && H264HeaderValid(data[pos]);
    }
    if (codecId == AV_CODEC_ID_HEVC)
        return HevcUnitValid(data + pos, n - pos);
    return false;
}

}  // namespace pktcheck
