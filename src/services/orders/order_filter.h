#pragma once
// The board's order filter: an order type, a printed type label, or neither
// (all orders). An immutable value; equal when type and label are equal.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "data/models/order.h"
#include "data/models/order_enums.h"

namespace kds {

class OrderFilter {
public:
    // The empty filter: all orders.
    OrderFilter() = default;
    OrderFilter(std::optional<OrderType> type, std::optional<std::string> label)
        : _type(type), _label(std::move(label)) {}
    static OrderFilter ofType(OrderType type) { return OrderFilter(type, std::nullopt); }
    static OrderFilter ofLabel(std::string label) { return OrderFilter(std::nullopt, std::move(label)); }
    // The order's printed type label when it has one, else its type.
    static OrderFilter forOrder(const Order& order);

    const std::optional<OrderType>& type() const { return _type; }
    const std::optional<std::string>& label() const { return _label; }
    bool isEmpty() const { return !_type && !_label; }
    // The empty filter matches every order; any other one the orders whose
    // own filter equals it.
    bool matches(const Order& order) const;

    bool operator==(const OrderFilter&) const = default;
    std::size_t hash() const;

private:
    std::optional<OrderType> _type;
    std::optional<std::string> _label;
};

// The filter choices for the orders on the board: the empty filter first,
// then the type filters present (among the orders' own filters and `current`)
// in the order dineIn, pickup, delivery, curbside, driveThru, unspecified,
// then the labelled filters present sorted by label in UTF-16 code-unit
// order (case-sensitive: "Zulu" before "alpha"). `current` is always among them.
std::vector<OrderFilter> availableTypeFilters(const std::vector<Order>& orders, const OrderFilter& current);

} // namespace kds

template <>
struct std::hash<kds::OrderFilter> {
    std::size_t operator()(const kds::OrderFilter& value) const noexcept { return value.hash(); }
};
