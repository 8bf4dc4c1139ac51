#include "data/datasources/network/star_printer_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QUuid>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/async/completion.h"
#include "core/errors.h"
#include "core/time/fake_clock.h"
#include "data/datasources/network/star_printer_test_client.h"
#include "services/clover/print_capture_retention.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/silent_crowd.h"
#include "support/temp_dir.h"

namespace kds {
namespace {

using test::asbBytes;
using test::connectTo;
using test::readBytes;
using test::runTask;
using test::waitClosed;
using test::waitUntil;
using test::writeAll;
using namespace std::chrono_literals;

const QByteArray etb("\x17", 1);

// What the handlers saw. Jobs may be held at a gate until the test opens it.
struct Recorder {
    std::vector<QByteArray> jobs;
    std::vector<QByteArray> captures;
    std::vector<std::string> errors;
    std::vector<Completion<>> gates;
    bool gated = false;
    std::string failJobWith;
};

Task<> recordJob(std::shared_ptr<Recorder> recorder, QByteArray job) {
    recorder->jobs.push_back(job);
    if (!recorder->failJobWith.empty()) throw FormatError(recorder->failJobWith);
    if (recorder->gated) {
        Completion<> gate;
        recorder->gates.push_back(gate);
        co_await gate.result();
    }
}

Task<> recordCapture(std::shared_ptr<Recorder> recorder, QByteArray chunk) {
    recorder->captures.push_back(chunk);
    co_return;
}

class StarPrinterServerTest : public ::testing::Test {
protected:
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::unique_ptr<StarPrinterServer> server;

    static StarPrinterServer::Options loopback() {
        StarPrinterServer::Options options;
        options.address = QHostAddress(QHostAddress::LocalHost);
        options.port = 0;
        options.statusPort = 0;
        return options;
    }

    StarPrinterServer& makeServer(StarPrinterServer::Options options = loopback(),
                                  StarPrinterServer::CaptureHandler onCapture = {}) {
        auto rec = recorder;
        if (!onCapture) {
            onCapture = [rec](QString, QByteArray chunk) { return recordCapture(rec, std::move(chunk)); };
        }
        server = std::make_unique<StarPrinterServer>(
            std::move(onCapture),
            [rec](std::exception_ptr error) {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    rec->errors.push_back(e.what());
                }
            },
            [rec](QByteArray job) { return recordJob(rec, std::move(job)); }, std::move(options));
        return *server;
    }

    StarPrinterServer& startServer(StarPrinterServer::Options options = loopback(),
                                   StarPrinterServer::CaptureHandler onCapture = {}) {
        makeServer(std::move(options), std::move(onCapture));
        runTask(server->start());
        return *server;
    }

    // A print connection that already received its opening status block.
    std::unique_ptr<QTcpSocket> openPrint(int expectedCounter = 0, bool etbSeen = false, QHostAddress from = {}) {
        auto socket = runTask(connectTo(server->port(), from));
        EXPECT_EQ(runTask(readBytes(socket.get(), 11)), asbBytes(expectedCounter, etbSeen));
        return socket;
    }

