// Truncated and corrupted extradata and packets through every byte routine. Each input sits in a
// heap block of exactly its size, so a read past the end trips AddressSanitizer; each routine runs
// twice on the same input and must give the same result.

#include "NalTestMedia.h"
#include "uExtraDataHandler.h"
#include "uPacketChecks.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

using namespace vtest;
using nal::TBytes;

namespace {

// Everything the routines produce for one input, to compare two runs.
TBytes Digest(const uint8_t* p, size_t n)
{
    TBytes out;
    const int size = static_cast<int>(n);
    auto flag = [&](bool b) { out.push_back(b ? 1 : 0); };
    auto append = [&](TMemoryStream& ms) {
        out.push_back(0xEE);
        out.insert(out.end(), ms.Memory(), ms.Memory() + ms.Size());
    };
    for (TCodecType hint : {ctUnknown, ctAVC, ctHEVC}) {
        TExtraDataHandler h;
        h.Parse(p, size, hint);
        h.ParsePacket(p, size);
        flag(h.PacketContainsParameterSets(p, size));
        flag(h.PacketContainsParameterSets(TBytes(p, p + n)));
        TMemoryStream ms;
        h.SaveToStream(ms, false, true);
        append(ms);
        out.push_back(static_cast<uint8_t>(h.Codec()));
    }
    TExtraDataHandler h;
    TMemoryStream ms;
    h.ConvertAnnexBExtradata2Avcc(p, size, ms);
    append(ms);
    h.ConvertAnnexBExtradata2Hevcc(p, size, ms);
    append(ms);
    h.ConvertAvccExtradata2AnnexBExtraData(p, size, ms);
    append(ms);
    h.ConvertHevccExtradata2AnnexBExtraData(p, size, ms);
    append(ms);
    for (int codec : {int(AV_CODEC_ID_H264), int(AV_CODEC_ID_HEVC)}) {
        flag(pktcheck::IsPacketAnnexB(p, n, codec == AV_CODEC_ID_H264));
        flag(pktcheck::PacketContainParameterSet(p, n, codec));
        flag(pktcheck::IsValidPacket(p, size, codec));
        flag(pktcheck::IsValidSmallPacket(p, size, codec));
    }
    flag(pktcheck::IsDataAnnexB(p, n));
    return out;
}

// Runs the routines on an exactly sized copy.
void Check(const TBytes& input)
{
    std::unique_ptr<uint8_t[]> exact(new uint8_t[input.size()]);
    std::copy(input.begin(), input.end(), exact.get());
    const TBytes first = Digest(exact.get(), input.size());
    ASSERT_EQ(Digest(exact.get(), input.size()), first);
}

std::vector<TBytes> Fixtures()
{
    // Long inputs are cut: the routines are linear, and the first bytes hold the structure.
    const size_t cap = 400;
    std::vector<TBytes> out;
    auto add = [&](const QByteArray& a) {
        out.emplace_back(a.begin(), a.begin() + std::min<qsizetype>(a.size(), cap));
    };
    for (auto [container, codec] : {std::pair{"mp4", "libx264"}, {"ts", "libx264"}, {"mp4", "libx265"},
                                    {"hevc", "libx265"}}) {
        const VideoTrack t = ReadVideoTrack(MakeClip(NalClip(container, codec)), 3);
        add(t.extradata);
        for (const QByteArray& p : t.packets)
            add(p);
    }
    return out;
}

}  // namespace

TEST(NalFuzz, TruncatedAndCorruptedFixtures)
{
    for (const TBytes& fixture : Fixtures()) {
        ASSERT_FALSE(fixture.empty());
        for (size_t n = 0; n <= fixture.size(); ++n)
            Check(TBytes(fixture.begin(), fixture.begin() + static_cast<long>(n)));
        for (size_t i = 0; i < fixture.size(); ++i)
            for (uint8_t v : {0x00, 0x01, 0xFF}) {
                TBytes b = fixture;
                b[i] = v;
                Check(b);
            }
    }
}

TEST(NalFuzz, RandomBuffers)
{
    std::mt19937 random(20240611);
    for (int round = 0; round < 20000; ++round) {
        TBytes b(random() % 65);
        for (uint8_t& v : b) {
            // Mostly small values, so that start codes and record headers turn up.
            const unsigned r = random() % 8;
            v = static_cast<uint8_t>(r < 3 ? 0 : r < 5 ? 1 : random());
        }
        Check(b);
    }
}
