/*
 * Finds whitespace in UTF-8 bytes and trims, lower-cases or collapses text with it. One forward
 * matcher decides what counts as a space; the backward matcher calls it too, so both ends of a
 * trim follow the same set. No locale is consulted.
 */
#include "core/utils/text_normalize.h"

#include <cstdint>

namespace kds {
namespace {

// Byte length of the whitespace character starting at i, 0 when there is none.
std::size_t whitespaceAt(std::string_view s, std::size_t i) {
    // Unsigned bytes are needed for the comparisons with 0xC2 and above. The lambda checks no
    // bounds, so each read must follow a test of left.
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
    const std::size_t left = s.size() - i;
    if (left == 0) return 0;
    const std::uint8_t c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (left >= 2 && c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (left < 3) return 0;
    // Packs the three bytes into one number, so the cases are encoded bytes, not code points:
    // U+3000 is E3 80 80, hence 0xE38080.
    const std::uint32_t cp = (static_cast<std::uint32_t>(c) << 16) | (static_cast<std::uint32_t>(b(1)) << 8) | b(2);
    switch (cp) {
    case 0xE19A80: // U+1680
    case 0xE280A8: // U+2028
    case 0xE280A9: // U+2029
    case 0xE280AF: // U+202F
    case 0xE2819F: // U+205F
    case 0xE38080: // U+3000
    case 0xEFBBBF: // U+FEFF
        return 3;
    default:
        break;
    }
    if (c == 0xE2 && b(1) == 0x80 && b(2) >= 0x80 && b(2) <= 0x8A) return 3; // U+2000-U+200A
    return 0;
}

// Byte length of a whitespace character that ends just before end, 0 when none.
std::size_t whitespaceBefore(std::string_view s, std::size_t end) {
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        // The match must fill the whole gap up to end. For a trailing U+3000, lengths 1 and 2
        // start on a continuation byte and give 0; length 3 matches.
        if (whitespaceAt(s.substr(0, end), end - len) == len) return len;
    }
    return 0;
}

} // namespace

std::string_view trimText(std::string_view text) {
    std::size_t begin = 0;
    while (std::size_t n = whitespaceAt(text, begin)) begin += n;
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t n = whitespaceBefore(text, end);
        if (n == 0 || end - n < begin) break;
        end -= n;
    }
    // The view points into the caller's bytes, which must outlive it. Text of whitespace alone
    // gives an empty view.
    return text.substr(begin, end - begin);
}

std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string trimLower(std::string_view text) { return toLowerAscii(trimText(text)); }

std::string collapseWhitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = whitespaceAt(text, i);
        if (n == 0) {
            out += text[i++];
            continue;
        }
        // Mixed spaces form one run, so a tab followed by U+3000 gives a single space. Runs at the
        // ends also leave one space; nothing is trimmed here.
        while (n != 0) {
            i += n;
            n = whitespaceAt(text, i);
        }
        out += ' ';
    }
    return out;
}

} // namespace kds
