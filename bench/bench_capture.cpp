// Capture cost: runs the extended device capture on a synthetic yuyv422 device (a lavfi graph paced
// in real time, standing in for a capture card) for a number of seconds and prints the CPU seconds
// it used, the pictures it handed out and the delay from packet read to callback.
// Usage: bench_capture <graph> <seconds>
#include "CaptureDevices.h"
#include "uKvEncoder.h"

#include <QCoreApplication>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/time.h>
}

namespace {

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_capture <graph> <seconds>\n");
        return 2;
    }
    const QByteArray graph = argv[1];
    const int seconds = std::atoi(argv[2]);
    platform::SetCaptureResolver([graph](const platform::TCaptureInput& mapped) {
        platform::TCaptureInput input = mapped;
        input.Format = "lavfi";
        input.Url = graph;
        input.Options = {{"use_wallclock_as_timestamps", "1"}, {"fpsprobesize", "0"}};
        return std::optional(input);
    });

    std::vector<double> delaysMs;
    delaysMs.reserve(size_t(seconds) * 60);
    std::atomic<bool> cancel{false};
    std::thread timer([&] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        cancel = true;
    });
    const double cpuBefore = CpuSeconds();
    KvEncoder encoder;
    encoder.DirectshowCapture(
        "Bench Video", "", 0, 0, 0, "", "", 0, 0, 0,
        [&](int64_t, void*, int, int, int, int, void*, int, int, int64_t pts, int64_t, int, const QString&, int, int) {
            // The stamp is the wall clock when the packet was read, in 100 ns units.
            delaysMs.push_back(double(av_gettime() * 10 - pts) / 1e4);
        },
        TDecodedAudioCallbackEx(), cancel);
    const double cpu = CpuSeconds() - cpuBefore;
    timer.join();
    std::printf("cpu %.3f pictures %zu delay_median_ms %.2f delay_p99_ms %.2f\n", cpu, delaysMs.size(),
                Percentile(delaysMs, 0.5), Percentile(delaysMs, 0.99));
    return delaysMs.empty() ? 1 : 0;
}
