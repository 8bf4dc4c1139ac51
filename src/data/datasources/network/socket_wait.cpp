/*
 * Turns socket signals and timers into coroutine waits. Connecting and writing share one pattern:
 * check the socket's state, suspend on a SocketProgress, then check again, since a wake only says
 * that something happened. A deadline and its waits meet in a shared State, which holds the
 * expired flag and the hook that wakes the suspended wait.
 */
#include "data/datasources/network/socket_wait.h"

#include <QObject>
#include <QTimer>

#include "core/async/completion.h"

#include <coroutine>
#include <utility>
#include <vector>

namespace kds {

SocketDeadline::SocketDeadline(Scheduler& scheduler, std::chrono::milliseconds limit)
    : _state(std::make_shared<State>()) {
    // Weak, so a timer firing after the deadline and its waits are gone finds nothing to do.
    const std::weak_ptr<State> weak = _state;
    _timer = scheduler.after(limit, [weak] {
        const auto state = weak.lock();
        if (!state) return;
        // Set before the wake, so the resumed wait reads false. The hook is moved out first and so
        // runs at most once.
        state->expired = true;
        if (auto wake = std::exchange(state->onExpired, {})) wake();
    });
}

Task<> nextLoopTurn() {
    Completion<> done;
    QTimer::singleShot(0, [done]() mutable { done.complete(); });
    co_await done.result();
}

Task<> waitFor(Scheduler& scheduler, std::chrono::milliseconds delay) {
    Completion<> done;
    // Resumed from the event loop, not from inside the timer's callback: the
    // timer handle dies with this frame.
    auto timer = scheduler.after(delay, [done]() mutable { QTimer::singleShot(0, [done]() mutable { done.complete(); }); });
    co_await done.result();
}

SocketProgress::SocketProgress(QAbstractSocket* socket, const SocketDeadline& deadline)
    : _deadline(deadline.state()), _waker(std::make_shared<SocketWaker>()), _activity(socket, _waker.get()) {}

// This State has no timer behind it: it does not expire, and the await gives true on any progress.
SocketProgress::SocketProgress(QAbstractSocket* socket)
    : _deadline(std::make_shared<SocketDeadline::State>()), _waker(std::make_shared<SocketWaker>()),
      _activity(socket, _waker.get()) {}

void SocketProgress::await_suspend(std::coroutine_handle<> handle) {
    _activity.await_suspend(handle);
    // Weak: the deadline never keeps the waker alive.
    const std::weak_ptr<SocketWaker> weak = _waker;
    // The State has one hook, so this replaces that of an earlier wait on the same deadline.
    _deadline->onExpired = [weak] {
        if (const auto waker = weak.lock()) waker->wake();
    };
}

Task<bool> connectSocket(QAbstractSocket* socket, const QString& host, quint16 port, const SocketDeadline& deadline,
                         QString& error) {
    socket->connectToHost(host, port);
    while (socket->state() != QAbstractSocket::ConnectedState) {
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            error = socket->errorString();
            co_return false;
        }
        SocketProgress activity(socket, deadline);
        // Leaves the loop without failing yet: a connection made just as the deadline passed still
        // counts as success below.
        if (!co_await activity) break;
    }
    if (socket->state() == QAbstractSocket::ConnectedState) co_return true;
    error = QStringLiteral("Connection timed out");
    socket->abort();
    co_return false;
}

Task<bool> writeAll(QAbstractSocket* socket, const QByteArray& bytes, const SocketDeadline& deadline, QString& error) {
    if (socket->write(bytes) != bytes.size()) {
        error = socket->errorString();
        co_return false;
    }
    // Sends what the system takes now; the loop waits for the rest to leave Qt's buffer, which
    // does not mean the peer has received it.
    socket->flush();
    while (socket->bytesToWrite() > 0) {
        if (socket->state() != QAbstractSocket::ConnectedState) {
            error = QStringLiteral("Connection closed");
            co_return false;
        }
        SocketProgress activity(socket, deadline);
        if (!co_await activity) {
            error = QStringLiteral("Write timed out");
            co_return false;
        }
    }
    co_return true;
}

} // namespace kds
