/*
 * Drives a UDPDiscovery on a fake clock and scheduler and checks which senders and contents reach
 * its station list, when it drops stations, answers and logs, and what it sends. Input comes in
 * three ways: parsed payloads to handleAnnouncement, raw bytes with a made-up sender to
 * handleDatagram, or real datagrams over loopback. What the discovery sends to the fixture's
 * receiver socket is read back as a list of types. The host's interfaces are a shared global that
 * tests edit to change its networks. Published lists and queued sends need the event loop to run
 * before they are checked.
 */
#include <gtest/gtest.h>

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/time/fake_clock.h"
#include "data/datasources/network/star_printer_test_client.h"
#include "data/datasources/network/udp_discovery.h"
#include "support/log_capture.h"
#include "support/loopback_discovery.h"
#include "support/net_namespace.h"
#include "support/run_task.h"

namespace kds {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using test::drainEvents;
using test::runTask;

// The nested braces become JSON objects because each inner pair starts with a string. Only the id
// and the name are set, so the discovery has to accept an announcement without ports or modes.
QByteArray announce(const std::string& id, const std::string& name = "Grill") {
    return QByteArray::fromStdString(
        Json{{"type", "DISCOVERY_ANNOUNCE"}, {"payload", {{"device_id", id}, {"station_name", name}}}}.dump());
}
// Carries no station id, so the sender address passed beside it is all that tells one asker from
// another in the rate limit tests.
const QByteArray kRequest = R"({"type":"DISCOVERY_REQUEST","payload":{}})";

// The host as the tests see it: one LAN interface 10.1.2.3/24 plus loopback.
std::vector<HostInterface> gInterfaces;

// Holds one discovery that is built but not started. Tests that call handleAnnouncement directly
// can leave it so; the others call startDiscovery first, which also gives the station its own id,
// ME.
class UDPDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        gInterfaces = {{"lo", true, true, true, {{"127.0.0.1", 8}}}, {"eth0", true, true, false, {{"10.1.2.3", 24}}}};
        // Port 0 lets the system pick a free port. The bind must come before the options are
        // built, as they take the port from it.
        ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
        auto options = test::loopbackDiscoveryOptions(receiver.localPort());
        // Copies the global at each call, so a test that edits gInterfaces changes what the
        // discovery sees at its next look, without building it again.
        options.interfaces = [](std::string&) { return std::optional(gInterfaces); };
        discovery = std::make_unique<UDPDiscovery>(clock, scheduler, options);
        subscription = discovery->devicesStream().listen([this](const auto& list) { published.push_back(list); });
    }
    // The order matters: the subscription's handler captures this fixture, so it is cancelled
    // first, and the discovery goes before the last events are drained, while the clock and
    // scheduler it refers to still exist.
    void TearDown() override {
        subscription.cancel();
        discovery.reset();
        drainEvents();
    }

    void startDiscovery() {
        UDPDiscoveryStartOptions options;
        options.deviceId = "ME";
        options.stationName = "Expo";
        ASSERT_TRUE(runTask(discovery->start(options)));
    }
    // The types of the datagrams that reached the receiver since the last call.
    std::vector<std::string> received() {
        // The condition never holds, so the wait runs out its 20 ms. That turns the event loop and
        // gives sent datagrams time to arrive before the socket is emptied.
        runTask(test::waitUntil([] { return false; }, 20ms));
        std::vector<std::string> types;
        // Reading removes the datagrams, so tests also call this just to throw away what the start
        // sent.
        while (receiver.hasPendingDatagrams()) {
            const auto json = Json::parse(receiver.receiveDatagram().data().toStdString());
            types.push_back(json["type"].get<std::string>());
        }
        return types;
    }
    // Keeps the order of the discovery's own list, which some tests check along with the contents.
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& device : discovery->discoveredDevices()) out.push_back(device.deviceId());
        return out;
    }

    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'700'000'000'000)};
    // Declared after the clock because it takes its address. Tests of the periodic work advance
    // this scheduler; tests that call a check themselves advance the clock alone.
    FakeScheduler scheduler{&clock};
    QUdpSocket receiver;
    // Held by pointer so that a test can replace it with one built from other options, or destroy
    // it early to see which timers remain.
    std::unique_ptr<UDPDiscovery> discovery;
    Subscription subscription;
    std::vector<std::vector<KDSScreen>> published;
    test::LogCapture log;
};

