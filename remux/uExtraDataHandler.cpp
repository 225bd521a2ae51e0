/*
 * Takes H.264 and H.265 codec setup data apart into lists of parameter sets and writes them back
 * in other framings. Parse picks the layout, Annex B or a configuration record, and fills the VPS,
 * SPS, PPS and SEI lists and the codec field; ParsePacket later refreshes those lists from a
 * packet, reading its units by the codec Parse settled on. The save methods write the lists out,
 * so they need an earlier parse to have anything to write. The four convert methods work from
 * their arguments alone, and clear the target stream first, so a failed conversion leaves it
 * empty.
 */
#include "uExtraDataHandler.h"

#include "uHevcSps.h"

using nal::TUnitSpan;

namespace {

// Any codec other than ctAVC, ctUnknown included, is judged by the H.265 numbering: 32 to 34 are
// VPS, SPS and PPS. In H.264, 7 is SPS and 8 is PPS.
bool IsParameterSetHeader(uint8_t header, TCodecType codec)
{
    if (codec == ctAVC) {
        const int type = nal::H264Type(header);
        return type == 7 || type == 8;
    }
    const int type = nal::HevcType(header);
    return type >= 32 && type <= 34;
}

// Big-endian read with no bounds check, so the caller must know that n bytes are there. The result
// holds 32 bits, hence n of at most 4; bytes 01 2C give 300.
uint32_t ReadBE(const uint8_t* p, int n)
{
    uint32_t v = 0;
    for (int k = 0; k < n; ++k)
        v = (v << 8) | p[k];
    return v;
}

// A cursor over a record that refuses to move past its end.
struct TRecordCursor {
    const uint8_t* data;
    size_t size;
    size_t pos;

