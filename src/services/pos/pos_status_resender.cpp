// The status messages the station sends a point of sale (ORDER_BUMPED,
// ORDER_RECALLED, ITEM_BUMPED, ITEM_FORWARDED): their ids, and their re-sending
// to every client every second until an ORDER_ACK names the id, at most
// kMaxStatusSends times.
#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include <QMetaObject>

#include "core/async/task.h"
#include "core/log.h"
#include "core/utils/text_normalize.h"
#include "services/pos/pos_communication_service.h"
#include "services/pos/pos_message_fields.h"

namespace kds {

namespace {

using namespace pos_fields;

// Every character (UTF-8 sequence) that is not an ASCII letter, digit, "_" or
// "-" becomes one "_".
std::string sanitizeIdPart(std::string_view text) {
    // Bytes are read as unsigned, because the range tests below would go wrong on a signed char
    // for values above 0x7F. The result is never longer than the input.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        // A byte from 0xC0 up opens a multi-byte sequence, and its continuation bytes are
        // swallowed with it. So "é" (C3 A9) gives one "_" and not two, and "Grill é1" becomes
        // "Grill__1". A continuation byte without an opener has length 1 and becomes a "_" of its
        // own.
        if (byte >= 0xC0) {
            while (i + length < text.size() && (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) {
                ++length;
            }
        }
        const bool keep = length == 1 && ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                          (byte >= '0' && byte <= '9') || byte == '_' || byte == '-');
        out.push_back(keep ? static_cast<char>(byte) : '_');
        i += length;
    }
    return out;
}

// A string gives its plain characters, any other value its JSON text, so an id sent as the number
// 17 equals the stored id "17".
std::string textOf(const nlohmann::ordered_json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

} // namespace

// The id inside "payload" goes before the one at the top level, and a null counts as absent. An id
// that is there but blank ends the search with an empty result. Incoming acknowledgements and
// outgoing messages are both read by this rule, so both sides of the comparison are formed alike.
std::string POSCommunicationService::_ackMessageId(const Json& message) {
    if (!message.is_object()) return {};
    const auto payload = message.find("payload");
    if (payload != message.end() && payload->is_object()) {
        const auto id = payload->find("message_id");
        if (id != payload->end() && !id->is_null()) return std::string(trimText(textOf(*id)));
    }
    const auto id = message.find("message_id");
    if (id != message.end() && !id->is_null()) return std::string(trimText(textOf(*id)));
    return {};
}

// The first acknowledgement ends the re-sending for all clients. An unknown id, or a second
// acknowledgement of the same one, finds no entry and changes nothing.
void POSCommunicationService::_handleOrderAck(const Json& message) {
    const auto id = _ackMessageId(message);
    if (id.empty()) return;
    const auto it = std::find_if(_pendingStatusMessages.begin(), _pendingStatusMessages.end(),
                                 [&](const PendingPosStatusMessage& entry) { return entry.messageId == id; });
    if (it == _pendingStatusMessages.end()) return;
    // The timer is moved out before the erase, which would otherwise destroy it on the spot
    // together with its entry.
    _retireTimer(std::move(it->timer));
    _pendingStatusMessages.erase(it);
}

// Type "ORDER_BUMPED", station "st 1", order "42", time 1000 and sequence 7 give
// "ORDER_BUMPED-st_1-42-1000-7". The sequence number keeps two ids apart that are made in the same
// millisecond. A blank station or order is replaced by a fixed word, so no part is empty.
std::string POSCommunicationService::_nextStatusMessageId(const std::string& type, const std::string& orderId) {
    const auto source = _ownStationId ? trimText(*_ownStationId) : std::string_view();
    const auto order = trimText(orderId);
    ++_statusMessageSequence;
    return sanitizeIdPart(type) + "-" + sanitizeIdPart(source.empty() ? std::string_view("kds") : source) + "-" +
           sanitizeIdPart(order.empty() ? std::string_view("order") : order) + "-" + std::to_string(_nowMillis()) +
           "-" + std::to_string(_statusMessageSequence);
}

// Stores the message, sends it at once and then starts the one-second timer. The stored copy is
// what _sendAttempt encodes and _handleOrderAck removes.
void POSCommunicationService::_sendStatusMessage(Json message) {
    const auto id = _ackMessageId(message);
    // Without an id nothing could ever acknowledge it: sent once, not kept.
    if (id.empty()) {
        _server.broadcast(message);
        return;
    }
    // A newer message under the same id replaces the waiting one.
    const auto old = std::find_if(_pendingStatusMessages.begin(), _pendingStatusMessages.end(),
                                  [&](const PendingPosStatusMessage& entry) { return entry.messageId == id; });
    if (old != _pendingStatusMessages.end()) {
        _retireTimer(std::move(old->timer));
        _pendingStatusMessages.erase(old);
    }
    // The serial tells entries apart that have the same id. A tick that belongs to a replaced
    // entry carries the old serial, and _sendAttempt ignores it.
    const auto serial = ++_pendingSerial;
    _pendingStatusMessages.push_back(PendingPosStatusMessage{id, std::move(message), {}, 0, nullptr, serial});
    _sendAttempt(id, serial);
    // The entry is searched for again, so no iterator is held across the send. If it has gone, no
    // timer is started, since no entry would be there to own and stop it.
    const auto entry = std::find_if(_pendingStatusMessages.begin(), _pendingStatusMessages.end(),
                                    [&](const PendingPosStatusMessage& e) { return e.serial == serial; });
    if (entry == _pendingStatusMessages.end()) return;
    // The callback holds the id and serial by value and no reference to the entry, which can move
    // or disappear between two ticks.
    entry->timer = _scheduler.every(std::chrono::seconds(1), [this, id, serial] { _sendAttempt(id, serial); });
}

// One send per call. With a limit of 3, the sends fall at about 0, 1 and 2 seconds, and the tick
// at 3 seconds removes the entry. Until that tick an acknowledgement still finds it.
void POSCommunicationService::_sendAttempt(const std::string& messageId, std::uint64_t serial) {
    const auto entry = std::find_if(_pendingStatusMessages.begin(), _pendingStatusMessages.end(),
                                    [&](const PendingPosStatusMessage& e) { return e.messageId == messageId; });
    if (entry == _pendingStatusMessages.end() || entry->serial != serial) return;
    if (entry->sends < kMaxStatusSends) {
        ++entry->sends;
        // The message is encoded at the first attempt only; each repeat sends the same bytes.
        if (entry->line.isEmpty()) entry->line = TCPServer::encodeLine(entry->message);
        const QByteArray line = entry->line; // the broadcast may not touch the table, but stay safe
        _server.broadcastLine(line);
        return;
    }
    _retireTimer(std::move(entry->timer));
    _pendingStatusMessages.erase(entry);
}

// Cancels at once but deletes later from the event loop. _sendAttempt gets here from inside the
// callback of this very timer, and deleting the handle there would destroy the callback while it
// runs. A null timer is accepted, as an entry has none until its first send is over.
void POSCommunicationService::_retireTimer(std::unique_ptr<TimerHandle> timer) {
    if (!timer) return;
    timer->cancel();
    auto* handle = timer.release();
    QMetaObject::invokeMethod(_context.get(), [handle] { delete handle; }, Qt::QueuedConnection);
}

// An exception while building or queueing ends in the log and does not reach the caller. The id is
// made first because the builder takes it, and _sendStatusMessage then reads it back from the
// built message. The other notify methods follow the same pattern.
void POSCommunicationService::notifyOrderBumped(const Order& order) {
    try {
        const auto id = _nextStatusMessageId("ORDER_BUMPED", order.id());
        _sendStatusMessage(_outbound.buildOrderBumped(_ownStationId, id, order, _ownStationName));
    } catch (...) {
        logError(std::string(kLogPrefix) + "Failed to queue ORDER_BUMPED: " +
                 detail::describeException(std::current_exception()));
    }
}

void POSCommunicationService::notifyOrderRecalled(const std::string& orderId) {
    try {
        const auto id = _nextStatusMessageId("ORDER_RECALLED", orderId);
        _sendStatusMessage(_outbound.buildOrderRecalled(_ownStationId, id, orderId));
    } catch (...) {
        logError(std::string(kLogPrefix) + "Failed to queue ORDER_RECALLED: " +
                 detail::describeException(std::current_exception()));
    }
}

// The item is not part of the id. Two items of one order bumped in the same millisecond still get
// different ids through the sequence number, so neither replaces the other.
void POSCommunicationService::notifyItemBumped(const std::string& orderId, const OrderItem& item) {
    try {
        const auto id = _nextStatusMessageId("ITEM_BUMPED", orderId);
        _sendStatusMessage(_outbound.buildItemBumped(_ownStationId, item, id, orderId, _ownStationName));
    } catch (...) {
        logError(std::string(kLogPrefix) + "Failed to queue ITEM_BUMPED: " +
                 detail::describeException(std::current_exception()));
    }
}

// The id names this station and the order; the receiving station goes only to the builder.
void POSCommunicationService::notifyItemForwarded(std::int64_t deltaQuantity, const OrderItem& item,
                                                  const std::string& orderId, const std::string& toStationId,
                                                  const std::string& toStationName) {
    try {
        const auto id = _nextStatusMessageId("ITEM_FORWARDED", orderId);
        _sendStatusMessage(_outbound.buildItemForwarded(deltaQuantity, _ownStationId, item, id, orderId,
                                                        _ownStationName, toStationId, toStationName));
    } catch (...) {
        logError(std::string(kLogPrefix) + "Failed to queue ITEM_FORWARDED: " +
                 detail::describeException(std::current_exception()));
    }
}
} // namespace kds
