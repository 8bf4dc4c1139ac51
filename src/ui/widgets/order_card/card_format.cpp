#include "ui/widgets/order_card/card_format.h"

#include <algorithm>
#include <cmath>

#include "ui/widgets/order_card/card_text_layout.h"
#include "ui/widgets/order_card/order_card_presenter.h"

namespace kds {

QString CardFormat::timerLabel(double startMs, const QVariant& endMs, double nowMs) const {
    bool hasEnd = false;
    const double end = endMs.isNull() ? 0 : endMs.toDouble(&hasEnd);
    const double elapsedMs = (hasEnd ? end : nowMs) - startMs;
    if (!std::isfinite(elapsedMs)) return QString::fromStdString(formatTimerLabel(0));
    // Whole microseconds within the label's range; beyond 100 days it reads "99d+" anyway.
    const double micros = std::clamp(elapsedMs * 1000.0, -1e18, 1e18);
    return QString::fromStdString(formatTimerLabel(static_cast<std::int64_t>(micros)));
}

double CardFormat::timerChipHeight(double rowWidth) const {
    CardTextStyle figures{.pixelSize = 15, .weight = 700, .tabularFigures = true};
    const TextExtent days = layoutText(QStringLiteral("99d+"), figures);
    const TextExtent clock = layoutText(QStringLiteral("00:00"), figures);
    const double h = std::max(days.height, clock.height);
    const double w = std::min(days.width, clock.width);
    const double room = timerTextRoom(rowWidth);
    return (w > room ? h * (room / w) : h) + 8;
}

} // namespace kds
