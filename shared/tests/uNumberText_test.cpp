/*
 * Checks the helpers that round numbers and turn them into text and back: ties go to the even
 * neighbour, unusable text gives the caller's fallback, and decimals use a point in every locale
 * tried. Most tests walk a table of inputs and results. The default locale and the rounding mode
 * outlive a single test, so the tests that change them put them back.
 */
#include "uNumberText.h"

#include "TestSupport.h"

#include <QLocale>

#include <cfenv>
#include <cmath>
#include <limits>

namespace {

// Restores the default locale at the end of a test that changes it.
struct LocaleGuard {
    // A default-constructed QLocale copies the current default, so the guard must be created
    // before the first setDefault.
    QLocale saved;
    ~LocaleGuard() { QLocale::setDefault(saved); }
};

}  // namespace

TEST(NumberText, RoundHalfEvenToWholeNumbers)
{
    // Doubles near 1e15 are 0.125 apart, so 1e15 + 0.5 is held exactly and is a true tie.
    const struct {
        double value;
        int64_t rounded;
    } cases[] = {
        {0.5, 0},   {1.5, 2},       {2.5, 2},          {3.5, 4},   {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
        {2.4999, 2}, {2.5001, 3},   {-2.5001, -3},     {1e15 + 0.5, 1000000000000000}, {7.0, 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RoundHalfEven(c.value), c.rounded) << c.value;
}

TEST(NumberText, RoundHalfEvenKeepsTheCallersRoundingMode)
{
    const int previous = std::fegetround();
    // Rounding by the current mode would turn 2.2 into 3 here.
    std::fesetround(FE_UPWARD);
    EXPECT_EQ(RoundHalfEven(2.2), 2);
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    std::fesetround(previous);
}

TEST(NumberText, RoundHalfEvenToDecimals)
{
    // 0.125 and 0.375 are exact in binary and thus true ties at two decimals: 12.5 goes to 12 and
    // 37.5 to 38. A negative count of decimals acts as 0, so 3.5 at -1 gives 4.
    const struct {
        double value;
        int decimals;
        double rounded;
    } cases[] = {
        {29.97002997, 2, 29.97}, {23.976023976, 2, 23.98}, {0.125, 2, 0.12}, {0.375, 2, 0.38},
        {2.5, 0, 2.0},           {3.5, -1, 4.0},           {1.23456, 4, 1.2346}, {-0.125, 2, -0.12},
        {1e300, 2, 1e300},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(RoundHalfEven(c.value, c.decimals), c.rounded) << c.value << " at " << c.decimals;
    EXPECT_TRUE(std::isnan(RoundHalfEven(std::nan(""), 2)));
    EXPECT_TRUE(std::isinf(RoundHalfEven(std::numeric_limits<double>::infinity(), 2)));
}

TEST(NumberText, WholeNumbersFromText)
{
    // 2147483648 is one more than a 32-bit int holds and gives the fallback instead of wrapping
    // round.
    const struct {
        const char* text;
        int fallback;
        int value;
    } cases[] = {
        {"12", 5, 12},   {" 12 ", 5, 12}, {"-3", 5, -3},         {"+7", 5, 7},          {"abc", 5, 5},
        {"", 5, 5},      {"12k", 5, 5},   {"1.5", 5, 5},         {"2147483647", 0, 2147483647},
        {"2147483648", -1, -1},           {"1 2", 9, 9},         {"0x10", 4, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IntFromText(QString::fromLatin1(c.text), c.fallback), c.value) << c.text;
}

TEST(NumberText, DecimalsFromTextReadAPointWhateverTheLocale)
{
    LocaleGuard guard;
    // German and French write a decimal comma, yet "29,97" must still give the fallback under
    // them.
    for (const char* name : {"C", "de_DE", "fr_FR"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        EXPECT_DOUBLE_EQ(DecimalFromText(QStringLiteral("29.97"), 0), 29.97) << name;
        EXPECT_DOUBLE_EQ(DecimalFromText(QStringLiteral(" 25 "), 0), 25) << name;
        EXPECT_DOUBLE_EQ(DecimalFromText(QStringLiteral("-0.5"), 1), -0.5) << name;
        EXPECT_DOUBLE_EQ(DecimalFromText(QStringLiteral("29,97"), 7), 7) << name;
        EXPECT_DOUBLE_EQ(DecimalFromText(QStringLiteral("1,000"), 7), 7) << name;
        EXPECT_DOUBLE_EQ(DecimalFromText(QStringLiteral("inf"), 7), 7) << name;
        EXPECT_DOUBLE_EQ(DecimalFromText(QStringLiteral("nan"), 7), 7) << name;
        // Too large for a double; it gives the fallback and not infinity.
        EXPECT_DOUBLE_EQ(DecimalFromText(QStringLiteral("1e999"), 7), 7) << name;
        EXPECT_DOUBLE_EQ(DecimalFromText(QString(), 7), 7) << name;
    }
}

TEST(NumberText, ShortestDecimalTextWithAPoint)
{
    LocaleGuard guard;
    // Large and small values are written out without an exponent, negative zero loses its sign,
    // and values that are not finite become "0".
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {25.0, "25"},  {29.97, "29.97"}, {0.1, "0.1"},  {-0.0, "0"},  {-1.25, "-1.25"},
        {1e20, "100000000000000000000"}, {1234567.5, "1234567.5"},     {0.000001, "0.000001"},
        {std::nan(""), "0"},             {std::numeric_limits<double>::infinity(), "0"},
    };
    for (const char* name : {"C", "de_DE"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        for (const auto& c : cases) {
            EXPECT_EQ(DecimalText(c.value), QString::fromLatin1(c.text)) << name << " " << c.value;
            // The text must read back as exactly the same double. NaN and infinity can't, since
            // their text is "0".
            if (std::isfinite(c.value) && c.value != 0)
                EXPECT_EQ(DecimalFromText(DecimalText(c.value), 0), c.value) << c.value;
        }
        EXPECT_EQ(DecimalText(30000.0 / 1001, 2), QStringLiteral("29.97")) << name;
        EXPECT_EQ(DecimalText(24000.0 / 1001, 2), QStringLiteral("23.98")) << name;
        // Rounds to 25.00, and the zeros after the point are dropped together with the point.
        EXPECT_EQ(DecimalText(25.001, 2), QStringLiteral("25")) << name;
        EXPECT_EQ(DecimalText(12.5, 0), QStringLiteral("12")) << name;
        EXPECT_EQ(DecimalText(0.004, 2), QStringLiteral("0")) << name;
    }
}