    // Testing pos first keeps the unsigned size - pos from wrapping, and comparing by subtraction
    // avoids the overflow that pos + n could have.
    bool Has(size_t n) const { return pos <= size && n <= size - pos; }
    bool Read(int n, uint32_t& v)
    {
        if (!Has(static_cast<size_t>(n)))
            return false;
        v = ReadBE(data + pos, n);
        pos += static_cast<size_t>(n);
        return true;
    }
    // A 16-bit length and the unit behind it.
    bool ReadUnit(TUnitSpan& unit)
    {
        // The unit points into the record and is not a copy, so it lives as long as the record
        // does. When the length overruns, the cursor already stands past the two length bytes, so
        // callers stop at the first false.
        uint32_t length = 0;
        if (!Read(2, length) || !Has(length))
            return false;
        unit = {data + pos, length};
        pos += length;
        return true;
    }
};

// count units of 16-bit length from a record, each behind a start code; false when one runs
// past the record's end.
bool AppendUnitsAsAnnexB(TRecordCursor& c, uint32_t count, nal::TBytes& out)
{
    for (uint32_t k = 0; k < count; ++k) {
        TUnitSpan u;
        if (!c.ReadUnit(u))
            return false;
        // Empty units are dropped, as a bare start code would carry nothing. On a later failure
        // out keeps the units added so far, and callers must discard it.
        if (u.size)
            nal::AppendAnnexB(out, u.data, u.size);
    }
    return true;
}

void AppendBytes(nal::TBytes& out, std::initializer_list<uint8_t> bytes)
{
    out.insert(out.end(), bytes);
}

// Highest byte first; the 64-bit value lets the same helper write the 48-bit constraint flags with
// n = 6. A size of 300 with n = 2 becomes 01 2C.
void AppendBE(nal::TBytes& out, uint64_t value, int n)
{
    for (int k = n - 1; k >= 0; --k)
        out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

void StoreInto(TMemoryStream& ms, const nal::TBytes& bytes)
{
    if (!bytes.empty())
        ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

}  // namespace

void TExtraDataHandler::ClearParameterSets()
{
    VPSs.clear();
    SPSs.clear();
    PPSs.clear();
    SEIs.clear();
}

TCodecType TExtraDataHandler::DetectCodec(const uint8_t* unit, size_t size)
{
    if (!unit || size == 0)
        return ctUnknown;
    switch (nal::HevcType(unit[0])) {
    case 19: case 20: case 32: case 33: case 34: case 39: case 40:
        return ctHEVC;
    default:
        break;
    }
    return nal::H264Type(unit[0]) <= 23 ? ctAVC : ctHEVC;
}

// Copies the unit, so the lists do not depend on the caller's buffer. Slices, delimiters and other
// types are ignored, and with ctUnknown nothing is stored.
void TExtraDataHandler::AddUnit(const uint8_t* unit, size_t size, TCodecType codec)
{
    if (!unit || size == 0)
        return;
    TBytes bytes(unit, unit + size);
    if (codec == ctAVC) {
        switch (nal::H264Type(unit[0])) {
        case 6: SEIs.push_back(std::move(bytes)); break;
        case 7: SPSs.push_back(std::move(bytes)); break;
        case 8: PPSs.push_back(std::move(bytes)); break;
        default: break;
        }
    } else if (codec == ctHEVC) {
        switch (nal::HevcType(unit[0])) {
        case 32: VPSs.push_back(std::move(bytes)); break;
        case 33: SPSs.push_back(std::move(bytes)); break;
        case 34: PPSs.push_back(std::move(bytes)); break;
        case 39: case 40: SEIs.push_back(std::move(bytes)); break;
        default: break;
        }
    }
}

// Null or empty input returns before anything is touched, so the earlier state stays. Otherwise
// the raw bytes are kept in FExtraData whether or not they parse.
void TExtraDataHandler::Parse(const uint8_t* ExtraData, int ExtraDataSize, TCodecType codecHint)
{
    if (!ExtraData || ExtraDataSize <= 0)
        return;
    const size_t size = static_cast<size_t>(ExtraDataSize);
    FExtraData.Clear();
    FExtraData.WriteBuffer(ExtraData, ExtraDataSize);

    // Start codes are tested before the version byte, which is 1 in both record kinds. Without a
    // hint, byte 4 decides: in avcC its upper six bits are reserved ones, as in 0xFF, while in
    // hvcC it lies inside the compatibility flags and is 0 for flags 60 00 00 00. Next, a non-zero
    // array count at byte 22 points to hvcC, and what is left is read as avcC.
    if (nal::StartsWithStartCode(ExtraData, size))
        ParseAnnexB(ExtraData, size, codecHint);
    else if (ExtraData[0] != 1)
        FCodec = ctUnknown;
    else if (codecHint == ctAVC)
        ParseAvcC(ExtraData, size);
    else if (codecHint == ctHEVC)
        ParseHvcC(ExtraData, size);
    else if (size >= 6 && (ExtraData[4] & 0xFC) == 0xFC)
        ParseAvcC(ExtraData, size);
    else if (size >= 23 && ExtraData[22] > 0)
        ParseHvcC(ExtraData, size);
    else
        ParseAvcC(ExtraData, size);
}

void TExtraDataHandler::ParseAnnexB(const uint8_t* data, size_t size, TCodecType codecHint)
{
    ClearParameterSets();
    const std::vector<TUnitSpan> units = nal::SplitAnnexB(data, size);
    if (units.empty())
        return;
    // Without a hint the first unit settles the codec for the whole buffer, and the other units
    // are then sorted by that numbering.
    FCodec = codecHint != ctUnknown ? codecHint : DetectCodec(units[0].data, units[0].size);
    for (const TUnitSpan& u : units)
        AddUnit(u.data, u.size, FCodec);
}

// Starts at byte 5, behind version, profile, compatibility, level and length size. On false, the
// units read before the break stay in the lists; bytes after the PPS array are not looked at.
bool TExtraDataHandler::ReadAvcCUnits(const uint8_t* data, size_t size, bool keepEmpty)
{
    TRecordCursor c{data, size, 5};
    for (std::vector<TBytes>* list : {&SPSs, &PPSs}) {
        uint32_t count = 0;
        if (!c.Read(1, count))
            return list == &PPSs;  // a record may end after its SPS array
        // The SPS count shares its byte with three reserved ones, so 0xE1 means one SPS. The PPS
        // count uses the full byte.
        if (list == &SPSs)
            count &= 31;
        for (uint32_t k = 0; k < count; ++k) {
            TUnitSpan u;
            if (!c.ReadUnit(u))
                return false;
            if (u.size > 0 || keepEmpty)
                list->emplace_back(u.data, u.data + u.size);
        }
    }
    return true;
}

void TExtraDataHandler::ParseAvcC(const uint8_t* data, size_t size)
{
    FCodec = ctAVC;
    ClearParameterSets();
    if (size < 5)
        return;
    FConfigurationVersion = data[0];
    FAVCProfileIndication = data[1];
    FProfileCompatibility = data[2];
    FAVCLevelIndication = data[3];
    // The low two bits hold the length size less one: 0xFF gives 3, meaning 4-byte lengths.
    FLengthSizeMinusOne = data[4] & 3;
    // The result is ignored, so a truncated record still yields the sets that came before the cut.
    ReadAvcCUnits(data, size, false);
}

// 23 bytes are the fixed fields plus the array count. Byte 17 carries five reserved ones above the
// luma depth, so a zero there rules out a record, and a start code anywhere marks the data as
// Annex B.
bool TExtraDataHandler::IsHvcCRecord(const uint8_t* data, size_t size)
{
    return size >= 23 && data[0] == 1 && data[17] != 0 && !nal::ContainsStartCode(data, size);
}

bool TExtraDataHandler::ReadHvcCArrays(const uint8_t* data, size_t size, bool keepEmpty)
{
    TRecordCursor c{data, size, 22};
    uint32_t arrays = 0;
    if (!c.Read(1, arrays))
        return false;
    for (uint32_t a = 0; a < arrays; ++a) {
        uint32_t header = 0, count = 0;
        if (!c.Read(1, header) || !c.Read(2, count))
            return false;
        for (uint32_t k = 0; k < count; ++k) {
            TUnitSpan u;
            // Unlike the avcC reader, an empty unit ends the walk here unless keepEmpty is set.
            if (!c.ReadUnit(u) || (u.size == 0 && !keepEmpty))
                return false;
            TBytes bytes(u.data, u.data + u.size);
            // The low six bits are the unit type; the top bit is a completeness flag, so 0xA0 and
            // 0x20 both mean VPS. Units of other types are still read, which keeps the cursor
            // aligned on the next array.
            switch (header & 63) {
            case 32: VPSs.push_back(std::move(bytes)); break;
            case 33: SPSs.push_back(std::move(bytes)); break;
            case 34: PPSs.push_back(std::move(bytes)); break;
            case 39: case 40: SEIs.push_back(std::move(bytes)); break;
            default: break;
            }
        }
    }
    return true;
}

void TExtraDataHandler::ParseHvcC(const uint8_t* data, size_t size)
{
    FCodec = ctHEVC;
    ClearParameterSets();
    if (!IsHvcCRecord(data, size)) {
        // Data that fails the record test is searched for start codes instead. An H.265 unit
        // header takes two bytes, so shorter units are skipped.
        for (const TUnitSpan& u : nal::SplitAnnexB(data, size))
            if (u.size >= 2)
                AddUnit(u.data, u.size, ctHEVC);
        return;
    }
    FConfigurationVersion = data[0];
    // Byte 1 packs two bits of profile space, one of tier and five of profile: 0x21 gives 0, 1 and
    // 1.
    FGeneralProfileSpace = data[1] >> 6;
    FGeneralTierFlag = (data[1] >> 5) & 1;
    FGeneralProfileIdc = data[1] & 31;
    FGeneralProfileCompatibilityFlags = ReadBE(data + 2, 4);
    // The 48-bit field needs two reads, and the cast must come before the shift, since shifting a
    // 32-bit value by 32 is undefined.
    FGeneralConstraintIndicatorFlags = (uint64_t(ReadBE(data + 6, 2)) << 32) | ReadBE(data + 8, 4);
    FGeneralLevelIdc = data[12];
    FMinSpatialSegmentationIdc = static_cast<uint16_t>(((data[13] & 15) << 8) | data[14]);
    FParallelismType = data[15] & 3;
    FChromaFormatIdc = data[16] & 3;
    FBitDepthLumaMinus8 = data[17] & 7;
    FBitDepthChromaMinus8 = data[18] & 7;
    FAverageFrameRate = static_cast<uint16_t>(ReadBE(data + 19, 2));
    // Byte 21 packs four fields: 0x0F gives constant frame rate 0, one temporal layer, nesting 1
    // and length size 3, that is 4-byte lengths.
    FConstantFrameRate = data[21] >> 6;
    FNumTemporalLayers = (data[21] >> 3) & 7;
    FTemporalIdNested = (data[21] >> 2) & 1;
    FLengthSizeMinusOne = data[21] & 3;
    FNumArrays = data[22];
    ReadHvcCArrays(data, size, false);
}

bool TExtraDataHandler::PacketContainsParameterSets(const TBytes& Buf) const
{
    return PacketContainsParameterSets(Buf.data(), static_cast<int>(Buf.size()));
}

bool TExtraDataHandler::PacketContainsParameterSets(const uint8_t* Data, int DataSize) const
{
    if (!Data || DataSize <= 0)
        return false;
    const size_t size = static_cast<size_t>(DataSize);
    if (nal::StartsWithStartCode(Data, size)) {
        for (const TUnitSpan& u : nal::SplitAnnexB(Data, size))
            if (IsParameterSetHeader(u.data[0], FCodec))
                return true;
        return false;
    }
    // Length-prefixed: a broken length ends the walk, since what follows is not a unit.
    std::vector<TUnitSpan> units;
    nal::SplitLengthPrefixed(Data, size, 4, units);
    for (const TUnitSpan& u : units)
        if (IsParameterSetHeader(u.data[0], FCodec))
            return true;
    return false;
}

void TExtraDataHandler::ParsePacket(const uint8_t* Data, int DataSize)
{
    // This test protects the stored sets: ParseAnnexB empties the lists first, so a packet of
    // slices alone would otherwise wipe them.
    if (!PacketContainsParameterSets(Data, DataSize))
        return;
    const size_t size = static_cast<size_t>(DataSize);
    if (nal::StartsWithStartCode(Data, size)) {
        ParseAnnexB(Data, size, FCodec);
        return;
    }
    std::vector<TUnitSpan> units;
    nal::SplitLengthPrefixed(Data, size, 4, units);
    // An unknown codec is taken as H.265, matching how the test above judged the headers. This
    // branch appends to the lists, while the Annex B one replaces them.
    for (const TUnitSpan& u : units)
        AddUnit(u.data, u.size, FCodec == ctAVC ? ctAVC : ctHEVC);
}

// IsAnnexB wins when both flags are set; with neither, the units are written back to back with
// nothing between them.
void TExtraDataHandler::WriteUnits(TMemoryStream& ms, const std::vector<TBytes>& units,
                                   bool IsAnnexB, bool UseLengthPrefix) const
{
    for (const TBytes& unit : units) {
        if (unit.empty())
            continue;
        if (IsAnnexB)
            nal::WriteAnnexB(ms, unit.data(), unit.size());
        else if (UseLengthPrefix)
            nal::WriteLengthPrefixed(ms, unit.data(), unit.size());
        else
            ms.WriteBuffer(unit.data(), static_cast<int64_t>(unit.size()));
    }
}

// VPS goes first because an SPS refers to it; the shared part then writes SPS, PPS and SEI in that
// order.
void TExtraDataHandler::SaveToStream(TMemoryStream& ms, bool IsAnnexB, bool UseLengthPrefix) const
{
    if (FCodec == ctHEVC)
        WriteUnits(ms, VPSs, IsAnnexB, UseLengthPrefix);
    SaveToStreamShort(ms, IsAnnexB, UseLengthPrefix);
}

void TExtraDataHandler::SaveToStreamShort(TMemoryStream& ms, bool IsAnnexB, bool UseLengthPrefix) const
{
    WriteUnits(ms, SPSs, IsAnnexB, UseLengthPrefix);
    WriteUnits(ms, PPSs, IsAnnexB, UseLengthPrefix);
    WriteUnits(ms, SEIs, IsAnnexB, UseLengthPrefix);
}

// Takes the type numbers of both codecs without looking at FCodec, so 7 and 33 both write the SPS
// list. Other numbers write nothing.
void TExtraDataHandler::SaveToStream(TMemoryStream& ms, int NalType, bool IsAnnexB,
                                     bool UseLengthPrefix) const
{
    switch (NalType) {
    case 6: case 39: case 40: WriteUnits(ms, SEIs, IsAnnexB, UseLengthPrefix); break;
    case 7: case 33: WriteUnits(ms, SPSs, IsAnnexB, UseLengthPrefix); break;
    case 8: case 34: WriteUnits(ms, PPSs, IsAnnexB, UseLengthPrefix); break;
    case 32: WriteUnits(ms, VPSs, IsAnnexB, UseLengthPrefix); break;
    default: break;
    }
}

// Same order as the full save, but leaves the SEI units out.
void TExtraDataHandler::SaveParameterSetToStream(TMemoryStream& ms, bool IsAnnexB,
                                                 bool UseLengthPrefix) const
{
    if (FCodec == ctHEVC)
        WriteUnits(ms, VPSs, IsAnnexB, UseLengthPrefix);
    WriteUnits(ms, SPSs, IsAnnexB, UseLengthPrefix);
    WriteUnits(ms, PPSs, IsAnnexB, UseLengthPrefix);
}

void TExtraDataHandler::SaveAsAvcExtraData(TMemoryStream&) const {}

void TExtraDataHandler::ConvertAnnexBExtradata2Avcc(const uint8_t* extradata, int extradatasize,
                                                    TMemoryStream& ms) const
{
    ms.Clear();
    if (!extradata || extradatasize <= 0)
        return;
    TUnitSpan sps, pps;
    // With several SPS or PPS units the last of each is used. The spans point into extradata,
    // which must stay valid until the copy into out.
    for (const TUnitSpan& u : nal::SplitAnnexB(extradata, static_cast<size_t>(extradatasize))) {
        const int type = nal::H264Type(u.data[0]);
        if (type == 7)
            sps = u;
        else if (type == 8)
            pps = u;
    }
    // Both sets are required, and each must fit the record's 16-bit length field.
    if (!sps.size || !pps.size || sps.size > 0xFFFF || pps.size > 0xFFFF)
        return;
    TBytes out;
    // Profile, compatibility and level are the three bytes after the SPS header byte. An SPS too
    // short to have them gets 100, 0 and 30 instead.
    if (sps.size >= 4)
        AppendBytes(out, {1, sps.data[1], sps.data[2], sps.data[3]});
    else
        AppendBytes(out, {1, 100, 0, 30});
    // 0xFF is six reserved ones plus length size 3, and 0xE1 is three reserved ones plus a count
    // of one SPS. A 20-byte SPS and a 4-byte PPS make a 35-byte record.
    AppendBytes(out, {0xFF, 0xE1});
    AppendBE(out, sps.size, 2);
    out.insert(out.end(), sps.data, sps.data + sps.size);
    out.push_back(1);
    AppendBE(out, pps.size, 2);
    out.insert(out.end(), pps.data, pps.data + pps.size);
    StoreInto(ms, out);
}

void TExtraDataHandler::ConvertAnnexBExtradata2Hevcc(const uint8_t* extradata, int extradatasize,
                                                     TMemoryStream& ms) const
{
    ms.Clear();
    if (!extradata || extradatasize <= 0)
        return;
    TUnitSpan vps, sps, pps;
    for (const TUnitSpan& u : nal::SplitAnnexB(extradata, static_cast<size_t>(extradatasize))) {
        switch (nal::HevcType(u.data[0])) {
        case 32: vps = u; break;
        case 33: sps = u; break;
        case 34: pps = u; break;
        default: break;
        }
    }
    if (!vps.size || !sps.size || !pps.size)
        return;
    THevcSpsFields f;
    // The record's header is filled from the SPS, so one that cannot be read means no record.
    if (!ReadHevcSpsFields(sps.data, sps.size, f))
        return;
    TBytes out;
    out.push_back(1);
    out.push_back(static_cast<uint8_t>((f.profileSpace << 6) | (f.tierFlag << 5) | f.profileIdc));
    AppendBE(out, f.profileCompatibilityFlags, 4);
    AppendBE(out, f.constraintIndicatorFlags, 6);
    out.push_back(f.levelIdc);
    // Reserved bits are ones; min_spatial_segmentation_idc and parallelismType 0 (unknown);
    // lengthSizeMinusOne 3, the 4-byte lengths the muxers write.
    AppendBytes(out, {0xF0, 0x00, 0xFC});
    // The upper bits are reserved ones: chroma format 1 gives 0xFD, and 10-bit luma, stored as 2,
    // gives 0xFA on the next line.
    out.push_back(static_cast<uint8_t>(0xFC | f.chromaFormatIdc));
    out.push_back(static_cast<uint8_t>(0xF8 | f.bitDepthLumaMinus8));
    out.push_back(static_cast<uint8_t>(0xF8 | f.bitDepthChromaMinus8));
    AppendBytes(out, {0x00, 0x00});
    // One sub-layer (maxSubLayersMinus1 0) with nesting 1 gives 0x0F; the top two bits, constant
    // frame rate, stay 0.
    out.push_back(static_cast<uint8_t>(((f.maxSubLayersMinus1 + 1) << 3) | (f.temporalIdNesting << 2) | 3));
    out.push_back(3);
    // Three arrays of one unit each, in VPS, SPS, PPS order, every one costing five bytes before
    // its unit. An oversized unit drops the whole record, because ms is written after the loop.
    for (const TUnitSpan* u : {&vps, &sps, &pps}) {
        if (u->size > 0xFFFF)
            return;
        out.push_back(static_cast<uint8_t>(nal::HevcType(u->data[0])));
        AppendBytes(out, {0x00, 0x01});
        AppendBE(out, u->size, 2);
        out.insert(out.end(), u->data, u->data + u->size);
    }
    StoreInto(ms, out);
}

void TExtraDataHandler::ConvertAvccExtradata2AnnexBExtraData(const uint8_t* pExtra, int pExtrSize,
                                                             TMemoryStream& ms) const
{
    ms.Clear();
    // Five fixed bytes and the two count bytes make the minimum of 7. A record that stops after
    // its SPS array gives no output here, although ReadAvcCUnits accepts it.
    if (!pExtra || pExtrSize < 7)
        return;
    // A record whose counts or lengths run past its end yields nothing rather than a part.
    TRecordCursor c{pExtra, static_cast<size_t>(pExtrSize), 5};
    TBytes out;
    for (int list = 0; list < 2; ++list) {
        uint32_t count = 0;
        if (!c.Read(1, count))
            return;
        if (list == 0)
            count &= 31;
        if (!AppendUnitsAsAnnexB(c, count, out))
            return;
    }
    StoreInto(ms, out);
}

void TExtraDataHandler::ConvertHevccExtradata2AnnexBExtraData(const uint8_t* pExtra, int pExtrSize,
                                                              TMemoryStream& ms) const
{
    ms.Clear();
    if (!pExtra || pExtrSize < 23)
        return;
    TRecordCursor c{pExtra, static_cast<size_t>(pExtrSize), 22};
    TBytes out;
    uint32_t arrays = 0;
    // Cannot fail, as the size check above guarantees byte 22.
    c.Read(1, arrays);
    for (uint32_t a = 0; a < arrays; ++a) {
        uint32_t header = 0, count = 0;
        // The header is read just to step over it: units of every type are copied, in the record's
        // own order.
        if (!c.Read(1, header) || !c.Read(2, count))
            return;
        if (!AppendUnitsAsAnnexB(c, count, out))
            return;
    }
    StoreInto(ms, out);
}
