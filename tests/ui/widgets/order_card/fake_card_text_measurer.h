#pragma once
// A text measurer with exact, font-free geometry: every byte is half the pixel
// size wide, every line is pixelSize x lineHeight tall (x 1 when the style
// has no line height), lines wrap by width only. Counts its calls.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "ui/widgets/order_card/card_text_measurer.h"

namespace kds::test {

class FakeCardTextMeasurer final : public CardTextMeasurer {
public:
    TextExtent measure(const std::string& text, const CardTextStyle& style, double maxWidth,
                       std::optional<int> maxLines, bool ellipsis) const override {
        ++calls;
        const double width = static_cast<double>(text.size()) * style.pixelSize * 0.5;
        int lines = 1;
        if (std::isfinite(maxWidth) && width > maxWidth) lines = static_cast<int>(std::ceil(width / maxWidth));
        if (ellipsis && !maxLines) maxLines = 1;
        if (maxLines) lines = std::min(lines, *maxLines);
        const double lineHeight = style.pixelSize * (style.lineHeight > 0 ? style.lineHeight : 1.0);
        return TextExtent{std::isfinite(maxWidth) ? std::min(width, maxWidth) : width, lines * lineHeight};
    }
    double textScale() const override { return 1.0; }
    std::string textDirection() const override { return "ltr"; }

    mutable int calls = 0;
};

} // namespace kds::test
