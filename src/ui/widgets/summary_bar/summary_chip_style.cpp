/*
 * Picks a chip's four colours from its state and deals the chips out over two rows. Highlight
 * comes before flash, and flash before last change, which only tints the border and count box of
 * an otherwise resting chip.
 */
#include "ui/widgets/summary_bar/summary_chip_style.h"

namespace kds {

namespace {

const QColor kHighlight(0xFFF59E0B);
const QColor kIncrease(0xFF89D975);
const QColor kDecrease(0xFFEF5350);
const QColor kCountBox(0xFF1F2937);
const QColor kDarkBorder(0xFF4B5563);
const QColor kDarkLabel(0xFF111827);

} // namespace

SummaryChipColors summaryChipColors(const SummaryChip& chip, bool blinkOn, bool dark, const KdsThemeData& theme) {
    std::optional<QColor> flash;
    if (chip.flashKind && blinkOn) flash = *chip.flashKind == SummaryFlashKind::decrease ? kDecrease : kIncrease;
    std::optional<QColor> lastChange;
    if (chip.isLastChange) {
        lastChange = chip.lastChangeKind == SummaryFlashKind::decrease ? kDecrease : kIncrease;
    }
    if (chip.isHighlighted) {
        // A highlighted chip stays amber while it flashes; only its count box shows the flash,
        // else the last change, else the plain box colour.
        return {kHighlight, kHighlight, flash.value_or(lastChange.value_or(kCountBox)), Qt::white};
    }
    if (flash) return {*flash, *flash, *flash, Qt::white};
    return {dark ? QColor(Qt::white) : theme.cardColor,
            lastChange.value_or(dark ? kDarkBorder : theme.dividerColor), lastChange.value_or(kCountBox),
            dark ? kDarkLabel : theme.textColor};
}

// Five chips give 0, 2, 4 and 1, 3, so the first row is never the shorter one.
SummaryChipRows splitSummaryChipRows(std::vector<SummaryChip> chips) {
    SummaryChipRows rows;
    for (std::size_t i = 0; i < chips.size(); ++i) {
        (i % 2 == 0 ? rows.first : rows.second).push_back(std::move(chips[i]));
    }
    return rows;
}

} // namespace kds
