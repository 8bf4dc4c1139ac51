#include "core/async/off_loop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <exception>

#include "core/async/completion.h"

namespace kds {

namespace {
// What a worker runs: `work`, then its outcome handed to the event loop.
std::function<void()> reportingToLoop(Completion<> done, std::function<void()> work, QCoreApplication* application) {
    return [done, work = std::move(work), application]() mutable {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            application,
            [done, error]() mutable {
                if (error) done.fail(error);
                else done.complete();
            },
            Qt::QueuedConnection);
    };
}
} // namespace

Task<> runOffLoop(std::function<void()> work) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        work();
        co_return;
    }
    Completion<> done;
    // The pool keeps its threads, so a step costs no thread start; the
    // application waits for the pool before it ends.
    QThreadPool::globalInstance()->start(reportingToLoop(done, std::move(work), application));
    co_await done.result();
}

Task<> runOnThread(std::thread& thread, std::function<void()> work) {
    QCoreApplication* application = QCoreApplication::instance();
    if (thread.joinable()) thread.join();
    if (!application) {
        work();
        co_return;
    }
    Completion<> done;
    thread = std::thread(reportingToLoop(done, std::move(work), application));
    co_await done.result();
}

} // namespace kds
