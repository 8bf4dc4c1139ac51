#include <gtest/gtest.h>

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/async/completion.h"
#include "core/errors.h"
#include "core/time/fake_clock.h"
#include "services/clover/clover_link_identity.h"
#include "services/clover/clover_link_identity_test_peer.h"
#include "services/clover/clover_link_server.h"
#include "services/clover/clover_link_server_test_peer.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/silent_crowd.h"
#include "../../data/datasources/network/star_printer_test_client.h"
#include "clover_link_test_client.h"

using namespace kds;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using kds::test::runTask;
using kds::test::waitUntil;
using kds::test::Exchange;
using kds::test::lineOf;
using kds::test::pairWith;
using kds::test::RequestMaker;

namespace {

const std::string kScreenId = "KDS-LINKTEST1";
constexpr std::size_t maxPlaces = CloverLinkServer::maxConnections;

Json validRequest(const Json& hello, Json printerName = "  Grill Line  ") {
    return test::pairingRequest(hello, kScreenId, std::move(printerName));
}

// One identity for the whole file: a 3072-bit key takes a while to make.
const CloverLinkIdentity& identity() {
    static const CloverLinkIdentity made = CloverLinkIdentityTestPeer::make(kScreenId);
    return made;
}

class CloverLinkServerTest : public ::testing::Test {
protected:
    void start(CloverLinkServer::PrinterNameHandler onPrinterName = {}, bool withHandler = true,
               std::function<void(CloverLinkServer::Options&)> adjust = {}) {
        if (withHandler && !onPrinterName) {
            onPrinterName = [this](std::string name) -> Task<> {
                names.push_back(std::move(name));
                co_return;
            };
        }
        CloverLinkServer::Options options;
        options.address = QHostAddress(QHostAddress::LocalHost);
        options.port = 0;
        options.scheduler = &scheduler;
        options.clock = &clock;
        if (adjust) adjust(options);
        server = std::make_unique<CloverLinkServer>(identity(), std::move(onPrinterName),
                                                    [this](const Json& result) { results.push_back(result); }, options);
        runTask(server->start());
    }

    Exchange pair(RequestMaker request) { return runTask(pairWith(server->port(), std::move(request))); }
    std::string rejectionOf(RequestMaker request) {
        const auto exchange = pair(std::move(request));
        const auto reply = exchange.reply();
        if (!reply) return "no reply";
        EXPECT_EQ(reply->value("result", ""), "rejected");
        EXPECT_EQ(reply->value("screenId", ""), kScreenId);
        return reply->value("reason", "");
    }

    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'700'000'000'000)};
    FakeScheduler scheduler{&clock};
    std::unique_ptr<CloverLinkServer> server;
    std::vector<std::string> names;
    std::vector<Json> results;
};

} // namespace

TEST_F(CloverLinkServerTest, ValidRequestIsConfiguredAndNamesTheStationBeforeTheReply) {
    std::size_t namesWhenReplied = 0;
    start([this, &namesWhenReplied](std::string name) -> Task<> {
        names.push_back(std::move(name));
        namesWhenReplied = results.size(); // no reply reported yet
        co_return;
    });
    const auto exchange = pair([](const Json& hello) {
        Json request = validRequest(hello);
        request["merchantId"] = "ABCDEFGHJK123";
        request["extra"] = "ignored";
        return lineOf(request);
    });
    ASSERT_TRUE(exchange.hello.has_value());
    const Json& hello = *exchange.hello;
    EXPECT_EQ(hello.dump().substr(0, 48), R"({"protocol":"velkokds.clover.v1","screenId":"KDS)");
    std::vector<std::string> helloKeys;
    for (const auto& [key, value] : hello.items()) helloKeys.push_back(key);
    EXPECT_EQ(helloKeys, (std::vector<std::string>{"protocol", "screenId", "challenge"}));
    const std::string challenge = hello["challenge"];
    EXPECT_EQ(challenge.size(), 44u);
    EXPECT_EQ(challenge.back(), '=');
    EXPECT_EQ(challenge.find_first_of("+/"), std::string::npos);

    EXPECT_TRUE(exchange.closedByStation);
    EXPECT_EQ(exchange.replyBytes.toStdString(),
              R"({"result":"configured","screenId":"KDS-LINKTEST1","merchantId":"ABCDEFGHJK123",)"
              R"("appId":"QM7B2RW9KT3PD","environment":"production-na","printerName":"Grill Line"})"
              "\n");
    EXPECT_EQ(names, (std::vector<std::string>{"Grill Line"}));
    EXPECT_EQ(namesWhenReplied, 0u);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], *exchange.reply());
    EXPECT_TRUE(runTask(waitUntil([this] { return server->connectionCount() == 0; })));
}

