// Arbitrary bytes as a point-of-sale order object: reading either fails with
// FormatError or yields an order whose items all have something to cook and
// whose stored form reads back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "services/pos/pos_order_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto json = nlohmann::ordered_json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return 0;
    const auto now = kds::KdsDateTime::fromMillisSinceEpoch(1'700'000'000'000);
    try {
        const auto order = kds::_parseOrder(json, now);
        for (const auto& item : order.items()) {
            if (item.quantity() <= 0) std::abort();
        }
        if (kds::Order::fromJson(order.toJson()) != order) std::abort();
    } catch (const kds::FormatError&) {
    }
    (void)kds::readSecondaryText(json);
    return 0;
}
