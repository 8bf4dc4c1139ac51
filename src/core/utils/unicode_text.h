#pragma once
// Unicode helpers over UTF-8 text that measure, cut and compare in UTF-16
// code units, as the interface's texts are counted.
//
// A byte that does not start a well-formed UTF-8 sequence (overlong forms,
// surrogates and values above U+10FFFF included) is read as one unit of its
// own, kInvalidUtf8Unit: it is not a letter or number, lower-cases to itself,
// counts as one UTF-16 unit and sorts after every character.
#include <cstddef>
#include <string>
#include <string_view>

namespace kds {

inline constexpr char32_t kInvalidUtf8Unit = 0xFFFFFFFF;

// The code point starting at byte i, or kInvalidUtf8Unit for a bad byte;
// i moves past what was read. i must be below text.size().
char32_t decodeUtf8At(std::string_view text, std::size_t& i);
void appendUtf8(std::string& out, char32_t cp);

// General category L (letter) or N (number).
bool isUnicodeLetterOrNumber(char32_t cp);
// The lower case of a code point whose lower case is one code point; any
// other (U+0130 only) is returned unchanged.
char32_t simpleLowerCase(char32_t cp);
// Full, locale-independent lower case: every code point mapped, U+0130 to
// "i" followed by U+0307. Bad bytes are copied unchanged.
std::string toLowerUnicode(std::string_view text);

// Length in UTF-16 code units (2 for a character above U+FFFF).
std::size_t utf16Length(std::string_view text);
// The longest prefix of at most maxUnits UTF-16 code units that does not split
// a character (so a character above U+FFFF that would straddle the limit is left out).
std::string_view utf16Prefix(std::string_view text, std::size_t maxUnits);
// a before b in UTF-16 code-unit order.
bool utf16Less(std::string_view a, std::string_view b);

} // namespace kds
