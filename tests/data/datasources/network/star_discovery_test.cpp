/*
 * Checks a UDP responder that answers printer-search queries with a fixed 302-byte reply, from the
 * exact bytes of query and reply up to the budgets that limit how many replies go out. The format
 * tests call static functions directly. The fixture tests start a responder on loopback and talk
 * to it through real sockets, but its time is a fake clock that moves when the test says so.
 * Datagrams arrive asynchronously, so a test first waits on the responder's counters or a client's
 * queue and then asserts. The tests that need the fixed port or forged senders run in a private
 * network namespace and are skipped without one.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/time/fake_clock.h"
#include "data/datasources/network/clover_network_address.h"
#include "data/datasources/network/star_discovery.h"
#include "support/log_capture.h"
#include "support/net_namespace.h"
#include "support/run_task.h"
#include "star_printer_test_client.h"

using namespace kds;
using namespace std::chrono_literals;
using kds::test::runTask;

namespace {

// The expected hardware bytes below are derived from this text, so the two must change together.
const std::string kDeviceId = "KDS-TEST0001";
// The first six bytes of SHA-256("KDS-TEST0001"), first byte AND FC OR 02.
const QByteArray kDeviceHardware = QByteArray::fromHex("0e95e9b5beaa");

// Builds a valid 28-byte query: the head at 0-8, zeros at 9-15, the request signature at 16-22,
// zeros at 23-24, 1C at 25 and two free bytes at 26-27. Tests spoil single offsets of a fresh
// copy, so these positions matter to them.
QByteArray query() {
    return QByteArray("STR_BCAST") + QByteArray(7, '\0') + QByteArray("RQ1.0.0") + QByteArray(2, '\0') +
           QByteArray::fromHex("1c") + QByteArray::fromHex("abcd");
}

// The reply as the identification table writes it: offset, length, content
// (a zero run where the content is empty).
QByteArray replyFromTable(const QByteArray& hardware, const QByteArray& address) {
    // The offset is redundant with the lengths before it on purpose: it lets the loop below check
    // the table against itself.
    struct Row {
        int offset;
        int length;
        QByteArray content;
    };
    // Rows must follow each other without gap or overlap. The last one starts at 301 with one
    // byte, which makes the 302 bytes the tests expect. Texts shorter than their field are padded
    // here by hand, such as 5 characters plus 11 zeros for the 16 bytes at 36.
    const std::vector<Row> rows = {
        {0, 9, "STR_BCAST"}, {9, 7, {}}, {16, 7, QByteArray::fromHex("5253312e302e31")}, {23, 1, {}},
        {24, 2, QByteArray::fromHex("012e")}, {26, 1, {}}, {27, 1, QByteArray::fromHex("22")}, {28, 1, {}},
        {29, 1, QByteArray::fromHex("74")}, {30, 1, {}}, {31, 3, QByteArray::fromHex("8a012c")}, {34, 1, {}},
        {35, 1, QByteArray::fromHex("52")}, {36, 16, QByteArray("SP700") + QByteArray(11, '\0')},
        {52, 4, QByteArray::fromHex("56322e32")}, {56, 4, {}}, {60, 4, QByteArray::fromHex("56322e32")},
        {64, 4, {}}, {68, 1, QByteArray::fromHex("20")}, {69, 7, {}}, {76, 1, QByteArray::fromHex("31")},
        {77, 1, {}}, {78, 6, hardware}, {84, 4, {}}, {88, 4, address}, {92, 4, QByteArray::fromHex("44484350")},
        {96, 21, {}}, {117, 2, QByteArray::fromHex("1631")}, {119, 13, {}}, {132, 1, QByteArray::fromHex("30")},
        {133, 1, {}}, {134, 1, QByteArray::fromHex("31")}, {135, 1, {}}, {136, 1, QByteArray::fromHex("31")},
        {137, 2, {}}, {139, 1, QByteArray::fromHex("a2")}, {140, 4, QByteArray::fromHex("53746172")},
        {144, 28, {}}, {172, 4, QByteArray::fromHex("53544152")}, {176, 28, {}},
        {204, 64, QByteArray("SP700 (STR_T-001)") + QByteArray(47, '\0')},
        {268, 7, QByteArray::fromHex("5052494e544552")}, {275, 26, {}}, {301, 1, QByteArray::fromHex("02")},
    };
    QByteArray out;
    for (const auto& row : rows) {
        // A wrong row is reported at its own offset here, rather than as a long run of differing
        // bytes in the comparison with the real reply.
        EXPECT_EQ(out.size(), row.offset);
        // Empty content stands for zeros, so an empty hardware or address argument would also turn
        // into a zero field and pass the length check.
        const QByteArray content = row.content.isEmpty() ? QByteArray(row.length, '\0') : row.content;
        EXPECT_EQ(content.size(), row.length) << "row at " << row.offset;
        out += content;
    }
    return out;
}

// The loopback lookup the start-up uses, without the platform call in between.
Task<QHostAddress> loopbackForPeer(QHostAddress) { co_return QHostAddress(QHostAddress::LocalHost); }

// A client socket on loopback that sends queries and collects replies.
struct SearchClient {
    QUdpSocket socket;
    explicit SearchClient(QHostAddress from = QHostAddress(QHostAddress::LocalHost)) { socket.bind(from, 0); }
    void send(const QByteArray& datagram, quint16 port, QHostAddress to = QHostAddress::LocalHost) {
        socket.writeDatagram(datagram, to, port);
    }
    // The next datagram, or none after the timeout.
    Task<std::optional<QByteArray>> next(std::chrono::milliseconds timeout = 5s) {
        // A bound UDP socket is not "connected", so wait on the queue itself.
        const bool arrived = co_await test::waitUntil([this] { return socket.hasPendingDatagrams(); }, timeout);
        // An empty result means that the time ran out; tests use it with a short timeout to show
        // that no reply was sent.
        if (!arrived) co_return std::nullopt;
        co_return socket.receiveDatagram().data();
    }
};

// Holds what a responder reports to: its clock, its error callback's list and the captured log. A
// responder made here keeps a pointer to the clock and a callback into this fixture, so it must be
// gone before the fixture is; as a local of the test body it is.
class StarDiscoveryTest : public ::testing::Test {
protected:
    // Fills in what the test left unset and returns a responder that is already started, so port()
    // can be used at once.
    std::unique_ptr<StarDiscovery> responder(StarDiscovery::ForPeer forPeer, StarDiscovery::Options options = {}) {
        if (!options.clock) options.clock = &clock;
        // By default every source passes, so that the outcome does not hang on the interfaces of
        // the machine. A test about source checks sets its own function, which is kept.
        if (!options.isAllowedSource) options.isAllowedSource = [](const QHostAddress&) { return true; };
        options.address = QHostAddress(QHostAddress::LocalHost);
        // Port 0 asks the system for a free port, which lets tests run side by side; they read the
        // real one from port().
        auto made = std::make_unique<StarDiscovery>(kDeviceId, 0, std::move(forPeer),
                                                    [this](std::exception_ptr error) { errors.push_back(error); },
                                                    std::move(options));
        runTask(made->start());
        return made;
    }

    // Real time spent waiting for sockets does not move this clock, so a burst of queries stays
    // within one second of the limits however slow the machine is.
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'700'000'000'000)};
    std::vector<std::exception_ptr> errors;
    test::LogCapture log;
};

// Gets the text by throwing the stored exception again. The pointer must not be null, and an
// exception that is not a std::exception passes through to the caller.
std::string messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

} // namespace

TEST(StarDiscoveryFormat, ReplyMatchesTheIdentificationTableByteForByte) {
    const QByteArray reply = StarDiscovery::response(QHostAddress("192.168.1.23"), kDeviceId);
    const QByteArray expected = replyFromTable(kDeviceHardware, QByteArray::fromHex("c0a80117"));
    // The sizes are asserted before the loop so that no index runs past the end of a reply that is
    // too short.
    ASSERT_EQ(expected.size(), 302);
    ASSERT_EQ(reply.size(), 302);
    for (int i = 0; i < 302; ++i) EXPECT_EQ(reply[i], expected[i]) << "offset " << i;
    // The zero stretches the search tools look at.
    EXPECT_EQ(reply.mid(41, 11), QByteArray(11, '\0'));
    // The name field starts at 204 and its 17 characters end at 220, so zeros must fill the
    // remaining 47 bytes up to 267.
    EXPECT_EQ(reply.mid(221, 47), QByteArray(47, '\0'));
    EXPECT_EQ(reply.mid(108, 8), QByteArray(8, '\0'));
}

// The empty text gives a null address, which must be refused just like the IPv6 ones. Without the
// explicit failure after the call, a reply built for such an address would pass unnoticed.
TEST(StarDiscoveryFormat, ReplyNeedsAnIPv4Address) {
    for (const char* address : {"::1", "fe80::1", ""}) {
        try {
            StarDiscovery::response(QHostAddress(QString::fromLatin1(address)), kDeviceId);
            ADD_FAILURE() << address;
        } catch (const ArgumentError& error) {
            EXPECT_STREQ(error.what(), "IPv4 required");
        }
    }
}

TEST(StarDiscoveryFormat, HardwareAddressIsStableLocallyAdministeredUnicast) {
    const auto first = StarDiscovery::hardwareAddress(kDeviceId);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(first.data()), 6), kDeviceHardware);
    EXPECT_EQ(StarDiscovery::hardwareAddress(kDeviceId), first);
    for (const char* id : {"KDS-A", "KDS-B", "KDS-1234ABCD", "KDS-ffffffff", ""}) {
        const auto address = StarDiscovery::hardwareAddress(id);
        // Of the two lowest bits of the first byte, the lower one must be clear (unicast) and the
        // upper one set (locally administered), whatever the hash gives. The empty id has to meet
        // this too.
        EXPECT_EQ(address[0] & 0x03, 0x02) << id;
    }
    EXPECT_NE(StarDiscovery::hardwareAddress("KDS-A"), StarDiscovery::hardwareAddress("KDS-B"));
}

TEST(StarDiscoveryFormat, OnlyTheExactQueryShapeCounts) {
    const QByteArray valid = query();
    EXPECT_TRUE(StarDiscovery::isQuery(valid));
    // The last two bytes are free: ff 00 must be accepted as well as the ab cd of the sample.
    QByteArray otherTail = valid;
    otherTail[26] = '\xff';
    otherTail[27] = '\0';
    EXPECT_TRUE(StarDiscovery::isQuery(otherTail));

    const auto changed = [&valid](int offset, char value) {
        QByteArray out = valid;
        out[offset] = value;
        return out;
    };
    // Each entry differs from the valid query in one respect, so a check left out shows up under
    // its own name. With S at offset 17 the signature starts with RS, as a reply's does, so a
    // reply is not taken for a query.
    const std::vector<std::pair<const char*, QByteArray>> rejected = {
        {"27 bytes", valid.left(27)},
        {"29 bytes", valid + QByteArray(1, '\0')},
        {"byte 25 not 1C", changed(25, 0x1D)},
        {"byte 24 non-zero", changed(24, 0x01)},
        {"byte 23 non-zero", changed(23, 0x01)},
        {"reply signature", changed(17, 'S')},
        {"padding not zero", changed(12, ' ')},
        {"lower-case head", changed(0, 's')},
        {"empty", QByteArray()},
    };
    for (const auto& [name, datagram] : rejected) EXPECT_FALSE(StarDiscovery::isQuery(datagram)) << name;
}

TEST_F(StarDiscoveryTest, QueryIsAnsweredToItsSourceAndOtherDatagramsGetNothing) {
    auto discovery = responder(loopbackForPeer);
    SearchClient client;
    QByteArray byte24 = query();
    byte24[24] = 1;
    QByteArray byte25 = query();
    byte25[25] = 0x1B;
    // The ignored datagrams go out before the valid query. Had one of them been answered, its
    // reply would be left over in the queue when the test checks at the end that nothing is
    // pending.
    for (const QByteArray& ignored : {query().left(27), query() + QByteArray(1, '\0'), byte24, byte25}) {
        client.send(ignored, discovery->port());
    }
    client.send(query(), discovery->port());
    const auto reply = runTask(client.next());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, StarDiscovery::response(QHostAddress(QHostAddress::LocalHost), kDeviceId));
    EXPECT_EQ(reply->mid(88, 4), QByteArray::fromHex("7f000001"));
    // The four malformed datagrams before it were dropped without a reply.
    client.send(query(), discovery->port());
    EXPECT_TRUE(runTask(client.next()).has_value());
    EXPECT_FALSE(client.socket.hasPendingDatagrams());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(discovery->droppedQueries(), 0u); // malformed datagrams are not queries
}

TEST_F(StarDiscoveryTest, SecondStartAndTakenPortFail) {
    auto discovery = responder(loopbackForPeer);
    // The inner catch checks the text and throws again, because EXPECT_THROW must still see the
    // exception to check its type.
    EXPECT_THROW(
        {
            try {
                runTask(discovery->start());
            } catch (const StateError& error) {
                EXPECT_STREQ(error.what(), "Discovery already started");
                throw;
            }
        },
        StateError);
    // This one asks for the port that the first responder holds. Its start must fail and also
    // leave it marked as not started.
    StarDiscovery second(kDeviceId, discovery->port(), loopbackForPeer, nullptr,
                         StarDiscovery::Options{QHostAddress(QHostAddress::LocalHost), nullptr, &clock});
    EXPECT_THROW(runTask(second.start()), StateError);
    EXPECT_FALSE(second.isStarted());
}

TEST_F(StarDiscoveryTest, FailedLookupGoesToOnErrorAndSendsNothing) {
    // The platform answers 0.0.0.0 for the first query and an error for the second.
    int calls = 0;
    const CloverNetworkAddress::MethodCall platform = [&calls](const QString&, const QVariant&) {
        return ++calls == 1 ? NativeMethodReply::success(QStringLiteral("0.0.0.0"))
                            : NativeMethodReply::error(QStringLiteral("route_unavailable"), QStringLiteral("101"));
    };
    // The real address lookup runs here with just the platform call replaced. This covers both
    // ways to fail: an answer that is no usable address, and an error reply from the platform.
    auto discovery = responder([platform](QHostAddress peer) { return CloverNetworkAddress::forPeer(peer, platform); });
    SearchClient client;
    client.send(query(), discovery->port());
    client.send(query(), discovery->port());
    ASSERT_TRUE(runTask(test::waitUntil([this] { return errors.size() == 2; })));
    EXPECT_EQ(messageOf(errors[0]), "No local IPv4 route to 127.0.0.1");
    EXPECT_EQ(messageOf(errors[1]), "route_unavailable: 101");
    // Both errors have arrived by now, so both queries were handled and a short wait is enough to
    // show that no reply follows.
    EXPECT_FALSE(runTask(client.next(50ms)).has_value());
}

TEST_F(StarDiscoveryTest, RepliesAreLimitedPerSourceAndDropsAreLoggedOnceAMinute) {
    auto discovery = responder(loopbackForPeer);
    SearchClient client;
    SearchClient other(QHostAddress("127.0.0.2"));
    // Five replies a second fit for one source, so two of these seven are dropped.
    for (int i = 0; i < 7; ++i) client.send(query(), discovery->port());
    other.send(query(), discovery->port()); // another source has its own allowance
    ASSERT_TRUE(runTask(test::waitUntil([&] { return discovery->droppedQueries() == 2; }))) << discovery->droppedQueries();
    int replies = 0;
    while (client.socket.hasPendingDatagrams()) {
        client.socket.receiveDatagram();
        ++replies;
    }
    EXPECT_EQ(replies, 5);
    EXPECT_TRUE(runTask(other.next()).has_value());
    // The first drop is logged at once, which is why the line says 1. The second falls within the
    // minute and is just counted for the next line.
    ASSERT_EQ(log.errors().size(), 1u); // two drops, one line
    EXPECT_EQ(log.errors()[0], "Clover discovery: dropped 1 search queries (source not on a local network, or more "
                          "than 5 replies a second)");

    // A second later the source has its allowance back.
    clock.advance(1001ms);
    client.send(query(), discovery->port());
    EXPECT_TRUE(runTask(client.next()).has_value());

    // Drops within the minute are counted into the next line.
    for (int i = 0; i < 8; ++i) client.send(query(), discovery->port());
    // One reply of this second is already spent, so four of the eight queries fit and four are
    // dropped: 2 + 4 = 6 in all.
    ASSERT_TRUE(runTask(test::waitUntil([&] { return discovery->droppedQueries() == 6; })));
    EXPECT_EQ(log.errors().size(), 1u);
    clock.advance(60s);
    for (int i = 0; i < 6; ++i) client.send(query(), discovery->port());
    ASSERT_TRUE(runTask(test::waitUntil([&] { return discovery->droppedQueries() == 7; })));
    ASSERT_EQ(log.errors().size(), 2u);
    // Five of the last six queries are answered and one is dropped, the seventh in all. The new
    // line covers the drops since the first line: 1 + 4 + 1 = 6.
    EXPECT_NE(log.errors()[1].find("dropped 6 search queries"), std::string::npos) << log.errors()[1];
}

// A forger can send queries with the device's own address from another port:
// they use up that port's allowance, not the device's; many ports of one
// address get that address's share, and however many ports and addresses
// ask, the station sends at most 50 replies a second in all.
TEST_F(StarDiscoveryTest, BudgetIsPerAddressAndPortWithATotal) {
    // The clock stands still until the last step, so all the bursts share one second and their
    // replies add up to the total: 5 for the forger, 1 for the device, 19 for the crowd and 25 for
    // the other hosts make 50.
    auto discovery = responder(loopbackForPeer);
    SearchClient forger; // the device's address, another port
    SearchClient device;
    for (int i = 0; i < 20; ++i) forger.send(query(), discovery->port());
    ASSERT_TRUE(runTask(test::waitUntil([&] { return discovery->droppedQueries() == 15; })));
    device.send(query(), discovery->port());
    EXPECT_TRUE(runTask(device.next()).has_value()) << "the device lost its answer to a forger on another port";

    // 50 more ports of the same address, one query each: the address alone
    // gets half the total (a share is kept for an address that starts to
    // ask), so 19 fit in this second (5 + 1 taken).
    std::vector<std::unique_ptr<SearchClient>> crowd;
    for (int i = 0; i < 50; ++i) {
        crowd.push_back(std::make_unique<SearchClient>());
        crowd.back()->send(query(), discovery->port());
    }
    const auto answered = [](const std::vector<std::unique_ptr<SearchClient>>& clients) {
        // Counts clients with something in the queue, not datagrams. The two agree because each of
        // these clients sends a single query and its queue is not read before the count.
        return std::count_if(clients.begin(), clients.end(), [](const auto& c) { return c->socket.hasPendingDatagrams(); });
    };
    // Every query handled: each is either answered or dropped.
    ASSERT_TRUE(runTask(test::waitUntil([&] { return discovery->droppedQueries() - 15 + answered(crowd) == 50; })))
        << discovery->droppedQueries() << " " << answered(crowd);
    EXPECT_EQ(answered(crowd), 19);

    // However many addresses ask, 50 a second in all: 25 of 60 more fit.
    const auto droppedBefore = discovery->droppedQueries();
    std::vector<std::unique_ptr<SearchClient>> hosts;
    for (int i = 0; i < 60; ++i) {
        hosts.push_back(std::make_unique<SearchClient>(QHostAddress(QStringLiteral("127.0.0.%1").arg(30 + i))));
        hosts.back()->send(query(), discovery->port());
    }
    ASSERT_TRUE(runTask(test::waitUntil([&] { return discovery->droppedQueries() - droppedBefore + answered(hosts) == 60; })))
        << discovery->droppedQueries() << " " << answered(hosts);
    EXPECT_EQ(answered(hosts), 25);
    // Once the others stopped asking (10 s), the device has its whole
    // allowance back.
    clock.advance(10001ms);
    device.send(query(), discovery->port());
    EXPECT_TRUE(runTask(device.next()).has_value());
}

// The total is shared between the addresses asking, and within an address
// between its ports: neither one host on many ports nor a crowd of hosts
// flooding searches keeps a device asking about once a second from being
// answered (with 30 hosts the shares are below two a second). Ten seconds
// in steps of 100 ms: each flooding source sends one query a step, the
// device one at 0.5 s, 1.4 s, 2.5 s, 3.4 s, ...
TEST_F(StarDiscoveryTest, FloodsSpendOnlyTheirShareAndTheDeviceIsAnswered) {
    struct Flood {
        const char* name;
        int hosts;
        int portsPerHost;
    };
    for (const Flood& flood :
         {Flood{"one host on 20 ports", 1, 20}, Flood{"20 hosts", 20, 1}, Flood{"30 hosts", 30, 1}}) {
        SCOPED_TRACE(flood.name);
        // Each flood gets a fresh responder, whose drop count starts at zero; settle() relies on
        // this when it compares drops and replies with the queries sent.
        auto discovery = responder(loopbackForPeer);
        std::vector<std::unique_ptr<SearchClient>> flooders;
        for (int host = 0; host < flood.hosts; ++host) {
            for (int port = 0; port < flood.portsPerHost; ++port) {
                flooders.push_back(
                    std::make_unique<SearchClient>(QHostAddress(QStringLiteral("127.0.0.%1").arg(10 + host))));
            }
        }
        SearchClient device(QHostAddress("127.0.0.2"));
        std::uint64_t sent = 0;
        std::uint64_t received = 0;
        std::uint64_t floodAnswers = 0;
        int deviceAnswers = 0;
        // Empties all queues into running counts. The counts must outlast the queues, as settle()
        // calls this again and again while it waits.
        const auto drain = [&] {
            for (auto& flooder : flooders) {
                while (flooder->socket.hasPendingDatagrams()) {
                    flooder->socket.receiveDatagram();
                    ++received;
                    ++floodAnswers;
                }
            }
            while (device.socket.hasPendingDatagrams()) {
                device.socket.receiveDatagram();
                ++received;
                ++deviceAnswers;
            }
        };
        // Each query sent so far is answered or dropped.
        const auto settle = [&] {
            // Every step has to be settled before the clock moves. A query still under way would
            // otherwise be counted in a later step, and the answers would depend on the speed of
            // the machine.
            return runTask(test::waitUntil(
                [&] {
                    drain();
                    return discovery->droppedQueries() + received == sent;
                },
                30s));
        };
        for (int step = 0; step < 100; ++step) {
            for (auto& flooder : flooders) flooder->send(query(), discovery->port());
            sent += flooders.size();
            ASSERT_TRUE(settle()) << "step " << step;
            // Picks one step out of every ten, the sixth in even tens and the fifth in odd ones:
            // 5, 14, 25, 34 and so on. The gaps thus alternate between 900 and 1100 ms. The device
            // asks after the flood of that step was handled, when the flood has had the first
            // chance at the budget.
            if (step % 10 == ((step / 10) % 2 ? 4 : 5)) {
                device.send(query(), discovery->port());
                ++sent;
                ASSERT_TRUE(settle()) << "step " << step;
            }
            clock.advance(100ms);
        }
        // Ten queries are sent in the 100 steps, and one may go unanswered.
        EXPECT_GE(deviceAnswers, 9) << "answers of 10";
        if (flood.hosts == 1) {
            EXPECT_LE(floodAnswers, 10u * 25u) << "the host took more than half the total";
        }
        // Ten seconds at 50 replies each, the device's answers included, bound the whole run at
        // 500.
        EXPECT_LE(floodAnswers + static_cast<std::uint64_t>(deviceAnswers), 10u * 50u);
    }
}

// The limits count replies of the last second by the clock: a clock put back
// (say an hour) must not leave them full until it catches up.
TEST_F(StarDiscoveryTest, AClockPutBackDoesNotSilenceTheResponder) {
    // Sixty hosts with one query each use up the whole second: 50 are answered and 10 dropped.
    auto discovery = responder(loopbackForPeer);
    std::vector<std::unique_ptr<SearchClient>> hosts;
    for (int i = 0; i < 60; ++i) {
        hosts.push_back(std::make_unique<SearchClient>(QHostAddress(QStringLiteral("127.0.0.%1").arg(10 + i))));
        hosts.back()->send(query(), discovery->port());
    }
    const auto pending = [&hosts] {
        return std::count_if(hosts.begin(), hosts.end(), [](const auto& c) { return c->socket.hasPendingDatagrams(); });
    };
    // 50 in all in this second.
    ASSERT_TRUE(runTask(test::waitUntil([&] { return discovery->droppedQueries() == 10 && pending() == 50; })))
        << discovery->droppedQueries() << " " << pending();
    // The old replies are removed first, or next() below would return one of them and hide a
    // responder that has gone silent.
    for (auto& host : hosts) {
        while (host->socket.hasPendingDatagrams()) host->socket.receiveDatagram();
    }
    // Every reply recorded so far now lies an hour in the future of the clock. Such entries must
    // not count against the new queries.
    clock.set(clock.now().add(-1h));
    // The first and the last host to have asked are tried again.
    for (int i : {0, 59}) {
        hosts[static_cast<std::size_t>(i)]->send(query(), discovery->port());
        EXPECT_TRUE(runTask(hosts[static_cast<std::size_t>(i)]->next()).has_value()) << "host " << i;
    }
}

TEST_F(StarDiscoveryTest, QueriesFromOutsideTheStationsNetworksAreDropped) {
    std::vector<QHostAddress> asked;
    StarDiscovery::Options options;
    options.isAllowedSource = [&asked](const QHostAddress& source) {
        asked.push_back(source);
        return false;
    };
    auto discovery = responder(loopbackForPeer, options);
    SearchClient client;
    client.send(query(), discovery->port());
    // A refused source is counted in the same counter as queries over the limits.
    ASSERT_TRUE(runTask(test::waitUntil([&] { return discovery->droppedQueries() == 1; })));
    EXPECT_FALSE(client.socket.hasPendingDatagrams());
    // One query leads to one check, made with the sender's address.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], QHostAddress(QHostAddress::LocalHost));
}

TEST(StarDiscoverySource, ConnectedNetworksAndLoopbackCount) {
    EXPECT_TRUE(StarDiscovery::isOnConnectedNetwork(QHostAddress("127.0.0.1")));
    EXPECT_TRUE(StarDiscovery::isOnConnectedNetwork(QHostAddress("127.200.0.9")));
    EXPECT_FALSE(StarDiscovery::isOnConnectedNetwork(QHostAddress("::1")));
    // A documentation network is on no interface of a test machine.
    EXPECT_FALSE(StarDiscovery::isOnConnectedNetwork(QHostAddress("203.0.113.99")));
}

TEST(CloverNetworkAddressTest, OnlyAUnicastIPv4AnswerIsALocalAddress) {
    const auto answering = [](NativeMethodReply reply) {
        return [reply](const QString& method, const QVariant& arguments) {
            EXPECT_EQ(method, QStringLiteral("localAddressForPeer"));
            EXPECT_EQ(arguments.toMap().value(QStringLiteral("peer")).toString(), QStringLiteral("10.0.0.8"));
            return reply;
        };
    };
    const QHostAddress peer("10.0.0.8");
    EXPECT_EQ(runTask(CloverNetworkAddress::forPeer(peer, answering(NativeMethodReply::success("10.0.0.2")))),
              QHostAddress("10.0.0.2"));
    // Unspecified, broadcast, multicast, IPv6, unreadable and empty answers must all end in the
    // same error, which names the peer and not the bad answer.
    for (const char* bad : {"0.0.0.0", "255.255.255.255", "224.0.0.1", "::1", "not an address", ""}) {
        try {
            runTask(CloverNetworkAddress::forPeer(peer, answering(NativeMethodReply::success(bad))));
            ADD_FAILURE() << bad;
        } catch (const StateError& error) {
            EXPECT_STREQ(error.what(), "No local IPv4 route to 10.0.0.8") << bad;
        }
    }
    // A reply without any value is treated like a bad address, while an error reply keeps its code
    // and comes out as a different exception type.
    EXPECT_THROW(runTask(CloverNetworkAddress::forPeer(peer, answering(NativeMethodReply{}))), StateError);
    try {
        runTask(CloverNetworkAddress::forPeer(
            peer, answering(NativeMethodReply::error(QStringLiteral("invalid_peer"), QStringLiteral("x")))));
        ADD_FAILURE();
    } catch (const NativeChannelError& error) {
        EXPECT_EQ(error.code(), "invalid_peer");
    }
    try {
        runTask(CloverNetworkAddress::forPeer(QHostAddress("::1")));
        ADD_FAILURE();
    } catch (const ArgumentError& error) {
        EXPECT_STREQ(error.what(), "IPv4 required");
        EXPECT_EQ(error.name(), "peer");
    }
    // The real platform call for a loopback peer.
    EXPECT_EQ(runTask(CloverNetworkAddress::forPeer(QHostAddress("127.0.0.1"))), QHostAddress("127.0.0.1"));
}

TEST(StarDiscoveryNamespace, QueryOnTheRealPortGetsTheReplyWithTheLoopbackAddress) {
    // In a network namespace of its own the fixed port cannot clash with another program on the
    // machine.
    test::ScopedNetNamespace space;
    if (!space.entered()) GTEST_SKIP() << "needs a private network namespace: " << space.skippedReason();
    std::vector<std::exception_ptr> errors;
    // No options are passed, so the responder's own defaults for the clock and the source check
    // are in use here.
    StarDiscovery discovery(kDeviceId, StarDiscovery::defaultPort,
                            [](QHostAddress peer) { return CloverNetworkAddress::forPeer(peer); },
                            [&errors](std::exception_ptr error) { errors.push_back(error); });
    runTask(discovery.start());
    SearchClient client;
    // The port is written out as a number, so a change of defaultPort makes this test fail.
    client.send(query(), 22222, QHostAddress("127.0.0.1"));
    const auto reply = runTask(client.next());
    ASSERT_TRUE(reply.has_value()) << (errors.empty() ? "" : messageOf(errors[0]));
    EXPECT_EQ(reply->size(), 302);
    EXPECT_EQ(reply->mid(88, 4), QByteArray::fromHex("7f000001"));
    EXPECT_EQ(reply->mid(78, 6), kDeviceHardware);
}

namespace {

// Sends a query to 127.0.0.1:port as if it came from `source`, through a raw
// socket (root, inside a test namespace), so the reply has nowhere to go.
bool sendQueryFrom(const char* source, quint16 port) {
    // With IPPROTO_RAW the caller supplies the IP header, which is what allows any source address.
    // Opening the socket needs privileges, and the function returns false without them.
    const int raw = ::socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    if (raw < 0) return false;
    const QByteArray payload = query();
    // Room for a 20-byte IP header and an 8-byte UDP header, all zero; the payload is appended
    // behind them.
    QByteArray packet(28, '\0');
    // Header fields are in network order, high byte first.
    const auto put16 = [&packet](int at, quint16 value) {
        packet[at] = static_cast<char>(value >> 8);
        packet[at + 1] = static_cast<char>(value & 0xFF);
    };
    // Version 4 and a header of five 32-bit words, which is 20 bytes.
    packet[0] = 0x45;
    // The total length counts both headers and the 28-byte query, 56 in all. The IP checksum stays
    // zero because the kernel fills it in for raw sockets.
    put16(2, static_cast<quint16>(28 + payload.size()));
    packet[8] = 64;
    packet[9] = IPPROTO_UDP;
    in_addr from{};
    in_addr to{};
    ::inet_pton(AF_INET, source, &from);
    ::inet_pton(AF_INET, "127.0.0.1", &to);
    // inet_pton already gives network order, so the addresses are copied as they are, the source
    // to offset 12 and the destination to 16.
    std::memcpy(packet.data() + 12, &from, 4);
    std::memcpy(packet.data() + 16, &to, 4);
    put16(20, 40000);
    put16(22, port);
    put16(24, static_cast<quint16>(8 + payload.size()));  // checksum 0: none
    packet += payload;
    sockaddr_in target{};
    // The target names just the host; the UDP port is in the packet itself.
    target.sin_family = AF_INET;
    target.sin_addr = to;
    const auto sent = ::sendto(raw, packet.constData(), static_cast<std::size_t>(packet.size()), 0,
                               reinterpret_cast<const sockaddr*>(&target), sizeof(target));
    ::close(raw);
    return sent == packet.size();
}

} // namespace

// Queries from sources the station cannot reach (forged ones on its own
// network) make every reply fail: the failures are counted, but only the first
// and then one a minute reach the log.
TEST(StarDiscoveryNamespace, FailedRepliesReachOnErrorOnceAMinuteWithTheirCount) {
    test::ScopedNetNamespace space;
    if (!space.entered()) GTEST_SKIP() << "needs a private network namespace: " << space.skippedReason();
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'700'000'000'000)};
    std::vector<std::exception_ptr> errors;
    StarDiscovery::Options options;
    options.clock = &clock;
    // The forged senders have to get past the source check, or they would be dropped before a
    // reply is tried.
    options.isAllowedSource = [](const QHostAddress&) { return true; };
    StarDiscovery discovery(kDeviceId, 0, loopbackForPeer,
                            [&errors](std::exception_ptr error) { errors.push_back(error); }, options);
    runTask(discovery.start());
    const auto sendFrom = [&](int first, int count) {
        // An ASSERT in a lambda leaves the lambda and not the test, so after a failed send the
        // waits below still run.
        for (int i = first; i < first + count; ++i) {
            const std::string source = "10.9.9." + std::to_string(i);
            ASSERT_TRUE(sendQueryFrom(source.c_str(), discovery.port())) << source;
        }
    };
    // Ten different sources with one query each stay below every reply limit, so all ten get as
    // far as sending and fail there.
    sendFrom(1, 10);
    ASSERT_TRUE(runTask(test::waitUntil([&] { return discovery.failedReplies() == 10; })))
        << discovery.failedReplies();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(messageOf(errors[0]).starts_with("Cannot send search reply to 10.9.9.1: ")) << messageOf(errors[0]);

    clock.advance(59s);
    // At 59 s the failure is counted but not yet reported.
    sendFrom(11, 1);
    ASSERT_TRUE(runTask(test::waitUntil([&] { return discovery.failedReplies() == 11; })));
    EXPECT_EQ(errors.size(), 1u);

    clock.advance(1s);
    sendFrom(12, 1);
    ASSERT_TRUE(runTask(test::waitUntil([&] { return discovery.failedReplies() == 12; })));
    ASSERT_EQ(errors.size(), 2u);
    const std::string second = messageOf(errors[1]);
    EXPECT_TRUE(second.starts_with("Cannot send search reply to 10.9.9.12: ")) << second;
    // The count covers failures 2 to 12: nine from the first burst, the one at 59 s and the one
    // being reported, 9 + 1 + 1 = 11.
    EXPECT_NE(second.find(" (11 replies failed since the last report)"), std::string::npos) << second;
}
