/*
 * Converts text between UTF-8 and UTF-16 one character at a time, and cuts UTF-16 text to fit
 * fixed buffers. Each direction goes through a char32_t code point: Utf8ToUtf16 lets DecodeUtf8
 * move its index and splits large values into surrogate pairs, while Utf16ToUtf8 joins pairs and
 * hands the result to AppendUtf8. Malformed input never stops a conversion but turns into U+FFFD.
 * CopyUtf16Out builds on CutUtf16, so a shortened copy still ends on a whole character.
 */
#include "Utf16.h"

#include <algorithm>

namespace nativecommon {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Decodes the character at text[i], advancing i past it; an invalid byte gives U+FFFD and
// advances by one.
char32_t DecodeUtf8(std::string_view text, size_t& i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    char32_t value = 0;
    // The smallest value that needs this length. A smaller result is an overlong form: E0 80 AF
    // decodes to 0x2F, below 0x800, and is refused.
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    if (i + length > text.size()) {
        ++i;
        return kReplacement;
    }
    for (size_t k = 1; k < length; ++k) {
        const auto byte = static_cast<unsigned char>(text[i + k]);
        if (!IsContinuation(byte)) {
            // Only the lead is skipped, so the byte that broke the sequence is decoded on its own
            // next: C3 28 gives U+FFFD and then "(".
            ++i;
            return kReplacement;
        }
        value = (value << 6) | (byte & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += length;
    return value;
}

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool IsHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8)
{
    std::u16string out;
    // Enough for any input, as no byte yields more than one unit; four bytes become two units at
    // most.
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const char32_t c = DecodeUtf8(utf8, i);
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            // U+1F3A7 less 0x10000 is 0xF3A7: the upper ten bits, 0x3C, give D83C and the lower
            // ten, 0x3A7, give DFA7.
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16)
{
    std::string out;
    // One unit takes at most three bytes; a pair takes four for its two units.
    out.reserve(utf16.size() * 3);
    for (size_t i = 0; i < utf16.size(); ++i) {
        const char16_t unit = utf16[i];
        if (IsHighSurrogate(unit) && i + 1 < utf16.size() && IsLowSurrogate(utf16[i + 1])) {
            AppendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
            ++i;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::u16string_view CutUtf16(std::u16string_view text, size_t maxUnits)
{
    if (text.size() <= maxUnits)
        return text;
    // The text is longer than maxUnits here, so text[end] below is a valid index.
    size_t end = maxUnits;
    // A pair cut after its first half loses that half too.
    if (end > 0 && IsHighSurrogate(text[end - 1]) && IsLowSurrogate(text[end]))
        --end;
    return text.substr(0, end);
}

void CopyUtf16Out(std::u16string_view text, char16_t* dst, size_t units)
{
    if (!dst || units == 0)
        return;
    // The zero check above keeps units - 1 from wrapping; the unit held back is for the NUL.
    const std::u16string_view cut = CutUtf16(text, units - 1);
    std::copy(cut.begin(), cut.end(), dst);
    dst[cut.size()] = u'\0';
}

std::u16string_view Utf16UntilNul(const char16_t* text)
{
    // A string_view must not be built from a null pointer, so null gives an empty view.
    return text ? std::u16string_view(text) : std::u16string_view();
}

}  // namespace nativecommon
