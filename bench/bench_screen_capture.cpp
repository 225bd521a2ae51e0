// Screen capture through Lumenhook beside ffmpeg's x11grab (bench/cases/92-screen-capture.sh).
//
//   bench_screen_capture animate screen|window
//       Paints a window of its own in alternating colours 60 times a second until it is
//       terminated: an override-redirect window over the whole screen, or a 1280x720 window at
//       (100, 100). Prints the window's id first.
//   bench_screen_capture capture monitor|window ID SECONDS [none|one|ten]
//       Runs one session (the first monitor, or the window ID) whose callback only counts, and
//       prints "FRAMES CPU_SECONDS WALL_SECONDS": the process's own CPU time from getrusage. With
//       "one" the session also watches a 1920x1080 single region whose pixels go to a callback
//       that only counts; with "ten" ten numbered 200x50 regions.
#include "Lumenhook.h"

#include <xcb/xcb.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int Animate(bool wholeScreen)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint16_t width = wholeScreen ? screen->width_in_pixels : 1280;
    const uint16_t height = wholeScreen ? screen->height_in_pixels : 720;
    const int16_t at = wholeScreen ? 0 : 100;
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t values[] = {0, wholeScreen ? 1u : 0u};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, at, at, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    std::printf("%u\n", window);
    std::fflush(stdout);

    const uint32_t colours[] = {0x3060C0, 0xC06030};
    const xcb_rectangle_t all{0, 0, width, height};
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (unsigned frame = 0; !xcb_connection_has_error(c); ++frame) {
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colours[frame % 2]);
        xcb_poly_fill_rectangle(c, window, gc, 1, &all);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        next.tv_nsec += 1'000'000'000 / 60;
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    return 0;
}

// Ten 200x50 regions spread over a 1080p frame.
void AddTenRegions(WGCSession* session)
{
    for (int i = 0; i < 10; ++i)
        WGC_AddROI(session, i, 100 + (i % 5) * 350, 100 + (i / 5) * 500, 200, 50, 6);
}

int Capture(bool monitor, unsigned long window, double seconds, const std::string& regions)
{
    std::atomic<long> frames{0};
    const auto count = [](const uint8_t*, int32_t, int32_t, int32_t, void* user) {
        ++*static_cast<std::atomic<long>*>(user);
    };
    WGCSession* session = nullptr;
    const double cpuBefore = CpuSeconds();
    const auto started = Clock::now();
    if (monitor) {
        HMONITOR first = nullptr;
        int32_t n = 0;
        if (!WGC_EnumMonitors(&first, 1, &n) || n < 1) {
            std::fprintf(stderr, "no monitor: %s\n", WGC_GetLastError());
            return 1;
        }
        session = WGC_StartCaptureMonitor(first, count, &frames, 0);
    } else {
        session = WGC_StartCaptureWindow(reinterpret_cast<HWND>(window), count, &frames, 0);
    }
    if (!session) {
        std::fprintf(stderr, "start failed: %s\n", WGC_GetLastError());
        return 1;
    }
    std::atomic<long> regionFrames{0};
    if (regions == "one")
        WGC_SetROI(session, 0, 0, 1920, 1080, 6, 0, count, nullptr, &regionFrames);
    else if (regions == "ten")
        AddTenRegions(session);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    WGC_StopCapture(session);
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("%ld %.4f %.3f\n", frames.load(), CpuSeconds() - cpuBefore, wall);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "animate")
        return Animate(args[1] == "screen");
    if ((args.size() == 4 || args.size() == 5) && args[0] == "capture")
        return Capture(args[1] == "monitor", std::strtoul(args[2].c_str(), nullptr, 0),
                       std::atof(args[3].c_str()), args.size() == 5 ? args[4] : "none");
    std::fprintf(stderr,
                 "usage: bench_screen_capture animate screen|window\n"
                 "       bench_screen_capture capture monitor|window ID SECONDS [none|one|ten]\n");
    return 2;
}
