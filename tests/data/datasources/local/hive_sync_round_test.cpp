// Durable order writes share sync rounds that run off the event loop: each
// write is applied in queue order at once, and its handle completes only once
// a round that began after it is on the disk. What a power cut keeps (each
// file up to its size at its last sync) must hold every completed write.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/time/fake_clock.h"
#include "data/datasources/local/box/box_format.h"
#include "data/datasources/local/hive_database.h"
#include "support/held_sync_runner.h"
#include "support/power_cut_recorder.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

using namespace kds;
using kds::test::track;
using kds::test::runTask;
using Json = nlohmann::ordered_json;
using Stages = std::vector<std::vector<std::string>>;

namespace {

Json order(const std::string& id) { return {{"id", id}}; }

class HiveSyncRoundTest : public ::testing::Test {
protected:
    void SetUp() override { open(); }
    void TearDown() override {
        db.reset();
        for (std::size_t i = 0; i < held.started(); ++i) held.release(i);
    }
    void open() {
        db.reset();
        db = std::make_unique<HiveDatabase>(dir.path(), clock);
        runTask(db->init());
        db->setSyncRunner(held.runner());
    }
    // Closes the store and keeps of each data file what the last sync covered.
    void powerCut() {
        db.reset();
        test::PowerCutRecorder::cut(dir.path());
        open();
    }
    void commit(const std::string& id, const std::string& mark) {
        runTask(db->transaction([&](StoreTransaction& tx) -> Task<> {
            co_await db->saveOrder(id, order(id), &tx);
            co_await db->saveSettingValue("mark", mark, &tx);
        }));
    }
    Completion<> apply(const std::string& id) { return runTask(db->applyOrderDurably(id, order(id))); }

    test::TempDir dir;
    test::PowerCutRecorder recorder;
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
    test::HeldSyncRunner held;
    std::unique_ptr<HiveDatabase> db;
};

} // namespace

TEST_F(HiveSyncRoundTest, WritesAppliedDuringARoundShareTheNextOneAndEachCompletesOnlyOnceItIsOnTheDisk) {
    commit("A", "1"); // leaves unsynced boxes and a journal deletion for the first round
    const Completion<> first = apply("D0");
    ASSERT_EQ(held.started(), 1u);
    EXPECT_EQ(held.round(0).stages, (Stages{{"orders.hive"}, {"settings.hive"}}))
        << "the commit's boxes with the order, then the journal's deletion";
    std::vector<Completion<>> later;
    for (const char* id : {"D1", "D2", "D3"}) {
        later.push_back(apply(id));
        EXPECT_EQ(db->box(kOrdersBox).get(id), order(id).dump()) << "applied while the round is in flight";
    }
    EXPECT_EQ(held.started(), 1u) << "no second round while one is in flight";
    EXPECT_FALSE(first.isCompleted());

    held.release(0);
    EXPECT_TRUE(first.isCompleted());
    ASSERT_EQ(held.started(), 2u) << "the writes that came meanwhile share one round";
    EXPECT_EQ(held.round(1).stages, (Stages{{"orders.hive"}})) << "nothing left to settle";
    for (const auto& write : later) EXPECT_FALSE(write.isCompleted()) << "not covered by the first round";

    held.release(1);
    for (const auto& write : later) EXPECT_TRUE(write.isCompleted());
    powerCut();
    for (const char* id : {"A", "D0", "D1", "D2", "D3"}) EXPECT_EQ(db->box(kOrdersBox).get(id), order(id).dump()) << id;
    EXPECT_EQ(db->getSettingValue("mark"), "1");
}

TEST_F(HiveSyncRoundTest, AFailedRoundFailsItsWritesOnlyAndTheNextRoundStillSyncs) {
    int firstState = 0, laterState = 0;
    std::string firstError, laterError;
    auto first = track(db->saveOrderDurably("D0", order("D0")), firstState, firstError);
    auto later = track(db->saveOrderDurably("D1", order("D1")), laterState, laterError);
    ASSERT_EQ(held.started(), 1u);

    held.release(0, false);
    EXPECT_EQ(firstState, -1);
    EXPECT_NE(firstError.find("Could not sync"), std::string::npos) << firstError;
    EXPECT_EQ(laterState, 0) << "joined the next round";
    EXPECT_EQ(db->box(kOrdersBox).get("D0"), order("D0").dump()) << "the write stays applied";

    ASSERT_EQ(held.started(), 2u);
    held.release(1);
    EXPECT_EQ(laterState, 1) << laterError;
    powerCut();
    EXPECT_EQ(db->box(kOrdersBox).get("D1"), order("D1").dump());
}

