/*
 * Stateless helpers that format a duration and choose a label's font size from its characters.
 */
#include "ui/screens/left_sidebar_format.h"

#include <cstdint>
#include <cstdio>

namespace kds {

std::string formatRailDuration(std::chrono::microseconds duration) {
    const std::int64_t micros = duration.count() < 0 ? 0 : duration.count();
    // For 65.9 s, 65,900,000 / 60,000,000 gives 1 minute and 65 % 60 gives 5, hence "01:05".
    const std::int64_t minutes = micros / 60'000'000;
    const std::int64_t seconds = (micros / 1'000'000) % 60;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(minutes), static_cast<long long>(seconds));
    return text;
}

double railLabelFontSize(std::u16string_view label, double base) {
    // Every CJK code point of these ranges is a single UTF-16 unit.
    for (const char16_t unit : label) {
        // One such character decides for a mixed label.
        if ((unit >= 0x3000 && unit <= 0x9FFF) || (unit >= 0xF900 && unit <= 0xFAFF)) return base * 1.25;
    }
    return base + 1;
}

} // namespace kds
