#pragma once
// The fields of an HEVC sequence parameter set that a decoder configuration record (hvcC)
// repeats: the general profile_tier_level, chroma format and bit depths.

#include <cstddef>
#include <cstdint>

struct THevcSpsFields {
    uint8_t maxSubLayersMinus1 = 0;
    uint8_t temporalIdNesting = 0;
    uint8_t profileSpace = 0;
    uint8_t tierFlag = 0;
    uint8_t profileIdc = 0;
    uint32_t profileCompatibilityFlags = 0;
    uint64_t constraintIndicatorFlags = 0;  // 48 bits
    uint8_t levelIdc = 0;
    uint8_t chromaFormatIdc = 0;
    uint8_t bitDepthLumaMinus8 = 0;
    uint8_t bitDepthChromaMinus8 = 0;
};

// Reads the fields from an SPS unit (2-byte NAL header first, emulation-prevention bytes still
// in). False when the unit ends early or a field holds a value the record cannot carry.
bool ReadHevcSpsFields(const uint8_t* unit, size_t size, THevcSpsFields& fields);
