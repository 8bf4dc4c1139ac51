// The station command port answers each command with one short line a peer
// waits for: its accepted sockets must not hold answers back for Nagle's
// algorithm.
#include <gtest/gtest.h>

#include <QTcpSocket>

#include <memory>
#include <optional>
#include <string>

#include "core/time/fake_clock.h"
#include "data/datasources/network/star_printer_test_client.h"
#include "services/screen_comm/screen_comm_command_server.h"
#include "support/accepted_socket.h"
#include "support/run_task.h"

using namespace kds;
using Json = nlohmann::ordered_json;

TEST(ScreenCommCommandServerNoDelayTest, EveryAcceptedConnectionHasNoDelaySet) {
    FakeScheduler scheduler;
    ScreenCommCommandServer server(
        scheduler, [](Json) -> Task<bool> { co_return true; },
        [](const Json& id) { return Json{{"type", "SCREEN_COMM_ACK"}, {"payload", {{"message_id", id}}}}; });
    std::string error;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0, error)) << error;
    for (const char* from : {"127.0.0.1", "127.0.0.2"}) {
        auto client = test::runTask(test::connectTo(server.port(), QHostAddress(from)));
        // Once a command was answered the station has set up the connection.
        const auto line = QByteArray::fromStdString(Json{{"type", "ORDER_SYNC"}, {"message_id", from}}.dump()) + '\n';
        test::runTask(test::writeAll(client.get(), line));
        ASSERT_TRUE(test::runTask(test::waitUntil([&] { return client->canReadLine(); }))) << "no answer to " << from;
        const auto noDelay = test::noDelayOfAccepted(server.port(), client->localPort());
        ASSERT_TRUE(noDelay.has_value()) << "the station's end of the connection from " << from << " was not found";
        EXPECT_TRUE(*noDelay) << "from " << from;
    }
    test::drainEvents();
}
