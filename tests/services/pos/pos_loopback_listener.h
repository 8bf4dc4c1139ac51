#pragma once
// The point-of-sale listener on a free loopback port with its link, on a fake
// clock, as the tests that crowd or flood the real listener set it up, and the
// one-item order they send.
#include <QHostAddress>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/time/fake_clock.h"
#include "data/datasources/network/tcp_server.h"
#include "services/pos/pos_communication_service.h"

namespace kds::test {

struct PosLoopbackListener {
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'700'000'000'000)};
    FakeScheduler scheduler{&clock};
    TCPServer server;
    // Listening before the link is made on it.
    const bool listening = server.listenOn(QHostAddress::LocalHost, 0);
    POSCommunicationService pos{server, [] { return false; }, [] { return std::optional<std::string>(); },
                                [] { return std::string(); }, &clock, &scheduler};
};

inline nlohmann::ordered_json soupOrderNew(const std::string& messageId, const std::string& orderId) {
    return nlohmann::ordered_json{
        {"type", "ORDER_NEW"},
        {"version", "1.0"},
        {"message_id", messageId},
        {"payload",
         {{"order",
           {{"id", orderId},
            {"order_number", "7"},
            {"items", nlohmann::ordered_json::array({{{"id", "i1"}, {"name", "Soup"}}})}}}}}};
}

} // namespace kds::test
