/*
 * Splits H.264/HEVC data into units and reframes them. Both splitters return spans that point into
 * the caller's buffer, so that buffer must outlive them; the append and write routines copy the
 * bytes. The whole-sample converters chain a splitter with an append routine. Output lengths take
 * 4 bytes whatever prefix size the input had.
 */
#include "uNalUnits.h"

#include "TStream.h"

namespace nal {

size_t StartCodeAt(const uint8_t* data, size_t size, size_t pos)
{
    if (!data || pos >= size)
        return 0;
    const size_t left = size - pos;
    const uint8_t* p = data + pos;
    // The two tests cannot both match, as the third byte is 1 in one and 0 in the other.
    if (left >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1)
        return 3;
    if (left >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1)
        return 4;
    return 0;
}

bool StartsWithStartCode(const uint8_t* data, size_t size)
{
    return StartCodeAt(data, size, 0) != 0;
}

bool ContainsStartCode(const uint8_t* data, size_t size)
{
    size_t at = 0, codeSize = 0;
    return FindStartCode(data, size, 0, at, codeSize);
}

bool FindStartCode(const uint8_t* data, size_t size, size_t from, size_t& at, size_t& codeSize)
{
    if (!data)
        return false;
    for (size_t i = from; i + 3 <= size; ++i) {
        // Skip quickly over bytes that cannot be the third byte of a code.
        if (data[i + 2] > 1) {
            // A byte above 1 belongs to no start code, so none can begin at i, i + 1 or i + 2.
            // Together with the loop's own step this moves 3 bytes on.
            i += 2;
            continue;
        }
        // Scanning from the left meets a 4-byte code at its first zero, so that zero is not left
        // on the end of the preceding unit.
        if (const size_t n = StartCodeAt(data, size, i)) {
            at = i;
            codeSize = n;
            return true;
        }
    }
    return false;
}

std::vector<TUnitSpan> SplitAnnexB(const uint8_t* data, size_t size)
{
    std::vector<TUnitSpan> units;
    size_t at = 0, codeSize = 0;
    if (!FindStartCode(data, size, 0, at, codeSize))
        return units;
    size_t begin = at + codeSize;
    for (;;) {
        size_t next = 0, nextSize = 0;
        // For 00 00 01 67 AA 00 00 00 01 68 the first unit is 67 AA, ending at offset 5, and the
        // second is 68, ending with the data.
        const bool more = FindStartCode(data, size, begin, next, nextSize);
        const size_t end = more ? next : size;
        if (end > begin)
            units.push_back({data + begin, end - begin});
        if (!more)
            break;
        begin = next + nextSize;
    }
    return units;
}

bool SplitLengthPrefixed(const uint8_t* data, size_t size, int prefixSize,
                         std::vector<TUnitSpan>& units)
{
    if (prefixSize != 1 && prefixSize != 2 && prefixSize != 4)
        return false;
    if (!data)
        return size == 0;
    const size_t n = static_cast<size_t>(prefixSize);
    size_t pos = 0;
    while (pos < size) {
        if (size - pos < n)
            return false;
        uint64_t length = 0;
        for (size_t k = 0; k < n; ++k)
            length = (length << 8) | data[pos + k];
        pos += n;
        // Compared with what is left, so pos cannot run past size. With a 2-byte prefix, 00 03 65
        // 88 84 gives one unit of 3 bytes and ends exactly at 5.
        if (length == 0 || length > size - pos)
            return false;
        units.push_back({data + pos, static_cast<size_t>(length)});
        pos += static_cast<size_t>(length);
    }
    return true;
}

void AppendAnnexB(TBytes& out, const uint8_t* unit, size_t size)
{
    static const uint8_t code[4] = {0, 0, 0, 1};
    out.insert(out.end(), code, code + 4);
    out.insert(out.end(), unit, unit + size);
}

void AppendLengthPrefixed(TBytes& out, const uint8_t* unit, size_t size)
{
    const uint32_t n = static_cast<uint32_t>(size);
    const uint8_t prefix[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    out.insert(out.end(), prefix, prefix + 4);
    out.insert(out.end(), unit, unit + size);
}

void WriteAnnexB(TStream& out, const uint8_t* unit, size_t size)
{
    // Joined in one buffer first, so that code and unit go out in a single write.
    TBytes bytes;
    AppendAnnexB(bytes, unit, size);
    out.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void WriteLengthPrefixed(TStream& out, const uint8_t* unit, size_t size)
{
    TBytes bytes;
    AppendLengthPrefixed(bytes, unit, size);
    out.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

bool AnnexBToLengthPrefixed(const uint8_t* data, size_t size, TBytes& out)
{
    // Cleared before data is read, so data must not point into out.
    out.clear();
    const std::vector<TUnitSpan> units = SplitAnnexB(data, size);
    for (const TUnitSpan& u : units)
        AppendLengthPrefixed(out, u.data, u.size);
    return !units.empty();
}

bool LengthPrefixedToAnnexB(const uint8_t* data, size_t size, int prefixSize, TBytes& out)
{
    out.clear();
    std::vector<TUnitSpan> units;
    // Units read before a bad length are dropped, which keeps out empty on failure. Empty input
    // splits successfully but has no units, so it returns false too.
    if (!SplitLengthPrefixed(data, size, prefixSize, units) || units.empty())
        return false;
    for (const TUnitSpan& u : units)
        AppendAnnexB(out, u.data, u.size);
    return true;
}

TBytes RemoveEmulationPrevention(const uint8_t* data, size_t size)
{
    TBytes out;
    if (!data)
        return out;
    out.reserve(size);
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        // The count restarts after a dropped 03, so 00 00 03 00 00 03 becomes four zeros. The
        // zeros before it stay in the output.
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        out.push_back(data[i]);
    }
    return out;
}

}  // namespace nal
