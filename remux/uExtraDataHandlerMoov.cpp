// The search for the avcC/hvcC box of an MP4/MOV file through the input's byte I/O. Box sizes come
// from the file, so every size is checked against the box that holds it before it is used, and
// every step moves forward by at least one header or stops.

#include "uExtraDataHandler.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstring>

namespace {

// Sample entries are small; a larger one is searched in its first part only.
constexpr uint64_t kMaxSampleEntry = 4 << 20;

// Each byte is widened before its shift, since a byte of 0x80 or more promoted to int would reach
// the sign bit at 24. Bytes 00 00 01 0A give 266.
uint32_t BE32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

bool IsPrintableType(const uint8_t* p)
{
    for (int k = 0; k < 4; ++k)
        if (p[k] < 32 || p[k] > 126)
            return false;
    return true;
}

// Positions are absolute file offsets. The fifth byte of type stays 0 because ReadHeader copies
// four, so strcmp can be used on it.
struct TBox {
    uint64_t start = 0;
    uint64_t size = 0;          // as declared, header included
    uint64_t contentStart = 0;
    uint64_t end = 0;           // start + size, held within the parent
    char type[5] = {};
};

}  // namespace

// Seeks from header to header down to the sample descriptions, then loads one sample entry at a
// time into memory to look for its configuration box. Findings go straight into the handler's
// private members, hence the friend declaration in TExtraDataHandler.
class TMoovReader {
public:
    TMoovReader(TExtraDataHandler& handler, AVIOContext* pb, uint64_t fileSize)
        : m_h(handler), m_pb(pb), m_fileSize(fileSize) {}

    void Run()
    {
        uint64_t pos = 0;
        // The subtraction cannot wrap, because ReadHeader holds box.end within the file size. The
        // walk ends at the first moov.
        while (m_fileSize - pos >= 8) {
            TBox box;
            if (!ReadHeader(pos, m_fileSize, box) || box.size < 8)
                return;
            if (std::strcmp(box.type, "moov") == 0) {
                WalkLevel(box.contentStart, box.end, 1);
                return;
            }
            pos = box.end;
        }
    }

private:
    bool ReadAt(uint64_t pos, uint8_t* buf, int n)
    {
        // avio_seek takes a signed offset, so a larger position is refused before the cast. A
        // short read counts as a failure.
        if (pos > uint64_t(INT64_MAX) || avio_seek(m_pb, static_cast<int64_t>(pos), SEEK_SET) < 0)
            return false;
        return avio_read(m_pb, buf, n) == n;
    }

    // The header of the box at start inside a parent ending at limit.
    bool ReadHeader(uint64_t start, uint64_t limit, TBox& box)
    {
        uint8_t h[16];
        if (limit < start || limit - start < 8 || !ReadAt(start, h, 8))
            return false;
        box.start = start;
        std::memcpy(box.type, h + 4, 4);
        uint64_t size = BE32(h);
        uint64_t headerSize = 8;
        // A 32-bit size of 1 announces a 64-bit size in the next 8 bytes, which avio_read takes
        // from where ReadAt stopped. A size of 0 means the box reaches to the end of its parent.
        if (size == 1) {
            if (limit - start < 16 || avio_read(m_pb, h + 8, 8) != 8)
                return false;
            size = 0;
            for (int k = 8; k < 16; ++k)
                size = (size << 8) | h[k];
            headerSize = 16;
        } else if (size == 0) {
            size = limit - start;
        }
        // Keeps contentStart at or before end, which the unsigned subtraction in ReadStsd relies
        // on.
        if (size < headerSize)
            return false;
        box.size = size;
        box.contentStart = start + headerSize;
        // Compared as a length, since start + size could overflow with a 64-bit size. With start
        // 100, limit 500 and size 1000 the end becomes 500.
        box.end = size > limit - start ? limit : start + size;
        return true;
    }

    void WalkLevel(uint64_t begin, uint64_t end, int depth)
    {
        static const char* const kPath[] = {"moov", "trak", "mdia", "minf", "stbl", "stsd"};
        uint64_t pos = begin;
        while (end > pos && end - pos >= 8) {
            TBox box;
            if (!ReadHeader(pos, end, box) || box.size <= 8)
                return;
            // depth is the index in kPath of the type wanted among these siblings, so recursion
            // ends at stsd. The loop goes on after a match, so further tracks add their units too.
            if (std::strcmp(box.type, kPath[depth]) == 0) {
                if (depth == 5)
                    ReadStsd(box);
                else
                    WalkLevel(box.contentStart, box.end, depth + 1);
            }
            pos = box.end;
        }
    }

