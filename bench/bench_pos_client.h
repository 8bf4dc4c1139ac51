#pragma once
// A point of sale on the station's loopback link for the benchmarks that run
// the engine in their own process: writes message lines, counts the
// ORDER_ACK lines it gets back.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace kds::bench {

// Runs the event loop until `done` holds or the limit passes.
inline bool waitForEvents(const std::function<bool()>& done, int limitMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

struct PosClient {
    // Connected from 127.0.0.1, so a flood from another loopback address
    // stays apart.
    explicit PosClient(std::uint16_t port) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            buffer += socket.readAll().toStdString();
            for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
                if (buffer.compare(0, 20, R"({"type":"ORDER_ACK",)") == 0) ++acks;
                buffer.erase(0, nl + 1);
            }
        });
        socket.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        socket.connectToHost(QHostAddress::LocalHost, port);
        waitForEvents([this] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    PosClient(const PosClient&) = delete;
    PosClient& operator=(const PosClient&) = delete;

    // Queues the line; the loop writes it (flush() writes it now).
    void send(const nlohmann::ordered_json& message) {
        const auto line = message.dump() + "\n";
        socket.write(line.data(), static_cast<qint64>(line.size()));
    }

    QTcpSocket socket;
    std::string buffer;
    int acks = 0;
};

} // namespace kds::bench
