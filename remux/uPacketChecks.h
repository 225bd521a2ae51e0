#pragma once
// Byte-level tests of packets and extradata: does a block use Annex B framing, does a packet
// carry parameter sets, does a payload begin as a unit of its codec should. Each takes a pointer
// and a size and reads nothing beyond size. The remuxer's methods of the same names call these.

#include <cstddef>
#include <cstdint>

namespace pktcheck {

// The block begins with 00 00 01 or 00 00 00 01.
bool IsDataAnnexB(const uint8_t* data, size_t size);
// A start code followed by a plausible NAL header. For H.264 at most the first three start
// codes are examined (a 4-byte code also counts as the 3-byte code inside it).
bool IsPacketAnnexB(const uint8_t* data, size_t size, bool isH264);
// An SPS or PPS (H.264) or a VPS, SPS or PPS (HEVC) behind a start code; other codecs never.
bool PacketContainParameterSet(const uint8_t* data, size_t size, int codecId);
// The payload begins as a packet of the codec should (FFmpeg codec ids).
bool IsValidPacket(const uint8_t* data, int size, int codecId);
// The test applied to small video packets, which may be bare units, Annex B or length-prefixed.
bool IsValidSmallPacket(const uint8_t* data, int size, int codecId);

}  // namespace pktcheck
