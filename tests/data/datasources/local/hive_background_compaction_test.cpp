// A background compaction of a data box leaves the replaced data file open
// until it is emptied: freeing its blocks makes the disk discard them, which
// the syncs of printed tickets would wait behind. With a scheduler, that
// waits while the compaction gate is shut, for a bounded number of files.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "core/time/fake_clock.h"
#include "data/datasources/local/box/box_format.h"
#include "data/datasources/local/hive_database.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

using namespace kds;
using kds::test::runTask;
using Json = nlohmann::ordered_json;

namespace {

// Open descriptors of this process on a replaced (unlinked) "orders" data file.
int replacedOrderFilesOpen() {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code ignored;
        const auto target = std::filesystem::read_symlink(entry.path(), ignored).string();
        if (target.ends_with("/orders.hive (deleted)")) ++count;
    }
    return count;
}

class HiveBackgroundCompactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = std::make_unique<HiveDatabase>(dir.path(), clock);
        runTask(db->init());
    }
    // Overwrites one order until the box's own bound starts a compaction
    // with the gate shut, then waits until that compaction has finished.
    void compactOnce() {
        auto& orders = db->box(kOrdersBox);
        for (int i = 0; i < 1000 && !std::filesystem::exists(orders.compactionPath()); ++i)
            runTask(db->saveOrder("A", Json{{"id", "A"}, {"n", ++written}}));
        ASSERT_TRUE(std::filesystem::exists(orders.compactionPath())) << "a compaction under way";
        EXPECT_GT(orders.obsoleteCount(), box::kCompactionHeldMaxObsolete) << "held while the gate is shut";
        // The copy's sync is a real one: on a busy disk it may take seconds.
        ASSERT_TRUE(settles([&] { return !std::filesystem::exists(orders.compactionPath()); })) << "the compaction finished";
        ASSERT_LT(orders.obsoleteCount(), box::kCompactionMinObsolete);
    }
    // Copies, syncs and releases run on threads of their own.
    template <typename Done>
    static bool settles(Done done) {
        return runTask(test::waitUntil(done, std::chrono::seconds(15)));
    }

    test::TempDir dir;
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
    FakeScheduler scheduler{&clock};
    bool intakeBusy = true;
    int written = 0;
    std::unique_ptr<HiveDatabase> db;
};

} // namespace

TEST_F(HiveBackgroundCompactionTest, TheReplacedFileWaitsWhileTheGateIsShutAndGoesOnceItOpens) {
    db->setCompactionGate([this] { return intakeBusy; }, &scheduler);
    compactOnce();
    ASSERT_TRUE(settles([&] { return db->heldReplacedFileCount() == 1; }));
    EXPECT_EQ(replacedOrderFilesOpen(), 1) << "kept open, its blocks not freed";
    scheduler.advance(HiveDatabase::kHeldReleaseCheck * 3);
    EXPECT_EQ(db->heldReplacedFileCount(), 1u) << "still waiting while intake goes on";
    EXPECT_EQ(replacedOrderFilesOpen(), 1);

    intakeBusy = false;
    scheduler.advance(HiveDatabase::kHeldReleaseCheck);
    EXPECT_EQ(db->heldReplacedFileCount(), 0u);
    EXPECT_TRUE(settles([] { return replacedOrderFilesOpen() == 0; })) << "emptied and closed";
    EXPECT_EQ(scheduler.activeTimers(), 0u) << "the check stops with nothing left to release";

    // The compacted box holds the last write, also after a reopen.
    db.reset();
    db = std::make_unique<HiveDatabase>(dir.path(), clock);
    runTask(db->init());
    EXPECT_EQ(Json::parse(*db->box(kOrdersBox).get("A"))["n"], written);
}

TEST_F(HiveBackgroundCompactionTest, AtMostTheBoundOfReplacedFilesWaitsTheOldestGoFirst) {
    db->setCompactionGate([this] { return intakeBusy; }, &scheduler);
    const auto bound = HiveDatabase::kMaxHeldReplacedFiles;
    for (std::size_t i = 1; i <= bound + 2; ++i) {
        compactOnce();
        ASSERT_TRUE(settles([&] { return db->heldReplacedFileCount() == std::min(i, bound); })) << i;
        EXPECT_TRUE(settles([&] { return replacedOrderFilesOpen() == static_cast<int>(std::min(i, bound)); }))
            << "the oldest past the bound emptied, after " << i;
    }
}

TEST_F(HiveBackgroundCompactionTest, WithoutASchedulerTheReplacedFileGoesAtOnce) {
    db->setCompactionGate([this] { return intakeBusy; });
    compactOnce();
    EXPECT_EQ(db->heldReplacedFileCount(), 0u);
    EXPECT_TRUE(settles([] { return replacedOrderFilesOpen() == 0; }));
}

// At exit the loop never takes the copy's outcome: the store going away
// still ends the compaction's chain, which closes the run's files and
// removes its unfinished copy, instead of keeping them with its frames.
TEST_F(HiveBackgroundCompactionTest, AStoreClosedMidCompactionEndsItsChainWithoutTheLoop) {
    db->setCompactionGate([this] { return intakeBusy; }, &scheduler);
    auto& orders = db->box(kOrdersBox);
    const std::filesystem::path copy = orders.compactionPath();
    for (int i = 0; i < 1000 && !std::filesystem::exists(copy); ++i)
        runTask(db->saveOrder("A", Json{{"id", "A"}, {"n", ++written}}));
    ASSERT_TRUE(std::filesystem::exists(copy)) << "a compaction under way";
    db.reset();
    QCoreApplication::removePostedEvents(nullptr, QEvent::MetaCall);
    EXPECT_FALSE(std::filesystem::exists(copy)) << "the unfinished copy removed";
    int open = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code ignored;
        const auto target = std::filesystem::read_symlink(entry.path(), ignored);
        if (target.string().find(dir.path().string()) == 0) ++open;
    }
    EXPECT_EQ(open, 0) << "no file of the store left open";
}