// Stations are keyed by device_id: the second KDS-A replaces the first, and its new address is
// logged as a move. An absent or null id is ignored, but an id of the wrong type throws to the
// direct caller.
TEST_F(UDPDiscoveryTest, HandleAnnouncement_AddsOrReplacesAndIgnoresAnnouncementsWithoutAnId) {
    const KdsDateTime now = clock.now();
    discovery->handleAnnouncement(Json{{"device_id", "KDS-A"}, {"station_name", "Grill"}}, "127.0.0.2", now);
    discovery->handleAnnouncement(Json{{"device_id", "KDS-A"}, {"station_name", "Expo"}}, "127.0.0.3", now);
    ASSERT_EQ(discovery->discoveredDevices().size(), 1u);
    EXPECT_EQ(discovery->getDevice("KDS-A")->stationName(), "Expo");
    EXPECT_EQ(log.count("UDPDiscovery: Station KDS-A moved from 127.0.0.2 to 127.0.0.3"), 1);

    for (const Json& withoutId : {Json{{"station_name", "Fry"}}, Json{{"device_id", nullptr}, {"station_name", "Fry"}}}) {
        discovery->handleAnnouncement(withoutId, "127.0.0.4", now);
    }
    EXPECT_EQ(discovery->discoveredDevices().size(), 1u);
    EXPECT_THROW(discovery->handleAnnouncement(Json{{"device_id", 7}}, "127.0.0.5", now), FormatError);
}

TEST_F(UDPDiscoveryTest, HandleDatagram_TableOfSendersAndContents) {
    startDiscovery();
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* sender;
        bool adds;
        bool parseError;
    };
    // Each malformed case needs a sender of its own, because parse errors are logged once a minute
    // per sender and a repeated address would hide the second line. The ids differ too, since a
    // repeated id would replace a station and not lengthen the list.
    const std::vector<Case> cases = {
        {"neighbour on the LAN", announce("LAN"), "10.1.2.77", true, false},
        {"IPv4-mapped neighbour", announce("MAPPED"), "::ffff:10.1.2.78", true, false},
        {"loopback", announce("LOCAL"), "127.0.0.9", true, false},
        {"not on a connected network", announce("FAR"), "10.9.9.9", false, false},
        {"IPv6 sender", announce("V6"), "fe80::1", false, false},
        {"own announcement", announce("ME"), "10.1.2.3", false, false},
        {"response reads as announcement", QByteArray(R"({"type":"DISCOVERY_RESPONSE","payload":{"device_id":"RESP"}})"),
         "10.1.2.79", true, false},
        {"no payload", QByteArray(R"({"type":"DISCOVERY_ANNOUNCE"})"), "10.1.2.80", false, false},
        {"payload not an object", QByteArray(R"({"type":"DISCOVERY_ANNOUNCE","payload":[1]})"), "10.1.2.81", false, true},
        {"port as text", QByteArray(R"({"type":"DISCOVERY_ANNOUNCE","payload":{"device_id":"P","tcp_port":"9100"}})"),
         "10.1.2.82", false, true},
        {"not JSON", QByteArray("hello"), "10.1.2.83", false, true},
        {"malformed UTF-8", QByteArray("{\"type\":\"DISCOVERY_ANNOUNCE\",\"x\":\"\xff\"}"), "10.1.2.84", false, true},
        {"a list", QByteArray("[]"), "10.1.2.85", false, true},
        {"nested too deep", QByteArray(R"({"type":"DISCOVERY_ANNOUNCE","payload":{"device_id":"DEEP","x":)") +
                                QByteArray(30000, '[') + QByteArray(30000, ']') + "}}",
         "10.1.2.87", false, true},
        {"unknown type", QByteArray(R"({"type":"HELLO","payload":{"device_id":"H"}})"), "10.1.2.86", false, false},
    };
    for (const auto& c : cases) {
        const auto before = discovery->discoveredDevices().size();
        // The log and the list grow over the whole table, so each case is judged by the difference
        // it makes.
        const int errorsBefore = log.count("UDPDiscovery: Parse error: ");
        discovery->handleDatagram(c.bytes, c.sender);
        EXPECT_EQ(discovery->discoveredDevices().size(), before + (c.adds ? 1 : 0)) << c.what;
        EXPECT_EQ(log.count("UDPDiscovery: Parse error: ") - errorsBefore, c.parseError ? 1 : 0) << c.what;
    }
    EXPECT_EQ(discovery->getDevice("MAPPED")->ipAddress(), "10.1.2.78");
}

