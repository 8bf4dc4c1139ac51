// One connection floods PINGs without reading while a point of sale on
// another address sends orders and reads its answers, through the real
// listener on loopback.
#include <gtest/gtest.h>

#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/time/fake_clock.h"
#include "data/datasources/network/tcp_server.h"
#include "services/pos/pos_communication_service.h"
#include "support/json_line_client.h"
#include "support/run_task.h"

using namespace kds;
using Json = nlohmann::ordered_json;

namespace {

// A peer writing PING lines as fast as the station takes them, never reading,
// on a thread of its own so it keeps writing while the station's loop runs.
class PingFlood {
public:
    explicit PingFlood(std::uint16_t port) {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = _fd >= 0 && ::connect(_fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
        if (!connected) return;
        _writer = std::thread([this] {
            std::string chunk;
            for (int i = 0; i < 4096; ++i) chunk += "{\"type\":\"PING\"}\n";
            while (::send(_fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
            }
        });
    }
    ~PingFlood() {
        // Wakes the writer out of a blocked send.
        if (_fd >= 0) ::shutdown(_fd, SHUT_RDWR);
        if (_writer.joinable()) _writer.join();
        if (_fd >= 0) ::close(_fd);
    }
    PingFlood(const PingFlood&) = delete;
    PingFlood& operator=(const PingFlood&) = delete;

    bool connected = false;

private:
    int _fd = -1;
    std::thread _writer;
};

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
        PingFlood flood(server.serverPort());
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
