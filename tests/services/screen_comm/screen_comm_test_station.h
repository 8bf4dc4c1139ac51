#pragma once
// A scripted peer station on loopback for the station link tests: it accepts
// connections on 127.0.0.1 (port 0) and hands every received line, with the
// index of its connection, to the script, which may answer on the socket.
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kds::test {

class ScriptedStation {
public:
    using Script = std::function<void(int connection, QTcpSocket* socket, const nlohmann::ordered_json& line)>;

    explicit ScriptedStation(Script script) : _script(std::move(script)) {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                const int index = connections++;
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket, index, buffer] {
                    *buffer += socket->readAll();
                    qsizetype end;
                    while ((end = buffer->indexOf('\n')) >= 0) {
                        const QByteArray line = buffer->left(end);
                        buffer->remove(0, end + 1);
                        const auto json = nlohmann::ordered_json::parse(line.toStdString(), nullptr, false);
                        lines.push_back(json);
                        if (_script) _script(index, socket, json);
                    }
                });
            }
        });
    }

    quint16 port() const { return _server.serverPort(); }

    // The acknowledgement of a received command, as a station sends it.
    static QByteArray ackFor(const nlohmann::ordered_json& command) {
        nlohmann::ordered_json ack{{"type", "SCREEN_COMM_ACK"},
                                   {"version", "1.0"},
                                   {"timestamp", 1},
                                   {"source_id", "PEER"},
                                   {"payload", {{"message_id", command.value("message_id", "")}}}};
        return QByteArray::fromStdString(ack.dump()) + '\n';
    }
    static void ackLater(QTcpSocket* socket, const nlohmann::ordered_json& command, int delayMs) {
        const QByteArray ack = ackFor(command);
        QTimer::singleShot(delayMs, socket, [socket, ack] { socket->write(ack); });
    }

    int connections = 0;
    std::vector<nlohmann::ordered_json> lines;

private:
    Script _script;
    QTcpServer _server;
};

} // namespace kds::test
