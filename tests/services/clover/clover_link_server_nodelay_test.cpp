// The pairing link is one request line and one reply line: its accepted
// sockets must not hold a line back for Nagle's algorithm.
#include <gtest/gtest.h>

#include <QSslSocket>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/time/fake_clock.h"
#include "data/datasources/network/star_printer_test_client.h"
#include "services/clover/clover_link_identity.h"
#include "services/clover/clover_link_identity_test_peer.h"
#include "services/clover/clover_link_server.h"
#include "support/accepted_socket.h"
#include "support/run_task.h"

using namespace kds;
using Json = nlohmann::ordered_json;

TEST(CloverLinkServerNoDelayTest, TheAcceptedConnectionHasNoDelaySet) {
    const CloverLinkIdentity identity = CloverLinkIdentityTestPeer::make("KDS-NODELAY1");
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'700'000'000'000)};
    FakeScheduler scheduler{&clock};
    CloverLinkServer::Options options;
    options.address = QHostAddress(QHostAddress::LocalHost);
    options.port = 0;
    options.scheduler = &scheduler;
    options.clock = &clock;
    std::vector<Json> results;
    CloverLinkServer server(
        identity, [](std::string) -> Task<> { co_return; }, [&](const Json& result) { results.push_back(result); },
        options);
    test::runTask(server.start());

    QSslSocket client;
    client.setPeerVerifyMode(QSslSocket::VerifyNone);
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
    // Once the station's hello line is there, the link is set up.
    ASSERT_TRUE(test::runTask(test::waitUntil([&] { return client.isEncrypted() && client.canReadLine(); })));
    const auto noDelay = test::noDelayOfAccepted(server.port(), client.localPort());
    ASSERT_TRUE(noDelay.has_value()) << "the station's end of the pairing connection was not found";
    EXPECT_TRUE(*noDelay);
    client.abort();
    test::drainEvents();
}
