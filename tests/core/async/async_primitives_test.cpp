/*
 * Exercises the coroutine building blocks on a running Qt event loop: streams that deliver later,
 * completions that settle once, a queue that runs jobs one after another, and detached tasks whose
 * errors end up in the log. The tests start work first, then turn the loop through drainEvents or
 * runTask and compare what was recorded. Anything captured by reference must outlive that turn,
 * since callbacks and coroutine frames run on after the statement that created them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/async/completion.h"
#include "core/async/serial_queue.h"
#include "core/async/stream.h"
#include "core/async/task.h"
#include "core/errors.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QCoroTimer>
#include <QTimer>

using namespace kds;
using kds::test::drainEvents;
using kds::test::runTask;

namespace {
// Suspends the caller until a zero-length timer fires, which needs a turn of the event loop. The
// timer lives in the coroutine frame, so it survives the suspension.
Task<> yieldToLoop() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}
} // namespace

TEST(Stream, DeliversAfterTheEmittingStepInEmissionOrderAcrossStreams) {
    Stream<int> numbers;
    Stream<std::string> words;
    std::vector<std::string> seen;
    auto a = numbers.listen([&](const int& n) { seen.push_back("n" + std::to_string(n)); });
    auto b = words.listen([&](const std::string& w) { seen.push_back("w" + w); });

    // Interleaving the two streams shows that they share one delivery order: a queue per stream
    // could give n1, n2, wx instead.
    numbers.add(1);
    words.add("x");
    numbers.add(2);
    EXPECT_TRUE(seen.empty()) << "a listener must never run inside the emitting step";
    drainEvents();
    EXPECT_EQ(seen, (std::vector<std::string>{"n1", "wx", "n2"}));
}

TEST(Stream, KnowsItsListenersAndStopsDeliveringAfterCancel) {
    Stream<int> numbers;
    EXPECT_FALSE(numbers.hasListener());
    int count = 0;
    {
        // The handle's scope is the subscription's life: leaving the block destroys it, so the 2,
        // emitted but not yet delivered, is dropped.
        auto sub = numbers.listen([&](const int&) { ++count; });
        EXPECT_TRUE(numbers.hasListener());
        numbers.add(1);
        drainEvents();
        numbers.add(2);
    } // cancelled before the second delivery
    drainEvents();
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(numbers.hasListener());
}

TEST(Stream, SubscriptionMayOutliveTheStream) {
    Subscription sub;
    {
        Stream<int> numbers;
        sub = numbers.listen([](const int&) {});
        numbers.add(3);
    }
    drainEvents();
    sub.cancel(); // must not touch the destroyed stream
    SUCCEED();
}

TEST(Completion, FirstOutcomeWinsLaterCallsAreIgnored) {
    Completion<int> handle;
    EXPECT_TRUE(handle.complete(4));
    EXPECT_FALSE(handle.complete(5));
    EXPECT_FALSE(handle.failWith(StateError("late")));
    // The outcome was set before anyone waited, so it has to be kept for a later await. Passing
    // the handle as a parameter copies it into the coroutine frame, whereas a capture would live
    // in the temporary lambda.
    EXPECT_EQ(runTask([](Completion<int> h) -> Task<int> { co_return co_await h.result(); }(handle)), 4);

    Completion<> failed;
    EXPECT_TRUE(failed.failWith(StateError("Order not found")));
    EXPECT_FALSE(failed.complete());
    EXPECT_THROW(runTask([](Completion<> h) -> Task<> { co_await h.result(); }(failed)), StateError);
}

TEST(Completion, WaiterResumesWhenCompletedLaterAndFailsWhenHandleIsDropped) {
    Completion<bool> handle;
    auto waiter = [](Completion<bool>::Awaiter awaiter) -> Task<bool> { co_return co_await awaiter; };
    auto pending = waiter(handle.result());
    QTimer::singleShot(0, [&] { handle.complete(true); });
    EXPECT_TRUE(runTask(std::move(pending)));

    std::optional<Completion<bool>> dropped{Completion<bool>{}};
    // The coroutine gets only the awaiter, not a handle, so the reset below removes the last
    // handle and the wait must end in an error instead of hanging.
    auto orphan = waiter(dropped->result());
    QTimer::singleShot(0, [&] { dropped.reset(); });
    EXPECT_THROW(runTask(std::move(orphan)), StateError);
}

TEST(SerialQueue, RunsOneAtATimeInOrderAndAFailureDoesNotStopTheRest) {
    SerialQueue queue;
    std::vector<std::string> trace;
    auto job = [&](std::string name, bool fail) {
        // The job reads name and fail after it has suspended, and a coroutine lambda's captures
        // stay in the lambda object, so the queue has to keep the callable alive until the job
        // ends.
        return [&trace, name, fail]() -> Task<int> {
            trace.push_back(name + " start");
            co_await yieldToLoop(); // another job would interleave here without the queue
            trace.push_back(name + " end");
            if (fail) throw StateError(name + " failed");
            co_return static_cast<int>(name.size());
        };
    };
    auto first = queue.run(job("a", false));
    auto second = queue.run(job("bb", true));
    auto third = queue.run(job("ccc", false));
    EXPECT_EQ(runTask(std::move(first)), 1);
    EXPECT_THROW(runTask(std::move(second)), StateError);
    EXPECT_EQ(runTask(std::move(third)), 3);
    EXPECT_EQ(trace, (std::vector<std::string>{"a start", "a end", "bb start", "bb end", "ccc start", "ccc end"}));
    EXPECT_FALSE(queue.isBusy());
}

TEST(SerialQueue, ManyQuickJobsDoNotDeepenTheStack) {
    SerialQueue queue;
    int done = 0;
    std::vector<Task<>> tasks;
    // If each finished job started the next from inside its own call, 20000 jobs would nest that
    // deep and could overflow the stack.
    for (int i = 0; i < 20000; ++i) tasks.push_back(queue.run([&]() -> Task<> { ++done; co_return; }));
    runTask([](std::vector<Task<>> all) -> Task<> {
        for (auto& t : all) co_await std::move(t);
    }(std::move(tasks)));
    EXPECT_EQ(done, 20000);
}

TEST(StartDetached, LogsAnEscapingErrorAsOneLine) {
    test::LogCapture log;
    // The lambda captures nothing, so its coroutine can go on after the temporary lambda is gone
    // at the end of this statement.
    startDetached([]() -> Task<> {
        co_await yieldToLoop();
        throw StateError("Printer already started");
    }(), "Clover printer: start failed");
    drainEvents();
    runTask(yieldToLoop());
    log.stop();
    EXPECT_EQ(log.marked("E ", "O "), (std::vector<std::string>{"E Clover printer: start failed: Printer already started"}));
}
