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

Task<> syncOffLoop(SyncStages& stages) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        syncStagesNow(stages);
        co_return;
    }
    Completion<> done;
    // The pool keeps its threads, so a round costs no thread start; the
    // application waits for the pool before it ends.
    QThreadPool::globalInstance()->start([done, &stages, application]() mutable {
        std::exception_ptr error;
        try {
            syncStagesNow(stages);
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
    });
    co_await done.result();
}

} // namespace kds
