#include "data/datasources/local/sync_off_loop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <exception>
#include <system_error>

#include "core/async/completion.h"

namespace kds {

void syncStagesNow(SyncStages& stages) {
    for (auto& stage : stages) {
        if (stage.size() > 1)
            for (auto& target : stage) target.startWriteback();
        for (auto& target : stage) {
            if (const int error = target.sync()) box::throwIoError(error, "Could not sync", target.path());
        }
    }
}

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

Task<> syncOffLoop(SyncStages& stages) {
    // The stages stay the caller's and outlive this wait. Named, not a
    // temporary of the co_await expression: g++ 12 destroys such temporaries twice.
    auto running = runOffLoop([&stages] { syncStagesNow(stages); });
    co_await std::move(running);
}

} // namespace kds
