#pragma once
// A crowd of hosts for tests: `hosts` source addresses on loopback (127.0.0.10
// and up), each holding one silent connection to a listener and opening a new
// one the moment the station cuts it, for as long as the crowd lives.
#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include <cstddef>
#include <memory>
#include <vector>

namespace kds::test {

class SilentCrowd {
public:
    SilentCrowd(quint16 port, std::size_t hosts, int firstHost = 10) : _port(port), _firstHost(firstHost), _sockets(hosts) {
        for (std::size_t i = 0; i < hosts; ++i) open(i);
    }
    // Sockets closed by their destructor say so: no coming back from that.
    ~SilentCrowd() {
        for (auto& socket : _sockets) {
            if (socket) QObject::disconnect(socket.get(), nullptr, &_context, nullptr);
        }
    }
    SilentCrowd(const SilentCrowd&) = delete;
    SilentCrowd& operator=(const SilentCrowd&) = delete;

    // Connections the station cut (or refused) so far.
    std::size_t cuts() const { return _cuts; }

private:
    void open(std::size_t i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(_firstHost + static_cast<int>(i))), 0);
        QObject::connect(socket.get(), &QAbstractSocket::disconnected, &_context, [this, i] { comeBack(i); });
        QObject::connect(socket.get(), &QAbstractSocket::errorOccurred, &_context, [this, i](QAbstractSocket::SocketError) {
            if (_sockets[i] && _sockets[i]->state() == QAbstractSocket::UnconnectedState) comeBack(i);
        });
        socket->connectToHost(QHostAddress::LocalHost, _port);
        _sockets[i] = std::move(socket);
    }
    void comeBack(std::size_t i) {
        if (_reopening.size() <= i) _reopening.resize(_sockets.size(), false);
        if (_reopening[i]) return;
        _reopening[i] = true;
        ++_cuts;
        // Not inside the socket's own signal: the new one replaces it.
        QTimer::singleShot(0, &_context, [this, i] {
            _reopening[i] = false;
            open(i);
        });
    }

    quint16 _port;
    int _firstHost;
    QObject _context;
    std::vector<std::unique_ptr<QTcpSocket>> _sockets;
    std::vector<bool> _reopening;
    std::size_t _cuts = 0;
};

} // namespace kds::test
