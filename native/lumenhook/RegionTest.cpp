#include "RegionTest.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace lumenhook {

namespace {

// Whether some pixel differs by more than threshold in blue, green or red (alpha, the fourth byte,
// is skipped). Plain indexing over bytes with a running maximum: built with -O3 (CMakeLists.txt),
// g++ turns the loop into 16-byte vector code.
bool RowChanged(const uint8_t* current, const uint8_t* previous, size_t pixels, uint8_t threshold)
{
    uint8_t largest = 0;
    for (size_t i = 0; i < pixels * 4; i += 4) {
        for (size_t c = 0; c < 3; ++c) {
            const uint8_t a = current[i + c];
            const uint8_t b = previous[i + c];
            const uint8_t high = a > b ? a : b;
            const uint8_t low = a > b ? b : a;
            const uint8_t difference = static_cast<uint8_t>(high - low);
            largest = difference > largest ? difference : largest;
        }
    }
    return largest > threshold;
}

// The part of a region's row that lies inside the frame: columns [from, to) of the region.
struct Columns {
    int64_t from = 0, to = 0;
};

Columns InsideColumns(const FrameView& frame, const RegionRect& rect)
{
    const int64_t left = std::max<int64_t>(rect.x, 0);
    const int64_t right = std::min<int64_t>(int64_t{rect.x} + rect.width, frame.width);
    if (right <= left)
        return {};
    return {left - rect.x, right - rect.x};
}

// The frame row of the region's row j, or null when it lies outside the frame.
const uint8_t* FrameRow(const FrameView& frame, const RegionRect& rect, int32_t j)
{
    const int64_t y = int64_t{rect.y} + j;
    if (y < 0 || y >= frame.height)
        return nullptr;
    return frame.bits + static_cast<size_t>(y) * static_cast<size_t>(frame.stride);
}

// Builds the region's row j into row (rowBytes bytes): zeros outside the frame.
void AssembleRow(const FrameView& frame, const RegionRect& rect, const Columns& inside, int32_t j,
                 uint8_t* row, size_t rowBytes)
{
    const uint8_t* source = FrameRow(frame, rect, j);
    if (!source || inside.to <= inside.from) {
        std::memset(row, 0, rowBytes);
        return;
    }
    const size_t before = static_cast<size_t>(inside.from) * 4;
    const size_t within = static_cast<size_t>(inside.to - inside.from) * 4;
    std::memset(row, 0, before);
    std::memcpy(row + before, source + static_cast<size_t>(rect.x + inside.from) * 4, within);
    std::memset(row + before + within, 0, rowBytes - before - within);
}

}  // namespace

size_t RegionBytes(int32_t width, int32_t height)
{
    if (width < 0 || height < 0)
        throw std::bad_alloc();
    const uint64_t pixels = uint64_t(uint32_t(width)) * uint64_t(uint32_t(height));
    if (pixels > std::numeric_limits<size_t>::max() / 4)
        throw std::bad_alloc();
    return static_cast<size_t>(pixels) * 4;
}

bool RegionTest(const FrameView& frame, const RegionRect& rect, int32_t threshold, uint8_t* previous)
{
    if (rect.width < 1 || rect.height < 1)
        return false;
    // No difference of bytes exceeds 255.
    const uint8_t limit = static_cast<uint8_t>(std::min(EffectiveThreshold(threshold), 255));
    const size_t rowBytes = static_cast<size_t>(rect.width) * 4;
    const Columns inside = InsideColumns(frame, rect);
    const bool wholeRows = inside.from == 0 && inside.to == rect.width;
    std::vector<uint8_t> assembled;  // a clipped row with zeros outside the frame
    bool changed = false;
    for (int32_t j = 0; j < rect.height; ++j) {
        uint8_t* before = previous + static_cast<size_t>(j) * rowBytes;
        const uint8_t* row = FrameRow(frame, rect, j);
        if (row && wholeRows) {
            row += static_cast<size_t>(rect.x) * 4;
        } else {
            assembled.resize(rowBytes);
            AssembleRow(frame, rect, inside, j, assembled.data(), rowBytes);
            row = assembled.data();
        }
        if (std::memcmp(row, before, rowBytes) == 0)
            continue;
        if (!changed)
            changed = RowChanged(row, before, static_cast<size_t>(rect.width), limit);
        std::memcpy(before, row, rowBytes);
    }
    return changed;
}

void CopyRegion(const FrameView& frame, const RegionRect& rect, uint8_t* dst)
{
    if (rect.width < 1 || rect.height < 1)
        return;
    const size_t rowBytes = static_cast<size_t>(rect.width) * 4;
    const Columns inside = InsideColumns(frame, rect);
    for (int32_t j = 0; j < rect.height; ++j)
        AssembleRow(frame, rect, inside, j, dst + static_cast<size_t>(j) * rowBytes, rowBytes);
}

}  // namespace lumenhook
