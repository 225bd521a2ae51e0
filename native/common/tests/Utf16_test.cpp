// UTF-8 and UTF-16 text: surrogate pairs, invalid bytes, and cuts that keep characters whole.
#include "Utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace nativecommon;

TEST(Utf16, FromUtf8)
{
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"", u""},
        {"Speakers", u"Speakers"},
        {"Ünï €", u"Ünï €"},
        {"\xF0\x9F\x8E\xA7", u"\U0001F3A7"},          // a surrogate pair
        {"a\xFF" "b", u"a\uFFFDb"},                    // a byte that starts nothing
        {"\xC3", u"\uFFFD"},                           // cut short at the end
        {"\xC3(", u"\uFFFD("},                         // a lead without its continuation
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                 // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},       // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\x80x", u"\uFFFDx"},                         // a lone continuation
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
}

TEST(Utf16, ToUtf8)
{
    struct Case {
        std::u16string utf16;
        std::string utf8;
    };
    const Case cases[] = {
        {u"", ""},
        {u"Ünï €", "Ünï €"},
        {u"\U0001F3A7x", "\xF0\x9F\x8E\xA7x"},
        {std::u16string(1, char16_t(0xD83C)) + u"x", "\xEF\xBF\xBDx"},  // a high surrogate alone
        {std::u16string(1, char16_t(0xDFA7)), "\xEF\xBF\xBD"},          // a low surrogate alone
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    // Valid text comes back as it was.
    const std::string text = "<system-loopback> Ünï € \xF0\x9F\x8E\xA7";
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
}

// Random bytes and units always convert to text that converts back unchanged.
TEST(Utf16, RandomInputsGiveValidText)
{
    uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1103515245 + 12345;
        return seed >> 16;
    };
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(next() % 24, '\0');
        for (char& b : bytes)
            b = static_cast<char>(next() & 0xFF);
        const std::u16string units = Utf8ToUtf16(bytes);
        EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(units)), units);

        std::u16string random(next() % 12, u'\0');
        for (char16_t& u : random)
            u = static_cast<char16_t>(next() % 2 ? 0xD800 + next() % 0x800 : next());
        const std::string utf8 = Utf16ToUtf8(random);
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(utf8)), utf8);
    }
}

TEST(Utf16, CutsKeepPairsWhole)
{
    const std::u16string text = u"ab\U0001F3A7c";  // a, b, high, low, c
    EXPECT_EQ(CutUtf16(text, 10), text);
    EXPECT_EQ(CutUtf16(text, 4), u"ab\U0001F3A7");
    EXPECT_EQ(CutUtf16(text, 3), u"ab");
    EXPECT_EQ(CutUtf16(text, 2), u"ab");
    EXPECT_EQ(CutUtf16(text, 0), u"");

    char16_t field[4];
    std::fill(std::begin(field), std::end(field), u'#');
    CopyUtf16Out(text, field, 4);  // room for three units and the NUL: the pair does not fit
    EXPECT_EQ(std::u16string(field), u"ab");
    CopyUtf16Out(u"xyz", field, 4);
    EXPECT_EQ(std::u16string(field), u"xyz");
    CopyUtf16Out(u"xyz", field, 1);
    EXPECT_EQ(field[0], u'\0');
    CopyUtf16Out(u"xyz", nullptr, 4);

    EXPECT_EQ(Utf16UntilNul(nullptr), u"");
    EXPECT_EQ(Utf16UntilNul(u"Mic"), u"Mic");
}

}  // namespace
