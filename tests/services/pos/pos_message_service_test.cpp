// The message service over a real loopback connection: a test client speaks
// the envelope, test subscribers stand in for the order engine and decide
// each hand-over.
#include <gtest/gtest.h>

#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/time/fake_clock.h"
#include "services/pos/pos_communication_service.h"
#include "services/pos/pos_test_peers.h"
#include "support/log_capture.h"
#include "support/json_line_client.h"
#include "support/run_task.h"

using namespace kds;
using kds::test::JsonLineClient;
using Json = nlohmann::ordered_json;

namespace {

// Both the fake clock's starting time and the timestamp in every envelope, so the test messages
// carry the service's own present.
constexpr std::int64_t kNowMs = 1'700'000'000'000;

// Without an id the "message_id" key is left out altogether, not sent as null, because a message
// without one takes a path of its own: it is handed over but never acknowledged. The JSON type
// keeps insertion order, so the payload always comes last.
Json envelope(const std::string& type, const Json& payload, std::optional<std::string> messageId = std::nullopt) {
    Json message{{"type", type}, {"version", "1.0"}, {"timestamp", kNowMs}, {"source_id", "POS-1"}};
    if (messageId) message["message_id"] = *messageId;
    message["payload"] = payload;
    return message;
}

// The order number 12 comes back in the "Received new order #12" log line. The item states no
// quantity and is accepted so, while a stated quantity of 0 is refused.
Json orderNew(const std::string& messageId, const std::string& orderId) {
    return envelope("ORDER_NEW",
                    Json{{"order", {{"id", orderId}, {"order_number", "12"}, {"items", Json::array({{{"id", "i1"}, {"name", "Soup"}}})}}}},
                    messageId);
}

// The engine's side of a hand-over record.
template <typename Record>
void succeed(const Record& record) {
    // The record is const, so the outcome is set through a copy of its handle. Copies share one
    // state, and completing this one decides the record that the service is waiting on.
    auto completion = record.completion();
    completion.complete();
}
// The other outcome: the error's text ends up in the service's log line, and no ORDER_ACK is sent
// for the message.
template <typename Record, typename Error>
void failWith(const Record& record, Error error) {
    auto completion = record.completion();
    completion.failWith(std::move(error));
}

// Joins a real listener, the service and test clients in one process, with time faked for the
// service alone. Members are built in the order they stand and destroyed in reverse, so the
// service, which holds references to the server, clock and scheduler, must stay declared after
// them.
class PosMessageServiceTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, so runs side by side do not collide. The seeded id
    // and the name "Kitchen" together count as a fresh station, one that a handshake may still
    // rename.
    void SetUp() override {
        ASSERT_TRUE(server.listenOn(QHostAddress::LocalHost, 0));
        service.seedStationIdentity("KDS-1A2B3C4D", "Kitchen");
    }
    void TearDown() override {
        // The clients go first and the event loop is drained while server and service still exist,
        // so the disconnects are handled by live objects and not during their destruction.
        clients.clear();
        kds::test::drainEvents();
    }

    // The clients are held by pointer, so a returned reference stays valid when a later connect()
    // makes the vector grow.
    JsonLineClient& connect() { return kds::test::connectClient(server, clients); }
    // Nothing else arrives before the answer to a PING sent now: the messages
    // of one client are handled in order.
    bool nothingBeforePong(JsonLineClient& client) {
        // Takes one message off the client's queue whatever it is. Silence, or anything other than
        // a PONG, gives false. A PONG goes to every client, so with two connected the one read
        // here may answer the other's PING.
        client.send(envelope("PING", Json::object()));
        const auto next = client.next();
        return next && (*next)["type"] == "PONG";
    }
    bool logHas(const std::string& part) const {
        for (const auto& line : log.lines()) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }

    // Moves only when a test advances it or the scheduler. Waits on the sockets run in real time
    // beside it.
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(kNowMs)};
    FakeScheduler scheduler{&clock};
    TCPServer server;
    // This and the two values below are read through the lambdas given to the service, so a test
    // can change them after the service is built, as the handshake test does with this one.
    std::string pairingSecret;
    bool updateAccess = false;
    std::optional<std::string> storedBaseUrl;
    POSCommunicationService service{server, [this] { return updateAccess; }, [this] { return storedBaseUrl; },
                                    [this] { return pairingSecret; }, &clock, &scheduler};
    std::vector<std::unique_ptr<JsonLineClient>> clients;
    test::LogCapture log;
};

} // namespace

