#pragma once
// Station command messages: the outgoing commands with their channel rules,
// the receipt a received command carries, and the form in which a received
// command is handed to the order engine.
//
// Framing: every message, both ways, is one UTF-8 JSON object followed by "\n".
//
// Envelope key orders of the commands this station sends (the outbox appends
// "delivery_stream_id" and "delivery_sequence" after them):
//   "ORDER_SYNC"          type, message_id, version, timestamp, source_id, payload
//   "ORDER_RECALL"        type, message_id, version, timestamp, source_id, payload
//   "ITEM_STATUS"         type, version, timestamp, message_id, source_id, payload
//   "ITEM_FORWARD_UPDATE" type, version, message_id, timestamp, source_id, payload
// "message_id" is a fresh lower-case version-4 UUID, "version" "1.0",
// "timestamp" integer milliseconds since the epoch, "source_id" this station's
// device id or null.
//
// Payloads (keys in order):
//   "ORDER_SYNC"          "action": "bump", "order_id", "order_number"
//   "ORDER_RECALL"        "order_id"
//   "ITEM_STATUS"         "order_id", "item_id", "sync_line_id" (trimmed; only
//                         when not blank), "remaining_quantity", "is_completed"
//   "ITEM_FORWARD_UPDATE" "order", "item", "delta_quantity" (the outbox appends
//                         "forwarded_quantity")
//
// Acknowledgement: "type": "SCREEN_COMM_ACK", "version": "1.0", "timestamp",
// "source_id", "payload": {"message_id": the acknowledged id as received}.
//
// Channel rules (a command without a channel is dropped before the outbox):
//   ORDER_SYNC    prep-expo or multi-clear on: prepExpo if a prep-expo target
//                 is selected, else nothing; both off: target if the mode is
//                 multiClear and a general target is selected, else nothing.
//   ORDER_RECALL  as ORDER_SYNC, but with both off any mode except disabled.
//   ITEM_STATUS   prepExpo when the prep-expo switch is on and a prep-expo
//                 target is selected (multi-clear alone sends none).
//   ITEM_FORWARD_UPDATE  sendToNext when send-to-next is on and a
//                 send-to-next target is selected.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/async/completion.h"
#include "core/time/clock.h"
#include "data/models/settings_enums.h"

namespace kds {

inline constexpr const char* kScreenCommVersion = "1.0";
inline constexpr const char* kScreenCommAckType = "SCREEN_COMM_ACK";
inline constexpr const char* kOrderSyncType = "ORDER_SYNC";
inline constexpr const char* kOrderRecallType = "ORDER_RECALL";
inline constexpr const char* kItemStatusType = "ITEM_STATUS";
inline constexpr const char* kItemForwardUpdateType = "ITEM_FORWARD_UPDATE";
inline constexpr const char* kItemCompletedType = "ITEM_COMPLETED";
inline constexpr const char* kOrderForwardType = "ORDER_FORWARD";

// The role of the receiving station. Stored names "target", "prepExpo",
// "sendToNext"; text form "ScreenCommSendChannel.<name>".
enum class ScreenCommSendChannel { target, prepExpo, sendToNext };

std::string_view toJsonName(ScreenCommSendChannel channel);
std::optional<ScreenCommSendChannel> screenCommSendChannelFromName(std::string_view name);
std::string toDisplayString(ScreenCommSendChannel channel);

// A received command's kind.
enum class ScreenCommInboundType { itemCompleted, orderForward, itemForwardUpdate, itemStatus, orderSync, orderRecall };

// An outgoing command: its channel and the message exactly as it will be sent.
struct ScreenCommSendCommand {
    ScreenCommSendChannel channel = ScreenCommSendChannel::target;
    nlohmann::ordered_json message;
};

// What the builders decide on, taken from the link's state at the moment of sending.
struct ScreenCommOutboundContext {
    std::optional<std::string> sourceId;
    ScreenCommMode mode = ScreenCommMode::disabled;
    bool hasTargetScreen = false;
    bool hasPrepExpoTarget = false;
    bool hasSendToNextTarget = false;
    bool prepExpoEnabled = false;
    bool sendToNextEnabled = false;
    bool multiClearEnabled = false;
};

// Delivery receipt of a received command. key() is the compact JSON text of
// [sourceId, streamId]; the outbox records the last applied sequence per key,
// and the message ids of the commands it applied.
struct ScreenCommandReceipt {
    std::string sourceId;
    std::string streamId;
    std::int64_t sequence = 0;
    // The command's "message_id": a sender gives a command held back while a
    // later one went through a new number, so a copy of a command applied
    // (its acknowledgement lost) is known by this id, not by its number.
    std::optional<std::string> messageId;

