#include "core/async/serial_queue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace kds {

void SerialQueue::_handOver() {
    if (_waiters.empty()) {
        _busy = false;
        return;
    }
    // Stays busy: the turn passes straight to the next waiter, nobody can barge in.
    auto next = _waiters.front();
    _waiters.pop_front();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}

} // namespace kds
