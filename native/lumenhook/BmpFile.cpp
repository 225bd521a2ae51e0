/*
 * Writes a captured frame to disk as an uncompressed bitmap. WriteBmp checks its input, fills a
 * zeroed header through Put16 and Put32, then sends the header and the rows through C stdio.
 */
#include "BmpFile.h"

#include "LastError.h"

#include <array>
#include <cstdio>
#include <memory>

namespace lumenhook {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

void Put16(uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// Least significant byte first whatever the host's byte order: 40 becomes 28 00 00 00 in hex.
void Put32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

int32_t WriteBmp(const char* path, const uint8_t* bits, int32_t width, int32_t height,
                 int32_t stride) noexcept
{
    if (!bits || !path || width <= 0 || height <= 0)
        return 0;
    // Widened before multiplying, so that the product cannot wrap before it is compared: 32768 x
    // 32768 x 4 is 4294967296, one more than the field holds.
    const uint64_t imageBytes = uint64_t(width) * 4 * uint64_t(height);
    if (imageBytes + kBmpHeaderBytes > UINT32_MAX)
        return 0;

    std::array<uint8_t, kBmpHeaderBytes> header{};
    header[0] = 'B';
    header[1] = 'M';
    Put32(&header[2], static_cast<uint32_t>(kBmpHeaderBytes + imageBytes));
    Put32(&header[10], kBmpHeaderBytes);
    Put32(&header[14], 40);
    Put32(&header[18], static_cast<uint32_t>(width));
    // Stored in two's complement: a height of 1080 becomes 4294966216.
    Put32(&header[22], static_cast<uint32_t>(-height));
    Put16(&header[26], 1);
    Put16(&header[28], 32);
    Put32(&header[34], static_cast<uint32_t>(imageBytes));

    std::FILE* opened = std::fopen(path, "wb");
    if (!opened) {
        SetLastErrorText("Cannot open file for writing");
        return 0;
    }
    std::unique_ptr<std::FILE, FileCloser> file(opened);
    bool written = std::fwrite(header.data(), header.size(), 1, file.get()) == 1;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    // Rows start stride bytes apart, but only the pixels are written; the first short write ends
    // the loop.
    for (int32_t row = 0; written && row < height; ++row)
        written = std::fwrite(bits + static_cast<size_t>(row) * static_cast<size_t>(stride),
                              rowBytes, 1, file.get()) == 1;
    // The close flushes what is still buffered: a full disk may show only here.
    return std::fclose(file.release()) == 0 && written ? 1 : 0;
}

}  // namespace lumenhook
