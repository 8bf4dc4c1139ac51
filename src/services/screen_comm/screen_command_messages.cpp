/*
 * Builds the JSON commands a station sends, decides which channel each one takes, and reads the
 * delivery identity of a received one. Each build method asks its channel rule first and returns
 * nothing when no channel applies, before an id or timestamp is taken. The channel rules depend
 * only on the context passed in. The builders write no "delivery_stream_id" or
 * "delivery_sequence"; numbering belongs to the outbox, and ScreenCommandReceipt::fromMessage
 * gives no receipt for a message without them.
 */
#include "services/screen_comm/screen_command_messages.h"

#include <QUuid>

#include "core/utils/text_normalize.h"

namespace kds {

// screenCommSendChannelFromName reads these names back, so after renaming one, text stored under
// the old name no longer resolves to a channel.
std::string_view toJsonName(ScreenCommSendChannel channel) {
    switch (channel) {
    case ScreenCommSendChannel::target: return "target";
    case ScreenCommSendChannel::prepExpo: return "prepExpo";
    case ScreenCommSendChannel::sendToNext: return "sendToNext";
    }
    // Reached only by a value outside the enumerators.
    return "target";
}

// Compares with toJsonName, so both directions agree. The match is exact: "prepExpo" is found,
// "prepexpo" is not. A new channel must be added to this list as well as to the switch above.
std::optional<ScreenCommSendChannel> screenCommSendChannelFromName(std::string_view name) {
    for (auto channel : {ScreenCommSendChannel::target, ScreenCommSendChannel::prepExpo,
                         ScreenCommSendChannel::sendToNext}) {
        if (toJsonName(channel) == name) return channel;
    }
    return std::nullopt;
}

// Used in log lines, for example "ScreenCommSendChannel.prepExpo"; screenCommSendChannelFromName
// does not accept this form.
std::string toDisplayString(ScreenCommSendChannel channel) {
    return "ScreenCommSendChannel." + std::string(toJsonName(channel));
}

// The JSON quoting keeps the two parts apart: "a,b" with "c" gives ["a,b","c"], while "a" with
// "b,c" gives ["a","b,c"]; a plain join with commas would make them equal. The outbox stores its
// receipt state under this text, so another format would no longer find the existing entries.
std::string ScreenCommandReceipt::key() const { return nlohmann::ordered_json::array({sourceId, streamId}).dump(); }

// Gives no receipt unless sender, stream and a usable sequence are all present. commitReceived
// then runs just the persist step, and hasReceived is false for such a command.
std::optional<ScreenCommandReceipt> ScreenCommandReceipt::fromMessage(const nlohmann::ordered_json& message) {
    if (!message.is_object()) return std::nullopt;
    // Missing, not a string and empty all count as absent. A text of spaces is kept as it is.
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto it = message.find(key);
        if (it == message.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
        return it->get<std::string>();
    };
    auto source = text("source_id");
    auto stream = text("delivery_stream_id");
    const auto it = message.find("delivery_sequence");
    if (!source || !stream || it == message.end()) return std::nullopt;
    // Only a JSON integer counts; 2.0 or "2" is no delivery number.
    std::int64_t sequence = 0;
    // This test must come first, because is_number_integer() is also true for unsigned values.
    // Taken as signed, 9223372036854775808 would not fit and would turn negative; here it is
    // rejected by the range check.
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        sequence = static_cast<std::int64_t>(u);
    } else if (it->is_number_integer()) {
        sequence = it->get<std::int64_t>();
    } else {
        return std::nullopt;
    }
    // Delivery numbers start at 1, so 0 and negative values give no receipt.
    if (sequence < 1) return std::nullopt;
    // The message id is optional: without it the receipt is still valid, but a repeat can be
    // recognised by its number only.
    return ScreenCommandReceipt{std::move(*source), std::move(*stream), sequence, text("message_id")};
}

// Gives 36 characters, hyphens included, in lower case and without braces.
std::string newScreenCommUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString(); }

