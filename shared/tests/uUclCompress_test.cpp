/*
 * Round-trips byte buffers through UclCompressStream and UclDecompressStream, then feeds the
 * decompressor damaged input. The helpers put the input behind a TKvMemStream and collect the
 * output in a TMemoryStream, so the tests deal in plain byte vectors. The packed form is a run of
 * chunks: a 4-byte little-endian length, then that many packed bytes.
 */
#include "uUclCompress.h"

#include "StreamLE.h"
#include "uKvMemStream.h"

#include "TestSupport.h"

#include <QtEndian>

#include <vector>

namespace {

// Picture-like bytes: smooth ramps with some noise, so blocks compress but not to nothing.
std::vector<uint8_t> Picture(size_t size)
{
    std::vector<uint8_t> bytes(size);
    uint32_t noise = 12345;
    for (size_t i = 0; i < size; ++i) {
        noise = noise * 1103515245u + 12345u;
        // The ramp peaks at 639 / 3 = 213 and the noise adds at most 7, so the sum of 220 fits a
        // byte without wrapping.
        bytes[i] = uint8_t((i % 640) / 3 + ((noise >> 16) & 7));
    }
    return bytes;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& source, int blockSize = kUclBlockSize)
{
    TKvMemStream in;
    in.SetPointer(source.data(), int64_t(source.size()));
    TMemoryStream out;
    EXPECT_TRUE(UclCompressStream(in, out, blockSize));
    return std::vector<uint8_t>(out.Memory(), out.Memory() + out.Size());
}

bool Decompress(const std::vector<uint8_t>& packed, std::vector<uint8_t>& result)
{
    TKvMemStream in;
    in.SetPointer(packed.data(), int64_t(packed.size()));
    TMemoryStream out;
    const bool ok = UclDecompressStream(in, out);
    // Output is copied out even when decompression fails; the caller must go by the returned flag.
    result.assign(out.Memory(), out.Memory() + out.Size());
    return ok;
}

TEST(UclChunkStream, CutsTheSourceIntoBlocksAndRoundTrips)
{
    const std::vector<uint8_t> picture = Picture(100000);
    const std::vector<uint8_t> packed = Compress(picture);
    ASSERT_LT(packed.size(), picture.size());

    // Walk the chunks: each decompresses on its own to one block of the source.
    std::vector<size_t> sourceSizes;
    size_t offset = 0;
    while (offset < packed.size()) {
        ASSERT_LE(offset + 4, packed.size());
        const uint32_t length = qFromLittleEndian<uint32_t>(packed.data() + offset);
        // The chunk keeps its length prefix, because Decompress expects a complete stream; length
        // counts the payload alone, hence the step of 4 + length.
        const std::vector<uint8_t> chunk(packed.begin() + long(offset), packed.begin() + long(offset + 4 + length));
        std::vector<uint8_t> block;
        ASSERT_TRUE(Decompress(chunk, block));
        sourceSizes.push_back(block.size());
        offset += 4 + length;
    }
    // Three full blocks take 98304 of the 100000 bytes, which leaves 1696 for the last.
    EXPECT_EQ(sourceSizes, (std::vector<size_t>{32768, 32768, 32768, 1696}));

    std::vector<uint8_t> back;
    ASSERT_TRUE(Decompress(packed, back));
    EXPECT_EQ(back, picture);

    // An empty source gives no chunks at all, and an empty stream is valid; a chunk of length 0 is
    // refused in the next test.
    EXPECT_TRUE(Compress({}).empty());
    ASSERT_TRUE(Decompress({}, back));
    EXPECT_TRUE(back.empty());
}

TEST(UclChunkStream, DecompressorRefusesDamagedStreams)
{
    const std::vector<uint8_t> packed = Compress(Picture(40000));
    // The stated length and the real payload size are set apart, so a case can lie about one of
    // them.
    const auto withLength = [](uint32_t length, size_t payload) {
        std::vector<uint8_t> bytes(4 + payload, 0x5A);
        qToLittleEndian(length, bytes.data());
        return bytes;
    };
    // A block of 36000 bytes fits the decompressor's buffer but is more than a block may give.
    const std::vector<uint8_t> oversized = Compress(Picture(36000), 36000);

    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
    };
    const Case cases[] = {
        {"length above the buffer", withLength(32768 + 4096 + 257, 32768 + 4096 + 257)},
        {"huge length", withLength(0xFFFFFFFFu, 16)},
        {"truncated block", std::vector<uint8_t>(packed.begin(), packed.end() - 10)},
        {"truncated length", std::vector<uint8_t>(packed.begin(), packed.begin() + 2)},
        {"garbage", withLength(64, 64)},
        {"empty block", withLength(0, 0)},
        {"output larger than a block", oversized},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out;
        EXPECT_FALSE(Decompress(c.stream, out));
    }

    // A destination that takes nothing: the failed write is reported.
    TKvMemStream in;
    in.SetPointer(packed.data(), int64_t(packed.size()));
    TKvMemStream readOnly;
    EXPECT_FALSE(UclDecompressStream(in, readOnly));
    const std::vector<uint8_t> source = Picture(1000);
    TKvMemStream src;
    src.SetPointer(source.data(), int64_t(source.size()));
    EXPECT_FALSE(UclCompressStream(src, readOnly));
}

}  // namespace
