/*
 * Talks to a listening ScreenCommCommandServer over real loopback sockets, one JSON command per
 * line, and checks what is handled, acknowledged, dropped or cut off. The fixture's handler
 * records each message id and returns true, which makes the server send an acknowledgement
 * carrying that id. Idle time runs on a fake scheduler and moves only when a test advances it,
 * while socket traffic needs real turns of the event loop through runTask() and waitUntil().
 * Several tests replace the fixture's server to change the handler, the acknowledgement or the
 * options, and must then call listen() again.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/async/completion.h"
#include "core/time/fake_clock.h"
#include "core/utils/peer_log_gate.h"
#include "data/datasources/network/star_printer_test_client.h"
#include "services/screen_comm/screen_comm_command_server.h"
#include "support/log_capture.h"
#include "support/run_task.h"

using namespace kds;
using namespace std::chrono_literals;
using kds::test::connectTo;
using kds::test::runTask;
using kds::test::waitClosed;
using kds::test::waitUntil;
using Json = nlohmann::ordered_json;

namespace {

// The newline is what ends a command; without it the server keeps waiting for the rest.
QByteArray commandLine(const std::string& id) {
    return QByteArray::fromStdString(Json{{"type", "ORDER_SYNC"}, {"message_id", id}}.dump()) + '\n';
}

// The acknowledged ids read from a client connection so far.
std::vector<std::string> ackedIds(QByteArray& received, QTcpSocket* socket) {
    // readAll() empties the socket, so the caller has to pass the same buffer on each poll. The
    // whole buffer is parsed again every time, and the result is all ids so far, not just the new
    // ones.
    received += socket->readAll();
    std::vector<std::string> ids;
    for (const QByteArray& line : received.split('\n')) {
        if (line.isEmpty()) continue;
        // With exceptions off, a half-received last line parses to a discarded value and is
        // skipped; a later poll counts it once the rest has come.
        const auto json = Json::parse(line.toStdString(), nullptr, false);
        if (json.is_object()) ids.push_back(json["payload"]["message_id"].get<std::string>());
    }
    return ids;
}

class ScreenCommCommandServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<ScreenCommCommandServer>(
            scheduler,
            [this](Json message) -> Task<bool> {
                handled.push_back(message.value("message_id", std::string("?")));
                co_return true;
            },
            [](const Json& id) { return Json{{"type", "SCREEN_COMM_ACK"}, {"payload", {{"message_id", id}}}}; });
        std::string error;
        // Port 0 lets the system choose a free port, which tests read back through port().
        ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0, error)) << error;
    }
    void TearDown() override {
        // The server goes first, and the events it leaves behind are then processed while the
        // scheduler and the handled list still exist.
        server.reset();
        test::drainEvents();
    }

    // Declared before the server that uses it, so it also outlives it.
    FakeScheduler scheduler;
    std::unique_ptr<ScreenCommCommandServer> server;
    std::vector<std::string> handled;
    test::LogCapture log;
};

TEST_F(ScreenCommCommandServerTest, TwoCommandsInOneSegment_HandledInOrderAndEachAcknowledged) {
    auto client = runTask(connectTo(server->port()));
    // Both commands go out in one write, so the server has to split the data at the newlines
    // itself.
    runTask(test::writeAll(client.get(), commandLine("a") + commandLine("b")));
    QByteArray received;
    ASSERT_TRUE(runTask(waitUntil([&] { return ackedIds(received, client.get()).size() == 2; })));
    EXPECT_EQ(handled, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ackedIds(received, client.get()), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ScreenCommCommandServerTest, CommandSplitOverSegments_HandledOnceWhenTheLineEnds) {
    auto client = runTask(connectTo(server->port()));
    const QByteArray line = commandLine("split");
    runTask(test::writeAll(client.get(), line.left(10)));
    // A condition that is never true turns waitUntil() into a plain pause that keeps the event
    // loop running. The server has time to read the ten bytes and must not act on them.
    runTask(waitUntil([] { return false; }, 50ms));
    EXPECT_TRUE(handled.empty());
    runTask(test::writeAll(client.get(), line.mid(10)));
    ASSERT_TRUE(runTask(waitUntil([&] { return handled.size() == 1; })));
    // A second pause, so that a command handled twice would show up in the list.
    runTask(waitUntil([] { return false; }, 30ms));
    EXPECT_EQ(handled, (std::vector<std::string>{"split"}));
}

TEST_F(ScreenCommCommandServerTest, BadJsonLine_DroppedAndTheNextCommandStillHandled) {
    auto client = runTask(connectTo(server->port()));
    // The first line is no JSON at all; the second is valid JSON but an array. Both count as not
    // being an object, which gives the 2 in the single log line below.
    runTask(test::writeAll(client.get(), QByteArray("{not json\n[1,2]\n") + commandLine("after")));
    ASSERT_TRUE(runTask(waitUntil([&] { return handled.size() == 1; })));
    EXPECT_EQ(handled[0], "after");
    EXPECT_EQ(client->state(), QAbstractSocket::ConnectedState);
    // Refused with a line that says so, not silently.
    EXPECT_EQ(std::count(log.errors().begin(), log.errors().end(),
                         "ScreenCommunicationService: Peer error: dropped 2 lines that are not a JSON object from 127.0.0.1"),
              1);
}

TEST_F(ScreenCommCommandServerTest, LineNestedTooDeep_DroppedAndLoggedAndTheNextCommandStillHandled) {
    auto client = runTask(connectTo(server->port()));
    // About 100 KB, well inside the line bound.
    const QByteArray deep = QByteArray(R"({"type":"ORDER_SYNC","message_id":"deep","payload":{"x":)") +
                            QByteArray(50000, '[') + QByteArray(50000, ']') + "}}\n";
    // The nested line is valid JSON and carries an id of its own, so an acknowledgement for "deep"
    // would give away that it had been handled.
    runTask(test::writeAll(client.get(), deep + commandLine("after")));
    QByteArray received;
    ASSERT_TRUE(runTask(waitUntil([&] { return ackedIds(received, client.get()).size() == 1; })));
    EXPECT_EQ(handled, (std::vector<std::string>{"after"}));
    EXPECT_EQ(ackedIds(received, client.get()), (std::vector<std::string>{"after"}));
    EXPECT_EQ(client->state(), QAbstractSocket::ConnectedState);
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_NE(log.errors()[0].find("nested too deep from 127.0.0.1"), std::string::npos) << log.errors()[0];
}

TEST_F(ScreenCommCommandServerTest, LineOverOneMebibyte_EndsTheConnection) {
    auto client = runTask(connectTo(server->port()));
    QByteArray huge = "{\"type\":\"ORDER_SYNC\",\"pad\":\"";
    // The line has no newline yet: the bound of 1048576 bytes applies to an unfinished line as
    // well, so the server need not buffer without end.
    huge += QByteArray((1 << 20) + 16, 'x');
    // write() just queues the bytes. The test does not wait for them to go out, because the server
    // may close before it has taken them all.
    client->write(huge);
    EXPECT_TRUE(runTask(waitClosed(client.get())));
    EXPECT_TRUE(handled.empty());
    ASSERT_FALSE(log.errors().empty());
    EXPECT_NE(log.errors().back().find("line longer than 1048576 bytes"), std::string::npos);
}

TEST_F(ScreenCommCommandServerTest, MalformedUtf8_EndsTheConnection) {
    auto client = runTask(connectTo(server->port()));
    // The bytes FF and FE occur in no valid UTF-8. Here the connection ends, whereas a line that
    // is merely bad JSON is dropped and the peer stays.
    client->write(QByteArray("{\"type\":\"\xff\xfe\"}\n"));
    EXPECT_TRUE(runTask(waitClosed(client.get())));
    EXPECT_TRUE(handled.empty());
}

TEST_F(ScreenCommCommandServerTest, IdleForThirtySeconds_ConnectionClosed) {
    auto client = runTask(connectTo(server->port()));
    // The server must have accepted the peer before time moves, or the idle limit would not yet be
    // running for it.
    ASSERT_TRUE(runTask(waitUntil([&] { return server->peerCount() == 1; })));
    scheduler.advance(29s);
    test::drainEvents();
    EXPECT_EQ(server->peerCount(), 1u);
    // Traffic re-arms the limit.
    runTask(test::writeAll(client.get(), commandLine("keep")));
    // Waiting for the command to be handled makes sure the limit was re-armed before the clock
    // moves on.
    ASSERT_TRUE(runTask(waitUntil([&] { return handled.size() == 1; })));
    scheduler.advance(29s);
    test::drainEvents();
    EXPECT_EQ(server->peerCount(), 1u);
    // 29 + 1 seconds after the command the limit of 30 is reached, though the connection is 59
    // seconds old. One second earlier the peer was still there.
    scheduler.advance(1s);
    EXPECT_TRUE(runTask(waitClosed(client.get())));
    EXPECT_EQ(server->peerCount(), 0u);
}

// A client connection from a chosen loopback address.
std::unique_ptr<QTcpSocket> connectFrom(const char* address, quint16 port) {
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->bind(QHostAddress(QString::fromLatin1(address)), 0)) throw std::runtime_error("cannot bind");
    bool connected = false;
    QObject::connect(socket.get(), &QAbstractSocket::connected, socket.get(), [&connected] { connected = true; });
    socket->connectToHost(QHostAddress::LocalHost, port);
    // A refused peer may be closed again before this looks.
    if (!runTask(waitUntil([&] { return connected; }))) throw std::runtime_error("cannot connect");
    return socket;
}

// A peer that reconnects for every bad line it sends cannot fill the log:
// the first few lines of a kind from one address, then one a minute.
TEST_F(ScreenCommCommandServerTest, BadLinesOverManyConnectionsAreLoggedAFewTimes) {
    for (int i = 0; i < 30; ++i) {
        auto client = connectFrom("127.0.0.2", server->port());
        // The good command behind the bad line serves as a marker: lines are taken in order, so
        // once it is handled the bad one has been dealt with.
        runTask(test::writeAll(client.get(), QByteArray("not json\n") + commandLine("c" + std::to_string(i))));
        ASSERT_TRUE(runTask(waitUntil([&] { return handled.size() == static_cast<std::size_t>(i + 1); })));
        client->abort();
        // Waiting for the peer to be gone keeps one connection open at a time, so the limit of
        // eight per address plays no part.
        ASSERT_TRUE(runTask(waitUntil([&] { return server->peerCount() == 0; })));
    }
    // Thirty bad lines leave as many log lines as the gate's first allowance. A count kept per
    // connection would have logged all thirty.
    EXPECT_EQ(test::countContaining(log.errors(), "not a JSON object from 127.0.0.2"),
              static_cast<int>(PeerLogGate::defaultFirstLines));
}

TEST_F(ScreenCommCommandServerTest, PeersPerAddress_AtMostEightTheNinthTakesTheQuietestPlace) {
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(connectFrom("127.0.0.2", server->port()));
        // Connecting one by one fixes the order of arrival, which decides between peers that have
        // sent no command.
        ASSERT_TRUE(runTask(waitUntil([&] { return server->peerCount() == static_cast<std::size_t>(i + 1); })));
    }
    // The first has sent a command since; the second is the quietest, for
    // lines that hold no command do not count.
    runTask(test::writeAll(clients[1].get(), QByteArray("\nnot a command\n")));
    runTask(test::writeAll(clients[0].get(), commandLine("first")));
    ASSERT_TRUE(runTask(waitUntil([&] { return handled.size() == 1; })));
    // The ninth connection is accepted and an older one closed for it, so a peer that reconnects
    // is not locked out by its own stale connections.
    auto ninth = connectFrom("127.0.0.2", server->port());
    EXPECT_TRUE(runTask(waitClosed(clients[1].get())));
    runTask(test::writeAll(ninth.get(), commandLine("ninth")));
    QByteArray fromNinth;
    ASSERT_TRUE(runTask(waitUntil([&] { return ackedIds(fromNinth, ninth.get()).size() == 1; })));
    // One came and one went, so the address still holds eight places.
    EXPECT_EQ(server->peerCount(), 8u);
    EXPECT_EQ(test::countContaining(log.errors(),
                                    "Too many peers from one address; closing its longest quiet connection from 127.0.0.2"),
              1);
    // Another address is still welcome, and its commands are handled.
    auto other = connectFrom("127.0.0.3", server->port());
    runTask(test::writeAll(other.get(), commandLine("other")));
    QByteArray received;
    ASSERT_TRUE(runTask(waitUntil([&] { return ackedIds(received, other.get()).size() == 1; })));
    // Eight from the first address plus this one: the limit of eight counts per address, not for
    // the whole server.
    EXPECT_EQ(server->peerCount(), 9u);
    EXPECT_EQ(clients[0]->state(), QAbstractSocket::ConnectedState);
}

TEST_F(ScreenCommCommandServerTest, ServerFull_ANewAddressTakesThePlaceOfTheLongestQuietPeer) {
    // 64 places from 8 addresses; every peer but the second sends a command
    // after connecting, so the second has gone longest without one.
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 64; ++i) {
        const std::string address = "127.0.1." + std::to_string(1 + i / 8);
        clients.push_back(connectFrom(address.c_str(), server->port()));
        ASSERT_TRUE(runTask(waitUntil([&] { return server->peerCount() == static_cast<std::size_t>(i + 1); })));
    }
    for (int i = 0; i < 64; ++i) {
        if (i != 1) runTask(test::writeAll(clients[i].get(), commandLine("c" + std::to_string(i))));
    }
    // All but the second peer have been heard, so who is quietest is settled before the newcomer
    // arrives.
    ASSERT_TRUE(runTask(waitUntil([&] { return handled.size() == 63; })));

    auto newcomer = connectFrom("127.0.2.1", server->port());
    EXPECT_TRUE(runTask(waitClosed(clients[1].get())));
    runTask(test::writeAll(newcomer.get(), commandLine("new")));
    QByteArray received;
    ASSERT_TRUE(runTask(waitUntil([&] { return ackedIds(received, newcomer.get()).size() == 1; })));
    EXPECT_EQ(server->peerCount(), 64u);
    EXPECT_EQ(clients[0]->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(test::countContaining(log.errors(), "Too many peers; making room for 127.0.2.1"), 1);
    EXPECT_EQ(test::countContaining(log.errors(), "127.0.1.1"), 1) << "the evicted peer is named";
}

TEST_F(ScreenCommCommandServerTest, PeerThatNeverReadsItsAcks_ReadingPausesAtTheUnsentBound) {
    ScreenCommCommandServer::Options options;
    // A small bound is reached quickly: with 200 bytes of padding in each acknowledgement below,
    // fewer than 330 unread ones fill 64 KiB.
    options.maxUnsentBytes = 64 * 1024;
    server = std::make_unique<ScreenCommCommandServer>(
        scheduler,
        [this](Json message) -> Task<bool> {
            handled.push_back(message.value("message_id", std::string("?")));
            co_return true;
        },
        [](const Json& id) {
            return Json{{"type", "SCREEN_COMM_ACK"}, {"pad", std::string(200, 'p')}, {"payload", {{"message_id", id}}}};
        },
        options);
    std::string error;
    ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0, error)) << error;

    // A raw client with a small receive buffer that reads nothing.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // The small buffer is set before connecting, so that little can pile up in the kernel on this
    // side. A QTcpSocket would not do here, because it reads into its own buffer whenever the
    // event loop runs.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server->port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the handshake for a listening socket, so this blocking connect needs no
    // turn of the event loop. Afterwards the socket is made non-blocking, as a blocked send would
    // stop the server in the same loop.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    std::string stream;
    for (int i = 0; i < 60000; ++i) stream += commandLine("f" + std::to_string(i)).toStdString();
    std::size_t sent = 0;
    std::size_t stalls = 0;
    // Write until the server stops taking lines (it reads no more) or all went.
    while (sent < stream.size() && stalls < 50) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // signal that would end the test program.
        const auto n = ::send(fd, stream.data() + sent, stream.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            stalls = 0;
        } else {
            // Fifty failed sends in a row, with 5 ms between them, mean about a quarter of a
            // second without progress; any byte accepted starts the count again.
            ++stalls;
        }
        // Each pass gives the event loop a turn, without which the server could not read at all.
        runTask(waitUntil([] { return false; }, 5ms));
    }
    runTask(waitUntil([] { return false; }, 300ms)); // whatever was taken in is handled by now
    const std::size_t handledWhileUnread = handled.size();
    EXPECT_LT(handledWhileUnread, 60000u) << "the server kept reading from a peer that reads nothing";
    // The 64 KiB bound, the commands in the chain and the kernel buffers:
    // far fewer than the 60,000 sent.
    EXPECT_LT(handledWhileUnread, 40000u);
    // A full send queue is no failure: the server stops reading and keeps the acknowledgements
    // instead of dropping them.
    EXPECT_EQ(test::countContaining(log.errors(), "Failed to send screen ack"), 0);

    // Once the peer reads, the rest is handled and acknowledged.
    std::size_t acks = 0;
    std::string received;
    char chunk[65536];
    // Used as the wait condition, so it runs again and again: it takes what has arrived, counts
    // and removes complete lines, keeps a partial one for the next call, and sends more of the
    // remaining commands. Reading and sending must alternate, since the server takes new commands
    // only as its acknowledgements drain.
    const auto drain = [&] {
        for (;;) {
            const auto n = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (n <= 0) break;
            received.append(chunk, static_cast<std::size_t>(n));
        }
        std::size_t at;
        while ((at = received.find('\n')) != std::string::npos) {
            ++acks;
            received.erase(0, at + 1);
        }
        if (sent < stream.size()) {
            const auto n = ::send(fd, stream.data() + sent, stream.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
        return acks == 60000u;
    };
    EXPECT_TRUE(runTask(waitUntil(drain, 20s)));
    // Exactly as many as were sent: pausing and resuming neither lost a command nor handled one
    // twice.
    EXPECT_EQ(handled.size(), 60000u);
    ::close(fd);
}

TEST_F(ScreenCommCommandServerTest, AckToAClosedPeer_LoggedOncePerConnection) {
    // The handler waits on this, which holds the acknowledgements back until the peer is gone.
    Completion<> release;
    server = std::make_unique<ScreenCommCommandServer>(
        scheduler,
        [&](Json) -> Task<bool> {
            co_await release.result();
            co_return true;
        },
        [](const Json& id) { return Json{{"type", "SCREEN_COMM_ACK"}, {"payload", {{"message_id", id}}}}; });
    std::string error;
    ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0, error));
    auto client = runTask(connectTo(server->port()));
    runTask(test::writeAll(client.get(), commandLine("a") + commandLine("b") + commandLine("c")));
    runTask(waitUntil([] { return false; }, 50ms));
    client->abort();
    // The server must have noticed the closed connection before the handler goes on, or the
    // acknowledgements might still be written to it.
    runTask(waitUntil([&] { return server->peerCount() == 0; }));
    release.complete();
    test::drainEvents();
    // Three commands were sent, yet the failure is logged once for the connection and not once for
    // each of them.
    EXPECT_EQ(test::countContaining(log.errors(), "Failed to send screen ack"), 1);
}

TEST_F(ScreenCommCommandServerTest, UnhandledCommand_IsNotAcknowledged) {
    // The handler returns false, which tells the server that the command was not carried out.
    server = std::make_unique<ScreenCommCommandServer>(
        scheduler, [](Json) -> Task<bool> { co_return false; },
        [](const Json& id) { return Json{{"type", "SCREEN_COMM_ACK"}, {"payload", {{"message_id", id}}}}; });
    std::string error;
    ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0, error));
    auto client = runTask(connectTo(server->port()));
    runTask(test::writeAll(client.get(), commandLine("no")));
    // There is no event to wait for when nothing should arrive, so the test allows a fixed 100 ms
    // for a wrong answer to show up.
    runTask(waitUntil([] { return false; }, 100ms));
    EXPECT_EQ(client->bytesAvailable(), 0);
}

} // namespace
