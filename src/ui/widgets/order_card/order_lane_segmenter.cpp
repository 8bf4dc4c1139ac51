/*
 * Works out how tall an order card will be by measuring its texts, then splits the item list into
 * consecutive parts for the lane. buildSegmentsForOrder has _cutIntoParts add up the top block and
 * the item heights, then turns the parts into shared segments and marks those that match the
 * search or the summary key. A printed ticket skips the cutting and stays one part. Measuring uses
 * the same card_texts functions as the card, with paddings and font styles repeated here as
 * numbers. Between calls the segmenter keeps only the timer chip height.
 */
#include "ui/widgets/order_card/order_lane_segmenter.h"

#include <QByteArray>

#include <algorithm>

#include "data/models/summary_keys.h"
#include "core/utils/text_normalize.h"
#include "core/utils/unicode_text.h"
#include "ui/widgets/order_card/order_card_body.h"
#include "ui/widgets/order_card/order_card_texts.h"

namespace kds {

namespace {

// Text widths of a 260-wide card (see the header comment).
constexpr double kSpanWidth = 226;
constexpr double kItemWidth = 230;
constexpr double kComboItemWidth = 200;
constexpr double kComboHeaderWidth = 208;
constexpr double kImageWidth = 250;
// Kept free below the items when deciding on a cut: with a maxHeight of 600 a part is closed
// before an item that would bring it past 552.
constexpr double kCutReserve = 48;

CardTextStyle style(double size, int weight = 400, double letterSpacing = 0, double lineHeight = 0) {
    CardTextStyle s;
    s.pixelSize = size;
    s.weight = weight;
    s.letterSpacing = letterSpacing;
    s.lineHeight = lineHeight;
    return s;
}

std::string textOf(const std::optional<std::string>& value) { return value ? *value : std::string(); }

// An absent value and a blank one both give "", which the cutting reads as "not in a combo".
std::string trimmed(const std::optional<std::string>& value) {
    return value ? std::string(trimText(*value)) : std::string();
}

} // namespace

// The measurer is held by reference, so it must outlive the segmenter.
OrderLaneSegmenter::OrderLaneSegmenter(const CardTextMeasurer& measurer, std::string appLanguage, double cardWidth,
                                       double maxHeight, KDSSettings settings)
    : _measurer(measurer), _appLanguage(std::move(appLanguage)), _cardWidth(cardWidth), _maxHeight(maxHeight),
      settings(std::move(settings)) {}

double OrderLaneSegmenter::_textHeight(const std::string& text, const CardTextStyle& s, double maxWidth,
                                       std::optional<int> maxLines, bool ellipsis) const {
    return _measurer.measure(text, s, maxWidth, maxLines, ellipsis).height;
}

// --- Texts ---

std::string OrderLaneSegmenter::headerTitle(const Order& order) const {
    return card_texts::buildHeaderTitle(order, _appLanguage);
}

std::string OrderLaneSegmenter::continuationTitle(const Order& order) const {
    return card_texts::continuationTitle(order, _appLanguage);
}

std::string OrderLaneSegmenter::typeLabel(const Order& order) const {
    return card_texts::typeLabel(order, _appLanguage);
}

std::vector<Modifier> OrderLaneSegmenter::displayNotesForItem(const Order& order, const OrderItem& item) const {
    return card_texts::displayNotesForItem(order, item, settings);
}

// --- Heights ---

double OrderLaneSegmenter::_reprintBadgeHeight(double width) {
    const TextExtent t = _measurer.measure(card_texts::reprintText(_appLanguage), style(11, 700, 0, 1.0),
                                           kUnboundedTextWidth, {}, false);
    const double badgeWidth = t.width + 10;
    // A badge wider than its slot is scaled down as a whole, so its height shrinks in the same
    // ratio: 218 wide in a slot of 109 gives half the height.
    return width < badgeWidth ? t.height * width / badgeWidth : t.height;
}

double OrderLaneSegmenter::_addOnBadgeHeight(const Order& order, double width) {
    const std::string chip = card_texts::addOnNumberText(order);
    const TextExtent first = _measurer.measure(chip, style(10, 700), kUnboundedTextWidth, {}, false);
    const TextExtent second =
        _measurer.measure(card_texts::addOnText(_appLanguage), style(10, 700, 0.4), kUnboundedTextWidth, {}, false);
    const double badgeWidth = first.width + 30 + 6 + second.width;
    // The number chip has 4 of its own padding and the badge 10 around both texts: heights 14 and
    // 15 give max(18, 15) + 10 = 28.
    const double t = std::max(first.height + 4, second.height) + 10;
    return width < badgeWidth ? t * width / badgeWidth : t;
}

double OrderLaneSegmenter::_measureTimerChip(double width) { return timerChipHeight(_measurer, width); }

// The title may wrap over several lines. Below it the time and the badges share one row in equal
// slots with 8 between them: 226 with no badge, 109 with one, 70 with two. The tallest of them
// sets the row height.
double OrderLaneSegmenter::_headerHeight(const Order& order) {
    const double title = _textHeight(headerTitle(order), style(18, 700), kSpanWidth, std::nullopt, true);
    const int badges = (order.isReprint() ? 1 : 0) + (order.isAddOn() ? 1 : 0);
    const double slot = (kSpanWidth - 8.0 * badges) / (badges + 1);
    double row = _textHeight(card_texts::formatTime(order.createdAt()), style(12), slot, 1, true);
    if (order.isReprint()) row = std::max(row, _reprintBadgeHeight(slot));
    if (order.isAddOn()) row = std::max(row, _addOnBadgeHeight(order, slot));
    return title + 20 + 2 + row;
}

double OrderLaneSegmenter::_typeBarHeight(const Order& order) {
    // The chip's height does not depend on the order and is always measured at the same width, so
    // one measurement serves the segmenter's whole life.
    if (!_timerChipHeight) _timerChipHeight = _measureTimerChip(kSpanWidth);
    const double label = _textHeight(typeLabel(order), style(12, 700, 0.6), kSpanWidth, 1, true);
    return std::max(std::max(16.0, label), *_timerChipHeight) + 12;
}

double OrderLaneSegmenter::_allItemNotesHeight(const Order& order) {
    return _textHeight(card_texts::allItemNoteText(order, _appLanguage), style(16, 800), kSpanWidth) + 16;
}

double OrderLaneSegmenter::_priorityBarHeight() {
    return _textHeight(card_texts::priorityText(_appLanguage), style(12, 700, 1.0), kSpanWidth) + 24;
}

// Height of everything above the items in part 0. Later parts carry only the continuation header,
// so the note block and the priority bar count once per order.
double OrderLaneSegmenter::firstPartTopHeight(const Order& order) {
    double top = _headerHeight(order) + _typeBarHeight(order);
    if (card_texts::showsAllItemNotes(order, settings)) top += _allItemNotesHeight(order);
    if (order.isPriority()) top += _priorityBarHeight();
    return top;
}

double OrderLaneSegmenter::continuationHeaderHeight(const Order& order) {
    return _textHeight(continuationTitle(order), style(12, 700, 0.4), kSpanWidth, 1, true) + 12;
}

std::optional<std::pair<int, int>> OrderLaneSegmenter::pngSize(const std::string& base64) {
    // 32 Base64 characters decode to 24 bytes, exactly the PNG signature, the first chunk's length
    // and type, and the width and height. The rest of the image is never decoded here.
    if (base64.size() < 32) return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray(base64.data(), 32),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < 24) return std::nullopt;
    const QByteArray& bytes = decoded.decoded;
    static const unsigned char signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    for (int i = 0; i < 8; ++i) {
        if (static_cast<unsigned char>(bytes[i]) != signature[i]) return std::nullopt;
    }
    auto bigEndian = [&](int at) {
        std::uint32_t v = 0;
        // The cast to unsigned char keeps bytes from 128 up from being sign-extended into the
        // higher bits. The bytes 0, 0, 1, 4 give 1 * 256 + 4 = 260.
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    const std::uint32_t width = bigEndian(16);
    const std::uint32_t height = bigEndian(20);
    // Sizes beyond int range are not real card images; treat them as unreadable.
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return std::nullopt;
    return std::make_pair(static_cast<int>(width), static_cast<int>(height));
}

// A value means a printed ticket, which is never cut; none means an ordinary item card.
std::optional<double> OrderLaneSegmenter::_printedBodyHeight(const Order& order) {
    switch (orderCardBodyOf(order)) {
    case OrderCardBody::printedText: {
        // The printed ticket scrolls inside its card: laid out whole.
        CardTextStyle printed = style(22, 400, 0, 1.35);
        printed.unboundedHeight = true;
        return _textHeight(textOf(order.printedText()), printed, kSpanWidth) + 24;
    }
    case OrderCardBody::printedImage: {
        const auto size = pngSize(textOf(order.printedImageBase64()));
        // With no readable size the image is given the full lane height, and the cap in
        // _cutIntoParts then makes the part exactly maxHeight.
        if (!size) return _maxHeight;
        // Scaled to the drawn width: an image of 500 x 1200 gives 1200 * 250 / 500 = 600. pngSize
        // has already ruled out a zero width.
        return static_cast<double>(size->second) * kImageWidth / size->first;
    }
    case OrderCardBody::items:
        break;
    }
    return std::nullopt;
}

double OrderLaneSegmenter::comboHeaderHeight(const OrderItem& item) {
    const std::string name = card_texts::comboHeaderText(trimmed(item.comboParentName()), _appLanguage);
    return _textHeight(name, style(20, 700), kComboHeaderWidth);
}

// width is 230 for a lone item and 200 inside a combo. The name wraps at width - 44 and the lines
// below it at width - 62, so the same item can be taller in a combo.
double OrderLaneSegmenter::itemHeight(const Order& order, const OrderItem& item, double width) {
    const LanguageMode mode = settings.languageMode();
    double height = _textHeight(item.displayName(mode), style(19, 700), width - 44);
    if (card_texts::showsTakeoutLabel(order, item)) {
        height += _textHeight(card_texts::takeoutItemText(_appLanguage), style(13, 900, 0, 1.05), width - 62) + 12;
    }
    if (!item.modifiers().empty()) {
        height += 3;
        for (const Modifier& modifier : item.modifiers()) {
            const ModifierType type = modifier.displayType();
            const int weight = card_texts::isBoldModifierType(type) ? 700 : 400;
            const std::string text = card_texts::modifierText(modifier, type, mode);
            // A modifier with next to no text height still takes 4, and so does a note below.
            height += std::max(4.0, _textHeight(text, style(16, weight, 0, 1.1), width - 62));
        }
    }
    const std::vector<Modifier> notes = displayNotesForItem(order, item);
    if (!notes.empty()) {
        height += 3;
        for (const Modifier& note : notes) {
            const std::string text = card_texts::noteText(note, mode);
            height += std::max(4.0, _textHeight(text, style(16, 400, 0, 1.1), width - 62));
        }
    }
    // A short item still takes 32, for example when its single name line measures 23.
    return std::max(32.0, height);
}

// --- Cutting ---

std::vector<OrderLaneSegmenter::_CardPart> OrderLaneSegmenter::_cutIntoParts(const Order& order) {
    double top = firstPartTopHeight(order);
    const auto& items = order.items();
    if (auto body = _printedBodyHeight(order)) {
        // The single part holds all items although none is measured, so the match search still
        // covers them.
        return {_CardPart{0, items.size(), std::min(_maxHeight, top + *body + 10)}};
    }

    std::vector<_CardPart> parts;
    // Measured at the first cut and reused for later ones, as the title is the same on every
    // continuation.
    std::optional<double> continuationTop;
    _CardPart part;
    int groups = 0;
    // Combos whose header already stands in the current part. The list is searched by id, so a
    // combo item that follows unrelated items still joins its earlier group, as in groupItems.
    std::vector<std::string> combosInPart;
    double used = 20;
    auto inPart = [&](const std::string& comboId) {
        return std::find(combosInPart.begin(), combosInPart.end(), comboId) != combosInPart.end();
    };

    for (std::size_t i = 0; i < items.size(); ++i) {
        const OrderItem& item = items[i];
        const std::string comboId = trimmed(item.comboParentId());
        const double height = itemHeight(order, item, comboId.empty() ? kItemWidth : kComboItemWidth);
        // What the item adds to the current part. With an item height of 40 and a header text of
        // 24, a combo opening after another group adds 10 + 16 + 2 + 24 + 2 + 6 + 40 = 100, while
        // the next item of that combo adds only 46.
        auto growthOf = [&] {
            if (!comboId.empty() && inPart(comboId)) return height + 6;
            double growth = groups > 0 ? 10 : 0;
            if (!comboId.empty()) growth += 16 + 2 + comboHeaderHeight(item) + 2 + 6;
            return growth + height;
        };
        double growth = growthOf();
        // With maxHeight 600, top 100 and used 400, a growth of 52 still fits and 53 cuts. The
        // itemCount test keeps a part from being closed empty, so an item taller than the limit
        // gets a part to itself or starts one.
        if (part.itemCount > 0 && top + used + growth > _maxHeight - kCutReserve) {
            part.height = top + used + 10;
            parts.push_back(part);
            if (!continuationTop) continuationTop = continuationHeaderHeight(order);
            top = *continuationTop;
            part = _CardPart{i, 0, 0};
            groups = 0;
            combosInPart.clear();
            used = 20;
            // Must follow the resets above: in a new part the gap before the group goes away, but
            // a combo continued from the last part needs its header again. The 46 from the example
            // above becomes 90.
            growth = growthOf();
        }
        if (part.itemCount == 0) part.itemBegin = i;
        ++part.itemCount;
        if (comboId.empty() || !inPart(comboId)) {
            if (!comboId.empty()) combosInPart.push_back(comboId);
            ++groups;
        }
        // Uses the growth computed before the combo was recorded; calling growthOf again here
        // would take the combo as already open and lose its header height.
        used += growth;
    }
    // The last part is pushed without a test, so an order with no items still gives one part, of
    // height top + 30.
    part.height = top + used + 10;
    parts.push_back(part);
    return parts;
}

OrderLaneCardSegments OrderLaneSegmenter::buildSegmentsForOrder(const std::optional<std::string>& summaryKey,
                                                                const Order& order, const std::string& searchQuery) {
    // Lowercased here and again on each item name, which makes the search case-blind. A query of
    // spaces only becomes empty and leaves the choice to summaryKey.
    const std::string query = toLowerUnicode(trimText(searchQuery));
    const auto parts = _cutIntoParts(order);
    const auto& items = order.items();
    OrderLaneCardSegments segments;
    segments.reserve(parts.size());
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const _CardPart& part = parts[p];
        bool hasMatch = false;
        for (std::size_t i = part.itemBegin; i < part.itemBegin + part.itemCount && !hasMatch; ++i) {
            const OrderItem& item = items[i];
            // Items no longer outstanding never mark a part, even when their name fits.
            if (!item.isOutstanding()) continue;
            // A query takes precedence: while one is typed, summaryKey is ignored. With neither,
            // no part matches.
            if (!query.empty()) {
                hasMatch = toLowerUnicode(item.displayName(settings.languageMode())).find(query) != std::string::npos;
            }
            else if (summaryKey) hasMatch = buildSummaryKeyForItem(item) == *summaryKey;
        }
        segments.push_back(std::make_shared<const OrderLaneCardSegment>(OrderLaneCardSegment{
            .orderId = order.id(),
            .itemBegin = part.itemBegin,
            .itemCount = part.itemCount,
            .isContinuation = p > 0,
            .partIndex = static_cast<int>(p),
            .hasMatch = hasMatch,
            .height = part.height,
        }));
    }
    return segments;
}

} // namespace kds
