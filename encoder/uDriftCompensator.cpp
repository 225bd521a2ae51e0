// The drift compensation step.
#include "uDriftCompensator.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int kLearningChunks = 40;
constexpr double kSwitchOnSeconds = 0.020;
constexpr double kSwitchOffSeconds = 0.005;
constexpr double kMaxCorrection = 0.005;  // of the chunk's samples
}  // namespace

TDriftStep DriftCompensationStep(const TDriftState& state, int64_t expected, int64_t produced, int64_t n,
                                 int sampleRate)
{
    TDriftStep step{state};
    if (n <= 0)
        return step;
    TDriftState& s = step.State;
    const double deviation = double(expected - produced);
    ++s.ChunkCount;
    if (s.ChunkCount <= kLearningChunks) {
        s.Baseline += (deviation - s.Baseline) / s.ChunkCount;
        return step;
    }
    s.Smoothed = s.Smoothed * 0.98 + (deviation - s.Baseline) * 0.02;
    // Two thresholds, so compensation does not flicker on and off around one value.
    if (!s.Active && std::fabs(s.Smoothed) > kSwitchOnSeconds * sampleRate) {
        s.Active = true;
    } else if (s.Active && std::fabs(s.Smoothed) < kSwitchOffSeconds * sampleRate) {
        s.Active = false;
        step.Action = TDriftStep::TAction::Reset;
    }
    if (s.Active) {
        // std::nearbyint rounds halves to the even neighbour in the default rounding mode.
        const int limit = std::max(1, int(std::nearbyint(double(n) * kMaxCorrection)));
        step.Delta = int(std::clamp(std::nearbyint(s.Smoothed), double(-limit), double(limit)));
        step.Action = TDriftStep::TAction::Compensate;
    }
    return step;
}
