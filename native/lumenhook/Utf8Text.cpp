/*
 * Cuts, converts and copies text so that what reaches a caller's buffer stays within its size and
 * ends on a whole character.
 */
#include "Utf8Text.h"

#include <cstring>

namespace lumenhook {

std::string_view CutUtf8(std::string_view text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    // The text is longer than maxBytes here, so text[end] is readable. For 61 C3 A9 cut to 2, A9
    // is a continuation byte, so end drops to 1 and only 61 stays.
    size_t end = maxBytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the character that does not fit.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string Latin1ToUtf8(std::string_view latin1)
{
    std::string utf8;
    utf8.reserve(latin1.size() * 2);
    for (char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8.push_back(c);
        } else {
            // Latin-1 codes equal Unicode code points, so two bytes suffice: E9 becomes C3 A9.
            utf8.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return utf8;
}

int CopyTextOut(std::string_view text, char* dst, int size)
{
    if (!dst || size < 1)
        return 0;
    const std::string_view cut = CutUtf8(text, static_cast<size_t>(size) - 1);
    std::memcpy(dst, cut.data(), cut.size());
    dst[cut.size()] = '\0';
    return cut.empty() ? 0 : 1;
}

}  // namespace lumenhook
