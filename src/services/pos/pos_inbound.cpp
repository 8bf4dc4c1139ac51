#include "services/pos/pos_inbound.h"

#include <exception>
#include <utility>

namespace kds {

namespace {

// The value, handle and handler are coroutine parameters, so they live in the
// frame and the record that started it may be gone by the time it resumes.
template <typename Value>
Task<> runHandover(Value value, Completion<> completion, std::function<Task<>(const Value&)> handler) {
    if (completion.isCompleted()) co_return;
    std::exception_ptr error;
    try {
        if (!handler) throw StateError("No hand-over handler");
        auto running = handler(value);
        co_await std::move(running);
    } catch (...) {
        error = std::current_exception();
    }
    // complete/fail ignore a handle that another listener decided meanwhile.
    if (error) {
        completion.fail(error);
    } else {
        completion.complete();
    }
}

} // namespace

Task<> PosInboundOrder::processWith(Handler handler) const {
    return runHandover<Order>(_order, _completion, std::move(handler));
}

Task<> PosInboundOrderUpdate::processWith(Handler handler) const {
    return runHandover<nlohmann::ordered_json>(_payload, _completion, std::move(handler));
}

Task<> PosInboundOrderVoid::processWith(Handler handler) const {
    return runHandover<std::string>(_orderId, _completion, std::move(handler));
}

} // namespace kds
