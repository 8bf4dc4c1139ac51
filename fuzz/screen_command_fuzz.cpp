// Arbitrary bytes (and deep or wide JSON made from them) as the traffic of a
// station command connection, fed to the command reader in two pieces as
// reads deliver them: every message it yields is a JSON object within the
// nesting bound, survives the copy the command handler takes and is routed
// without crashing; every line is also tried as an acknowledgement.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/utils/bounded_json.h"
#include "json_shapes.h"
#include "services/screen_comm/screen_comm_message_service.h"

namespace {

void handle(const nlohmann::ordered_json& message) {
    if (!message.is_object()) std::abort();
    if (kds::fuzz::depthOf(message) > kds::kMaxJsonDepth) std::abort();
    const nlohmann::ordered_json copy = message;
    try {
        const auto event = kds::ScreenCommMessageService::routeMessage(copy);
        if (event && event->payload) (void)event->payload->dump();
    } catch (const kds::FormatError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = kds::fuzz::shapedText(data, size) + "\n";
    const std::size_t cut = size > 0 ? data[size - 1] * text.size() / 256 : 0;
    auto first = kds::ScreenCommMessageService::parseBuffer(text.substr(0, cut));
    for (const auto& message : first.messages) handle(message);
    const auto second = kds::ScreenCommMessageService::parseBuffer(first.remainder + text.substr(cut));
    for (const auto& message : second.messages) handle(message);
    if (!second.remainder.empty()) std::abort(); // the text ends with a line feed
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
        (void)kds::ScreenCommMessageService::matchesAck(text.substr(start, end - start), "m-1");
    }
    return 0;
}
