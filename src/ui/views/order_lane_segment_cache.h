#pragma once
// Per-lane cache of cut card segments. Each order's segments are kept with a
// fingerprint of the order's layout-relevant fields; the key's other fields
// are the measuring conditions, and any change of those measures every order
// again. Fingerprints are process-local and never stored.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/models/modifier.h"
#include "data/models/order.h"
#include "data/models/order_item.h"
#include "ui/widgets/order_card/order_lane_card_segment.h"

namespace kds {

std::uint64_t orderLaneSegmentFingerprint(const Order& order);

struct OrderLaneSegmentCacheKey {
    std::vector<std::uint64_t> orderFingerprints;
    double cardWidth = 260;
    double maxHeight = 0;
    std::string languageMode;
    bool showAllItemNotesBlock = false;
    std::optional<std::string> summaryKey;
    std::string searchQuery;
    double textScale = 1.0;
    std::string textDirection;
    std::string appLanguage;

    bool operator==(const OrderLaneSegmentCacheKey&) const = default;
    std::size_t hash() const;
    // Every field but orderFingerprints.
    bool hasSameLayoutAs(const OrderLaneSegmentCacheKey& other) const;
};

class OrderLaneSegmentCache {
public:
    using BuildSegments = std::function<OrderLaneCardSegments(const Order&)>;

    // All segments of the lane's orders in lane order, each order's in part
    // order; buildSegments runs only for orders that are new or changed, or
    // for all when the conditions changed. Without a fingerprint in the key
    // (orderFingerprints shorter than orders), an order that is a copy of the
    // record its entry was cut from is taken as unchanged and is not even
    // fingerprinted; any other is fingerprinted and compared.
    OrderLaneCardSegments resolveByOrder(const BuildSegments& buildSegments, const OrderLaneSegmentCacheKey& key,
                                         const std::vector<Order>& orders);

    std::size_t entryCount() const { return _entries.size(); }

private:
    struct _OrderSegmentsCacheEntry {
        std::uint64_t fingerprint = 0;
        // The record last seen with this fingerprint.
        Order source;
        OrderLaneCardSegments segments;
    };

    std::optional<OrderLaneSegmentCacheKey> _lastKey;
    std::unordered_map<std::string, _OrderSegmentsCacheEntry> _entries;
};

} // namespace kds

template <>
struct std::hash<kds::OrderLaneSegmentCacheKey> {
    std::size_t operator()(const kds::OrderLaneSegmentCacheKey& value) const noexcept { return value.hash(); }
};
