/*
 * Sorts received commands onto typed streams and answers whether each one counts as handled. Every
 * command passes through the shared inbound chain, is classified, and then either counts as
 * handled once it is on its stream or waits for the stream's listener to decide. Because the chain
 * runs one command at a time, a listener that holds its decision back also holds up the commands
 * behind it.
 */
#include "services/screen_comm/screen_comm_inbound_router.h"

#include <string>
#include <utility>

#include "core/log.h"
#include "services/screen_comm/screen_comm_message_service.h"

namespace kds {

Task<bool> ScreenCommInboundRouter::handle(Json message) {
    // One at a time, in arrival order across all connections.
    auto job = [this, &message]() -> Task<bool> {
        auto handling = _handleRouted(std::move(message));
        co_return co_await std::move(handling);
    };
    auto queued = _inbound.run(std::move(job));
    // The job refers to this coroutine's message, so the frame has to stay alive until the job is
    // done; returning the task without awaiting it would leave that reference dangling.
    co_return co_await std::move(queued);
}

Task<bool> ScreenCommInboundRouter::_handleRouted(Json message) {
    try {
        auto event = ScreenCommMessageService::routeMessage(message);
        if (!event) {
            // Not acknowledged, so its sender tries again; the line says why.
            std::string type = "none";
            if (const auto it = message.find("type"); it != message.end()) type = it->dump();
            // A type of 200 characters is logged as its first 64 plus three dots.
            if (type.size() > 64) type = type.substr(0, 64) + "...";
            _log.logError("", "not a command",
                          "ScreenCommunicationService: Receive failed: not a command this station takes (type " + type +
                              ", or its payload or order id missing)");
            co_return false;
        }
        switch (event->type) {
        case ScreenCommInboundType::itemCompleted:
            // Without a completion handle the listener has nothing to decide, so the answer is
            // true even when nobody listens.
            _itemCompletedStream.add(ScreenCommand{std::move(*event->payload), std::nullopt, std::nullopt});
            co_return true;
        case ScreenCommInboundType::orderForward:
            _orderForwardStream.add(ScreenCommand{std::move(*event->payload), std::nullopt, std::nullopt});
            co_return true;
        default: break;
        }
        Stream<ScreenCommand>* stream = nullptr;
        Json payload;
        switch (event->type) {
        case ScreenCommInboundType::itemForwardUpdate: stream = &_itemForwardUpdateStream; break;
        case ScreenCommInboundType::itemStatus: stream = &_itemStatusStream; break;
        case ScreenCommInboundType::orderSync: stream = &_orderSyncStream; break;
        default: stream = &_orderRecallStream; break;
        }
        // A recall is routed by its order id alone, so its payload is built here as an object
        // holding just "order_id".
        if (event->type == ScreenCommInboundType::orderRecall) {
            payload = Json::object();
            payload["order_id"] = *event->orderId;
        } else {
            payload = std::move(*event->payload);
        }
        auto waiting = _waitForOwner(*stream, std::move(payload), ScreenCommandReceipt::fromMessage(message));
        // Awaiting inside the try turns a failed wait into a log line and false.
        co_return co_await std::move(waiting);
    } catch (...) {
        _log.logError("", "receive failed",
                      "ScreenCommunicationService: Receive failed: " + detail::describeException(std::current_exception()));
    }
    co_return false;
}

Task<bool> ScreenCommInboundRouter::_waitForOwner(Stream<ScreenCommand>& stream, Json payload,
                                                  std::optional<ScreenCommandReceipt> receipt) {
    // With no listener nobody could settle the handle, so the command is refused at once.
    if (!stream.hasListener()) co_return false;
    // The only handle goes with the event, so an engine that drops it without
    // deciding makes this wait fail instead of hanging.
    Completion<bool> handle;
    // Taken before the handle is moved into the event below.
    auto result = handle.result();
    stream.add(ScreenCommand{std::move(payload), std::move(handle), std::move(receipt)});
    co_return co_await result;
}

} // namespace kds
