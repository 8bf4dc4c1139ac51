// Work run off the event loop: its outcome comes back on the loop, and an
// outcome dropped before the loop takes it (as when the application goes)
// fails the waiting task instead of leaving its chain suspended for ever.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QThreadPool>

#include <stdexcept>
#include <string>
#include <thread>

#include "core/async/off_loop.h"
#include "core/errors.h"
#include "support/run_task.h"

namespace kds {
namespace {

using test::runTask;

struct Watch {
    bool ended = false;
    bool onLoop = false;
    std::string error;
};

// Awaits `step` and notes how it ended; `ended` is set as its frame's locals go.
Task<> watched(Task<> step, Watch& watch) {
    struct EndMark {
        Watch& watch;
        ~EndMark() { watch.ended = true; }
    } mark{watch};
    try {
        co_await std::move(step);
    } catch (const std::exception& error) {
        watch.error = error.what();
    }
    watch.onLoop = QThread::currentThread() == QCoreApplication::instance()->thread();
}

TEST(OffLoop, TheOutcomeComesBackOnTheLoopWithWhatTheWorkThrew) {
    std::thread thread;
    const struct {
        const char* name;
        bool throws;
    } cases[] = {{"done", false}, {"threw", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto work = [&c] {
            if (c.throws) throw StateError("disk gone");
        };
        for (bool pool : {false, true}) {
            Watch watch;
            runTask(watched(pool ? runOffLoop(work) : runOnThread(thread, work), watch));
            EXPECT_TRUE(watch.ended);
            EXPECT_TRUE(watch.onLoop);
            EXPECT_EQ(watch.error, c.throws ? "disk gone" : "");
        }
    }
    thread.join();
}

TEST(OffLoop, AnOutcomeDroppedBeforeTheLoopTakesItFailsTheWaiterOnTheLoop) {
    for (bool pool : {false, true}) {
        SCOPED_TRACE(pool ? "pool" : "thread");
        std::thread thread;
        Watch watch;
        auto running = watched(pool ? runOffLoop([] {}) : runOnThread(thread, [] {}), watch);
        // The worker has handed its outcome to the loop once it is done.
        if (pool) QThreadPool::globalInstance()->waitForDone();
        else thread.join();
        ASSERT_FALSE(watch.ended);
        QCoreApplication::removePostedEvents(nullptr, QEvent::MetaCall);
        EXPECT_TRUE(watch.ended);
        EXPECT_TRUE(watch.onLoop);
        EXPECT_EQ(watch.error, "Completion handle dropped");
    }
}

} // namespace
} // namespace kds
