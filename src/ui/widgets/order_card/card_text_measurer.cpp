#include "ui/widgets/order_card/card_text_measurer.h"

namespace kds {

TextExtent QtCardTextMeasurer::measure(const std::string& text, const CardTextStyle& style, double maxWidth,
                                       std::optional<int> maxLines, bool ellipsis) const {
    return layoutText(QString::fromStdString(text), style, maxWidth, maxLines, ellipsis, _environment);
}

std::string QtCardTextMeasurer::textDirection() const {
    return _environment.direction == Qt::RightToLeft ? "rtl" : "ltr";
}

} // namespace kds
