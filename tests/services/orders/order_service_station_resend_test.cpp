// A command whose acknowledgement was lost is sent again; when a later
// command of the same sender went through meanwhile, the sender's outbox has
// given the held-back one a new number. The receiving engine applies it once
// all the same: the sender's real outbox numbers the commands here, and the
// receiver changes the order in between, so a second application would show.
#include <gtest/gtest.h>

#include <functional>

#include "services/orders/order_engine_test_fixture.h"

namespace kds::test {
namespace {

class OrderServiceStationResendTest : public OrderEngineTest {
protected:
    void SetUp() override {
        OrderEngineTest::SetUp();
        senderDir = std::make_unique<TempDir>();
        senderDb = std::make_unique<HiveDatabase>(senderDir->path(), clock);
        runTask(senderDb->init());
        sender = std::make_unique<ScreenCommOutbox>(ScreenCommOutbox::callbacksFor(*senderDb));
    }
    void TearDown() override {
        sender.reset();
        senderDb.reset();
        senderDir.reset();
        OrderEngineTest::TearDown();
    }

    // Stores a command of the sending station for this station; yields its id.
    std::string send(const std::string& type, Json payload) {
        const std::string id = "cmd-" + std::to_string(++commands);
        Json message{{"type", type},       {"message_id", id},    {"version", "1.0"},
                     {"timestamp", 1},     {"source_id", "PREP"}, {"payload", std::move(payload)}};
        runTask(sender->add(KDSScreen("KDS-TEST0001", "Kitchen", "127.0.0.1", 9100),
                            ScreenCommSendCommand{ScreenCommSendChannel::prepExpo, std::move(message)}));
        return id;
    }
    // The command as the sender would send it now.
    Json pendingMessage(const std::string& id) const {
        for (const auto& entry : sender->pendingEntries()) {
            if (entry["message"]["message_id"] == id) return entry["message"];
        }
        ADD_FAILURE() << "no pending " << id;
        return Json::object();
    }
    bool deliver(const std::string& id, bool acknowledged) {
        const bool handled = runTask(screenComm->handleReceivedMessage(pendingMessage(id)));
        drainEvents();
        if (handled && acknowledged) runTask(sender->acknowledge(id));
        return handled;
    }

    std::unique_ptr<TempDir> senderDir;
    std::unique_ptr<HiveDatabase> senderDb;
    std::unique_ptr<ScreenCommOutbox> sender;
    int commands = 0;
};

TEST_F(OrderServiceStationResendTest, ACommandWhoseAcknowledgementWasLostIsAppliedOnceUnderItsNewNumber) {
    struct Case {
        const char* name;
        const char* type;
        Json payload;
        // The receiving station's own change after the first application.
        std::function<void()> localChange;
        // What the board shows after the copy.
        std::function<void()> check;
    };
    const std::vector<Case> cases = {
        {"a recall, then the expo's bump", "ORDER_RECALL", Json{{"order_id", "o1"}},
         [this] {
             ASSERT_NE(active("o1"), nullptr) << "recalled";
             runTask(engine->bumpOrder("o1"));
         },
         [this] {
             EXPECT_EQ(active("o1"), nullptr) << "the bumped order came back";
             EXPECT_EQ(storedActive().count("o1"), 0u);
             EXPECT_EQ(storedCompleted().count("o1"), 1u);
         }},
        {"an item done, then reopened here", "ITEM_STATUS",
         Json{{"order_id", "o1"}, {"item_id", "a"}, {"remaining_quantity", 0}, {"is_completed", true}},
         [this] {
             ASSERT_EQ(active("o1")->items()[0].effectiveRemainingQuantity(), 0);
             runTask(engine->toggleItemCompletion("o1", "a"));
         },
         [this] {
             ASSERT_NE(active("o1"), nullptr);
             EXPECT_EQ(active("o1")->items()[0].effectiveRemainingQuantity(), 2) << "a stale status overrode it";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const Order o1 = ticket("o1", {item("a", "Soup", 2)});
        if (std::string(c.type) == "ORDER_RECALL") storeCompleted(o1);
        else storeActive(o1);
        storeActive(ticket("o2", {item("b", "Tea", 1)}));
        startEngine();

        const std::string x = send(c.type, c.payload);
        const std::string y = send("ITEM_STATUS", Json{{"order_id", "o2"}, {"item_id", "b"}, {"remaining_quantity", 0}});
        ASSERT_TRUE(deliver(x, false)) << "applied, its acknowledgement lost";
        c.localChange();
        ASSERT_TRUE(deliver(y, true));
        ASSERT_EQ(pendingMessage(x)["delivery_sequence"], 3) << "the sender numbered it past the later one";

        EXPECT_TRUE(deliver(x, true)) << "the copy is acknowledged";
        c.check();
        EXPECT_TRUE(sender->pendingEntries().empty());
    }
}

TEST_F(OrderServiceStationResendTest, ACommandRefusedBeforeIsStillAppliedUnderItsNewNumber) {
    storeActive(ticket("o2", {item("b", "Tea", 1)}));
    startEngine();
    // Refused: its order is not here yet. Only its own order waits.
    const std::string x = send("ITEM_STATUS", Json{{"order_id", "o1"}, {"item_id", "a"}, {"remaining_quantity", 0}});
    const std::string y = send("ITEM_STATUS", Json{{"order_id", "o2"}, {"item_id", "b"}, {"remaining_quantity", 0}});
    EXPECT_FALSE(deliver(x, false));
    ASSERT_TRUE(deliver(y, true));
    intake(ticket("o1", {item("a", "Soup", 2)}));
    ASSERT_EQ(pendingMessage(x)["delivery_sequence"], 3);
    EXPECT_TRUE(deliver(x, true));
    ASSERT_NE(active("o1"), nullptr);
    EXPECT_EQ(active("o1")->items()[0].effectiveRemainingQuantity(), 0);
}

} // namespace
} // namespace kds::test
