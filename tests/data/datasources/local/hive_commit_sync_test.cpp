// A commit syncs its journal and leaves its boxes to a later sync: what a
// power cut keeps (each file up to its size at its last sync) must still hold
// every acknowledged transaction, whole, and no replay may undo a later write.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/time/fake_clock.h"
#include "data/datasources/local/box/box_file.h"
#include "data/datasources/local/hive_database.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/power_cut_recorder.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

using namespace kds;
using kds::test::runTask;
using Json = nlohmann::ordered_json;

namespace {

Json order(const std::string& id, std::size_t pad = 0) { return {{"id", id}, {"pad", std::string(pad, 'p')}}; }

class HiveCommitSyncTest : public ::testing::Test {
protected:
    void SetUp() override { open(); }
    void TearDown() override { db.reset(); }
    void open() {
        db.reset();
        db = std::make_unique<HiveDatabase>(dir.path(), clock);
        runTask(db->init());
    }
    // Closes the store and keeps of each data file what the last sync covered.
    void powerCut() {
        db.reset();
        test::PowerCutRecorder::cut(dir.path());
        open();
    }
    void commit(const std::string& id, const Json& value, const std::string& mark) {
        runTask(db->transaction([&](StoreTransaction& tx) -> Task<> {
            co_await db->saveOrder(id, value, &tx);
            co_await db->saveSettingValue("mark", mark, &tx);
        }));
    }

    test::TempDir dir;
    test::PowerCutRecorder recorder;
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
    std::unique_ptr<HiveDatabase> db;
};

} // namespace

TEST_F(HiveCommitSyncTest, APowerCutKeepsEveryAcknowledgedCommitWholeThoughItsBoxesWereNotSynced) {
    commit("A", order("A"), "1");
    const int before = test::PowerCutRecorder::syncs();
    commit("B", order("B"), "2");
    EXPECT_EQ(test::PowerCutRecorder::syncs() - before, 1) << "a small commit waits on one sync, its journal's";
    const auto orders = db->box(kOrdersBox).dataPath();
    EXPECT_LT(test::PowerCutRecorder::sizes()[orders.filename().string()], std::filesystem::file_size(orders))
        << "the orders box holds unsynced commits";

    powerCut();
    EXPECT_EQ(db->box(kOrdersBox).get("A"), order("A").dump());
    EXPECT_EQ(db->box(kOrdersBox).get("B"), order("B").dump());
    EXPECT_EQ(db->getSettingValue("mark"), "2");
    EXPECT_FALSE(db->getSettingValue(kJournalKey).has_value());
}

