#include "uMacroblockLegend.h"

#include <gtest/gtest.h>

namespace {

// Every character FFmpeg's "mb_type" report prints for a macroblock's type, with the colour the
// view gives it.
struct LegendCase {
    char type;
    uint32_t colour;
};

const LegendCase kLegendCases[] = {
    {'P', 0xC06C54}, {'A', 0xA069C9}, {'I', 0xA069C9}, {'i', 0xC96280}, {'D', 0xA67B33},
    {'g', 0x8E872A}, {'G', 0x75922A}, {'>', 0x38A255}, {'<', 0x7975D4}, {'X', 0x2D95AA},
    // Direct skip, plain skip and anything unknown match no condition.
    {'d', 0x808080}, {'S', 0x808080}, {'?', 0x808080}, {' ', 0x808080}, {'\0', 0x808080},
};

TEST(MacroblockLegend, ColourOfEachTypeCharacter)
{
    for (const LegendCase& c : kLegendCases)
        EXPECT_EQ(MacroblockLegendColour(c.type), c.colour) << "type '" << c.type << "'";
}

TEST(MacroblockLegend, RowsHaveConditionAndExplanation)
{
    for (const TMacroblockLegendRow& row : kMacroblockLegend) {
        EXPECT_NE(std::string(row.Characters), "");
        EXPECT_NE(std::string(row.Condition), "");
        EXPECT_NE(std::string(row.Explanation), "");
        EXPECT_EQ(MacroblockLegendRow(row.Characters[0]), &row);
    }
}

}  // namespace
