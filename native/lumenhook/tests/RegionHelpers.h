#pragma once
// What the region and change-count tests share: a rectangle of a window that another client
// repaints in a new colour at a fixed interval, and the colours it uses.

#include "CaptureHelpers.h"

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

namespace lhtest {

// The colour of change n: far apart in every channel from change n - 1, never black.
inline uint32_t ChangeColour(int n)
{
    return 0x204060u + static_cast<uint32_t>((n * 37) % 160) * 0x010101u;
}

// Paints the rectangle in ChangeColour(1), ChangeColour(2), ... every interval on a thread of its
// own, `changes` times; the first change comes one interval after Start.
class ChangingRect {
public:
    ChangingRect(xcb_window_t window, int x, int y, int width, int height)
        : m_window(window), m_x(x), m_y(y), m_width(width), m_height(height)
    {
    }
    ~ChangingRect() { Join(); }

    void Start(int changes, std::chrono::milliseconds interval)
    {
        Join();
        m_thread = std::thread([=, this] {
            XClient painter;
            auto next = Clock::now();
            for (int n = 1; n <= changes; ++n) {
                next += interval;
                std::this_thread::sleep_until(next);
                painter.Fill(m_window, m_x, m_y, m_width, m_height, ChangeColour(n));
                m_done = n;
            }
        });
    }
    // Waits until every change was painted.
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    int Done() const { return m_done.load(); }

private:
    xcb_window_t m_window;
    int m_x, m_y, m_width, m_height;
    std::thread m_thread;
    std::atomic<int> m_done{0};
};

// A rectangle of a window that PaintChangesOneByOne repaints.
struct PaintedRect {
    int x, y, width, height;
};

// Paints ChangeColour(1), ChangeColour(2), ... up to `changes` into every rectangle, each change
// only once every log's last frame shows the one before at each rectangle's corner: every change
// then reaches the regions in a frame of its own, after the first, however late frames come on a
// busy machine.
// False when a change did not show within 10 s.
inline bool PaintChangesOneByOne(xcb_window_t window, std::initializer_list<PaintedRect> rects,
                                 int changes, std::initializer_list<FrameLog*> logs)
{
    // The first frame shows the rectangles before any change.
    for (FrameLog* log : logs)
        if (!log->WaitFor([](const std::vector<Frame>&) { return true; }))
            return false;
    std::vector<xcb_rectangle_t> rectangles;
    for (const PaintedRect& r : rects)
        rectangles.push_back({static_cast<int16_t>(r.x), static_cast<int16_t>(r.y),
                              static_cast<uint16_t>(r.width), static_cast<uint16_t>(r.height)});
    XClient painter;
    for (int n = 1; n <= changes; ++n) {
        // All rectangles change in the same frame.
        painter.FillRectangles(window, rectangles, ChangeColour(n));
        for (FrameLog* log : logs) {
            const bool shown = log->WaitFor([&](const std::vector<Frame>& frames) {
                for (const PaintedRect& r : rects)
                    if (frames.back().Rgb(r.x, r.y) != ChangeColour(n))
                        return false;
                return true;
            });
            if (!shown)
                return false;
        }
    }
    return true;
}

// Every pixel of a packed BGRA buffer has the colour 0xRRGGBB.
inline bool AllOfColour(const uint8_t* bits, int width, int height, int stride, uint32_t rgb)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = bits + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
            if (((uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]) != rgb)
                return false;
        }
    return true;
}

// The colour of the first pixel of a packed BGRA buffer, 0xRRGGBB.
inline uint32_t FirstColour(const uint8_t* bits)
{
    return (uint32_t{bits[2]} << 16) | (uint32_t{bits[1]} << 8) | bits[0];
}

}  // namespace lhtest
