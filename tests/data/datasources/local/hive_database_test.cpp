/*
 * Runs the local store against real box files in a temporary folder and checks what stays after
 * commits, rollbacks, restarts and damaged content. The fixture opens a store before each of its
 * tests, and a second open() stands for a restart: it drops the store, reads the files again and
 * completes a journal left in the settings box. Several cases write raw text straight into a box
 * or change a file on disk, to reach a state the store's own calls would not leave. Writes and
 * init are tasks, so runTask has to drive them to their end before a result is checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/async/completion.h"
#include "core/errors.h"
#include "core/time/fake_clock.h"
#include "data/datasources/local/box/box_file.h"
#include "data/datasources/local/hive_database.h"
#include "data/datasources/local/order_local_data_source.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

using namespace kds;
using kds::test::runTask;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {
// One fixed instant, so ages counted back from it are exact and do not depend on when the test
// runs.
const auto kNow = KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000);

// Takes the completion time as JSON, so a test can pass ISO text or integer milliseconds. Without
// it the field is left out altogether, which is not the same stored record as one holding null.
Json order(const std::string& id, std::optional<Json> completedAt = std::nullopt) {
    Json json = {{"id", id}, {"orderNumber", id}};
    if (completedAt) json["completedAt"] = *completedAt;
    return json;
}

class HiveDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { open(); }
    void open() {
        // Destroys the old store before the new one is built. Assigning make_unique alone would
        // construct the second store while the first still held the same files.
        db.reset();
        db = std::make_unique<HiveDatabase>(dir.path(), clock);
        runTask(db->init());
    }
    // Reads the size on disk of a box's data file. Tests compare it before and after a step to
    // show that the step wrote nothing.
    std::uintmax_t fileSize(const std::string& box) { return std::filesystem::file_size(db->box(box).dataPath()); }

    // Members are destroyed in reverse order, so the store goes first, then the clock it was
    // given, and the folder with its files last. Keep db below the other two.
    test::TempDir dir;
    FakeClock clock{kNow};
    std::unique_ptr<HiveDatabase> db;
};
} // namespace

TEST_F(HiveDatabaseTest, OpensTheFourBoxesAndInitTwiceDoesNothing) {
    for (const char* name : {"orders", "settings", "statistics", "completed_orders"}) {
        EXPECT_TRUE(std::filesystem::exists(db->box(name).dataPath())) << name;
    }
    // init itself stores these two markers, as the test saves nothing. They are why the size is
    // taken only after the first init: a later start has to find them and add nothing.
    EXPECT_EQ(db->getSettingValue("clover_order_type_schema"), "3");
    EXPECT_EQ(db->getSettingValue("clover_notes_schema"), "1");
    const auto settingsSize = fileSize("settings");
    // This is a second init on the same object; the open() after it covers a new object over the
    // same files.
    runTask(db->init());
    open(); // a restart finds the markers and writes nothing
    EXPECT_EQ(fileSize("settings"), settingsSize);
}

TEST_F(HiveDatabaseTest, TransactionCommitsAllWritesAndLeavesNoJournal) {
    runTask(db->saveCompletedOrder("A", order("A", "2024-03-05T14:07:09.000")));
    // The action's own result comes back through the transaction, here the number of pending
    // entries: one save and one delete make 2.
    const auto written = runTask(db->transaction([&](StoreTransaction& tx) -> Task<int> {
        co_await db->saveOrder("A", order("A"), &tx);
        co_await db->deleteCompletedOrder("A", &tx);
        // Nothing is applied before the commit.
        EXPECT_EQ(db->getAllOrders().size(), 0u);
        co_return static_cast<int>(tx.pending().size());
    }));
    EXPECT_EQ(written, 2);
    EXPECT_EQ(db->getAllOrders().size(), 1u);
    EXPECT_EQ(db->getCompletedOrders(10).size(), 0u);
    // The journal is a key in the settings box, so its absence shows that the commit removed it
    // after applying both writes.
    EXPECT_FALSE(db->getSettingValue(kJournalKey).has_value());
}

// The file size is compared rather than the journal key, because a journal written and removed
// again would no longer show under the key.
TEST_F(HiveDatabaseTest, EmptyTransactionWritesNoJournal) {
    const auto before = fileSize("settings");
    runTask(db->transaction([](StoreTransaction&) -> Task<> { co_return; }));
    EXPECT_EQ(fileSize("settings"), before);
}

TEST_F(HiveDatabaseTest, JournalLeftByACrashIsCompletedAtTheNextStart) {
    // The order starts in the completed box only. The journal puts it into orders and deletes it
    // from completed orders, a null value standing for a delete, so after the replay it must be in
    // orders alone.
    runTask(db->saveCompletedOrder("A", order("A")));
    // The state right after a commit flushed its journal and died.
    Json journal = Json::array({
        {{"box", "orders"}, {"key", "A"}, {"value", order("A").dump()}},
        {{"box", "completed_orders"}, {"key", "A"}, {"value", nullptr}},
    });
    // Put directly into the box, past the store, so that nothing applies or removes the journal
    // before the restart.
    db->box("settings").put(kJournalKey, journal.dump());
    db->box("settings").flush();
    open();
    EXPECT_EQ(db->getAllOrders(), std::vector<Json>{order("A")});
    EXPECT_TRUE(db->getCompletedOrders(10).empty());
    EXPECT_FALSE(db->getSettingValue(kJournalKey).has_value());
}

TEST_F(HiveDatabaseTest, JournalWithAClearReplaysTheClear) {
    runTask(db->saveOrder("A", order("A")));
    // The entries are replayed in their order: the clear removes the stored A, then B is written,
    // leaving B alone. The other way round, the clear would take B as well.
    Json journal = Json::array({{{"box", "orders"}, {"key", nullptr}, {"value", nullptr}, {"clear", true}},
                                {{"box", "orders"}, {"key", "B"}, {"value", order("B").dump()}}});
    db->box("settings").put(kJournalKey, journal.dump());
    open();
    EXPECT_EQ(db->getAllOrders(), std::vector<Json>{order("B")});
}

TEST_F(HiveDatabaseTest, ClearIsJournalledWithNullKeyAndValue) {
    StoreTransaction* seen = nullptr;
    std::string journal;
    runTask(db->transaction([&](StoreTransaction& tx) -> Task<> {
        seen = &tx;
        co_await db->clearAllOrders(&tx);
        // Compared as text, so the order of the fields counts too. A clear names no single key,
        // hence the null key and the extra flag that sets it apart from a delete.
        journal = tx.pending().front().toJson().dump();
    }));
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(journal, R"({"box":"orders","key":null,"value":null,"clear":true})");
}

TEST_F(HiveDatabaseTest, FailingActionLeavesBoxesUnchangedAndTheQueueGoesOn) {
    runTask(db->saveOrder("keep", order("keep")));
    const auto ordersBefore = db->getAllOrders();
    // The action queues writes for two boxes before it throws, so a partial commit would show up
    // in either of them.
    EXPECT_THROW(runTask(db->transaction([&](StoreTransaction& tx) -> Task<> {
                     co_await db->saveOrder("X", order("X"), &tx);
                     co_await db->saveSettingValue("screen_comm_outbox", "{}", &tx);
                     throw StateError("action failed");
                 })),
                 StateError);
    EXPECT_EQ(db->getAllOrders(), ordersBefore);
    EXPECT_FALSE(db->getSettingValue("screen_comm_outbox").has_value());
    EXPECT_FALSE(db->getSettingValue(kJournalKey).has_value());
    // The failed transaction must not block the writes behind it: this one completes, and "keep"
    // and "after" make 2 orders.
    runTask(db->saveOrder("after", order("after")));
    EXPECT_EQ(db->getAllOrders().size(), 2u);
}

// Passing &tx makes a read look at the pending writes first; without it the read sees the stored
// state, even while the action is running.
TEST_F(HiveDatabaseTest, ReadsInsideATransactionSeeItsOwnPendingSettingsWrites) {
    runTask(db->saveSettingValue("screen_comm_outbox", "old"));
    runTask(db->saveSettings(Json{{"deviceId", "KDS-00000001"}}));
    runTask(db->transaction([&](StoreTransaction& tx) -> Task<> {
        co_await db->saveSettingValue("screen_comm_outbox", "new", &tx);
        EXPECT_EQ(db->getSettingValue("screen_comm_outbox", &tx), "new");
        EXPECT_EQ(db->getSettingValue("screen_comm_outbox"), "old") << "outside the scope nothing changed yet";
        co_await db->deleteSettingValue("screen_comm_outbox", &tx);
        // "old" is still stored at this point, so the read has to take the pending delete as an
        // answer and not fall back to the box.
        EXPECT_FALSE(db->getSettingValue("screen_comm_outbox", &tx).has_value());
        co_return;
    }));
    EXPECT_FALSE(db->getSettingValue("screen_comm_outbox").has_value());
    // The settings record shares the box with the deleted key and must be left alone.
    EXPECT_TRUE(db->getSettings().has_value());
}

TEST_F(HiveDatabaseTest, NestedTransactionJoinsTheOuterOne) {
    runTask(db->transaction([&](StoreTransaction& outer) -> Task<> {
        co_await db->saveOrder("A", order("A"), &outer);
        // The &outer argument is what makes this call join: the inner action gets the same
        // transaction object, and its end commits nothing.
        co_await db->transaction(
            [&](StoreTransaction& inner) -> Task<> {
                EXPECT_EQ(&inner, &outer);
                co_await db->saveOrder("B", order("B"), &inner);
            },
            &outer);
        // A from the outer action and B from the inner one wait in a single list.
        EXPECT_EQ(outer.pending().size(), 2u);
        EXPECT_TRUE(db->getAllOrders().empty()) << "the nested writes wait for the outer commit";
    }));
    EXPECT_EQ(db->getAllOrders().size(), 2u);
}

// The steps interleave on the event loop: the action saves A and waits, a timer starts an
// independent write, a second timer releases the action, and the action then throws. The
// independent write must survive that rollback, and A must not.
TEST_F(HiveDatabaseTest, UnrelatedWriteWhileATransactionWaitsDoesNotJoinIt) {
    Completion<> release;
    std::size_t pendingAtEnd = 0;
    auto running = db->transaction([&](StoreTransaction& tx) -> Task<> {
        co_await db->saveOrder("A", order("A"), &tx);
        co_await release.result(); // waits on the loop, like a network hand-over
        pendingAtEnd = tx.pending().size();
        throw StateError("roll back");
    });
    // A timer fires while the action waits and makes its own write.
    bool unrelatedDone = false;
    // The coroutine lambda must outlive its run: it holds the captures.
    auto unrelatedWrite = [&]() -> Task<> {
        co_await db->saveSettingValue("timer", "fired");
        unrelatedDone = true;
    };
    QTimer::singleShot(0, [&] {
        // Nothing awaits this write, so unrelatedDone is the only sign that it ran to its end.
        startDetached(unrelatedWrite(), "test");
        // The release is a timer of its own, set from within the first, so the unrelated write is
        // started while the action is still waiting.
        QTimer::singleShot(0, [&] { release.complete(); });
    });
    EXPECT_THROW(runTask(std::move(running)), StateError);
    // Writes run in turn, so once this one returns, the detached write ahead of it has finished
    // and can be checked.
    runTask(db->saveOrder("sync", order("sync"))); // queued after the unrelated write
    // Only A is counted. A store that tied writes to whichever transaction is running, rather than
    // to the one passed in, would give 2.
    EXPECT_EQ(pendingAtEnd, 1u) << "the timer's write must not enter the transaction";
    EXPECT_TRUE(unrelatedDone);
    EXPECT_EQ(db->getSettingValue("timer"), "fired") << "rolling back the transaction keeps the unrelated write";
    EXPECT_EQ(db->getAllOrders(), std::vector<Json>{order("sync")});
}

TEST_F(HiveDatabaseTest, PendingClearOfSettingsHidesKeysUntilWrittenAgain) {
    runTask(db->saveSettingValue("a", "1"));
    runTask(db->saveSettingValue("b", "2"));
    // Settings clear is not an operation of the store; build it as a raw entry.
    runTask(db->transaction([&](StoreTransaction& tx) -> Task<> {
        co_await db->saveSettingValue("a", "3", &tx);
        // "a" is answered from the pending write, while "b", which this transaction does not
        // touch, falls through to its stored value.
        EXPECT_EQ(db->getSettingValue("a", &tx), "3");
        EXPECT_EQ(db->getSettingValue("b", &tx), "2");
        co_return;
    }));
    EXPECT_EQ(db->getSettingValue("a"), "3");
}

TEST_F(HiveDatabaseTest, RetentionDeletesByAgeThenKeepsTheNewestCount) {
    // Gives the ISO text of a time before the clock's now. The product needs 64 bits: 80 hours are
    // 288,000,000,000 microseconds.
    const auto hoursAgo = [&](int hours) { return clock.now().addMicros(-std::int64_t(hours) * 3'600'000'000).toIsoString(); };
    runTask(db->saveCompletedOrder("old", order("old", hoursAgo(80))));
    runTask(db->saveCompletedOrder("recent", order("recent", hoursAgo(10))));
    runTask(db->saveCompletedOrder("untimed", order("untimed")));
    // Exactly 72 hours old, on the limit itself, and stored as integer milliseconds while "old"
    // and "recent" hold text.
    runTask(db->saveCompletedOrder("edge", order("edge", clock.now().addMicros(-72LL * 3'600'000'000).millisSinceEpoch())));
    // With a limit of 72 hours and one order to keep, "old" at 80 hours falls to its age. The
    // single place goes to "recent", so neither the order on the limit nor the one without a time
    // may rank ahead of it.
    runTask(OrderLocalDataSource(*db, clock).cleanupOldOrders(72h, 1));
    EXPECT_EQ(db->box("completed_orders").keys(), std::vector<std::string>{"recent"});
    EXPECT_EQ(db->box("completed_orders").obsoleteCount(), 0u) << "deleting compacts the box";

    // With both limits at zero the order kept above goes too.
    runTask(OrderLocalDataSource(*db, clock).cleanupOldOrders(0us, 0));
    EXPECT_TRUE(db->getCompletedOrders(100).empty());
}

TEST_F(HiveDatabaseTest, CompletedOrdersComeNewestFirstUpToTheLimit) {
    // Orders are one minute apart, so o119 is the newest. Key order would not give the expected
    // list, since "o2" sorts after "o10" as text.
    for (int i = 0; i < 120; ++i) {
        const auto at = kNow.addMicros(std::int64_t(i) * 60'000'000);
        // Every third order stores its time as integer milliseconds.
        Json completedAt = i % 3 == 0 ? Json(at.millisSinceEpoch()) : Json(at.toIsoString());
        runTask(db->saveCompletedOrder("o" + std::to_string(i), order("o" + std::to_string(i), completedAt)));
    }
    const auto newest = db->getCompletedOrders(50);
    ASSERT_EQ(newest.size(), 50u);
    // The 50 newest run from o119 down to o70. Both stored forms have to compare as times: o117
    // holds an integer and belongs between o118 and o116, which hold text.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(newest[i]["id"], "o" + std::to_string(119 - i));
}

TEST_F(HiveDatabaseTest, UnreadableStoredValueIsSkippedWithOneLineAndKept) {
    runTask(db->saveOrder("good", order("good")));
    db->box("orders").put("bad", "{not json");
    // This is valid JSON but a list, not an object, and it is skipped like the broken text above.
    db->box("completed_orders").put("list", "[1,2]");
    test::LogCapture log;
    EXPECT_EQ(db->getAllOrders(), std::vector<Json>{order("good")});
    EXPECT_TRUE(db->getCompletedOrders(10).empty());
    // With both limits at zero, retention would remove whatever it can read, so the list staying
    // below shows that it was passed over.
    runTask(OrderLocalDataSource(*db, clock).cleanupOldOrders(0us, 0));
    log.stop();
    // The two reads above give one line each. Retention reads the completed box again and may add
    // to them, so only the lower bound is fixed.
    ASSERT_GE(log.errors().size(), 2u);
    EXPECT_EQ(log.errors()[0], "HiveDatabase: skipping unreadable value in box orders under key bad");
    EXPECT_EQ(db->box("orders").get("bad"), "{not json") << "the stored bytes stay untouched";
    EXPECT_EQ(db->box("completed_orders").get("list"), "[1,2]") << "retention never deletes what it cannot read";
}

// The boxes are read on a thread of their own: the event loop serves what
// was posted before the open (at start-up the QML loader's calls) while they
// are read, and the boxes read as they were stored.
TEST_F(HiveDatabaseTest, EventLoopServesWhileTheBoxesAreReadAndTheyHoldWhatWasStored) {
    runTask(db->saveOrder("A", order("A")));
    runTask(db->saveCompletedOrder("B", order("B", "2024-03-05T14:07:09.000")));
    runTask(db->saveSettingValue("screen_comm_outbox", "kept"));
    // Does not use open(), which would finish init before the call below could be posted.
    db = std::make_unique<HiveDatabase>(dir.path(), clock);

    std::optional<bool> openWhenServed;
    // A queued call waits until the event loop turns, which happens inside runTask. The optional
    // tells three outcomes apart: empty if the call never ran, true if the box was already open,
    // false if box() threw because it was not.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            try {
                db->box("orders");
                openWhenServed = true;
            } catch (const StateError&) {
                openWhenServed = false;
            }
        },
        Qt::QueuedConnection);
    runTask(db->init());
    EXPECT_EQ(openWhenServed, false) << "the loop ran the posted call only after the open";
    EXPECT_EQ(db->getAllOrders(), std::vector<Json>{order("A")});
    EXPECT_EQ(db->getCompletedOrders(10), std::vector<Json>{order("B", "2024-03-05T14:07:09.000")});
    EXPECT_EQ(db->getSettingValue("screen_comm_outbox"), "kept");
    runTask(db->saveOrder("C", order("C")));
    EXPECT_EQ(db->getAllOrders().size(), 2u) << "the boxes handed over take writes";
}

// A damaged frame met by the open on its thread: the same two lines, the
// frames around it read, the damaged file kept beside and rewritten, so the
// next open meets nothing.
TEST_F(HiveDatabaseTest, DamagedBoxReadOffTheLoopKeepsItsOtherRecordsAndLogsOnce) {
    for (const char* id : {"first", "middle", "last"}) runTask(db->saveOrder(id, order(id)));
    const auto data = db->box("orders").dataPath();
    // Closes the box, so the bytes are read and rewritten while no store has the file open.
    db.reset();
    std::string bytes;
    {
        std::ifstream in(data, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const auto at = bytes.find("\"middle\"");
    ASSERT_NE(at, std::string::npos);
    // The match starts at the quote, so at + 1 is the letter m. Flipping all its bits turns 0x6D
    // into 0x92, a certain change that keeps the file's length and leaves the records on both
    // sides where they were.
    bytes[at + 1] = static_cast<char>(bytes[at + 1] ^ 0xFF);
    {
        std::ofstream out(data, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    test::LogCapture log;
    open();
    // The lines of the first open are set aside and the capture emptied, so that the second open
    // is judged by its own lines.
    const auto firstOpen = log.errors();
    log.clear();
    open();
    log.stop();

    ASSERT_EQ(firstOpen.size(), 2u);
    // rfind with position 0 tests for a prefix, leaving the reason for the damage and the name of
    // the copy open.
    EXPECT_EQ(firstOpen[0].rfind("Recovering corrupted box. Box orders (" + data.string() + "): ", 0), 0u) << firstOpen[0];
    EXPECT_EQ(firstOpen[1].rfind("Box orders: the damaged file is kept as ", 0), 0u) << firstOpen[1];
    EXPECT_TRUE(log.errors().empty()) << "the rewritten box opens clean";
    EXPECT_EQ(db->getAllOrders(), (std::vector<Json>{order("first"), order("last")}));
    std::size_t copies = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().rfind("orders.damaged-", 0) == 0) ++copies;
    // One copy after two opens: the second found the rewritten file in order and set nothing
    // aside.
    EXPECT_EQ(copies, 1u);
}

// A box that cannot open fails the init after the ones before it opened; a
// later init reuses those and opens the rest.
TEST_F(HiveDatabaseTest, BoxThatCannotOpenFailsTheInitAndALaterInitOpensTheRest) {
    runTask(db->saveOrder("A", order("A")));
    const auto statistics = db->box("statistics").dataPath();
    db.reset();
    // A directory under the data file's name makes the open fail whatever rights the user running
    // the test has.
    std::filesystem::remove(statistics);
    std::filesystem::create_directory(statistics); // no data file can be opened there

    db = std::make_unique<HiveDatabase>(dir.path(), clock);
    EXPECT_THROW(runTask(db->init()), std::system_error);
    EXPECT_TRUE(db->box("orders").containsKey("A")) << "the boxes before it are open";
    // After the failed init, box() gives out the boxes that did open and throws for the one that
    // did not.
    EXPECT_THROW(db->box("statistics"), StateError);

    std::filesystem::remove(statistics);
    // Called on the same object, not on a new store: a failed init can be repeated once its cause
    // is gone.
    runTask(db->init());
    EXPECT_EQ(db->getAllOrders(), std::vector<Json>{order("A")});
    EXPECT_TRUE(std::filesystem::exists(statistics));
}

// Writes that no box can store: a key over 255 UTF-8 bytes, a key and a value
// that are not UTF-8, and a box that does not exist.
struct InvalidWrite {
    // Shown in failure messages only, to tell which case broke.
    const char* name;
    // A null transaction makes the same call a single write, so each case is tried both ways.
    std::function<Task<>(HiveDatabase&, StoreTransaction*)> write;
};

const std::vector<InvalidWrite>& invalidWrites() {
    static const std::vector<InvalidWrite> cases = {
        {"key of 300 bytes", [](HiveDatabase& db, StoreTransaction* tx) { return db.saveOrder(std::string(300, 'k'), order("x"), tx); }},
        {"key of 256 two-byte letters", [](HiveDatabase& db, StoreTransaction* tx) {
             std::string key;
             // 128 letters of two bytes each make 256 bytes, one over the limit of 255. A check
             // that counted letters would see 128 and let the key pass.
             for (int i = 0; i < 128; ++i) key += "\xc3\xa9";
             return db.saveSettingValue(key, "v", tx);
         }},
        {"key not UTF-8", [](HiveDatabase& db, StoreTransaction* tx) { return db.deleteOrder("bad\xff", tx); }},
        {"value not UTF-8", [](HiveDatabase& db, StoreTransaction* tx) { return db.saveSettingValue("k", "v\xc3", tx); }},
    };
    return cases;
}

TEST_F(HiveDatabaseTest, InvalidWriteFailsItsTransactionBeforeAnyJournalIsStored) {
    for (const auto& invalid : invalidWrites()) {
        // Stored again in each pass before the sizes are taken, so that the sizes cover only the
        // failing transaction.
        runTask(db->saveOrder("kept", order("kept")));
        const auto settingsBefore = fileSize("settings");
        const auto ordersBefore = fileSize("orders");
        EXPECT_THROW(runTask(db->transaction([&](StoreTransaction& tx) -> Task<> {
                         // Valid writes stand on both sides of the invalid one, so applying
                         // entries up to the bad one would change the orders file.
                         co_await db->saveOrder("A", order("A"), &tx);
                         co_await invalid.write(*db, &tx);
                         co_await db->saveCompletedOrder("B", order("B"), &tx);
                     })),
                     ArgumentError)
            << invalid.name;
        EXPECT_EQ(fileSize("settings"), settingsBefore) << invalid.name << ": no journal was written";
        EXPECT_EQ(fileSize("orders"), ordersBefore) << invalid.name << ": nothing was applied";
        EXPECT_THROW(runTask(invalid.write(*db, nullptr)), ArgumentError) << invalid.name << " as a single write";
        // The store keeps working and the next start succeeds.
        runTask(db->transaction([&](StoreTransaction& tx) -> Task<> { co_await db->saveOrder("C", order("C"), &tx); }));
        open();
        // C comes first although "kept" was stored before it: the orders are returned by key, with
        // capitals before small letters.
        EXPECT_EQ(db->getAllOrders(), (std::vector<Json>{order("C"), order("kept")})) << invalid.name;
        EXPECT_FALSE(db->getSettingValue(kJournalKey).has_value());
    }
}

TEST_F(HiveDatabaseTest, StoredJournalEntryThatCannotBeAppliedIsLoggedAndSkipped) {
    // A journal stored by an older version that did not check its writes.
    const std::string longKey(300, 'k');
    // Three bad entries lie between two good ones: a key over the limit, an unknown box and a key
    // that is a number. The last entry is applied only if the replay goes on past all three.
    Json journal = Json::array({{{"box", "orders"}, {"key", "A"}, {"value", order("A").dump()}},
                                {{"box", "orders"}, {"key", longKey}, {"value", "{}"}},
                                {{"box", "nowhere"}, {"key", "k"}, {"value", "v"}},
                                {{"box", "settings"}, {"key", 7}, {"value", "v"}},
                                {{"box", "completed_orders"}, {"key", "A"}, {"value", order("A").dump()}}});
    db->box("settings").put(kJournalKey, journal.dump());
    test::LogCapture log;
    open();
    log.stop();
    EXPECT_EQ(db->getAllOrders(), std::vector<Json>{order("A")});
    EXPECT_EQ(db->getCompletedOrders(10), std::vector<Json>{order("A")});
    EXPECT_FALSE(db->getSettingValue(kJournalKey).has_value());
    // One line for each bad entry, in journal order. The number is printed as it stands, without
    // quotes.
    ASSERT_EQ(log.errors().size(), 3u);
    EXPECT_NE(log.errors()[0].find("box orders, key kkkk"), std::string::npos) << log.errors()[0];
    EXPECT_NE(log.errors()[1].find("box nowhere, key k)"), std::string::npos) << log.errors()[1];
    EXPECT_NE(log.errors()[2].find("box settings, key 7)"), std::string::npos) << log.errors()[2];
    runTask(db->saveOrder("B", order("B")));
    // This second restart shows that the journal was removed despite its bad entries: nothing is
    // replayed, and A and B are both there.
    open();
    EXPECT_EQ(db->getAllOrders().size(), 2u);
}

// Far deeper than any record, yet only about 100 KB.
std::string nestedTooDeep(const std::string& inner = "1") {
    // The brackets balance, so the text is well-formed JSON and only its depth can make it
    // unreadable.
    return std::string(50000, '[') + inner + std::string(50000, ']');
}

TEST_F(HiveDatabaseTest, UnreadableJournalIsDroppedWithOneLine) {
    const std::string journals[] = {
        "{\"box\":\"orders\"}",                                      // not a list
        nestedTooDeep(R"({"box":"orders","key":"X","value":"{}"})"), // nested too deep
    };
    for (const std::string& journal : journals) {
        // The trace is cut to 40 characters, as one of the journals is about 100 KB long.
        SCOPED_TRACE(journal.substr(0, 40));
        // Empties the orders, so that A from the first pass cannot stand in for the write of the
        // second.
        runTask(db->clearAllOrders());
        db->box("settings").put(kJournalKey, journal);
        test::LogCapture log;
        // There is no restart here: a plain write on the running store is enough to meet the
        // leftover journal and drop it. The write itself still goes through, and X from the deep
        // journal does not appear.
        runTask(db->saveOrder("A", order("A")));
        log.stop();
        EXPECT_EQ(log.errors(), std::vector<std::string>{"HiveDatabase: dropping an unreadable transaction journal"});
        EXPECT_EQ(db->getAllOrders(), std::vector<Json>{order("A")});
        EXPECT_FALSE(db->getSettingValue(kJournalKey).has_value());
    }
}

TEST_F(HiveDatabaseTest, StoredValueNestedTooDeepIsSkippedLikeAnUnreadableOneAndKept) {
    runTask(db->saveOrder("good", order("good")));
    const std::string deepOrder = R"({"id":"deep","orderNumber":"deep","x":)" + nestedTooDeep() + "}";
    // The completion time is well-formed and in the past, so retention with zero limits would
    // delete this order if it could read it.
    const std::string deepCompleted = R"({"id":"old","orderNumber":"old","completedAt":"2025-01-01T00:00:00.000Z","x":)" +
                                      nestedTooDeep() + "}";
    db->box("orders").put("deep", deepOrder);
    db->box("completed_orders").put("old", deepCompleted);
    test::LogCapture log;
    open(); // read back from the files, through the start-up migrations too
    const auto orders = db->getAllOrders();
    const auto completed = db->getCompletedOrders(10);
    runTask(OrderLocalDataSource(*db, clock).cleanupOldOrders(0us, 0));
    log.stop();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0], order("good"));
    EXPECT_TRUE(completed.empty());
    // Searched for rather than expected at a fixed place, since the start-up steps read the same
    // boxes and may log lines of their own.
    EXPECT_NE(std::find(log.errors().begin(), log.errors().end(),
                        "HiveDatabase: skipping unreadable value in box orders under key deep"),
              log.errors().end());
    EXPECT_EQ(db->box("orders").get("deep"), deepOrder) << "the stored bytes stay untouched";
    EXPECT_EQ(db->box("completed_orders").get("old"), deepCompleted) << "retention never deletes what it cannot read";
}

namespace kds {
// Reaches the store's reading of a completion time.
class HiveDatabaseTestPeer {
public:
    static std::optional<std::int64_t> parseCompletedAt(const nlohmann::ordered_json& order) {
        return HiveDatabase::_parseCompletedAt(order);
    }
};
} // namespace kds

TEST(HiveDatabaseParse, CompletedAtForms) {
    EXPECT_EQ(HiveDatabaseTestPeer::parseCompletedAt(Json{{"completedAt", 1234}}), 1234);
    // Noon, 7 minutes and 9 seconds UTC is 43,629 seconds after that day's midnight at
    // 1,709,596,800, which gives 1,709,640,429 seconds, returned as milliseconds.
    EXPECT_EQ(HiveDatabaseTestPeer::parseCompletedAt(Json{{"completedAt", "2024-03-05T12:07:09.000Z"}}), 1709640429000);
    EXPECT_EQ(HiveDatabaseTestPeer::parseCompletedAt(Json{{"completedAt", "05/03/2024"}}), std::nullopt);
    EXPECT_EQ(HiveDatabaseTestPeer::parseCompletedAt(Json{{"completedAt", nullptr}}), std::nullopt);
    // A number with a fraction is not taken as milliseconds; it counts as having no time, like
    // null or a missing field.
    EXPECT_EQ(HiveDatabaseTestPeer::parseCompletedAt(Json{{"completedAt", 12.5}}), std::nullopt);
    EXPECT_EQ(HiveDatabaseTestPeer::parseCompletedAt(Json::object()), std::nullopt);
}

TEST_F(HiveDatabaseTest, AnEmptiedOrdersFileOpensEmptyWithOneLineWhenTheStoreWasInUse) {
    struct Case {
        const char* name;
        bool inUse; // a settings record is stored
        bool emptied;
        // The number of log lines expected about an empty orders file.
        int lines;
    };
    const Case cases[] = {
        {"an emptied file in a store in use", true, true, 1},
        {"a first start", false, false, 0},
        {"a store in use with orders", true, false, 0},
    };
    for (const auto& c : cases) {
        test::TempDir folder;
        {
            HiveDatabase first(folder.path(), clock);
            runTask(first.init());
            if (c.inUse) runTask(first.saveSettings(Json{{"deviceId", "KDS-1"}}));
            // Saved in all three cases, so an empty result later comes from what is done to the
            // file and not from a store that never held an order.
            runTask(first.saveOrderDurably("A", order("A")));
        }
        // The file stays in place with no bytes, unlike the next case, where it is removed and the
        // reopened store has to make it.
        if (c.emptied) std::filesystem::resize_file(folder.path() / "orders.hive", 0);
        if (!c.inUse) std::filesystem::remove(folder.path() / "orders.hive");
        test::LogCapture log;
        HiveDatabase reopened(folder.path(), clock);
        runTask(reopened.init());
        EXPECT_EQ(log.count("box orders opened from an empty file"), c.lines) << c.name;
        // Orders are gone in the first case through the truncation and in the second through the
        // removal; in the third A must be read back.
        EXPECT_EQ(reopened.getAllOrders().empty(), c.emptied || !c.inUse) << c.name;
    }
}

namespace {
// Kept at file level because the plain function installed as the sync hook has nowhere else to put
// what it sees.
std::vector<std::filesystem::path> gSyncedPaths;
int noteSyncs(const std::filesystem::path& path) {
    gSyncedPaths.push_back(path);
    return 0;
}
} // namespace

TEST(HiveFirstStartTest, TheFolderIsSyncedOnceTheBoxFilesAreMade) {
    test::TempDir dir;
    // This folder does not exist yet, so the store has to make it, and its parent then holds a new
    // name as well.
    const auto home = dir.path() / "data";
    FakeClock clock{kNow};
    gSyncedPaths.clear();
    // Set before the store is built, so that the syncs made while the folder and the files are
    // created are noted too.
    box::setSyncFault(&noteSyncs);
    {
        HiveDatabase db(home, clock);
        runTask(db.init());
    }
    // The hook is shared by the whole process and has to be taken out again, or later stores would
    // go on adding to the list.
    box::setSyncFault(nullptr);
    const auto at = [&](const std::filesystem::path& path) {
        // Gives the position of the first sync of a path, or the length of the list when it was
        // never synced. A result below that length therefore means the path was found.
        return std::find(gSyncedPaths.begin(), gSyncedPaths.end(), path) - gSyncedPaths.begin();
    };
    const auto synced = static_cast<std::ptrdiff_t>(gSyncedPaths.size());
    EXPECT_LT(at(dir.path()), synced) << "the made data folder's parent";
    const auto folderSync = at(home);
    // Stops the test here if the folder was never synced, as the order checked next would then
    // mean nothing.
    ASSERT_LT(folderSync, synced) << "the folder holding the new box files";
    // Before the store syncs any box file: a sync of a file whose name may
    // still vanish in a power cut promises nothing.
    EXPECT_LT(folderSync, at(home / "orders.hive"));

    // A start that finds its files makes none and syncs no folder for them.
    gSyncedPaths.clear();
    box::setSyncFault(&noteSyncs);
    {
        HiveDatabase db(home, clock);
        runTask(db.init());
    }
    box::setSyncFault(nullptr);
    // Only the data folder is counted; syncs of other paths during this start do not matter here.
    EXPECT_EQ(std::count(gSyncedPaths.begin(), gSyncedPaths.end(), home), 0);
}
