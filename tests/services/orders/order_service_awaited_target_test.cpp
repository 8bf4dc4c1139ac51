// A send-to-next target chosen by id before discovery found it gets its
// commands stored at once; the point of sale hears of those forwards exactly
// as of forwards to a station that was found (ITEM_FORWARDED for a tap and
// for each item a bump sends on).
#include "services/orders/order_engine_test_fixture.h"

namespace kds::test {
namespace {

class OrderServiceAwaitedTargetTest : public OrderEngineTest {};

TEST_F(OrderServiceAwaitedTargetTest, ForwardsToAnAwaitedTargetAreReportedAsToAFoundOne) {
    struct Case {
        const char* name;
        bool found;
    };
    for (const Case c : {Case{"found", true}, Case{"awaited", false}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        screenComm->setSendToNextEnabled(true);
        if (c.found) screenComm->setSendToNextTarget(KDSScreen("KDS-NEXT", "Expo", "127.0.0.1", 9100));
        else screenComm->awaitTarget(ScreenCommSendChannel::sendToNext, std::string("KDS-NEXT"));
        storeActive(ticket("o1", {item("i1", "Burger", 3), item("i2", "Fries", 2)}));
        startEngine();

        runTask(engine->toggleItemCompletion("o1", "i1"));
        runTask(engine->bumpOrder("o1"));
        EXPECT_EQ(pendingCommands(), (std::vector<std::string>{"ITEM_FORWARD_UPDATE i1 3", "ITEM_FORWARD_UPDATE i2 2"}));
        EXPECT_EQ(posMessages(),
                  (std::vector<std::string>{"ITEM_FORWARDED", "ITEM_BUMPED", "ORDER_BUMPED", "ITEM_FORWARDED"}));
        std::vector<std::string> forwarded;
        for (const auto& pending : pos->pendingStatusMessages()) {
            const Json& message = pending.message;
            if (message["type"] != "ITEM_FORWARDED") continue;
            forwarded.push_back(message["payload"]["to_station_id"].get<std::string>() + " " +
                                std::to_string(message["payload"]["delta_quantity"].get<std::int64_t>()));
        }
        EXPECT_EQ(forwarded, (std::vector<std::string>{"KDS-NEXT 3", "KDS-NEXT 2"}));
    }
}

} // namespace
} // namespace kds::test