TEST_F(PosMessageServiceTest, OrderNewIsAcknowledgedOnlyAfterTheHandOverAndItsCopiesOnlyAgain) {
    std::vector<PosInboundOrder> records;
    // The stored copy keeps the completion handle alive. If the listener kept none, the hand-over
    // would end at once as a failure, as ARecordDroppedUndecidedIsNotAcknowledged shows.
    auto subscription = service.inboundOrderStream().listen([&](const PosInboundOrder& r) { records.push_back(r); });
    auto& client = connect();

    client.send(orderNew("m1", "A1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return records.size() == 1; }, 5000));
    EXPECT_EQ(records[0].order().id(), "A1");
    EXPECT_EQ(records[0].order().posOrderId(), "A1");
    EXPECT_TRUE(nothingBeforePong(client)) << "acknowledged before the engine stored it";

    succeed(records[0]);
    auto ack = client.next();
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)["type"], "ORDER_ACK");
    EXPECT_EQ((*ack)["source_id"], "KDS-1A2B3C4D");
    // Compared as text, so the order of the keys is checked along with their values.
    EXPECT_EQ((*ack)["payload"].dump(), R"({"message_id":"m1","order_id":"A1","original_type":"ORDER_NEW"})");
    EXPECT_TRUE(logHas("POSCommunicationService: Received new order #12"));

    // The same message again: acknowledged again, not handed over again.
    client.send(orderNew("m1", "A1"));
    ack = client.next();
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)["payload"]["message_id"], "m1");
    // Lets a late second hand-over arrive before the count is read; without it the check could
    // pass too early.
    kds::test::drainEvents();
    EXPECT_EQ(records.size(), 1u);

    // Without a message id: handed over, never acknowledged.
    client.send(envelope("ORDER_NEW", Json{{"order", {{"id", "A2"}}}}));
    // This order has only an id, no number and no items, and is still handed over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return records.size() == 2; }, 5000));
    succeed(records[1]);
    EXPECT_TRUE(nothingBeforePong(client));
}

