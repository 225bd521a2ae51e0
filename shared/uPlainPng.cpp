#include "uPlainPng.h"

#include <QImageReader>

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr size_t kPixelBytes = 3;

uint32_t BigEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool IsType(const uint8_t* type, const char* name)
{
    return std::memcmp(type, name, 4) == 0;
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the sub filter reads pixels as words");

// The four bytes of a and b added each on its own, without carries between them.
uint32_t AddBytes(uint32_t a, uint32_t b)
{
    return ((a & 0x7F7F7F7Fu) + (b & 0x7F7F7F7Fu)) ^ ((a ^ b) & 0x80808080u);
}

uint8_t Paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc)
        return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

// Undoes one row's filter in place and writes the row to out as BGR; prior is the row above,
// already unfiltered (null for the first row, which filters against zeros). False for an unknown
// filter type. The usual filters (none, sub, up) run in one pass each.
bool UnfilterRow(uint8_t filter, uint8_t* row, const uint8_t* prior, size_t bytes, uint8_t* out)
{
    switch (filter) {
    case 0:
        break;
    case 1: {
        // The left neighbour's three bytes are summed in one word, bytewise; the last pixel goes
        // alone, as its word would reach past the row.
        uint32_t sum = 0;
        size_t i = 0;
        for (; i + 4 <= bytes; i += kPixelBytes) {
            uint32_t word;
            std::memcpy(&word, row + i, 4);
            sum = AddBytes(sum, word);
            // Two stores that stop short of the next pixel, which the next load reads.
            const auto rg = uint16_t(sum);
            std::memcpy(row + i, &rg, 2);
            row[i + 2] = uint8_t(sum >> 16);
            const uint32_t bgr = (sum >> 16 & 0xFF) | (sum & 0xFF00) | (sum & 0xFF) << 16;
            std::memcpy(out + i, &bgr, 4);  // its fourth byte is the next pixel's, written next
        }
        for (; i < bytes; i += kPixelBytes) {
            const uint8_t r = uint8_t(row[i] + (i ? row[i - 3] : 0));
            const uint8_t g = uint8_t(row[i + 1] + (i ? row[i - 2] : 0));
            const uint8_t b = uint8_t(row[i + 2] + (i ? row[i - 1] : 0));
            row[i] = r, row[i + 1] = g, row[i + 2] = b;
            out[i] = b, out[i + 1] = g, out[i + 2] = r;
        }
        return true;
    }
    case 2:
        if (prior)
            for (size_t i = 0; i < bytes; ++i)
                row[i] = uint8_t(row[i] + prior[i]);
        break;
    case 3:
        for (size_t i = 0; i < bytes; ++i) {
            const int left = i >= kPixelBytes ? row[i - kPixelBytes] : 0;
            const int up = prior ? prior[i] : 0;
            row[i] = uint8_t(row[i] + ((left + up) >> 1));
        }
        break;
    case 4:
        for (size_t i = 0; i < bytes; ++i) {
            const bool first = i < kPixelBytes;
            const int left = first ? 0 : row[i - kPixelBytes];
            const int up = prior ? prior[i] : 0;
            const int upLeft = prior && !first ? prior[i - kPixelBytes] : 0;
            row[i] = uint8_t(row[i] + Paeth(left, up, upLeft));
        }
        break;
    default:
        return false;
    }
    for (size_t i = 0; i < bytes; i += kPixelBytes) {
        out[i] = row[i + 2];
        out[i + 1] = row[i + 1];
        out[i + 2] = row[i];
    }
    return true;
}

}  // namespace

std::optional<QImage> DecodePlainRgbPng(const uint8_t* data, size_t size)
{
    if (!data || size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0)
        return std::nullopt;
    uint32_t width = 0, height = 0, dotsPerMetreX = 0, dotsPerMetreY = 0;
    thread_local std::vector<uint8_t> stream;  // the IDAT chunks' contents, joined
    stream.clear();
    bool header = false;
    for (size_t at = sizeof kSignature;;) {
        if (size - at < 12)
            return std::nullopt;
        const uint32_t length = BigEndian32(data + at);
        if (length > 0x7fffffffu || size - at - 12 < length)
            return std::nullopt;
        const uint8_t* type = data + at + 4;
        const uint8_t* body = type + 4;
        if (libdeflate_crc32(0, type, length + 4) != BigEndian32(body + length))
            return std::nullopt;
        at += 12 + size_t(length);
        if (!header) {
            // 8 bits, colour type 2 (RGB), deflate, the adaptive filters, no interlacing.
            if (!IsType(type, "IHDR") || length != 13 || body[8] != 8 || body[9] != 2 || body[10] != 0
                || body[11] != 0 || body[12] != 0)
                return std::nullopt;
            width = BigEndian32(body);
            height = BigEndian32(body + 4);
            if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
                return std::nullopt;
            // Pictures the general decoder refuses for their size are its to refuse.
            const int limitMb = QImageReader::allocationLimit();
            if (limitMb > 0 && uint64_t(width) * height * 4 > uint64_t(limitMb) << 20)
                return std::nullopt;
            if (stream.capacity() < size)
                stream.reserve(size);
            header = true;
        } else if (IsType(type, "pHYs") && length == 9) {
            // The pixel density, as Qt's decoder keeps it: in dots per metre only.
            if (body[8] == 1) {
                dotsPerMetreX = BigEndian32(body);
                dotsPerMetreY = BigEndian32(body + 4);
            }
        } else if (IsType(type, "IDAT")) {
            stream.insert(stream.end(), body, body + length);
        } else if (IsType(type, "IEND")) {
            break;
        } else {
            return std::nullopt;
        }
    }

    const size_t rowBytes = size_t(width) * kPixelBytes;
    const size_t inflatedSize = (rowBytes + 1) * height;
    QImage picture(int(width), int(height), QImage::Format_BGR888);
    if (picture.isNull())
        return std::nullopt;
    if (dotsPerMetreX <= 0x7fffffffu && dotsPerMetreY <= 0x7fffffffu) {
        picture.setDotsPerMeterX(int(dotsPerMetreX));  // 0 leaves the default
        picture.setDotsPerMeterY(int(dotsPerMetreY));
    }
    // The buffers stay with the thread: a recording's records are read one after another, and
    // fresh memory for each would cost page faults and zeroing every time.
    thread_local std::vector<uint8_t> inflated;
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(
        libdeflate_alloc_decompressor());
    if (!inflater)
        return std::nullopt;
    try {
        inflated.resize(inflatedSize);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    size_t inflatedBytes = 0;
    if (libdeflate_zlib_decompress(inflater.get(), stream.data(), stream.size(), inflated.data(), inflatedSize,
                                   &inflatedBytes)
            != LIBDEFLATE_SUCCESS
        || inflatedBytes != inflatedSize)
        return std::nullopt;

    const uint8_t* prior = nullptr;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = inflated.data() + size_t(y) * (rowBytes + 1);
        if (!UnfilterRow(row[0], row + 1, prior, rowBytes, picture.scanLine(int(y))))
            return std::nullopt;
        prior = row + 1;
    }
    return picture;
}
