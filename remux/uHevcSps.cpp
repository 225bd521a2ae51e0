/*
 * Pulls the profile, level, chroma and bit depth fields out of an HEVC SPS. The unit is first
 * stripped of emulation-prevention bytes, then read strictly in syntax order, so fields that are
 * not wanted must still be consumed. Read errors are sticky in the bit reader, which lets the
 * parser test for them once near the end.
 */
#include "uHevcSps.h"

#include "uNalUnits.h"

namespace {

// Reads bits most significant first; a read past the end sets failed and yields 0.
class TBitReader {
public:
    TBitReader(const uint8_t* data, size_t size) : m_data(data), m_bits(size * 8) {}

    uint64_t Bits(int n)
    {
        uint64_t v = 0;
        for (int k = 0; k < n; ++k) {
            if (m_pos >= m_bits) {
                failed = true;
                return 0;
            }
            v = (v << 1) | ((m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1);
            ++m_pos;
        }
        return v;
    }
    void Skip(int n) { Bits(n); }
    // Unsigned exp-Golomb.
    uint32_t Ue()
    {
        // Counts leading zeros, then reads as many bits after the 1. Bits 00101 have two zeros,
        // giving 4 - 1 + 1 = 4. The limit of 31 zeros keeps the result within 32 bits.
        int zeros = 0;
        while (!failed && Bits(1) == 0)
            if (++zeros > 31) {
                failed = true;
                return 0;
            }
        if (failed)
            return 0;
        return static_cast<uint32_t>((uint64_t(1) << zeros) - 1 + Bits(zeros));
    }

    bool failed = false;

private:
    const uint8_t* m_data;
    size_t m_bits;
    size_t m_pos = 0;
};

}  // namespace

bool ReadHevcSpsFields(const uint8_t* unit, size_t size, THevcSpsFields& f)
{
    // Two header bytes and at least one byte of payload are needed.
    if (!unit || size < 3)
        return false;
    const nal::TBytes rbsp = nal::RemoveEmulationPrevention(unit + 2, size - 2);
    TBitReader r(rbsp.data(), rbsp.size());
    r.Skip(4);  // sps_video_parameter_set_id
    f.maxSubLayersMinus1 = static_cast<uint8_t>(r.Bits(3));
    f.temporalIdNesting = static_cast<uint8_t>(r.Bits(1));
    f.profileSpace = static_cast<uint8_t>(r.Bits(2));
    f.tierFlag = static_cast<uint8_t>(r.Bits(1));
    f.profileIdc = static_cast<uint8_t>(r.Bits(5));
    f.profileCompatibilityFlags = static_cast<uint32_t>(r.Bits(32));
    f.constraintIndicatorFlags = r.Bits(48);
    f.levelIdc = static_cast<uint8_t>(r.Bits(8));
    // Three bits can hold 7, which HEVC does not allow. Fields read so far remain in f even when
    // the result is false.
    if (f.maxSubLayersMinus1 > 6)
        return false;
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (int i = 0; i < f.maxSubLayersMinus1; ++i) {
        profilePresent[i] = r.Bits(1);
        levelPresent[i] = r.Bits(1);
    }
    // The flag pairs are padded to eight whenever there are sub-layers: with 2, two pairs are read
    // and six skipped, 16 bits in all.
    if (f.maxSubLayersMinus1 > 0)
        for (int i = f.maxSubLayersMinus1; i < 8; ++i)
            r.Skip(2);
    for (int i = 0; i < f.maxSubLayersMinus1; ++i) {
        // 88 bits are the general profile fields above without the level: 2 + 1 + 5 + 32 + 48.
        if (profilePresent[i])
            r.Skip(88);
        if (levelPresent[i])
            r.Skip(8);
    }
    r.Ue();  // sps_seq_parameter_set_id
    const uint32_t chroma = r.Ue();
    if (chroma > 3)
        return false;
    if (chroma == 3)
        r.Skip(1);  // separate_colour_plane_flag
    r.Ue();         // pic_width_in_luma_samples
    r.Ue();         // pic_height_in_luma_samples
    if (r.Bits(1)) // conformance_window_flag
        for (int k = 0; k < 4; ++k)
            r.Ue();
    const uint32_t lumaMinus8 = r.Ue();
    const uint32_t chromaMinus8 = r.Ue();
    // Catches a read past the end anywhere above, since such reads only yield 0. Depth offsets
    // above 7 do not fit the 3-bit fields of hvcC.
    if (r.failed || lumaMinus8 > 7 || chromaMinus8 > 7)
        return false;
    f.chromaFormatIdc = static_cast<uint8_t>(chroma);
    f.bitDepthLumaMinus8 = static_cast<uint8_t>(lumaMinus8);
    f.bitDepthChromaMinus8 = static_cast<uint8_t>(chromaMinus8);
    return true;
}