TEST_F(UDPDiscoveryTest, MalformedDatagrams_OneLogLinePerSenderAMinute) {
    startDiscovery();
    const std::string line = "UDPDiscovery: Parse error: ";
    for (int i = 0; i < 50; ++i) discovery->handleDatagram(QByteArray("hello"), "10.1.2.90");
    discovery->handleDatagram(QByteArray("[]"), "10.1.2.91");
    // Fifty bad datagrams from one sender give one line and the single one from another sender
    // gives its own, which makes two.
    EXPECT_EQ(log.count(line), 2);
    EXPECT_EQ(log.count("(from 10.1.2.90;"), 1);
    clock.advance(59s);
    // Left out at 59 s, and it does not restart the minute: the next one, 60 s after the logged
    // line, is written.
    discovery->handleDatagram(QByteArray("hello"), "10.1.2.90");
    EXPECT_EQ(log.count(line), 2);
    clock.advance(1s);
    discovery->handleDatagram(QByteArray("hello"), "10.1.2.90");
    EXPECT_EQ(log.count(line), 3);
    // Its valid announcements are still taken meanwhile.
    discovery->handleDatagram(announce("OK"), "10.1.2.90");
    EXPECT_EQ(ids(), (std::vector<std::string>{"OK"}));
}

// Silence is counted in whole seconds, and a station goes once it passes 30. At the first check A
// has been silent 30.9 s, which counts as 30, and stays; 100 ms later it is at 31 and goes, while
// B is at exactly 30 and stays.
TEST_F(UDPDiscoveryTest, StaleRule_ThirtyWholeSecondsStayThirtyOneGo) {
    startDiscovery();
    discovery->handleDatagram(announce("A"), "10.1.2.10");
    clock.advance(1s);
    discovery->handleDatagram(announce("B"), "10.1.2.11");
    drainEvents();
    // The events are drained first so that the lists published for A and B do not turn up after
    // the clear. What follows then shows that a check which removes nothing publishes nothing.
    published.clear();
    // The cleanup timer runs every 5 s; A is 30.9 s silent at the first check below.
    clock.advance(29'900ms);
    discovery->removeStaleDevices();
    drainEvents();
    EXPECT_EQ(ids(), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(published.empty());
    clock.advance(100ms);
    discovery->removeStaleDevices();
    drainEvents();
    EXPECT_EQ(ids(), (std::vector<std::string>{"B"}));
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].size(), 1u);
    // A returning station goes to the end.
    discovery->handleDatagram(announce("A"), "10.1.2.10");
    EXPECT_EQ(ids(), (std::vector<std::string>{"B", "A"}));
}

