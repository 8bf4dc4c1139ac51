/*
 * Decides order by order whether segments cut earlier can be used again. The fields that shape a
 * card are folded bottom up into one number: modifiers and notes into their item, items into their
 * order. resolveByOrder compares that number with the one stored under the order's id, then copies
 * the stored segments out or has the order cut again. A field that begins to affect the cut must
 * also enter these hashes, or old segments stay in use.
 */
#include "ui/views/order_lane_segment_cache.h"

#include <string_view>
#include <unordered_set>

#include "core/utils/hash_combine.h"

namespace kds {

namespace {

// The length goes in ahead of the elements, so a longer list feeds a different sequence even when
// its extra elements hash to 0.
template <typename T, typename F>
std::size_t listHash(const std::vector<T>& values, F&& fingerprint) {
    std::size_t seed = 0;
    hashMix(seed, values.size());
    for (const T& v : values) hashMix(seed, static_cast<std::size_t>(fingerprint(v)));
    return seed;
}

std::uint64_t _modifierSegmentFingerprint(const Modifier& m) {
    std::size_t seed = 0;
    hashCombine(seed, m.id());
    hashCombine(seed, m.text());
    hashCombine(seed, m.textSecondary());
    hashCombine(seed, m.quantity());
    hashCombine(seed, m.type());
    // The display type is a function of type, text and inferTypeFromText;
    // hashing the flag instead of inferring the type on every pass keeps the
    // fingerprint cheap and changes it whenever the display type changes.
    hashCombine(seed, m.inferTypeFromText());
    return seed;
}

// Modifiers and notes are hashed as two lists, so a text that moves from one to the other changes
// the values mixed in. Line flashes are left out: a flash alone cuts nothing again.
std::uint64_t _itemSegmentFingerprint(const OrderItem& item) {
    std::size_t seed = 0;
    hashCombine(seed, item.id());
    hashCombine(seed, item.syncLineId());
    hashCombine(seed, item.name());
    hashCombine(seed, item.nameSecondary());
    hashCombine(seed, item.quantity());
    hashCombine(seed, item.remainingQuantity());
    hashCombine(seed, item.isCompleted());
    hashCombine(seed, item.isVoided());
    hashCombine(seed, item.isTakeout());
    hashCombine(seed, item.comboParentId());
    hashCombine(seed, item.comboParentName());
    hashMix(seed, listHash(item.modifiers(), _modifierSegmentFingerprint));
    hashMix(seed, listHash(item.notes(), _modifierSegmentFingerprint));
    return seed;
}

} // namespace

std::uint64_t orderLaneSegmentFingerprint(const Order& order) {
    std::size_t seed = 0;
    hashCombine(seed, order.id());
    hashCombine(seed, order.orderNumber());
    hashCombine(seed, order.type());
    hashCombine(seed, order.printedTypeLabel());
    hashCombine(seed, order.notes());
    hashCombine(seed, order.isReprint());
    hashCombine(seed, order.isPriority());
    hashCombine(seed, order.isAddOn());
    hashCombine(seed, order.addOnSequence());
    hashCombine(seed, order.cancelState());
    hashCombine(seed, order.tableNumber());
    hashCombine(seed, order.customerName());
    hashCombine(seed, order.serverName());
    hashCombine(seed, order.orderSource());
    hashCombine(seed, order.serviceMode());
    hashCombine(seed, order.printedText());
    // Only the image's length is mixed in, which spares hashing the whole base64 text; without an
    // image the optional stays empty instead of holding 0.
    std::optional<std::size_t> imageLength;
    if (order.printedImageBase64()) imageLength = order.printedImageBase64()->size();
    hashCombine(seed, imageLength);
    hashMix(seed, listHash(order.items(), _itemSegmentFingerprint));
    return seed;
}

std::size_t OrderLaneSegmentCacheKey::hash() const {
    std::size_t seed = 0;
    hashMix(seed, listHash(orderFingerprints, [](std::uint64_t v) { return v; }));
    hashCombine(seed, cardWidth);
    hashCombine(seed, maxHeight);
    hashCombine(seed, languageMode);
    hashCombine(seed, showAllItemNotesBlock);
    hashCombine(seed, summaryKey);
    hashCombine(seed, searchQuery);
    hashCombine(seed, textScale);
    hashCombine(seed, textDirection);
    hashCombine(seed, appLanguage);
    return seed;
}

// Written out by hand: a new layout field has to be added here too, or changing it would not empty
// the cache. Sizes compare exactly, so 260 against 260.5 is a change.
bool OrderLaneSegmentCacheKey::hasSameLayoutAs(const OrderLaneSegmentCacheKey& other) const {
    return cardWidth == other.cardWidth && maxHeight == other.maxHeight && languageMode == other.languageMode &&
           showAllItemNotesBlock == other.showAllItemNotesBlock && summaryKey == other.summaryKey &&
           searchQuery == other.searchQuery && textScale == other.textScale &&
           textDirection == other.textDirection && appLanguage == other.appLanguage;
}

OrderLaneCardSegments OrderLaneSegmentCache::resolveByOrder(const BuildSegments& buildSegments,
                                                            const OrderLaneSegmentCacheKey& key,
                                                            const std::vector<Order>& orders) {
    if (!_lastKey || !_lastKey->hasSameLayoutAs(key)) _entries.clear();
    OrderLaneCardSegments result;
    for (std::size_t i = 0; i < orders.size(); ++i) {
        const Order& order = orders[i];
        auto found = _entries.find(order.id());
        // A copy of the very record the entry was cut from needs no fingerprint.
        const bool given = i < key.orderFingerprints.size();
        if (found != _entries.end() && !given && found->second.source.sharesFieldsWith(order)) {
            result.insert(result.end(), found->second.segments.begin(), found->second.segments.end());
            continue;
        }
        // With two fingerprints for three orders, the first two orders use theirs; the third is
        // hashed here unless the record check above already settled it.
        const std::uint64_t fingerprint = given ? key.orderFingerprints[i] : orderLaneSegmentFingerprint(order);
        if (found == _entries.end() || found->second.fingerprint != fingerprint) {
            // The order is cut before the map is touched, so a throwing buildSegments leaves the
            // old entry in place. found must be set again: it was end() for a new order, and
            // inserting may rehash.
            _OrderSegmentsCacheEntry entry{fingerprint, order, buildSegments(order)};
            found = _entries.insert_or_assign(order.id(), std::move(entry)).first;
        } else {
            // Equal content in another record: the segments stay, and keeping this record lets its
            // copies pass the sharesFieldsWith check next time.
            found->second.source = order;
        }
        result.insert(result.end(), found->second.segments.begin(), found->second.segments.end());
    }
    // Every order has its entry now: more entries than orders means some
    // order left the lane. Its entry goes; the lookup above never hands an
    // entry to another order, so this is only about memory.
    if (_entries.size() > orders.size()) {
        // Holds views, not copies, so the ids must stay alive until erase_if is done. With entries
        // A, B, C and orders A, C, entry B goes.
        std::unordered_set<std::string_view> present;
        present.reserve(orders.size());
        for (const Order& order : orders) present.insert(order.id());
        std::erase_if(_entries, [&](const auto& entry) { return !present.contains(entry.first); });
    }
    _lastKey = key;
    return result;
}

} // namespace kds
