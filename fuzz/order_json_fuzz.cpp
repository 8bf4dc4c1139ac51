// Arbitrary bytes as an order document: reading either fails with
// FormatError or yields an order that writes and reads back equal. The
// one-field read of a stored record ("completedAt", for retention) agrees
// with the whole parse on every text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/utils/bounded_json.h"
#include "data/models/order.h"

// Local dates go through a zone with daylight-saving changes.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return 0;
}

namespace {
void checkOneFieldRead(std::string_view text) {
    const auto whole = kds::parseBoundedJson(text);
    std::optional<nlohmann::ordered_json> field;
    const bool reads = kds::readTopLevelField(text, "completedAt", field);
    if (reads != (!whole.is_discarded() && whole.is_object())) std::abort();
    if (!reads) return;
    const auto found = whole.find("completedAt");
    if (field.has_value() != (found != whole.end())) std::abort();
    if (!field) return;
    if (field->type() != found->type()) std::abort();
    if (found->is_structured() ? !field->empty() : *field != *found) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkOneFieldRead(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto json = nlohmann::ordered_json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return 0;
    std::optional<kds::Order> order;
    try {
        order = kds::Order::fromJson(json);
    } catch (const kds::FormatError&) {
        return 0;
    }
    const std::string written = order->toJson().dump();
    const kds::Order back = kds::Order::fromJson(nlohmann::ordered_json::parse(written));
    if (!(back == *order) || back.hash() != order->hash() || back.toJson().dump() != written) std::abort();
    (void)order->toString();
    (void)order->typeDisplay();
    (void)order->displayOrderNumber();
    (void)order->getState(kds::KdsDateTime::fromMicrosSinceEpoch(0), 15, 10);
    for (const auto& item : order->items()) {
        (void)item.displayName(kds::LanguageMode::secondary);
        for (const auto& m : item.modifiers()) (void)m.displayType();
    }
    return 0;
}
