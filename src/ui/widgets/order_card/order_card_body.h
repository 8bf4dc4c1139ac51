#pragma once
// Which body an order card draws; the card and its measuring both ask here so
// that what is measured is what is drawn.
#include "data/models/order.h"

namespace kds {

enum class OrderCardBody { items, printedText, printedImage };

// printedText when the order has printed text and no items, else printedImage
// when it carries a printed image, else items. Empty texts count as not set.
OrderCardBody orderCardBodyOf(const Order& order);

} // namespace kds
