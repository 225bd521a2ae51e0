// In-process figures for the path routines, called for every file a program names.
#include "uCommonLibs.h"

#include <benchmark/benchmark.h>

// Times JoinPath and StripInvalidFileNameChars on strings built before the loop, so their
// construction is not counted; DoNotOptimize keeps the unused results from being optimised away.
static void BM_JoinPath(benchmark::State& state)
{
    // Outer blanks, a doubled slash and slashes on both sides of the joint.
    const QString folder = QStringLiteral("  /media/case 2026-114/exports//camera 03/ ");
    const QString name = QStringLiteral("/clip 0001.mp4");
    for (auto _ : state)
        benchmark::DoNotOptimize(JoinPath(folder, name));
}
BENCHMARK(BM_JoinPath);

static void BM_StripInvalidFileNameChars(benchmark::State& state)
{
    const QString text = QStringLiteral("Camera 3: 2026/12/17 12:30:15 <entrance> \"north\"?.mp4");
    for (auto _ : state)
        benchmark::DoNotOptimize(StripInvalidFileNameChars(text));
}
BENCHMARK(BM_StripInvalidFileNameChars);
