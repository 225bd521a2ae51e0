#pragma once
// The change test of a watched region, on the CPU: the region's pixels in a frame against the
// region's previous pixels. Used by the session's regions and by the change count.

#include <cstddef>
#include <cstdint>
#include <climits>

namespace lumenhook {

// A rectangle of a frame's pixels; it may reach beyond the frame, where pixels read as zero.
struct RegionRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// A frame of packed BGRA rows, top-down, stride bytes apart.
struct FrameView {
    const uint8_t* bits = nullptr;
    int32_t width = 0, height = 0, stride = 0;
};

// The threshold a region uses: the given one when above 0, else 6.
constexpr int32_t kDefaultThreshold = 6;
constexpr int32_t EffectiveThreshold(int32_t threshold)
{
    return threshold > 0 ? threshold : kDefaultThreshold;
}

// Whether a region of this size can exist: at least 1 x 1, and a row's bytes (the stride handed
// out) fit in int32.
constexpr bool ValidRegionSize(int32_t width, int32_t height)
{
    return width >= 1 && height >= 1 && width <= INT32_MAX / 4;
}

// width * height * 4 bytes; throws std::bad_alloc when that does not fit in memory's range.
size_t RegionBytes(int32_t width, int32_t height);

// Whether the region's pixels in frame changed against previous (width * height * 4 bytes,
// packed): some pixel whose blue, green or red differs by more than the threshold (as
// EffectiveThreshold makes it); alpha is ignored. Pixels outside the frame read as zero. Every row
// that differs in any byte is copied into previous, so that it holds the region's pixels of this
// frame afterwards. Nothing outside the frame buffer is read.
bool RegionTest(const FrameView& frame, const RegionRect& rect, int32_t threshold, uint8_t* previous);

// Copies the region's pixels of frame into dst (width * height * 4 bytes, packed), zeros where the
// region lies outside the frame.
void CopyRegion(const FrameView& frame, const RegionRect& rect, uint8_t* dst);

}  // namespace lumenhook