TEST_F(PosMessageServiceTest, MarksIntakeAtEveryMessageAndEveryAcknowledgement) {
    IntakeActivity intake(clock);
    service.setIntakeActivity(&intake);
    std::vector<PosInboundOrder> records;
    auto subscription = service.inboundOrderStream().listen([&](const PosInboundOrder& r) { records.push_back(r); });
    auto& client = connect();
    EXPECT_FALSE(intake.activeWithin(kIntakeQuietTime));

    client.send(orderNew("m1", "A1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return records.size() == 1; }, 5000));
    EXPECT_TRUE(intake.activeWithin(kIntakeQuietTime)) << "the message did not mark intake";

    // Advancing by exactly the quiet time already ends the active window. The mark from the
    // message is therefore gone, and the one seen after the ORDER_ACK can only come from the
    // acknowledgement.
    clock.advance(kIntakeQuietTime);
    ASSERT_FALSE(intake.activeWithin(kIntakeQuietTime));
    succeed(records[0]);
    ASSERT_TRUE(client.nextOfType("ORDER_ACK"));
    EXPECT_TRUE(intake.activeWithin(kIntakeQuietTime)) << "the acknowledgement did not mark intake";
    // The activity object is local to this test and dies before the fixture's service, which would
    // otherwise keep a dangling pointer while TearDown closes the client.
    service.setIntakeActivity(nullptr);
}

TEST_F(PosMessageServiceTest, AFailedHandOverIsNotAcknowledgedAndItsResendIsTaken) {
    std::vector<PosInboundOrder> records;
    auto subscription = service.inboundOrderStream().listen([&](const PosInboundOrder& r) { records.push_back(r); });
    auto& client = connect();

    client.send(orderNew("m1", "A1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return records.size() == 1; }, 5000));
    // A failed hand-over also leaves the id unremembered. That is what lets the re-send below
    // through as a second record; a remembered id would only be acknowledged, and the order lost.
    failWith(records[0], StateError("disk full"));
    EXPECT_TRUE(nothingBeforePong(client));
    EXPECT_TRUE(logHas("POSCommunicationService: Failed to process order: disk full"));

    client.send(orderNew("m1", "A1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return records.size() == 2; }, 5000));
    succeed(records[1]);
    const auto ack = client.nextOfType("ORDER_ACK");
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)["payload"]["message_id"], "m1");
}

TEST_F(PosMessageServiceTest, ARecordDroppedUndecidedIsNotAcknowledged) {
    int seen = 0;
    // Only counts and keeps no copy, so the last handle goes with the record once the listener has
    // returned. That drop counts as a failure, so an undecided message does not stay pending for
    // ever.
    auto subscription = service.inboundOrderStream().listen([&](const PosInboundOrder&) { ++seen; });
    auto& client = connect();
    client.send(orderNew("m1", "A1"));
    EXPECT_TRUE(nothingBeforePong(client));
    EXPECT_EQ(seen, 1);
    EXPECT_TRUE(logHas("POSCommunicationService: Failed to process order: Completion handle dropped"));
}

TEST_F(PosMessageServiceTest, UnreadableOrdersAreLoggedAndNotAcknowledged) {
    std::vector<PosInboundOrder> records;
    auto subscription = service.inboundOrderStream().listen([&](const PosInboundOrder& r) { records.push_back(r); });
    auto& client = connect();
    const Json payloads[] = {
        Json::object(),                                                              // no order
        Json{{"order", "text"}},                                                     // order not an object
        Json{{"order", {{"id", "Q1"}, {"items", Json::array({{{"quantity", 0}}})}}}}, // a line of nothing
        Json{{"order", {{"id", "Q2"}, {"guest_count", "4"}}}},                       // wrong kind
    };
    int n = 0;
    // The ids run from bad0 to bad3. Being distinct, none is taken for a copy of another, and each
    // of the four payloads must produce its own log line.
    for (const auto& payload : payloads) client.send(envelope("ORDER_NEW", payload, "bad" + std::to_string(n++)));
    EXPECT_TRUE(nothingBeforePong(client));
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(test::countStartingWith(log.lines(), "POSCommunicationService: Failed to process order: "), 4);
    // The refusal of the zero quantity names the order, so the log tells which one was left out.
    EXPECT_TRUE(logHas("\"Q1\""));
    // A message id of another kind drops the message silently.
    log.clear();
    auto dropped = orderNew("x", "A9");
    dropped["message_id"] = 5;
    client.send(dropped);
    EXPECT_TRUE(nothingBeforePong(client));
    EXPECT_TRUE(records.empty());
    // Holds for the whole log since the clear above, so the PING that follows the dropped message
    // must log nothing either.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PosMessageServiceTest, ThreeHundredAndOneIdsAreAllRemembered) {
    std::vector<Json> updates;
    // No one listens to inboundOrderUpdateStream here, so a rush arrives on this plain stream as
    // bare JSON. There is no handle to decide, and the acknowledgement follows without the test
    // doing anything.
    auto subscription = service.orderUpdateStream().listen([&](const Json& u) { updates.push_back(u); });
    auto& client = connect();
    // The bound is inclusive: r0 to r300 make 301 messages.
    for (int i = 0; i <= 300; ++i) client.send(envelope("ORDER_RUSH", Json{{"order_id", "A"}}, "r" + std::to_string(i)));
    for (int i = 0; i <= 300; ++i) ASSERT_TRUE(client.nextOfType("ORDER_ACK")) << i;
    ASSERT_TRUE(QTest::qWaitFor([&] { return updates.size() == 301; }, 5000));

    // Every one is still remembered, the oldest too (the bound is a day or
    // 20,000 ids; see the ledger's own tests).
    client.send(envelope("ORDER_RUSH", Json{{"order_id", "A"}}, "r300"));
    client.send(envelope("ORDER_RUSH", Json{{"order_id", "A"}}, "r1"));
    client.send(envelope("ORDER_RUSH", Json{{"order_id", "A"}}, "r0"));
    // The answers are expected in the order the copies were sent, which also ties each one to its
    // own id.
    for (const auto* id : {"r300", "r1", "r0"}) {
        const auto ack = client.nextOfType("ORDER_ACK");
        ASSERT_TRUE(ack);
        EXPECT_EQ((*ack)["payload"]["message_id"], id);
    }
    kds::test::drainEvents();
    EXPECT_EQ(updates.size(), 301u);
}

TEST_F(PosMessageServiceTest, ACopyArrivingWhileTheFirstIsHandledGetsTheFirstOnesAnswer) {
    std::vector<PosInboundOrder> records;
    auto subscription = service.inboundOrderStream().listen([&](const PosInboundOrder& r) { records.push_back(r); });
    auto& client = connect();
    auto& other = connect();

    // Failed: neither copy is acknowledged, and the id is not kept.
    client.send(orderNew("m1", "A1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return records.size() == 1; }, 5000));
    EXPECT_EQ(records[0].messageId(), "m1");
    // The same id on another connection while the first is undecided. It waits for that outcome
    // and produces no record of its own.
    other.send(orderNew("m1", "A1"));
    EXPECT_TRUE(nothingBeforePong(other));
    failWith(records[0], StateError("disk full"));
    EXPECT_TRUE(nothingBeforePong(client));
    EXPECT_TRUE(nothingBeforePong(other));
    // The failure did not turn the waiting copy into a new hand-over; only a fresh send does that.
    EXPECT_EQ(records.size(), 1u);

    // Taken: the re-send is handed over once and both copies are acknowledged.
    client.send(orderNew("m1", "A1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return records.size() == 2; }, 5000));
    other.send(orderNew("m1", "A1"));
    EXPECT_TRUE(nothingBeforePong(other));
    succeed(records[1]);
    // Looks for the type because the other client's PING has also put a PONG in this queue.
    ASSERT_TRUE(client.nextOfType("ORDER_ACK"));
    ASSERT_TRUE(other.nextOfType("ORDER_ACK"));
    kds::test::drainEvents();
    EXPECT_EQ(records.size(), 2u);
}

TEST_F(PosMessageServiceTest, RestoredIdsAreAnsweredAsCopiesAndAnOlderVersionsRecordIsKeptWhole) {
    std::vector<Json> updates;
    auto subscription = service.orderUpdateStream().listen([&](const Json& u) { updates.push_back(u); });
    // The older form of the record is a plain JSON array of ids.
    Json stored = Json::array();
    for (int i = 0; i < 305; ++i) stored.push_back("x" + std::to_string(i));
    service.restoreSeenMessageIds(stored.dump());

    // A new id seals the 305 together beside the record, which starts again.
    const auto records = service.seenMessageIdsRecordsWith("new");
    // One sealed record and the open one. Each sealed id takes 16 characters of digest, so the 305
    // restored ids make 305 x 16 = 4880.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(Json::parse(records[0].second)["digests"].get<std::string>().size(), 305u * 16u);
    EXPECT_EQ(service.seenMessageIdsRecordWith("new"), R"(["new"])");
    EXPECT_EQ(Json::parse(service.seenMessageIdsRecordWith("x304")).back(), "x304");

    auto& client = connect();
    client.send(envelope("ORDER_RUSH", Json{{"order_id", "A"}}, "x304")); // restored: answered only
    client.send(envelope("ORDER_RUSH", Json{{"order_id", "A"}}, "x4"));   // so is the oldest
    client.send(envelope("ORDER_RUSH", Json{{"order_id", "A"}}, "y1"));   // taken
    ASSERT_TRUE(client.nextOfType("ORDER_ACK"));
    ASSERT_TRUE(client.nextOfType("ORDER_ACK"));
    ASSERT_TRUE(client.nextOfType("ORDER_ACK"));
    kds::test::drainEvents();
    // Three acknowledgements but one update: x304 and x4 were restored and only answered, while y1
    // was new and handed over.
    EXPECT_EQ(updates.size(), 1u);

    // An unreadable record is logged and changes nothing: the ids restored earlier stay
    // remembered, as the last check shows.
    service.restoreSeenMessageIds(std::string("{"));
    EXPECT_TRUE(logHas("POSCommunicationService: Ignoring unreadable remembered message ids"));
    EXPECT_TRUE(service.isRememberedMessageId("x304"));
}

TEST_F(PosMessageServiceTest, UpdatesVoidsAndRushReachTheEngineStreams) {
    std::vector<PosInboundOrderUpdate> updates;
    std::vector<PosInboundOrderVoid> voids;
    std::vector<Json> plainUpdates;
    auto s1 = service.inboundOrderUpdateStream().listen([&](const PosInboundOrderUpdate& r) { updates.push_back(r); });
    auto s2 = service.inboundOrderVoidStream().listen([&](const PosInboundOrderVoid& r) { voids.push_back(r); });
    // Stays empty to the end of the test. With a listener on the record stream, a rush goes there
    // and not to this plain one.
    auto s3 = service.orderUpdateStream().listen([&](const Json& u) { plainUpdates.push_back(u); });
    auto& client = connect();

    const Json update{{"order_id", "A1"}, {"changes", {{"items_removed", Json::array({"i1"})}}}};
    client.send(envelope("ORDER_UPDATE", update, "u1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return updates.size() == 1; }, 5000));
    EXPECT_EQ(updates[0].payload().dump(), update.dump());
    EXPECT_TRUE(nothingBeforePong(client));
    succeed(updates[0]);
    auto ack = client.nextOfType("ORDER_ACK");
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)["payload"].dump(), R"({"message_id":"u1","order_id":"A1","original_type":"ORDER_UPDATE"})");

    // A failing update is logged and not acknowledged; "changes" of the wrong kind is dropped.
    client.send(envelope("ORDER_UPDATE", update, "u2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return updates.size() == 2; }, 5000));
    failWith(updates[1], StateError("Order not found"));
    // Here "changes" is text and not an object, so the message never becomes a record. The PING
    // behind it shows that both u2 and u3 were dealt with before the count is found still at 2.
    client.send(envelope("ORDER_UPDATE", Json{{"order_id", "A1"}, {"changes", "x"}}, "u3"));
    EXPECT_TRUE(nothingBeforePong(client));
    EXPECT_TRUE(logHas("POSCommunicationService: Failed to parse order update: Order not found"));
    EXPECT_EQ(updates.size(), 2u);

    // Voids: the id as received; a blank id is ignored with a line.
    client.send(envelope("ORDER_VOID", Json{{"order_id", " V1 "}}, "v1"));
    client.send(envelope("ORDER_VOID", Json{{"order_id", "  "}}, "v2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return voids.size() == 1; }, 5000));
    // The surrounding spaces are kept, here and in the acknowledgement, so the sender gets back
    // exactly the id it sent. Blankness is judged separately: v2, with only spaces, is refused.
    EXPECT_EQ(voids[0].orderId(), " V1 ");
    succeed(voids[0]);
    ack = client.nextOfType("ORDER_ACK");
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)["payload"]["order_id"], " V1 ");
    EXPECT_TRUE(nothingBeforePong(client));
    EXPECT_TRUE(logHas("POSCommunicationService: Ignoring ORDER_VOID without order_id"));

    // Rush: handed over as a rush update, acknowledged only once it is decided.
    client.send(envelope("ORDER_RUSH", Json{{"order_id", "A"}, {"is_rush", true}}, "h1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return updates.size() == 3; }, 5000));
    // A rush travels on the same stream as ordinary updates. The added "type":"rush" at the front
    // is how a listener tells the two apart.
    EXPECT_EQ(updates[2].payload().dump(), R"({"type":"rush","order_id":"A","is_rush":true})");
    EXPECT_EQ(updates[2].messageId(), "h1");
    EXPECT_TRUE(nothingBeforePong(client));
    succeed(updates[2]);
    ack = client.nextOfType("ORDER_ACK");
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)["payload"]["original_type"], "ORDER_RUSH");
    // The service does not check "is_rush" itself: the text "yes" reaches the listener as the
    // fourth record. Refusing it is the engine's part, played by the failure set below.
    client.send(envelope("ORDER_RUSH", Json{{"order_id", "A"}, {"is_rush", "yes"}}, "h2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return updates.size() == 4; }, 5000));
    failWith(updates[3], FormatError("\"is_rush\" must be a boolean"));
    EXPECT_TRUE(nothingBeforePong(client));
    EXPECT_TRUE(logHas("POSCommunicationService: Failed to parse rush update: \"is_rush\" must be a boolean"));
    EXPECT_TRUE(plainUpdates.empty());
}

TEST_F(PosMessageServiceTest, PingAndSyncRequestAreAnsweredOnEveryClient) {
    auto& first = connect();
    auto& second = connect();
    first.send(envelope("PING", Json::object()));
    first.send(envelope("SYNC_REQUEST", Json::object()));
    // Only the first client asked, yet both must receive the PONG and then the sync answer, in the
    // order of the requests.
    for (auto* client : {&first, &second}) {
        const auto pong = client->next();
        ASSERT_TRUE(pong);
        EXPECT_EQ((*pong)["type"], "PONG");
        EXPECT_EQ((*pong)["payload"], Json::object());
        const auto sync = client->next();
        ASSERT_TRUE(sync);
        EXPECT_EQ((*sync)["payload"].dump(), R"({"orders_to_add":[],"orders_to_update":[],"orders_to_cancel":[]})");
    }
}

// One client sends PINGs at full speed and never reads: a PONG goes to every
// client, but never to one that still has the last one unsent, so neither the
// flooder's nor anyone else's unsent output grows past its bound.
TEST_F(PosMessageServiceTest, APingFloodThatReadsNothingCutsNobody) {
    std::vector<PosInboundOrder> records;
    auto subscription = service.inboundOrderStream().listen([&](const PosInboundOrder& r) { records.push_back(r); });
    auto& reader = connect();
    QTcpSocket flooder;
    flooder.setReadBufferSize(1); // takes nothing from the system: the answers pile up at the station
    flooder.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.clients().size() == 2; }, 5000));
    // Far more answers than the system's socket buffers and the 4 MiB bound hold.
    const std::string ping = envelope("PING", Json::object()).dump() + "\n";
    std::string flood;
    // One PING line is 91 bytes, so the flood is about 36 MB. The extra 256 bytes leave room for
    // the order line at its end, so the string is not reallocated while it is built.
    flood.reserve(ping.size() * 400'000 + 256);
    for (int i = 0; i < 400'000; ++i) flood += ping;
    flood += orderNew("after-flood", "F1").dump() + "\n";
    flooder.write(flood.data(), static_cast<qint64>(flood.size()));
    // Every line of the flood was read: the order behind it arrives.
    ASSERT_TRUE(QTest::qWaitFor([&] { return records.size() == 1; }, 60000)) << "the flooder was cut";
    // Neither side was dropped: the flooder with its unread answers and the reader both still hold
    // their places.
    EXPECT_EQ(server.clients().size(), 2u);
    succeed(records[0]);
    // The reader was never cut and is still answered.
    while (reader.queued() > 0) reader.next();
    // The loop above empties the queue first, so this asks for a PONG after the flood's leftovers
    // have been read.
    EXPECT_TRUE(nothingBeforePong(reader));
    EXPECT_EQ(flooder.state(), QAbstractSocket::ConnectedState);
}

TEST_F(PosMessageServiceTest, SixteenSilentConnectionsDoNotKeepAPointOfSaleOut) {
    std::vector<PosInboundOrder> records;
    auto subscription = service.inboundOrderStream().listen([&](const PosInboundOrder& r) { records.push_back(r); });
    // Two other hosts hold every place (each as many as one host may).
    for (std::size_t i = 0; i < TCPServer::kMaxClients; ++i) {
        // The first host fills its own limit of places and the second takes the rest, so the
        // listener is full without either going over what one address may hold.
        kds::test::connectClient(server, clients, QHostAddress(i < TCPServer::kMaxClientsPerAddress ? "127.0.0.2" : "127.0.0.3"));
    }

    clients.push_back(std::make_unique<JsonLineClient>(server.serverPort()));
    auto& pos = *clients.back();
    ASSERT_TRUE(pos.connected);
    // The first to connect, and silent ever since, is the one closed to make room for the
    // newcomer.
    EXPECT_TRUE(clients.front()->waitClosed());
    pos.send(orderNew("m1", "A1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return records.size() == 1; }, 5000));
    succeed(records[0]);
    const auto ack = pos.nextOfType("ORDER_ACK");
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)["payload"]["message_id"], "m1");
    EXPECT_TRUE(nothingBeforePong(pos));
}

TEST_F(PosMessageServiceTest, APingNestedTooDeepIsDroppedAndTheNextPingIsAnswered) {
    auto& client = connect();
    // About 100 KB: far inside the line bound, far past any nesting a peer uses.
    client.sendRaw(R"({"type":"PING","x":)" + std::string(50000, '[') + std::string(50000, ']') + "}\n");
    // The over-nested line costs only itself: the connection stays open and the next line on it is
    // read as usual.
    EXPECT_TRUE(nothingBeforePong(client));
    EXPECT_TRUE(logHas("nested too deep"));
}

// An offer is taken only when the own id has the fresh form and the own name is missing, a
// default, or the offered name apart from case and outer spaces. So " grill " accepts "Grill" but
// "Bar" does not. The lower-case and the seven-character own ids fail the form, and the offer
// needs a valid id and a name.
TEST(PosHandshakeRule, AdoptsOnlyAFreshStationAndOnlyValidIds) {
    struct Case {
        std::optional<std::string> ownId, ownName, offeredId, offeredName;
        bool adopt;
    };
    const Case cases[] = {
        {"KDS-1A2B3C4D", "Kitchen", "KDS-GRILL7", "Grill", true},
        {"KDS-1A2B3C4D", std::nullopt, "KDS-GRILL7", "Grill", true},
        {"KDS-1A2B3C4D", " grill ", "KDS-GRILL7", "Grill", true},
        {"KDS-1A2B3C4D", "Velko KDS", "KDS-GRILL7", "Grill", true},
        {"KDS-1A2B3C4D", "Bar", "KDS-GRILL7", "Grill", false},
        {"KDS-1a2b3c4d", "Kitchen", "KDS-GRILL7", "Grill", false},
        {"KDS-1A2B3C4", "Kitchen", "KDS-GRILL7", "Grill", false},
        {std::nullopt, "Kitchen", "KDS-GRILL7", "Grill", false},
        {"KDS-1A2B3C4D", "Kitchen", std::nullopt, "Grill", false},
        {"KDS-1A2B3C4D", "Kitchen", "KDS-GRILL7", "", false},
        // An id the settings and the link identity refuse is not taken.
        {"KDS-1A2B3C4D", "Kitchen", "S-7", "Grill", false},
        {"KDS-1A2B3C4D", "Kitchen", "KDS-a b", "Grill", false},
    };
    for (const auto& c : cases) {
        // Calls the rule directly through the test peer, so the table needs no connection and no
        // seeded service.
        EXPECT_EQ(POSCommunicationServiceTestPeer::shouldAdoptStationIdentity(c.ownId, c.ownName, c.offeredId, c.offeredName),
                  c.adopt)
            << c.ownId.value_or("-") << " " << c.ownName.value_or("-") << " " << c.offeredId.value_or("-");
    }
}

TEST_F(PosMessageServiceTest, HandshakesAdoptNameAndLanguagesAndAnswerTheSender) {
    std::vector<StationIdentityUpdate> identities;
    std::vector<std::string> names;
    std::vector<AppLanguageSettings> languages;
    auto s1 = service.stationIdentityUpdateStream().listen([&](const StationIdentityUpdate& u) { identities.push_back(u); });
    auto s2 = service.stationNameUpdateStream().listen([&](const std::string& n) { names.push_back(n); });
    auto s3 = service.businessLanguagesUpdateStream().listen([&](const AppLanguageSettings& l) { languages.push_back(l); });
    auto& client = connect();
    // The first figure returns as "active_orders" in the HANDSHAKE_ACK.
    service.updateStats(5, 0, 0);

    // Not adoptable (the own name is specific) and not the own id: no reply.
    service.seedStationIdentity("KDS-1A2B3C4D", "Bar");
    client.send(envelope("HANDSHAKE", Json{{"station_id", "KDS-GRILL7"}, {"station_name", "Grill"}}));
    EXPECT_TRUE(nothingBeforePong(client));

    // Back to a default name, which makes the very offer that was ignored above adoptable.
    service.seedStationIdentity("KDS-1A2B3C4D", "Kitchen");
    // The outer spaces are deliberate. The expected proof is built from the trimmed secret and the
    // trimmed challenge, so both must be trimmed before use, and the challenge is echoed trimmed
    // too.
    pairingSecret = " s3cret ";
    client.send(envelope("HANDSHAKE", Json{{"station_id", " KDS-GRILL7 "},
                                           {"station_name", "Grill"},
                                           {"handshake_challenge", " c1 "},
                                           {"languages", {{"first", "en"}, {"second", "zh"}}}}));
    auto ack = client.next();
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)["type"], "HANDSHAKE_ACK");
    // The answer already bears the new id, so the adoption has to come before the reply is built.
    EXPECT_EQ((*ack)["source_id"], "KDS-GRILL7");
    const auto& payload = (*ack)["payload"];
    EXPECT_EQ(payload["device_id"], "KDS-GRILL7");
    EXPECT_EQ(payload["station_name"], "Grill");
    EXPECT_EQ(payload["active_orders"], 5);
    EXPECT_EQ(payload["has_update_access"], false);
    EXPECT_EQ(payload["handshake_challenge"], "c1");
    EXPECT_EQ(payload["bootstrap_proof"], *PosOutboundMessageServiceTestPeer::buildBootstrapProof("s3cret", "c1"));
    EXPECT_TRUE(logHas("POSCommunicationService: Handshake completed with 127.0.0.1:" + std::to_string(client.localPort())));
    // The proof is made from the secret; the secret itself never travels or shows.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;

    // The own id again with a new name: the name only; same languages: not again.
    client.send(envelope("HANDSHAKE", Json{{"station_id", "KDS-GRILL7"},
                                           {"station_name", "Grill 2"},
                                           {"languages", {{"first", "en"}, {"second", "zh"}}}}));
    ack = client.next();
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)["payload"]["station_name"], "Grill 2");
    // Without a challenge in the handshake there is nothing to prove, and both fields are left
    // out, not sent empty.
    EXPECT_FALSE((*ack)["payload"].contains("handshake_challenge"));
    EXPECT_FALSE((*ack)["payload"].contains("bootstrap_proof"));
    kds::test::drainEvents();
    // Each change is reported once and on one stream: the adoption as an identity, the later
    // rename as a name only, and the repeated languages not at all.
    EXPECT_EQ(identities, (std::vector<StationIdentityUpdate>{{"KDS-GRILL7", "Grill"}}));
    EXPECT_EQ(names, (std::vector<std::string>{"Grill 2"}));
    ASSERT_EQ(languages.size(), 1u);
    EXPECT_EQ(languages[0].second(), "zh");

    // Without an own id nothing is answered or changed.
    service.seedStationIdentity(std::nullopt, std::nullopt);
    client.send(envelope("HANDSHAKE", Json{{"station_id", "KDS-GRILL7"}, {"station_name", "Grill"}}));
    EXPECT_TRUE(nothingBeforePong(client));
    // The offer did not fill the missing id: a station without one is not given its first by a
    // handshake.
    EXPECT_FALSE(service.ownStationId());
}

TEST_F(PosMessageServiceTest, StatusMessagesAreResentEachSecondUntilAcknowledgedAtMostEightTimes) {
    auto& client = connect();
    service.notifyOrderRecalled("A1");
    service.notifyOrderRecalled("A2");
    // The ids are copied out now because the list shrinks as messages are acknowledged or given
    // up.
    const auto acked = service.pendingStatusMessages()[0].messageId;
    const auto ignored = service.pendingStatusMessages()[1].messageId;

    std::map<std::string, int> sends;
    // Reads until the client has been quiet for 300 ms of real time and counts the sends of each
    // id. The re-sends hang on the fake scheduler, so this wait cannot cause one.
    const auto collect = [&] {
        while (auto message = client.next(300)) sends[(*message)["message_id"].get<std::string>()]++;
    };
    collect();
    EXPECT_EQ(sends[acked], 1);
    // Two steps of one second give two re-sends; with the send made at once, that is 3.
    scheduler.advance(std::chrono::seconds(1));
    scheduler.advance(std::chrono::seconds(1));
    collect();
    EXPECT_EQ(sends[acked], 3);

    client.send(envelope("ORDER_ACK", Json{{"message_id", acked}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.pendingStatusMessages().size() == 1; }, 5000));
    // The ignored message stands at 3 sends and may have 5 more, reaching 8. Ten steps go past
    // that, so a ninth send would be counted.
    for (int i = 0; i < 10; ++i) scheduler.advance(std::chrono::seconds(1));
    collect();
    EXPECT_EQ(sends[acked], 3) << "sent again after its ORDER_ACK";
    EXPECT_EQ(sends[ignored], 8);
    EXPECT_TRUE(service.pendingStatusMessages().empty());
    kds::test::drainEvents();
    // With nothing left pending the re-send timer must be gone too, not left ticking over an empty
    // list.
    EXPECT_EQ(scheduler.activeTimers(), 0u);
}
