#pragma once
// The summary bar's chips: what each shows and the colours it is drawn in.
//
// A highlighted chip is amber; a flashing chip in its lit phase is filled in
// the flash colour (green for an increase, red for a decrease); a chip of the
// last summary change keeps a border and count box in that change's colour
// (red for a decrease, green otherwise) after its blink has ended, until the
// next change replaces the set of last-changed keys.
#include <QColor>

#include <optional>
#include <string>
#include <vector>

#include "data/models/summary_delta_event.h"
#include "core/models/summary_entry.h"
#include "ui/themes/app_theme.h"

namespace kds {

struct SummaryChip {
    std::string summaryKey;
    std::string label;
    std::int64_t count = 0;
    bool isHighlighted = false;
    bool isLastChange = false;
    std::optional<SummaryFlashKind> lastChangeKind;
    // The kind of the key's active flash, none when it has none.
    std::optional<SummaryFlashKind> flashKind;

    bool operator==(const SummaryChip&) const = default;
};

struct SummaryChipColors {
    QColor fill;
    QColor border;
    QColor countBox;
    QColor label;

    bool operator==(const SummaryChipColors&) const = default;
};

// The chip in one blink phase (blinkOn matters only while it flashes).
SummaryChipColors summaryChipColors(const SummaryChip& chip, bool blinkOn, bool dark, const KdsThemeData& theme);

// The bar's two rows: entries 0, 2, 4, ... and 1, 3, 5, ..., each in order,
// so that read column by column they give the entries in descending order.
struct SummaryChipRows {
    std::vector<SummaryChip> first;
    std::vector<SummaryChip> second;
};
SummaryChipRows splitSummaryChipRows(std::vector<SummaryChip> chips);

} // namespace kds
