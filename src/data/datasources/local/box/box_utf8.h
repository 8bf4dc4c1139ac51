#pragma once
// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
// Box text must round-trip exactly, so anything looser is refused.
#include <cstddef>
#include <optional>
#include <string_view>

namespace kds::box {

// Decodes the code point starting at `pos` and moves `pos` past it. On an
// invalid or truncated sequence returns none and leaves `pos` unchanged.
std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t& pos);

bool isValidUtf8(std::string_view text);

} // namespace kds::box
