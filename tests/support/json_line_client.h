#pragma once
// A point-of-sale stand-in for tests: a real TCP client on loopback that
// writes JSON objects as lines and reads the lines sent back. Waiting runs
// the event loop (so the station side keeps working) with a time limit.
#include <gtest/gtest.h>

#include <QTcpSocket>
#include <QTest>

#include <deque>
#include <memory>
#include <vector>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "data/datasources/network/tcp_server.h"

namespace kds::test {

class JsonLineClient {
public:
    using Json = nlohmann::ordered_json;

    // `from`: the local address to connect from (another loopback address
    // stands for another host); any when null.
    explicit JsonLineClient(std::uint16_t port, const QHostAddress& from = QHostAddress()) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { _read(); });
        if (!from.isNull()) socket.bind(from, 0);
        socket.connectToHost(QHostAddress::LocalHost, port);
        connected = QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }

    void send(const Json& message) { sendRaw(message.dump() + "\n"); }
    void sendRaw(const std::string& bytes) {
        socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
        socket.flush();
    }

    // The next line received, parsed; none when nothing came within the limit.
    std::optional<Json> next(int timeoutMs = 5000) {
        if (!QTest::qWaitFor([this] { return !_lines.empty(); }, timeoutMs)) return std::nullopt;
        auto line = _lines.front();
        _lines.pop_front();
        return Json::parse(line, nullptr, false);
    }
    // The next message of the given type, skipping others; none on time-out.
    std::optional<Json> nextOfType(const std::string& type, int timeoutMs = 5000) {
        for (;;) {
            auto message = next(timeoutMs);
            if (!message) return std::nullopt;
            if (message->value("type", "") == type) return message;
        }
    }
    bool waitClosed(int timeoutMs = 5000) {
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    }
    std::size_t queued() const { return _lines.size(); }
    std::uint16_t localPort() const { return socket.localPort(); }

    QTcpSocket socket;
    bool connected = false;

private:
    void _read() {
        _buffer += socket.readAll().toStdString();
        for (auto newline = _buffer.find('\n'); newline != std::string::npos; newline = _buffer.find('\n')) {
            _lines.push_back(_buffer.substr(0, newline));
            _buffer.erase(0, newline + 1);
        }
    }
    std::string _buffer;
    std::deque<std::string> _lines;
};

// Connects one more client to `server`, keeps it in `clients`, waits until
// the server lists it and checks that it connected and is listed.
inline JsonLineClient& connectClient(TCPServer& server, std::vector<std::unique_ptr<JsonLineClient>>& clients,
                                     const QHostAddress& from = QHostAddress()) {
    const auto expected = server.clients().size() + 1;
    clients.push_back(std::make_unique<JsonLineClient>(server.serverPort(), from));
    (void)QTest::qWaitFor([&] { return server.clients().size() == expected; }, 5000);
    auto& client = *clients.back();
    EXPECT_TRUE(client.connected);
    EXPECT_EQ(server.clients().size(), expected);
    return client;
}

} // namespace kds::test