// The clock moves 1 s per station so that no two were last heard at the same moment: S0 at 1 s, S1
// at 2 s and so on. All share one address, which shows that stations are counted by id.
TEST_F(UDPDiscoveryTest, StationCap_TheStationSilentLongestMakesRoom) {
    for (std::size_t i = 0; i < kDiscoveryMaxStations; ++i) {
        clock.advance(1s);
        discovery->handleAnnouncement(Json{{"device_id", "S" + std::to_string(i)}}, "10.1.2.10", clock.now());
    }
    clock.advance(1s);
    // S0 speaks again, so S1 is now the one silent the longest.
    discovery->handleAnnouncement(Json{{"device_id", "S0"}}, "10.1.2.10", clock.now());
    discovery->handleAnnouncement(Json{{"device_id", "NEW"}}, "10.1.2.10", clock.now());
    EXPECT_EQ(discovery->discoveredDevices().size(), kDiscoveryMaxStations);
    EXPECT_FALSE(discovery->getDevice("S1"));
    EXPECT_TRUE(discovery->getDevice("S0"));
    EXPECT_EQ(discovery->discoveredDevices().back().deviceId(), "NEW");
}

TEST_F(UDPDiscoveryTest, Requests_AnsweredAtMostOncePerSecondPerSender) {
    startDiscovery();
    EXPECT_EQ(received(), (std::vector<std::string>{"DISCOVERY_ANNOUNCE", "DISCOVERY_REQUEST"}));
    discovery->handleDatagram(kRequest, "10.1.2.20");
    discovery->handleDatagram(kRequest, "10.1.2.20");
    discovery->handleDatagram(kRequest, "10.1.2.21");
    EXPECT_EQ(received().size(), 2u);
    clock.advance(999ms);
    discovery->handleDatagram(kRequest, "10.1.2.20");
    EXPECT_TRUE(received().empty());
    // Now exactly 1000 ms after the answered request. The one refused at 999 ms did not push the
    // limit further out.
    clock.advance(1ms);
    discovery->handleDatagram(kRequest, "10.1.2.20");
    EXPECT_EQ(received().size(), 1u);
}

TEST_F(UDPDiscoveryTest, RequestsFromManySenders_AnsweredFiveTimesASecondInAll) {
    startDiscovery();
    // Throws away the announcement and request sent by the start, so that the count below holds
    // answers alone.
    received();
    // A sender inventing addresses: each answer would reach the whole network.
    for (int i = 0; i < 200; ++i) discovery->handleDatagram(kRequest, "10.1.2." + std::to_string(10 + i % 200));
    EXPECT_EQ(received().size(), 5u);
    clock.advance(1s);
    discovery->handleDatagram(kRequest, "10.1.2.250");
    EXPECT_EQ(received().size(), 1u);
}

TEST_F(UDPDiscoveryTest, Start_AnnouncesAndAsksThePeersToAnnounceAtOnce) {
    startDiscovery();
    // A station just started learns of its targets now, not at their next announcement.
    EXPECT_EQ(received(), (std::vector<std::string>{"DISCOVERY_ANNOUNCE", "DISCOVERY_REQUEST"}));
    // A second start while the socket is open sends nothing.
    startDiscovery();
    EXPECT_TRUE(received().empty());
}

