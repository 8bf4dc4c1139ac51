#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

#include <sys/ioctl.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/time/fake_clock.h"
#include "core/utils/peer_log_gate.h"
#include "data/datasources/network/tcp_server.h"
#include "support/json_line_client.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/silent_crowd.h"

namespace kds {
// Detaches a client as the listener does when its socket fails.
class TCPServerTestPeer {
public:
    static void detachClient(TCPServer& server, QTcpSocket* client) { server._detachClient(client); }
};
} // namespace kds

using namespace kds;
using kds::test::JsonLineClient;
using Json = nlohmann::ordered_json;

namespace {

// Bytes the system holds for a socket that Qt has not read yet.
int unreadBytes(const QTcpSocket& socket) {
    int count = 0;
    if (::ioctl(static_cast<int>(socket.socketDescriptor()), FIONREAD, &count) != 0) return -1;
    return count;
}

// Waits without running the event loop, so the listener reads nothing meanwhile.
template <typename Condition>
bool holdLoopUntil(Condition done) {
    const QDeadlineTimer deadline(10000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        std::this_thread::yield();
    }
    return true;
}

class TcpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listenOn(QHostAddress::LocalHost, 0));
        received = server.messageStream().listen([this](const Json& m) { messages.push_back(m); });
        connection = server.connectionStream().listen([this](const bool& c) { connected.push_back(c); });
    }
    void TearDown() override {
        clients.clear();
        kds::test::drainEvents();
        log.stop();
    }

    JsonLineClient& connect(const QHostAddress& from = QHostAddress()) {
        return kds::test::connectClient(server, clients, from);
    }
    bool waitMessages(std::size_t count) {
        return QTest::qWaitFor([&] { return messages.size() >= count; }, 5000);
    }

    TCPServer server;
    std::vector<Json> messages;
    std::vector<bool> connected;
    Subscription received, connection;
    std::vector<std::unique_ptr<JsonLineClient>> clients;
    kds::test::LogCapture log;
};

} // namespace

TEST_F(TcpServerTest, LinesBecomeMessagesInOrderWithTheSocketsOwnSender) {
    auto& client = connect();
    // A client naming another sender is overruled: acknowledgements go back to the socket.
    client.sendRaw(R"({"type":"A","_clientAddress":"10.9.9.9","_clientPort":1})"
                   "\n{\"type\":\"B\"}\r\n\n{\"type\":\"C\",");
    ASSERT_TRUE(waitMessages(2));
    client.sendRaw("\"n\":\"\xC3\xA4\"}\n");
    ASSERT_TRUE(waitMessages(3));
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0]["type"], "A");
    EXPECT_EQ(messages[1]["type"], "B");
    EXPECT_EQ(messages[2]["n"], "\xC3\xA4");
    for (const auto& message : messages) {
        EXPECT_EQ(message["_clientAddress"], "127.0.0.1");
        EXPECT_EQ(message["_clientPort"], client.localPort());
    }
    EXPECT_EQ(connected, (std::vector<bool>{true}));
    EXPECT_TRUE(server.clients().front()->socketOption(QAbstractSocket::KeepAliveOption).toBool());
    // Small answers a peer waits for: Nagle's algorithm would hold them back.
    EXPECT_TRUE(server.clients().front()->socketOption(QAbstractSocket::LowDelayOption).toBool());
}

TEST_F(TcpServerTest, LinesThatAreNoJsonObjectAreLoggedAndTheConnectionStays) {
    auto& client = connect();
    client.sendRaw("[1,2]\nnot json\n\"text\"\n{\"s\":\"\xFF\"}\n{\"type\":\"OK\"}\n");
    ASSERT_TRUE(waitMessages(1));
    kds::test::drainEvents();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["type"], "OK");
    EXPECT_EQ(kds::test::countStartingWith(log.lines(), "TCPServer: Dropped a line from 127.0.0.1:"), 4);
    EXPECT_EQ(server.clients().size(), 1u);
}

TEST_F(TcpServerTest, AFloodOfBadLinesLogsAFewLinesNotOnePerLine) {
    auto& client = connect();
    std::string flood;
    for (int i = 0; i < 20000; ++i) flood += "x\n";
    client.sendRaw(flood + "{\"type\":\"OK\"}\n");
    ASSERT_TRUE(waitMessages(1));
    kds::test::drainEvents();
    EXPECT_EQ(messages[0]["type"], "OK");
    const auto logged = static_cast<std::size_t>(kds::test::countStartingWith(log.lines(), "TCPServer: Dropped "));
    // The first few lines of the peer, then none until a minute has passed.
    EXPECT_EQ(logged, PeerLogGate::defaultFirstLines);
    EXPECT_EQ(server.clients().size(), 1u);
}