TEST_F(CloverLinkServerTest, WithoutANameHandlerTheReplyCarriesNoPrinterName) {
    start({}, false);
    const auto reply = pair([](const Json& hello) { return lineOf(validRequest(hello)); }).reply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->dump(), R"({"result":"configured","screenId":"KDS-LINKTEST1","appId":"QM7B2RW9KT3PD",)"
                             R"("environment":"production-na"})");
}

TEST_F(CloverLinkServerTest, EveryFailedFieldCheckIsInvalidAuthorization) {
    start();
    using Change = std::function<void(Json&)>;
    const std::vector<std::pair<const char*, Change>> cases = {
        {"other protocol", [](Json& r) { r["protocol"] = "velkokds.clover.v2"; }},
        {"challenge missing", [](Json& r) { r.erase("challenge"); }},
        {"challenge wrong", [](Json& r) { r["challenge"] = std::string(43, 'A') + "="; }},
        {"other screen", [](Json& r) { r["screenId"] = "KDS-OTHER"; }},
        {"environment missing", [](Json& r) { r.erase("environment"); }},
        {"other environment", [](Json& r) { r["environment"] = "sandbox"; }},
        {"app id lower case", [](Json& r) { r["appId"] = "qm7b2rw9kt3pd"; }},
        {"merchant null", [](Json& r) { r["merchantId"] = nullptr; }},
        {"merchant 12 characters", [](Json& r) { r["merchantId"] = "ABCDEFGHJK12"; }},
        {"merchant lower case", [](Json& r) { r["merchantId"] = "abcdefghjk123"; }},
        {"printer name blank", [](Json& r) { r["printerName"] = "   "; }},
        {"printer name missing", [](Json& r) { r.erase("printerName"); }},
        {"printer name a number", [](Json& r) { r["printerName"] = 7; }},
        {"printer name of 65 characters", [](Json& r) { r["printerName"] = std::string(65, 'x'); }},
        {"printer name with a bell", [](Json& r) { r["printerName"] = "Grill\aLine"; }},
        {"printer name with a line feed", [](Json& r) { r["printerName"] = "Grill\nLine"; }},
        {"printer name with DEL", [](Json& r) { r["printerName"] = "Grill\x7f"; }},
        {"printer name with a C1 control", [](Json& r) { r["printerName"] = "Grill\xc2\x85Line"; }},
    };
    for (const auto& [name, change] : cases) {
        EXPECT_EQ(rejectionOf([&change](const Json& hello) {
                      Json request = validRequest(hello);
                      change(request);
                      return lineOf(request);
                  }),
                  "invalid_authorization")
            << name;
    }
    EXPECT_TRUE(names.empty()); // a rejected request changes nothing
    EXPECT_EQ(results.size(), cases.size());

    // The limits themselves pass: 64 characters (CJK counted as characters) after trimming.
    const std::string longest = " " + std::string(60, 'x') + "\xe5\xae\xab\xe4\xbf\x9d\xe9\xb8\xa1\xe4\xb8\x81 ";
    const auto reply = pair([&longest](const Json& hello) { return lineOf(validRequest(hello, longest)); }).reply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->value("result", ""), "configured");
    EXPECT_EQ(names.back(), longest.substr(1, longest.size() - 2));
}

TEST_F(CloverLinkServerTest, ChallengeOfOneConnectionIsRefusedOnAnother) {
    start();
    std::string firstChallenge;
    pair([&firstChallenge](const Json& hello) {
        firstChallenge = hello.value("challenge", "");
        return lineOf(validRequest(hello));
    });
    EXPECT_EQ(rejectionOf([&firstChallenge](const Json& hello) {
                  Json request = validRequest(hello);
                  EXPECT_NE(hello.value("challenge", ""), firstChallenge);
                  request["challenge"] = firstChallenge;
                  return lineOf(request);
              }),
              "invalid_authorization");
}