    void TearDown() override {
        if (server) runTask(server->stop());
    }
};

TEST_F(StarPrinterServerTest, PrintConnectionGetsTheStatusFirstThenRepliesInCommandOrder) {
    startServer();
    auto socket = openPrint();
    const QByteArray identify("\x1B#\0\0\0", 5);
    runTask(writeAll(socket.get(), "Burger\n" + etb + identify + QByteArray("\x1B\x06\x01", 3)));
    const QByteArray identification = QByteArray("\x1B\x23\x2A\x2C", 4) + "SP700 Ver0.1" + QByteArray("\x0A\x00", 2);
    EXPECT_EQ(runTask(readBytes(socket.get(), 11 + identification.size() + 11)),
              asbBytes(1, true) + identification + asbBytes(1, true));
    ASSERT_EQ(recorder->jobs.size(), 1u);
    EXPECT_EQ(recorder->jobs[0], QByteArray("Burger\n"));

    // The counter is shared: a new connection opens with it.
    auto second = openPrint(1, true);
    EXPECT_TRUE(recorder->errors.empty());
}

TEST_F(StarPrinterServerTest, StatusPortAnswersTheExactQueryTwiceAndCloses) {
    startServer();
    {
        auto job = openPrint();
        runTask(writeAll(job.get(), "x" + etb));
        EXPECT_EQ(runTask(readBytes(job.get(), 11)), asbBytes(1, true));
    }
    auto status = runTask(connectTo(server->statusPort()));
    QByteArray query(51, '\0');
    query[0] = 0x32;
    // In two parts: the reply waits for the whole query.
    runTask(writeAll(status.get(), query.left(20)));
    runTask(writeAll(status.get(), query.mid(20)));
    EXPECT_EQ(runTask(readBytes(status.get(), 22)), asbBytes(1, true) + asbBytes(1, true));
    EXPECT_TRUE(runTask(waitClosed(status.get())));
    EXPECT_TRUE(recorder->errors.empty());
    qsizetype captured = 0;  // status bytes are not print captures
    for (const auto& chunk : recorder->captures) captured += chunk.size();
    EXPECT_EQ(captured, 2);
}

TEST_F(StarPrinterServerTest, StatusPortRejectsOtherContentAndIgnoresAShortQueryClosedByThePeer) {
    startServer();
    {
        auto shortQuery = runTask(connectTo(server->statusPort()));
        runTask(writeAll(shortQuery.get(), QByteArray(50, '\0')));
        shortQuery->disconnectFromHost();
    }
    auto tooLong = runTask(connectTo(server->statusPort()));
    QByteArray query(52, '\0');
    query[0] = 0x32;
    runTask(writeAll(tooLong.get(), query));
    EXPECT_TRUE(runTask(waitClosed(tooLong.get())));
    EXPECT_TRUE(tooLong->readAll().isEmpty());

    auto wrongHead = runTask(connectTo(server->statusPort()));
    runTask(writeAll(wrongHead.get(), QByteArray(51, '\0')));
    EXPECT_TRUE(runTask(waitClosed(wrongHead.get())));

    ASSERT_TRUE(runTask(waitUntil([&] { return server->runningTaskCount() == 0; })));
    EXPECT_EQ(recorder->errors,
              (std::vector<std::string>{"Unknown Star status query", "Unknown Star status query"}));
}

TEST_F(StarPrinterServerTest, SecondStartFailsAndStopThenStartBindsAgain) {
    startServer();
    try {
        runTask(server->start());
        ADD_FAILURE() << "second start succeeded";
    } catch (const StateError& e) {
        EXPECT_STREQ(e.what(), "Printer already started");
    }
    EXPECT_TRUE(server->isStarted());
    auto stillServed = openPrint();

    runTask(server->stop());
    EXPECT_FALSE(server->isStarted());
    EXPECT_TRUE(runTask(waitClosed(stillServed.get())));
    EXPECT_EQ(server->connectionCount(), 0u);
    EXPECT_EQ(server->runningTaskCount(), 0u);

    runTask(server->start());
    EXPECT_TRUE(server->isStarted());
    auto again = openPrint();
    auto status = runTask(connectTo(server->statusPort()));
    EXPECT_EQ(status->state(), QAbstractSocket::ConnectedState);
}

TEST_F(StarPrinterServerTest, BindFailureOnEitherPortLeavesTheServerStopped) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    for (bool statusPortTaken : {false, true}) {
        auto options = loopback();
        (statusPortTaken ? options.statusPort : options.port) = taken.serverPort();
        makeServer(options);
        try {
            runTask(server->start());
            ADD_FAILURE() << "start succeeded on a taken port";
        } catch (const StateError& e) {
            EXPECT_NE(std::string(e.what()).find("Cannot listen on port " + std::to_string(taken.serverPort())),
                      std::string::npos)
                << e.what();
        }
        EXPECT_FALSE(server->isStarted());
    }
}

TEST_F(StarPrinterServerTest, FailingJobHandlerEndsThatConnectionOnlyAndKeepsTheCounter) {
    startServer();
    auto other = openPrint();
    recorder->failJobWith = "Ticket could not be stored";
    auto failing = openPrint();
    runTask(writeAll(failing.get(), "Ticket" + etb));
    EXPECT_TRUE(runTask(waitClosed(failing.get())));
    EXPECT_TRUE(failing->readAll().isEmpty());  // no status block for the failed job
    ASSERT_TRUE(runTask(waitUntil([&] { return !recorder->errors.empty(); })));
    EXPECT_EQ(recorder->errors, std::vector<std::string>{"Ticket could not be stored"});
    EXPECT_EQ(server->printerStatus().counter(), 0);

    recorder->failJobWith.clear();
    auto next = openPrint(0, false);
    runTask(writeAll(other.get(), "Later" + etb));
    EXPECT_EQ(runTask(readBytes(other.get(), 11)), asbBytes(1, true));
}

TEST_F(StarPrinterServerTest, RejectedCommandIsLoggedWithThePrinterPrefixWhenNoErrorHandlerIsGiven) {
    test::LogCapture log;
    auto rec = recorder;
    server = std::make_unique<StarPrinterServer>(
        StarPrinterServer::CaptureHandler{}, StarPrinterServer::ErrorHandler{},
        [rec](QByteArray job) { return recordJob(rec, std::move(job)); }, loopback());
    runTask(server->start());
    auto socket = openPrint();
    runTask(writeAll(socket.get(), QByteArray("ok\x1C", 3)));
    EXPECT_TRUE(runTask(waitClosed(socket.get())));
    EXPECT_TRUE(runTask(waitUntil([&] { return !log.errors().empty(); })));
    log.stop();
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Clover printer: Unsupported Star control 1c"});
}

