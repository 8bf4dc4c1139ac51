#pragma once
// One chip of the all-item summary bar.
#include <cstdint>
#include <string>

namespace kds {

struct SummaryEntry {
    // The summary key shared by every item of this kind (see summary_keys.h).
    std::string key;
    // Shown on the chip.
    std::string label;
    // Summed outstanding quantity; always at least 1.
    std::int64_t count = 0;

    bool operator==(const SummaryEntry&) const = default;
};

} // namespace kds
