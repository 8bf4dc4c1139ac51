/*
 * Sends each print job over a TCP connection of its own and closes it afterwards. The host and
 * port set by configure are copied when a job starts, so a later change affects only later jobs.
 * Connecting and writing each have a time limit. Standard exceptions on the way become a log line
 * and the result false.
 */
#include "services/printer/printer_connection.h"

#include <QTcpSocket>
#include <QTimer>

#include <exception>
#include <memory>
#include <utility>

#include "core/errors.h"
#include "core/log.h"
#include "data/datasources/network/socket_waits.h"

namespace kds {

void PrinterConnection::configure(std::string host, std::int64_t port) {
    _host = std::move(host);
    _port = port;
}

Task<bool> PrinterConnection::sendAndClose(QByteArray bytes) {
    if (!_host) {
        logLine("PrinterConnection: No host configured");
        co_return false;
    }
    const QString host = QString::fromStdString(*_host);
    const auto port = _port;
    std::string failure;
    auto socket = std::make_unique<QTcpSocket>();
    try {
        // Tested before the cast to 16 bits, which would turn 65537 into port 1.
        if (port < 1 || port > 65535) throw ArgumentError("Invalid printer port " + std::to_string(port));
        // Both limits wake the socket waits below and mark them failed.
        SocketWaker waker;
        bool timedOut = false;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &waker, [&waker, &timedOut] {
            // The flag is set before the wake, so the resumed loop sees it and stops.
            timedOut = true;
            waker.wake();
        });
        limit.start(connectTimeout);
        socket->connectToHost(host, static_cast<quint16>(port));
        // An unconnected state here means that the attempt has failed. Any activity ends a wait,
        // so the state is tested again each time.
        while (socket->state() != QAbstractSocket::ConnectedState && socket->state() != QAbstractSocket::UnconnectedState &&
               !timedOut) {
            SocketActivity activity(socket.get(), &waker);
            co_await activity;
        }
        if (socket->state() != QAbstractSocket::ConnectedState) {
            throw StateError("Cannot connect to " + host.toStdString() + ":" + std::to_string(port) + ": " +
                             (timedOut ? std::string("timed out") : socket->errorString().toStdString()));
        }
        // This only fills the socket's buffer; the loop below waits until it is empty.
        if (socket->write(bytes) != bytes.size()) throw StateError(socket->errorString().toStdString());
        // Starting the timer again replaces the connect limit with a single limit for the whole
        // write.
        limit.start(writeTimeout);
        socket->flush();
        while (socket->bytesToWrite() > 0 && socket->state() == QAbstractSocket::ConnectedState && !timedOut) {
            SocketActivity activity(socket.get(), &waker);
            co_await activity;
        }
        if (timedOut) throw StateError("the printer took no data for " + std::to_string(writeTimeout.count() / 1000) + " s");
        // The loop also ends when the connection drops, and bytes still waiting then mean an
        // incomplete job.
        if (socket->bytesToWrite() > 0) throw StateError(socket->errorString().toStdString());
        // Every byte has left; the close needs no wait of its own.
        socket->disconnectFromHost();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    socket->abort();
    socket.reset();
    if (!failure.empty()) {
        logLine("PrinterConnection: Print failed: " + failure);
        co_return false;
    }
    logLine("PrinterConnection: Print job sent successfully");
    co_return true;
}

} // namespace kds
