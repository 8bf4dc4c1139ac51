// A point of sale re-sends a message it got no acknowledgement for, also
// long after: an ORDER_NEW acknowledged, bumped, and re-sent after hundreds
// of other messages (and a restart) is answered and not applied again. The
// messages go through the real link into the real engine and store.
#include <QTest>

#include "services/orders/order_engine_test_fixture.h"
#include "services/pos/pos_test_peers.h"

namespace kds::test {
namespace {

Json orderNew(const std::string& messageId, const std::string& orderId) {
    Json items = Json::array({Json{{"id", "i1"}, {"name", "Ramen"}, {"quantity", 1}}});
    return Json{{"type", "ORDER_NEW"},
                {"version", "1.0"},
                {"message_id", messageId},
                {"payload", {{"order", {{"id", orderId}, {"order_number", "31"}, {"items", items}}}}}};
}

Json rush(const std::string& messageId, const std::string& orderId, bool isRush) {
    return Json{{"type", "ORDER_RUSH"},
                {"version", "1.0"},
                {"message_id", messageId},
                {"payload", {{"order_id", orderId}, {"is_rush", isRush}}}};
}

class PosOrderResendTest : public OrderEngineTest {
protected:
    void SetUp() override {
        OrderEngineTest::SetUp();
        makeLinkAndEngine(settings());
    }
    void restartServices() {
        stopStoreServices();
        reopenStoreServices();
        makeLinkAndEngine(settings());
    }
    // Hands one message to the link and waits until it is handled and its
    // id remembered (what its acknowledgement waits for).
    void handle(const Json& message) {
        POSCommunicationServiceTestPeer::handleMessage(*pos, message);
        const auto id = message["message_id"].get<std::string>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return pos->isRememberedMessageId(id); }, 10000)) << id;
        drainEvents();
    }
    // A copy of a remembered message: answered without a new hand-over.
    void handleCopy(const Json& message) {
        POSCommunicationServiceTestPeer::handleMessage(*pos, message);
        drainEvents();
        drainEvents();
    }
};

TEST_F(PosOrderResendTest, AnOrderNewReSentAfterManyOtherMessagesAndARestartIsNotAppliedAgain) {
    handle(orderNew("m-first", "P1"));
    runTask(engine->bumpOrder("P1"));
    ASSERT_EQ(active("P1"), nullptr);
    handle(orderNew("m-other", "K"));
    for (int i = 0; i < 310; ++i) handle(rush("r-" + std::to_string(i), "K", i % 2 == 0));
    clock.advance(std::chrono::hours(2));

    handleCopy(orderNew("m-first", "P1"));
    EXPECT_EQ(active("P1"), nullptr) << "the bumped order came back";
    EXPECT_EQ(storedActive().count("P1"), 0u);
    EXPECT_EQ(storedCompleted().count("P1"), 1u);

    restartServices();
    EXPECT_TRUE(pos->isRememberedMessageId("m-first"));
    EXPECT_TRUE(pos->isRememberedMessageId("r-309"));
    handleCopy(orderNew("m-first", "P1"));
    EXPECT_EQ(active("P1"), nullptr);
    EXPECT_EQ(storedActive().count("P1"), 0u);

    // A day later it is a message like any other.
    clock.advance(std::chrono::hours(25));
    for (int i = 0; i < 100; ++i) handle(rush("s-" + std::to_string(i), "K", i % 2 == 0));
    restartServices();
    EXPECT_FALSE(pos->isRememberedMessageId("m-first"));
}

} // namespace
} // namespace kds::test
