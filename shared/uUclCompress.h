#pragma once
// UCL NRV2E chunk streams: the source cut into blocks, each written as a little-endian UInt32
// compressed length and the compressed bytes. No header, no end marker; an empty source gives
// an empty stream. These are the compressed-YUV forms kept in memory.

#include "TStream.h"

constexpr int kUclBlockSize = 32768;
constexpr int kUclLevel = 10;

// Compresses source from its position to its end into destination, block by block.
// False when the compressor or a write fails.
bool UclCompressStream(TStream& source, TStream& destination, int blockSize = kUclBlockSize);

// Inverts UclCompressStream for streams made with the same block size: reads length and data
// pairs from source's position until it ends. False on a length above the decompressor's buffer,
// a short read, a block that does not decompress or gives more than blockSize bytes, or a
// failed write.
bool UclDecompressStream(TStream& source, TStream& destination, int blockSize = kUclBlockSize);