TEST_F(StarPrinterServerTest, EveryReceivedByteIsInTheConnectionsCaptureFile) {
    test::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
    FakeScheduler scheduler{&clock};
    PrintCaptureRetention retention(dir.path(), clock, scheduler);
    std::vector<QString> ended;
    makeServer(loopback(), retention.captureHandler());
    server->setCaptureEndHandler([&ended, end = retention.captureEndHandler()](QString id) {
        ended.push_back(id);
        end(id);
    });
    runTask(server->start());
    auto socket = openPrint();
    const QByteArray sent = QByteArray("\x1B\x06\x01", 3) + "Soup\n" + etb + QByteArray("\x1B\x7A\x00", 3);
    runTask(writeAll(socket.get(), sent));
    EXPECT_TRUE(runTask(waitClosed(socket.get())));
    ASSERT_TRUE(runTask(waitUntil([&] { return !recorder->errors.empty(); })));
    EXPECT_EQ(recorder->errors, std::vector<std::string>{"Unsupported Star command 1b 7a 0"});

    const QStringList files = QDir(folder).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].endsWith(".bin"));
    EXPECT_FALSE(QUuid::fromString(files[0].chopped(4)).isNull()) << files[0].toStdString();
    QFile capture(QDir(folder).filePath(files[0]));
    ASSERT_TRUE(capture.open(QIODevice::ReadOnly));
    EXPECT_EQ(capture.readAll(), sent);
    // The failed connection's end is told once, with its capture id.
    ASSERT_TRUE(runTask(waitUntil([&] { return ended.size() == 1; })));
    EXPECT_EQ(ended[0] + ".bin", files[0]);

    // A second connection gets a file of its own.
    auto second = openPrint(1, true);
    runTask(writeAll(second.get(), "Tea" + etb));
    EXPECT_EQ(runTask(readBytes(second.get(), 11)), asbBytes(2, true));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);
    second->disconnectFromHost();
    ASSERT_TRUE(runTask(waitUntil([&] { return ended.size() == 2; })));
    runTask(server->stop());
}

TEST_F(StarPrinterServerTest, JobOverTheSizeLimitEndsThatConnectionAndOthersGoOn) {
    auto options = loopback();
    options.maxJobBytes = 4096;
    startServer(options);
    auto other = openPrint();
    auto flooding = openPrint();
    runTask(writeAll(flooding.get(), QByteArray(5000, 'x')));
    EXPECT_TRUE(runTask(waitClosed(flooding.get())));
    ASSERT_TRUE(runTask(waitUntil([&] { return !recorder->errors.empty(); })));
    EXPECT_EQ(recorder->errors, std::vector<std::string>{"Print job exceeds the limit of 4096 bytes"});
    EXPECT_TRUE(recorder->jobs.empty());

    runTask(writeAll(other.get(), QByteArray(4096, 'y') + etb));
    EXPECT_EQ(runTask(readBytes(other.get(), 11)), asbBytes(1, true));
    ASSERT_EQ(recorder->jobs.size(), 1u);
    EXPECT_EQ(recorder->jobs[0].size(), 4096);
}

// With one-byte chunks every byte is read separately: nothing after a job end
// is read (or captured) before that job is stored, and its status block comes
// only after that.
TEST_F(StarPrinterServerTest, NextChunkIsReadOnlyAfterTheJobIsStoredAndItsReplySent) {
    auto options = loopback();
    options.readChunkBytes = 1;
    startServer(options);
    recorder->gated = true;
    auto socket = openPrint();
    runTask(writeAll(socket.get(), "A" + etb + "B" + etb));

    ASSERT_TRUE(runTask(waitUntil([&] { return recorder->gates.size() == 1; })));
    EXPECT_EQ(recorder->captures, (std::vector<QByteArray>{"A", etb}));
    // Give the server every chance to run ahead; it must not.
    EXPECT_TRUE(runTask(readBytes(socket.get(), 1, 100ms)).isEmpty());
    EXPECT_EQ(recorder->captures.size(), 2u);
    EXPECT_EQ(recorder->jobs.size(), 1u);
    EXPECT_EQ(server->printerStatus().counter(), 0);

    recorder->gates[0].complete();
    EXPECT_EQ(runTask(readBytes(socket.get(), 11)), asbBytes(1, true));
    ASSERT_TRUE(runTask(waitUntil([&] { return recorder->gates.size() == 2; })));
    EXPECT_EQ(recorder->captures, (std::vector<QByteArray>{"A", etb, "B", etb}));
    EXPECT_EQ(recorder->jobs, (std::vector<QByteArray>{"A", "B"}));
    EXPECT_TRUE(runTask(readBytes(socket.get(), 1, 100ms)).isEmpty());

    recorder->gates[1].complete();
    EXPECT_EQ(runTask(readBytes(socket.get(), 11)), asbBytes(2, true));
}

