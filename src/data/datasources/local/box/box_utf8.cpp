/*
 * Decodes strict UTF-8 one character at a time and validates whole texts with the same decoder, so
 * both agree on what is valid. The position moves only past a complete, valid character; on
 * failure it stays put, and the caller must step over the bad byte itself or stop.
 */
#include "data/datasources/local/box/box_utf8.h"

#include <cstdint>
#include <cstring>

namespace kds::box {

std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t& pos) {
    if (pos >= text.size()) return std::nullopt;
    const auto byteAt = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byteAt(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t count;
    char32_t cp;
    // Bounds of the second byte exclude overlong forms, surrogates and values
    // above U+10FFFF without a separate range check.
    std::uint8_t secondMin = 0x80, secondMax = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 3;
        cp = lead & 0x0F;
        // E0 80..9F would encode values below 0x800, and ED A0..BF the surrogates from U+D800.
        if (lead == 0xE0) secondMin = 0xA0;
        if (lead == 0xED) secondMax = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 4;
        cp = lead & 0x07;
        if (lead == 0xF0) secondMin = 0x90;
        if (lead == 0xF4) secondMax = 0x8F;
    } else {
        return std::nullopt;
    }
    if (text.size() - pos < count) return std::nullopt;
    for (std::size_t i = 1; i < count; ++i) {
        const std::uint8_t b = byteAt(pos + i);
        const std::uint8_t min = i == 1 ? secondMin : 0x80;
        const std::uint8_t max = i == 1 ? secondMax : 0xBF;
        if (b < min || b > max) return std::nullopt;
        // Each further byte adds six bits: C3 A9 gives (3 << 6) | 0x29 = U+00E9.
        cp = (cp << 6) | (b & 0x3F);
    }
    pos += count;
    return cp;
}

bool isValidUtf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // ASCII runs dominate JSON values; skip them eight bytes at a time.
        while (text.size() - pos >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + pos, 8);
            // Tests the top bit of all eight bytes at once, whatever the byte order. On a hit
            // `pos` stays, and the code below steps singly to the non-ASCII byte.
            if (word & 0x8080808080808080ull) break;
            pos += 8;
        }
        if (pos >= text.size()) break;
        if (static_cast<std::uint8_t>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        if (!decodeUtf8(text, pos)) return false;
    }
    return true;
}

} // namespace kds::box
