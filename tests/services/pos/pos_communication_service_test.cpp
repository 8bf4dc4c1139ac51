/*
 * Checks the status messages a station sends to the point of sale and how they are settled. Each
 * notify call wraps a payload in an envelope with its own message id, adds it to the pending list
 * and makes a first send; sends then repeat each second, eight at most, until an ORDER_ACK names
 * that id. Most tests put messages straight into the server's streams and read the pending list
 * under a fake clock, draining events before they look. The resend test uses a real local
 * connection, and the last test covers the reading of secondary texts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/time/fake_clock.h"
#include "services/pos/pos_communication_service.h"
#include "services/pos/pos_test_peers.h"
#include "support/json_line_client.h"
#include "support/log_capture.h"
#include "support/run_task.h"

using namespace kds;
using Json = nlohmann::ordered_json;

namespace {

// The 123 milliseconds are there to show up in timestamps and ids; a value cut to whole seconds
// would fail the comparisons.
constexpr std::int64_t kNowMs = 1'700'000'000'123;

// Members are built in the order they are declared. The service is handed the server and the
// address of the clock, so both must stand above it. Each test gets a new fixture, which is why
// message sequences start at 1 every time.
class PosServiceTest : public ::testing::Test {
protected:
    // The one pending status message, without its message id (checked separately).
    Json onlyPendingMessage() {
        EXPECT_EQ(service.pendingStatusMessages().size(), 1u);
        // EXPECT_EQ does not stop the function, so this check keeps front() from being called on
        // an empty list.
        if (service.pendingStatusMessages().empty()) return {};
        return service.pendingStatusMessages().front().message;
    }

    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(kNowMs)};
    TCPServer server;
    POSCommunicationService service{
        server, [] { return true; }, [] { return std::optional<std::string>(); }, [] { return std::string(); },
        &clock};
    test::LogCapture log;
};

OrderItem item(std::string id, std::int64_t quantity, std::optional<std::int64_t> remaining,
               std::optional<std::string> syncLineId, bool completed = false) {
    return OrderItem(OrderItem::Fields{.id = std::move(id),
                                       .name = "Burger",
                                       .quantity = quantity,
                                       .remainingQuantity = remaining,
                                       .syncLineId = std::move(syncLineId),
                                       .isCompleted = completed});
}

} // namespace

TEST_F(PosServiceTest, OrderBumpedCarriesTheOrderAndEveryItemInOrder) {
    service.seedStationIdentity("KDS-1A2B3C4D", "Grill");
    auto first = item("i1", 2, std::nullopt, " L1 ").copyWith([&](OrderItem::Fields& f) {
        // 95.7 s before the bump: the duration truncates to 95.
        f.receivedAt = KdsDateTime::fromMillisSinceEpoch(kNowMs - 95'700);
    });
    // Created 500 seconds back, yet a duration of 95 is expected: the item's receivedAt takes
    // precedence over the creation time.
    const Order order(Order::Fields{.id = "5f0e/77",
                                    .posOrderId = " P-9 ",
                                    .orderNumber = "42",
                                    .type = OrderType::pickup,
                                    .items = {first, item("i2", 3, 0, "  "), item("i3", 1, 1, std::nullopt, true)},
                                    .createdAt = KdsDateTime::fromMillisSinceEpoch(kNowMs - 500'000)});
    service.notifyOrderBumped(order);

    const auto message = onlyPendingMessage();
    const auto id = service.pendingStatusMessages().front().messageId;
    // The id is made of type, station id, order id, milliseconds and sequence number. The slash
    // becomes "_" here, while the payload keeps the order id as it is.
    EXPECT_EQ(id, "ORDER_BUMPED-KDS-1A2B3C4D-5f0e_77-" + std::to_string(kNowMs) + "-1");
    // i1 has no remaining count, so its full 2 remain. i2 has 0 left and is reported completed
    // although its flag is not set, and its blank sync id is left out. i3 keeps its completed flag
    // despite the 1 remaining.
    const auto expected = Json::parse(R"({
        "type": "ORDER_BUMPED", "version": "1.0", "timestamp": 1700000000123,
        "source_id": "KDS-1A2B3C4D", "message_id": ")" + id + R"(",
        "payload": {
            "order_id": "5f0e/77", "pos_order_id": "P-9", "order_number": "42",
            "bumped_at": 1700000000123, "duration_seconds": 95, "station": "Grill",
            "items": [
                {"item_id": "i1", "sync_line_id": "L1", "item_name": "Burger", "quantity": 2,
                 "remaining_quantity": 2, "is_completed": false},
                {"item_id": "i2", "item_name": "Burger", "quantity": 3,
                 "remaining_quantity": 0, "is_completed": true},
                {"item_id": "i3", "item_name": "Burger", "quantity": 1,
                 "remaining_quantity": 1, "is_completed": true}
            ]}})");
    // dump() compares key order too.
    EXPECT_EQ(message.dump(), expected.dump());
}

TEST_F(PosServiceTest, OrderBumpedLeavesOutBlankPosOrderIdAndTimesFromCreation) {
    // A missing id and a blank one must give the same payload, without the key.
    for (const std::optional<std::string>& posOrderId : {std::optional<std::string>(), std::optional<std::string>(" ")}) {
        const Order order(Order::Fields{.id = "o1",
                                        .posOrderId = posOrderId,
                                        .orderNumber = "1",
                                        .createdAt = KdsDateTime::fromMillisSinceEpoch(kNowMs - 61'999)});
        service.notifyOrderBumped(order);
        // Earlier messages stay pending because nothing acknowledges them, so the newest is read
        // from the back.
        const auto& payload = service.pendingStatusMessages().back().message["payload"];
        EXPECT_FALSE(payload.contains("pos_order_id"));
        // Without items there is no received time, so the creation time counts: 61,999 ms is cut
        // to 61, not rounded to 62.
        EXPECT_EQ(payload["duration_seconds"], 61);
        EXPECT_EQ(payload["items"], Json::array());
    }
    // A start ahead of now truncates toward zero instead of rounding down to -1.
    service.notifyOrderBumped(Order(Order::Fields{.id = "o2", .createdAt = KdsDateTime::fromMillisSinceEpoch(kNowMs + 400)}));
    EXPECT_EQ(service.pendingStatusMessages().back().message["payload"]["duration_seconds"], 0);
}

TEST_F(PosServiceTest, ItemMessagesHaveTheirExactForms) {
    service.seedStationIdentity("KDS-1A2B3C4D", "Grill");
    service.notifyItemBumped("o1", item("i1", 3, 1, " L1 "));
    // The signed -2 is passed on as delta_quantity beside the full quantity of 4. This payload has
    // no remaining_quantity or is_completed, and the empty sync id is left out.
    service.notifyItemForwarded(-2, item("i2", 4, std::nullopt, "", false), "o1", "KDS-FFFF0000", "Expo");
    service.notifyOrderRecalled("o1");

    const auto& pending = service.pendingStatusMessages();
    ASSERT_EQ(pending.size(), 3u);
    // Comparing dumps also fixes the order of the keys, which an ordered_json object keeps as
    // inserted.
    EXPECT_EQ(pending[0].message["payload"].dump(),
              Json::parse(R"({"order_id":"o1","item_id":"i1","sync_line_id":"L1","item_name":"Burger",
                  "quantity":3,"remaining_quantity":1,"is_completed":false,"station":"Grill"})")
                  .dump());
    EXPECT_EQ(pending[1].message["payload"].dump(),
              Json::parse(R"({"order_id":"o1","item_id":"i2","item_name":"Burger","quantity":4,
                  "delta_quantity":-2,"from_station_id":"KDS-1A2B3C4D","from_station":"Grill",
                  "to_station_id":"KDS-FFFF0000","to_station":"Expo"})")
                  .dump());
    EXPECT_EQ(pending[2].message["payload"].dump(), R"({"order_id":"o1"})");

    const std::vector<std::string> types = {"ITEM_BUMPED", "ITEM_FORWARDED", "ORDER_RECALLED"};
    for (std::size_t i = 0; i < pending.size(); ++i) {
        EXPECT_EQ(pending[i].message["type"], types[i]);
        EXPECT_EQ(pending[i].message["source_id"], "KDS-1A2B3C4D");
        EXPECT_EQ(pending[i].message["message_id"], pending[i].messageId);
        // No client is connected in this fixture, so the count includes an attempt that reached
        // nobody.
        EXPECT_EQ(pending[i].sends, 1); // the first send is made at once
        // One sequence shared by all status types.
        EXPECT_TRUE(pending[i].messageId.ends_with("-" + std::to_string(kNowMs) + "-" + std::to_string(i + 1)))
            << pending[i].messageId;
    }
}

TEST_F(PosServiceTest, StatusIdsWithoutIdentityAndWithOddCharacters) {
    // A blank order id is replaced by "order" and the missing station by "kds", so the message id
    // never has an empty part.
    service.notifyOrderRecalled(" ");
    // The bytes C3 A4 are "ä" in UTF-8. Blank, slash and "ä" are each replaced, while the hyphen,
    // underscore and digit stay: "a_b__-_9".
    service.notifyOrderRecalled("a b/\xC3\xA4-_9");
    service.notifyItemBumped("o1", item("i1", 1, std::nullopt, std::nullopt));
    const auto& pending = service.pendingStatusMessages();
    ASSERT_EQ(pending.size(), 3u);
    const auto ms = std::to_string(kNowMs);
    EXPECT_EQ(pending[0].messageId, "ORDER_RECALLED-kds-order-" + ms + "-1");
    // One "_" per character, also for the two-byte "ä".
    EXPECT_EQ(pending[1].messageId, "ORDER_RECALLED-kds-a_b__-_9-" + ms + "-2");
    EXPECT_TRUE(pending[0].message["source_id"].is_null());
    EXPECT_TRUE(pending[2].message["payload"]["station"].is_null());
    EXPECT_NE(pending[0].messageId, pending[2].messageId);
}

TEST_F(PosServiceTest, OrderAckEndsTheMatchingPendingMessage) {
    service.notifyOrderRecalled("o1");
    service.notifyOrderRecalled("o2");
    service.notifyOrderRecalled("o3");
    // Copied before the acknowledgements, which take entries out of the list and shift the
    // positions of the rest.
    const auto firstId = service.pendingStatusMessages()[0].messageId;
    const auto thirdId = service.pendingStatusMessages()[2].messageId;

    // The payload's id, then the envelope's when the payload has none.
    server.messageStream().add(Json{{"type", "ORDER_ACK"}, {"payload", {{"message_id", " " + firstId + " "}}}});
    // The null in the payload counts as no id, so the id of the envelope settles the third
    // message.
    server.messageStream().add(Json{{"type", "ORDER_ACK"}, {"message_id", thirdId}, {"payload", {{"message_id", nullptr}}}});
    server.messageStream().add(Json{{"type", "ORDER_ACK"}, {"message_id", "unknown"}});
    // Deliver the queued messages before the list is checked.
    kds::test::drainEvents();

    ASSERT_EQ(service.pendingStatusMessages().size(), 1u);
    // Only the middle message is left, so acknowledgements are matched by id and not by age.
    EXPECT_TRUE(service.pendingStatusMessages()[0].messageId.find("-o2-") != std::string::npos);
    // The acknowledgement with an unknown id is passed over without a log line.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PosServiceTest, AckMessageIdReading) {
    struct Case {
        const char* message;
        const char* expected;
    };
    // The payload's id comes first. A null id, or a payload that is no object, leads on to the
    // envelope. Numbers are read as text, so 12 gives "12", and with no id anywhere the result is
    // empty instead of an error.
    const Case cases[] = {
        {R"({"payload":{"message_id":" a "},"message_id":"b"})", "a"},
        {R"({"payload":{"message_id":null},"message_id":"b"})", "b"},
        {R"({"payload":"x","message_id":" b "})", "b"},
        {R"({"payload":{"message_id":12}})", "12"},
        {R"({"payload":{}})", ""},
        {R"({"message_id":null})", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(POSCommunicationServiceTestPeer::ackMessageId(Json::parse(c.message)), c.expected) << c.message;
    }
}

TEST_F(PosServiceTest, ConnectionStateAndStatsAndUnknownTypes) {
    EXPECT_FALSE(service.isConnected());
    std::vector<bool> seen;
    // The subscription is held in a variable so that it lasts until the events have been drained.
    auto subscription = service.connectionStream().listen([&](const bool& value) { seen.push_back(value); });
    server.connectionStream().add(true);
    server.connectionStream().add(false);
    server.messageStream().add(Json{{"type", "BOGUS"}});
    server.messageStream().add(Json{{"version", "1.0"}});
    server.messageStream().add(Json{{"type", 5}});
    kds::test::drainEvents();
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    // The three messages above leave just two log lines, so not each unusable type is reported
    // this way.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"POSCommunicationService: Unknown message type: BOGUS",
                                                  "POSCommunicationService: Unknown message type: null"}));

    EXPECT_EQ(service.activeOrderCount(), 0);
    service.updateStats(7, 300, 2);
    EXPECT_EQ(service.activeOrderCount(), 7);
    // One stream under both names.
    EXPECT_EQ(&service.newOrderStream(), &service.orderStream());
}

// A status message goes to a connected point of sale at once and again each
// second, the very same line each time, eight times at most or until it is
// acknowledged.
TEST(PosStatusResendTest, AStatusMessageIsSentTheSameEachSecondUntilAcknowledgedOrEightTimes) {
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(kNowMs)};
    // Timers run on the fake clock and fire only on advance, so eight seconds of resending take no
    // real waiting.
    FakeScheduler scheduler(&clock);
    TCPServer server;
    // Port 0 lets the system choose a free port, which keeps test runs at the same time from
    // clashing.
    ASSERT_TRUE(server.listenOn(QHostAddress::LocalHost, 0));
    POSCommunicationService service{
        server, [] { return true; }, [] { return std::optional<std::string>(); }, [] { return std::string(); },
        &clock, &scheduler};
    std::vector<std::unique_ptr<kds::test::JsonLineClient>> clients;
    auto& pos = kds::test::connectClient(server, clients);
    // Lines come in order: a PONG next means nothing else was sent before it.
    auto nothingBeforePong = [&] {
        // The reply serves as a marker: a surplus ORDER_RECALLED would arrive ahead of the PONG
        // and make the check false, as would no reply at all.
        pos.send(Json{{"type", "PING"}});
        const auto next = pos.next();
        return next && (*next)["type"] == "PONG";
    };

    service.notifyOrderRecalled("o1");
    const auto first = pos.nextOfType("ORDER_RECALLED");
    ASSERT_TRUE(first.has_value());
    // Starts at 2 because the first send happened inside the notify call; seven steps of one
    // second bring the total to eight.
    for (int send = 2; send <= 8; ++send) {
        scheduler.advance(std::chrono::seconds(1));
        const auto again = pos.nextOfType("ORDER_RECALLED");
        ASSERT_TRUE(again.has_value()) << "send " << send;
        // Timestamp and message id stay as they were at the first send, which lets the receiver
        // recognise a repeat and acknowledge any copy.
        EXPECT_EQ(again->dump(), first->dump()) << "send " << send;
    }
    // Three more seconds leave time for sends nine to eleven, none of which may come.
    scheduler.advance(std::chrono::seconds(3));
    EXPECT_TRUE(nothingBeforePong()) << "more than eight sends";

    // Acknowledged after its first send: no second one.
    service.notifyOrderRecalled("o2");
    const auto second = pos.nextOfType("ORDER_RECALLED");
    ASSERT_TRUE(second.has_value());
    pos.send(Json{{"type", "ORDER_ACK"}, {"payload", {{"message_id", (*second)["message_id"]}}}});
    // The acknowledgement crosses a real socket, so this waits up to 5 real seconds. Advancing the
    // fake clock before it is handled would set off a second send. An empty list also shows that
    // o1, never acknowledged, is no longer pending after its eight sends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.pendingStatusMessages().empty(); }, 5000));
    scheduler.advance(std::chrono::seconds(2));
    EXPECT_TRUE(nothingBeforePong());
}

TEST(ReadSecondaryText, TakesTheFirstNonBlankTextInKeyOrder) {
    struct Case {
        const char* object;
        std::optional<std::string> expected;
    };
    // The order of lookup is fixed and does not follow the JSON: text2 wins even though
    // text_secondary is written before it. Blank texts, nulls, numbers and lists are skipped, not
    // treated as an answer, and the text found is trimmed.
    const Case cases[] = {
        {R"({"name2":" A ","name_secondary":"B"})", "A"},
        {R"({"name2":"   ","text_secondary":"B"})", "B"},
        {R"({"name2":5,"name_secondary":null,"text2":" C"})", "C"},
        {R"({"text_secondary":"D","text2":"E"})", "E"},
        {R"({"name2":["x"],"text2":""})", std::nullopt},
        {R"({"name":"primary only"})", std::nullopt},
        {R"("not an object")", std::nullopt},
    };
    // A value that is not an object gives no text instead of throwing, so callers may pass any
    // JSON value.
    for (const auto& c : cases) EXPECT_EQ(readSecondaryText(Json::parse(c.object)), c.expected) << c.object;
}