// Connections that never send (or stopped sending) must not keep a real peer
// out: on a full port (four hosts holding 8 each) the newcomer takes the
// place of the one silent longest.
TEST_F(StarPrinterServerTest, FullPortClosesTheConnectionSilentLongestForTheNewcomer) {
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
    auto options = loopback();
    options.clock = &clock;
    startServer(options);
    const std::size_t limit = StarPrinterServer::Options{}.maxConnectionsPerPort;
    ASSERT_EQ(limit, 32u);
    QByteArray query(51, '\0');
    query[0] = 0x32;
    for (const bool statusPort : {false, true}) {
        SCOPED_TRACE(statusPort ? "status port" : "print port");
        clock.advance(60s);  // each case's line is the first of its minute
        test::LogCapture log;
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (std::size_t i = 0; i < limit; ++i) {
            const QHostAddress from("127.0.0." + QString::number(1 + i / 8));
            idle.push_back(statusPort ? runTask(connectTo(server->statusPort(), from)) : openPrint(0, false, from));
        }
        ASSERT_TRUE(runTask(waitUntil([&] { return server->connectionCount() == limit; })));
        const quint16 secondPort = idle[1]->localPort();
        // The oldest one speaks (half a job, half a query), so the second is now silent longest.
        const std::size_t heardBefore = recorder->captures.size();
        runTask(writeAll(idle[0].get(), statusPort ? query.left(10) : QByteArray("Half a tick")));
        if (!statusPort) {
            ASSERT_TRUE(runTask(waitUntil([&] { return recorder->captures.size() > heardBefore; })));
        }

        auto real = runTask(connectTo(statusPort ? server->statusPort() : server->port(), QHostAddress("127.0.0.5")));
        if (statusPort) {
            runTask(writeAll(real.get(), query));
            EXPECT_EQ(runTask(readBytes(real.get(), 22)).size(), 22);
        } else {
            EXPECT_EQ(runTask(readBytes(real.get(), 11)).size(), 11);
            const std::size_t jobsBefore = recorder->jobs.size();
            runTask(writeAll(real.get(), "Burger" + etb));
            EXPECT_EQ(runTask(readBytes(real.get(), 11)).size(), 11);
            ASSERT_EQ(recorder->jobs.size(), jobsBefore + 1);
            EXPECT_EQ(recorder->jobs.back(), QByteArray("Burger"));
        }
        EXPECT_TRUE(runTask(waitClosed(idle[1].get())));
        for (std::size_t i = 0; i < limit; ++i) {
            if (i != 1) {
                EXPECT_EQ(idle[i]->state(), QAbstractSocket::ConnectedState) << i;
            }
        }
        const std::string port = std::to_string(statusPort ? server->statusPort() : server->port());
        const std::string expected = "Clover printer: connection limit of 32 reached on port " + port +
                                     "; closing the connection from 127.0.0.1:" +
                                     std::to_string(secondPort) +
                                     ", silent longest, for the connection from 127.0.0.5:";
        ASSERT_EQ(log.errors().size(), 1u);
        EXPECT_TRUE(log.errors()[0].starts_with(expected)) << log.errors()[0];
        idle.clear();
        real.reset();
        ASSERT_TRUE(runTask(waitUntil([&] { return server->connectionCount() == 0; })));
    }
}

// The status block of a job being stored is owed to its peer: that connection
// keeps its place even when it is the oldest, and with only such connections
// the newcomer is refused.
TEST_F(StarPrinterServerTest, ConnectionStoringAJobKeepsItsPlaceOnAFullPort) {
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
    auto options = loopback();
    options.maxConnectionsPerPort = 2;
    options.clock = &clock;
    startServer(options);
    recorder->gated = true;
    test::LogCapture log;
    auto storing = openPrint();
    runTask(writeAll(storing.get(), "Soup" + etb));
    ASSERT_TRUE(runTask(waitUntil([&] { return recorder->gates.size() == 1; })));
    auto idle = openPrint();
    auto newcomer = openPrint();
    EXPECT_TRUE(runTask(waitClosed(idle.get())));
    EXPECT_EQ(storing->state(), QAbstractSocket::ConnectedState);

    runTask(writeAll(newcomer.get(), "Tea" + etb));
    ASSERT_TRUE(runTask(waitUntil([&] { return recorder->gates.size() == 2; })));
    clock.advance(60s);
    auto refused = runTask(connectTo(server->port()));
    EXPECT_TRUE(runTask(waitClosed(refused.get())));
    ASSERT_EQ(log.errors().size(), 2u);
    EXPECT_NE(log.errors()[1].find("every connection is storing a job or has one waiting; refusing the connection from 127.0.0.1:"),
              std::string::npos)
        << log.errors()[1];

    recorder->gates[0].complete();
    EXPECT_EQ(runTask(readBytes(storing.get(), 11)), asbBytes(1, true));
    recorder->gates[1].complete();
    EXPECT_EQ(runTask(readBytes(newcomer.get(), 11)), asbBytes(2, true));
}

// A peer that sends status requests and never reads the replies leaves the
// server with replies it cannot send and the peer's later requests unread:
// such a peer is not waiting for its turn, and gives way to a newcomer.
TEST_F(StarPrinterServerTest, PeerThatNeverReadsItsRepliesGivesWayOnAFullPort) {
    auto options = loopback();
    options.maxConnectionsPerPort = 1;
    startServer(options);
    const int flooder = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(flooder, 0);
    const int smallBuffer = 4096;
    ::setsockopt(flooder, SOL_SOCKET, SO_RCVBUF, &smallBuffer, sizeof(smallBuffer));
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(server->port());
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(flooder, reinterpret_cast<const sockaddr*>(&target), sizeof(target)), 0);
    std::string requests;
    for (int i = 0; i < 20000; ++i) requests += "\x1B\x06\x01";
    const auto captured = [this] {
        std::size_t bytes = 0;
        for (const auto& chunk : recorder->captures) bytes += static_cast<std::size_t>(chunk.size());
        return bytes;
    };
    // Requests go out until the server has not read a byte for 50 ms: it is
    // stuck writing replies the peer does not take.
    std::size_t seen = 0;
    int quietPolls = 0;
    ASSERT_TRUE(runTask(waitUntil(
        [&] {
            while (::send(flooder, requests.data(), requests.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
            }
            const std::size_t now = captured();
            quietPolls = now == seen ? quietPolls + 1 : 0;
            seen = now;
            return seen > 0 && quietPolls >= 25;
        },
        20s)));

    auto newcomer = openPrint(0, false);
    runTask(writeAll(newcomer.get(), "Tea" + etb));
    EXPECT_EQ(runTask(readBytes(newcomer.get(), 11)).size(), 11);
    EXPECT_EQ(recorder->jobs, std::vector<QByteArray>{"Tea"});
    // The flooder's connection was closed: past the replies it left unread, its end.
    std::vector<char> sink(65536);
    EXPECT_TRUE(runTask(waitUntil([&] {
        const auto got = ::recv(flooder, sink.data(), sink.size(), MSG_DONTWAIT);
        return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    })));
    ::close(flooder);
}

