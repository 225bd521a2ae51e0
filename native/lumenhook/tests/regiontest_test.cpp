// The region test on synthetic frames: thresholds, alpha, regions at and beyond the edges, and a
// comparison with a plain reference loop over random frames.
#include "RegionTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using lumenhook::FrameView;
using lumenhook::RegionRect;
using lumenhook::RegionTest;

// A frame whose buffer is exactly height * stride bytes, so that AddressSanitizer sees any read
// beyond it.
struct TestFrame {
    // Declaration order matters, because members are initialised in this order and the size of
    // bytes is computed from stride. Moving bytes above stride would size the buffer from an
    // uninitialised value.
    int32_t width = 0, height = 0, stride = 0;
    std::vector<uint8_t> bytes;

    // Padding is in bytes and is added to the end of a row: a 5 x 4 frame with padding 8 has a
    // stride of 28 and a buffer of 112 bytes.
    TestFrame(int32_t w, int32_t h, int32_t padding = 0)
        : width(w), height(h), stride(w * 4 + padding), bytes(static_cast<size_t>(h) * stride)
    {
    }
    FrameView View() const { return {bytes.data(), width, height, stride}; }
    // Does no bounds check, so x and y must lie inside the frame. The pointer addresses four bytes
    // in the order blue, green, red, alpha.
    uint8_t* Pixel(int x, int y) { return bytes.data() + static_cast<size_t>(y) * stride + x * 4; }
    void Fill(uint8_t b, uint8_t g, uint8_t r, uint8_t a)
    {
        // Visits pixels rather than bytes, so the padding keeps the zeros the vector was created
        // with.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = Pixel(x, y);
                p[0] = b, p[1] = g, p[2] = r, p[3] = a;
            }
    }
};

// The region's pixels by a plain loop: zeros outside the frame.
std::vector<uint8_t> ReferencePixels(const TestFrame& frame, const RegionRect& rect)
{
    // The result is packed: a row takes rect.width * 4 bytes whatever the stride of the frame.
    // Starting from zeros lets the loop simply skip positions outside the frame.
    std::vector<uint8_t> pixels(static_cast<size_t>(rect.width) * rect.height * 4, 0);
    for (int j = 0; j < rect.height; ++j)
        for (int i = 0; i < rect.width; ++i) {
            // Widened before adding, so that with a 64-bit long the sum cannot overflow even for
            // an origin near the limits of int32_t.
            const long x = long{rect.x} + i, y = long{rect.y} + j;
            if (x < 0 || y < 0 || x >= frame.width || y >= frame.height)
                continue;
            for (int c = 0; c < 4; ++c)
                pixels[(static_cast<size_t>(j) * rect.width + i) * 4 + c] =
                    frame.bytes[static_cast<size_t>(y) * frame.stride + x * 4 + c];
        }
    return pixels;
}

// Whether some pixel differs by more than the threshold (0 or less: 6) in blue, green or red.
bool ReferenceChanged(const std::vector<uint8_t>& current, const std::vector<uint8_t>& previous,
                      int threshold)
{
    // A threshold of -3 or 0 gives a limit of 6, while 1 stays 1.
    const int limit = threshold > 0 ? threshold : 6;
    // Index 3 of a pixel is alpha and is skipped. The comparison is strict: with a limit of 9,
    // going from 100 to 109 is no change and going to 110 is one. Previous must be at least as
    // long as current.
    for (size_t i = 0; i < current.size(); ++i)
        if (i % 4 != 3 && std::abs(int{current[i]} - int{previous[i]}) > limit)
            return true;
    return false;
}

// One row of the table below. The flag changed is the answer expected from the second test, after
// the change has been applied; the answer for the first frame is computed in the loop.
struct Case {
    std::string name;
    int32_t frameWidth, frameHeight, padding;
    RegionRect rect;
    int32_t threshold;
    std::function<void(TestFrame&)> change;  // applied to the base frame for the second test
    bool changed;
};

