// The one step every point-of-sale message that changes orders goes through:
// admit (duplicates and copies in flight), hand over, remember, acknowledge,
// settle. ORDER_ACK goes back only after the hand-over succeeded; a failure
// is logged and forgotten, so the point of sale's re-send is taken.
#include <exception>
#include <utility>

#include "core/async/task.h"
#include "core/log.h"
#include "core/utils/text_normalize.h"
#include "services/pos/pos_communication_service.h"
#include "services/pos/pos_message_fields.h"

namespace kds {

namespace {

using namespace pos_fields;

struct DropMessage {};

// The envelope's "message_id" as text; nullopt (handle, never acknowledge)
// when absent or null; throws when it is of another kind (drop silently).
std::optional<std::string> messageIdOf(const nlohmann::ordered_json& message) {
    // Three outcomes matter to _admit: text is an id to track, absent or null still lets the
    // message through, and a number or object throws so that the message ends there without a log
    // line.
    const auto id = message.find("message_id");
    if (id == message.end() || id->is_null()) return std::nullopt;
    if (!id->is_string()) throw DropMessage{};
    return id->get<std::string>();
}

} // namespace

// The message is taken by value so that it lives in the coroutine's own frame: _admit and the step
// receive references to it and may suspend while they hold them.
Task<> POSCommunicationService::_acknowledgeAfter(Json message, HandOverStep step, FailureLog failure) {
    std::optional<std::string> messageId;
    auto admitting = _admit(message, messageId);
    if (!co_await std::move(admitting)) co_return;
    bool acknowledged = false;
    try {
        auto handing = (this->*step)(message, messageId);
        if (co_await std::move(handing)) {
            // Remembering comes before the answer. _sendOrderAck swallows its own failures, so if
            // the send fails the id is still remembered and a re-send is answered by
            // _isDuplicateMessage without a second hand-over.
            _rememberMessageId(messageId);
            _sendOrderAck(message, messageId);
            acknowledged = true;
        }
    } catch (...) {
        _peerLog.logError(senderOf(message), failure.kind,
                          std::string(kLogPrefix) + failure.text + detail::describeException(std::current_exception()));
    }
    // Reached after success, refusal and exception alike. If it were skipped, the id would stay in
    // _inFlightIds and later copies would wait for an outcome that never comes.
    _settle(messageId, acknowledged);
}

Task<bool> POSCommunicationService::_admit(const Json& message, std::optional<std::string>& messageId) {
    try {
        messageId = messageIdOf(message);
    } catch (const DropMessage&) {
        co_return false;
    }
    if (_isDuplicateMessage(messageId, message)) co_return false;
    // Without a usable id there is nothing to recognise a copy by, so such a message is handled
    // each time it arrives and is never marked in flight.
    if (!messageId || trimText(*messageId).empty()) co_return true;
    const auto running = _inFlightIds.find(*messageId);
    if (running == _inFlightIds.end()) {
        // No suspension lies between the lookup and this insert, so another coroutine on the same
        // thread cannot admit the same id in between.
        _inFlightIds.emplace(*messageId, Completion<bool>());
        co_return true;
    }
    // A copy of a message being handled gets the answer the first one gets.
    bool acknowledged = false;
    try {
        // _settle erases the map entry before it completes the outcome, so `running` must not be
        // used once this wait is over.
        acknowledged = co_await running->second.result();
    } catch (...) {
        acknowledged = false;
    }
    // The answer is built from this copy's own message, so it goes to the address and port this
    // copy came from, which may differ from the first one's.
    if (acknowledged) _sendOrderAck(message, messageId);
    co_return false;
}

void POSCommunicationService::_settle(const std::optional<std::string>& messageId, bool acknowledged) {
    if (!messageId) return;
    const auto running = _inFlightIds.find(*messageId);
    if (running == _inFlightIds.end()) return;
    // The handle is taken out first because erasing destroys the map's own. Erasing before
    // completing means that a waiter resumed at once finds no stale entry; from then on the ledger
    // decides about further copies.
    Completion<bool> outcome = running->second;
    _inFlightIds.erase(running);
    outcome.complete(acknowledged);
}

bool POSCommunicationService::_isDuplicateMessage(const std::optional<std::string>& messageId, const Json& message) {
    if (!messageId || trimText(*messageId).empty()) return false;
    if (!_ledger.contains(*messageId)) return false;
    // Answers again because the sender may have missed the earlier ORDER_ACK and would otherwise
    // keep sending.
    _sendOrderAck(message, messageId);
    return true;
}

void POSCommunicationService::_rememberMessageId(const std::optional<std::string>& messageId) {
    if (!messageId || trimText(*messageId).empty()) return;
    _ledger.remember(*messageId, _nowMillis());
}

void POSCommunicationService::_sendOrderAck(const Json& message, const std::optional<std::string>& messageId) {
    if (!messageId || trimText(*messageId).empty()) return;
    const auto address = message.find("_clientAddress");
    const auto port = message.find("_clientPort");
    if (address == message.end() || address->is_null() || port == message.end() || port->is_null()) return;
    try {
        std::optional<std::string> orderId;
        const auto payload = optionalObject(message, "payload");
        if (payload) {
            // The payload's own "order_id" wins; only without it is the nested order read, so
            // {"order": {"id": "A7"}} gives A7. With neither, the answer is built without an order
            // id.
            orderId = optionalText(*payload, "order_id");
            if (!orderId) {
                if (const auto order = optionalObject(*payload, "order")) orderId = optionalText(*order, "id");
            }
        }
        const auto ack = _outbound.buildOrderAck(_ownStationId, *messageId, orderId, optionalText(message, "type"));
        _server.sendToAddress(requiredText(message, "_clientAddress"), requiredInteger(message, "_clientPort"), ack);
        // Reached only when the send did not throw, so a failed answer is not marked as activity.
        if (_intake) _intake->note();
    } catch (...) {
        // The error must not leave this method: in _acknowledgeAfter it would make a message
        // already handed over and remembered count as failed.
        _peerLog.logError(senderOf(message), "ack failed",
                          std::string(kLogPrefix) + "Failed to send ORDER_ACK: " +
                              detail::describeException(std::current_exception()));
    }
}

} // namespace kds
