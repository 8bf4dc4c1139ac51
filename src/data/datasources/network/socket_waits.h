#pragma once
// Waiting on a socket from a coroutine, built on Qt's plain signals. (QCoro
// 0.8's waitForBytesWritten crashed when the peer sent data during the wait.)
// Every wait resumes from the event loop, never inside the socket's signal,
// and ends on any progress: bytes to read, bytes written, a state change (the
// peer closed, an error, an abort), the socket's destruction, or a wake-up of
// the optional SocketWaker (a deadline).
#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>

#include <coroutine>
#include <memory>
#include <vector>

#include "core/async/task.h"

namespace kds {

// Ends the current wait of the SocketActivity it is given to.
class SocketWaker : public QObject {
    Q_OBJECT
public:
    void wake() { emit woken(); }
signals:
    void woken();
};

class SocketActivity {
public:
    explicit SocketActivity(QAbstractSocket* socket, SocketWaker* waker = nullptr)
        : _socket(socket), _waker(waker), _state(std::make_shared<State>()) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept {}

private:
    // Shared by copies of the awaiter (the task may copy it before suspending).
    struct State {
        std::coroutine_handle<> handle;
        std::vector<QMetaObject::Connection> connections;
        ~State() { disconnectAll(); }
        void disconnectAll();
        void wake();
    };

    QAbstractSocket* _socket;
    SocketWaker* _waker;
    std::shared_ptr<State> _state;
};

// The next received chunk (at most `maxBytes`); empty once the peer closed or
// the connection was dropped, or when `waker` woke the wait with nothing read.
// Bytes that arrived before a close are still given.
Task<QByteArray> nextSocketChunk(QAbstractSocket* socket, qint64 maxBytes, SocketWaker* waker = nullptr,
                                 const bool* stop = nullptr);
// Waits until every queued byte has left the socket (for TLS, the encrypted
// bytes too), or the peer is gone.
Task<> flushSocket(QAbstractSocket* socket);

} // namespace kds
