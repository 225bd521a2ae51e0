#pragma once
// How much of a recording's power lies at one frequency: the check that a captured stream carries
// the tone that was played into its source.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vtest {

// Share of a block's power at `frequency` (Goertzel), from 0 to about 1; -1 for a silent block.
inline double BlockToneShare(const int16_t* samples, size_t count, double frequency, double sampleRate)
{
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / sampleRate);
    double s1 = 0, s2 = 0, energy = 0;
    for (size_t i = 0; i < count; ++i) {
        const double s = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
        energy += double(samples[i]) * samples[i];
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return energy > 0 ? 2 * power / (double(count) * energy) : -1;
}

// The median share of the tone over the blocks of 4096 samples that carry sound, so a dropout of
// a real device (or of the player feeding it) does not hide a tone that is there.
inline double ToneShare(const std::vector<int16_t>& samples, double frequency, double sampleRate)
{
    constexpr size_t kBlock = 4096;
    std::vector<double> shares;
    for (size_t start = 0; start + kBlock <= samples.size(); start += kBlock)
        if (const double share = BlockToneShare(samples.data() + start, kBlock, frequency, sampleRate); share >= 0)
            shares.push_back(share);
    if (shares.empty())
        return 0;
    std::nth_element(shares.begin(), shares.begin() + shares.size() / 2, shares.end());
    return shares[shares.size() / 2];
}

}  // namespace vtest