// An empty function selects random UUIDs; passing one gives control over the ids, for example to
// make them predictable.
ScreenCommOutboundService::ScreenCommOutboundService(const Clock& clock, std::function<std::string()> newMessageId)
    : _clock(clock), _newMessageId(newMessageId ? std::move(newMessageId) : newScreenCommUuid) {}

std::int64_t ScreenCommOutboundService::_timestamp() const { return _clock.now().millisSinceEpoch(); }

std::string ScreenCommOutboundService::_messageId() const { return _newMessageId(); }

namespace {
// An unknown sender is written as null instead of leaving the key out. fromMessage accepts only
// text there, so the receiver gets no receipt from such a command.
nlohmann::ordered_json sourceJson(const ScreenCommOutboundContext& context) {
    return context.sourceId ? nlohmann::ordered_json(*context.sourceId) : nlohmann::ordered_json(nullptr);
}

// ORDER_SYNC and ORDER_RECALL share their first rule: with either switch on
// only the prep-expo target receives them.
std::optional<ScreenCommSendChannel> syncFamilyChannel(const ScreenCommOutboundContext& c, bool modeAllows) {
    if (c.prepExpoEnabled || c.multiClearEnabled) {
        if (c.hasPrepExpoTarget) return ScreenCommSendChannel::prepExpo;
        // There is no fallback to the target screen: with a switch on and no prep-expo target,
        // nothing is sent. The mode is not consulted in this branch either.
        return std::nullopt;
    }
    if (modeAllows && c.hasTargetScreen) return ScreenCommSendChannel::target;
    return std::nullopt;
}
} // namespace

// Narrower than orderRecallChannel when both switches are off: in a mode that is neither
// multiClear nor disabled, a station with a target screen sends recalls to it but no syncs.
std::optional<ScreenCommSendChannel> ScreenCommOutboundService::orderSyncChannel(const ScreenCommOutboundContext& c) {
    return syncFamilyChannel(c, c.mode == ScreenCommMode::multiClear);
}

std::optional<ScreenCommSendChannel> ScreenCommOutboundService::orderRecallChannel(const ScreenCommOutboundContext& c) {
    return syncFamilyChannel(c, c.mode != ScreenCommMode::disabled);
}

// multiClearEnabled alone is not enough here, unlike for syncs and recalls, and there is no other
// channel to fall back to.
std::optional<ScreenCommSendChannel> ScreenCommOutboundService::itemStatusChannel(const ScreenCommOutboundContext& c) {
    if (c.prepExpoEnabled && c.hasPrepExpoTarget) return ScreenCommSendChannel::prepExpo;
    return std::nullopt;
}

// Depends on neither the mode nor the other two switches, so forwarding can be active beside any
// of the other channels.
std::optional<ScreenCommSendChannel> ScreenCommOutboundService::itemForwardUpdateChannel(
    const ScreenCommOutboundContext& c) {
    if (c.sendToNextEnabled && c.hasSendToNextTarget) return ScreenCommSendChannel::sendToNext;
    return std::nullopt;
}

// The action is fixed to "bump"; nothing in the context changes it.
std::optional<ScreenCommSendCommand> ScreenCommOutboundService::buildOrderSync(const ScreenCommOutboundContext& context,
                                                                               const std::string& orderId,
                                                                               const std::string& orderNumber) const {
    const auto channel = orderSyncChannel(context);
    if (!channel) return std::nullopt;
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["action"] = "bump";
    payload["order_id"] = orderId;
    payload["order_number"] = orderNumber;
    // ordered_json writes keys in the order they are first assigned, so moving these lines changes
    // the text that is sent and stored.
    nlohmann::ordered_json message = nlohmann::ordered_json::object();
    message["type"] = kOrderSyncType;
    message["message_id"] = _messageId();
    message["version"] = kScreenCommVersion;
    message["timestamp"] = _timestamp();
    message["source_id"] = sourceJson(context);
    message["payload"] = std::move(payload);
    return ScreenCommSendCommand{*channel, std::move(message)};
}

