#pragma once
// 32-bit BMP files of captured frames: a 14-byte file header, a 40-byte information header with a
// negative height (rows stored top-down), then the BGRA rows as captured, never padded.

#include <cstdint>

namespace lumenhook {

constexpr uint32_t kBmpHeaderBytes = 54;

// Writes width x height pixels (stride bytes apart) to path, whose bytes are used as given.
// 1 on success. 0 without a text for missing pixels or path, a size of 0 or less, a file that
// would not fit the header's 32-bit size, or a failed write or close; 0 with "Cannot open file
// for writing" when the file cannot be created.
int32_t WriteBmp(const char* path, const uint8_t* bits, int32_t width, int32_t height,
                 int32_t stride) noexcept;

}  // namespace lumenhook