// A flood of connections makes room again and again: the first time is
// logged, then at most one line a minute with the count since the last.
TEST_F(StarPrinterServerTest, ConnectionsMakingRoomAreLoggedOnceAMinuteWithTheirCount) {
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
    auto options = loopback();
    options.maxConnectionsPerPort = 1;
    options.clock = &clock;
    startServer(options);
    test::LogCapture log;
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    const auto connectAndWaitForTheEarlierToClose = [&] {
        peers.push_back(openPrint());
        if (peers.size() > 1) {
            EXPECT_TRUE(runTask(waitClosed(peers[peers.size() - 2].get())));
        }
    };
    connectAndWaitForTheEarlierToClose();
    for (int i = 0; i < 3; ++i) connectAndWaitForTheEarlierToClose();
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_EQ(log.errors()[0].find(" connections since the last such line"), std::string::npos) << log.errors()[0];

    clock.advance(59s);
    connectAndWaitForTheEarlierToClose();
    EXPECT_EQ(log.errors().size(), 1u);
    clock.advance(1s);
    connectAndWaitForTheEarlierToClose();
    ASSERT_EQ(log.errors().size(), 2u);
    EXPECT_TRUE(log.errors()[1].ends_with(" (4 connections since the last such line)")) << log.errors()[1];
    EXPECT_EQ(peers.back()->state(), QAbstractSocket::ConnectedState);
}

// One host holds at most 8 places of a port: its ninth takes the place of its
// own silent longest. A newcomer from another host always gets a place, even
// when every connection on the port is storing a job.
TEST_F(StarPrinterServerTest, OneHostHoldsEightPlacesAndAnotherHostAlwaysGetsIn) {
    auto options = loopback();
    options.maxConnectionsPerPort = 12;
    startServer(options);
    const QHostAddress crowd("127.0.0.2");
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 9; ++i) held.push_back(openPrint(0, false, crowd));
    EXPECT_TRUE(runTask(waitClosed(held.front().get())));
    ASSERT_TRUE(runTask(waitUntil([&] { return server->connectionCount() == 8; })));

    // Fill the port with jobs that stay in storing.
    recorder->gated = true;
    const QHostAddress other("127.0.0.3");
    for (int i = 0; i < 4; ++i) held.push_back(openPrint(0, false, other));
    for (std::size_t i = 1; i < held.size(); ++i) runTask(writeAll(held[i].get(), "Big" + etb));
    ASSERT_TRUE(runTask(waitUntil([&] { return recorder->gates.size() == 12; })));
    recorder->gated = false;
    auto real = openPrint(0, false, QHostAddress("127.0.0.4"));
    runTask(writeAll(real.get(), "Tea" + etb));
    EXPECT_EQ(runTask(readBytes(real.get(), 11)).size(), 11) << "the newcomer was refused";
    EXPECT_EQ(recorder->jobs.back(), QByteArray("Tea"));
    // The place came from the host holding the most.
    std::size_t crowdOpen = 0;
    for (std::size_t i = 1; i <= 8; ++i) crowdOpen += held[i]->state() == QAbstractSocket::ConnectedState;
    EXPECT_EQ(crowdOpen, 7u);
    for (auto& gate : recorder->gates) gate.complete();
}

