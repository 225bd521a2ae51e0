#pragma once
// UTF-8 to and from UTF-16 text, for interfaces that carry char16_t identifiers.

#include <cstddef>
#include <string>
#include <string_view>

namespace nativecommon {

// Every byte that does not start or continue a valid UTF-8 sequence (also overlong forms, encoded
// surrogates and values above U+10FFFF) becomes one U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);

// Surrogate pairs become one character; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// The longest prefix of at most maxUnits code units that does not split a surrogate pair.
std::u16string_view CutUtf16(std::u16string_view text, size_t maxUnits);

// Copies text, cut by CutUtf16 to units - 1 code units, with its NUL into dst. Nothing is written
// when dst is null or units is 0.
void CopyUtf16Out(std::u16string_view text, char16_t* dst, size_t units);

// The text up to its first NUL.
std::u16string_view Utf16UntilNul(const char16_t* text);

}  // namespace nativecommon