TEST_F(UDPDiscoveryTest, PeriodicWork_EveryFifthBeatOfTheSecondBeatTheBoardHears) {
    // The board's clock already beats: the announcement, the stale check and
    // the network check come in its wakes, on no timer of their own.
    auto beat = SecondBeat::shared(scheduler);
    int boardBeats = 0;
    auto board = SecondBeat::listen(beat, [&] { ++boardBeats; });
    // Puts the start between two beats, at 0.6 s. The fifth beat after it comes at 5 s, so the
    // first periodic announcement is due 4.4 s after the start, not a full 5 s.
    scheduler.advance(600ms);
    startDiscovery();
    received();
    // One timer for two listeners: the discovery joined the beat that the board had already set
    // going.
    EXPECT_EQ(scheduler.activeTimers(), 1u);
    discovery->handleDatagram(announce("A"), "10.1.2.10");
    scheduler.advance(4s); // the board's beats at 1 s ... 4 s
    EXPECT_TRUE(received().empty());
    scheduler.advance(1s);
    EXPECT_EQ(received(), (std::vector<std::string>{"DISCOVERY_ANNOUNCE"})) << "the fifth beat since the start";
    EXPECT_EQ(boardBeats, 5);
    // A is dropped at the first check past 30 s of silence: the beat at 35 s.
    scheduler.advance(25s);
    // The clock is at 30.6 s and the last check ran on the beat at 30 s, when A, heard at 0.6 s,
    // had been silent 29.4 s. The check at 35 s finds 34.4 s.
    EXPECT_EQ(ids(), (std::vector<std::string>{"A"}));
    scheduler.advance(5s);
    EXPECT_TRUE(ids().empty());
    board.reset();
    EXPECT_EQ(scheduler.activeTimers(), 1u) << "the beat runs on for the discovery";
    discovery.reset();
    // The timer stops with the last listener, although the beat variable is still in scope.
    EXPECT_EQ(scheduler.activeTimers(), 0u);
}

TEST_F(UDPDiscoveryTest, DatagramFlood_TheLoopTurnsBetweenBatchesAndEveryDatagramIsRead) {
    // Each announcement asks for the interfaces while it is handled; the first
    // one queues a probe, which runs only once the socket handler gives the
    // loop back: without a bound that is after the whole flood.
    int interfaceReads = 0;
    std::optional<std::size_t> knownWhenTheLoopTurned;
    auto options = test::loopbackDiscoveryOptions();
    options.interfaces = [&](std::string&) {
        if (++interfaceReads == 1) {
            QMetaObject::invokeMethod(
                &receiver, [&] { knownWhenTheLoopTurned = discovery->discoveredDevices().size(); },
                Qt::QueuedConnection);
        }
        return std::optional(gInterfaces);
    };
    // The subscription belongs to the discovery about to be replaced. The new one gets none, so
    // nothing is added to published in this test.
    subscription.cancel();
    discovery = std::make_unique<UDPDiscovery>(clock, scheduler, options);
    startDiscovery();
    drainEvents();
    // Starting may read the interfaces too, so the count begins again here and the first datagram
    // of the flood is the one that queues the probe.
    interfaceReads = 0;

    // Must be above the batch bound, or one batch could hold the whole flood, and not above the
    // station cap, as the wait below needs all 160 listed at once.
    constexpr int kFlood = 160;
    QUdpSocket sender;
    for (int i = 0; i < kFlood; ++i) {
        // The loop does not run between the sends, so the datagrams pile up in the socket's buffer
        // and the handler finds them waiting together.
        ASSERT_EQ(sender.writeDatagram(announce("FLOOD-" + std::to_string(i)), QHostAddress::LocalHost,
                                       discovery->boundPort()),
                  announce("FLOOD-" + std::to_string(i)).size());
    }
    ASSERT_TRUE(runTask(test::waitUntil([&] { return discovery->discoveredDevices().size() == kFlood; })));
    ASSERT_TRUE(knownWhenTheLoopTurned.has_value());
    EXPECT_LE(*knownWhenTheLoopTurned, static_cast<std::size_t>(kDiscoveryDatagramsPerTurn));
    // The socket still wakes for what comes later.
    sender.writeDatagram(announce("LATE"), QHostAddress::LocalHost, discovery->boundPort());
    // Stopping at the bound must not leave the socket without a wake-up: a datagram sent after the
    // flood has to be read as well.
    EXPECT_TRUE(runTask(test::waitUntil([&] { return discovery->getDevice("LATE").has_value(); })));
}

