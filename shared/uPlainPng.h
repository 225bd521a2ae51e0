#pragma once
// A quick reader for the one PNG form the preview recorder writes: 8-bit RGB, not interlaced, its
// chunks only IHDR, pHYs, IDAT and IEND. Reading a recording back is mostly inflating its records, and
// libdeflate inflates a whole buffer at about twice zlib's pace; the row filters are undone
// straight into the 24-bit picture the readers use. Anything else (other colour types, depths,
// extra chunks, a wrong CRC or check sum, a short or long image stream) is left to the general
// decoder, so every file reads as that decoder reads it.

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <optional>

// The picture of a PNG file of the recorder's form as QImage::Format_BGR888; nothing for any
// other file.
std::optional<QImage> DecodePlainRgbPng(const uint8_t* data, size_t size);
