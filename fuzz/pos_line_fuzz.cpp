// Arbitrary bytes (and deep or wide JSON made from them) as the lines a point
// of sale sends: each line is read with the bounded reader, marked with its
// sender as the line server does, copied as the message stream does, and read
// as a new order and as an order update. A value that is let through is never
// nested past the bound, and no step may crash on what the reader accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/utils/bounded_json.h"
#include "json_shapes.h"
#include "services/orders/order_update_dispatch_service.h"
#include "services/pos/pos_order_reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return 0;
}

namespace {

void readLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    bool tooDeep = false;
    auto message = kds::parseBoundedJson<nlohmann::ordered_json>(line, &tooDeep);
    if (tooDeep && !message.is_discarded()) std::abort();
    if (message.is_discarded() || !message.is_object()) return;
    if (kds::fuzz::depthOf(message) > kds::kMaxJsonDepth) std::abort();
    message["_clientAddress"] = "127.0.0.1";
    message["_clientPort"] = 9102;
    const nlohmann::ordered_json delivered = message;
    (void)delivered.dump();
    const auto now = kds::KdsDateTime::fromMillisSinceEpoch(1'700'000'000'000);
    const auto payload = delivered.find("payload");
    if (payload == delivered.end() || !payload->is_object()) return;
    try {
        const auto order = payload->find("order");
        (void)kds::_parseOrder(order != payload->end() ? *order : *payload, now);
    } catch (const kds::FormatError&) {
    }
    try {
        (void)kds::OrderUpdateDispatchService().parse(*payload);
    } catch (const kds::FormatError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = kds::fuzz::shapedText(data, size);
    std::size_t start = 0;
    for (;;) {
        const auto newline = text.find('\n', start);
        readLine(std::string_view(text).substr(start, newline == std::string::npos ? std::string::npos : newline - start));
        if (newline == std::string::npos) break;
        start = newline + 1;
    }
    return 0;
}