    std::string key() const;
    bool operator==(const ScreenCommandReceipt&) const = default;

    // From a received envelope: "source_id" and "delivery_stream_id" non-empty
    // text, "delivery_sequence" an integer of at least 1; otherwise none.
    // "message_id" when it is non-empty text. Never fails.
    static std::optional<ScreenCommandReceipt> fromMessage(const nlohmann::ordered_json& message);
};

// A received command as handed to the order engine on one of the six inbound
// streams. `payload` is the command's payload (for order recall an object
// holding only "order_id"; for item forward update it also carries the
// envelope's "source_id"). Item forward update, item status, order sync and
// order recall also carry `forwardSavedResult`: the engine completes it with
// true once the change and the receipt are stored (commitReceivedChange does,
// at its commit) or nothing was left to do, and with false when the command
// does not apply or storing failed; the link acknowledges only after true.
// `receipt` is the command's delivery receipt, which the engine passes back
// to commitReceivedChange/processReceivedCommand.
// Item completed and order forward carry neither. Listeners receive a const
// reference: copy the handle to complete it (copies share one state). When
// every copy is dropped undecided the link counts the command as not handled.
struct ScreenCommand {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    std::optional<Completion<bool>> forwardSavedResult;
    std::optional<ScreenCommandReceipt> receipt;
};

// A fresh lower-case version-4 UUID text (36 characters).
std::string newScreenCommUuid();

// The command builders. Each gives the command with its channel, or none when
// the rules above send nothing.
class ScreenCommOutboundService {
public:
    // `newMessageId` defaults to newScreenCommUuid; tests pass a fixed sequence.
    explicit ScreenCommOutboundService(const Clock& clock, std::function<std::string()> newMessageId = {});

    std::optional<ScreenCommSendCommand> buildOrderSync(const ScreenCommOutboundContext& context,
                                                        const std::string& orderId,
                                                        const std::string& orderNumber) const;
    std::optional<ScreenCommSendCommand> buildOrderRecall(const ScreenCommOutboundContext& context,
                                                          const std::string& orderId) const;
    std::optional<ScreenCommSendCommand> buildItemStatus(const ScreenCommOutboundContext& context, bool isCompleted,
                                                         const std::string& itemId, const std::string& orderId,
                                                         std::int64_t remainingQuantity,
                                                         const std::optional<std::string>& syncLineId) const;
    std::optional<ScreenCommSendCommand> buildItemForwardUpdate(const ScreenCommOutboundContext& context,
                                                                std::int64_t deltaQuantity,
                                                                const nlohmann::ordered_json& item,
                                                                const nlohmann::ordered_json& order) const;

    // The acknowledgement of a received command's id, as sent back.
    nlohmann::ordered_json buildAck(const std::optional<std::string>& sourceId,
                                    const nlohmann::ordered_json& messageId) const;

    // Only the channel rules (exposed for the rules table).
    static std::optional<ScreenCommSendChannel> orderSyncChannel(const ScreenCommOutboundContext& context);
    static std::optional<ScreenCommSendChannel> orderRecallChannel(const ScreenCommOutboundContext& context);
    static std::optional<ScreenCommSendChannel> itemStatusChannel(const ScreenCommOutboundContext& context);
    static std::optional<ScreenCommSendChannel> itemForwardUpdateChannel(const ScreenCommOutboundContext& context);

private:
    std::int64_t _timestamp() const;
    std::string _messageId() const;

    const Clock& _clock;
    std::function<std::string()> _newMessageId;
};

} // namespace kds