TEST_F(CloverLinkServerTest, MessageSizeAndFramingLimits) {
    start();
    // A line of exactly 16384 bytes with its line feed is read; one more byte is not.
    const auto sized = [](std::size_t total) {
        return [total](const Json& hello) {
            Json request = validRequest(hello);
            request["padding"] = "";
            const std::size_t base = request.dump().size() + 1;
            request["padding"] = std::string(total - base, 'p');
            return lineOf(request);
        };
    };
    const auto exact = pair(sized(16384));
    ASSERT_TRUE(exact.reply().has_value());
    EXPECT_EQ(exact.replyField("result"), "configured");
    EXPECT_EQ(rejectionOf(sized(16385)), "invalid_message");
    EXPECT_EQ(rejectionOf(sized(40000)), "invalid_message");
    // Bytes after the line feed in the same read.
    EXPECT_EQ(rejectionOf([](const Json& hello) { return lineOf(validRequest(hello)) + lineOf(validRequest(hello)); }),
              "invalid_message");
    EXPECT_EQ(rejectionOf([](const Json& hello) { return lineOf(validRequest(hello)) + "x"; }), "invalid_message");
}

TEST_F(CloverLinkServerTest, UnreadableRequestsAndFailingHandlerAreConnectionFailed) {
    bool failName = false;
    start([&failName, this](std::string name) -> Task<> {
        if (failName) throw StateError("store is full");
        names.push_back(std::move(name));
        co_return;
    });
    EXPECT_EQ(rejectionOf([](const Json&) { return QByteArray("[1,2,3]\n"); }), "connection_failed");
    EXPECT_EQ(rejectionOf([](const Json&) { return QByteArray("{\"protocol\": \"velkokds\xff\"}\n"); }), "connection_failed");
    EXPECT_EQ(rejectionOf([](const Json&) { return QByteArray("{not json\n"); }), "connection_failed");
    EXPECT_EQ(rejectionOf([](const Json&) { return QByteArray("\n"); }), "connection_failed");
    EXPECT_EQ(rejectionOf([](const Json&) {
                  return QByteArray("{\"x\":") + QByteArray(8000, '[') + QByteArray(8000, ']') + "}\n";
              }),
              "connection_failed");
    failName = true;
    EXPECT_EQ(rejectionOf([](const Json& hello) { return lineOf(validRequest(hello)); }), "connection_failed");
    // The chain is released after a failing handler: the next pairing goes through.
    failName = false;
    EXPECT_EQ(pair([](const Json& hello) { return lineOf(validRequest(hello)); }).replyField("result"),
              "configured");
    EXPECT_EQ(names, (std::vector<std::string>{"Grill Line"}));
}