TEST_F(TcpServerTest, ALineNestedTooDeepIsDroppedAndTheConnectionStays) {
    auto& client = connect();
    const std::string arrays = R"({"type":"PING","x":)" + std::string(50000, '[') + std::string(50000, ']') + "}";
    std::string objects = R"({"type":"PING","x":)";
    for (int i = 0; i < 50000; ++i) objects += R"({"k":)";
    objects += "1" + std::string(50000, '}') + "}";
    const std::string nested64 = R"({"type":"DEEP64","x":)" + std::string(63, '[') + std::string(63, ']') + "}";
    client.sendRaw(arrays + "\n" + objects + "\n" + nested64 + "\n" + R"({"type":"OK"})" + "\n");
    ASSERT_TRUE(waitMessages(2));
    kds::test::drainEvents();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["type"], "DEEP64");
    EXPECT_EQ(messages[1]["type"], "OK");
    int dropped = 0;
    for (const auto& line : log.lines()) {
        dropped += line.find("TCPServer: Dropped a line from 127.0.0.1:") == 0 &&
                   line.find("nested too deep") != std::string::npos;
    }
    EXPECT_EQ(dropped, 2);
    EXPECT_EQ(server.clients().size(), 1u);
    client.sendRaw(R"({"type":"AFTER"})" "\n");
    ASSERT_TRUE(waitMessages(3));
    EXPECT_EQ(messages[2]["type"], "AFTER");
}

TEST_F(TcpServerTest, ALineOverOneMebibyteEndsThatConnectionOnly) {
    auto& other = connect();
    auto& flooder = connect();
    // No line feed at all: the unfinished line alone passes the bound.
    flooder.sendRaw(std::string(TCPServer::kMaxLineBytes + 10, 'x'));
    EXPECT_TRUE(flooder.waitClosed());
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.clients().size() == 1; }, 5000));
    EXPECT_TRUE(log.count("TCPServer: Line over 1048576 bytes from 127.0.0.1:"));
    // A line of exactly the bound is still taken.
    std::string line = R"({"type":"BIG","pad":")";
    line += std::string(TCPServer::kMaxLineBytes - line.size() - 2, 'y') + "\"}";
    ASSERT_EQ(line.size(), TCPServer::kMaxLineBytes);
    other.sendRaw(line + "\n");
    ASSERT_TRUE(waitMessages(1));
    EXPECT_EQ(messages[0]["type"], "BIG");
}

TEST_F(TcpServerTest, AFullListenerClosesTheConnectionSilentLongestOfTheAddressHoldingTheMost) {
    // Two hosts hold 8 places each; the oldest connection spoke recently, the
    // second oldest never did.
    const QHostAddress second("127.0.0.2"), third("127.0.0.3"), fourth("127.0.0.4");
    for (std::size_t i = 0; i < TCPServer::kMaxClients; ++i) {
        kds::test::connectClient(server, clients, i < TCPServer::kMaxClientsPerAddress ? second : third);
    }
    clients[0]->send(Json{{"type", "HEARTBEAT_ACK"}});
    ASSERT_TRUE(waitMessages(1));
    const auto limitLines = [&] {
        return kds::test::countStartingWith(log.lines(),
                                            "TCPServer: Connection limit of 16 reached; closing the connection from 127.0.0.");
    };

    struct Case {
        std::size_t closed;  // index in `clients` of the one that must give way
        const char* address; // its address
    };
    // Of two addresses holding as many, the one whose client is silent
    // longest gives way; then the one holding more.
    const Case cases[] = {{1, "127.0.0.2"}, {8, "127.0.0.3"}, {2, "127.0.0.2"}};
    for (const auto& c : cases) {
        const auto closedPort = std::to_string(clients[c.closed]->localPort());
        clients.push_back(std::make_unique<JsonLineClient>(server.serverPort(), fourth));
        auto& newcomer = *clients.back();
        ASSERT_TRUE(newcomer.connected);
        EXPECT_TRUE(clients[c.closed]->waitClosed()) << c.closed;
        // The newcomer is served: its line arrives and an answer reaches it.
        const auto before = messages.size();
        newcomer.send(Json{{"type", "PING"}});
        ASSERT_TRUE(waitMessages(before + 1));
        EXPECT_EQ(messages.back()["_clientPort"], newcomer.localPort());
        server.sendToAddress("127.0.0.4", newcomer.localPort(), Json{{"type", "PONG"}});
        const auto answer = newcomer.next();
        ASSERT_TRUE(answer);
        EXPECT_EQ((*answer)["type"], "PONG");
        EXPECT_EQ(server.clients().size(), TCPServer::kMaxClients);
        EXPECT_TRUE(log.count(std::string(c.address) + ":" + closedPort +
                           ", silent longest, for the connection from 127.0.0.4:" +
                           std::to_string(newcomer.localPort())));
    }
    // One line per connection closed; the one that spoke is still open.
    EXPECT_EQ(limitLines(), 3);
    EXPECT_EQ(clients[0]->socket.state(), QAbstractSocket::ConnectedState);
    for (std::size_t i = 3; i < clients.size(); ++i) {
        if (i != 8) {
            EXPECT_EQ(clients[i]->socket.state(), QAbstractSocket::ConnectedState) << i;
        }
    }

    // A slot that frees up is taken again without closing anyone.
    clients.front()->socket.disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.clients().size() == TCPServer::kMaxClients - 1; }, 5000));
    connect();
    EXPECT_EQ(limitLines(), 3);
}

