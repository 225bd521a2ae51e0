#pragma once
// What a capture asks the sound server for, and how its samples become the 16-bit blocks that
// callers read.

#include <pulse/sample.h>

#include <cstddef>
#include <cstdint>

namespace lumenhook {

enum class SampleConversion {
    None,   // the server delivers 16-bit samples
    Float,  // 32-bit floats
    S24,    // packed 24-bit little-endian samples
};

struct CaptureFormat {
    pa_sample_spec Record{};  // what the record stream asks for
    uint32_t DeviceBits = 0;  // the device's own bits per sample, as the session reports them
    SampleConversion Conversion = SampleConversion::None;
};

// float32 is recorded as float32, s24le as s24le, s16le as it is; any other format as float32,
// which the server converts to. Rate and channels stay the device's.
CaptureFormat CaptureFormatFor(const pa_sample_spec& device);

// Clamped to -1 ... 1, scaled by 32767 and truncated toward zero (0.5 gives 16383, never 16384).
// NaN gives 0.
int16_t FloatToS16(float sample);
// The two upper bytes of a little-endian 24-bit sample.
int16_t S24ToS16(const uint8_t* sample);

void ConvertFloat(const float* in, size_t count, int16_t* out);
void ConvertS24(const uint8_t* in, size_t count, int16_t* out);

// a + b, held to the 16-bit range.
int16_t SaturatingAdd(int16_t a, int16_t b);

}  // namespace lumenhook
