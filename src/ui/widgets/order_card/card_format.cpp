/*
 * Adapts values from QML to the shared timer label and chip rules, which do the formatting and
 * measuring.
 */
#include "ui/widgets/order_card/card_format.h"

#include <algorithm>
#include <cmath>

#include "ui/widgets/order_card/card_text_measurer.h"
#include "ui/widgets/order_card/order_card_presenter.h"

namespace kds {

QString CardFormat::timerLabel(double startMs, const QVariant& endMs, double nowMs) const {
    bool hasEnd = false;
    const double end = endMs.isNull() ? 0 : endMs.toDouble(&hasEnd);
    const double elapsedMs = (hasEnd ? end : nowMs) - startMs;
    // NaN or infinity would survive the clamp or make the integer cast undefined, so it reads as
    // zero elapsed time. The clamp's 1e18 fits 64 bits.
    if (!std::isfinite(elapsedMs)) return QString::fromStdString(formatTimerLabel(0));
    // Whole microseconds within the label's range; beyond 100 days it reads "99d+" anyway.
    const double micros = std::clamp(elapsedMs * 1000.0, -1e18, 1e18);
    return QString::fromStdString(formatTimerLabel(static_cast<std::int64_t>(micros)));
}

double CardFormat::timerChipHeight(double rowWidth) const {
    static const QtCardTextMeasurer measurer;
    return kds::timerChipHeight(measurer, rowWidth);
}

} // namespace kds
