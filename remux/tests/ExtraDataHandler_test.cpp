// The parameter-set handler on extradata and packets of clips made by ffmpeg, and the records it
// builds beside the ones ffmpeg's muxers build from the same units.

#include "MediaProbe.h"
#include "NalTestMedia.h"
#include "uExtraDataHandler.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace vtest;
using nal::TBytes;

namespace {

TBytes ToBytes(const QByteArray& a) { return TBytes(a.begin(), a.end()); }
// Goes by the start and size of the memory, so the stream's position after writing does not
// matter.
TBytes ToBytes(TMemoryStream& ms) { return TBytes(ms.Memory(), ms.Memory() + ms.Size()); }

// The same units behind 3-byte start codes.
TBytes WithShortCodes(const TBytes& annexB)
{
    // Splitting drops the old start codes whatever their length, and each unit gets the short one
    // back with its own bytes unchanged.
    TBytes out;
    for (const auto& u : nal::SplitAnnexB(annexB.data(), annexB.size())) {
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), u.data, u.data + u.size);
    }
    return out;
}

// Comparing units instead of bytes makes the length of the start codes irrelevant.
std::vector<TBytes> UnitsOf(const TBytes& annexB)
{
    std::vector<TBytes> out;
    for (const auto& u : nal::SplitAnnexB(annexB.data(), annexB.size()))
        out.emplace_back(u.data, u.data + u.size);
    return out;
}

struct Counts {
    TCodecType codec;
    size_t vps, sps, pps;
};

void ExpectCounts(const TExtraDataHandler& h, Counts c, const char* name)
{
    EXPECT_EQ(h.Codec(), c.codec) << name;
    EXPECT_EQ(h.VPSs.size(), c.vps) << name;
    EXPECT_EQ(h.SPSs.size(), c.sps) << name;
    EXPECT_EQ(h.PPSs.size(), c.pps) << name;
}

// The container decides the form: MP4 gives an avcC or hvcC record, MPEG-TS and the raw stream
// give units behind start codes.
TBytes Extradata(const QString& container, const QString& codec)
{
    return ToBytes(ReadVideoTrack(MakeClip(NalClip(container, codec)), 0).extradata);
}

}  // namespace