TEST_F(HiveCommitSyncTest, ASingleWriteOverAnUnsyncedCommitIsNotUndoneByTheReplay) {
    commit("K", order("K"), "1");
    runTask(db->saveOrder("K", order("K", 1)));
    // Large enough to sync the earlier commit's boxes with its journal: the
    // single write reaches the disk then, and the journal must list it too.
    commit("big", order("big", 80'000), "2");

    powerCut();
    EXPECT_EQ(db->box(kOrdersBox).get("K"), order("K", 1).dump());
    EXPECT_EQ(db->getSettingValue("mark"), "2");
}

TEST_F(HiveCommitSyncTest, ADurableOrderWriteAfterACommitSurvivesWithThatCommit) {
    commit("A", order("A"), "1");
    runTask(db->saveOrderDurably("D", order("D")));

    powerCut();
    EXPECT_EQ(db->box(kOrdersBox).get("A"), order("A").dump());
    EXPECT_EQ(db->box(kOrdersBox).get("D"), order("D").dump());
    EXPECT_EQ(db->getSettingValue("mark"), "1");
}

TEST_F(HiveCommitSyncTest, ARecordEveryCommitRewritesIsCarriedOnceInTheJournal) {
    const std::string big(20'000, 'm');
    const auto settingsFile = db->box(kSettingsBox).dataPath();
    for (int i = 0; i < 5; ++i) {
        const auto before = std::filesystem::file_size(settingsFile);
        commit("o" + std::to_string(i), order("o" + std::to_string(i)), big + std::to_string(i));
        // The journal (one copy of the record) and the record itself: the
        // earlier commits' copies, overwritten, are left out.
        EXPECT_LT(std::filesystem::file_size(settingsFile) - before, 3 * big.size()) << "commit " << i;
    }
    powerCut();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(db->box(kOrdersBox).get("o" + std::to_string(i)), order("o" + std::to_string(i)).dump());
    EXPECT_EQ(db->getSettingValue("mark"), big + "4");
}

TEST_F(HiveCommitSyncTest, AFailedCommitKeepsTheEarlierUnsyncedWritesInTheNextJournal) {
    commit("A", order("A"), "1");
    // Fails when made: nothing of it is stored, and A's writes stay listed.
    EXPECT_ANY_THROW(runTask(db->transaction([&](StoreTransaction& tx) -> Task<> {
        co_await db->saveSettingValue("mark", "2", &tx);
        co_await db->saveOrder(std::string(300, 'k'), order("bad"), &tx);
    })));
    runTask(db->transaction([&](StoreTransaction& tx) -> Task<> { co_await db->saveOrder("B", order("B"), &tx); }));
    powerCut();
    EXPECT_EQ(db->box(kOrdersBox).get("A"), order("A").dump());
    EXPECT_EQ(db->box(kOrdersBox).get("B"), order("B").dump());
    EXPECT_EQ(db->getSettingValue("mark"), "1");
}

TEST_F(HiveCommitSyncTest, AJournalCarriesAFewEarlierRecordsAndEveryCommitSurvivesAPowerCut) {
    const auto settingsFile = db->box(kSettingsBox).dataPath();
    std::uintmax_t largestJournal = 0;
    for (int i = 0; i < 30; ++i) {
        const auto before = std::filesystem::file_size(settingsFile);
        commit("o" + std::to_string(i), order("o" + std::to_string(i), 6000), std::to_string(i));
        // The journal, its deletion and the mark.
        largestJournal = std::max(largestJournal, std::filesystem::file_size(settingsFile) - before);
        if (i % 12 != 11) continue;
        powerCut();
        for (int k = 0; k <= i; ++k)
            ASSERT_EQ(db->box(kOrdersBox).get("o" + std::to_string(k)), order("o" + std::to_string(k), 6000).dump())
                << "commit " << k << " after a cut at " << i;
        ASSERT_EQ(db->getSettingValue("mark"), std::to_string(i));
    }
    // Orders of 6 KB each: the unsynced ones are synced along before a
    // journal lists more than a handful of them.
    EXPECT_LT(largestJournal, 50'000u);
}

TEST_F(HiveCommitSyncTest, ASettingsRecordLeavesTheJournalsOnceItsBoxIsSynced) {
    const std::string big(20'000, 'b');
    const auto settingsFile = db->box(kSettingsBox).dataPath();
    commit("A", order("A"), big);
    for (int i = 0; i < 4; ++i) {
        const auto before = std::filesystem::file_size(settingsFile);
        runTask(db->transaction([&](StoreTransaction& tx) -> Task<> {
            co_await db->saveOrder("n" + std::to_string(i), order("n" + std::to_string(i)), &tx);
        }));
        const auto grown = std::filesystem::file_size(settingsFile) - before;
        // The next journal still lists it (its frame came after that sync);
        // from then on the file "settings", synced by each commit, holds it.
        if (i == 0)
            EXPECT_GT(grown, big.size());
        else
            EXPECT_LT(grown, big.size()) << "commit " << i;
    }
    powerCut();
    EXPECT_EQ(db->getSettingValue("mark"), big);
    EXPECT_EQ(db->box(kOrdersBox).get("A"), order("A").dump());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(db->box(kOrdersBox).get("n" + std::to_string(i)), order("n" + std::to_string(i)).dump());
}

TEST_F(HiveCommitSyncTest, ACompactionOfSettingsThatACommitStartsKeepsItsJournalAndSyncsNoDataBox) {
    auto& settings = db->box(kSettingsBox);
    const std::string ordersFile = db->box(kOrdersBox).dataPath().filename().string();
    int commits = 0;
    bool compacted = false;
    while (!compacted && commits < 500) {
        const std::size_t obsolete = settings.obsoleteCount();
        const auto ordersSynced = test::PowerCutRecorder::sizes()[ordersFile];
        const std::string id = "c" + std::to_string(commits);
        commit(id, order(id), std::to_string(commits));
        ++commits;
        compacted = settings.obsoleteCount() < obsolete;
        if (compacted) {
            EXPECT_EQ(test::PowerCutRecorder::sizes()[ordersFile], ordersSynced)
                << "the compacted file holds the journal: the orders box waits for a later sync";
            EXPECT_EQ(settings.obsoleteCount(), 1u) << "only the journal's removal, after the compaction";
        }
    }
    ASSERT_TRUE(compacted) << "no compaction of settings in " << commits << " commits";
    EXPECT_LT(test::PowerCutRecorder::sizes()[ordersFile], std::filesystem::file_size(db->box(kOrdersBox).dataPath()));

    powerCut();
    for (int i = 0; i < commits; ++i) {
        const std::string id = "c" + std::to_string(i);
        EXPECT_EQ(db->box(kOrdersBox).get(id), order(id).dump()) << id;
    }
    EXPECT_EQ(db->getSettingValue("mark"), std::to_string(commits - 1));
    EXPECT_FALSE(db->getSettingValue(kJournalKey).has_value());
}

namespace {
// Fails the next `gSettingsSyncFailures` syncs of the file "settings" with EIO.
int gSettingsSyncFailures = 0;
int failSettingsSyncs(const std::filesystem::path& path) {
    if (path.filename() != "settings.hive" || gSettingsSyncFailures == 0) return 0;
    --gSettingsSyncFailures;
    return EIO;
}
} // namespace

TEST(HiveWriteBackOrderTest, EveryAcknowledgedCommitIsWholeWhicheverFileTheDiskWroteBackFirst) {
    // The files that reached the disk whole; the others kept only what their
    // last sync covered.
    const std::vector<std::set<std::string>> cases = {
        {}, {"settings.hive"}, {"orders.hive"}, {"settings.hive", "completed_orders.hive"},
        {"settings.hive", "orders.hive", "completed_orders.hive"}};
    for (const auto& writtenBack : cases) {
        std::string label;
        for (const auto& name : writtenBack) label += name + " ";
        test::TempDir dir;
        test::PowerCutRecorder recorder;
        FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
        auto db = std::make_unique<HiveDatabase>(dir.path(), clock);
        runTask(db->init());
        // A durable write first: its sync round would settle every commit
        // before it, so the commits after it reach the cut unsynced.
        runTask(db->saveOrderDurably("D", order("D")));
        for (int i = 0; i < 5; ++i) {
            const std::string id = "o" + std::to_string(i);
            runTask(db->transaction([&](StoreTransaction& tx) -> Task<> {
                co_await db->saveOrder(id, order(id), &tx);
                co_await db->saveCompletedOrder("c" + std::to_string(i), order(id), &tx);
                co_await db->saveSettingValue("mark", std::to_string(i), &tx);
            }));
        }
        // A single write over a committed key after them.
        runTask(db->saveOrder("o4", order("o4", 3)));
        db.reset();
        test::PowerCutRecorder::cut(dir.path(), writtenBack);

        db = std::make_unique<HiveDatabase>(dir.path(), clock);
        runTask(db->init());
        for (int i = 0; i < 4; ++i) {
            const std::string id = "o" + std::to_string(i);
            EXPECT_EQ(db->box(kOrdersBox).get(id), order(id).dump()) << label << id;
            EXPECT_EQ(db->box(kCompletedOrdersBox).get("c" + std::to_string(i)), order(id).dump()) << label << id;
        }
        // The single write was promised nothing: either value, never none.
        const auto last = db->box(kOrdersBox).get("o4");
        EXPECT_TRUE(last == order("o4").dump() || last == order("o4", 3).dump()) << label;
        EXPECT_EQ(db->box(kCompletedOrdersBox).get("c4"), order("o4").dump()) << label;
        EXPECT_EQ(db->box(kOrdersBox).get("D"), order("D").dump()) << label;
        EXPECT_EQ(db->getSettingValue("mark"), "4") << label;
        EXPECT_FALSE(db->getSettingValue(kJournalKey).has_value()) << label;
    }
}

TEST(HiveFailedJournalSyncTest, ACommitWhoseJournalSyncFailedIsNeverAppliedLater) {
    struct Case {
        const char* name;
        int failures;      // settings syncs that fail from the commit's on
        bool refusesNext;  // the undo failed too: the next write is refused
    };
    const Case cases[] = {
        {"the undo succeeds at once", 1, false},
        {"the undo fails, then succeeds before the next write", 2, false},
        {"the undo fails twice: one write is refused", 3, true},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        test::PowerCutRecorder recorder;
        FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
        auto db = std::make_unique<HiveDatabase>(dir.path(), clock);
        runTask(db->init());
        const auto commitTask = [&](const std::string& id, const std::string& mark) {
            return db->transaction([&db, id, mark](StoreTransaction& tx) -> Task<> {
                co_await db->saveOrder(id, order(id), &tx);
                co_await db->saveSettingValue("mark", mark, &tx);
            });
        };
        const auto commit = [&](const std::string& id, const std::string& mark) { runTask(commitTask(id, mark)); };
        commit("A", "1");
        gSettingsSyncFailures = c.failures;
        box::setSyncFault(&failSettingsSyncs);
        auto failing = commitTask("B", "2");
        test::drainEvents();
        // Reported failed only once its undo is on the disk.
        EXPECT_EQ(failing.isReady(), c.failures == 1) << c.name;
        if (c.refusesNext) {
            EXPECT_THROW(runTask(db->saveOrder("C", order("C"))), StateError) << c.name;
            test::drainEvents();
            EXPECT_FALSE(failing.isReady()) << c.name;
        }
        box::setSyncFault(nullptr);
        gSettingsSyncFailures = 0;
        // The next writes find nothing to replay: B was reported failed.
        runTask(db->saveOrder("C", order("C")));
        EXPECT_ANY_THROW(runTask(std::move(failing))) << c.name;
        commit("E", "3");
        EXPECT_FALSE(db->box(kOrdersBox).containsKey("B")) << c.name;
        EXPECT_EQ(db->box(kOrdersBox).get("C"), order("C").dump()) << c.name;

        // Nor after a restart, nor after a power cut.
        db = std::make_unique<HiveDatabase>(dir.path(), clock);
        runTask(db->init());
        EXPECT_FALSE(db->box(kOrdersBox).containsKey("B")) << c.name << ", restarted";
        EXPECT_EQ(db->getSettingValue("mark"), "3") << c.name;
        db.reset();
        test::PowerCutRecorder::cut(dir.path());
        db = std::make_unique<HiveDatabase>(dir.path(), clock);
        runTask(db->init());
        EXPECT_FALSE(db->box(kOrdersBox).containsKey("B")) << c.name << ", after a power cut";
        EXPECT_EQ(db->box(kOrdersBox).get("A"), order("A").dump()) << c.name;
        EXPECT_EQ(db->box(kOrdersBox).get("E"), order("E").dump()) << c.name;
        EXPECT_EQ(db->getSettingValue("mark"), "3") << c.name;
    }
}

TEST(HiveFailedJournalSyncTest, TheSchedulerRetriesTheUndoAndThenReportsTheFailure) {
    test::TempDir dir;
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
    FakeScheduler scheduler(&clock);
    auto db = std::make_unique<HiveDatabase>(dir.path(), clock);
    db->setCompactionGate([] { return false; }, &scheduler);
    runTask(db->init());
    gSettingsSyncFailures = 3;
    box::setSyncFault(&failSettingsSyncs);
    auto failing = db->transaction([&](StoreTransaction& tx) -> Task<> { co_await db->saveOrder("B", order("B"), &tx); });
    test::drainEvents();
    EXPECT_FALSE(failing.isReady());
    scheduler.advance(HiveDatabase::kUndoRetryInterval); // the second undo fails too
    test::drainEvents();
    EXPECT_FALSE(failing.isReady());
    scheduler.advance(HiveDatabase::kUndoRetryInterval);
    test::drainEvents();
    box::setSyncFault(nullptr);
    EXPECT_TRUE(failing.isReady()) << "no write came, the timer's retry made the undo durable";
    EXPECT_ANY_THROW(runTask(std::move(failing)));
    EXPECT_EQ(scheduler.activeTimers(), 0u);
    runTask(db->saveOrder("C", order("C")));
    EXPECT_FALSE(db->box(kOrdersBox).containsKey("B"));
}

namespace {
// The commit's undo fails through the injected file layer and the process
// stops before it succeeds (or after a later write made it durable): what a
// restart finds must agree with what the commit reported.
struct UndoStopCase {
    const char* name;
    bool undoWriteFails; // else only its sync fails
    bool madeDurable;    // the faults clear and a later write retries the undo before the stop
    bool powerCut;       // else a kill
};

bool gFailSettingsIo = false;
bool gFailWritesToo = false;
std::uint64_t gJournalEnd = 0;
int failSettingsSync(const std::filesystem::path& path) {
    if (!gFailSettingsIo || path.filename() != "settings.hive") return 0;
    // The first failing sync is the commit's: the file ends with its journal.
    if (gJournalEnd == 0) gJournalEnd = std::filesystem::file_size(path);
    return EIO;
}
int failSettingsWrite(const std::filesystem::path& path) {
    return gFailSettingsIo && gFailWritesToo && gJournalEnd != 0 && path.filename() == "settings.hive" ? ENOSPC : 0;
}

// Runs in a fork: commits A, fails B's journal sync, stops. Writes what B's
// caller was told and the sizes a power cut may keep of settings.hive.
[[noreturn]] void failCommitAndStop(const std::filesystem::path& dir, const UndoStopCase& c) {
    auto say = [](const std::string& text) { (void)!::write(STDOUT_FILENO, (text + "\n").data(), text.size() + 1); };
    try {
        test::PowerCutRecorder recorder;
        FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
        HiveDatabase db(dir, clock);
        runTask(db.init());
        const auto commit = [&db](const std::string& id, const std::string& mark) {
            return db.transaction([&db, id, mark](StoreTransaction& tx) -> Task<> {
                co_await db.saveOrder(id, order(id), &tx);
                co_await db.saveSettingValue("mark", mark, &tx);
            });
        };
        runTask(commit("A", "1"));
        gFailSettingsIo = true;
        gFailWritesToo = c.undoWriteFails;
        box::setSyncFault(&failSettingsSync);
        box::setWriteFault(&failSettingsWrite);
        auto failing = commit("B", "2");
        test::drainEvents();
        if (c.madeDurable) {
            gFailSettingsIo = false;
            runTask(db.saveOrder("C", order("C")));
            test::drainEvents();
        }
        std::string told = "pending";
        if (failing.isReady()) {
            try {
                runTask(std::move(failing));
                told = "committed";
            } catch (const std::exception&) {
                told = "failed";
            }
        }
        say("TOLD " + told);
        say("JOURNAL_END " + std::to_string(gJournalEnd));
        say("SYNCED " + std::to_string(test::PowerCutRecorder::sizes()["settings.hive"]));
        ::kill(::getpid(), SIGKILL);
    } catch (const std::exception& e) {
        say(std::string("ERROR ") + e.what());
    }
    ::_exit(3);
}
} // namespace

TEST(HiveFailedJournalSyncTest, AFailureIsReportedOnlyOnceItsUndoIsDurableSoNoStopBeforeCanApplyIt) {
    const UndoStopCase cases[] = {
        {"the undo's write fails, then a kill", true, false, false},
        {"the undo's sync fails, then a power cut that keeps the journal", false, false, true},
        {"the undo's write fails, a later write makes it durable, then a kill", true, true, false},
        {"the undo's sync fails, a later write makes it durable, then a power cut", false, true, true},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        auto child = test::forkChild([&] { failCommitAndStop(dir.path(), c); });
        std::string out;
        char chunk[4096];
        for (ssize_t n; (n = ::read(child.out, chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<std::size_t>(n));
        ::close(child.out);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << c.name << ": " << out;
        std::map<std::string, std::string> said;
        std::istringstream lines(out);
        for (std::string word, value; lines >> word >> value;) said[word] = value;
        EXPECT_EQ(said["TOLD"], c.madeDurable ? "failed" : "pending") << c.name;
        if (c.powerCut) {
            // Written back up to the failed journal, and no further unless
            // a sync covered more: the undo reached the disk only if synced.
            const auto settings = dir.path() / "settings.hive";
            const std::uint64_t keep = std::max(std::stoull(said["JOURNAL_END"]), std::stoull(said["SYNCED"]));
            ASSERT_GT(keep, 0u) << c.name;
            if (keep < std::filesystem::file_size(settings)) std::filesystem::resize_file(settings, keep);
        }

        FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
        HiveDatabase db(dir.path(), clock);
        runTask(db.init());
        const bool applied = db.box(kOrdersBox).containsKey("B");
        if (said["TOLD"] == "failed") {
            EXPECT_FALSE(applied) << c.name << ": reported failed, applied at the start";
        }
        EXPECT_EQ(db.getSettingValue("mark"), applied ? "2" : "1") << c.name << ": half applied";
        EXPECT_EQ(db.box(kOrdersBox).get("A"), order("A").dump()) << c.name;
        EXPECT_FALSE(db.getSettingValue(kJournalKey).has_value()) << c.name;
    }
    box::setSyncFault(nullptr);
    box::setWriteFault(nullptr);
}

namespace {
// The keys of box `box` that the journal standing in "settings" lists (the
// store's own reads hide its live journal).
std::set<std::string> journalKeys(const HiveDatabase& db, const std::string& box) {
    std::set<std::string> keys;
    const auto text = db.box(kSettingsBox).get(kJournalKey);
    if (!text) return keys;
    for (const auto& entry : Json::parse(*text)) {
        if (entry["box"] == box && entry["key"].is_string()) keys.insert(entry["key"].get<std::string>());
    }
    return keys;
}
} // namespace

TEST(HiveQuietSettleTest, APauseAfterACommitSettlesItsBoxesSoTheNextJournalCarriesNothingOfIt) {
    struct Case {
        const char* name;
        std::chrono::milliseconds pause;
        bool intakeBusy;
        std::set<std::string> journalled; // the orders the second commit's journal lists
    };
    const Case cases[] = {
        {"a pause of the whole delay", HiveDatabase::kQuietSettleDelay, false, {"B"}},
        {"a shorter pause", HiveDatabase::kQuietSettleDelay - std::chrono::milliseconds(1), false, {"A", "B"}},
        {"intake going on", HiveDatabase::kQuietSettleDelay, true, {"A", "B"}},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        test::PowerCutRecorder recorder;
        FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
        FakeScheduler scheduler(&clock);
        bool busy = c.intakeBusy;
        auto db = std::make_unique<HiveDatabase>(dir.path(), clock);
        db->setCompactionGate([&busy] { return busy; }, &scheduler);
        runTask(db->init());
        auto commit = [&](const std::string& id, const std::string& mark) {
            runTask(db->transaction([&](StoreTransaction& tx) -> Task<> {
                co_await db->saveOrder(id, order(id, 1000), &tx);
                co_await db->saveSettingValue("mark", mark, &tx);
            }));
        };
        commit("A", "1");
        scheduler.advance(c.pause);
        // A settle under way holds this commit until it has ended.
        commit("B", "2");
        EXPECT_EQ(journalKeys(*db, kOrdersBox), c.journalled) << c.name;

        // Settled or carried, a power cut keeps both commits.
        db.reset();
        test::PowerCutRecorder::cut(dir.path());
        db = std::make_unique<HiveDatabase>(dir.path(), clock);
        runTask(db->init());
        EXPECT_EQ(db->box(kOrdersBox).get("A"), order("A", 1000).dump()) << c.name;
        EXPECT_EQ(db->box(kOrdersBox).get("B"), order("B", 1000).dump()) << c.name;
        EXPECT_EQ(db->getSettingValue("mark"), "2") << c.name;
        db.reset();
    }
}

TEST(HiveSettingsCompactionTest, ACompactionOfSettingsThatACommitMakesDueRunsJustAfterThatCommit) {
    test::TempDir dir;
    test::PowerCutRecorder recorder;
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
    FakeScheduler scheduler(&clock);
    auto db = std::make_unique<HiveDatabase>(dir.path(), clock);
    db->setCompactionGate([] { return false; }, &scheduler);
    runTask(db->init());
    Box& settings = db->box(kSettingsBox);
    int commits = 0;
    // Each commit rewrites its journal and the mark in "settings".
    while (!settings.compactionDue() && commits < 200) {
        ++commits;
        runTask(db->transaction([&](StoreTransaction& tx) -> Task<> {
            co_await db->saveOrder("o" + std::to_string(commits), order("o", 100), &tx);
            co_await db->saveSettingValue("mark", std::to_string(commits), &tx);
        }));
    }
    ASSERT_TRUE(settings.compactionDue()) << "the commit that made it due compacted inside itself";
    scheduler.advance(std::chrono::milliseconds(0));
    test::drainEvents();
    EXPECT_EQ(settings.obsoleteCount(), 0u) << "compacted once the commit was reported";

    db.reset();
    test::PowerCutRecorder::cut(dir.path());
    db = std::make_unique<HiveDatabase>(dir.path(), clock);
    runTask(db->init());
    EXPECT_EQ(db->getSettingValue("mark"), std::to_string(commits));
    EXPECT_EQ(db->box(kOrdersBox).get("o" + std::to_string(commits)), order("o", 100).dump());
    EXPECT_EQ(db->box(kOrdersBox).length(), static_cast<std::size_t>(commits));
}

namespace {
// Fails every write to the file "completed_orders" with ENOSPC while set.
bool gCompletedFull = false;
int failCompletedWrites(const std::filesystem::path& path) {
    return gCompletedFull && path.filename() == "completed_orders.hive" ? ENOSPC : 0;
}
} // namespace

TEST(HiveFailedApplyTest, ABumpWhoseCompletedWriteFailsAfterItsJournalIsUndoneAndStaysUndone) {
    struct Case {
        const char* name;
        bool laterCommit;
        bool powerCut; // else a plain restart
    };
    const Case cases[] = {
        {"no later commit, a restart", false, false},
        {"a later commit, a restart", true, false},
        {"no later commit, a power cut", false, true},
        {"a later commit, a power cut", true, true},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        test::PowerCutRecorder recorder;
        FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
        auto db = std::make_unique<HiveDatabase>(dir.path(), clock);
        runTask(db->init());
        runTask(db->saveOrderDurably("X", order("X")));

        // The bump: a delete from "orders", then the completed record, whose
        // write finds the disk full once the journal is synced.
        gCompletedFull = true;
        box::setWriteFault(&failCompletedWrites);
        EXPECT_ANY_THROW(runTask(db->transaction([&](StoreTransaction& tx) -> Task<> {
            co_await db->deleteOrder("X", &tx);
            co_await db->saveCompletedOrder("X", order("X", 5), &tx);
        }))) << c.name;
        gCompletedFull = false;
        box::setWriteFault(nullptr);
        EXPECT_EQ(db->box(kOrdersBox).get("X"), order("X").dump()) << c.name << ": reported failed, yet deleted";
        EXPECT_FALSE(db->box(kCompletedOrdersBox).containsKey("X")) << c.name;

        if (c.laterCommit) {
            runTask(db->transaction([&](StoreTransaction& tx) -> Task<> {
                co_await db->saveOrder("Y", order("Y"), &tx);
                co_await db->saveSettingValue("mark", "later", &tx);
            }));
        }
        db.reset();
        if (c.powerCut) test::PowerCutRecorder::cut(dir.path());
        db = std::make_unique<HiveDatabase>(dir.path(), clock);
        runTask(db->init());
        // In exactly one box: the active one, as the failed bump left it.
        EXPECT_EQ(db->box(kOrdersBox).get("X"), order("X").dump()) << c.name << ", restarted";
        EXPECT_FALSE(db->box(kCompletedOrdersBox).containsKey("X")) << c.name << ", restarted: applied after all";
        if (c.laterCommit) {
            EXPECT_EQ(db->box(kOrdersBox).get("Y"), order("Y").dump()) << c.name;
            EXPECT_EQ(db->getSettingValue("mark"), "later") << c.name;
        }
        EXPECT_FALSE(db->getSettingValue(kJournalKey).has_value()) << c.name;
    }
}

TEST(HiveFailedApplyTest, AWriteOverEarlierUnsyncedCommitsStillFindsThemAfterTheUndo) {
    // An earlier commit's writes are unsynced, covered by the journal the
    // failed commit replaced; the undo must cover them again.
    test::TempDir dir;
    test::PowerCutRecorder recorder;
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
    auto db = std::make_unique<HiveDatabase>(dir.path(), clock);
    runTask(db->init());
    runTask(db->transaction([&](StoreTransaction& tx) -> Task<> {
        co_await db->saveOrder("A", order("A"), &tx);
        co_await db->saveOrder("X", order("X"), &tx);
    }));
    gCompletedFull = true;
    box::setWriteFault(&failCompletedWrites);
    EXPECT_ANY_THROW(runTask(db->transaction([&](StoreTransaction& tx) -> Task<> {
        co_await db->saveOrder("A", order("A", 2), &tx);
        co_await db->deleteOrder("X", &tx);
        co_await db->saveCompletedOrder("X", order("X", 5), &tx);
    })));
    gCompletedFull = false;
    box::setWriteFault(nullptr);
    EXPECT_EQ(db->box(kOrdersBox).get("A"), order("A").dump());
    EXPECT_EQ(db->box(kOrdersBox).get("X"), order("X").dump());
    db.reset();
    test::PowerCutRecorder::cut(dir.path());
    db = std::make_unique<HiveDatabase>(dir.path(), clock);
    runTask(db->init());
    EXPECT_EQ(db->box(kOrdersBox).get("A"), order("A").dump());
    EXPECT_EQ(db->box(kOrdersBox).get("X"), order("X").dump());
    EXPECT_FALSE(db->box(kCompletedOrdersBox).containsKey("X"));
}

namespace {
// The disk full for "completed_orders", and for "settings" after the
// number of writes left (none left when 0; no bound when negative).
int gSettingsWritesLeft = -1;
int failCompletedAndSettingsWrites(const std::filesystem::path& path) {
    if (gSettingsWritesLeft >= 0 && path.filename() == "settings.hive") {
        if (gSettingsWritesLeft == 0) return ENOSPC;
        --gSettingsWritesLeft;
    }
    return failCompletedWrites(path);
}
} // namespace

TEST(HiveFailedApplyTest, AFailedApplyWhoseUndoCannotBeWrittenYetIsReportedOnlyOnceItIs) {
    test::TempDir dir;
    test::PowerCutRecorder recorder;
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
    auto db = std::make_unique<HiveDatabase>(dir.path(), clock);
    runTask(db->init());
    runTask(db->saveOrderDurably("X", order("X")));
    gCompletedFull = true;
    box::setWriteFault(&failCompletedAndSettingsWrites);
    // The settings file fills up right after the journal is stored: the
    // completed record, and then the undoing journal, find no room.
    auto bump = db->transaction([&](StoreTransaction& tx) -> Task<> {
        co_await db->deleteOrder("X", &tx);
        co_await db->saveCompletedOrder("X", order("X", 5), &tx);
        gSettingsWritesLeft = 1; // the journal's
    });
    test::drainEvents();
    EXPECT_FALSE(bump.isReady()) << "reported before its undo is on the disk";
    EXPECT_THROW(runTask(db->saveOrder("Z", order("Z"))), StateError) << "writes wait for the undo";
    gCompletedFull = false;
    gSettingsWritesLeft = -1;
    box::setWriteFault(nullptr);
    runTask(db->saveOrder("Z", order("Z")));
    EXPECT_ANY_THROW(runTask(std::move(bump)));
    EXPECT_EQ(db->box(kOrdersBox).get("X"), order("X").dump());
    EXPECT_FALSE(db->box(kCompletedOrdersBox).containsKey("X"));
    db.reset();
    test::PowerCutRecorder::cut(dir.path());
    db = std::make_unique<HiveDatabase>(dir.path(), clock);
    runTask(db->init());
    EXPECT_EQ(db->box(kOrdersBox).get("X"), order("X").dump());
    EXPECT_FALSE(db->box(kCompletedOrdersBox).containsKey("X"));
}

namespace {
// Fails the syncs of the file "orders" while set, and notes every file the
// box layer asked about.
bool gOrdersSyncFails = false;
int failOrdersSyncs(const std::filesystem::path& path) {
    return gOrdersSyncFails && path.filename() == "orders.hive" ? EIO : 0;
}

std::uint64_t inodeOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.st_ino);
}
} // namespace

TEST(HiveFailedSyncTest, AFileWhoseSyncFailedIsWrittenAnewBeforeALaterSyncIsTakenToCoverIt) {
    struct Case {
        const char* name;
        std::function<void(HiveDatabase&)> failing; // a write whose sync of "orders" fails
    };
    const std::vector<Case> cases = {
        {"a durable write's round", [](HiveDatabase& db) { runTask(db.saveOrderDurably("A", order("A"))); }},
        {"a commit that syncs the box with its journal", [](HiveDatabase& db) {
             runTask(db.transaction([&db](StoreTransaction& tx) -> Task<> {
                 co_await db.saveOrder("A", order("A", 80'000), &tx);
             }));
             // The next commit's journal is large: it syncs "orders" with it.
             runTask(db.transaction([&db](StoreTransaction& tx) -> Task<> {
                 co_await db.saveSettingValue("mark", std::string(70'000, 'm'), &tx);
             }));
         }},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        test::PowerCutRecorder recorder;
        FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
        HiveDatabase db(dir.path(), clock);
        runTask(db.init());
        const auto ordersFile = db.box(kOrdersBox).dataPath();
        gOrdersSyncFails = true;
        box::setSyncFault(&failOrdersSyncs);
        EXPECT_ANY_THROW(c.failing(db)) << c.name;
        gOrdersSyncFails = false;
        const std::uint64_t before = inodeOf(ordersFile);
        // Another order's good sync: its acknowledgement must not stand on
        // pages the failed sync may have dropped.
        runTask(db.saveOrderDurably("B", order("B")));
        box::setSyncFault(nullptr);
        EXPECT_NE(inodeOf(ordersFile), before) << c.name << ": the file was synced, not written anew";
        EXPECT_TRUE(db.box(kOrdersBox).containsKey("A")) << c.name;
        EXPECT_EQ(db.box(kOrdersBox).get("B"), order("B").dump()) << c.name;
        // Once whole again, syncs are plain syncs.
        const std::uint64_t rewritten = inodeOf(ordersFile);
        runTask(db.saveOrderDurably("C", order("C")));
        EXPECT_EQ(inodeOf(ordersFile), rewritten) << c.name;
    }
}

namespace {
// The offset of the last frame of the journal's key in a settings file.
std::size_t lastJournalFrame(const std::string& bytes) {
    const std::string key = std::string("\x01", 1) + static_cast<char>(std::string(kJournalKey).size()) + kJournalKey;
    std::size_t last = std::string::npos;
    for (std::size_t at = 0; at + 4 <= bytes.size();) {
        std::uint32_t length = 0;
        for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
        if (length < 8 || at + length > bytes.size()) break;
        if (bytes.compare(at + 4, key.size(), key) == 0) last = at;
        at += length;
    }
    return last;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
} // namespace

TEST(HiveDamagedJournalTest, ADamagedNewestJournalFrameDoesNotRollBackAnOrderWrittenDurablyAfterIt) {
    struct Case {
        const char* name;
        bool deletion;           // the newest journal frame is its deletion, else its rewrite
        std::size_t damageAt;    // the damaged byte, from the frame's start (from its end when negative)
        bool fromEnd;
        bool writeAfter;         // another settings frame after it (damage inside, not at the tail)
    };
    const Case cases[] = {
        {"its deletion, a byte of the key", true, 4 + 2 + 3, false, false},
        {"its deletion, its checksum, with a frame after it", true, 1, true, true},
        {"its rewrite, a byte of the value", false, 200, false, false},
        {"its rewrite, its length, with a frame after it", false, 1, false, true},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
        auto db = std::make_unique<HiveDatabase>(dir.path(), clock);
        runTask(db->init());
        // The journal of this commit covers O's first version.
        runTask(db->transaction([&](StoreTransaction& tx) -> Task<> {
            co_await db->saveOrder("O", order("O", 300), &tx);
            co_await db->saveSettingValue("mark", "1", &tx);
        }));
        if (c.deletion) {
            // A round settles it; the next write over O deletes the journal.
            runTask(db->saveOrderDurably("P", order("P")));
        }
        // O's newer version, on the disk when this returns: the journal
        // leaves (its deletion) or takes it in (its rewrite) first.
        runTask(db->saveOrderDurably("O", order("O", 2)));
        if (c.writeAfter) {
            runTask(db->saveSettingValue("after", "1"));
            runTask(db->saveOrderDurably("Q", order("Q")));
        }
        const auto settingsFile = db->box(kSettingsBox).dataPath();
        db.reset();

        std::string bytes = readFile(settingsFile);
        const std::size_t frame = lastJournalFrame(bytes);
        ASSERT_NE(frame, std::string::npos) << c.name;
        std::uint32_t length = 0;
        for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<std::uint8_t>(bytes[frame + static_cast<std::size_t>(i)]);
        ASSERT_EQ(length == 4 + 2 + std::string(kJournalKey).size() + 4, c.deletion) << c.name;
        const std::size_t at = c.fromEnd ? frame + length - c.damageAt : frame + c.damageAt;
        ASSERT_LT(at, frame + length) << c.name;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
        writeFile(settingsFile, bytes);

        test::LogCapture log;
        db = std::make_unique<HiveDatabase>(dir.path(), clock);
        runTask(db->init());
        EXPECT_EQ(db->box(kOrdersBox).get("O"), order("O", 2).dump()) << c.name << ": rolled back by the older journal";
        EXPECT_EQ(db->getSettingValue("mark"), "1") << c.name;
        EXPECT_FALSE(db->getSettingValue(kJournalKey).has_value()) << c.name;
        EXPECT_EQ(log.count("the transaction journal's newest frame in settings is damaged"), 1) << c.name;
        bool copyKept = false;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            copyKept |= entry.path().filename().string().rfind("settings.damaged-", 0) == 0;
        EXPECT_TRUE(copyKept) << c.name;
    }
}

TEST(HiveDamagedJournalTest, DamageToAnotherFrameStillReplaysTheJournalStandingBeforeIt) {
    // A journal needed after a power cut, and a damaged frame of another key
    // behind it: the journal is replayed as before.
    test::TempDir dir;
    test::PowerCutRecorder recorder;
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
    auto db = std::make_unique<HiveDatabase>(dir.path(), clock);
    runTask(db->init());
    runTask(db->transaction([&](StoreTransaction& tx) -> Task<> {
        co_await db->saveOrder("O", order("O", 300), &tx);
        co_await db->saveSettingValue("mark", "1", &tx);
    }));
    runTask(db->saveSettingValue("other", std::string(50, 'x')));
    const auto settingsFile = db->box(kSettingsBox).dataPath();
    db.reset();
    test::PowerCutRecorder::cut(dir.path(), {"settings.hive"});
    ASSERT_FALSE(readFile(dir.path() / "orders.hive").find("\"O\"") != std::string::npos) << "O is not on the disk";
    std::string bytes = readFile(settingsFile);
    bytes[bytes.size() - 10] = static_cast<char>(bytes[bytes.size() - 10] ^ 0x5a); // inside "other"
    writeFile(settingsFile, bytes);

    test::LogCapture log;
    db = std::make_unique<HiveDatabase>(dir.path(), clock);
    runTask(db->init());
    EXPECT_EQ(db->box(kOrdersBox).get("O"), order("O", 300).dump());
    EXPECT_EQ(log.count("the transaction journal's newest frame"), 0);
}
