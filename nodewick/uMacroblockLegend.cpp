/*
 * Finds the row of a type character by searching one constant table from the top, and takes the
 * colour from the row found. The colour lookup goes through the row lookup, so both agree on what
 * counts as a match.
 */
#include "uMacroblockLegend.h"

#include <cstring>

const std::array<TMacroblockLegendRow, 9> kMacroblockLegend = {{
    {"P", 0xC06C54, "IS_PCM (MB_TYPE_INTRA_PCM)", "Lossless (raw samples without prediction)"},
    {"AI", 0xA069C9, "(IS_INTRA && IS_ACPRED) || IS_INTRA16x16", "16x16 Intra prediction"},
    {"i", 0xC96280, "IS_INTRA4x4", "4x4 Intra prediction"},
    {"D", 0xA67B33, "IS_DIRECT", "No motion vectors are sent (B slices)"},
    {"g", 0x8E872A, "IS_GMC && IS_SKIP", "16x16 Skip macroblock (P or B slices)"},
    {"G", 0x75922A, "IS_GMC", "Global motion compensation (not relevant for H.264)"},
    {">", 0x38A255, "!USES_LIST(1)", "Reference to past (List 0, P or B slices)"},
    {"<", 0x7975D4, "!USES_LIST(0)", "Reference to future (List 1, B slices)"},
    {"X", 0x2D95AA, "USES_LIST(0) && USES_LIST(1)", "Reference to past and future (List 1 & 2, B slices)"},
}};

const TMacroblockLegendRow* MacroblockLegendRow(char type)
{
    // strchr also finds a string's terminating zero, so without this test a zero character would
    // match the first row and get the colour of "P".
    if (type == '\0')
        return nullptr;
    for (const TMacroblockLegendRow& row : kMacroblockLegend)
        if (std::strchr(row.Characters, type) != nullptr)
            return &row;
    return nullptr;
}

uint32_t MacroblockLegendColour(char type)
{
    const TMacroblockLegendRow* row = MacroblockLegendRow(type);
    return row != nullptr ? row->Colour : kMacroblockLegendNone;
}