TEST(RegionTest, Table)
{
    // Builds a change that adds the four deltas to one pixel. The inner lambda copies its values
    // because it runs after add has returned. Sums wrap at 256: an alpha of 255 plus 120 becomes
    // 119, a difference of 136 that must still be ignored.
    const auto add = [](int x, int y, int db, int dg, int dr, int da) {
        return [=](TestFrame& f) {
            uint8_t* p = f.Pixel(x, y);
            p[0] = static_cast<uint8_t>(p[0] + db);
            p[1] = static_cast<uint8_t>(p[1] + dg);
            p[2] = static_cast<uint8_t>(p[2] + dr);
            p[3] = static_cast<uint8_t>(p[3] + da);
        };
    };
    const auto none = [](TestFrame&) {};
    // Rectangles are x, y, width, height. The region {2, 1, 10, 5} covers columns 2 to 11 and rows
    // 1 to 5, so (2, 1) and (11, 5) are its corner pixels and (12, 3) is just outside. The region
    // {-5, 2, 8, 3} ends at column 2, so a change at (2, 3) hits its last column.
    const Case cases[] = {
        {"exactly the threshold in all three", 20, 10, 0, {2, 1, 10, 5}, 9, add(5, 3, 9, 9, 9, 0), false},
        {"exactly the threshold, downwards", 20, 10, 0, {2, 1, 10, 5}, 9, add(5, 3, -9, -9, -9, 0), false},
        {"threshold + 1 in blue", 20, 10, 0, {2, 1, 10, 5}, 9, add(5, 3, 10, 0, 0, 0), true},
        {"threshold + 1 in green", 20, 10, 0, {2, 1, 10, 5}, 9, add(11, 5, 0, 10, 0, 0), true},
        {"threshold + 1 in red, downwards", 20, 10, 0, {2, 1, 10, 5}, 9, add(2, 1, 0, 0, -10, 0), true},
        {"alpha only", 20, 10, 0, {2, 1, 10, 5}, 1, add(5, 3, 0, 0, 0, 120), false},
        {"threshold 0 acts as 6: 6", 20, 10, 0, {0, 0, 20, 10}, 0, add(19, 9, 6, 6, 6, 0), false},
        {"threshold 0 acts as 6: 7", 20, 10, 0, {0, 0, 20, 10}, 0, add(19, 9, 0, 7, 0, 0), true},
        {"threshold -3 acts as 6: 6", 20, 10, 0, {0, 0, 20, 10}, -3, add(0, 0, 0, 0, 6, 0), false},
        {"threshold -3 acts as 6: 7", 20, 10, 0, {0, 0, 20, 10}, -3, add(0, 0, 7, 0, 0, 0), true},
        {"threshold 255 and above never changes", 20, 10, 0, {0, 0, 20, 10}, 300, add(0, 0, 155, 0, 0, 0), false},
        {"outside the region", 20, 10, 0, {2, 1, 10, 5}, 1, add(12, 3, 50, 50, 50, 0), false},
        {"1 x 1 region", 20, 10, 0, {7, 4, 1, 1}, 1, add(7, 4, 0, 2, 0, 0), true},
        {"1 x 1 region, neighbour changed", 20, 10, 0, {7, 4, 1, 1}, 1, add(8, 4, 0, 2, 0, 0), false},
        {"at x = -5", 20, 10, 0, {-5, 2, 8, 3}, 6, add(2, 3, 40, 0, 0, 0), true},
        {"at x = -5, unchanged", 20, 10, 0, {-5, 2, 8, 3}, 6, none, false},
        {"past the right edge", 20, 10, 0, {15, 7, 10, 6}, 6, add(19, 9, 0, 0, 40, 0), true},
        {"past the right edge, padded rows", 20, 10, 12, {15, 7, 10, 6}, 6, add(19, 9, 0, 0, 40, 0), true},
        {"above the top", 20, 10, 0, {3, -4, 5, 6}, 6, add(4, 1, 0, 40, 0, 0), true},
        {"wholly outside", 20, 10, 0, {20, 0, 5, 5}, 1, add(19, 0, 90, 90, 90, 0), false},
        {"wholly outside, far", 20, 10, 0, {-2000000000, 2000000000, 100, 100}, 1, none, false},
        {"wider than the frame", 20, 10, 0, {-3, -3, 30, 20}, 6, add(0, 9, 30, 0, 0, 0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFrame frame(c.frameWidth, c.frameHeight, c.padding);
        frame.Fill(100, 110, 120, 255);
        // Sized by the region and not by the frame, since RegionTest also writes the positions
        // that lie outside the frame.
        std::vector<uint8_t> previous(static_cast<size_t>(c.rect.width) * c.rect.height * 4, 0);
        // The first frame against zeros: a change unless the region lies wholly outside.
        const std::vector<uint8_t> first = ReferencePixels(frame, c.rect);
        // The expected answer comes from the reference because it depends on the threshold too:
        // with 300, even the largest colour value, 120, does not count as a change from zero.
        EXPECT_EQ(RegionTest(frame.View(), c.rect, c.threshold, previous.data()),
                  ReferenceChanged(first, std::vector<uint8_t>(first.size(), 0), c.threshold));
        EXPECT_EQ(previous, first);
        c.change(frame);
        // Previous is both input and output: it holds the first frame going in and must hold the
        // changed frame coming out, also where the answer is false.
        EXPECT_EQ(RegionTest(frame.View(), c.rect, c.threshold, previous.data()), c.changed);
        // Previous holds the region's pixels of this frame, zeros outside the frame.
        EXPECT_EQ(previous, ReferencePixels(frame, c.rect));
        // The same frame again: the change was reported once.
        EXPECT_FALSE(RegionTest(frame.View(), c.rect, c.threshold, previous.data()));
    }
}

// Against zeros, a value of 6 differs by exactly the threshold and is no change; a single green
// byte of 7 is enough for one.
TEST(RegionTest, FirstFrameNearBlackIsUnchanged)
{
    TestFrame frame(8, 8);
    frame.Fill(6, 6, 6, 255);
    std::vector<uint8_t> previous(8 * 8 * 4, 0);
    EXPECT_FALSE(RegionTest(frame.View(), {0, 0, 8, 8}, 6, previous.data()));
    frame.Pixel(3, 3)[1] = 7;
    // A new zero buffer is needed, since previous now holds the first frame and 7 against 6 would
    // stay below the threshold.
    std::vector<uint8_t> fresh(8 * 8 * 4, 0);
    EXPECT_TRUE(RegionTest(frame.View(), {0, 0, 8, 8}, 6, fresh.data()));
}

// Small changes over random frames, rectangles and thresholds against the reference loop.
TEST(RegionTest, AgreesWithAPlainLoopOnRandomFrames)
{
    // The fixed seed makes a failing round repeatable with the same build.
    std::mt19937 random(20261217);
    const auto uniform = [&](int from, int to) {
        return std::uniform_int_distribution<int>(from, to)(random);
    };
    int changes = 0;
    for (int round = 0; round < 2000; ++round) {
        SCOPED_TRACE(round);
        // Padding comes out as 0, 4, 8 or 12 bytes. The compiler chooses the order in which these
        // arguments draw their numbers, so another one may produce other frames from the same
        // seed.
        TestFrame frame(uniform(1, 40), uniform(1, 30), uniform(0, 1) * 4 * uniform(0, 3));
        // The padding gets random bytes as well, so code that took padding for pixels would
        // disagree with the reference.
        for (uint8_t& byte : frame.bytes)
            byte = static_cast<uint8_t>(uniform(0, 255));
        // The ranges reach past the frame on each side, so some rectangles overlap it partly, some
        // contain it and some miss it.
        const RegionRect rect{uniform(-10, frame.width + 3), uniform(-10, frame.height + 3),
                              uniform(1, 45), uniform(1, 35)};
        const int threshold = uniform(-3, 20);
        // The previous pixels: those of this frame with a few small differences, or random.
        std::vector<uint8_t> previous = ReferencePixels(frame, rect);
        if (uniform(0, 9) == 0) {
            for (uint8_t& byte : previous)
                byte = static_cast<uint8_t>(uniform(0, 255));
        } else {
            // Deltas wrap like the bytes they are added to: 10 - 25 becomes 241, a large
            // difference instead of a small one. An edit may also hit alpha, which must not count.
            const int edits = uniform(0, 4);
            for (int e = 0; e < edits; ++e)
                previous[static_cast<size_t>(uniform(0, static_cast<int>(previous.size()) - 1))] +=
                    static_cast<uint8_t>(uniform(-25, 25));
        }
        const std::vector<uint8_t> current = ReferencePixels(frame, rect);
        // Has to be computed before RegionTest runs, because that call overwrites previous with
        // the current pixels.
        const bool expected = ReferenceChanged(current, previous, threshold);
        changes += expected;
        EXPECT_EQ(RegionTest(frame.View(), rect, threshold, previous.data()), expected);
        EXPECT_EQ(previous, current);
    }
    // Both answers were well represented.
    EXPECT_GT(changes, 400);
    // With 2000 rounds, the two bounds together require more than 400 rounds of either answer, so
    // a function that returned a constant could not pass unnoticed.
    EXPECT_LT(changes, 1600);
}

TEST(RegionTest, CopyRegionFillsZerosOutside)
{
    TestFrame frame(5, 4, 8);
    frame.Fill(1, 2, 3, 4);
    // On a 5 x 4 frame these are the exact frame, a rectangle with a margin on all four sides, one
    // that shares just the pixel (4, 3), and one wholly outside.
    const RegionRect rects[] = {{0, 0, 5, 4}, {-2, -1, 9, 7}, {4, 3, 3, 3}, {9, 9, 2, 2}};
    for (const RegionRect& rect : rects) {
        // Filled with 0xEE so that a position CopyRegion left unwritten shows up, where the
        // reference has zero.
        std::vector<uint8_t> pixels(static_cast<size_t>(rect.width) * rect.height * 4, 0xEE);
        lumenhook::CopyRegion(frame.View(), rect, pixels.data());
        EXPECT_EQ(pixels, ReferencePixels(frame, rect)) << rect.x << "," << rect.y;
    }
}

}  // namespace
