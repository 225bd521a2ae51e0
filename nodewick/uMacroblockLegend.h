#pragma once
// The colours of the macroblock view, one table read by the view itself, the macroblock dialog's
// help and the workflow report's legend, so the three always agree.

#include <array>
#include <cstdint>

// One macroblock type: the characters by which FFmpeg's "mb_type" debug report names it, its
// colour and the condition (in FFmpeg's macro names) under which a macroblock gets it.
struct TMacroblockLegendRow {
    const char* Characters;   // each character stands for this type; "A" and "I" share a colour
    uint32_t Colour;          // 0xRRGGBB (a QRgb without alpha)
    const char* Condition;    // plain text; HTML writers escape it
    const char* Explanation;
};

// In the report's order, which is also the order in which FFmpeg tests the conditions.
extern const std::array<TMacroblockLegendRow, 9> kMacroblockLegend;

// The colour of a type none of the rows matches ("d" direct skip, "S" skip and anything else):
// mid grey, chroma 128.
constexpr uint32_t kMacroblockLegendNone = 0x808080;
constexpr const char* kMacroblockLegendNoneText = "None of the conditions above matches";

// The row of a type character of the debug report, or nullptr when none matches.
const TMacroblockLegendRow* MacroblockLegendRow(char type);

// The colour of a type character: its row's, else kMacroblockLegendNone.
uint32_t MacroblockLegendColour(char type);
