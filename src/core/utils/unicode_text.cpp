/*
 * Decodes UTF-8 one character at a time and builds lower-casing, UTF-16 measuring, cutting and
 * ordering on that decoder. The functions share one loop: the decoder moves the index by a whole
 * character, or by one byte when the sequence is bad, so they end on any input. No UTF-16 copy is
 * made; widths and ranks are worked out from the code points.
 */
#include "core/utils/unicode_text.h"

#include <cstdint>

namespace kds {
namespace {

// Where char is signed, byte 0xC3 would read as -61 and pass for ASCII in the test against 0x80.
std::uint8_t byteAt(std::string_view text, std::size_t i) { return static_cast<std::uint8_t>(text[i]); }

bool isContinuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Position in UTF-16 code-unit order: characters from U+E000 to U+FFFF come
// after every supplementary character, whose first unit is a surrogate.
std::uint64_t utf16Rank(char32_t cp) {
    if (cp == kInvalidUtf8Unit) return UINT64_MAX;
    // The shift lifts U+E000 to 0x11E000, above the last supplementary character at 0x10FFFF.
    if (cp >= 0xE000 && cp <= 0xFFFF) return static_cast<std::uint64_t>(cp) + 0x110000;
    return cp;
}

} // namespace

// The lead byte gives the length and the first bits, then each continuation byte adds six: E2 82
// AC goes 0x2, 0x82, 0x20AC.
char32_t decodeUtf8At(std::string_view text, std::size_t& i) {
    const std::uint8_t lead = byteAt(text, i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return kInvalidUtf8Unit;
    }
    // Written as a subtraction from the size so that no byte past the end is read for a sequence
    // cut short.
    if (text.size() - i < length) {
        ++i;
        return kInvalidUtf8Unit;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t b = byteAt(text, i + k);
        if (!isContinuation(b)) {
            // Only the lead is given up, so the byte that broke the sequence is read next as a
            // possible lead. In C3 41 the letter A survives.
            ++i;
            return kInvalidUtf8Unit;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
    // reach.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kInvalidUtf8Unit;
    }
    i += length;
    return cp;
}

// The value is not checked: a caller must keep kInvalidUtf8Unit and surrogates out, or the bytes
// written are not valid UTF-8.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string toLowerUnicode(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const char32_t cp = decodeUtf8At(text, i);
        if (cp == kInvalidUtf8Unit) {
            // The decoder moved just one byte here, so copying the byte at start loses nothing.
            out += text[start];
        } else if (cp == 0x130) {
            // The one character whose lower case is two characters.
            out += 'i';
            appendUtf8(out, 0x307);
        } else if (cp < 0x80) {
            out += static_cast<char>(simpleLowerCase(cp));
        } else {
            appendUtf8(out, simpleLowerCase(cp));
        }
    }
    return out;
}

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t cp = decodeUtf8At(text, i);
        units += (cp != kInvalidUtf8Unit && cp >= 0x10000) ? 2 : 1;
    }
    return units;
}

std::string_view utf16Prefix(std::string_view text, std::size_t maxUnits) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t next = i;
        const char32_t cp = decodeUtf8At(text, next);
        const std::size_t width = (cp != kInvalidUtf8Unit && cp >= 0x10000) ? 2 : 1;
        // Tested before i moves, so the cut falls between characters. With a limit of 2, "a"
        // followed by a supplementary character would need 3 units, and only "a" is kept.
        if (units + width > maxUnits) break;
        units += width;
        i = next;
    }
    return text.substr(0, i);
}

bool utf16Less(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const std::size_t ia = i;
        const std::size_t jb = j;
        const char32_t ca = decodeUtf8At(a, i);
        const char32_t cb = decodeUtf8At(b, j);
        if (ca != cb) return utf16Rank(ca) < utf16Rank(cb);
        // Two different bad bytes read alike; keep the order total by their bytes.
        if (ca == kInvalidUtf8Unit && a[ia] != b[jb]) return byteAt(a, ia) < byteAt(b, jb);
    }
    // Everything compared so far was equal, so a proper prefix comes first and equal texts give
    // false, as a strict ordering needs.
    return i >= a.size() && j < b.size();
}

} // namespace kds
