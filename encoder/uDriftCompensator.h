#pragma once
// Audio drift compensation of EncodeFramesNoPTSCalc as a pure step: from the state before a chunk,
// where the chunk should start and how many samples were produced so far, the next state and what
// to tell the resampler. A capture card's audio clock and its stamps drift apart slowly; the
// resampler then stretches or squeezes the audio by at most 0.5 % per chunk.

#include <cstdint>

struct TDriftState {
    int ChunkCount = 0;
    double Baseline = 0;  // mean deviation of the first chunks: the offset the stream starts with
    double Smoothed = 0;  // deviation from the baseline, smoothed over about 50 chunks
    bool Active = false;
};

struct TDriftStep {
    enum class TAction { None, Compensate, Reset };
    TDriftState State;
    TAction Action = TAction::None;
    int Delta = 0;  // samples to add (positive) or remove over the chunk, when compensating
};

// expected: the chunk's position by its stamp; produced: samples handed on so far; n: the
// chunk's sample count; both positions and n at sampleRate.
TDriftStep DriftCompensationStep(const TDriftState& state, int64_t expected, int64_t produced, int64_t n,
                                 int sampleRate);