TEST_F(UDPDiscoveryTest, AnnouncementFromOutsideTheConnectedNetworks_OneLogLinePerSenderAMinute) {
    startDiscovery();
    const std::string line = "UDPDiscovery: Ignoring announcements from ";
    for (int i = 0; i < 3; ++i) discovery->handleDatagram(announce("FAR"), "10.9.9.9");
    discovery->handleDatagram(announce("FAR2"), "10.9.9.8");
    EXPECT_EQ(log.count(line + "10.9.9.9: not on a network this station is connected to"), 1);
    EXPECT_EQ(log.count(line + "10.9.9.8"), 1);
    clock.advance(59s);
    discovery->handleDatagram(announce("FAR"), "10.9.9.9");
    EXPECT_EQ(log.count(line + "10.9.9.9"), 1);
    clock.advance(1s);
    discovery->handleDatagram(announce("FAR"), "10.9.9.9");
    EXPECT_EQ(log.count(line + "10.9.9.9"), 2);
    // Still not followed, and a neighbour is never logged.
    discovery->handleDatagram(announce("LAN"), "10.1.2.77");
    EXPECT_EQ(ids(), (std::vector<std::string>{"LAN"}));
    EXPECT_EQ(log.count(line), 3);
}

TEST_F(UDPDiscoveryTest, InterfacesDownOrWithoutALink_AreNoConnectedNetwork) {
    // A down interface keeps its address for a while; nobody reaches the
    // station through it, so its network neither vouches for a sender nor
    // changes the network identity.
    gInterfaces.push_back({"eth1", false, false, false, {{"10.5.0.1", 24}}});
    // Up but not running, where eth1 is neither. Both senders below lie within these interfaces'
    // /24 networks, so only the interface state can keep them out.
    gInterfaces.push_back({"wlan0", true, false, false, {{"10.6.0.1", 24}}});
    startDiscovery();
    discovery->handleDatagram(announce("DOWN"), "10.5.0.9");
    discovery->handleDatagram(announce("NOLINK"), "10.6.0.9");
    discovery->handleDatagram(announce("LAN"), "10.1.2.77");
    EXPECT_EQ(ids(), (std::vector<std::string>{"LAN"}));
    EXPECT_EQ(log.count("UDPDiscovery: Ignoring announcements from 10.5.0.9"), 1);
    EXPECT_EQ(log.count("UDPDiscovery: Ignoring announcements from 10.6.0.9"), 1);
    EXPECT_EQ(discovery->networkIdentity(), std::optional<std::string>("eth0:10.1.2.3"));
    // The link comes back: now it is a network of this station.
    gInterfaces.back().running = true;
    // The identity joins name:address pairs with a bar and leaves loopback out. It is read from
    // the interfaces at each call, so the change shows without a restart.
    EXPECT_EQ(discovery->networkIdentity(), std::optional<std::string>("eth0:10.1.2.3|wlan0:10.6.0.1"));
    discovery->handleDatagram(announce("NOLINK"), "10.6.0.9");
    EXPECT_EQ(ids(), (std::vector<std::string>{"LAN", "NOLINK"}));
}

TEST_F(UDPDiscoveryTest, AnotherHostAnnouncingThisStationsId_OneLogLinePerSenderAMinute) {
    startDiscovery();
    const std::string line = "UDPDiscovery: Station at ";
    // Its own announcements come back from its own addresses: no line.
    discovery->handleDatagram(announce("ME"), "10.1.2.3");
    discovery->handleDatagram(announce("ME"), "127.0.0.1");
    EXPECT_EQ(log.count(line), 0);
    for (int i = 0; i < 3; ++i) discovery->handleDatagram(announce("ME"), "10.1.2.50");
    // An own id from a foreign address is logged, since two stations with one id would be taken
    // for one; from one of this host's own addresses it is just the echo of its broadcast.
    EXPECT_EQ(log.count(line + "10.1.2.50 announces this station's id ME"), 1);
    clock.advance(59s);
    discovery->handleDatagram(announce("ME"), "10.1.2.50");
    EXPECT_EQ(log.count(line), 1);
    clock.advance(1s);
    discovery->handleDatagram(announce("ME"), "10.1.2.50");
    EXPECT_EQ(log.count(line), 2);
    // Never listed as a station of its own.
    EXPECT_TRUE(ids().empty());
}

