#pragma once
// Loopback client helpers for the printer emulation tests. Every wait is
// bounded by a watchdog timeout, so a broken server fails a test instead of
// hanging it.
#include <QCoroAbstractSocket>
#include <QCoroIODevice>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <chrono>
#include <memory>

#include "core/async/task.h"
#include "data/datasources/network/star_printer_status.h"
#include "support/wait_until.h"

namespace kds::test {

using namespace std::chrono_literals;

// `from`: the local address to connect from (another loopback address stands
// for another host); any when null.
inline Task<std::unique_ptr<QTcpSocket>> connectTo(quint16 port, QHostAddress from = QHostAddress()) {
    auto socket = std::make_unique<QTcpSocket>();
    if (!from.isNull()) socket->bind(from, 0);
    const bool connected = co_await qCoro(socket.get()).connectToHost(QHostAddress::LocalHost, port,
                                                                     QIODevice::ReadWrite, 5s);
    if (!connected) throw std::runtime_error("cannot connect to the printer");
    co_return socket;
}

// Reads until `count` bytes arrived, the peer closed, or the timeout passed.
inline Task<QByteArray> readBytes(QTcpSocket* socket, qint64 count, std::chrono::milliseconds timeout = 5s) {
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while (out.size() < count) {
        if (socket->bytesAvailable() == 0) {
            const auto left = timeout - std::chrono::milliseconds(clock.elapsed());
            if (left <= 0ms || socket->state() != QAbstractSocket::ConnectedState) break;
            co_await qCoro(socket).waitForReadyRead(left);
            if (socket->bytesAvailable() == 0) continue;
        }
        out += socket->read(count - out.size());
    }
    co_return out;
}

// True once the server closed the connection (within the timeout).
inline Task<bool> waitClosed(QTcpSocket* socket, std::chrono::milliseconds timeout = 5s) {
    QElapsedTimer clock;
    clock.start();
    while (socket->state() != QAbstractSocket::UnconnectedState) {
        const auto left = timeout - std::chrono::milliseconds(clock.elapsed());
        if (left <= 0ms) co_return false;
        // Unread bytes would hold the close back from being noticed.
        socket->readAll();
        co_await qCoro(socket).waitForReadyRead(left);
    }
    co_return true;
}

inline Task<> writeAll(QTcpSocket* socket, QByteArray bytes) {
    socket->write(bytes);
    co_await waitUntil([socket] {
        return socket->bytesToWrite() == 0 || socket->state() != QAbstractSocket::ConnectedState;
    });
}

inline QByteArray asbBytes(int counter, bool etbSeen) {
    QByteArray block(11, '\0');
    block[0] = char(0x23);
    block[1] = char(0x86);
    block[2] = char(etbSeen ? 0x02 : 0x00);
    block[7] = char(StarPrinterStatus::counterBits(counter));
    return block;
}

} // namespace kds::test
