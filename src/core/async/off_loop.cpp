#include "core/async/off_loop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <exception>

#include "core/async/completion.h"

namespace kds {

namespace {
// Where workers hand their outcomes to the event loop: a child of the
// application, so that outcomes still undelivered when the application goes
// are dropped with it (outside Qt's own teardown of the event queue), which
// fails their waiters instead of leaving them suspended for ever.
QObject* outcomeReceiver(QCoreApplication* application) {
    static QPointer<QObject> receiver;
    if (!receiver || receiver->parent() != application) receiver = new QObject(application);
    return receiver;
}

// What a worker runs: `work`, then its outcome handed to the event loop. The
// handle goes with the outcome, so its last copy never ends off the loop.
std::function<void()> reportingToLoop(Completion<> done, std::function<void()> work, QObject* receiver) {
    return [done = std::move(done), work = std::move(work), receiver]() mutable {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            receiver,
            [done = std::move(done), error]() mutable {
                if (error) done.fail(error);
                else done.complete();
            },
            Qt::QueuedConnection);
    };
}

// Hands a new handle to `start` and keeps only the waiting side: a frame
// that held the handle itself would wait for ever once its outcome is dropped.
template <typename Start>
Completion<>::Awaiter handedOff(Start&& start) {
    Completion<> done;
    Completion<>::Awaiter waiting = done.result();
    start(std::move(done));
    return waiting;
}
} // namespace

Task<> runOffLoop(std::function<void()> work) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        work();
        co_return;
    }
    QObject* receiver = outcomeReceiver(application);
    // The pool keeps its threads, so a step costs no thread start; the
    // application waits for the pool before it ends.
    auto waiting = handedOff([&](Completion<> done) {
        QThreadPool::globalInstance()->start(reportingToLoop(std::move(done), std::move(work), receiver));
    });
    co_await waiting;
}

Task<> runOnThread(std::thread& thread, std::function<void()> work) {
    QCoreApplication* application = QCoreApplication::instance();
    if (thread.joinable()) thread.join();
    if (!application) {
        work();
        co_return;
    }
    QObject* receiver = outcomeReceiver(application);
    auto waiting = handedOff([&](Completion<> done) {
        thread = std::thread(reportingToLoop(std::move(done), std::move(work), receiver));
    });
    co_await waiting;
}

} // namespace kds
