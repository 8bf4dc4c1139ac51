#pragma once
// Reading received station traffic: splitting the text of a connection into
// message objects, routing a message to its inbound kind, and recognising the
// acknowledgement of a sent command. Stateless.
//
// Parsing: split at every "\n"; each complete line is trimmed, empty lines are
// skipped, and a line that is not valid JSON (nested too deep counts as not
// valid, and is counted in `tooDeep`) or not a JSON object is dropped (and
// counted in `unreadable`).
// The text after the last "\n" is the remainder, kept for the next piece.
//
// Routing by "type" ("type" must be text or absent, "payload" an object or
// absent; other types fail with FormatError):
//   "ITEM_COMPLETED", "ORDER_FORWARD", "ITEM_STATUS", "ORDER_SYNC": the payload
//   "ITEM_FORWARD_UPDATE": a copy of the payload with "source_id" set to the
//       envelope's "source_id" (which must then be text) when it has one
//   "ORDER_RECALL": the payload's "order_id", which must be text
// Without a payload (or, for ORDER_RECALL, without "order_id"), or for any
// other type, there is no event.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/screen_comm/screen_command_messages.h"

namespace kds {

struct ScreenCommInboundEvent {
    ScreenCommInboundType type = ScreenCommInboundType::itemCompleted;
    // None for orderRecall.
    std::optional<nlohmann::ordered_json> payload;
    // Set for orderRecall only.
    std::optional<std::string> orderId;
};

struct ScreenCommParseResult {
    std::vector<nlohmann::ordered_json> messages;
    std::string remainder;
    std::size_t tooDeep = 0;
    std::size_t unreadable = 0; // not JSON, or not an object; not nested too deep
};

class ScreenCommMessageService {
public:
    static ScreenCommParseResult parseBuffer(const std::string& text);
    static std::optional<ScreenCommInboundEvent> routeMessage(const nlohmann::ordered_json& message);
    // True when `line` is a "SCREEN_COMM_ACK" for `messageId` (compared after
    // trimming the sent id): the payload's "message_id" when the payload holds
    // one, else the envelope's own "message_id".
    static bool matchesAck(const std::string& line, const std::string& messageId);
};

} // namespace kds
