#include "core/async/off_loop.h"

#include "core/log.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <coroutine>
#include <exception>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace kds {

namespace {
// What one piece of work hands back. The worker writes `error` before it
// hands the outcome over (a queued call, or the thread's end seen by a
// join); the rest is the loop's. Dropping it never resumes anything: only
// a delivery does, on the loop.
struct Outcome {
    std::exception_ptr error;
    bool delivered = false;
    std::coroutine_handle<> waiter;
};

void deliver(Outcome& outcome) {
    if (outcome.delivered) return;
    outcome.delivered = true;
    if (const auto waiter = std::exchange(outcome.waiter, {})) waiter.resume();
}

class OutcomeAwaiter {
public:
    explicit OutcomeAwaiter(std::shared_ptr<Outcome> outcome) : _outcome(std::move(outcome)) {}
    bool await_ready() const noexcept { return _outcome->delivered; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { _outcome->waiter = waiter; }
    void await_resume() const {
        if (_outcome->error) std::rethrow_exception(_outcome->error);
    }

private:
    std::shared_ptr<Outcome> _outcome;
};

// The outcomes of runOnThread not yet delivered, by the thread variable that
// runs their work, oldest first (an earlier thread there is joined before
// the next starts, its outcome maybe still queued). The loop's only.
using ThreadOutcomes = std::map<const std::thread*, std::vector<std::shared_ptr<Outcome>>>;
ThreadOutcomes& threadOutcomes() {
    static ThreadOutcomes outcomes;
    return outcomes;
}

void forgetThreadOutcome(const std::thread* thread, const Outcome& outcome) {
    auto& outcomes = threadOutcomes();
    const auto found = outcomes.find(thread);
    if (found == outcomes.end()) return;
    std::erase_if(found->second, [&](const auto& kept) { return kept.get() == &outcome; });
    if (found->second.empty()) outcomes.erase(found);
}

// What a worker runs: `work`, then its outcome handed to the event loop.
std::function<void()> reportingToLoop(std::shared_ptr<Outcome> outcome, std::function<void()> work,
                                      QCoreApplication* application, const std::thread* thread) {
    return [outcome = std::move(outcome), work = std::move(work), application, thread]() mutable {
        try {
            work();
        } catch (...) {
            outcome->error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            application,
            [outcome = std::move(outcome), thread] {
                if (thread) forgetThreadOutcome(thread, *outcome);
                deliver(*outcome);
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
    auto outcome = std::make_shared<Outcome>();
    OutcomeAwaiter waiting(outcome);
    // The pool keeps its threads, so a step costs no thread start; the
    // application waits for the pool before it ends.
    QThreadPool::globalInstance()->start(reportingToLoop(std::move(outcome), std::move(work), application, nullptr));
    co_await waiting;
}

void runOffLoopDetached(std::function<void()> work, const char* label) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        try {
            work();
        } catch (...) {
            logError(std::string(label) + ": " + detail::describeException(std::current_exception()));
        }
        return;
    }
    QThreadPool::globalInstance()->start([work = std::move(work), label, application] {
        try {
            work();
        } catch (...) {
            // The line is written on the loop, like every other.
            std::string line = std::string(label) + ": " + detail::describeException(std::current_exception());
            QMetaObject::invokeMethod(application, [line = std::move(line)] { logError(line); }, Qt::QueuedConnection);
        }
    });
}

Task<> runOnThread(std::thread& thread, std::function<void()> work) {
    QCoreApplication* application = QCoreApplication::instance();
    // A plain join: delivering the earlier outcome here would resume its
    // chain inside this call, which may well be that chain's next step.
    if (thread.joinable()) thread.join();
    if (!application) {
        work();
        co_return;
    }
    auto outcome = std::make_shared<Outcome>();
    OutcomeAwaiter waiting(outcome);
    std::shared_ptr<Outcome> kept = outcome;
    thread = std::thread(reportingToLoop(std::move(outcome), std::move(work), application, &thread));
    // Only once the thread runs: a start that threw has nothing to hand over.
    // Its queued call comes on this loop, so after this in any case.
    threadOutcomes()[&thread].push_back(std::move(kept));
    co_await waiting;
}

void joinOffLoopThread(std::thread& thread) {
    if (thread.joinable()) thread.join();
    auto& outcomes = threadOutcomes();
    const auto found = outcomes.find(&thread);
    if (found == outcomes.end()) return;
    // Every thread behind them has ended, so their outcomes are written; the
    // queued calls that still carry them then find them delivered.
    const std::vector<std::shared_ptr<Outcome>> due = std::move(found->second);
    outcomes.erase(found);
    for (const auto& outcome : due) deliver(*outcome);
}

} // namespace kds