TEST_F(CloverLinkServerTest, ReadLimitAndEarlyCloseAreReported) {
    start();
    // No line feed: after 15 seconds the request is rejected.
    auto waiting = pairWith(server->port(), [](const Json& hello) { return lineOf(validRequest(hello)).chopped(1); });
    ASSERT_TRUE(runTask(waitUntil([this] { return server->connectionCount() == 1 && scheduler.activeTimers() >= 1; })));
    runTask(waitUntil([] { return false; }, 100ms)); // the partial line arrives
    scheduler.advance(14'999ms);
    runTask(waitUntil([] { return false; }, 50ms));
    EXPECT_TRUE(results.empty());
    scheduler.advance(1ms);
    const auto timedOut = runTask(std::move(waiting));
    ASSERT_TRUE(timedOut.reply().has_value());
    EXPECT_EQ(timedOut.replyField("reason"), "connection_failed");

    // The app closes before its line feed.
    results.clear();
    runTask(pairWith(server->port(), [](const Json& hello) { return lineOf(validRequest(hello)).chopped(1); }, true));
    ASSERT_TRUE(runTask(waitUntil([this] { return results.size() == 1; })));
    EXPECT_EQ(results[0], (Json{{"result", "rejected"}, {"screenId", kScreenId}, {"reason", "connection_closed"}}));
}

TEST_F(CloverLinkServerTest, TwoPairingsRenameInTheOrderTheyPassed) {
    Completion<> releaseFirst;
    start([this, &releaseFirst](std::string name) -> Task<> {
        names.push_back(name);
        if (name == "First") co_await releaseFirst.result();
        names.push_back(name + " applied");
    });
    auto first = pairWith(server->port(), [](const Json& hello) { return lineOf(validRequest(hello, "First")); });
    ASSERT_TRUE(runTask(waitUntil([this] { return names.size() == 1; })));
    auto second = pairWith(server->port(), [](const Json& hello) { return lineOf(validRequest(hello, "Second")); });
    // The second request has passed its checks but waits for the first name.
    runTask(waitUntil([] { return false; }, 200ms));
    EXPECT_EQ(names, (std::vector<std::string>{"First"}));
    EXPECT_TRUE(results.empty());
    releaseFirst.complete();
    const auto firstDone = runTask(std::move(first));
    const auto secondDone = runTask(std::move(second));
    EXPECT_EQ(names, (std::vector<std::string>{"First", "First applied", "Second", "Second applied"}));
    // The replies themselves may leave in either order once both names are applied.
    EXPECT_EQ(results.size(), 2u);
    EXPECT_EQ(firstDone.replyField("printerName"), "First");
    EXPECT_EQ(secondDone.replyField("printerName"), "Second");
    EXPECT_EQ(firstDone.replyField("result"), "configured");
    EXPECT_EQ(secondDone.replyField("result"), "configured");
}

TEST_F(CloverLinkServerTest, FailedAndSlowHandshakesAreDroppedAndReported) {
    start();
    const Json tlsFailure{{"result", "rejected"}, {"reason", "tls_handshake"}};
    // Plain text instead of a TLS hello.
    auto plain = runTask(test::connectTo(server->port()));
    runTask(test::writeAll(plain.get(), "hello\n"));
    EXPECT_TRUE(runTask(test::waitClosed(plain.get())));
    ASSERT_TRUE(runTask(waitUntil([this] { return results.size() == 1; })));
    EXPECT_EQ(results[0], tlsFailure);

    // A client that never starts its handshake is dropped after 10 seconds.
    auto silent = runTask(test::connectTo(server->port()));
    ASSERT_TRUE(runTask(waitUntil([this] { return server->connectionCount() == 1; })));
    scheduler.advance(9'999ms);
    runTask(waitUntil([] { return false; }, 50ms));
    EXPECT_EQ(silent->state(), QAbstractSocket::ConnectedState);
    scheduler.advance(1ms);
    EXPECT_TRUE(runTask(test::waitClosed(silent.get())));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1], tlsFailure);
    EXPECT_EQ(server->connectionCount(), 0u);
}

TEST_F(CloverLinkServerTest, SilentConnectionsGiveWayToAPairingOldestFirst) {
    // Sixteen connections that never start TLS, or finish it and never send
    // their request, hold every place; the app still pairs.
    for (const bool finishTls : {false, true}) {
        SCOPED_TRACE(finishTls ? "TLS finished, no request" : "TLS never started");
        start();
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 16; ++i) {
            if (finishTls) {
                auto socket = std::make_unique<QSslSocket>();
                socket->setPeerVerifyMode(QSslSocket::VerifyNone);
                socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), server->port());
                ASSERT_TRUE(runTask(waitUntil([&] { return socket->isEncrypted(); })));
                held.push_back(std::move(socket));
            } else {
                held.push_back(runTask(test::connectTo(server->port())));
            }
            ASSERT_TRUE(runTask(waitUntil([&] { return server->connectionCount() == std::size_t(i) + 1; })));
        }
        const auto exchange = pair([](const Json& hello) { return lineOf(validRequest(hello)); });
        ASSERT_TRUE(exchange.reply().has_value());
        EXPECT_EQ(exchange.replyField("result"), "configured");
        // The one open longest gave way, the others are kept.
        EXPECT_TRUE(runTask(test::waitClosed(held.front().get())));
        for (std::size_t i = 1; i < held.size(); ++i) EXPECT_EQ(held[i]->state(), QAbstractSocket::ConnectedState);
        EXPECT_LE(server->connectionCount(), 16u);
        held.clear();
        ASSERT_TRUE(runTask(waitUntil([this] { return server->connectionCount() == 0; })));
        server.reset();
        test::drainEvents();
    }
}

TEST_F(CloverLinkServerTest, ABurstOfSilentConnectionsNeverPausesTheListener) {
    start();
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 48; ++i) held.push_back(runTask(test::connectTo(server->port())));
    const auto exchange = pair([](const Json& hello) { return lineOf(validRequest(hello)); });
    ASSERT_TRUE(exchange.reply().has_value());
    EXPECT_EQ(exchange.replyField("result"), "configured");
    EXPECT_LE(server->connectionCount(), 16u);
}

