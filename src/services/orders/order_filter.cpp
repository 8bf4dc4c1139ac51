/*
 * Reduces an order to one filter value, its printed label when it has one and its type otherwise.
 * Matching and the list of choices both go through that reduction, so an order's own choice also
 * matches it.
 */
#include "services/orders/order_filter.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "core/utils/unicode_text.h"

namespace kds {

OrderFilter OrderFilter::forOrder(const Order& order) {
    if (auto label = order.cloverTypeLabel()) return ofLabel(*label);
    return ofType(order.type());
}

// An order with a printed label is not matched by the filter of its plain type, since its own
// filter holds the label alone.
bool OrderFilter::matches(const Order& order) const { return isEmpty() || forOrder(order) == *this; }

// Uses just the fields that equality compares, so equal filters hash alike and the set below keeps
// one of them.
std::size_t OrderFilter::hash() const {
    const std::size_t typeHash = _type ? std::hash<int>{}(static_cast<int>(*_type)) + 1 : 0;
    const std::size_t labelHash = _label ? std::hash<std::string>{}(*_label) : 0x9e3779b9u;
    return typeHash * 31 + labelHash;
}

std::vector<OrderFilter> availableTypeFilters(const std::vector<Order>& orders, const OrderFilter& current) {
    std::unordered_set<OrderFilter> present;
    for (const Order& order : orders) present.insert(OrderFilter::forOrder(order));
    // Keeps the current choice in the list after its last order has left. An empty one adds
    // nothing twice: it has no label and equals no type filter.
    present.insert(current);

    std::vector<OrderFilter> labelled;
    for (const OrderFilter& filter : present) {
        if (filter.label()) labelled.push_back(filter);
    }
    // Label filters all carry a label; a type breaks ties so the order is fixed.
    std::sort(labelled.begin(), labelled.end(), [](const OrderFilter& a, const OrderFilter& b) {
        if (*a.label() != *b.label()) return utf16Less(*a.label(), *b.label());
        const int typeA = a.type() ? static_cast<int>(*a.type()) : -1;
        const int typeB = b.type() ? static_cast<int>(*b.type()) : -1;
        return typeA < typeB;
    });

    std::vector<OrderFilter> result{OrderFilter()};
    for (OrderType type : {OrderType::dineIn, OrderType::pickup, OrderType::delivery, OrderType::curbside,
                           OrderType::driveThru, OrderType::unspecified}) {
        if (present.count(OrderFilter::ofType(type))) result.push_back(OrderFilter::ofType(type));
    }
    result.insert(result.end(), labelled.begin(), labelled.end());
    return result;
}

} // namespace kds
