#pragma once
// What the capture tests share: a frame callback that keeps what it was given, the pixels the
// pattern window must show, and a client of the test's own that paints into windows and moves the
// pointer.

#include "Lumenhook.h"
#include "XTestWindow.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lhtest {

using Clock = std::chrono::steady_clock;

// A session that is stopped when the test ends.
struct SessionHolder {
    WGCSession* session = nullptr;
    ~SessionHolder() { WGC_StopCapture(session); }
};

// One frame as a callback or a snapshot handed it out.
struct Frame {
    std::vector<uint8_t> bytes;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    Clock::time_point arrived;

    // 0xRRGGBB of pixel (x, y); the fourth byte is not compared.
    uint32_t Rgb(int x, int y) const
    {
        const uint8_t* p = bytes.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
        return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
};

// Keeps every frame a session delivers (the last one's pixels, all arrival times). The session's
// callback is FrameLog::Callback with the log as user pointer.
class FrameLog {
public:
    static void Callback(const uint8_t* bits, int32_t width, int32_t height, int32_t stride,
                         void* user)
    {
        static_cast<FrameLog*>(user)->Add(bits, width, height, stride);
    }

    // What the log does with each frame besides keeping it (runs on the session thread).
    std::function<void(const Frame&)> onFrame;

    size_t Count()
    {
        std::lock_guard lock(m_mutex);
        return m_frames.size();
    }
    Frame Last()
    {
        std::lock_guard lock(m_mutex);
        return m_frames.empty() ? Frame{} : m_frames.back();
    }
    std::vector<Frame> All()
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    // Waits until condition(frames) holds for the frames so far, at least one; false when it did
    // not within the timeout.
    bool WaitFor(const std::function<bool(const std::vector<Frame>&)>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_mutex);
        return m_arrived.wait_for(lock, timeout, [&] { return !m_frames.empty() && condition(m_frames); });
    }
    bool WaitForCount(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return WaitFor([&](const std::vector<Frame>& frames) { return frames.size() >= count; },
                       timeout);
    }

private:
    void Add(const uint8_t* bits, int32_t width, int32_t height, int32_t stride)
    {
        Frame frame;
        frame.bytes.assign(bits, bits + static_cast<size_t>(stride) * height);
        frame.width = width;
        frame.height = height;
        frame.stride = stride;
        frame.arrived = Clock::now();
        if (onFrame)
            onFrame(frame);
        {
            std::lock_guard lock(m_mutex);
            // Only the last frame's pixels are kept, to stay small over long runs.
            if (!m_frames.empty())
                std::vector<uint8_t>().swap(m_frames.back().bytes);
            m_frames.push_back(std::move(frame));
        }
        m_arrived.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Frame> m_frames;
};

// The first pixel (x, y) of the frame's rectangle whose colour differs from expected(x, y), as a
// message; empty when all match.
inline std::string FirstMismatch(const Frame& frame, int left, int top, int width, int height,
                                 const std::function<uint32_t(int, int)>& expected)
{
    if (left < 0 || top < 0 || left + width > frame.width || top + height > frame.height) {
        char text[96];
        std::snprintf(text, sizeof text, "(%d, %d, %d, %d) lies outside the %dx%d frame", left, top, width, height,
                      frame.width, frame.height);
        return text;
    }
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x)
            if (frame.Rgb(x, y) != expected(x, y)) {
                char text[96];
                std::snprintf(text, sizeof text, "pixel (%d, %d) is %06X, expected %06X", x, y,
                              frame.Rgb(x, y), expected(x, y));
                return text;
            }
    return {};
}

// The pattern window's own pixels, offset by (dx, dy) within the pattern.
inline std::function<uint32_t(int, int)> Pattern(int dx = 0, int dy = 0)
{
    return [=](int x, int y) { return vtest::XTestWindow::PatternPixel(x + dx, y + dy); };
}

inline std::function<uint32_t(int, int)> Solid(uint32_t rgb)
{
    return [=](int, int) { return rgb; };
}

inline Frame SnapshotFrame(WGCSnapshot* snapshot)
{
    Frame frame;
    const uint8_t* bits = nullptr;
    if (WGC_SnapshotGetBits(snapshot, &bits, &frame.width, &frame.height, &frame.stride) != 1)
        return frame;
    frame.bytes.assign(bits, bits + static_cast<size_t>(frame.stride) * frame.height);
    return frame;
}