TEST_F(CloverLinkServerTest, ConnectionsMakingRoomAreLoggedOnceAMinuteWithTheirCount) {
    test::LogCapture log;
    const auto lines = [&] { return test::linesStartingWith(log.lines(), "Clover connection: limit of 16"); };
    start();
    std::vector<std::unique_ptr<QTcpSocket>> held;
    const auto connectSilent = [&](int count) {
        for (int i = 0; i < count; ++i) held.push_back(runTask(test::connectTo(server->port())));
        ASSERT_TRUE(runTask(waitUntil([&] {
            return std::count_if(held.begin(), held.end(), [](const auto& socket) {
                       return socket->state() != QAbstractSocket::ConnectedState;
                   }) == static_cast<std::ptrdiff_t>(held.size() - 16);
        })));
    };
    connectSilent(40);
    EXPECT_EQ(lines().size(), 1u) << "24 closed for newcomers, one line";
    clock.advance(std::chrono::seconds(61));
    connectSilent(1);
    log.stop();
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_NE(lines()[1].find("(24 connections since the last such line)"), std::string::npos) << lines()[1];
}

TEST_F(CloverLinkServerTest, SixteenRequestsInTheChainRefuseANewConnection) {
    // Connections past their request do not give way: the newcomer is closed at once.
    Completion<> release;
    start([&release](std::string) -> Task<> { co_await release.result(); });
    std::vector<Task<Exchange>> waiting;
    for (int i = 0; i < 16; ++i) {
        waiting.push_back(pairWith(server->port(), [](const Json& hello) { return lineOf(validRequest(hello)); }));
        ASSERT_TRUE(runTask(waitUntil([&] { return server->connectionCount() == std::size_t(i) + 1; })));
    }
    // Every one of them past its request, however slow the loop.
    ASSERT_TRUE(runTask(waitUntil([&] { return CloverLinkServerTestPeer::connectionsPastTheirRequest(*server) == 16; })));
    auto extra = runTask(test::connectTo(server->port()));
    EXPECT_TRUE(runTask(test::waitClosed(extra.get())));
    EXPECT_EQ(server->connectionCount(), 16u);
    release.complete();
    for (auto& task : waiting) EXPECT_EQ(runTask(std::move(task)).replyField("result"), "configured");
}

TEST_F(CloverLinkServerTest, AfterManyPairingsEveryNewConnectionIsCountedAndTimed) {
    start({}, false);
    // A finished connection's socket is deleted and its address is soon taken
    // by the socket of a new connection, which must still count and be timed.
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(pair([](const Json& hello) { return lineOf(validRequest(hello)); }).replyField("result"),
                  "configured")
            << "pairing " << i;
        ASSERT_TRUE(runTask(waitUntil([this] { return server->connectionCount() == 0; }))) << "pairing " << i;
        test::drainEvents();
        auto silent = runTask(test::connectTo(server->port()));
        ASSERT_TRUE(runTask(waitUntil([this] { return server->connectionCount() == 1; }))) << "after pairing " << i;
        silent.reset();
        ASSERT_TRUE(runTask(waitUntil([this] { return server->connectionCount() == 0; }))) << "after pairing " << i;
    }
    results.clear();
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 16; ++i) {
        held.push_back(runTask(test::connectTo(server->port())));
        ASSERT_TRUE(runTask(waitUntil([this, i] { return server->connectionCount() == std::size_t(i) + 1; })))
            << "connection " << i << " counted " << server->connectionCount();
    }
    // The seventeenth takes the place of the first and is counted and timed too.
    held.push_back(runTask(test::connectTo(server->port())));
    EXPECT_TRUE(runTask(test::waitClosed(held.front().get())));
    ASSERT_TRUE(runTask(waitUntil([this] { return server->connectionCount() == 16; })));
    scheduler.advance(CloverLinkServer::handshakeTimeout);
    for (auto& socket : held) EXPECT_TRUE(runTask(test::waitClosed(socket.get())));
    EXPECT_TRUE(runTask(waitUntil([this] { return results.size() == 17; })));
    EXPECT_EQ(server->connectionCount(), 0u);
    EXPECT_EQ(pair([](const Json& hello) { return lineOf(validRequest(hello)); }).replyField("result"),
              "configured");
    EXPECT_TRUE(runTask(waitUntil([this] { return server->connectionCount() == 0; })));
}

