#pragma once
// The receiving half of the station link: every received command joins one
// chain (across all connections, in arrival order), is routed by its type and
// published on its stream. "ITEM_COMPLETED" and "ORDER_FORWARD" count as
// handled once published; the four kinds the order engine owns
// (item forward update, item status, order sync, order recall) are handled
// only when the engine decides on the handle that travels with the event.
//
// Its log lines (a command of no known kind, a routing error) come from what
// other stations send: they go through a PeerLogGate per kind, so a peer
// sending bad commands as fast as it can writes a few lines and then one a
// minute with the count.
#include <optional>

#include <nlohmann/json.hpp>

#include "core/async/serial_queue.h"
#include "core/async/stream.h"
#include "core/async/task.h"
#include "core/utils/peer_log_gate.h"
#include "services/screen_comm/screen_command_messages.h"

namespace kds {

class ScreenCommInboundRouter {
public:
    using Json = nlohmann::ordered_json;

    // Handles one received message object after every earlier one: true when
    // it counts as handled (the caller then acknowledges it). Routing errors
    // and failed handles are logged and give false.
    Task<bool> handle(Json message);

    Stream<ScreenCommand>& itemCompletedStream() { return _itemCompletedStream; }
    Stream<ScreenCommand>& orderForwardStream() { return _orderForwardStream; }
    Stream<ScreenCommand>& itemForwardUpdateStream() { return _itemForwardUpdateStream; }
    Stream<ScreenCommand>& itemStatusStream() { return _itemStatusStream; }
    Stream<ScreenCommand>& orderSyncStream() { return _orderSyncStream; }
    Stream<ScreenCommand>& orderRecallStream() { return _orderRecallStream; }

private:
    Task<bool> _handleRouted(Json message);
    static Task<bool> _waitForOwner(Stream<ScreenCommand>& stream, Json payload,
                                    std::optional<ScreenCommandReceipt> receipt);

    SerialQueue _inbound;
    PeerLogGate _log;
    Stream<ScreenCommand> _itemCompletedStream;
    Stream<ScreenCommand> _orderForwardStream;
    Stream<ScreenCommand> _itemForwardUpdateStream;
    Stream<ScreenCommand> _itemStatusStream;
    Stream<ScreenCommand> _orderSyncStream;
    Stream<ScreenCommand> _orderRecallStream;
};

} // namespace kds
