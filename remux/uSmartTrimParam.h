#pragma once
// Where a smart cut lies in its source: the frame range kept, and the byte positions and counts of
// the parts that are re-encoded (head and tail) and copied (middle). The caller fills it; the trim
// reads only the fields its comments name, the rest travel with the record for the caller.

#include <cstdint>

class TSmartTrimParam {
public:
    TSmartTrimParam();  // every field 0

    int64_t InFrame = 0;   // written as the "original_start_frame" tag
    int64_t InPOS = 0;
    int64_t OutFrame = 0;  // written as the "original_end_frame" tag
    int64_t OutPOS = 0;
    int64_t ExcludedHead = 0;
    int32_t ExludedCount = 0;
    int64_t CopiedHead = 0;
    int64_t CopiedPOS = 0;  // byte position of the first source packet copied
    int32_t CopiedSize = 0;
    int32_t CopiedCount = 0;
    int64_t ReEncodeHead = 0;
    int64_t ReEncodeHeadPOS = 0;
    int32_t ReEncodeHeadSize = 0;
    int32_t ReEncodeHeadCount = 0;  // re-encoded head packets at the front of the packet list
    int64_t ReEncodeTail = 0;
    int64_t ReEncodeTailPOS = 0;    // byte position at which copying stops
    int64_t ReEncodeTailSize = 0;
    int32_t ReEncodeTailCount = 0;  // re-encoded tail packets, following the head packets in the list
};
