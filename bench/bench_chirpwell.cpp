// Chirpwell's hands-free bridge and endpoint recording on a sound server that the case file
// starts. Prints our CPU seconds, or the delay of clicks from the hands-free sink to the speakers.
// Usage: bench_chirpwell bridge HF-SINK SECONDS
//        bench_chirpwell record SINK SECONDS
//        bench_chirpwell delay HF-SINK SPEAKERS SECONDS ours|none
// "delay" records both monitors on one connection, places every fragment on one time line by the
// stream's latency, and cross-correlates the two envelopes (1 ms steps, lags 0 to 1000 ms). With
// "ours" the bridge carries the clicks; with "none" something else must (module-loopback).
#include "Chirpwell.h"

#include <pulse/pulseaudio.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

constexpr uint32_t kRate = 48000;

// One monitor's envelope: the largest absolute value of every millisecond, from its first sample's
// time on.
struct Envelope {
    pa_stream* stream = nullptr;
    Clock::time_point start;
    bool started = false;
    uint64_t samples = 0;
    std::vector<float> peaks;
};

void OnRead(pa_stream* stream, size_t, void* user)
{
    auto* envelope = static_cast<Envelope*>(user);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_peek(stream, &data, &bytes) >= 0 && bytes > 0) {
        if (!envelope->started) {
            pa_usec_t latency = 0;
            int negative = 0;
            if (pa_stream_get_latency(stream, &latency, &negative) < 0)
                latency = 0;
            // The oldest unread sample was heard this long ago.
            envelope->start = Clock::now() - std::chrono::microseconds(negative ? 0 : latency);
            envelope->started = true;
        }
        const size_t count = bytes / sizeof(float);
        for (size_t i = 0; i < count; ++i) {
            const size_t ms = size_t((envelope->samples + i) * 1000 / kRate);
            if (envelope->peaks.size() <= ms)
                envelope->peaks.resize(ms + 1, 0.0f);
            const float value = data ? std::fabs(static_cast<const float*>(data)[i]) : 0.0f;
            envelope->peaks[ms] = std::max(envelope->peaks[ms], value);
        }
        envelope->samples += count;
        pa_stream_drop(stream);
    }
}

int Delay(const std::string& handsFree, const std::string& speakers, double seconds, bool ours)
{
    if (ours && BTA_HFP_Start(Wide(handsFree).c_str()) != BTA_OK) {
        std::fprintf(stderr, "the bridge did not start\n");
        return 1;
    }
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "bench_chirpwell");
    pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    while (pa_context_get_state(context) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            return 2;
        pa_mainloop_iterate(loop, 1, nullptr);
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 1};
    Envelope envelopes[2];
    const std::string sources[2] = {handsFree + ".monitor", speakers + ".monitor"};
    for (int i = 0; i < 2; ++i) {
        envelopes[i].stream = pa_stream_new(context, "delay probe", &spec, nullptr);
        pa_stream_set_read_callback(envelopes[i].stream, OnRead, &envelopes[i]);
        pa_buffer_attr attributes{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1),
                                  uint32_t(pa_usec_to_bytes(2 * PA_USEC_PER_MSEC, &spec))};
        pa_stream_connect_record(envelopes[i].stream, sources[i].c_str(), &attributes,
                                 pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                   PA_STREAM_AUTO_TIMING_UPDATE));
    }
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end)
        pa_mainloop_iterate(loop, 1, nullptr);
    for (Envelope& envelope : envelopes)
        pa_stream_disconnect(envelope.stream);
    if (ours)
        BTA_HFP_Stop();

    // Both envelopes on the time line of the first.
    const long offset = long(std::chrono::duration_cast<std::chrono::milliseconds>(envelopes[1].start -
                                                                                   envelopes[0].start)
                                 .count());
    const std::vector<float>& a = envelopes[0].peaks;
    const std::vector<float>& b = envelopes[1].peaks;
    long bestLag = -1;
    double best = 0;
    for (long lag = 0; lag <= 1000; ++lag) {
        double sum = 0;
        for (size_t t = 0; t < a.size(); ++t) {
            const long j = long(t) + lag - offset;  // b's index of time t + lag
            if (j >= 0 && size_t(j) < b.size())
                sum += double(a[t]) * b[size_t(j)];
        }
        if (sum > best) {
            best = sum;
            bestLag = lag;
        }
    }
    std::printf("delay_ms %ld\n", bestLag);
    for (Envelope& envelope : envelopes)
        pa_stream_unref(envelope.stream);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return bestLag < 0 ? 3 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const std::string mode = argv[1];
    if (mode == "delay" && argc >= 6)
        return Delay(argv[2], argv[3], std::atof(argv[4]), std::string(argv[5]) == "ours");
    const double seconds = std::atof(argv[3]);
    const double before = CpuSeconds();
    uint64_t samples = 0;
    if (mode == "bridge") {
        if (BTA_HFP_Start(Wide(argv[2]).c_str()) != BTA_OK)
            return 1;
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        BTA_HFP_Stop();
    } else if (mode == "record") {
        if (BTA_REC_Start(Wide(argv[2]).c_str()) != BTA_OK)
            return 1;
        std::vector<float> buffer(BTA_REC_RING_SAMPLES);
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            samples += uint64_t(BTA_REC_ReadSamples(buffer.data(), int32_t(buffer.size())));
        }
        BTA_REC_Stop();
    } else {
        return 2;
    }
    std::printf("cpu %.4f samples %llu\n", CpuSeconds() - before, static_cast<unsigned long long>(samples));
    BTA_Shutdown();
    return 0;
}
