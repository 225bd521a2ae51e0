/*
 * Packs a stream as separately compressed blocks and unpacks it again. Each block travels as a
 * 4-byte length and its NRV2E data, and no state passes from one block to the next, so memory use
 * depends on blockSize and not on the stream's length. Both directions prepare the library through
 * UclReady and size their buffers with WorstCase, so the two must be called with the same
 * blockSize. After a failure the destination keeps the blocks already written.
 */
#include "uUclCompress.h"

#include <ucl/ucl.h>

#include <QtEndian>

#include <mutex>
#include <vector>

namespace {

bool UclReady()
{
    // call_once lets concurrent first callers wait for a single ucl_init; a failed start is
    // remembered and not tried again.
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = ucl_init() == UCL_E_OK; });
    return ready;
}

// Room a block of blockSize bytes may need once compressed (the library's own bound).
size_t WorstCase(int blockSize)
{
    return size_t(blockSize) + size_t(blockSize) / 8 + 256;
}

}  // namespace

bool UclCompressStream(TStream& source, TStream& destination, int blockSize)
{
    if (blockSize <= 0 || !UclReady())
        return false;
    std::vector<uint8_t> block(static_cast<size_t>(blockSize));
    std::vector<uint8_t> packed(WorstCase(blockSize));
    for (;;) {
        const int64_t n = source.Read(block.data(), blockSize);
        if (n <= 0)
            return true;
        // Set anew for each block, because the compressor overwrites it with the size it produced.
        ucl_uint packedSize = ucl_uint(packed.size());
        if (ucl_nrv2e_99_compress(block.data(), ucl_uint(n), packed.data(), &packedSize, nullptr,
                                  kUclLevel, nullptr, nullptr) != UCL_E_OK)
            return false;
        const uint32_t length = qToLittleEndian(uint32_t(packedSize));
        if (destination.Write(&length, 4) != 4
            || destination.Write(packed.data(), packedSize) != int64_t(packedSize))
            return false;
    }
}

bool UclDecompressStream(TStream& source, TStream& destination, int blockSize)
{
    if (blockSize <= 0 || !UclReady())
        return false;
    const size_t room = WorstCase(blockSize);
    std::vector<uint8_t> packed(room);
    std::vector<uint8_t> block(room);
    for (;;) {
        uint32_t length = 0;
        const int64_t got = source.Read(&length, 4);
        // The stream may end only between blocks; one to three bytes here are a torn length.
        if (got == 0)
            return true;
        if (got != 4)
            return false;
        length = qFromLittleEndian(length);
        // The length is tested before the read because packed holds only room bytes, 37120 for a
        // blockSize of 32768.
        if (length > room || source.Read(packed.data(), length) != int64_t(length))
            return false;
        ucl_uint size = ucl_uint(block.size());
        if (ucl_nrv2e_decompress_safe_8(packed.data(), length, block.data(), &size, nullptr) != UCL_E_OK
            || size > ucl_uint(blockSize))
            return false;
        if (destination.Write(block.data(), size) != int64_t(size))
            return false;
    }
}
