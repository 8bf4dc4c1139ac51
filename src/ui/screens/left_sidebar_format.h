#pragma once
// The rail's text rules.
#include <chrono>
#include <string>
#include <string_view>

namespace kds {

// Whole minutes (toward zero, never capped), at least 2 digits, ":", the
// seconds of the minute in 2 digits: 0 -> "00:00", 2 h 5 min 7 s -> "125:07".
// A negative duration shows as zero.
std::string formatRailDuration(std::chrono::microseconds duration);

// A label with any code point in U+3000..U+9FFF or U+F900..U+FAFF (Chinese
// or Japanese) is a quarter larger than `base`; any other is 1 larger.
double railLabelFontSize(std::u16string_view label, double base);

} // namespace kds
