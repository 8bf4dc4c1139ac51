/*
 * Runs ScreenCommSocketService against real loopback sockets, where a ScriptedStation records each
 * received line and its script decides the answer. Commands with a message_id count as delivered
 * only once the matching acknowledgement arrives, and a failed attempt is repeated once on a new
 * connection. Commands without one go over a connection kept per channel and succeed without an
 * answer. The tests read the peer's connection count and the captured log to tell these paths
 * apart.
 */
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>

#include <string>
#include <vector>

#include "data/datasources/network/star_printer_test_client.h"
#include "services/screen_comm/screen_comm_socket_service.h"
#include "services/screen_comm/screen_comm_test_station.h"
#include "support/log_capture.h"
#include "support/run_task.h"

using namespace kds;
using kds::test::runTask;
using kds::test::ScriptedStation;
using Json = nlohmann::ordered_json;

namespace {

// The peer's listening port goes into commPort, the one the service connects to; 9100 only fills
// the other port field. The id shows up in the connection log lines.
KDSScreen stationAt(quint16 port, const std::string& id = "PEER") {
    return KDSScreen(KDSScreen::Fields{.deviceId = id, .stationName = "Peer", .ipAddress = "127.0.0.1", .port = 9100,
                                       .commPort = port});
}

// The message_id puts the command on the acknowledged path; the CachedPath tests build their
// commands without it.
ScreenCommSendCommand command(const std::string& id, ScreenCommSendChannel channel = ScreenCommSendChannel::sendToNext) {
    Json message{{"type", "ITEM_STATUS"}, {"message_id", id}, {"payload", Json::object()}};
    return ScreenCommSendCommand{channel, message};
}

class ScreenCommSocketServiceTest : public ::testing::Test {
protected:
    // Declared before the service, which is constructed with it: members are built in this order
    // and destroyed in reverse.
    QtScheduler scheduler;
    ScreenCommSocketService service{scheduler};
    test::LogCapture log;
};

TEST_F(ScreenCommSocketServiceTest, Dispatch_PeerAcksInTime_OneConnectionAndTrue) {
    ScriptedStation peer([](int, QTcpSocket* socket, const Json& line) { socket->write(ScriptedStation::ackFor(line)); });
    EXPECT_TRUE(runTask(service.dispatch(command("m-1"), stationAt(peer.port()))));
    EXPECT_EQ(peer.connections, 1);
    ASSERT_EQ(peer.lines.size(), 1u);
    EXPECT_EQ(peer.lines[0]["message_id"], "m-1");
}

TEST_F(ScreenCommSocketServiceTest, Dispatch_FirstAckTooLate_SecondConnectionDelivers) {
    // 400 ms is past the 350 ms window; the repeat is answered at once.
    ScriptedStation peer([](int connection, QTcpSocket* socket, const Json& line) {
        ScriptedStation::ackLater(socket, line, connection == 0 ? 400 : 0);
    });
    EXPECT_TRUE(runTask(service.dispatch(command("m-2"), stationAt(peer.port()))));
    EXPECT_EQ(peer.connections, 2);
    // A first attempt that fails is not logged when the second one succeeds.
    EXPECT_EQ(log.count("Ack failed"), 0);
}

TEST_F(ScreenCommSocketServiceTest, Dispatch_OtherLinesBeforeTheMatchingAck_AreSkipped) {
    ScriptedStation peer([](int, QTcpSocket* socket, const Json& line) {
        Json otherAck{{"type", "SCREEN_COMM_ACK"}, {"payload", {{"message_id", "someone-else"}}}};
        // Three lines in one write: an acknowledgement for another id, text that is not JSON, and
        // an ordinary command. None may end the wait; the real answer follows 50 ms later on the
        // same connection, so the count stays at 1.
        socket->write(QByteArray::fromStdString(otherAck.dump()) + "\nnot json\n{\"type\":\"ORDER_SYNC\"}\n");
        ScriptedStation::ackLater(socket, line, 50);
    });
    EXPECT_TRUE(runTask(service.dispatch(command("m-3"), stationAt(peer.port()))));
    EXPECT_EQ(peer.connections, 1);
}

TEST_F(ScreenCommSocketServiceTest, Dispatch_PeerClosesWithoutAnswer_BothAttemptsFailOnceLogged) {
    ScriptedStation peer([](int, QTcpSocket* socket, const Json&) { socket->disconnectFromHost(); });
    EXPECT_FALSE(runTask(service.dispatch(command("m-4", ScreenCommSendChannel::prepExpo), stationAt(peer.port()))));
    EXPECT_EQ(peer.connections, 2);
    // Two failed attempts give one line, written with the channel's name. The text ends before the
    // error detail, which is left open here.
    EXPECT_EQ(log.count("ScreenCommSocketService: Ack failed for ScreenCommSendChannel.prepExpo: "), 1);
}

TEST_F(ScreenCommSocketServiceTest, Dispatch_TellsWhetherTheStationTookAConnection) {
    quint16 closedPort = 0;
    {
        // Port 0 lets the system pick a free port. Closing the probe at the end of the block
        // leaves a number on which nothing listens, so connecting to it is refused.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    // Reads the command but never answers, so the attempts end by running out of time, with the
    // connection itself made.
    ScriptedStation silent([](int, QTcpSocket*, const Json&) {});
    ScriptedStation closing([](int, QTcpSocket* socket, const Json&) { socket->disconnectFromHost(); });
    ScriptedStation acking([](int, QTcpSocket* socket, const Json& line) { socket->write(ScriptedStation::ackFor(line)); });
    struct Row {
        const char* what;
        quint16 port;
        bool delivered;
        bool connected;
    };
    for (const Row& row : {Row{"refused", closedPort, false, false}, Row{"never acknowledges", silent.port(), false, true},
                           Row{"closes", closing.port(), false, true}, Row{"acknowledges", acking.port(), true, true}}) {
        // Starts as the opposite of the expected value, so a dispatch that never writes the flag
        // fails its row.
        bool connected = !row.connected;
        EXPECT_EQ(runTask(service.dispatch(command("m-c"), stationAt(row.port), &connected)), row.delivered) << row.what;
        EXPECT_EQ(connected, row.connected) << row.what;
    }
}

TEST_F(ScreenCommSocketServiceTest, Dispatch_NoDestinationAndNoTarget_FalseSilently) {
    EXPECT_FALSE(runTask(service.dispatch(command("m-5"))));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ScreenCommSocketServiceTest, Dispatch_WithoutDestination_GoesToTheChannelsTarget) {
    ScriptedStation peer([](int, QTcpSocket* socket, const Json& line) { socket->write(ScriptedStation::ackFor(line)); });
    service.setSendToNextTarget(stationAt(peer.port()));
    EXPECT_TRUE(runTask(service.dispatch(command("m-6"))));
    // Only sendToNext has a target. The target channel does not borrow it: the dispatch fails and
    // the peer still counts one connection.
    EXPECT_FALSE(runTask(service.dispatch(command("m-7", ScreenCommSendChannel::target))));
    EXPECT_EQ(peer.connections, 1);
}

TEST_F(ScreenCommSocketServiceTest, CachedPath_TargetChangeClosesOnlyThatChannelsConnection) {
    // Without a script the peer only records lines, so a true result below shows that this path
    // waits for no acknowledgement.
    ScriptedStation peer(nullptr);
    service.setTargetScreen(stationAt(peer.port(), "A"));
    // Both channels point at the same port, so two connections for three sends show that
    // connections are kept by channel and not by address.
    service.setPrepExpoTarget(stationAt(peer.port(), "B"));
    const auto withoutId = [](ScreenCommSendChannel channel) {
        return ScreenCommSendCommand{channel, Json{{"type", "ORDER_SYNC"}, {"payload", Json::object()}}};
    };
    EXPECT_TRUE(runTask(service.dispatch(withoutId(ScreenCommSendChannel::target))));
    EXPECT_TRUE(runTask(service.dispatch(withoutId(ScreenCommSendChannel::prepExpo))));
    EXPECT_TRUE(runTask(service.dispatch(withoutId(ScreenCommSendChannel::target))));
    EXPECT_EQ(peer.connections, 2); // the second send on "target" reused its connection
    EXPECT_EQ(log.count("ScreenCommSocketService: Connected target to A"), 1);

    // Only the id changes, from A to C, with the same address and port; that is enough to drop the
    // cached connection.
    service.setTargetScreen(stationAt(peer.port(), "C"));
    EXPECT_FALSE(service.hasCachedConnection(ScreenCommSendChannel::target));
    EXPECT_TRUE(service.hasCachedConnection(ScreenCommSendChannel::prepExpo));
    // A true result does not mean the peer has read the line yet, so wait for all three. The line
    // sent last on "target" must arrive although its connection has just been dropped.
    ASSERT_TRUE(runTask(test::waitUntil([&] { return peer.lines.size() == 3u; })));
}

TEST_F(ScreenCommSocketServiceTest, CachedPath_ConnectFailureIsLoggedAndForgotten) {
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    service.setSendToNextTarget(stationAt(closedPort, "GONE"));
    const ScreenCommSendCommand withoutId{ScreenCommSendChannel::sendToNext, Json{{"type", "ORDER_SYNC"}}};
    EXPECT_FALSE(runTask(service.dispatch(withoutId)));
    EXPECT_EQ(log.count("ScreenCommSocketService: Failed to connect sendToNext to GONE: "), 1);
    // The failed connection must leave no entry behind that would pass for a usable one.
    EXPECT_FALSE(service.hasCachedConnection(ScreenCommSendChannel::sendToNext));
}

} // namespace