// Each handshake costs the event loop a private-key operation: a host that
// opens handshakes as fast as it can gets only its share of the budget, the
// rest wait with their place held, and another host's pairing goes through;
// several hosts together get no more than the budget in all.
TEST_F(CloverLinkServerTest, AHandshakeFloodGetsOnlyItsBudgetAndAnotherHostStillPairs) {
    struct Case {
        const char* name;
        std::size_t perAddress;
        std::size_t inAll;
        std::vector<const char*> floodFrom; // one handshake each
        std::size_t floodServed;            // in one (long) window
        bool anotherHostPairs;
    };
    const std::vector<Case> cases = {
        {"per address", 2, 100, {"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.2"}, 2, true},
        {"in all", 100, 4, {"127.0.0.2", "127.0.0.3", "127.0.0.2", "127.0.0.3", "127.0.0.2", "127.0.0.3"}, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start({}, true, [&c](CloverLinkServer::Options& options) {
            options.handshakesPerWindowPerAddress = c.perAddress;
            options.handshakesPerWindow = c.inAll;
            options.handshakeWindow = std::chrono::hours(1);
        });
        std::vector<std::unique_ptr<QSslSocket>> flood;
        for (const char* from : c.floodFrom) {
            auto socket = std::make_unique<QSslSocket>();
            socket->setPeerVerifyMode(QSslSocket::VerifyNone);
            socket->bind(QHostAddress(QString::fromLatin1(from)), 0);
            socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), server->port());
            flood.push_back(std::move(socket));
        }
        const auto encrypted = [&] {
            return static_cast<std::size_t>(
                std::count_if(flood.begin(), flood.end(), [](const auto& socket) { return socket->isEncrypted(); }));
        };
        ASSERT_TRUE(runTask(waitUntil([&] { return encrypted() == c.floodServed; }))) << encrypted();
        ASSERT_TRUE(runTask(waitUntil([&] { return server->connectionCount() == flood.size(); })));
        if (c.anotherHostPairs) {
            const auto exchange = pair([](const Json& hello) { return lineOf(validRequest(hello)); });
            ASSERT_TRUE(exchange.reply().has_value());
            EXPECT_EQ(exchange.replyField("result"), "configured");
        }
        test::drainEvents();
        EXPECT_EQ(encrypted(), c.floodServed) << "handshakes past the budget ran";
        for (const auto& socket : flood) EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
        flood.clear();
        server.reset();
        test::drainEvents();
    }
}

namespace {
// Connections from one address that never start TLS and come back as soon as
// the station cuts them, each at most `returns` times: a handshake flood that
// reconnects at once.
class ReturningFlood {
public:
    ReturningFlood(quint16 port, std::size_t clients, int returns)
        : _port(port), _sockets(clients), _left(clients, returns) {
        for (std::size_t i = 0; i < clients; ++i) open(i);
    }
    // A socket closed by its destructor says so: no coming back from that.
    ~ReturningFlood() {
        for (auto& socket : _sockets) {
            if (socket) QObject::disconnect(socket.get(), nullptr, &_context, nullptr);
        }
    }
    int cuts() const { return _cuts; }
    // Every client is connected, or has come back as often as it may.
    bool settled() const {
        for (std::size_t i = 0; i < _sockets.size(); ++i) {
            if (_left[i] >= 0 && (!_sockets[i] || _sockets[i]->state() != QAbstractSocket::ConnectedState)) return false;
        }
        return true;
    }

private:
    void open(std::size_t i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(QHostAddress(QStringLiteral("127.0.0.2")), 0);
        QObject::connect(socket.get(), &QAbstractSocket::disconnected, &_context, [this, i] {
            ++_cuts;
            // Not inside the socket's own signal: the new one replaces it.
            if (_left[i]-- > 0) QTimer::singleShot(0, &_context, [this, i] { open(i); });
        });
        socket->connectToHost(QHostAddress::LocalHost, _port);
        _sockets[i] = std::move(socket);
    }

    quint16 _port;
    QObject _context;
    std::vector<std::unique_ptr<QTcpSocket>> _sockets;
    std::vector<int> _left;
    int _cuts = 0;
};
} // namespace

