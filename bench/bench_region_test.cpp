// The region test (Lumenhook's CPU change test) on 1080p frames, beside memcmp of the same bytes
// (bench/cases/93-region-test.sh). Per iteration one frame is tested:
//   Unchanged1080p      a 1920x1080 region of a frame equal to its previous pixels: every row
//                       compared by memcmp, nothing else
//   Memcmp1080p         the peer: memcmp of the same 8 MB
//   LastRowPixel1080p   frames alternate in one pixel of the last row: the change is found there
//   EveryRow1080p       frames alternate in every row: the first row decides, every row is copied
//   WithinThreshold1080p frames alternate by 1 in every byte: every row is tested pixel by pixel
//                       and nothing changed (the vectorised loop over 8 MB)
//   TenRegions          ten 200x50 regions of an unchanged 1080p frame
//   TenRegionsChanged   the same with frames that alternate inside every region
#include "RegionTest.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using lumenhook::FrameView;
using lumenhook::RegionRect;
using lumenhook::RegionTest;

constexpr int kWidth = 1920, kHeight = 1080, kStride = kWidth * 4;
constexpr size_t kBytes = size_t{kStride} * kHeight;

std::vector<uint8_t> RandomFrame(unsigned seed)
{
    std::vector<uint8_t> frame(kBytes);
    std::mt19937 random(seed);
    for (size_t i = 0; i < kBytes; i += 4) {
        const uint32_t value = random();
        std::memcpy(&frame[i], &value, 4);
    }
    return frame;
}

FrameView View(const std::vector<uint8_t>& frame)
{
    return {frame.data(), kWidth, kHeight, kStride};
}

void Unchanged1080p(benchmark::State& state)
{
    const std::vector<uint8_t> frame = RandomFrame(1);
    std::vector<uint8_t> previous = frame;
    for (auto _ : state)
        benchmark::DoNotOptimize(RegionTest(View(frame), {0, 0, kWidth, kHeight}, 6, previous.data()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void Memcmp1080p(benchmark::State& state)
{
    const std::vector<uint8_t> frame = RandomFrame(1);
    const std::vector<uint8_t> previous = frame;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::memcmp(frame.data(), previous.data(), kBytes));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

// Tests frames a and b in turn against the region's previous pixels.
void Alternate(benchmark::State& state, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
               const std::vector<RegionRect>& rects)
{
    std::vector<std::vector<uint8_t>> previous;
    for (const RegionRect& rect : rects) {
        previous.emplace_back(size_t(rect.width) * rect.height * 4, 0);
        RegionTest(View(a), rect, 6, previous.back().data());
    }
    bool second = true;
    for (auto _ : state) {
        const std::vector<uint8_t>& frame = second ? b : a;
        for (size_t r = 0; r < rects.size(); ++r)
            benchmark::DoNotOptimize(RegionTest(View(frame), rects[r], 6, previous[r].data()));
        second = !second;
    }
}

const std::vector<RegionRect> kWhole{{0, 0, kWidth, kHeight}};

void LastRowPixel1080p(benchmark::State& state)
{
    const std::vector<uint8_t> a = RandomFrame(1);
    std::vector<uint8_t> b = a;
    b[kBytes - kStride / 2] ^= 0x80;
    Alternate(state, a, b, kWhole);
}

void EveryRow1080p(benchmark::State& state)
{
    const std::vector<uint8_t> a = RandomFrame(1);
    const std::vector<uint8_t> b = RandomFrame(2);
    Alternate(state, a, b, kWhole);
}

void WithinThreshold1080p(benchmark::State& state)
{
    std::vector<uint8_t> a = RandomFrame(1);
    for (uint8_t& byte : a)
        byte &= 0xFE;
    std::vector<uint8_t> b = a;
    for (uint8_t& byte : b)
        byte |= 1;
    Alternate(state, a, b, kWhole);
}

std::vector<RegionRect> TenSmall()
{
    std::vector<RegionRect> rects;
    for (int i = 0; i < 10; ++i)
        rects.push_back({100 + (i % 5) * 350, 100 + (i / 5) * 500, 200, 50});
    return rects;
}

void TenRegions(benchmark::State& state)
{
    const std::vector<uint8_t> frame = RandomFrame(1);
    Alternate(state, frame, frame, TenSmall());
}

void TenRegionsChanged(benchmark::State& state)
{
    Alternate(state, RandomFrame(1), RandomFrame(2), TenSmall());
}

BENCHMARK(Unchanged1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(Memcmp1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(LastRowPixel1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(EveryRow1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(WithinThreshold1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(TenRegions)->Unit(benchmark::kMicrosecond);
BENCHMARK(TenRegionsChanged)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
