#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/time/fake_clock.h"
#include "data/datasources/network/star_printer_test_client.h"
#include "services/screen_comm/screen_comm_command_server.h"
#include "support/run_task.h"

using namespace kds;
using namespace std::chrono_literals;
using kds::test::connectTo;
using kds::test::runTask;
using kds::test::waitClosed;
using kds::test::waitUntil;
using Json = nlohmann::ordered_json;

namespace {

std::vector<std::string> gErrors;
void captureLog(bool isError, std::string_view line) {
    if (isError) gErrors.emplace_back(line);
}

QByteArray commandLine(const std::string& id) {
    return QByteArray::fromStdString(Json{{"type", "ORDER_SYNC"}, {"message_id", id}}.dump()) + '\n';
}

// The acknowledged ids read from a client connection so far.
std::vector<std::string> ackedIds(QByteArray& received, QTcpSocket* socket) {
    received += socket->readAll();
    std::vector<std::string> ids;
    for (const QByteArray& line : received.split('\n')) {
        if (line.isEmpty()) continue;
        const auto json = Json::parse(line.toStdString(), nullptr, false);
        if (json.is_object()) ids.push_back(json["payload"]["message_id"].get<std::string>());
    }
    return ids;
}

class ScreenCommCommandServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        gErrors.clear();
        setLogSink(captureLog);
        server = std::make_unique<ScreenCommCommandServer>(
            scheduler,
            [this](Json message) -> Task<bool> {
                handled.push_back(message.value("message_id", std::string("?")));
                co_return true;
            },
            [](const Json& id) { return Json{{"type", "SCREEN_COMM_ACK"}, {"payload", {{"message_id", id}}}}; });
        std::string error;
        ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0, error)) << error;
    }
    void TearDown() override {
        server.reset();
        test::drainEvents();
        setLogSink(nullptr);
    }

    FakeScheduler scheduler;
    std::unique_ptr<ScreenCommCommandServer> server;
    std::vector<std::string> handled;
};

TEST_F(ScreenCommCommandServerTest, TwoCommandsInOneSegment_HandledInOrderAndEachAcknowledged) {
    auto client = runTask(connectTo(server->port()));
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
    runTask(waitUntil([] { return false; }, 50ms));
    EXPECT_TRUE(handled.empty());
    runTask(test::writeAll(client.get(), line.mid(10)));
    ASSERT_TRUE(runTask(waitUntil([&] { return handled.size() == 1; })));
    runTask(waitUntil([] { return false; }, 30ms));
    EXPECT_EQ(handled, (std::vector<std::string>{"split"}));
}

TEST_F(ScreenCommCommandServerTest, BadJsonLine_DroppedAndTheNextCommandStillHandled) {
    auto client = runTask(connectTo(server->port()));
    runTask(test::writeAll(client.get(), QByteArray("{not json\n[1,2]\n") + commandLine("after")));
    ASSERT_TRUE(runTask(waitUntil([&] { return handled.size() == 1; })));
    EXPECT_EQ(handled[0], "after");
    EXPECT_EQ(client->state(), QAbstractSocket::ConnectedState);
}

TEST_F(ScreenCommCommandServerTest, LineNestedTooDeep_DroppedAndLoggedAndTheNextCommandStillHandled) {
    auto client = runTask(connectTo(server->port()));
    // About 100 KB, well inside the line bound.
    const QByteArray deep = QByteArray(R"({"type":"ORDER_SYNC","message_id":"deep","payload":{"x":)") +
                            QByteArray(50000, '[') + QByteArray(50000, ']') + "}}\n";
    runTask(test::writeAll(client.get(), deep + commandLine("after")));
    QByteArray received;
    ASSERT_TRUE(runTask(waitUntil([&] { return ackedIds(received, client.get()).size() == 1; })));
    EXPECT_EQ(handled, (std::vector<std::string>{"after"}));
    EXPECT_EQ(ackedIds(received, client.get()), (std::vector<std::string>{"after"}));
    EXPECT_EQ(client->state(), QAbstractSocket::ConnectedState);
    ASSERT_EQ(gErrors.size(), 1u);
    EXPECT_NE(gErrors[0].find("nested too deep from 127.0.0.1"), std::string::npos) << gErrors[0];
}

TEST_F(ScreenCommCommandServerTest, LineOverOneMebibyte_EndsTheConnection) {
    auto client = runTask(connectTo(server->port()));
    QByteArray huge = "{\"type\":\"ORDER_SYNC\",\"pad\":\"";
    huge += QByteArray((1 << 20) + 16, 'x');
    client->write(huge);
    EXPECT_TRUE(runTask(waitClosed(client.get())));
    EXPECT_TRUE(handled.empty());
    ASSERT_FALSE(gErrors.empty());
    EXPECT_NE(gErrors.back().find("line longer than 1048576 bytes"), std::string::npos);
}

TEST_F(ScreenCommCommandServerTest, MalformedUtf8_EndsTheConnection) {
    auto client = runTask(connectTo(server->port()));
    client->write(QByteArray("{\"type\":\"\xff\xfe\"}\n"));
    EXPECT_TRUE(runTask(waitClosed(client.get())));
    EXPECT_TRUE(handled.empty());
}

TEST_F(ScreenCommCommandServerTest, IdleForThirtySeconds_ConnectionClosed) {
    auto client = runTask(connectTo(server->port()));
    ASSERT_TRUE(runTask(waitUntil([&] { return server->peerCount() == 1; })));
    scheduler.advance(29s);
    test::drainEvents();
    EXPECT_EQ(server->peerCount(), 1u);
    // Traffic re-arms the limit.
    runTask(test::writeAll(client.get(), commandLine("keep")));
    ASSERT_TRUE(runTask(waitUntil([&] { return handled.size() == 1; })));
    scheduler.advance(29s);
    test::drainEvents();
    EXPECT_EQ(server->peerCount(), 1u);
    scheduler.advance(1s);
    EXPECT_TRUE(runTask(waitClosed(client.get())));
    EXPECT_EQ(server->peerCount(), 0u);
}

TEST_F(ScreenCommCommandServerTest, MoreThanSixtyFourPeers_TheExtraOneIsRefused) {
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 64; ++i) clients.push_back(runTask(connectTo(server->port())));
    ASSERT_TRUE(runTask(waitUntil([&] { return server->peerCount() == 64; })));
    auto extra = runTask(connectTo(server->port()));
    EXPECT_TRUE(runTask(waitClosed(extra.get())));
    EXPECT_EQ(server->peerCount(), 64u);
    // A place freed is taken again.
    clients.front()->disconnectFromHost();
    ASSERT_TRUE(runTask(waitUntil([&] { return server->peerCount() == 63; })));
    auto next = runTask(connectTo(server->port()));
    EXPECT_TRUE(runTask(waitUntil([&] { return server->peerCount() == 64; })));
}

TEST_F(ScreenCommCommandServerTest, UnhandledCommand_IsNotAcknowledged) {
    server = std::make_unique<ScreenCommCommandServer>(
        scheduler, [](Json) -> Task<bool> { co_return false; },
        [](const Json& id) { return Json{{"type", "SCREEN_COMM_ACK"}, {"payload", {{"message_id", id}}}}; });
    std::string error;
    ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0, error));
    auto client = runTask(connectTo(server->port()));
    runTask(test::writeAll(client.get(), commandLine("no")));
    runTask(waitUntil([] { return false; }, 100ms));
    EXPECT_EQ(client->bytesAvailable(), 0);
}

} // namespace
