#pragma once
// H.264/HEVC NAL unit framing: splitting Annex B byte streams and length-prefixed samples into
// units, and writing units back behind a start code or a big-endian length. Every routine takes
// a pointer and a size and reads nothing beyond size, because packets and extradata come from
// files an examiner did not make.

#include <cstddef>
#include <cstdint>
#include <vector>

class TStream;

namespace nal {

using TBytes = std::vector<uint8_t>;

// One unit inside a caller's buffer: the NAL header first, no start code, no length prefix.
struct TUnitSpan {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// The start code at data[pos]: 3 for 00 00 01, 4 for 00 00 00 01, 0 for none.
size_t StartCodeAt(const uint8_t* data, size_t size, size_t pos);
// True when the data begins with 00 00 01 or 00 00 00 01.
bool StartsWithStartCode(const uint8_t* data, size_t size);
// True when 00 00 01 occurs anywhere (00 00 00 01 contains it).
bool ContainsStartCode(const uint8_t* data, size_t size);
// The first start code at or after from; false when there is none.
bool FindStartCode(const uint8_t* data, size_t size, size_t from, size_t& at, size_t& codeSize);

// The units between start codes, in order; bytes before the first start code are not a unit.
// Empty units (two start codes back to back) are left out.
std::vector<TUnitSpan> SplitAnnexB(const uint8_t* data, size_t size);

// The units of a sample whose units each follow a big-endian length of prefixSize bytes
// (1, 2 or 4). Returns false, with the units read so far, when a length runs past the end,
// a length is 0, or the prefix size is not one of those.
bool SplitLengthPrefixed(const uint8_t* data, size_t size, int prefixSize,
                         std::vector<TUnitSpan>& units);

// Appends one unit behind 00 00 00 01, or behind its length as a 32-bit big-endian number.
void AppendAnnexB(TBytes& out, const uint8_t* unit, size_t size);
void AppendLengthPrefixed(TBytes& out, const uint8_t* unit, size_t size);
void WriteAnnexB(TStream& out, const uint8_t* unit, size_t size);
void WriteLengthPrefixed(TStream& out, const uint8_t* unit, size_t size);

// Whole samples converted between the two framings. ToLengthPrefixed returns false (out empty)
// when the data holds no start code; ToAnnexB returns false (out empty) when the lengths do not
// tile the data exactly.
bool AnnexBToLengthPrefixed(const uint8_t* data, size_t size, TBytes& out);
bool LengthPrefixedToAnnexB(const uint8_t* data, size_t size, int prefixSize, TBytes& out);

// The unit's bytes with the emulation-prevention bytes (the 03 of 00 00 03) removed, so that
// fields can be read bit by bit.
TBytes RemoveEmulationPrevention(const uint8_t* data, size_t size);

// NAL unit types from the first header byte.
inline int H264Type(uint8_t header) { return header & 31; }
inline int HevcType(uint8_t header) { return (header >> 1) & 63; }

}  // namespace nal