// Sixteen connections from one host that PING all the time: the host keeps at
// most 8 and its newcomers take the places of its own, by complete messages
// read, so a quiet point of sale on another host, silent longest of all,
// keeps its connection; and when the listener is full, room is made from the
// host holding the most, not from the quiet one.
TEST_F(TcpServerTest, ChattyConnectionsFromOneHostNeverCloseAQuietPointOfSale) {
    auto& quiet = connect(); // 127.0.0.1, never speaks
    const QHostAddress chatty("127.0.0.2");
    std::size_t sent = 0;
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < TCPServer::kMaxClients; ++i) {
            clients.push_back(std::make_unique<JsonLineClient>(server.serverPort(), chatty));
            ASSERT_TRUE(clients.back()->connected);
            clients.back()->send(Json{{"type", "PING"}});
            ASSERT_TRUE(waitMessages(++sent));
        }
    }
    EXPECT_EQ(quiet.socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(server.clients().size(), TCPServer::kMaxClientsPerAddress + 1);
    EXPECT_TRUE(log.count("TCPServer: Connection limit of 8 from one address reached; closing the connection from 127.0.0.2:"));

    // Fill the listener: another quiet one here, 6 chatty ones on a third host.
    auto& quietToo = connect();
    const QHostAddress third("127.0.0.3");
    for (int i = 0; i < 6; ++i) {
        kds::test::connectClient(server, clients, third).send(Json{{"type", "PING"}});
        ASSERT_TRUE(waitMessages(++sent));
    }
    ASSERT_EQ(server.clients().size(), TCPServer::kMaxClients);
    // A newcomer from a fourth host: the host holding the most gives way.
    clients.push_back(std::make_unique<JsonLineClient>(server.serverPort(), QHostAddress("127.0.0.4")));
    const auto chattyOpen = [&] {
        return std::count_if(clients.begin() + 1, clients.begin() + 1 + 2 * TCPServer::kMaxClients,
                             [](const auto& c) { return c->socket.state() == QAbstractSocket::ConnectedState; });
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return chattyOpen() == 7; }, 5000)) << chattyOpen();
    EXPECT_TRUE(log.count("TCPServer: Connection limit of 16 reached; closing the connection from 127.0.0.2:"));
    EXPECT_EQ(quiet.socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(quietToo.socket.state(), QAbstractSocket::ConnectedState);
}

