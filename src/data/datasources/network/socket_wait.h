#pragma once
// Waiting on a Qt socket from a coroutine, with a time limit on the injected
// scheduler.
//
// A SocketDeadline is one time limit, started when it is made; any number of
// waits can run against it. Awaiting a SocketProgress suspends until the socket
// shows any progress (bytes to read, bytes written, a state change, an error,
// its destruction) or the deadline passes: a SocketActivity (socket_waits.h)
// whose waker the deadline wakes, so it is resumed from the event loop, never
// inside the socket's signal.
#include <QAbstractSocket>
#include <QByteArray>
#include <QString>

#include <chrono>
#include <coroutine>
#include <vector>
#include <functional>
#include <memory>

#include "core/async/task.h"
#include "core/time/clock.h"
#include "data/datasources/network/socket_waits.h"

namespace kds {

class SocketDeadline {
public:
    SocketDeadline(Scheduler& scheduler, std::chrono::milliseconds limit);
    SocketDeadline(const SocketDeadline&) = delete;
    SocketDeadline& operator=(const SocketDeadline&) = delete;
    bool expired() const { return _state->expired; }

    struct State {
        bool expired = false;
        std::function<void()> onExpired;
    };
    const std::shared_ptr<State>& state() const { return _state; }

private:
    std::shared_ptr<State> _state;
    std::unique_ptr<TimerHandle> _timer;
};

// A SocketActivity with a SocketDeadline: co_await SocketProgress(socket, deadline) gives false when the deadline
// passed (also when it had passed already). Copies share one waiting state.
class SocketProgress {
public:
    SocketProgress(QAbstractSocket* socket, const SocketDeadline& deadline);
    // Without a time limit.
    explicit SocketProgress(QAbstractSocket* socket);
    bool await_ready() const noexcept { return _deadline->expired; }
    void await_suspend(std::coroutine_handle<> handle);
    bool await_resume() const noexcept { return !_deadline->expired; }

private:
    std::shared_ptr<SocketDeadline::State> _deadline;
    // The deadline wakes the socket wait through this waker.
    std::shared_ptr<SocketWaker> _waker;
    SocketActivity _activity;
};

// Connects to host:port; true once connected, false on error or when the
// deadline passed (the socket is then aborted). `error` receives the reason.
Task<bool> connectSocket(QAbstractSocket* socket, const QString& host, quint16 port, const SocketDeadline& deadline,
                         QString& error);

// Writes everything and waits until it left the socket; false on a write
// error, a closed connection or when the deadline passed.
Task<bool> writeAll(QAbstractSocket* socket, const QByteArray& bytes, const SocketDeadline& deadline, QString& error);

// Completes in a later turn of the event loop (after events already posted).
Task<> nextLoopTurn();

// Completes after `delay` on the scheduler (resumed from the event loop).
Task<> waitFor(Scheduler& scheduler, std::chrono::milliseconds delay);

} // namespace kds
