// Audio capture through Lumenhook for a number of seconds: mode 0 on a sink (by name) or mode 1 on
// a process tree (by pid). Prints the frames delivered against the seconds recorded times the rate,
// the breaks in the recorded sine (for a pure tone of the given frequency) and our CPU seconds.
// Usage: bench_audio MODE SINK-OR-PID SECONDS FREQUENCY
#include "Lumenhook.h"

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Recording {
    std::mutex lock;
    std::vector<int16_t> left;
    uint32_t rate = 0;
    uint64_t frames = 0;
    uint64_t firstFrames = 0;
    Clock::time_point first;
    Clock::time_point last;
};

void Take(const void* samples, uint32_t frames, uint32_t rate, uint32_t, uint32_t channels, void* user, int32_t*)
{
    auto* r = static_cast<Recording*>(user);
    const auto* s = static_cast<const int16_t*>(samples);
    std::lock_guard lock(r->lock);
    if (r->frames == 0) {
        r->first = Clock::now();
        r->firstFrames = frames;
    }
    r->last = Clock::now();
    r->rate = rate;
    r->frames += frames;
    for (uint32_t i = 0; i < frames; ++i)
        r->left.push_back(s[size_t(i) * channels]);
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Places where a pure sine leaves its course: s[n] = 2 cos(w) s[n-1] - s[n-2] holds within the
// rounding of 16-bit samples everywhere but at a lost or repeated piece. Counted once per run of
// misses, from 10 ms after the first sound on (a stream may begin inside the player's first
// block).
size_t SineBreaks(const std::vector<int16_t>& s, double frequency, uint32_t rate, double* firstAt)
{
    *firstAt = -1;
    size_t start = 0;
    while (start < s.size() && s[start] == 0)
        ++start;
    start += rate / 100;
    const double c = 2 * std::cos(2 * M_PI * frequency / rate);
    size_t breaks = 0;
    bool inBreak = false;
    for (size_t n = start + 2; n < s.size(); ++n) {
        const bool miss = std::fabs(s[n] - c * s[n - 1] + s[n - 2]) > 64;
        if (miss && !inBreak && breaks++ == 0)
            *firstAt = double(n) / rate;
        inBreak = miss;
    }
    return breaks;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s MODE SINK-OR-PID SECONDS FREQUENCY\n", argv[0]);
        return 2;
    }
    const uint32_t mode = uint32_t(std::atoi(argv[1]));
    const std::string target = argv[2];
    const double seconds = std::atof(argv[3]);
    const double frequency = std::atof(argv[4]);
    const std::u16string sink(target.begin(), target.end());

    Recording recording;
    const double cpuBefore = CpuSeconds();
    AUDSession* session = mode == 1 ? AUD_StartListening(1, uint32_t(std::atoi(target.c_str())), nullptr, Take, &recording)
                                    : AUD_StartListening(mode, 0, sink.c_str(), Take, &recording);
    if (!session) {
        std::fprintf(stderr, "%s\n", WGC_GetLastError());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    AUD_StopListening(session);
    const double cpu = CpuSeconds() - cpuBefore;

    std::lock_guard lock(recording.lock);
    const double span = std::chrono::duration<double>(recording.last - recording.first).count();
    // Between the first block's arrival and the last one's, all frames but the first block's came.
    const double expected = span * recording.rate;
    const uint64_t counted = recording.frames - recording.firstFrames;
    double firstBreak = -1;
    const size_t breaks = SineBreaks(recording.left, frequency, recording.rate, &firstBreak);
    std::printf("frames %llu expected %.0f ratio %.5f breaks %zu cpu %.3f seconds %.1f first-break-at %.3f s\n",
                static_cast<unsigned long long>(counted), expected, expected > 0 ? double(counted) / expected : 0.0,
                breaks, cpu, seconds, firstBreak);
    return 0;
}
