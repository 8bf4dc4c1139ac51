// What ORDER_NEW, ORDER_UPDATE, ORDER_VOID and ORDER_RUSH each read and hand
// over to the order engine; the acknowledge-after step around them is shared
// (pos_acknowledge_after.cpp).
#include <utility>

#include "core/async/task.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/utils/text_normalize.h"
#include "data/models/order_limits.h"
#include "services/pos/pos_communication_service.h"
#include "services/pos/pos_message_fields.h"

namespace kds {

namespace {

using namespace pos_fields;

// Publishes the record on its durable stream when the engine listens there
// and waits for its decision; otherwise publishes the plain value and goes on.
// Only the waiting side of the handle is kept here, so a record the engine
// drops undecided fails the wait instead of hanging it.
template <typename Record, typename Value>
Task<> handOver(Stream<Record>& durable, Stream<Value>& plain, Value value, std::optional<std::string> messageId) {
    if (durable.hasListener()) {
        if (messageId && trimText(*messageId).empty()) messageId.reset();
        Record record(value, std::move(messageId));
        auto decided = record.completion().result();
        durable.add(std::move(record));
        co_await decided;
    } else {
        plain.add(std::move(value));
    }
}

} // namespace

Task<> POSCommunicationService::_handleOrderNew(Json message) {
    return _acknowledgeAfter(std::move(message), &POSCommunicationService::_handOverOrderNew,
                             {"order failed", "Failed to process order: "});
}

Task<> POSCommunicationService::_handleOrderUpdate(Json message) {
    return _acknowledgeAfter(std::move(message), &POSCommunicationService::_handOverOrderUpdate,
                             {"update failed", "Failed to parse order update: "});
}

Task<> POSCommunicationService::_handleOrderVoid(Json message) {
    return _acknowledgeAfter(std::move(message), &POSCommunicationService::_handOverOrderVoid,
                             {"void failed", "Failed to parse order void: "});
}

Task<> POSCommunicationService::_handleOrderRush(Json message) {
    return _acknowledgeAfter(std::move(message), &POSCommunicationService::_handOverOrderRush,
                             {"rush failed", "Failed to parse rush update: "});
}

Task<bool> POSCommunicationService::_handOverOrderNew(const Json& message, const std::optional<std::string>& messageId) {
    const auto payload = optionalObject(message, "payload");
    if (!payload) throw FormatError("\"payload\" is missing");
    const auto orderObject = optionalObject(*payload, "order");
    if (!orderObject) throw FormatError("\"order\" is missing");
    _syncStationNameFromOrderPayload(*orderObject);
    const auto order = _parseOrder(*orderObject, _clock.now());
    // Refused here, before anything is stored: an order the store could
    // not hold under its id, or beyond the order limits.
    if (const auto problem = orderIdProblem(order.id())) throw FormatError("Order refused: " + *problem);
    if (const auto problem = orderLimitProblem(order)) throw FormatError("Order refused: " + *problem);
    auto handing = handOver(_inboundOrderStream, _orderStream, order, messageId);
    co_await std::move(handing);
    logLine(std::string(kLogPrefix) + "Received new order #" + order.orderNumber());
    co_return true;
}

Task<bool> POSCommunicationService::_handOverOrderUpdate(const Json& message,
                                                         const std::optional<std::string>& messageId) {
    const auto found = message.find("payload");
    const auto changes = found == message.end() ? found : found->find("changes");
    // Refused without an answer and without a log line.
    if (found == message.end() || !found->is_object() ||
        (changes != found->end() && !changes->is_null() && !changes->is_object())) {
        co_return false;
    }
    Json payload = *found;
    auto handing = handOver(_inboundOrderUpdateStream, _orderUpdateStream, std::move(payload), messageId);
    co_await std::move(handing);
    co_return true;
}

Task<bool> POSCommunicationService::_handOverOrderVoid(const Json& message,
                                                       const std::optional<std::string>& messageId) {
    const auto payload = optionalObject(message, "payload");
    const auto orderId = payload ? optionalText(*payload, "order_id") : std::nullopt;
    if (!orderId || trimText(*orderId).empty()) {
        _peerLog.logLine(senderOf(message), "void without id",
                         std::string(kLogPrefix) + "Ignoring ORDER_VOID without order_id");
        co_return false;
    }
    auto handing = handOver(_inboundOrderVoidStream, _orderVoidStream, *orderId, messageId);
    co_await std::move(handing);
    co_return true;
}

Task<bool> POSCommunicationService::_handOverOrderRush(const Json& message,
                                                       const std::optional<std::string>& messageId) {
    const auto payload = optionalObject(message, "payload");
    Json update = Json::object();
    update["type"] = "rush";
    if (payload) {
        for (auto it = payload->begin(); it != payload->end(); ++it) update[it.key()] = it.value();
    }
    // Acknowledged once the engine stored the flag with the message id,
    // so neither a kill nor a restart's re-send can undo or repeat it.
    auto handing = handOver(_inboundOrderUpdateStream, _orderUpdateStream, std::move(update), messageId);
    co_await std::move(handing);
    co_return true;
}

} // namespace kds