TEST(ExtraDataHandler, ParseTheThreeForms)
{
    const TBytes avcC = Extradata("mp4", "libx264");
    const TBytes hvcC = Extradata("mp4", "libx265");
    const TBytes avcAnnexB = Extradata("ts", "libx264");
    const TBytes hevcAnnexB = Extradata("hevc", "libx265");
    // These three checks guard the table: if a clip had its extradata in another form, a row would
    // test something other than its name says.
    ASSERT_EQ(avcC.at(0), 1);
    ASSERT_TRUE(nal::StartsWithStartCode(avcAnnexB.data(), avcAnnexB.size()));
    ASSERT_TRUE(nal::StartsWithStartCode(hevcAnnexB.data(), hevcAnnexB.size()));

    struct Case {
        const char* name;
        TBytes data;
        TCodecType hint;
        Counts expected;
    } cases[] = {
        {"avcC", avcC, ctUnknown, {ctAVC, 0, 1, 1}},
        {"hvcC", hvcC, ctUnknown, {ctHEVC, 1, 1, 1}},
        {"hvcC with hint", hvcC, ctHEVC, {ctHEVC, 1, 1, 1}},
        {"H.264 Annex B", avcAnnexB, ctUnknown, {ctAVC, 0, 1, 1}},
        {"H.264 Annex B, 3-byte codes", WithShortCodes(avcAnnexB), ctUnknown, {ctAVC, 0, 1, 1}},
        {"HEVC Annex B", hevcAnnexB, ctUnknown, {ctHEVC, 1, 1, 1}},
        {"HEVC Annex B, 3-byte codes", WithShortCodes(hevcAnnexB), ctUnknown, {ctHEVC, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        // A new handler for each row, since a handler keeps its sets when a later parse finds
        // none.
        TExtraDataHandler h;
        h.Parse(c.data.data(), static_cast<int>(c.data.size()), c.hint);
        ExpectCounts(h, c.expected, c.name);
        // The handler also hands back the bytes it was given, in their own form, and does not
        // rebuild them from the sets.
        EXPECT_EQ(ToBytes(h.Extradata()), c.data) << c.name;
    }
}

// 0x27 is an H.264 SPS with nal_ref_idc 1 and also the HEVC IDR type 19; 0x46 0x01 is an HEVC
// access unit delimiter and also a valid H.264 header. Only the caller's codec settles it.
TEST(ExtraDataHandler, CodecHintSettlesAmbiguousHeaders)
{
    TExtraDataHandler avc;
    const TBytes avcAnnexB = Extradata("ts", "libx264");
    avc.Parse(avcAnnexB.data(), static_cast<int>(avcAnnexB.size()));
    ASSERT_EQ(avc.SPSCount(), 1);
    TBytes sps = avc.SPSs[0], pps = avc.PPSs[0];
    // Only nal_ref_idc changes, from 3 to 1; the H.264 type stays 0x27 & 0x1f = 7. Read as HEVC
    // the byte is 0x27 >> 1 = 19.
    sps[0] = 0x27;
    // The same for the PPS: 0x28 & 0x1f is 8 in H.264, while 0x28 >> 1 is 20 in HEVC, again an IDR
    // slice. Hence the row without a hint finds no sets at all.
    pps[0] = 0x28;
    TBytes refIdc1;
    nal::AppendAnnexB(refIdc1, sps.data(), sps.size());
    nal::AppendAnnexB(refIdc1, pps.data(), pps.size());

    const TBytes hevcAnnexB = Extradata("hevc", "libx265");
    // As HEVC, 0x46 >> 1 is 35, the delimiter; as H.264, 0x46 & 0x1f is 6, an SEI. Once H.264 is
    // chosen, the HEVC set headers 0x40, 0x42 and 0x44 read as types 0, 2 and 4, so none of them
    // counts as a set.
    TBytes withAud = {0, 0, 0, 1, 0x46, 0x01, 0x50};
    withAud.insert(withAud.end(), hevcAnnexB.begin(), hevcAnnexB.end());

    struct Case {
        const char* name;
        // A reference, so the byte arrays above must outlive the table.
        const TBytes& data;
        TCodecType hint;
        Counts expected;
    } cases[] = {
        {"0x27 without hint", refIdc1, ctUnknown, {ctHEVC, 0, 0, 0}},
        {"0x27 with hint", refIdc1, ctAVC, {ctAVC, 0, 1, 1}},
        {"AUD first without hint", withAud, ctUnknown, {ctAVC, 0, 0, 0}},
        {"AUD first with hint", withAud, ctHEVC, {ctHEVC, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        TExtraDataHandler h;
        h.Parse(c.data.data(), static_cast<int>(c.data.size()), c.hint);
        ExpectCounts(h, c.expected, c.name);
    }
}

TEST(ExtraDataHandler, GarbageLeavesWhatWasCollected)
{
    const TBytes avcC = Extradata("mp4", "libx264");
    TExtraDataHandler h;
    h.Parse(avcC.data(), static_cast<int>(avcC.size()));
    const TBytes garbage = {0x02, 0x11, 0x22, 0x33};
    h.Parse(garbage.data(), static_cast<int>(garbage.size()));
    // Data in no known form resets the codec, but the sets from the earlier record stay.
    ExpectCounts(h, {ctUnknown, 0, 1, 1}, "garbage");
    // A null pointer or a zero size is ignored altogether: the stored extradata is still the
    // garbage of the last real call, not empty and not the avcC.
    h.Parse(nullptr, 10);
    h.Parse(garbage.data(), 0);
    EXPECT_EQ(ToBytes(h.Extradata()), garbage);

    // An hvcC-like block holding a start code is read as Annex B, not as a record.
    TBytes fake(23, 0xFC);
    // The fixed part of an hvcC is 23 bytes, with the version in byte 0 and the number of arrays
    // in byte 22. With both set to 1 the block looks like a record until its start codes are
    // noticed.
    fake[0] = 1;
    fake[22] = 1;
    const TBytes hevcAnnexB = Extradata("hevc", "libx265");
    fake.insert(fake.end(), hevcAnnexB.begin(), hevcAnnexB.end());
    TExtraDataHandler scan;
    scan.Parse(fake.data(), static_cast<int>(fake.size()), ctHEVC);
    ExpectCounts(scan, {ctHEVC, 1, 1, 1}, "scanned");
}

TEST(ExtraDataHandler, RoundTripsBetweenRecordsAndAnnexB)
{
    // The handler and both streams serve all four conversions, so each one must replace what the
    // last left behind. H.264 units remaining from the first half would show in the HEVC
    // comparison.
    TExtraDataHandler h;
    TMemoryStream annexB, record;

    const TBytes avcC = Extradata("mp4", "libx264");
    h.ConvertAvccExtradata2AnnexBExtraData(avcC.data(), static_cast<int>(avcC.size()), annexB);
    const TBytes ts = Extradata("ts", "libx264");
    // The MP4 and MPEG-TS clips come from the same encoder settings, so their sets are equal even
    // if the start codes differ in length.
    EXPECT_EQ(UnitsOf(ToBytes(annexB)), UnitsOf(ts));
    h.ConvertAnnexBExtradata2Avcc(annexB.Memory(), static_cast<int>(annexB.Size()), record);
    // ffmpeg may append the high-profile extension; the record proper is identical.
    const TBytes ours = ToBytes(record);
    // Checked first because the comparison below takes a prefix of ffmpeg's record as long as
    // ours.
    ASSERT_LE(ours.size(), avcC.size());
    EXPECT_EQ(ours, TBytes(avcC.begin(), avcC.begin() + static_cast<long>(ours.size())));

    const TBytes hvcC = Extradata("mp4", "libx265");
    h.ConvertHevccExtradata2AnnexBExtraData(hvcC.data(), static_cast<int>(hvcC.size()), annexB);
    h.ConvertAnnexBExtradata2Hevcc(annexB.Memory(), static_cast<int>(annexB.Size()), record);
    // The HEVC records are compared by their sets and header fields, not byte by byte.
    TExtraDataHandler original, rebuilt;
    original.Parse(hvcC.data(), static_cast<int>(hvcC.size()));
    rebuilt.Parse(record.Memory(), static_cast<int>(record.Size()));
    EXPECT_EQ(rebuilt.VPSs, original.VPSs);
    EXPECT_EQ(rebuilt.SPSs, original.SPSs);
    EXPECT_EQ(rebuilt.PPSs, original.PPSs);
    EXPECT_EQ(rebuilt.FGeneralProfileIdc, original.FGeneralProfileIdc);
    EXPECT_EQ(rebuilt.FGeneralLevelIdc, original.FGeneralLevelIdc);
    EXPECT_EQ(rebuilt.FChromaFormatIdc, original.FChromaFormatIdc);
    // The field holds the length size less one, so 3 stands for 4-byte lengths.
    EXPECT_EQ(rebuilt.FLengthSizeMinusOne, 3);
}

TEST(ExtraDataHandler, ConversionsWithoutTheirSetsWriteNothing)
{
    TExtraDataHandler h;
    TMemoryStream ms;
    // The SPS is just 0x67 0x42, too short to hold the profile, compatibility and level bytes that
    // an avcC copies from it. The record then starts with defaults: version 1, profile 100 (High),
    // no compatibility flags, level 30 (3.0).
    const TBytes shortSps = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE};
    h.ConvertAnnexBExtradata2Avcc(shortSps.data(), static_cast<int>(shortSps.size()), ms);
    ASSERT_GE(ms.Size(), 4);
    EXPECT_EQ(TBytes(ms.Memory(), ms.Memory() + 4), (TBytes{1, 100, 0, 30}));
    const TBytes noPps = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E, 0x99};
    h.ConvertAnnexBExtradata2Avcc(noPps.data(), static_cast<int>(noPps.size()), ms);
    // The stream held the record from the call before, so size 0 shows that a conversion that
    // fails also clears its output.
    EXPECT_EQ(ms.Size(), 0);
    // The block ends right after the byte that announces one SPS (0xE1, count in the low five
    // bits), before that SPS's length.
    const TBytes six = {1, 0x64, 0, 0x1F, 0xFF, 0xE1};
    h.ConvertAvccExtradata2AnnexBExtraData(six.data(), 6, ms);
    EXPECT_EQ(ms.Size(), 0);
    const TBytes hevcAnnexB = Extradata("hevc", "libx265");
    // Just the first 20 bytes are passed, too few for a VPS, an SPS and a PPS, and a record is not
    // built from part of them.
    h.ConvertAnnexBExtradata2Hevcc(hevcAnnexB.data(), 20, ms);
    EXPECT_EQ(ms.Size(), 0);
}

// The record built from the raw stream's units equals, field by field, the one ffmpeg's Matroska
// muxer builds from the same extradata, and an MP4 that uses it with 4-byte lengths decodes.
TEST(ExtraDataHandler, HvcCFromSpsMatchesFFmpeg)
{
    const QString raw = MakeClip(NalClip("hevc", "libx265"));
    const TBytes annexB = ToBytes(ReadVideoTrack(raw, 0).extradata);
    TExtraDataHandler h;
    TMemoryStream record;
    h.ConvertAnnexBExtradata2Hevcc(annexB.data(), static_cast<int>(annexB.size()), record);
    const TBytes ours = ToBytes(record);
    ASSERT_GE(ours.size(), 23u);

    QTemporaryDir dir;
    const QString mkv = dir.filePath("copy.mkv");
    ASSERT_EQ(RunFFmpeg({"-i", raw, "-c", "copy", mkv}).exitCode, 0);
    const TBytes theirs = ToBytes(ReadVideoTrack(mkv, 0).extradata);
    ASSERT_GE(theirs.size(), 23u);
    // The bytes before the array count. From byte 22 on the records may group their arrays
    // differently, so the rest is compared through the parsed sets.
    EXPECT_EQ(TBytes(ours.begin(), ours.begin() + 22), TBytes(theirs.begin(), theirs.begin() + 22));
    TExtraDataHandler a, b;
    a.Parse(ours.data(), static_cast<int>(ours.size()));
    b.Parse(theirs.data(), static_cast<int>(theirs.size()));
    EXPECT_EQ(a.VPSs, b.VPSs);
    EXPECT_EQ(a.SPSs, b.SPSs);
    EXPECT_EQ(a.PPSs, b.PPSs);

    // An MP4 written by libavformat with this record and length-prefixed samples.
    const VideoTrack track = ReadVideoTrack(raw);
    const QString mp4 = dir.filePath("ours.mp4");
    AVFormatContext* rawOut = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&rawOut, nullptr, nullptr, mp4.toUtf8().constData()), 0);
    ff::OutputFormat out(rawOut);
    AVStream* st = avformat_new_stream(out.get(), nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_HEVC;
    st->codecpar->width = 160;
    st->codecpar->height = 120;
    // A request only: avformat_write_header may choose another time base, which is why the times
    // below are rescaled to the stream's own.
    st->time_base = {1, 25};
    // Must come from FFmpeg's allocator, since the codec parameters free it with the muxer. The
    // zeroed padding is required because FFmpeg's readers may run past the end of the data.
    st->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(ours.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(ours.begin(), ours.end(), st->codecpar->extradata);
    st->codecpar->extradata_size = static_cast<int>(ours.size());
    ASSERT_GE(avio_open(&out->pb, mp4.toUtf8().constData(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(out.get(), nullptr), 0);
    for (size_t i = 0; i < track.packets.size(); ++i) {
        TBytes sample;
        // The record promises 4-byte lengths, while the raw stream's packets have start codes;
        // stored as they are, they could not be split into units.
        ASSERT_TRUE(nal::AnnexBToLengthPrefixed(Bytes(track.packets[i]), track.packets[i].size(), sample));
        ff::Packet pkt = ff::MakePacket();
        ASSERT_GE(av_new_packet(pkt.get(), static_cast<int>(sample.size())), 0);
        std::copy(sample.begin(), sample.end(), pkt->data);
        // Both times come from the packet's index. If the muxer chose 1/12800, frame 3 would be at
        // 3 * 512 = 1536.
        pkt->pts = pkt->dts = av_rescale_q(static_cast<int64_t>(i), {1, 25}, st->time_base);
        pkt->duration = av_rescale_q(1, {1, 25}, st->time_base);
        // Marks the first sample as a place where decoding can start.
        if (i == 0)
            pkt->flags |= AV_PKT_FLAG_KEY;
        ASSERT_GE(av_write_frame(out.get(), pkt.get()), 0);
    }
    ASSERT_GE(av_write_trailer(out.get()), 0);
    // Releases the muxer before another process opens the file.
    out.reset();
    const ProcessResult decoded = RunFFmpeg({"-v", "error", "-i", mp4, "-f", "null", "-"});
    EXPECT_EQ(decoded.exitCode, 0);
    EXPECT_TRUE(decoded.standardError.trimmed().isEmpty()) << decoded.standardError.toStdString();
    EXPECT_EQ(FrameMD5s(mp4, 0), FrameMD5s(raw, 0));
    // The muxer stored the record as it was given, so the decode above really relied on ours and
    // not on one that ffmpeg rebuilt.
    EXPECT_EQ(ToBytes(ReadVideoTrack(mp4, 0).extradata), ours);
}

TEST(ExtraDataHandler, SaveToStreamVariants)
{
    const TBytes hvcC = Extradata("mp4", "libx265");
    TExtraDataHandler h;
    h.Parse(hvcC.data(), static_cast<int>(hvcC.size()));
    const TBytes &vps = h.VPSs.at(0), &sps = h.SPSs.at(0), &pps = h.PPSs.at(0);
    // Builds the expected bytes from the handler's own lists, in the order the lists are given:
    // form 0 puts start codes before the units, form 1 puts 4-byte lengths, form 2 writes them
    // bare.
    auto framed = [](std::initializer_list<const std::vector<TBytes>*> lists, int form) {
        TBytes out;
        for (const auto* list : lists)
            for (const TBytes& u : *list) {
                if (form == 0)
                    nal::AppendAnnexB(out, u.data(), u.size());
                else if (form == 1)
                    nal::AppendLengthPrefixed(out, u.data(), u.size());
                else
                    out.insert(out.end(), u.begin(), u.end());
            }
        return out;
    };
    // Each call gets an empty stream, so its output is compared alone.
    auto save = [&](auto call) {
        TMemoryStream ms;
        call(ms);
        return ToBytes(ms);
    };
    using L = std::initializer_list<const std::vector<TBytes>*>;
    // The order matters: VPS, SPS, PPS, then SEI, as a decoder needs a set before the one that
    // refers to it.
    const L all = {&h.VPSs, &h.SPSs, &h.PPSs, &h.SEIs};
    EXPECT_EQ(save([&](auto& ms) { h.SaveToStream(ms, true, false); }), framed(all, 0));
    // The first flag wins: with start codes asked for, the length flag changes nothing. Lengths
    // are written only when the first flag is false, and with both false the units follow each
    // other bare.
    EXPECT_EQ(save([&](auto& ms) { h.SaveToStream(ms, true, true); }), framed(all, 0));
    EXPECT_EQ(save([&](auto& ms) { h.SaveToStream(ms, false, true); }), framed(all, 1));
    EXPECT_EQ(save([&](auto& ms) { h.SaveToStream(ms, false, false); }), framed(all, 2));
    // The short variant leaves out the VPS.
    EXPECT_EQ(save([&](auto& ms) { h.SaveToStreamShort(ms, true, false); }),
              framed(L{&h.SPSs, &h.PPSs, &h.SEIs}, 0));
    // The number is an HEVC unit type: 33 picks the SPS list and 32 the VPS list. A type without a
    // list, such as 99, writes nothing.
    EXPECT_EQ(save([&](auto& ms) { h.SaveToStream(ms, 33, true, false); }), framed(L{&h.SPSs}, 0));
    EXPECT_EQ(save([&](auto& ms) { h.SaveToStream(ms, 32, false, true); }), framed(L{&h.VPSs}, 1));
    EXPECT_TRUE(save([&](auto& ms) { h.SaveToStream(ms, 99, true, false); }).empty());
    // One unit of each parameter set and nothing from the SEI list, unlike the full save above.
    TBytes once;
    for (const TBytes* u : {&vps, &sps, &pps})
        nal::AppendAnnexB(once, u->data(), u->size());
    EXPECT_EQ(save([&](auto& ms) { h.SaveParameterSetToStream(ms, true, false); }), once);
    TMemoryStream kept;
    // The handler holds HEVC sets, so asking for an H.264 record leaves the stream alone. The
    // three bytes show that it is not cleared either, as the conversions do.
    kept.WriteBuffer("abc", 3);
    h.SaveAsAvcExtraData(kept);
    EXPECT_EQ(kept.Size(), 3);
}

TEST(ExtraDataHandler, PacketParameterSetsFollowTheHandlersCodec)
{
    const VideoTrack mp4 = ReadVideoTrack(MakeClip(NalClip("mp4", "libx264")), 3);
    const TBytes avcAnnexB = Extradata("ts", "libx264");
    TExtraDataHandler avc;
    avc.Parse(avcAnnexB.data(), static_cast<int>(avcAnnexB.size()));
    // The same sets as in the Annex B data but behind lengths, so both framings can be tried with
    // equal content.
    TBytes prefixedSets;
    nal::AppendLengthPrefixed(prefixedSets, avc.SPSs[0].data(), avc.SPSs[0].size());
    nal::AppendLengthPrefixed(prefixedSets, avc.PPSs[0].data(), avc.PPSs[0].size());
    // One unit of length 4 with header 0x41: type 1 in H.264, a slice of a non-IDR picture, but
    // 0x41 >> 1 = 32 in HEVC.
    const TBytes slice41 = {0, 0, 0, 4, 0x41, 0x9A, 0x00, 0x11};

    EXPECT_TRUE(avc.PacketContainsParameterSets(prefixedSets));
    EXPECT_TRUE(avc.PacketContainsParameterSets(avcAnnexB));
    EXPECT_FALSE(avc.PacketContainsParameterSets(slice41));
    EXPECT_FALSE(avc.PacketContainsParameterSets(Bytes(mp4.packets.at(1)), mp4.packets.at(1).size()));
    EXPECT_FALSE(avc.PacketContainsParameterSets(nullptr, 4));

    TExtraDataHandler collect;
    collect.Parse(avcAnnexB.data(), static_cast<int>(avcAnnexB.size()));
    // The sets are added without a check for duplicates: the same SPS and PPS now stand twice, one
    // from the extradata and one from the packet.
    collect.ParsePacket(prefixedSets.data(), static_cast<int>(prefixedSets.size()));
    ExpectCounts(collect, {ctAVC, 0, 2, 2}, "length-prefixed packet appends");
    collect.ParsePacket(avcAnnexB.data(), static_cast<int>(avcAnnexB.size()));
    ExpectCounts(collect, {ctAVC, 0, 1, 1}, "Annex B packet replaces");

    // An HEVC handler reads the same headers as HEVC types: 0x41 is a VPS there.
    const TBytes hvcC = Extradata("mp4", "libx265");
    TExtraDataHandler hevc;
    hevc.Parse(hvcC.data(), static_cast<int>(hvcC.size()));
    EXPECT_TRUE(hevc.PacketContainsParameterSets(slice41));
    // Read as HEVC, the H.264 headers 0x67 and 0x68 are types 51 and 52, outside the set types 32
    // to 34.
    EXPECT_FALSE(hevc.PacketContainsParameterSets(prefixedSets));
    // The slice is type 0x02 >> 1 = 1, so the SPS is found only if the search goes on past the
    // first unit.
    TBytes hevcPacket = {0, 0, 0, 3, 0x02, 0x01, 0xAA};  // a trailing slice, then the SPS
    nal::AppendLengthPrefixed(hevcPacket, hevc.SPSs[0].data(), hevc.SPSs[0].size());
    EXPECT_TRUE(hevc.PacketContainsParameterSets(hevcPacket));
}
