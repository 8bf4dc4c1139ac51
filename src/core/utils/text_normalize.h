#pragma once
// Locale-independent text helpers over UTF-8 bytes.
//
// Whitespace here is ASCII whitespace (tab, LF, VT, FF, CR, space) plus the
// Unicode spaces U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000 and U+FEFF. Lower-casing maps A-Z only and leaves
// every other byte (so every multi-byte UTF-8 sequence) untouched.
#include <string>
#include <string_view>

namespace kds {

// Without leading and trailing whitespace.
std::string_view trimText(std::string_view text);
// A-Z to a-z; other bytes unchanged.
std::string toLowerAscii(std::string_view text);
// trimText then toLowerAscii.
std::string trimLower(std::string_view text);
// Every run of whitespace replaced by one ASCII space.
std::string collapseWhitespace(std::string_view text);

} // namespace kds