TEST_F(UDPDiscoveryTest, UpdateDeviceInfo_ChangesOfOneTurnAnnounceOnce) {
    startDiscovery();
    received();
    UDPDiscoveryDeviceInfo mode;
    mode.commMode = "prep_expo";
    UDPDiscoveryDeviceInfo target;
    target.sendToNextTargetDevice = "X";
    target.clearSendToNextTargetDevice = true;
    UDPDiscoveryDeviceInfo name;
    name.stationName = "Pass";
    // Each value sets one field and the rest are left alone, so the three calls add up. Sending
    // waits for the event loop, which is why one announcement covers them all.
    discovery->updateDeviceInfo(mode);
    discovery->updateDeviceInfo(target);
    discovery->updateDeviceInfo(name);
    drainEvents();
    EXPECT_EQ(received(), (std::vector<std::string>{"DISCOVERY_ANNOUNCE"}));
    const auto payload = Json::parse(discovery->announcementDatagram().toStdString())["payload"];
    EXPECT_EQ(payload["station_name"], "Pass");
    EXPECT_EQ(payload["comm_mode"], "prep_expo");
    EXPECT_TRUE(payload["send_to_next_target_device"].is_null()); // the clear wins
    EXPECT_EQ(payload["device_id"], "ME");
}

TEST_F(UDPDiscoveryTest, AnnouncementDatagram_KeysInTheirOrder) {
    startDiscovery();
    // Json is the ordered variant, which keeps keys as they stand in the datagram. The plain
    // nlohmann type would sort them, and this check of their order would mean nothing.
    const auto json = Json::parse(discovery->announcementDatagram().toStdString());
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "version", "timestamp", "source_id", "payload"}));
    keys.clear();
    for (const auto& [key, value] : json["payload"].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"device_id", "station_name", "tcp_port", "comm_port", "capabilities",
                                              "comm_mode", "target_device", "prep_expo_enabled",
                                              "send_to_next_enabled", "multi_clear_enabled",
                                              "prep_expo_target_device", "send_to_next_target_device"}));
    // The start options name no capabilities, so these are the defaults.
    EXPECT_EQ(json["payload"]["capabilities"], Json::array({"prep", "receive"}));
    EXPECT_EQ(json["timestamp"], clock.now().millisSinceEpoch());
}

TEST_F(UDPDiscoveryTest, NetworkCheck_RebindsWhenTheInterfacesChangeAndKeepsTheList) {
    EXPECT_FALSE(runTask(discovery->refreshDiscovery())); // never started
    startDiscovery();
    discovery->handleDatagram(announce("A"), "10.1.2.10");
    received();
    scheduler.advance(5s); // same interfaces: nothing happens
    drainEvents();
    EXPECT_EQ(log.count("Network identity changed"), 0);

    gInterfaces.push_back({"wlan0", true, true, false, {{"192.168.7.5", 24}}});
    scheduler.advance(5s);
    // Rebinding goes on after advance returns, so the test waits until the restart is logged and a
    // socket is open again.
    ASSERT_TRUE(runTask(test::waitUntil([&] { return discovery->hasSocket() && log.count("Restarting") == 1; })));
    EXPECT_EQ(log.count("UDPDiscovery: Network identity changed; rebinding discovery"), 1);
    // The match is case-sensitive: this line has a small n in "network", so counting "Network
    // identity changed" does not include it.
    EXPECT_EQ(log.count("UDPDiscovery: Restarting discovery (network identity changed)"), 1);
    // The periodic announcements, then the reopened socket's announcement and request.
    const auto sent = received();
    ASSERT_GE(sent.size(), 2u);
    // How many periodic announcements went out before the rebind is left open, so only the last
    // two datagrams are compared.
    EXPECT_EQ(std::vector<std::string>(sent.end() - 2, sent.end()),
              (std::vector<std::string>{"DISCOVERY_ANNOUNCE", "DISCOVERY_REQUEST"}));
    EXPECT_EQ(ids(), (std::vector<std::string>{"A"}));
    // Link-local and loopback addresses do not count.
    gInterfaces.push_back({"eth1", true, true, false, {{"169.254.3.3", 16}}});
    scheduler.advance(5s);
    drainEvents();
    EXPECT_EQ(log.count("Network identity changed"), 1);
}