// A top-level test window painted in the pattern (or left in its solid colour), mapped unless
// asked not to be.
inline std::unique_ptr<vtest::XTestWindow> TestWindow(int x, int y, int width, int height,
                                                      bool pattern = true, uint32_t colour = 0,
                                                      bool map = true)
{
    vtest::XTestWindowOptions options;
    options.title = "capture test";
    options.x = x;
    options.y = y;
    options.width = width;
    options.height = height;
    options.colour = colour;
    auto window = std::make_unique<vtest::XTestWindow>(options);
    EXPECT_TRUE(window->IsValid()) << window->Error();
    if (pattern)
        window->PaintPattern();
    if (map) {
        EXPECT_TRUE(window->Map());
    }
    return window;
}

inline HWND WindowHandle(xcb_window_t window)
{
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
}

// A client of the test's own on the display in DISPLAY: paints into any window (as another
// program's drawing would), moves the pointer, and knows the root.
class XClient {
public:
    XClient()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    }
    ~XClient()
    {
        if (m_gc)
            xcb_free_gc(m_connection, m_gc);
        xcb_disconnect(m_connection);
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool Ok() const { return !xcb_connection_has_error(m_connection); }
    xcb_window_t Root() const { return m_screen->root; }

    void Fill(xcb_window_t window, int x, int y, int width, int height, uint32_t rgb)
    {
        FillRectangles(window, {{static_cast<int16_t>(x), static_cast<int16_t>(y),
                                 static_cast<uint16_t>(width), static_cast<uint16_t>(height)}},
                       rgb);
    }
    // All in one request, which the server carries out whole: no frame shows some painted and
    // others not.
    void FillRectangles(xcb_window_t window, const std::vector<xcb_rectangle_t>& rectangles, uint32_t rgb)
    {
        if (!m_gc) {
            m_gc = xcb_generate_id(m_connection);
            xcb_create_gc(m_connection, m_gc, window, 0, nullptr);
        }
        xcb_change_gc(m_connection, m_gc, XCB_GC_FOREGROUND, &rgb);
        xcb_poly_fill_rectangle(m_connection, window, m_gc, static_cast<uint32_t>(rectangles.size()),
                                rectangles.data());
        Sync();
    }

    // A mapped top-level window of the given depth (24, or 32 with an ARGB visual) whose
    // background is pixel, which the server paints on every exposure; none without such a visual.
    // An input-only window has no pixels at all.
    xcb_window_t CreateWindow(int width, int height, uint8_t depth, uint32_t pixel,
                              bool inputOnly = false)
    {
        xcb_visualid_t visual = m_screen->root_visual;
        if (!inputOnly && depth != m_screen->root_depth) {
            visual = XCB_NONE;
            for (auto d = xcb_screen_allowed_depths_iterator(m_screen); d.rem > 0; xcb_depth_next(&d))
                if (d.data->depth == depth && xcb_depth_visuals_length(d.data) > 0)
                    visual = xcb_depth_visuals(d.data)->visual_id;
            if (visual == XCB_NONE)
                return XCB_WINDOW_NONE;
        }
        const xcb_window_t window = xcb_generate_id(m_connection);
        if (inputOnly) {
            xcb_create_window(m_connection, 0, window, m_screen->root, 0, 0,
                              static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                              XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        } else {
            const xcb_colormap_t colormap = xcb_generate_id(m_connection);
            xcb_create_colormap(m_connection, XCB_COLORMAP_ALLOC_NONE, colormap, m_screen->root,
                                visual);
            const uint32_t values[] = {pixel, 0, colormap};
            xcb_create_window(m_connection, depth, window, m_screen->root, 0, 0,
                              static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                              XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP, values);
            xcb_free_colormap(m_connection, colormap);
        }
        xcb_map_window(m_connection, window);
        Sync();
        return window;
    }

    void WarpPointer(int rootX, int rootY)
    {
        xcb_warp_pointer(m_connection, XCB_NONE, m_screen->root, 0, 0, 0, 0,
                         static_cast<int16_t>(rootX), static_cast<int16_t>(rootY));
        Sync();
    }

    void Sync()
    {
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_screen_t* m_screen = nullptr;
    xcb_gcontext_t m_gc = 0;
};

}  // namespace lhtest