// The payload names the order by its id alone, without the order number that a sync carries.
std::optional<ScreenCommSendCommand> ScreenCommOutboundService::buildOrderRecall(
    const ScreenCommOutboundContext& context, const std::string& orderId) const {
    const auto channel = orderRecallChannel(context);
    if (!channel) return std::nullopt;
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["order_id"] = orderId;
    nlohmann::ordered_json message = nlohmann::ordered_json::object();
    message["type"] = kOrderRecallType;
    message["message_id"] = _messageId();
    message["version"] = kScreenCommVersion;
    message["timestamp"] = _timestamp();
    message["source_id"] = sourceJson(context);
    message["payload"] = std::move(payload);
    return ScreenCommSendCommand{*channel, std::move(message)};
}

// The quantity and the completed flag are passed on as given: neither is derived from the other,
// and the quantity is not checked for range.
std::optional<ScreenCommSendCommand> ScreenCommOutboundService::buildItemStatus(
    const ScreenCommOutboundContext& context, bool isCompleted, const std::string& itemId, const std::string& orderId,
    std::int64_t remainingQuantity, const std::optional<std::string>& syncLineId) const {
    const auto channel = itemStatusChannel(context);
    if (!channel) return std::nullopt;
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["order_id"] = orderId;
    payload["item_id"] = itemId;
    // "  L1 " is sent as "L1". A line id that is absent or blank leaves the key out, so a receiver
    // does not meet an empty one.
    if (syncLineId) {
        const auto trimmed = trimText(*syncLineId);
        if (!trimmed.empty()) payload["sync_line_id"] = std::string(trimmed);
    }
    payload["remaining_quantity"] = remainingQuantity;
    payload["is_completed"] = isCompleted;
    nlohmann::ordered_json message = nlohmann::ordered_json::object();
    message["type"] = kItemStatusType;
    message["version"] = kScreenCommVersion;
    message["timestamp"] = _timestamp();
    message["message_id"] = _messageId();
    message["source_id"] = sourceJson(context);
    message["payload"] = std::move(payload);
    return ScreenCommSendCommand{*channel, std::move(message)};
}

// Order and item are embedded whole. The outbox takes payload.order.id and payload.item.id from
// them for its forwarding key, so both need their "id". The quantity is the change made by this
// one command; the running total is kept in the outbox.
std::optional<ScreenCommSendCommand> ScreenCommOutboundService::buildItemForwardUpdate(
    const ScreenCommOutboundContext& context, std::int64_t deltaQuantity, const nlohmann::ordered_json& item,
    const nlohmann::ordered_json& order) const {
    const auto channel = itemForwardUpdateChannel(context);
    if (!channel) return std::nullopt;
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["order"] = order;
    payload["item"] = item;
    payload["delta_quantity"] = deltaQuantity;
    nlohmann::ordered_json message = nlohmann::ordered_json::object();
    message["type"] = kItemForwardUpdateType;
    message["version"] = kScreenCommVersion;
    message["message_id"] = _messageId();
    message["timestamp"] = _timestamp();
    message["source_id"] = sourceJson(context);
    message["payload"] = std::move(payload);
    return ScreenCommSendCommand{*channel, std::move(message)};
}

// The acknowledged id goes inside the payload, with whatever JSON type the caller passes. The
// acknowledgement has no "message_id" at its top level, so it does not ask for an acknowledgement
// in turn. No channel is chosen, because it answers a received command and is not routed by the
// context.
nlohmann::ordered_json ScreenCommOutboundService::buildAck(const std::optional<std::string>& sourceId,
                                                           const nlohmann::ordered_json& messageId) const {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["message_id"] = messageId;
    nlohmann::ordered_json ack = nlohmann::ordered_json::object();
    ack["type"] = kScreenCommAckType;
    ack["version"] = kScreenCommVersion;
    ack["timestamp"] = _timestamp();
    ack["source_id"] = sourceId ? nlohmann::ordered_json(*sourceId) : nlohmann::ordered_json(nullptr);
    ack["payload"] = std::move(payload);
    return ack;
}

} // namespace kds
