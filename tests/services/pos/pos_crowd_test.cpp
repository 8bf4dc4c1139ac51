// A crowd of hosts, each holding one silent connection to the point-of-sale
// listener and opening a new one the moment it is cut, beside a point of
// sale on another address that sends orders and reads its answers, through
// the real listener on loopback.
#include <gtest/gtest.h>

#include <QObject>
#include <QTest>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "services/pos/pos_loopback_listener.h"
#include "support/json_line_client.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/silent_crowd.h"

using namespace kds;
using Json = nlohmann::ordered_json;

// The crowd's newcomers take places at the listener's pace (the others wait
// unread) and only from clients that sent nothing: the point of sale, which
// has, gets every order acknowledged and is never cut, however long the
// crowd goes on.
TEST(PosCrowdTest, APointOfSaleBesideACrowdOfHostsGetsEveryAckAndIsNeverCut) {
    test::PosLoopbackListener link;
    ASSERT_TRUE(link.listening);
    TCPServer& server = link.server;
    const test::LogCapture quiet;
    test::SilentCrowd crowd(server.serverPort(), 40);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return server.clients().size() == TCPServer::kMaxClients && server.waitingCount() > 0; }, 20000))
        << server.clients().size() << " clients, " << server.waitingCount() << " waiting";

    test::JsonLineClient pointOfSale(server.serverPort(), QHostAddress("127.0.0.2"));
    ASSERT_TRUE(pointOfSale.connected);
    int cut = 0;
    QObject::connect(&pointOfSale.socket, &QAbstractSocket::disconnected, [&cut] { ++cut; });
    const auto sendOrders = [&](int first, int count) {
        for (int i = first; i < first + count; ++i) {
            const auto id = "crowd-" + std::to_string(i);
            pointOfSale.send(test::soupOrderNew(id, "P" + std::to_string(i)));
            const auto ack = pointOfSale.nextOfType("ORDER_ACK", 30000);
            ASSERT_TRUE(ack) << "no ORDER_ACK for order " << i;
            EXPECT_EQ((*ack)["payload"]["message_id"], id);
        }
    };
    sendOrders(0, 5);
    // Every place but the point of sale's turns over meanwhile.
    const std::size_t before = crowd.cuts();
    ASSERT_TRUE(QTest::qWaitFor([&] { return crowd.cuts() >= before + TCPServer::kMaxClients; }, 60000));
    sendOrders(5, 5);
    EXPECT_EQ(cut, 0) << "the point of sale was cut";
    EXPECT_EQ(pointOfSale.socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(server.clients().size(), TCPServer::kMaxClients);
}
