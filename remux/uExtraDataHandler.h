#pragma once
// Collects the H.264/HEVC parameter sets (VPS, SPS, PPS, SEI) of a stream from its extradata in
// any of its three forms (Annex B, avcC, hvcC), from packets, or from the avcC/hvcC box of an
// MP4/MOV file, and writes them out again or converts whole extradata blocks between the forms.
// Malformed input never raises: a parse ends with what it collected so far.

#include "TStream.h"
#include "uNalUnits.h"

#include <cstdint>
#include <vector>

struct AVFormatContext;

enum TCodecType { ctUnknown, ctAVC, ctHEVC };

class TExtraDataHandler {
public:
    using TBytes = nal::TBytes;

    TExtraDataHandler() = default;
    TExtraDataHandler(const TExtraDataHandler&) = delete;
    TExtraDataHandler& operator=(const TExtraDataHandler&) = delete;

    // codecHint: callers that know the stream's codec pass it, because a unit's header byte alone
    // cannot tell an H.264 SPS with nal_ref_idc 1 (0x27) from an HEVC IDR slice.
    void Parse(const uint8_t* ExtraData, int ExtraDataSize, TCodecType codecHint = ctUnknown);
    void ParsePacket(const uint8_t* Data, int DataSize);
    // Searches the avcC/hvcC box of the MP4/MOV behind inputCtx->pb; restores the I/O position.
    void ParseMOOV(AVFormatContext* inputCtx);

    // True when a unit of the packet is a parameter set of the handler's codec (H.264 SPS/PPS
    // when it is ctAVC, else HEVC VPS/SPS/PPS).
    bool PacketContainsParameterSets(const TBytes& Buf) const;
    bool PacketContainsParameterSets(const uint8_t* Data, int DataSize) const;

    void SaveToStream(TMemoryStream& ms, bool IsAnnexB, bool UseLengthPrefix) const;
    void SaveToStreamShort(TMemoryStream& ms, bool IsAnnexB, bool UseLengthPrefix) const;
    void SaveToStream(TMemoryStream& ms, int NalType, bool IsAnnexB, bool UseLengthPrefix) const;
    // The parameter sets once each: VPS (HEVC), SPS, PPS.
    void SaveParameterSetToStream(TMemoryStream& ms, bool IsAnnexB, bool UseLengthPrefix) const;
    void SaveAsAvcExtraData(TMemoryStream& ms) const;

    void ConvertAnnexBExtradata2Avcc(const uint8_t* extradata, int extradatasize, TMemoryStream& ms) const;
    void ConvertAnnexBExtradata2Hevcc(const uint8_t* extradata, int extradatasize, TMemoryStream& ms) const;
    void ConvertAvccExtradata2AnnexBExtraData(const uint8_t* pExtra, int pExtrSize, TMemoryStream& ms) const;
    void ConvertHevccExtradata2AnnexBExtraData(const uint8_t* pExtra, int pExtrSize, TMemoryStream& ms) const;

    TCodecType Codec() const { return FCodec; }
    int SPSCount() const { return static_cast<int>(SPSs.size()); }
    TMemoryStream& Extradata() { return FExtraData; }

    std::vector<TBytes> VPSs;
    std::vector<TBytes> SPSs;
    std::vector<TBytes> PPSs;
    std::vector<TBytes> SEIs;

private:
    friend class TMoovReader;

    void ClearParameterSets();
    static TCodecType DetectCodec(const uint8_t* unit, size_t size);
    void AddUnit(const uint8_t* unit, size_t size, TCodecType codec);
    void ParseAnnexB(const uint8_t* data, size_t size, TCodecType codecHint);
    void ParseAvcC(const uint8_t* data, size_t size);
    static bool IsHvcCRecord(const uint8_t* data, size_t size);
    void ParseHvcC(const uint8_t* data, size_t size);
    // The SPS/PPS part of an avcC record from byte 5, and the arrays of an hvcC record from byte
    // 22; keepEmpty keeps units of length 0 as empty entries (the box reader of ParseMOOV).
    bool ReadAvcCUnits(const uint8_t* data, size_t size, bool keepEmpty);
    bool ReadHvcCArrays(const uint8_t* data, size_t size, bool keepEmpty);
    void WriteUnits(TMemoryStream& ms, const std::vector<TBytes>& units, bool IsAnnexB,
                    bool UseLengthPrefix) const;

public:
    TCodecType FCodec = ctUnknown;
    uint8_t FConfigurationVersion = 0;
    uint8_t FLengthSizeMinusOne = 0;
    uint8_t FAVCProfileIndication = 0;
    uint8_t FProfileCompatibility = 0;
    uint8_t FAVCLevelIndication = 0;
    uint8_t FGeneralProfileSpace = 0;
    uint8_t FGeneralTierFlag = 0;
    uint8_t FGeneralProfileIdc = 0;
    uint8_t FGeneralLevelIdc = 0;
    uint8_t FParallelismType = 0;
    uint8_t FChromaFormatIdc = 0;
    uint8_t FBitDepthLumaMinus8 = 0;
    uint8_t FBitDepthChromaMinus8 = 0;
    uint8_t FConstantFrameRate = 0;
    uint8_t FNumTemporalLayers = 0;
    uint8_t FTemporalIdNested = 0;
    uint8_t FNumArrays = 0;
    uint32_t FGeneralProfileCompatibilityFlags = 0;
    uint64_t FGeneralConstraintIndicatorFlags = 0;
    uint16_t FMinSpatialSegmentationIdc = 0;
    uint16_t FAverageFrameRate = 0;

private:
    TMemoryStream FExtraData;
};
