#pragma once
// What the point-of-sale link hands to the order engine, and the small records
// it publishes about the station.
//
// Hand-over records: a value plus a one-shot completion handle created with
// the record. The link publishes a copy (copies share the handle), then waits
// on completion(); it acknowledges the message to the point of sale only after
// the handle completed without error.
//
// messageId: the id of the message the record came from, when it has one the
// link remembers (not blank). The engine stores it with the record's effect.
//
// processWith(handler) is the engine's side: it does nothing when the handle
// is already decided; otherwise it runs the handler once on the value, waits
// for it, and completes the handle, or fails it with the handler's error
// (thrown at the call or while running). Only the first decision counts, so
// with several listeners the first to finish decides. processWith never
// raises. It copies the value and the handle before it starts, so it may be
// called on the record a stream listener receives by reference and that dies
// right after the listener returns.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/async/completion.h"
#include "core/async/task.h"
#include "data/models/order.h"

namespace kds {

// A new order from the point of sale ("ORDER_NEW").
class PosInboundOrder {
public:
    using Handler = std::function<Task<>(const Order&)>;

    explicit PosInboundOrder(Order order, std::optional<std::string> messageId = std::nullopt)
        : _messageId(std::move(messageId)), _order(std::move(order)) {}

    const Order& order() const { return _order; }
    const Completion<>& completion() const { return _completion; }
    const std::optional<std::string>& messageId() const { return _messageId; }

    Task<> processWith(Handler handler) const;

private:
    std::optional<std::string> _messageId;
    Order _order;
    Completion<> _completion;
};

// An order update ("ORDER_UPDATE"): the message's payload object as received.
class PosInboundOrderUpdate {
public:
    using Handler = std::function<Task<>(const nlohmann::ordered_json&)>;

    explicit PosInboundOrderUpdate(nlohmann::ordered_json payload, std::optional<std::string> messageId = std::nullopt)
        : _messageId(std::move(messageId)), _payload(std::move(payload)) {}

    const nlohmann::ordered_json& payload() const { return _payload; }
    const Completion<>& completion() const { return _completion; }
    const std::optional<std::string>& messageId() const { return _messageId; }

    Task<> processWith(Handler handler) const;

private:
    std::optional<std::string> _messageId;
    nlohmann::ordered_json _payload;
    Completion<> _completion;
};

// An order void ("ORDER_VOID"): the payload's "order_id" exactly as received,
// not trimmed.
class PosInboundOrderVoid {
public:
    using Handler = std::function<Task<>(const std::string&)>;

    explicit PosInboundOrderVoid(std::string orderId, std::optional<std::string> messageId = std::nullopt)
        : _messageId(std::move(messageId)), _orderId(std::move(orderId)) {}

    const std::string& orderId() const { return _orderId; }
    const Completion<>& completion() const { return _completion; }
    const std::optional<std::string>& messageId() const { return _messageId; }

    Task<> processWith(Handler handler) const;

private:
    std::optional<std::string> _messageId;
    std::string _orderId;
    Completion<> _completion;
};

// A station identity the point of sale assigned and the link adopted. Both
// texts trimmed and non-empty.
struct StationIdentityUpdate {
    std::string stationId;
    std::string stationName;

    bool operator==(const StationIdentityUpdate&) const = default;
};

// The result of a verified update bootstrap: the back end's base address the
// exchange used and the access token received (trimmed, non-empty).
struct KdsUpdateBootstrapSync {
    std::string backendBaseUrl;
    std::string updateDeviceToken;

    bool operator==(const KdsUpdateBootstrapSync&) const = default;
};

// The point-of-sale link status shown to staff. Never stored.
enum class PosStatus { notSet, online, offline };

} // namespace kds
