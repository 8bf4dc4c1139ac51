/*
 * Suspends a coroutine until its socket shows progress. await_suspend stores the handle and ties
 * several signals to one wake; the first to fire drops all the connections and queues the resume.
 * A wake does not say what happened, so the callers loop and test the socket again.
 */
#include "data/datasources/network/socket_waits.h"

#include <QSslSocket>
#include <QTimer>

#include <utility>

namespace kds {

void SocketActivity::State::disconnectAll() {
    for (const auto& connection : connections) QObject::disconnect(connection);
    connections.clear();
}

void SocketActivity::State::wake() {
    if (!handle) return;
    disconnectAll();
    // The handle is emptied before the resume is queued, so a second wake returns early and the
    // coroutine is not resumed twice.
    const auto waiting = std::exchange(handle, {});
    QTimer::singleShot(0, [waiting] { waiting.resume(); });
}

void SocketActivity::await_suspend(std::coroutine_handle<> handle) {
    _state->handle = handle;
    // Weak: the connections never keep the waiting state alive.
    const std::weak_ptr<State> weak = _state;
    const auto wake = [weak] {
        if (const auto state = weak.lock()) state->wake();
    };
    _state->connections = {
        QObject::connect(_socket, &QIODevice::readyRead, wake),
        QObject::connect(_socket, &QIODevice::bytesWritten, wake),
        QObject::connect(_socket, &QAbstractSocket::stateChanged, wake),
        QObject::connect(_socket, &QAbstractSocket::errorOccurred, wake),
        QObject::connect(_socket, &QObject::destroyed, wake),
    };
    if (auto* tls = qobject_cast<QSslSocket*>(_socket)) {
        _state->connections.push_back(QObject::connect(tls, &QSslSocket::encryptedBytesWritten, wake));
    }
    if (_waker) _state->connections.push_back(QObject::connect(_waker, &SocketWaker::woken, wake));
}

Task<QByteArray> nextSocketChunk(QAbstractSocket* socket, qint64 maxBytes, SocketWaker* waker, const bool* stop) {
    while (socket->bytesAvailable() == 0) {
        // A wake alone does not end the loop: while the socket is connected and *stop is false it
        // waits again, so *stop must be set before the waker is woken.
        if (socket->state() != QAbstractSocket::ConnectedState || (stop && *stop)) co_return QByteArray();
        SocketActivity activity(socket, waker);
        co_await activity;
    }
    co_return socket->read(maxBytes);
}

namespace {
qint64 unsentBytes(QAbstractSocket* socket) {
    qint64 unsent = socket->bytesToWrite();
    // With 0 plain bytes and 300 encrypted bytes left, the result is 300, so flushSocket keeps
    // waiting.
    if (auto* tls = qobject_cast<QSslSocket*>(socket)) unsent += tls->encryptedBytesToWrite();
    return unsent;
}
} // namespace

Task<> flushSocket(QAbstractSocket* socket) {
    socket->flush();
    while (unsentBytes(socket) > 0 && socket->state() == QAbstractSocket::ConnectedState) {
        SocketActivity activity(socket);
        co_await activity;
    }
}

} // namespace kds