TEST_F(HiveSyncRoundTest, AStoreClosedDuringARoundFailsItsWaitersAndStartsNoOther) {
    int firstState = 0, laterState = 0;
    std::string firstError, laterError;
    auto first = track(db->saveOrderDurably("D0", order("D0")), firstState, firstError);
    auto later = track(db->saveOrderDurably("D1", order("D1")), laterState, laterError);
    ASSERT_EQ(held.started(), 1u);

    db.reset();
    EXPECT_EQ(firstState, 0) << "the round in flight decides, once it ends";
    held.release(0);
    EXPECT_EQ(firstState, -1);
    EXPECT_EQ(firstError, "HiveDatabase closed during a sync");
    EXPECT_EQ(laterState, -1);
    EXPECT_EQ(laterError, "HiveDatabase closed during a sync");
    EXPECT_EQ(held.started(), 1u);

    open(); // the folder opens again; the writes were in the files
    EXPECT_EQ(db->box(kOrdersBox).get("D0"), order("D0").dump());
    EXPECT_EQ(db->box(kOrdersBox).get("D1"), order("D1").dump());
}

TEST_F(HiveSyncRoundTest, ACommitOrACompactionQueuedBehindARoundWaitsForItToEnd) {
    struct Case {
        const char* what;
        std::function<Task<>(HiveDatabase&)> job;
    };
    const std::vector<Case> cases = {
        {"commit",
         [](HiveDatabase& store) {
             return store.transaction([&store](StoreTransaction& tx) -> Task<> {
                 co_await store.saveOrder("B", order("B"), &tx);
                 co_await store.saveSettingValue("mark", "2", &tx);
             });
         }},
        {"compaction", [](HiveDatabase& store) { return store.compactBox(kOrdersBox); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        commit("A", "1");
        runTask(db->saveOrder("A", order("A"))); // an obsolete frame for the compaction
        const std::size_t rounds = held.started();
        const Completion<> write = apply("D");
        ASSERT_EQ(held.started(), rounds + 1);
        const auto settingsBefore = test::PowerCutRecorder::sizes()["settings.hive"];
        int state = 0;
        std::string error;
        auto queued = track(c.job(*db), state, error);
        test::drainEvents();
        EXPECT_EQ(state, 0) << "waits for the round in flight";
        EXPECT_EQ(test::PowerCutRecorder::sizes()["settings.hive"], settingsBefore) << "no journal synced beside the round";

        held.release(rounds);
        runTask(std::move(queued));
        EXPECT_TRUE(write.isCompleted());
        EXPECT_EQ(state, 1) << error;
    }
    powerCut();
    EXPECT_EQ(db->box(kOrdersBox).get("B"), order("B").dump());
    EXPECT_EQ(db->box(kOrdersBox).get("D"), order("D").dump());
    EXPECT_EQ(db->getSettingValue("mark"), "1");
}

// A compaction that writes start copies and syncs off the event loop: the put
// that starts it returns at once, a durable write and its round go on beside
// it, and it finishes without waiting for that round. Everything it copied,
// and the frames written meanwhile, are on the disk after it.
TEST_F(HiveSyncRoundTest, ACompactionStartedByWritesRunsBesideThemAndKeepsThemAll) {
    auto& orders = db->box(kOrdersBox);
    const int overwrites = static_cast<int>(box::kCompactionMinObsolete) + 10;
    for (int i = 0; i <= overwrites; ++i) runTask(db->saveOrder("A", Json{{"id", "A"}, {"n", i}}));
    EXPECT_GT(orders.obsoleteCount(), box::kCompactionMinObsolete) << "not compacted inside a put";
    EXPECT_TRUE(std::filesystem::exists(orders.compactionPath())) << "under way";
    auto completion = apply("B");
    ASSERT_EQ(held.started(), 1u);
    // The copy's sync is a real one: on a busy disk it may take seconds.
    const auto finished = [&] { return !std::filesystem::exists(orders.compactionPath()); };
    EXPECT_TRUE(runTask(test::waitUntil(finished, std::chrono::seconds(15)))) << "finished while the round is held";
    EXPECT_LT(orders.obsoleteCount(), box::kCompactionMinObsolete);
    EXPECT_FALSE(completion.isCompleted());
    held.release(0);
    EXPECT_TRUE(completion.isCompleted());
    powerCut();
    EXPECT_EQ(Json::parse(*db->box(kOrdersBox).get("A"))["n"], overwrites);
    EXPECT_TRUE(db->box(kOrdersBox).containsKey("B"));
}
