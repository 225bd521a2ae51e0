// The NAL framing routines against hand-made cases and against ffmpeg's own *_mp4toannexb
// output for the same packets.

#include "NalTestMedia.h"
#include "uExtraDataHandler.h"
#include "uNalUnits.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vtest;
using nal::TBytes;

namespace {

// Copies each span into its own vector, so that results compare by content and no longer depend on
// the buffer the spans point into.
std::vector<TBytes> Units(const std::vector<nal::TUnitSpan>& spans)
{
    std::vector<TBytes> out;
    for (const auto& s : spans)
        out.emplace_back(s.data, s.data + s.size);
    return out;
}

std::vector<TBytes> SplitAll(const TBytes& data)
{
    return Units(nal::SplitAnnexB(data.data(), data.size()));
}

}  // namespace

TEST(NalUnits, SplitAnnexBAtThreeAndFourByteCodes)
{
    // A unit runs from the end of one start code to the beginning of the next, and a zero that
    // belongs to a 4-byte code is not part of the unit before it. In "mixed" the two 9s are
    // skipped, 0x06 ends before 0, 0, 0, 1, and the last unit runs to the end of the data. Codes
    // with nothing between or after them yield no unit, so callers may read a unit's first byte.
    struct Case {
        const char* name;
        TBytes data;
        std::vector<TBytes> units;
    } cases[] = {
        {"none", {0x67, 0x42, 0x00}, {}},
        {"four", {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB}, {{0x67, 0xAA}, {0x68, 0xBB}}},
        {"three", {0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68}, {{0x67, 0xAA}, {0x68}}},
        {"mixed, leading bytes", {9, 9, 0, 0, 1, 0x06, 0, 0, 0, 1, 0x65, 1}, {{0x06}, {0x65, 1}}},
        {"back to back", {0, 0, 1, 0, 0, 1, 0x41}, {{0x41}}},
        {"code at the end", {0, 0, 1, 0x41, 0, 0, 1}, {{0x41}}},
        {"emulation kept", {0, 0, 1, 0x41, 0, 0, 3, 1}, {{0x41, 0, 0, 3, 1}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitAll(c.data), c.units) << c.name;
    EXPECT_TRUE(nal::SplitAnnexB(nullptr, 5).empty());
}

TEST(NalUnits, SplitLengthPrefixedWithOneTwoFourBytes)
{
    const TBytes one = {2, 0x67, 0xAA, 1, 0x68};
    const TBytes two = {0, 2, 0x67, 0xAA, 0, 1, 0x68};
    const TBytes four = {0, 0, 0, 2, 0x67, 0xAA, 0, 0, 0, 1, 0x68};
    const std::vector<TBytes> expected = {{0x67, 0xAA}, {0x68}};
    for (auto [data, n] : {std::pair{one, 1}, {two, 2}, {four, 4}}) {
        std::vector<nal::TUnitSpan> units;
        EXPECT_TRUE(nal::SplitLengthPrefixed(data.data(), data.size(), n, units)) << n;
        EXPECT_EQ(Units(units), expected) << n;
    }
    // The first entry announces 5 bytes where 2 remain, and the second is too short to hold its
    // own 4-byte prefix. The third has a zero length and then a lone byte; the last gives two
    // bytes under a prefix width of 3. Only the return value is checked, not what a failed split
    // leaves in units.
    struct Bad {
        TBytes data;
        int prefix;
    } bad[] = {{{0, 0, 0, 5, 1, 2}, 4}, {{0, 0, 0}, 4}, {{0, 0, 0, 0, 1}, 4}, {{1, 2}, 3}};
    for (const Bad& b : bad) {
        std::vector<nal::TUnitSpan> units;
        EXPECT_FALSE(nal::SplitLengthPrefixed(b.data.data(), b.data.size(), b.prefix, units));
    }
}

TEST(NalUnits, WritersAndConversions)
{
    const TBytes unit = {0x65, 1, 2};
    TBytes annexB, prefixed;
    nal::AppendAnnexB(annexB, unit.data(), unit.size());
    nal::AppendLengthPrefixed(prefixed, unit.data(), unit.size());
    EXPECT_EQ(annexB, (TBytes{0, 0, 0, 1, 0x65, 1, 2}));
    EXPECT_EQ(prefixed, (TBytes{0, 0, 0, 3, 0x65, 1, 2}));
    TBytes back;
    EXPECT_TRUE(nal::LengthPrefixedToAnnexB(prefixed.data(), prefixed.size(), 4, back));
    EXPECT_EQ(back, annexB);
    // back still holds the Annex B bytes from the step above; equality with prefixed shows that
    // the conversion replaces its output instead of appending to it.
    EXPECT_TRUE(nal::AnnexBToLengthPrefixed(annexB.data(), annexB.size(), back));
    EXPECT_EQ(back, prefixed);
    // The bare unit has no start code, so the conversion fails, and it also empties the output
    // that held the previous result.
    EXPECT_FALSE(nal::AnnexBToLengthPrefixed(unit.data(), unit.size(), back));
    EXPECT_TRUE(back.empty());
    // Each 3 that follows two zeros is dropped, including the one at the very end: 11 bytes become
    // 8. The zeros after the second removed byte stay, which is why the result ends in four zeros.
    const TBytes escaped = {0x42, 0, 0, 3, 1, 0, 0, 3, 0, 0, 3};
    EXPECT_EQ(nal::RemoveEmulationPrevention(escaped.data(), escaped.size()),
              (TBytes{0x42, 0, 0, 1, 0, 0, 0, 0}));
}

// The units of an MP4's samples, framed by these routines, are the units ffmpeg's
// *_mp4toannexb filter writes; the parameter sets it inserts are those of the record.
TEST(NalUnits, MatchesFFmpegMp4ToAnnexB)
{
    struct Case {
        QString codec, format;
        bool isHevc;
    } cases[] = {{"libx264", "h264", false}, {"libx265", "hevc", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec.toStdString());
        const QString mp4 = MakeClip(NalClip("mp4", c.codec));
        // The default limit of 1000 packets has to cover the whole clip, because the filter's
        // output below contains every packet.
        const VideoTrack track = ReadVideoTrack(mp4);
        QTemporaryDir dir;
        const QString out = dir.filePath("out." + c.format);
        // Stream copy keeps the encoded bytes, so the two sides can differ only in framing and in
        // inserted units.
        ASSERT_EQ(RunFFmpeg({"-i", mp4, "-c:v", "copy", "-bsf:v", c.format + "_mp4toannexb", "-f", c.format, out})
                      .exitCode, 0);
        const QByteArray written = ReadFile(out);
        const std::vector<TBytes> theirs = SplitAll(TBytes(written.begin(), written.end()));

        TExtraDataHandler h;
        TMemoryStream ms;
        if (c.isHevc)
            h.ConvertHevccExtradata2AnnexBExtraData(Bytes(track.extradata), track.extradata.size(), ms);
        else
            h.ConvertAvccExtradata2AnnexBExtraData(Bytes(track.extradata), track.extradata.size(), ms);
        const std::vector<TBytes> sets = SplitAll(TBytes(ms.Memory(), ms.Memory() + ms.Size()));
        std::vector<TBytes> ours;
        for (const QByteArray& p : track.packets) {
            TBytes annexB;
            // The prefix width is fixed at 4 here and not read from the record, so a file with
            // shorter prefixes would not suit this test.
            ASSERT_TRUE(nal::LengthPrefixedToAnnexB(Bytes(p), p.size(), 4, annexB));
            for (TBytes& u : SplitAll(annexB))
                ours.push_back(std::move(u));
        }
        // HEVC types 32 to 34 are VPS, SPS and PPS; H.264 types 7 and 8 are SPS and PPS.
        auto isSet = [&](const TBytes& u) {
            return c.isHevc ? (nal::HevcType(u[0]) >= 32 && nal::HevcType(u[0]) <= 34)
                            : (nal::H264Type(u[0]) == 7 || nal::H264Type(u[0]) == 8);
        };
        // Units the record holds may be inserted by the filter; compare the rest one for one.
        auto inRecord = [&](const TBytes& u) { return std::find(sets.begin(), sets.end(), u) != sets.end(); };
        // The two groupings use different tests: the Sets lists go by unit type, the Others lists
        // by absence from the record. A parameter set that the record lacks therefore lands in
        // both of the filter's lists, and a unit of another type that the record holds lands in
        // neither.
        std::vector<TBytes> theirSets, theirOthers, ourOthers, ourSets;
        for (const TBytes& u : theirs) {
            if (isSet(u))
                theirSets.push_back(u);
            if (!inRecord(u))
                theirOthers.push_back(u);
        }
        for (const TBytes& u : ours)
            if (!inRecord(u))
                ourOthers.push_back(u);
        for (const TBytes& u : sets)
            if (isSet(u))
                ourSets.push_back(u);
        EXPECT_EQ(ourOthers.size(), theirOthers.size());
        // Comparing inside EXPECT_TRUE keeps a mismatch from dumping the units' bytes; the size
        // check above gives the readable hint.
        EXPECT_TRUE(ourOthers == theirOthers);
        EXPECT_FALSE(ourSets.empty());
        // Order and count matter as well as content: if the filter inserted the sets twice,
        // theirSets would be twice as long and the test would fail.
        EXPECT_TRUE(ourSets == theirSets);
    }
}