// Large jobs sent at once on several connections: over the bound on held job
// bytes, reading pauses on the connections holding the most while one job at
// a time finishes, and a small text ticket still gets through at once.
TEST_F(StarPrinterServerTest, HeldJobBytesStayBoundedAndASmallTicketStillGetsThrough) {
    constexpr std::size_t kib = 1024;
    auto options = loopback();
    options.maxHeldJobBytes = 3 * 1024 * kib;
    options.smallJobBytes = 64 * kib;
    // Big jobs wait at a gate; the held bytes are noted as each one arrives.
    std::vector<Completion<>> gates;
    std::vector<std::size_t> heldAtArrival;
    std::vector<QByteArray> small;
    server = std::make_unique<StarPrinterServer>(
        nullptr, nullptr,
        [&](QByteArray job) -> Task<> {
            if (job.size() <= 1024) {
                small.push_back(job);
                co_return;
            }
            heldAtArrival.push_back(server->heldJobBytes());
            Completion<> gate;
            gates.push_back(gate);
            co_await gate.result();
        },
        options);
    runTask(server->start());
    const QByteArray bigJob = QByteArray(2 * 1024 * kib, 'A') + etb;
    std::vector<std::unique_ptr<QTcpSocket>> senders;
    for (int i = 0; i < 4; ++i) {
        senders.push_back(openPrint(0, false, QHostAddress("127.0.0.2")));
        senders.back()->write(bigJob); // not awaited: the station may hold the sender back
    }
    ASSERT_TRUE(runTask(waitUntil([&] { return gates.size() == 1; }, 15s)));
    auto ticket = openPrint(0, false, QHostAddress("127.0.0.3"));
    runTask(writeAll(ticket.get(), "Tea" + etb));
    EXPECT_EQ(runTask(readBytes(ticket.get(), 11)).size(), 11);
    EXPECT_EQ(small, std::vector<QByteArray>{"Tea"});
    for (std::size_t k = 0; k < senders.size(); ++k) {
        ASSERT_TRUE(runTask(waitUntil([&] { return gates.size() == k + 1; }, 20s))) << k;
        // The bound, the job that ran to its end, and a chunk of each other.
        EXPECT_LE(heldAtArrival[k], options.maxHeldJobBytes + static_cast<std::size_t>(bigJob.size()) +
                                        senders.size() * static_cast<std::size_t>(options.readChunkBytes))
            << k;
        gates[k].complete();
    }
    // Each sender gets its job's status block.
    for (auto& sender : senders) EXPECT_EQ(runTask(readBytes(sender.get(), 11)).size(), 11);
    ASSERT_TRUE(runTask(waitUntil([&] { return server->heldJobBytes() == 0; })));
}

// A host that reconnects as fast as it is cut (here 127.0.0.2) may take the
// places of its own connections only its share of times a window; its other
// newcomers wait accepted but unread, oldest first, up to their bound (over
// it they are closed at once), and get their place as one of its own comes
// back. Another host's ticket is served meanwhile.
TEST_F(StarPrinterServerTest, ReconnectingFloodFromOneHostTakesOnlyItsShareAndAnotherHostStillPrints) {
    auto options = loopback();
    options.ownPlacesPerWindowPerAddress = 4;
    options.ownPlaceWindow = std::chrono::hours(1);
    options.maxWaitingPerAddress = 16;
    options.maxWaitTime = std::chrono::hours(1);
    startServer(options);
    const test::LogCapture quiet;
    const QHostAddress flooder("127.0.0.2");
    const std::size_t perAddress = options.maxConnectionsPerAddress;
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (std::size_t i = 0; i < perAddress; ++i) flood.push_back(openPrint(0, false, flooder));
    for (int i = 0; i < 24; ++i) flood.push_back(runTask(connectTo(server->port(), flooder)));
    // Each one cut or refused reconnects once.
    std::size_t reconnected = 0;
    ASSERT_TRUE(runTask(waitUntil([&] {
        for (auto& socket : flood) {
            if (socket->state() != QAbstractSocket::UnconnectedState || reconnected >= 16) continue;
            socket = runTask(connectTo(server->port(), flooder));
            ++reconnected;
        }
        return server->waitingConnectionCount() == options.maxWaitingPerAddress &&
               server->connectionCount() == perAddress && reconnected >= 8;
    }, 15s)));
    // Served besides the first 8: only the share, and the place of each came
    // from the host's own connections.
    const auto servedLater = [&] {
        std::size_t served = 0;
        for (std::size_t i = perAddress; i < flood.size(); ++i) {
            served += flood[i]->state() == QAbstractSocket::ConnectedState && flood[i]->bytesAvailable() >= 11;
        }
        return served;
    };
    EXPECT_EQ(servedLater(), options.ownPlacesPerWindowPerAddress);
    EXPECT_EQ(server->connectionCount(), perAddress);

    auto ticket = openPrint(0, false, QHostAddress("127.0.0.1"));
    runTask(writeAll(ticket.get(), "Tea" + etb));
    EXPECT_EQ(runTask(readBytes(ticket.get(), 11)).size(), 11) << "the other host's ticket was not acknowledged";
    ASSERT_FALSE(recorder->jobs.empty());
    EXPECT_EQ(recorder->jobs.back(), QByteArray("Tea"));

    // Two of the host's served connections end: two waiting ones get their places.
    std::size_t closedByPeer = 0;
    for (std::size_t i = 0; i < flood.size() && closedByPeer < 2; ++i) {
        if (flood[i]->state() == QAbstractSocket::ConnectedState &&
            (i < perAddress || flood[i]->bytesAvailable() >= 11)) {
            flood[i]->disconnectFromHost();
            ++closedByPeer;
        }
    }
    ASSERT_TRUE(runTask(waitUntil([&] {
        return server->waitingConnectionCount() == options.maxWaitingPerAddress - 2 &&
               servedLater() == options.ownPlacesPerWindowPerAddress + 2;
    })));
}

