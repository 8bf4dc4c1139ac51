#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "core/async/completion.h"
#include "services/pos/pos_inbound.h"
#include "support/run_task.h"

using namespace kds;
using kds::test::runTask;

namespace {

Order sampleOrder() {
    return Order("o1", "7", OrderType::dineIn, {OrderItem("i1", "Burger", 1)}, KdsDateTime::fromMillisSinceEpoch(0));
}

Task<> awaitCompletion(Completion<> completion) { co_await completion.result(); }

// The error the record's handle was failed with, or none when it succeeded.
std::optional<std::string> outcomeOf(const Completion<>& completion) {
    try {
        runTask(awaitCompletion(completion));
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

} // namespace

TEST(PosInboundOrder, RunsTheHandlerOnceAndCompletesAfterIt) {
    PosInboundOrder record(sampleOrder());
    int calls = 0;
    std::string seenId;
    runTask(record.processWith([&](const Order& order) -> Task<> {
        ++calls;
        seenId = order.id();
        co_return;
    }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenId, "o1");
    EXPECT_TRUE(record.completion().isCompleted());
    EXPECT_EQ(outcomeOf(record.completion()), std::nullopt);

    // Decided: a second engine listener does not run its handler.
    runTask(record.processWith([&](const Order&) -> Task<> {
        ++calls;
        co_return;
    }));
    EXPECT_EQ(calls, 1);
}

TEST(PosInboundOrder, HandlerErrorFailsTheHandleAndNeverEscapes) {
    // Raised inside the handler's coroutine after a suspension.
    {
        PosInboundOrder record(sampleOrder());
        Completion<> gate;
        auto running = record.processWith([&](const Order&) -> Task<> {
            co_await gate.result();
            throw StateError("disk full");
        });
        EXPECT_FALSE(record.completion().isCompleted());
        gate.complete();
        EXPECT_NO_THROW(runTask(std::move(running)));
        EXPECT_EQ(outcomeOf(record.completion()), "disk full");
    }
    // Raised by the call itself, before any task exists.
    {
        PosInboundOrder record(sampleOrder());
        EXPECT_NO_THROW(runTask(record.processWith([](const Order&) -> Task<> { throw std::runtime_error("bad"); })));
        EXPECT_EQ(outcomeOf(record.completion()), "bad");
    }
    // No handler at all is a failure too, not a silent success.
    {
        PosInboundOrder record(sampleOrder());
        EXPECT_NO_THROW(runTask(record.processWith(nullptr)));
        EXPECT_TRUE(outcomeOf(record.completion()).has_value());
    }
}

TEST(PosInboundOrder, FirstListenerToFinishDecides) {
    PosInboundOrder record(sampleOrder());
    Completion<> slowGate;
    auto slow = record.processWith([&](const Order&) -> Task<> { co_await slowGate.result(); });
    // A second listener fails while the first still runs.
    runTask(record.processWith([](const Order&) -> Task<> { throw StateError("second failed"); }));
    EXPECT_EQ(outcomeOf(record.completion()), "second failed");

    slowGate.complete();
    runTask(std::move(slow));
    EXPECT_EQ(outcomeOf(record.completion()), "second failed");
}

TEST(PosInboundOrder, OutlivesTheRecordItWasStartedFrom) {
    // A stream listener gets the record by reference and it dies when the
    // listener returns; the hand-over must go on with its own copies.
    Completion<> gate;
    std::optional<Completion<>> handle;
    std::string seenId;
    std::optional<Task<>> running;
    {
        PosInboundOrder record(sampleOrder());
        handle = record.completion();
        running.emplace(record.processWith([&](const Order& order) -> Task<> {
            co_await gate.result();
            seenId = order.id();
        }));
    }
    gate.complete();
    runTask(std::move(*running));
    EXPECT_EQ(seenId, "o1");
    EXPECT_EQ(outcomeOf(*handle), std::nullopt);
}

TEST(PosInboundOrderUpdateAndVoid, HandTheirValuesOverAsReceived) {
    const auto payload = nlohmann::ordered_json::parse(R"({"order_id":" A ","changes":{"items_added":[]}})");
    PosInboundOrderUpdate update(payload);
    nlohmann::ordered_json seenPayload;
    runTask(update.processWith([&](const nlohmann::ordered_json& value) -> Task<> {
        seenPayload = value;
        co_return;
    }));
    EXPECT_EQ(seenPayload.dump(), payload.dump());
    EXPECT_EQ(outcomeOf(update.completion()), std::nullopt);

    PosInboundOrderVoid voided(" A-1 ");
    std::string seenId;
    runTask(voided.processWith([&](const std::string& id) -> Task<> {
        seenId = id;
        throw StateError("void failed");
    }));
    EXPECT_EQ(seenId, " A-1 "); // not trimmed
    EXPECT_EQ(outcomeOf(voided.completion()), "void failed");

    PosInboundOrderVoid decided("A-2");
    // Copies share the handle: deciding through a copy decides the record.
    Completion<> copy = decided.completion();
    copy.complete();
    bool ran = false;
    runTask(decided.processWith([&](const std::string&) -> Task<> {
        ran = true;
        co_return;
    }));
    EXPECT_FALSE(ran);
}
