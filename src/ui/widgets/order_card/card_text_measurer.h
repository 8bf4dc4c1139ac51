#pragma once
// What the card measuring needs of text layout: an extent per text, and the
// ambient settings that enter the segment cache's layout key. The Qt measurer
// uses the shared layout function; tests use fixed per-line heights.
#include <optional>
#include <string>

#include "ui/widgets/order_card/card_text_extent_cache.h"
#include "ui/widgets/order_card/card_text_layout.h"

namespace kds {

class CardTextMeasurer {
public:
    virtual ~CardTextMeasurer() = default;
    // text is UTF-8.
    virtual TextExtent measure(const std::string& text, const CardTextStyle& style, double maxWidth,
                               std::optional<int> maxLines, bool ellipsis) const = 0;
    // The effective text scale factor.
    virtual double textScale() const = 0;
    // "ltr" or "rtl".
    virtual std::string textDirection() const = 0;
};

// Whether a Qt measurer keeps the extents it measured (CardTextExtentCache).
enum class CardTextExtentCaching { keep, measureEachTime };

// Lays texts out with the shared layout function. It keeps what it measured
// for as long as it lives (a lane keeps its measurer across passes), so a text
// is laid out again only in a new style, width or font database.
class QtCardTextMeasurer final : public CardTextMeasurer {
public:
    explicit QtCardTextMeasurer(CardTextEnvironment environment = {},
                                CardTextExtentCaching caching = CardTextExtentCaching::keep)
        : _environment(environment), _caching(caching) {}

    TextExtent measure(const std::string& text, const CardTextStyle& style, double maxWidth,
                       std::optional<int> maxLines, bool ellipsis) const override;
    double textScale() const override { return _environment.textScale; }
    std::string textDirection() const override;
    const CardTextEnvironment& environment() const { return _environment; }

    std::size_t keptExtents() const { return _kept.size(); }

private:
    CardTextEnvironment _environment;
    CardTextExtentCaching _caching;
    // Measuring is logically const: the cache only saves repeating it.
    mutable CardTextExtentCache _kept;
};

// The type bar's timer chip, measured and drawn alike: the room its label has
// in a bar row of rowWidth, and its height ("99d+" and "00:00" at 15 px bold,
// scaled down to fit that room, plus its padding).
double timerChipTextRoom(double rowWidth);
double timerChipHeight(const CardTextMeasurer& measurer, double rowWidth);

} // namespace kds
