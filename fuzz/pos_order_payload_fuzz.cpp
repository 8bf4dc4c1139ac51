// Arbitrary bytes as a point-of-sale payload, read both as a new order and as
// an order update: each reading either fails with FormatError or yields
// records, and a new order it yields has something to cook on every line and
// writes and reads back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "services/orders/order_update_dispatch_service.h"
#include "services/pos/pos_order_reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto json = nlohmann::ordered_json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return 0;
    const auto now = kds::KdsDateTime::fromMillisSinceEpoch(1'700'000'000'000);
    try {
        const kds::Order order = kds::_parseOrder(json, now);
        // A new order never carries a line with nothing to cook.
        for (const auto& item : order.items()) {
            if (item.quantity() <= 0) std::abort();
        }
        if (kds::Order::fromJson(order.toJson()) != order) std::abort();
    } catch (const kds::FormatError&) {
    }
    try {
        (void)kds::OrderUpdateDispatchService().parse(json);
    } catch (const kds::FormatError&) {
    }
    return 0;
}
