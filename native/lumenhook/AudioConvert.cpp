/*
 * Chooses the format a capture records in and turns recorded float or packed 24-bit samples into
 * 16-bit ones, block by block through the single-sample functions.
 */
#include "AudioConvert.h"

#include <algorithm>

namespace lumenhook {

CaptureFormat CaptureFormatFor(const pa_sample_spec& device)
{
    CaptureFormat format;
    format.Record = device;
    format.DeviceBits = static_cast<uint32_t>(pa_sample_size(&device) * 8);
    switch (device.format) {
    case PA_SAMPLE_S16LE:
        format.Conversion = SampleConversion::None;
        break;
    case PA_SAMPLE_S24LE:
        format.Conversion = SampleConversion::S24;
        break;
    default:
        format.Record.format = PA_SAMPLE_FLOAT32LE;
        format.Conversion = SampleConversion::Float;
        break;
    }
    return format;
}

int16_t FloatToS16(float sample)
{
    // Only NaN differs from itself. It is caught first because clamp would let it through and its
    // conversion to an integer is undefined.
    if (!(sample == sample))
        return 0;
    const float clamped = std::clamp(sample, -1.0f, 1.0f);
    return static_cast<int16_t>(static_cast<double>(clamped) * 32767.0);
}

int16_t S24ToS16(const uint8_t* sample)
{
    // The lowest byte is dropped: 00 00 80 gives 0x8000, which is -32768.
    return static_cast<int16_t>(static_cast<uint16_t>(sample[1] | (sample[2] << 8)));
}

void ConvertFloat(const float* in, size_t count, int16_t* out)
{
    for (size_t i = 0; i < count; ++i)
        out[i] = FloatToS16(in[i]);
}

void ConvertS24(const uint8_t* in, size_t count, int16_t* out)
{
    for (size_t i = 0; i < count; ++i)
        out[i] = S24ToS16(in + 3 * i);
}

int16_t SaturatingAdd(int16_t a, int16_t b)
{
    // Added in 32 bits: 30000 + 10000 gives 40000, held to 32767.
    return static_cast<int16_t>(std::clamp(int32_t(a) + int32_t(b), -32768, 32767));
}

}  // namespace lumenhook