// A host whose connections come back as fast as they are cut takes only its
// share of places from its own connections; its other newcomers wait unread
// (not counted, not cut), so the listener does not spend itself on accepts
// and closes, and another host's pairing still goes through.
TEST_F(CloverLinkServerTest, AReconnectingFloodTakesOnlyItsShareOfPlacesAndAnotherHostPairs) {
    constexpr std::size_t kShare = 4;
    start({}, true, [](CloverLinkServer::Options& options) {
        options.ownPlacesPerWindowPerAddress = kShare;
        options.handshakeWindow = std::chrono::hours(1);
    });
    ReturningFlood flood(server->port(), 24, 10);
    ASSERT_TRUE(runTask(waitUntil([&] { return flood.settled() && server->connectionCount() == 16; })))
        << flood.cuts() << " cut, " << server->connectionCount() << " open";
    test::drainEvents();
    EXPECT_EQ(flood.cuts(), static_cast<int>(kShare)) << "newcomers took the places of their own address's connections";
    EXPECT_EQ(server->connectionCount(), 16u);

    const auto exchange = pair([](const Json& hello) { return lineOf(validRequest(hello)); });
    ASSERT_TRUE(exchange.reply().has_value());
    EXPECT_EQ(exchange.replyField("result"), "configured");
    ASSERT_TRUE(runTask(waitUntil([&] { return flood.settled(); })));
    test::drainEvents();
    // The pairing took one flood connection's place; that one came back and waits.
    EXPECT_EQ(flood.cuts(), static_cast<int>(kShare) + 1);
    EXPECT_LE(server->connectionCount(), 16u);

    // Every flood connection, in a place or waiting unread, ends with its
    // handshake time, reported as such.
    results.clear();
    const int cutBefore = flood.cuts();
    scheduler.advance(CloverLinkServer::handshakeTimeout);
    ASSERT_TRUE(runTask(waitUntil([&] { return flood.cuts() == cutBefore + 24 && flood.settled(); }))) << flood.cuts();
    test::drainEvents();
    EXPECT_EQ(std::count(results.begin(), results.end(), Json{{"result", "rejected"}, {"reason", "tls_handshake"}}), 24);
}

// A crowd of hosts, each holding one silent connection and opening a new one
// the moment it is cut: pairings still complete, one after another, and an
// app that finished its handshake keeps its place while the crowd churns
// until it sends its request. The crowd takes places at the port's pace; its
// other newcomers wait unread.
TEST_F(CloverLinkServerTest, PairingsCompleteBesideACrowdOfHosts) {
    start();
    const test::LogCapture quiet;
    test::SilentCrowd crowd(server->port(), 40);
    ASSERT_TRUE(runTask(waitUntil([&] { return server->connectionCount() == maxPlaces && crowd.cuts() > 0; }, 20s)));
    for (int i = 0; i < 5; ++i) {
        const auto exchange = pair([](const Json& hello) { return lineOf(validRequest(hello)); });
        ASSERT_TRUE(exchange.reply().has_value()) << "pairing " << i << " got no reply";
        EXPECT_EQ(exchange.replyField("result"), "configured") << "pairing " << i;
    }

    auto app = std::make_unique<QSslSocket>();
    app->setPeerVerifyMode(QSslSocket::VerifyNone);
    app->connectToHostEncrypted(QStringLiteral("127.0.0.1"), server->port());
    ASSERT_TRUE(runTask(waitUntil([&] { return app->isEncrypted(); }, 20s)));
    const QByteArray hello = runTask(test::readLinkLine(app.get()));
    ASSERT_TRUE(hello.endsWith('\n'));
    // Every other place turns over meanwhile.
    const std::size_t before = crowd.cuts();
    ASSERT_TRUE(runTask(waitUntil([&] { return crowd.cuts() >= before + maxPlaces; }, 60s)));
    ASSERT_EQ(app->state(), QAbstractSocket::ConnectedState) << "the app was cut before its request";
    app->write(lineOf(validRequest(Json::parse(hello.chopped(1).toStdString()))));
    const QByteArray reply = runTask(test::readLinkLine(app.get()));
    ASSERT_TRUE(reply.endsWith('\n')) << "no reply";
    EXPECT_EQ(Json::parse(reply.chopped(1).toStdString()).value("result", ""), "configured");
    EXPECT_LE(server->connectionCount(), maxPlaces);
}

TEST_F(CloverLinkServerTest, SecondStartFails) {
    start();
    try {
        runTask(server->start());
        ADD_FAILURE();
    } catch (const StateError& error) {
        EXPECT_STREQ(error.what(), "Clover link already started");
    }
    CloverLinkServer::Options options;
    options.address = QHostAddress(QHostAddress::LocalHost);
    options.port = server->port();
    CloverLinkServer taken(identity(), {}, {}, options);
    EXPECT_THROW(runTask(taken.start()), StateError);
}
