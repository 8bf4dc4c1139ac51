// Work run off the event loop: its outcome comes back on the loop with what
// the work threw, and an owner that joins its thread hands over an outcome
// the loop has not taken yet, so the waiting chain ends even when the loop
// never takes it (as at exit), and it ends only once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTest>
#include <QThread>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/async/off_loop.h"
#include "core/errors.h"
#include "support/log_capture.h"
#include "support/run_task.h"

namespace kds {
namespace {

using test::drainEvents;
using test::runTask;

struct Watch {
    int ended = 0;
    int resumed = 0;
    bool onLoop = false;
    std::string error;
};

// Awaits `step` and notes how it ended; `ended` counts its frame's locals going.
Task<> watched(Task<> step, Watch& watch) {
    struct EndMark {
        Watch& watch;
        ~EndMark() { ++watch.ended; }
    } mark{watch};
    try {
        co_await std::move(step);
    } catch (const std::exception& error) {
        watch.error = error.what();
    }
    ++watch.resumed;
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
            EXPECT_EQ(watch.ended, 1);
            EXPECT_TRUE(watch.onLoop);
            EXPECT_EQ(watch.error, c.throws ? "disk gone" : "");
        }
    }
    joinOffLoopThread(thread);
}

TEST(OffLoop, AJoiningOwnerHandsOverTheOutcomesTheLoopHasNotTaken) {
    const struct {
        const char* name;
        bool throws;
        bool dropQueued; // the loop never takes the queued outcomes, as at exit
        int runs;        // on the same thread variable, the earlier outcome still queued
    } cases[] = {{"dropped", false, true, 1},
                 {"dropped, threw", true, true, 1},
                 {"taken later", false, false, 1},
                 {"two on one thread, dropped", false, true, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::thread thread;
        std::vector<Watch> watches(static_cast<std::size_t>(c.runs));
        std::vector<Task<>> running;
        for (auto& watch : watches)
            running.push_back(watched(runOnThread(thread,
                                                  [&c] {
                                                      if (c.throws) throw StateError("disk gone");
                                                  }),
                                      watch));
        // Not delivered while the loop does not run, whether the work is done or not.
        for (const auto& watch : watches) EXPECT_EQ(watch.ended, 0);
        joinOffLoopThread(thread);
        for (const auto& watch : watches) {
            EXPECT_EQ(watch.ended, 1) << "the chain's locals are gone";
            EXPECT_EQ(watch.resumed, 1);
            EXPECT_TRUE(watch.onLoop);
            EXPECT_EQ(watch.error, c.throws ? "disk gone" : "");
        }
        if (c.dropQueued) QCoreApplication::removePostedEvents(nullptr, QEvent::MetaCall);
        else drainEvents();
        for (const auto& watch : watches) {
            EXPECT_EQ(watch.resumed, 1) << "resumed once";
            EXPECT_EQ(watch.ended, 1);
        }
    }
}

TEST(OffLoop, AJoinAfterTheLoopTookTheOutcomeResumesNothing) {
    std::thread thread;
    Watch watch;
    runTask(watched(runOnThread(thread, [] {}), watch));
    ASSERT_EQ(watch.resumed, 1);
    joinOffLoopThread(thread);
    joinOffLoopThread(thread);
    EXPECT_EQ(watch.resumed, 1);
    EXPECT_FALSE(thread.joinable());
}

// Work nobody waits on runs on a pool thread and leaves no chain behind; what
// it throws is one line under its label.
TEST(OffLoop, DetachedWorkRunsOffTheLoopAndLogsWhatItThrew) {
    kds::test::LogCapture log;
    std::atomic<bool> ranOffLoop = false;
    std::atomic<int> done = 0;
    const std::thread::id loop = std::this_thread::get_id();
    runOffLoopDetached([&] {
        ranOffLoop = std::this_thread::get_id() != loop;
        ++done;
    }, "first");
    runOffLoopDetached([&] {
        ++done;
        throw StateError("disk gone");
    }, "second");
    ASSERT_TRUE(QTest::qWaitFor([&] { return done == 2 && !log.errors().empty(); }, 10000));
    EXPECT_TRUE(ranOffLoop);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"second: disk gone"});
}

} // namespace
} // namespace kds
