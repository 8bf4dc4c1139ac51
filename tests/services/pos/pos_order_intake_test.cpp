// A point of sale on a loopback connection drives the real order engine over
// a real store in a temporary folder.
#include <QTest>

#include <sys/socket.h>

#include "services/orders/order_engine_test_fixture.h"
#include "support/json_line_client.h"

using namespace kds;
using namespace kds::test;

namespace {

Json orderNewMessage(const std::string& messageId, const std::string& orderId) {
    Json items = Json::array();
    items.push_back({{"id", "i1"}, {"name", "Ramen"}, {"quantity", 2}});
    items.push_back({{"id", "i2"}, {"name", "Gyoza"}});
    return Json{{"type", "ORDER_NEW"},
                {"version", "1.0"},
                {"message_id", messageId},
                {"payload", {{"order", {{"id", orderId}, {"order_number", "31"}, {"items", items}}}}}};
}

class PosOrderIntakeTest : public OrderEngineTest {
protected:
    void SetUp() override {
        OrderEngineTest::SetUp();
        makeLinkAndEngine(settings());
        ASSERT_TRUE(tcp.listenOn(QHostAddress::LocalHost, 0));
        client = std::make_unique<JsonLineClient>(tcp.serverPort());
        ASSERT_TRUE(QTest::qWaitFor([&] { return tcp.hasClients(); }, 5000));
    }
    void TearDown() override {
        client.reset();
        drainEvents();
        OrderEngineTest::TearDown();
    }
    bool nothingBeforePong() {
        client->send(Json{{"type", "PING"}});
        const auto next = client->next();
        return next && (*next)["type"] == "PONG";
    }

    std::unique_ptr<JsonLineClient> client;
};

} // namespace

TEST_F(PosOrderIntakeTest, OrderNewIsStoredBeforeItsAckAndItsBumpIsReportedUntilAcknowledged) {
    {
        StoreBlocker blocker(*db);
        client->send(orderNewMessage("m1", "P1"));
        EXPECT_TRUE(nothingBeforePong()) << "acknowledged while the store was held";
        EXPECT_EQ(storedActive().count("P1"), 0u);
        blocker.release();
    }
    const auto ack = client->nextOfType("ORDER_ACK");
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)["payload"].dump(), R"({"message_id":"m1","order_id":"P1","original_type":"ORDER_NEW"})");
    ASSERT_EQ(storedActive().count("P1"), 1u);
    EXPECT_EQ(storedActive()["P1"]["items"].size(), 2u);
    ASSERT_NE(active("P1"), nullptr);
    EXPECT_EQ(active("P1")->posOrderId(), "P1");
    const auto added = takeEvents();
    EXPECT_NE(std::find(added.begin(), added.end(), "added:P1"), added.end());

    // The same message again: acknowledged again, stored once.
    client->send(orderNewMessage("m1", "P1"));
    ASSERT_TRUE(client->nextOfType("ORDER_ACK"));
    EXPECT_EQ(storedActive().size(), 1u);
    EXPECT_EQ(engine->activeOrders().size(), 1u);

    // The bump reaches the point of sale and is repeated each second until it answers.
    runTask(engine->bumpOrder("P1"));
    const auto bumped = client->nextOfType("ORDER_BUMPED");
    ASSERT_TRUE(bumped);
    EXPECT_EQ((*bumped)["payload"]["order_id"], "P1");
    EXPECT_EQ((*bumped)["payload"]["pos_order_id"], "P1");
    EXPECT_EQ((*bumped)["payload"]["items"].size(), 2u);
    const auto id = (*bumped)["message_id"].get<std::string>();
    scheduler.advance(std::chrono::seconds(1));
    const auto again = client->nextOfType("ORDER_BUMPED");
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["message_id"], id);

    client->send(Json{{"type", "ORDER_ACK"}, {"payload", {{"message_id", id}}}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return pos->pendingStatusMessages().empty(); }, 5000));
    scheduler.advance(std::chrono::seconds(3));
    EXPECT_TRUE(nothingBeforePong());
}

// A point of sale writes thousands of lines at once and closes its sending
// side: every order among them is still taken and stored (their
// acknowledgements can no longer be written and are dropped with a counted
// log line), although the lines are taken a turn at a time.
TEST_F(PosOrderIntakeTest, LinesSentBeforeThePointOfSaleClosedAreAllTaken) {
    constexpr int kOrders = 100;
    std::string burst;
    for (int i = 0; i < 4000; ++i) burst += R"({"type":"PING"})" "\n";
    for (int i = 0; i < kOrders; ++i) {
        burst += orderNewMessage("closing-" + std::to_string(i), "C" + std::to_string(i)).dump() + "\n";
    }
    client->sendRaw(burst);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->socket.bytesToWrite() == 0; }, 20000));
    ASSERT_EQ(::shutdown(static_cast<int>(client->socket.socketDescriptor()), SHUT_WR), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedActive().size() == std::size_t(kOrders); }, 60000))
        << storedActive().size() << " of " << kOrders << " stored";
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->activeOrders().size() == std::size_t(kOrders); }, 20000));
}
