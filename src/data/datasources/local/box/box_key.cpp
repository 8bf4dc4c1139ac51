#include "data/datasources/local/box/box_key.h"

#include "data/datasources/local/box/box_utf8.h"

namespace kds::box {
namespace {

// Maps a code point to a rank whose order is the order of its UTF-16 code
// units: supplementary characters (surrogate pairs, D800..DFFF) go between
// U+D7FF and U+E000. Invalid bytes rank after everything.
std::uint32_t utf16Rank(std::string_view text, std::size_t& pos) {
    if (auto cp = decodeUtf8(text, pos)) {
        if (*cp < 0xD800) return *cp;
        if (*cp >= 0x10000) return 0xD800 + (*cp - 0x10000);
        return *cp + 0x100000; // U+E000..U+FFFF
    }
    const auto byte = static_cast<std::uint8_t>(text[pos]);
    ++pos;
    return 0x200000 + byte;
}

} // namespace

std::string BoxKey::display() const { return isInteger ? std::to_string(integer) : text; }

int compareUtf16(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<std::uint8_t>(a[i]);
        const auto cb = static_cast<std::uint8_t>(b[j]);
        if (ca == cb && ca < 0x80) {
            ++i;
            ++j;
            continue;
        }
        const std::uint32_t ra = utf16Rank(a, i);
        const std::uint32_t rb = utf16Rank(b, j);
        if (ra != rb) return ra < rb ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

bool BoxKeyLess::operator()(const BoxKey& a, const BoxKey& b) const {
    if (a.isInteger != b.isInteger) return a.isInteger;
    if (a.isInteger) return a.integer < b.integer;
    return compareUtf16(a.text, b.text) < 0;
}

bool BoxKeyLess::operator()(const BoxKey& a, std::string_view b) const {
    return a.isInteger || compareUtf16(a.text, b) < 0;
}

bool BoxKeyLess::operator()(std::string_view a, const BoxKey& b) const {
    return !b.isInteger && compareUtf16(a, b.text) < 0;
}

} // namespace kds::box
