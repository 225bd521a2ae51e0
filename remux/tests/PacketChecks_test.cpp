// Tables for the byte-level packet tests.

#include "uPacketChecks.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

// Builds a unit with a two-byte HEVC header and 0xAA as payload. The type sits above the lowest
// bit of the first byte, so type 32 gives 0x40; the second byte 1 means layer 0 and the lowest
// temporal id. total must be at least 2, as both header bytes are written without a check.
Bytes Hevc(uint8_t type, size_t total)
{
    Bytes b(total, 0xAA);
    b[0] = uint8_t(type << 1);
    b[1] = 1;
    return b;
}

// Takes a by value, so the caller's vector keeps its length: sps9 still has nine bytes after sps10
// is made from it.
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(PacketChecks, IsPacketAnnexB)
{
    // A start code alone is not enough; a plausible unit header must follow it within the first
    // few units. 0x80 and 0x9F have the forbidden top bit set and 0x00 has type 0, so the good
    // 0x41 in fourth place comes too late. With 4-byte codes the search ends after two units. For
    // HEVC both header bytes must be present, and 0x60 >> 1 = 48 is out of range.
    struct Case {
        const char* name;
        Bytes data;
        bool h264;
        bool expected;
    } cases[] = {
        {"short", {0, 0, 1}, true, false},
        {"H.264 slice", {0, 0, 0, 1, 0x41, 0x9A}, true, true},
        {"length prefix", {0, 0, 0, 2, 0x41, 0x9A}, true, false},
        {"three bad headers, then a good one (3-byte codes)",
         {0, 0, 1, 0x80, 0, 0, 1, 0x00, 0, 0, 1, 0x9F, 0, 0, 1, 0x41}, true, false},
        {"4-byte codes: the second unit is the last examined", {0, 0, 0, 1, 0x80, 0, 0, 0, 1, 0x41, 0}, true, true},
        {"4-byte codes: the third unit is not examined",
         {0, 0, 0, 1, 0x80, 0, 0, 0, 1, 0x80, 0, 0, 0, 1, 0x41, 0}, true, false},
        {"code at the end", {9, 9, 0, 0, 1}, true, false},
        {"HEVC VPS", {0, 0, 0, 1, 0x40, 0x01}, false, true},
        {"HEVC, header without second byte", {9, 9, 0, 0, 1, 0x40}, false, false},
        {"HEVC type 48", {0, 0, 1, 0x60, 0x01}, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pktcheck::IsPacketAnnexB(c.data.data(), c.data.size(), c.h264), c.expected) << c.name;
}

TEST(PacketChecks, PacketContainParameterSet)
{
    // The scan goes past the first unit, as the PPS after a slice shows. 0x67 & 0x1F = 7 and 0x68
    // & 0x1F = 8 for H.264, while 0x42 >> 1 = 33 is the HEVC SPS. A length prefix of 3 is not a
    // start code, so the SPS behind it is not found.
    struct Case {
        const char* name;
        Bytes data;
        int codec;
        bool expected;
    } cases[] = {
        {"SPS behind 3-byte code", {0, 0, 1, 0x67, 0x42, 0, 0x1E}, AV_CODEC_ID_H264, true},
        {"PPS after a slice", {0, 0, 0, 1, 0x41, 0x9A, 0, 0, 1, 0x68, 0xCE, 1}, AV_CODEC_ID_H264, true},
        {"slice only", {0, 0, 0, 1, 0x41, 0x9A, 0x11}, AV_CODEC_ID_H264, false},
        {"HEVC SPS", {0, 0, 0, 1, 0x42, 0x01, 0x11}, AV_CODEC_ID_HEVC, true},
        {"other codec", {0, 0, 1, 0x67, 0x42, 0, 0x1E}, AV_CODEC_ID_MPEG2VIDEO, false},
        {"length-prefixed SPS", {0, 0, 0, 3, 0x67, 0x42, 0}, AV_CODEC_ID_H264, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pktcheck::PacketContainParameterSet(c.data.data(), c.data.size(), c.codec), c.expected)
            << c.name;
}

TEST(PacketChecks, IsValidPacketAndSmallPacket)
{
    // These two differ by one byte and sit on either side of the minimum H.264 SPS size of 10.
    Bytes sps9 = {0x67, 0x42, 0, 0x1E, 1, 2, 3, 4, 5};
    Bytes sps10 = Cat(sps9, {6});
    // Paired entries pin the limits from both sides: 50 and 49 bytes for an HEVC VPS, 6 and 5 for
    // an HEVC slice, whereas an SEI passes with 3. The "temporal id 0" entry is long enough for a
    // slice, so its zero second byte is what rejects it. In H.264, 0xC1 has the top bit set and
    // 0x60 & 0x1F = 0. In H.263 the top six bits of the third byte must be 100000, which holds for
    // 0x82 but not for 0x84.
    struct Case {
        const char* name;
        Bytes data;
        int codec;
        bool valid;
    } cases[] = {
        {"MPEG-2 sequence header", {0, 0, 1, 0xB3}, AV_CODEC_ID_MPEG2VIDEO, true},
        {"MPEG-2 0xB4", {0, 0, 1, 0xB4}, AV_CODEC_ID_MPEG2VIDEO, false},
        {"MPEG-1 slice", {0, 0, 1, 0x01}, AV_CODEC_ID_MPEG1VIDEO, true},
        {"H.261", {0, 0, 1, 0}, AV_CODEC_ID_H261, true},
        {"H.263", {0, 0, 0x82, 0}, AV_CODEC_ID_H263, true},
        {"H.263 bad", {0, 0, 0x84, 0}, AV_CODEC_ID_H263, false},
        {"H.264 SPS of 9 bytes", sps9, AV_CODEC_ID_H264, false},
        {"H.264 SPS of 10 bytes", sps10, AV_CODEC_ID_H264, true},
        {"H.264 slice", {0x41, 0x9A}, AV_CODEC_ID_H264, true},
        {"H.264 forbidden bit", {0xC1, 0x9A}, AV_CODEC_ID_H264, false},
        {"H.264 type 0", {0x60, 0x9A}, AV_CODEC_ID_H264, false},
        {"VC-1", {0, 0, 1, 0x0E}, AV_CODEC_ID_VC1, true},
        {"WMV3", {0, 0, 1, 0x0F}, AV_CODEC_ID_WMV3, true},
        {"HEVC VPS of 50", Hevc(32, 50), AV_CODEC_ID_HEVC, true},
        {"HEVC VPS of 49", Hevc(32, 49), AV_CODEC_ID_HEVC, false},
        {"HEVC slice of 6", Hevc(1, 6), AV_CODEC_ID_HEVC, true},
        {"HEVC slice of 5", Hevc(1, 5), AV_CODEC_ID_HEVC, false},
        {"HEVC temporal id 0", {0x02, 0x00, 0xAA, 0xAA, 0xAA, 0xAA}, AV_CODEC_ID_HEVC, false},
        {"HEVC SEI", Hevc(39, 3), AV_CODEC_ID_HEVC, true},
        {"other codec", {0, 0, 1, 0xB3}, AV_CODEC_ID_MJPEG, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pktcheck::IsValidPacket(c.data.data(), int(c.data.size()), c.codec), c.valid) << c.name;
    EXPECT_FALSE(pktcheck::IsValidPacket(nullptr, 4, AV_CODEC_ID_H264));

    // This check accepts a unit behind a 4-byte start code, behind a 4-byte length, or bare. It is
    // stricter elsewhere: the bare pair 0x41, 0x9A and the MPEG-2 header 0xB3 pass IsValidPacket
    // but fail here. The HEVC VPS has 20 bytes and so stays below the limit of 50.
    struct Small {
        const char* name;
        Bytes data;
        int codec;
        bool valid;
    } small[] = {
        {"AUD behind a 4-byte code", {0, 0, 0, 1, 0x09, 0xF0}, AV_CODEC_ID_H264, true},
        {"forbidden bit", {0, 0, 0, 1, 0x89, 0xF0}, AV_CODEC_ID_H264, false},
        {"4-byte length of a short unit", {0, 0, 0, 2, 0x41, 0x9A}, AV_CODEC_ID_H264, true},
        {"bare unit", {0x41, 0x9A, 0x11}, AV_CODEC_ID_H264, true},
        {"start code and one byte", {0, 0, 0, 1, 0x41}, AV_CODEC_ID_H264, false},
        {"HEVC slice", Cat({0, 0, 0, 1}, Hevc(1, 6)), AV_CODEC_ID_HEVC, true},
        {"HEVC short VPS", Cat({0, 0, 0, 1}, Hevc(32, 20)), AV_CODEC_ID_HEVC, false},
        {"MPEG-2", {0, 0, 1, 0xB3, 0x11}, AV_CODEC_ID_MPEG2VIDEO, false},
        {"two bytes", {0x41, 0x9A}, AV_CODEC_ID_H264, false},
    };
    for (const Small& c : small)
        EXPECT_EQ(pktcheck::IsValidSmallPacket(c.data.data(), int(c.data.size()), c.codec), c.valid) << c.name;

    // plain begins like an avcC record, with version 1 and profile 0x64, and so has no start code.
    // Passing size 2 for annexB shows that the given size bounds the check, even though a full
    // code lies in the buffer.
    const Bytes annexB = {0, 0, 1, 0x65}, plain = {1, 0x64, 0, 0x1F};
    EXPECT_TRUE(pktcheck::IsDataAnnexB(annexB.data(), annexB.size()));
    EXPECT_FALSE(pktcheck::IsDataAnnexB(plain.data(), plain.size()));
    EXPECT_FALSE(pktcheck::IsDataAnnexB(annexB.data(), 2));
    EXPECT_FALSE(pktcheck::IsDataAnnexB(nullptr, 4));
}
