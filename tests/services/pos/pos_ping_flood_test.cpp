// One connection floods PINGs without reading while a point of sale on
// another address sends orders and reads its answers, through the real
// listener on loopback.
#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "services/pos/pos_loopback_listener.h"
#include "support/json_line_client.h"
#include "support/ping_flood.h"
#include "support/run_task.h"

using namespace kds;
using Json = nlohmann::ordered_json;

// The flood's lines are taken a turn at a time, so the point of sale's order
// is read and answered after a few turns of the flood, not after everything
// the flood's socket holds (65,536 PINGs in one read of 1 MiB).
TEST(PosPingFloodTest, APointOfSaleThatReadsGetsEveryOrderAckInOrderWhileAnotherConnectionFloodsPings) {
    test::PosLoopbackListener link;
    ASSERT_TRUE(link.listening);
    TCPServer& server = link.server;
    std::size_t pings = 0;
    const auto counting = server.messageStream().listen([&](const Json& message) {
        if (message.value("type", "") == "PING") ++pings;
    });

    auto quiet = std::make_unique<test::JsonLineClient>(server.serverPort(), QHostAddress("127.0.0.2"));
    ASSERT_TRUE(quiet->connected);
    {
        test::PingFlood flood(server.serverPort());
        ASSERT_TRUE(flood.connected);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pings > 8 * TCPServer::kLinesPerTurn; }, 20000));

        constexpr int kOrders = 20;
        std::size_t mostPingsPerAnswer = 0;
        for (int i = 0; i < kOrders; ++i) {
            const auto id = "flood-" + std::to_string(i);
            const auto before = pings;
            quiet->send(test::soupOrderNew(id, "P" + std::to_string(i)));
            const auto ack = quiet->nextOfType("ORDER_ACK", 60000);
            ASSERT_TRUE(ack) << "no ORDER_ACK for order " << i;
            // In order: the answer is the one to the order just sent.
            EXPECT_EQ((*ack)["payload"]["message_id"], id);
            mostPingsPerAnswer = std::max(mostPingsPerAnswer, pings - before);
        }
        // Still flooding, still connected: nobody was cut.
        EXPECT_EQ(server.clients().size(), 2u);
        EXPECT_LT(mostPingsPerAnswer, 32 * TCPServer::kLinesPerTurn);
    }
    quiet.reset();
    test::drainEvents();
}
