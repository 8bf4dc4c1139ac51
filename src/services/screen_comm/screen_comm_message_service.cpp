/*
 * Turns raw connection text into commands in two steps that the caller joins: parseBuffer cuts out
 * whole JSON objects, and routeMessage takes one such object and yields a typed event, nothing, or
 * a FormatError. Bad lines are only counted while splitting, so one of them does not cost the
 * messages around it, whereas a field of the wrong type throws while routing. matchesAck stands
 * apart from that path: it parses a single line itself and answers false for malformed input
 * instead of throwing. Nothing is kept between calls, so an unfinished line survives only if the
 * caller puts the remainder in front of the next piece.
 */
#include "services/screen_comm/screen_comm_message_service.h"

#include "core/errors.h"
#include "core/utils/bounded_json.h"
#include "core/utils/text_normalize.h"

namespace kds {

ScreenCommParseResult ScreenCommMessageService::parseBuffer(const std::string& text) {
    ScreenCommParseResult result;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) break;
        const auto line = trimText(std::string_view(text).substr(start, end - start));
        // Moves on before the line is judged, so the `continue` for a blank line cannot find the
        // same "\n" again and loop forever.
        start = end + 1;
        if (line.empty()) continue;
        bool tooDeep = false;
        auto json = parseBoundedJson<nlohmann::ordered_json>(line, &tooDeep);
        if (json.is_object()) {
            result.messages.push_back(std::move(json));
        } else if (tooDeep) {
            ++result.tooDeep;
        } else {
            ++result.unreadable;
        }
    }
    // With "{}\n{\"a\"" this leaves one message and the remainder "{\"a\"". When the text ends in
    // "\n", start equals its size, which substr accepts, giving an empty remainder.
    result.remainder = text.substr(start);
    return result;
}

std::optional<ScreenCommInboundEvent> ScreenCommMessageService::routeMessage(const nlohmann::ordered_json& message) {
    if (!message.is_object()) throw FormatError("Screen command must be an object");
    std::string type;
    if (const auto it = message.find("type"); it != message.end()) {
        if (!it->is_string()) throw FormatError("Screen command \"type\" must be text");
        type = it->get<std::string>();
    }
    // Points into `message` and copies nothing; the payload is copied only once an event is built.
    // Its shape is checked before the type is compared, so a payload that is not an object throws
    // even for an unknown type.
    const nlohmann::ordered_json* payload = nullptr;
    if (const auto it = message.find("payload"); it != message.end()) {
        if (!it->is_object()) throw FormatError("Screen command \"payload\" must be an object");
        payload = &*it;
    }
    const auto plain = [&](ScreenCommInboundType kind) -> std::optional<ScreenCommInboundEvent> {
        if (!payload) return std::nullopt;
        return ScreenCommInboundEvent{kind, *payload, std::nullopt};
    };
    if (type == kItemCompletedType) return plain(ScreenCommInboundType::itemCompleted);
    if (type == kOrderForwardType) return plain(ScreenCommInboundType::orderForward);
    if (type == kItemStatusType) return plain(ScreenCommInboundType::itemStatus);
    if (type == kOrderSyncType) return plain(ScreenCommInboundType::orderSync);
    if (type == kItemForwardUpdateType) {
        if (!payload) return std::nullopt;
        auto copy = *payload;
        // A null "source_id" counts as absent, so one already in the payload stays.
        if (const auto it = message.find("source_id"); it != message.end() && !it->is_null()) {
            if (!it->is_string()) throw FormatError("Screen command \"source_id\" must be text");
            copy["source_id"] = *it; // replaces in place, or appends
        }
        return ScreenCommInboundEvent{ScreenCommInboundType::itemForwardUpdate, std::move(copy), std::nullopt};
    }
    if (type == kOrderRecallType) {
        if (!payload) return std::nullopt;
        const auto it = payload->find("order_id");
        // Missing and null both mean no event; a number, say 7, throws below.
        if (it == payload->end() || it->is_null()) return std::nullopt;
        if (!it->is_string()) throw FormatError("Screen command \"order_id\" must be text");
        return ScreenCommInboundEvent{ScreenCommInboundType::orderRecall, std::nullopt, it->get<std::string>()};
    }
    return std::nullopt;
}

bool ScreenCommMessageService::matchesAck(const std::string& line, const std::string& messageId) {
    const auto json = parseBoundedJson<nlohmann::ordered_json>(line);
    if (!json.is_object()) return false;
    const auto type = json.find("type");
    if (type == json.end() || !type->is_string() || type->get_ref<const std::string&>() != kScreenCommAckType) {
        return false;
    }
    const nlohmann::ordered_json* acknowledged = nullptr;
    if (const auto payload = json.find("payload"); payload != json.end()) {
        if (!payload->is_object()) return false;
        // An id found here wins whatever its type: with 7 in the payload and the right text in the
        // envelope, the answer is still false.
        if (const auto id = payload->find("message_id"); id != payload->end()) acknowledged = &*id;
    }
    if (!acknowledged) {
        if (const auto id = json.find("message_id"); id != json.end()) acknowledged = &*id;
    }
    // Only the sent id is trimmed, so a received id with spaces around it does not match.
    return acknowledged && acknowledged->is_string() &&
           acknowledged->get_ref<const std::string&>() == trimText(messageId);
}

} // namespace kds
