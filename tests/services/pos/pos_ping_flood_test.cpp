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

#include "core/time/fake_clock.h"
#include "data/datasources/network/tcp_server.h"
#include "services/pos/pos_communication_service.h"
#include "support/json_line_client.h"
#include "support/ping_flood.h"
#include "support/run_task.h"

using namespace kds;
using Json = nlohmann::ordered_json;

namespace {

Json orderNew(const std::string& messageId, const std::string& orderId) {
    return Json{{"type", "ORDER_NEW"},
                {"version", "1.0"},
                {"message_id", messageId},
                {"payload",
                 {{"order",
                   {{"id", orderId}, {"order_number", "7"}, {"items", Json::array({{{"id", "i1"}, {"name", "Soup"}}})}}}}}};
}

} // namespace

// The flood's lines are taken a turn at a time, so the point of sale's order
// is read and answered after a few turns of the flood, not after everything
// the flood's socket holds (65,536 PINGs in one read of 1 MiB).
TEST(PosPingFloodTest, APointOfSaleThatReadsGetsEveryOrderAckInOrderWhileAnotherConnectionFloodsPings) {
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'700'000'000'000)};
    FakeScheduler scheduler{&clock};
    TCPServer server;
    ASSERT_TRUE(server.listenOn(QHostAddress::LocalHost, 0));
    POSCommunicationService pos(server, [] { return false; }, [] { return std::optional<std::string>(); },
                                [] { return std::string(); }, &clock, &scheduler);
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
            quiet->send(orderNew(id, "P" + std::to_string(i)));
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