// A peer that sends one bad line per read, and reconnects for more, still
// gets only the first few lines of log, then one a minute with the count.
TEST_F(TcpServerTest, BadLinesAcrossReadsAndConnectionsShareOneCountedGate) {
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'700'000'000'000)};
    server.setClock(&clock);
    std::size_t sent = 0;
    for (int connection = 0; connection < 4; ++connection) {
        auto& client = connect();
        for (int i = 0; i < 25; ++i) {
            // The good line behind each bad one marks the end of that read.
            client.sendRaw("not json\n");
            client.send(Json{{"type", "PING"}});
            ASSERT_TRUE(waitMessages(++sent));
        }
        client.socket.disconnectFromHost();
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.clients().empty(); }, 5000));
    }
    const auto dropLines = [&] {
        return kds::test::linesStartingWith(log.lines(), "TCPServer: Dropped a line from 127.0.0.1:");
    };
    EXPECT_EQ(dropLines().size(), PeerLogGate::defaultFirstLines);
    // A minute on, the next one is logged with the count of those left out.
    clock.advance(std::chrono::seconds(61));
    auto& client = connect();
    client.sendRaw("not json\n");
    client.send(Json{{"type", "PING"}});
    ASSERT_TRUE(waitMessages(++sent));
    const auto lines = dropLines();
    ASSERT_EQ(lines.size(), PeerLogGate::defaultFirstLines + 1);
    EXPECT_NE(lines.back().find("(95 more like it since the last such line)"), std::string::npos) << lines.back();
}

TEST_F(TcpServerTest, SendToAddressMatchesAddressAndPortTogether) {
    auto& first = connect();
    auto& second = connect();
    server.sendToAddress("127.0.0.1", second.localPort(), Json{{"to", "second"}});
    const auto got = second.next();
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["to"], "second");
    EXPECT_FALSE(first.next(200));
    try {
        server.sendToAddress("127.0.0.1", 1, Json::object());
        FAIL() << "expected Client not found";
    } catch (const StateError& error) {
        EXPECT_STREQ(error.what(), "Client not found");
    }
}

TEST_F(TcpServerTest, BroadcastDetachesAFailingClientAndStillReachesTheOthers) {
    server.broadcast(Json{{"type", "NOBODY"}}); // no client: nothing, no log
    EXPECT_TRUE(log.lines().size() == 1 && log.lines()[0].find("Listening") != std::string::npos);

    auto* broken = new QTcpSocket(); // never connected: every write fails
    server.addClient(broken);
    auto& client = connect();
    ASSERT_EQ(server.clients().size(), 2u);
    server.broadcast(Json{{"type", "HELLO"}});
    const auto got = client.next();
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["type"], "HELLO");
    EXPECT_EQ(server.clients().size(), 1u);
    EXPECT_TRUE(log.count("TCPServer: Broadcast error: "));

    // Detaching a client no longer listed publishes nothing.
    kds::test::drainEvents();
    const auto before = connected.size();
    TCPServerTestPeer::detachClient(server, broken);
    kds::test::drainEvents();
    EXPECT_EQ(connected.size(), before);

    client.socket.disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.clients().empty(); }, 5000));
    kds::test::drainEvents();
    EXPECT_EQ(connected, (std::vector<bool>{true, true, true, false}));
}

TEST(TcpServerPort, PrinterPortsMoveToTheSubstituteAndTheListenerFollowsChanges) {
    struct Case {
        std::int64_t setting;
        std::uint16_t port;
    };
    const Case cases[] = {{9100, 9102}, {9101, 9102}, {9102, 9102}, {8080, 8080}, {0, 0}, {-1, 0}, {65536, 0}};
    for (const auto& c : cases) EXPECT_EQ(TCPServer::effectivePort(c.setting), c.port) << c.setting;

    kds::test::LogCapture log;
    TCPServer server;
    server.setListenAddress(QHostAddress::LocalHost);
    // Two free ports, found the usual way.
    std::vector<std::uint16_t> free;
    for (int i = 0; i < 2; ++i) {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        free.push_back(probe.serverPort());
    }
    ASSERT_TRUE(server.applyListenPort(free[0]));
    EXPECT_EQ(server.serverPort(), free[0]);
    {
        JsonLineClient client(free[0]);
        EXPECT_TRUE(client.connected);
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.clients().size() == 1; }, 5000));
        // A settings change moves the listener; the connected client stays.
        ASSERT_TRUE(server.applyListenPort(free[1]));
        EXPECT_EQ(server.serverPort(), free[1]);
        kds::test::drainEvents();
        EXPECT_EQ(server.clients().size(), 1u);
        JsonLineClient second(free[1]);
        EXPECT_TRUE(second.connected);
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.clients().size() == 2; }, 5000));
    }
    // The stored default names the printer's port: one line says where we listen.
    log.clear();
    server.applyListenPort(9100);
    EXPECT_TRUE(log.count("TCPServer: listenPort 9100 is a port of the printer emulation; listening on 9102 instead"));
    EXPECT_FALSE(server.applyListenPort(0));
    EXPECT_FALSE(server.isListening());
    server.stopListening();
    kds::test::drainEvents();
    log.stop();
}