// A newcomer left waiting for its host's place is closed unserved (no status
// block) once its wait time ends; one from another host is served meanwhile.
TEST_F(StarPrinterServerTest, NewcomerLeftWaitingIsClosedUnservedWhenItsWaitEnds) {
    auto options = loopback();
    options.maxConnectionsPerAddress = 1;
    options.ownPlacesPerWindowPerAddress = 0;
    options.maxWaitTime = 50ms;
    startServer(options);
    auto first = openPrint(0, false, QHostAddress("127.0.0.2"));
    auto waiting = runTask(connectTo(server->port(), QHostAddress("127.0.0.2")));
    ASSERT_TRUE(runTask(waitUntil([&] { return server->waitingConnectionCount() == 1; })));
    auto other = openPrint(0, false, QHostAddress("127.0.0.3"));
    // Nothing arrives before the close.
    EXPECT_TRUE(runTask(readBytes(waiting.get(), 11)).isEmpty());
    EXPECT_TRUE(runTask(waitClosed(waiting.get())));
    EXPECT_EQ(server->waitingConnectionCount(), 0u);
    EXPECT_EQ(first->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(other->state(), QAbstractSocket::ConnectedState);
}

// A connection cut for a newcomer still holds its unfinished job until its
// serving task ends: its bytes stay in the bound until then, so connections
// cut and reconnecting cannot hold more than the bound between them.
TEST_F(StarPrinterServerTest, CutConnectionsBytesStayCountedUntilItsServingEnds) {
    auto options = loopback();
    options.maxConnectionsPerAddress = 1;
    bool gateCaptures = false;
    std::vector<Completion<>> captureGates;
    startServer(options, [&](QString, QByteArray) -> Task<> {
        if (!gateCaptures) co_return;
        Completion<> gate;
        captureGates.push_back(gate);
        co_await gate.result();
    });
    auto first = openPrint(0, false, QHostAddress("127.0.0.2"));
    const QByteArray part(100 * 1024, 'A');
    runTask(writeAll(first.get(), part));
    ASSERT_TRUE(runTask(waitUntil([&] { return server->heldJobBytes() == static_cast<std::size_t>(part.size()); })));
    // Its next chunk waits in the capture while a newcomer takes its place.
    gateCaptures = true;
    runTask(writeAll(first.get(), "B"));
    ASSERT_TRUE(runTask(waitUntil([&] { return captureGates.size() == 1; })));
    gateCaptures = false;
    auto second = openPrint(0, false, QHostAddress("127.0.0.2"));
    EXPECT_TRUE(runTask(waitClosed(first.get())));
    EXPECT_EQ(server->heldJobBytes(), static_cast<std::size_t>(part.size()));
    captureGates[0].complete();
    EXPECT_TRUE(runTask(waitUntil([&] { return server->heldJobBytes() == 0 && server->runningTaskCount() == 1; })));
}

// A crowd of hosts, each holding one silent connection and opening a new one
// the moment it is cut: however many addresses it has, its newcomers take
// places at the port's pace and the others wait unread, while the real
// device's tickets, each sent at once on a connection of its own, are stored
// and get both their status blocks.
TEST_F(StarPrinterServerTest, ACrowdOfHostsTakesPlacesAtThePortsPaceAndTheDevicesTicketsGetTheirStatus) {
    startServer();
    const test::LogCapture quiet;
    const std::size_t places = StarPrinterServer::Options{}.maxConnectionsPerPort;
    test::SilentCrowd crowd(server->port(), 3 * places, 10);
    ASSERT_TRUE(runTask(waitUntil(
        [&] { return server->connectionCount() == places && server->waitingConnectionCount() >= places; }, 20s)))
        << server->waitingConnectionCount() << " waiting, " << crowd.cuts() << " cut";
    const QHostAddress device("127.0.0.2");
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("ticket " + std::to_string(i));
        auto ticket = runTask(connectTo(server->port(), device));
        const QByteArray job = "Ticket " + QByteArray::number(i);
        ticket->write(job + etb);
        EXPECT_EQ(runTask(readBytes(ticket.get(), 22, 30s)).size(), 22) << "no status block for the job";
        ASSERT_FALSE(recorder->jobs.empty());
        EXPECT_EQ(recorder->jobs.back(), job);
    }
    // The place the last ticket left goes to the head of the waiting line on
    // its next turn.
    EXPECT_TRUE(runTask(waitUntil([&] { return server->connectionCount() == places; }, 20s)))
        << server->connectionCount() << " connections";
}

