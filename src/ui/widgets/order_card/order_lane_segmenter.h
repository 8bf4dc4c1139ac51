#pragma once
// Cuts an order into the parts the lane draws as separate cards, measuring
// every piece of the card before anything is drawn.
//
// The card's own sizes (logical pixels) are repeated here and must change
// with it: a 260-wide card with a 5-px focus border leaves 226 for texts that
// span the card, 230 for items (list padding 10 each side), 200 for items in
// a combo and 208 for combo headers; printed images are scaled to 250.
// A part is closed before an item that would push it past maxHeight - 48, but
// never before its first item, so one tall item keeps its own taller part.
//
// Made afresh by each layout pass of a lane and used only during that pass.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/models/kds_settings.h"
#include "data/models/modifier.h"
#include "data/models/order.h"
#include "data/models/order_item.h"
#include "ui/widgets/order_card/card_text_measurer.h"
#include "ui/widgets/order_card/order_lane_card_segment.h"

namespace kds {

class OrderLaneSegmenter {
public:
    // appLanguage: the interface language the card's texts are translated to.
    OrderLaneSegmenter(const CardTextMeasurer& measurer, std::string appLanguage, double cardWidth,
                       double maxHeight, KDSSettings settings);

    OrderLaneCardSegments buildSegmentsForOrder(const std::optional<std::string>& summaryKey, const Order& order,
                                                const std::string& searchQuery);

    double cardWidth() const { return _cardWidth; }
    double maxHeight() const { return _maxHeight; }

    // Pieces of the card, public for tests. The texts come from card_texts
    // (order_card_texts.h), which the card draws from too.
    double firstPartTopHeight(const Order& order);
    double continuationHeaderHeight(const Order& order);
    double itemHeight(const Order& order, const OrderItem& item, double width);
    double comboHeaderHeight(const OrderItem& item);
    std::string headerTitle(const Order& order) const;
    std::string continuationTitle(const Order& order) const;
    std::string typeLabel(const Order& order) const;
    std::vector<Modifier> displayNotesForItem(const Order& order, const OrderItem& item) const;
    // Width and height from a Base64 PNG's header; none when unreadable.
    static std::optional<std::pair<int, int>> pngSize(const std::string& base64);

private:
    struct _CardPart {
        std::size_t itemBegin = 0;
        std::size_t itemCount = 0;
        double height = 0;
    };

    std::vector<_CardPart> _cutIntoParts(const Order& order);
    double _headerHeight(const Order& order);
    double _typeBarHeight(const Order& order);
    double _allItemNotesHeight(const Order& order);
    double _priorityBarHeight();
    std::optional<double> _printedBodyHeight(const Order& order);
    double _reprintBadgeHeight(double width);
    double _addOnBadgeHeight(const Order& order, double width);
    double _measureTimerChip(double width);

    double _textHeight(const std::string& text, const CardTextStyle& style, double maxWidth,
                       std::optional<int> maxLines = std::nullopt, bool ellipsis = false) const;

    const CardTextMeasurer& _measurer;
    std::string _appLanguage;
    double _cardWidth;
    double _maxHeight;
    KDSSettings settings;
    std::optional<double> _timerChipHeight;
};

} // namespace kds