// A client that sent many lines at once gets them taken a turn at a time: a
// line from another client that comes meanwhile is taken after at most a few
// turns, not after the whole flood, and every flooded line still arrives, the
// last one last.
TEST_F(TcpServerTest, ALinesFloodOfOneClientIsTakenInTurnsThatLetAnotherClientIn) {
    auto& flooder = connect();
    auto& quiet = connect(QHostAddress("127.0.0.2"));
    ASSERT_EQ(server.clients().size(), 2u);
    const QTcpSocket& floodSide = *server.clients()[0];
    const QTcpSocket& quietSide = *server.clients()[1];
    // Short lines, so that the whole flood fits the system's socket buffer.
    constexpr std::size_t kLines = 16 * TCPServer::kLinesPerTurn;
    std::string flood;
    for (std::size_t i = 1; i < kLines; ++i) flood += "{}\n";
    flood += R"({"type":"LAST"})" "\n";
    flooder.sendRaw(flood);
    ASSERT_TRUE(holdLoopUntil([&] { return unreadBytes(floodSide) == static_cast<int>(flood.size()); }));
    // The listener's first read of the flood.
    for (int pass = 0; messages.empty() && pass < 100000; ++pass) QCoreApplication::processEvents();
    ASSERT_FALSE(messages.empty());
    const std::string line = R"({"type":"Q"})" "\n";
    quiet.sendRaw(line);
    ASSERT_TRUE(holdLoopUntil([&] { return unreadBytes(quietSide) == static_cast<int>(line.size()); }));
    ASSERT_TRUE(waitMessages(kLines + 1));
    kds::test::drainEvents();
    ASSERT_EQ(messages.size(), kLines + 1);
    std::size_t quietAt = messages.size();
    std::size_t lastAt = messages.size();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (messages[i].value("type", "") == "Q") quietAt = i;
        if (messages[i].value("type", "") == "LAST") lastAt = i;
    }
    EXPECT_EQ(lastAt, messages.size() - 1);
    // Taken before the quiet client's line: the turns the flood had until
    // then, a handful, never the whole flood.
    EXPECT_LT(quietAt, 8 * TCPServer::kLinesPerTurn);
    EXPECT_EQ(server.clients().size(), 2u);
}

// A crowd of hosts, each cut and coming back at once, writes the limit lines
// of only a few addresses; the others share one counted line for the port,
// so no number of addresses can fill the log.
TEST_F(TcpServerTest, ACrowdOfHostsSharesOneCountedLimitLineBeyondAFewAddresses) {
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'700'000'000'000)};
    server.setClock(&clock);
    const std::size_t hosts = 3 * TCPServer::kMaxClients;
    {
        kds::test::SilentCrowd crowd(server.serverPort(), hosts);
        ASSERT_TRUE(QTest::qWaitFor([&] { return crowd.cuts() >= hosts; }, 60000)) << crowd.cuts() << " cut";
    }
    kds::test::drainEvents();
    std::set<std::string> named;
    std::size_t ownLines = 0, portLines = 0;
    for (const auto& line : log.lines()) {
        if (line.starts_with("TCPServer: Connection limits reached on port " + std::to_string(server.serverPort()) +
                             " for newcomers from more than " + std::to_string(TCPServer::kLimitLogAddresses) +
                             " addresses; the latest: Connection limit of ")) {
            ++portLines;
        } else if (line.starts_with("TCPServer: Connection limit of ")) {
            ++ownLines;
            // The newcomer the line is about ends it.
            const auto from = line.rfind("from 127.0.0.");
            ASSERT_NE(from, std::string::npos) << line;
            const auto address = line.substr(from + 5);
            named.insert(address.substr(0, address.find(':')));
        }
    }
    EXPECT_LE(named.size(), TCPServer::kLimitLogAddresses);
    EXPECT_LE(ownLines, TCPServer::kLimitLogAddresses * PeerLogGate::defaultFirstLines);
    // The first at once, the rest counted into the next one a minute on.
    EXPECT_EQ(portLines, 1u);
}