TEST_F(UDPDiscoveryTest, RefreshDiscovery_TwoAtOnceRunOneRestart) {
    startDiscovery();
    // Both calls are made before either is waited for, so the second finds the first still under
    // way and shares its result.
    auto first = discovery->refreshDiscovery();
    auto second = discovery->refreshDiscovery();
    EXPECT_TRUE(runTask(std::move(first)));
    EXPECT_TRUE(runTask(std::move(second)));
    EXPECT_EQ(log.count("UDPDiscovery: Restarting discovery (manual refresh)"), 1);
}

TEST_F(UDPDiscoveryTest, Start_WhileRunningKeepsTheEarlierValues) {
    startDiscovery();
    UDPDiscoveryStartOptions other;
    other.deviceId = "OTHER";
    // Starting again reports success, because discovery is running, but the new options are
    // dropped.
    EXPECT_TRUE(runTask(discovery->start(other)));
    EXPECT_EQ(discovery->announcedValues().deviceId, "ME");
    EXPECT_EQ(log.count("UDPDiscovery: Already running"), 1);
}

} // namespace
// On a network without a route every announcement fails, every 5 s, for
// ever: the station's own repeated error is logged the first few times, then
// once a minute with the count. In a namespace of its own with nothing but
// loopback, where a broadcast has no route.
TEST(UDPDiscoveryNamespace, AnnouncementsThatAlwaysFailAreLoggedAFewTimesThenOnceAMinute) {
    // Comes before the other objects so that their sockets are opened inside the namespace, and is
    // destroyed after them.
    test::ScopedNetNamespace space;
    if (!space.entered()) GTEST_SKIP() << "needs a private network namespace: " << space.skippedReason();
    test::LogCapture log;
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'700'000'000'000)};
    FakeScheduler scheduler{&clock};
    auto options = test::loopbackDiscoveryOptions();
    options.bindAddress = "0.0.0.0";
    options.targets = {"255.255.255.255"};
    // An empty list, the same at each call, so the network check finds no change and causes no
    // rebind that would add announcements.
    options.interfaces = [](std::string&) { return std::optional(std::vector<HostInterface>{}); };
    {
        // The inner block destroys the discovery before the last events are drained, while its
        // clock and scheduler are still there.
        UDPDiscovery discovery(clock, scheduler, options);
        UDPDiscoveryStartOptions start;
        start.deviceId = "ME";
        start.stationName = "Expo";
        // The start succeeds even though its broadcast fails: a failed announcement is logged and
        // tried again at the next period.
        ASSERT_TRUE(runTask(discovery.start(start)));
        ASSERT_GE(log.count("UDPDiscovery: Announce error to 255.255.255.255"), 1)
            << "the broadcast did not fail here";
        // 20 s of failures, then 500 s.
        for (int i = 0; i < 4; ++i) scheduler.advance(5s);
        // Failures at 0, 5, 10, 15 and 20 s, all within the first few that are logged in full.
        EXPECT_EQ(log.count("UDPDiscovery: Announce error to 255.255.255.255"), 5);
        for (int i = 0; i < 96; ++i) scheduler.advance(5s);
        // First 5 (0..20 s), then one a minute: 80, 140, ... 500 s.
        EXPECT_EQ(log.count("UDPDiscovery: Announce error to 255.255.255.255"), 5 + 8);
        // Between the lines at 20 s and 80 s, the failures from 25 to 75 s are left out, 11 in
        // all, and the line at 80 s carries their count. The later lines follow the same pattern.
        EXPECT_EQ(log.count("more like it since the last such line)"), 8);
    }
    drainEvents();
}

} // namespace kds