// A crowd that may take places as fast as it comes back: the real device's
// connections at work keep theirs, however long the crowd churns: one idle
// after its ticket, one whose job is being stored, one in the middle of a
// job, one in the middle of a status query.
TEST_F(StarPrinterServerTest, ACrowdOfHostsNeverCutsTheRealDevicesWork) {
    auto options = loopback();
    options.otherPlacesPerWindowPerPort = 100000;
    startServer(options);
    const test::LogCapture quiet;
    const std::size_t places = options.maxConnectionsPerPort;
    const QHostAddress device("127.0.0.2");
    std::vector<std::unique_ptr<QTcpSocket>> work;
    for (int i = 0; i < 3; ++i) work.push_back(openPrint(0, false, device));
    auto status = runTask(connectTo(server->statusPort(), device));
    runTask(writeAll(work[0].get(), "Done" + etb));
    ASSERT_EQ(runTask(readBytes(work[0].get(), 11)).size(), 11);
    recorder->gated = true;
    runTask(writeAll(work[1].get(), "Stored" + etb));
    ASSERT_TRUE(runTask(waitUntil([&] { return recorder->gates.size() == 1; })));
    recorder->gated = false;
    runTask(writeAll(work[2].get(), "Half"));
    QByteArray query(51, '\0');
    query[0] = 0x32;
    runTask(writeAll(status.get(), query.left(10)));
    ASSERT_TRUE(runTask(waitUntil([&] { return recorder->captures.size() == 3; })));

    test::SilentCrowd printCrowd(server->port(), 3 * places, 10);
    test::SilentCrowd statusCrowd(server->statusPort(), 3 * places, 110);
    // Every place but the device's turned over twice.
    ASSERT_TRUE(runTask(
        waitUntil([&] { return printCrowd.cuts() >= 4 * places && statusCrowd.cuts() >= 4 * places; }, 60s)))
        << printCrowd.cuts() << " and " << statusCrowd.cuts() << " cut";
    for (const auto& socket : work) EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(status->state(), QAbstractSocket::ConnectedState);

    runTask(writeAll(work[0].get(), "Next" + etb));
    EXPECT_EQ(runTask(readBytes(work[0].get(), 11, 30s)).size(), 11) << "the idle connection was cut";
    recorder->gates[0].complete();
    EXPECT_EQ(runTask(readBytes(work[1].get(), 11, 30s)).size(), 11) << "the stored job's status block was lost";
    runTask(writeAll(work[2].get(), " ticket" + etb));
    EXPECT_EQ(runTask(readBytes(work[2].get(), 11, 30s)).size(), 11) << "the half-sent job was cut";
    runTask(writeAll(status.get(), query.mid(10)));
    EXPECT_EQ(runTask(readBytes(status.get(), 22, 30s)).size(), 22) << "the status query was cut";
    const std::vector<QByteArray> jobs{"Done", "Stored", "Next", "Half ticket"};
    std::vector<QByteArray> seen = recorder->jobs;
    std::sort(seen.begin(), seen.end());
    std::vector<QByteArray> expected = jobs;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
}

TEST_F(StarPrinterServerTest, StopWaitsForAJobBeingStored) {
    startServer();
    recorder->gated = true;
    auto socket = openPrint();
    runTask(writeAll(socket.get(), "A" + etb + "B" + etb));
    ASSERT_TRUE(runTask(waitUntil([&] { return recorder->gates.size() == 1; })));

    bool stopped = false;
    auto stopping = [](StarPrinterServer* s, bool* done) -> Task<> {
        co_await s->stop();
        *done = true;
    }(server.get(), &stopped);
    EXPECT_TRUE(runTask(waitClosed(socket.get())));
    EXPECT_FALSE(stopped);
    EXPECT_EQ(server->runningTaskCount(), 1u);

    recorder->gates[0].complete();
    EXPECT_TRUE(runTask(waitUntil([&] { return stopped; })));
    EXPECT_EQ(server->runningTaskCount(), 0u);
    // The dropped connection's later job was not handed over.
    EXPECT_EQ(recorder->jobs.size(), 1u);
}

// The real device's next ticket is silent until its status block is with it,
// and its address may then hold more connections than any host of a crowd:
// a crowd's newcomer still takes the place of a crowd connection, never one
// of the device's.
TEST_F(StarPrinterServerTest, ACrowdsNewcomerCutsACrowdConnectionBeforeTheRealDevicesSilentOnes) {
    startServer();
    const test::LogCapture quiet;
    const std::size_t places = StarPrinterServer::Options{}.maxConnectionsPerPort;
    const QHostAddress device("127.0.0.2");
    const auto open = [&](const QHostAddress& from) {
        auto socket = runTask(connectTo(server->port(), from));
        EXPECT_EQ(runTask(readBytes(socket.get(), 11)).size(), 11);
        return socket;
    };
    std::vector<std::unique_ptr<QTcpSocket>> devices;
    devices.push_back(open(device));
    runTask(writeAll(devices[0].get(), "Proof" + etb));
    ASSERT_EQ(runTask(readBytes(devices[0].get(), 11)).size(), 11);
    // Two more of the device's, silent, and older than any of the crowd's.
    devices.push_back(open(device));
    devices.push_back(open(device));
    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    while (devices.size() + crowd.size() < places) {
        crowd.push_back(open(QHostAddress("127.0.0." + QString::number(10 + crowd.size()))));
    }
    ASSERT_TRUE(runTask(waitUntil([&] { return server->connectionCount() == places; })));
    auto newcomer = open(QHostAddress("127.0.0.100"));
    const auto crowdCut = [&] {
        return std::any_of(crowd.begin(), crowd.end(),
                           [](const auto& s) { return s->state() != QAbstractSocket::ConnectedState; });
    };
    EXPECT_TRUE(runTask(waitUntil([&] {
        return crowdCut() || std::any_of(devices.begin(), devices.end(), [](const auto& s) {
                   return s->state() != QAbstractSocket::ConnectedState;
               });
    })));
    EXPECT_TRUE(crowdCut());
    for (const auto& socket : devices) EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
}

} // namespace
} // namespace kds
