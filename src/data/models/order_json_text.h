#pragma once
// The stored text of an order written directly, without building its JSON
// value first: byte for byte what order.toJson().dump() gives (same keys,
// order, escapes and number forms). Building the value costs an allocation
// per field, and the durable ticket intake writes one order per ticket.
#include <string>

#include "data/models/order.h"

namespace kds {

// Text that is not valid UTF-8 is left to toJson().dump(), so it fails with
// that function's own error. The last text made is kept with its record (per
// thread): an order is measured against its limits and then stored, and the
// store takes the same text without encoding the order again.
std::string orderJsonText(const Order& order);

} // namespace kds