    void ReadStsd(const TBox& stsd)
    {
        uint8_t h[8];
        if (stsd.end - stsd.contentStart < 8 || !ReadAt(stsd.contentStart, h, 8))
            return;
        // Must be taken before the loop, which reuses h for the entry headers.
        const uint32_t count = BE32(h + 4);
        uint64_t pos = stsd.contentStart + 8;
        for (uint32_t i = 0; i < count && stsd.end - pos >= 8; ++i) {
            if (!ReadAt(pos, h, 8))
                return;
            const uint64_t size = BE32(h);
            // Entries are read with 32-bit sizes, so the special sizes 0 and 1 also end the loop
            // here.
            if (size < 8)
                return;
            const uint64_t end = size > stsd.end - pos ? stsd.end : pos + size;
            if (!std::memcmp(h + 4, "hvc1", 4) || !std::memcmp(h + 4, "hev1", 4)
                || !std::memcmp(h + 4, "avc1", 4) || !std::memcmp(h + 4, "avc3", 4))
                SearchEntry(pos, end);
            pos = end;
        }
    }

    void SearchEntry(uint64_t start, uint64_t end)
    {
        const uint64_t length = std::min(end - start, kMaxSampleEntry);
        nal::TBytes entry(static_cast<size_t>(length));
        if (!ReadAt(start, entry.data(), static_cast<int>(length)))
            return;
        // Child boxes follow the 8-byte header and the 78 bytes of visual sample entry fields.
        if (length >= 94 && ValidHeaderAt(entry, 86)) {
            WalkConfigBoxes(entry, 86, true);
            return;
        }
        // With no plausible box at 86, each offset after the entry's header is tried and the walk
        // starts at the first that fits. As that position is a guess, keepRecord is false and the
        // raw record is not copied to FExtraData.
        for (size_t p = 8; p + 8 <= entry.size(); ++p)
            if (ValidHeaderAt(entry, p)) {
                WalkConfigBoxes(entry, p, false);
                return;
            }
    }

    static bool ValidHeaderAt(const nal::TBytes& entry, size_t p)
    {
        // p may equal the entry size after the last box; testing it first keeps the subtraction
        // from wrapping. In a 200-byte entry at p = 86, sizes 8 to 114 pass.
        if (p > entry.size() || entry.size() - p < 8)
            return false;
        const uint32_t size = BE32(entry.data() + p);
        return size >= 8 && size <= entry.size() - p && IsPrintableType(entry.data() + p + 4);
    }

    void WalkConfigBoxes(const nal::TBytes& entry, size_t p, bool keepRecord)
    {
        while (ValidHeaderAt(entry, p)) {
            const uint32_t size = BE32(entry.data() + p);
            const uint8_t* payload = entry.data() + p + 8;
            const size_t payloadSize = size - 8;
            const bool hvcc = !std::memcmp(entry.data() + p + 4, "hvcC", 4);
            const bool avcc = !std::memcmp(entry.data() + p + 4, "avcC", 4);
            if (hvcc || avcc) {
                // The raw record is appended, so records from several entries end up one after
                // another in FExtraData.
                if (keepRecord && payloadSize)
                    m_h.FExtraData.WriteBuffer(payload, static_cast<int64_t>(payloadSize));
                if (hvcc)
                    m_h.ReadHvcCArrays(payload, payloadSize, true);
                else
                    m_h.ReadAvcCUnits(payload, payloadSize, true);
            }
            // ValidHeaderAt guarantees a size of at least 8 that stays inside the entry, so the
            // loop advances and p never passes the end.
            p += size;
        }
    }

    TExtraDataHandler& m_h;
    AVIOContext* m_pb;
    uint64_t m_fileSize;
};

void TExtraDataHandler::ParseMOOV(AVFormatContext* inputCtx)
{
    if (!inputCtx || !inputCtx->pb)
        return;
    AVIOContext* pb = inputCtx->pb;
    const int64_t fileSize = avio_size(pb);
    if (fileSize <= 0)
        return;
    // Taken before the walk moves the I/O position, which the demuxer still needs. An unknown file
    // size has returned by now, with FExtraData untouched.
    const int64_t saved = avio_tell(pb);
    FExtraData.Clear();
    TMoovReader(*this, pb, static_cast<uint64_t>(fileSize)).Run();
    avio_seek(pb, saved, SEEK_SET);
}
