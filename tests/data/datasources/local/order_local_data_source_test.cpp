#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <random>

#include "core/errors.h"
#include "core/time/fake_clock.h"
#include "data/datasources/local/order_local_data_source.h"
#include "data/models/order_limits.h"
#include "data/repositories/order_repository.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/time_zone.h"

using namespace kds;
using kds::test::runTask;
using namespace std::chrono_literals;

namespace {
constexpr std::int64_t kHour = 3'600'000'000;

class OrderStorageTest : public ::testing::Test {
protected:
    void SetUp() override { runTask(db.init()); }

    Order makeOrder(const std::string& id, std::optional<KdsDateTime> completedAt = std::nullopt) {
        OrderItem item(OrderItem::Fields{.id = id + "-1", .name = "Burger", .quantity = 2, .remainingQuantity = 1,
                                         .isCompleted = false, .receivedAt = clock.now().addMicros(-kHour),
                                         .completedBy = "KDS-00000001", .completedAt = completedAt});
        return Order(Order::Fields{.id = id, .orderNumber = id, .type = OrderType::dineIn, .items = {item},
                                   .createdAt = clock.now().addMicros(-4 * kHour),
                                   .startedAt = clock.now().addMicros(-4 * kHour), .completedAt = completedAt});
    }

    std::vector<std::string> ids(const std::vector<Order>& orders) {
        std::vector<std::string> out;
        for (const auto& o : orders) out.push_back(o.id());
        return out;
    }

    test::TempDir dir;
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
    HiveDatabase db{dir.path(), clock};
    OrderLocalDataSource source{db, clock};
    OrderRepositoryImpl repository{source};
};
} // namespace

TEST_F(OrderStorageTest, SaveTwiceKeepsTheLaterContentAndActiveSkipsCompletedOnes) {
    runTask(repository.saveOrder(makeOrder("A")));
    auto changed = makeOrder("A").copyWith([](Order::Fields& f) { f.tableNumber = "12"; });
    runTask(repository.saveOrder(changed));
    runTask(repository.saveOrder(makeOrder("B", clock.now())));
    EXPECT_EQ(source.getAllOrders().size(), 2u);
    EXPECT_EQ(repository.getActiveOrders(), std::vector<Order>{changed});
}

TEST_F(OrderStorageTest, CompleteMovesTheOrderInOneTransaction) {
    const auto order = makeOrder("A");
    runTask(repository.saveOrder(order));
    runTask(repository.saveOrder(makeOrder("old", clock.now().addMicros(-kHour))));
    const auto completed = order.copyWith([&](Order::Fields& f) { f.completedAt = clock.now(); });
    runTask(repository.completeOrder(completed));
    EXPECT_EQ(ids(repository.getActiveOrders()), std::vector<std::string>{});
    EXPECT_EQ(repository.getCompletedOrders(50).front(), completed);
    EXPECT_FALSE(db.box(kOrdersBox).containsKey("A"));
}

TEST_F(OrderStorageTest, RecallGivesFreshTimesAndKeepsItemProgress) {
    const auto completed = makeOrder("A", clock.now().addMicros(-3 * kHour));
    runTask(db.saveCompletedOrder("A", completed.toJson()));
    const auto recalled = runTask(repository.recallOrder("A"));
    EXPECT_EQ(recalled.createdAt(), clock.now());
    EXPECT_FALSE(recalled.startedAt().has_value());
    EXPECT_FALSE(recalled.completedAt().has_value());
    ASSERT_EQ(recalled.items().size(), 1u);
    EXPECT_EQ(recalled.items()[0].receivedAt(), clock.now());
    EXPECT_FALSE(recalled.items()[0].completedAt().has_value());
    EXPECT_EQ(recalled.items()[0].remainingQuantity(), 1);
    EXPECT_EQ(recalled.items()[0].completedBy(), "KDS-00000001");
    EXPECT_EQ(repository.getActiveOrders(), std::vector<Order>{recalled});
    EXPECT_TRUE(repository.getCompletedOrders(100).empty());
}

TEST_F(OrderStorageTest, RecallBeyondTheNewestHundredFailsAndChangesNothing) {
    for (int i = 0; i <= 100; ++i) {
        const auto order = makeOrder("o" + std::to_string(i), clock.now().addMicros(-std::int64_t(101 - i) * 60'000'000));
        runTask(db.saveCompletedOrder(order.id(), order.toJson()));
    }
    // o0 is the 101st newest.
    try {
        runTask(repository.recallOrder("o0"));
        FAIL() << "recall must fail";
    } catch (const StateError& error) {
        EXPECT_STREQ(error.what(), "Order not found");
    }
    EXPECT_THROW(runTask(repository.recallOrder("unknown")), StateError);
    EXPECT_EQ(db.box(kCompletedOrdersBox).length(), 101u);
    EXPECT_TRUE(repository.getActiveOrders().empty());
}

TEST_F(OrderStorageTest, ClearAllKeepsCompletedUntilAZeroCleanup) {
    runTask(repository.saveOrder(makeOrder("A")));
    runTask(repository.completeOrder(makeOrder("B", clock.now())));
    runTask(repository.clearAllOrders());
    EXPECT_TRUE(repository.getActiveOrders().empty());
    EXPECT_EQ(repository.getCompletedOrders(10).size(), 1u);
    runTask(repository.cleanupOldOrders(0us, 0));
    EXPECT_TRUE(repository.getCompletedOrders(10).empty());
}

TEST_F(OrderStorageTest, CompleteJoinsTheCallersTransaction) {
    runTask(repository.saveOrder(makeOrder("A")));
    runTask(db.transaction([&](StoreTransaction& tx) -> Task<> {
        co_await repository.completeOrder(makeOrder("A", clock.now()), &tx);
        co_await db.saveSettingValue("screen_comm_outbox", "{}", &tx);
        EXPECT_EQ(tx.pending().size(), 3u);
        EXPECT_EQ(repository.getActiveOrders().size(), 1u) << "nothing moves before the outer commit";
    }));
    EXPECT_TRUE(repository.getActiveOrders().empty());
    EXPECT_EQ(db.getSettingValue("screen_comm_outbox"), "{}");
}

TEST_F(OrderStorageTest, UnreadableStoredOrderIsSkippedWithOneLineAndRecallStillWorks) {
    runTask(repository.saveOrder(makeOrder("good")));
    db.box(kOrdersBox).put("broken", R"({"id":"broken","orderNumber":"1"})"); // no "type"
    db.box(kCompletedOrdersBox).put("damaged", R"({"id":"damaged","completedAt":"2099-01-01T00:00:00.000"})");
    runTask(db.saveCompletedOrder("C", makeOrder("C", clock.now()).toJson()));
    test::LogCapture log;
    EXPECT_EQ(ids(repository.getActiveOrders()), std::vector<std::string>{"good"});
    const auto recalled = runTask(repository.recallOrder("C"));
    log.stop();
    EXPECT_EQ(recalled.id(), "C");
    ASSERT_EQ(log.errors().size(), 2u);
    EXPECT_EQ(log.errors()[0].rfind("OrderLocalDataSource: skipping unreadable order in box orders under key broken", 0), 0u)
        << log.errors()[0];
    EXPECT_EQ(db.box(kOrdersBox).get("broken"), R"({"id":"broken","orderNumber":"1"})");
    EXPECT_TRUE(db.box(kCompletedOrdersBox).containsKey("damaged"));
}

TEST_F(OrderStorageTest, StoredOrderBeyondTheSizeLimitsIsSkippedWithOneLineAndKept) {
    runTask(source.saveOrder(makeOrder("small")));
    // Written by a version without limits: one item with 100,000 modifier lines.
    std::vector<Modifier> modifiers;
    for (int i = 0; i < 100000; ++i) modifiers.emplace_back("m" + std::to_string(i), "Extra cheese");
    const Order huge = makeOrder("huge").copyWith([&](Order::Fields& f) {
        f.items = {f.items[0].copyWith([&](OrderItem::Fields& i) { i.modifiers = modifiers; })};
    });
    runTask(db.saveOrder("huge", huge.toJson()));
    test::LogCapture log;
    EXPECT_EQ(ids(source.getActiveOrders()), std::vector<std::string>{"small"});
    log.stop();
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_EQ(log.errors()[0], "OrderLocalDataSource: skipping oversized order in box orders under key huge: item huge-1 has "
                          "100000 lines, more than " + std::to_string(kMaxItemLines));
    EXPECT_TRUE(db.box(kOrdersBox).containsKey("huge")) << "kept on disk";
}

// A store of several megabytes is read across the cores: the same orders in
// key order, and the same log lines in key order, as a small store gives.
TEST_F(OrderStorageTest, ALargeStoreReadsLikeASmallOneInKeyOrderWithItsLogLines) {
    auto large = [&](const std::string& id, std::optional<KdsDateTime> completedAt) {
        std::vector<OrderItem> items;
        for (int i = 0; i < 200; ++i) {
            OrderItem::Fields f{.id = id + "-" + std::to_string(i), .name = "x", .quantity = 1,
                                .receivedAt = clock.now(), .completedAt = completedAt};
            for (int m = 0; m < 10; ++m) f.modifiers.push_back(Modifier(Modifier::Fields{.id = "m", .text = "a"}));
            items.emplace_back(std::move(f));
        }
        return makeOrder(id, completedAt).copyWith([&](Order::Fields& f) { f.items = std::move(items); });
    };
    std::vector<std::string> active, completed;
    for (int i = 0; i < 24; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "a%02d", i);
        runTask(repository.saveOrder(large(id, std::nullopt)));
        active.push_back(id);
        std::snprintf(id, sizeof id, "c%02d", i);
        // Older ones have lower numbers: the list comes newest first.
        runTask(repository.completeOrder(large(id, clock.now().addMicros(i * 1000))));
        completed.insert(completed.begin(), id);
    }
    db.box(kOrdersBox).put("a05x", R"({"id":"a05x","orderNumber":"1"})"); // no "type"
    db.box(kOrdersBox).put("a11x", "not json");
    db.box(kCompletedOrdersBox).put("c07x", "[1]");
    test::LogCapture log;
    EXPECT_EQ(ids(repository.getActiveOrders()), active);
    EXPECT_EQ(ids(repository.getCompletedOrders(100)), completed);
    log.stop();
    ASSERT_EQ(log.errors().size(), 3u);
    EXPECT_EQ(log.errors()[0].rfind("OrderLocalDataSource: skipping unreadable order in box orders under key a05x", 0), 0u)
        << log.errors()[0];
    EXPECT_EQ(log.errors()[1], "HiveDatabase: skipping unreadable value in box orders under key a11x");
    EXPECT_EQ(log.errors()[2], "HiveDatabase: skipping unreadable value in box completed_orders under key c07x");
    // Retention reads only the completion times, and keeps what does not read.
    runTask(repository.cleanupOldOrders(std::chrono::hours(1), 10));
    std::vector<std::string> newest(completed.begin(), completed.begin() + 10);
    EXPECT_EQ(ids(repository.getCompletedOrders(100)), newest);
    EXPECT_TRUE(db.box(kCompletedOrdersBox).containsKey("c07x"));
    EXPECT_EQ(repository.storedOrderIds().count("c07x"), 1u) << "an unreadable record is still stored";
    EXPECT_EQ(repository.storedOrderIds().count("c00"), 0u);
}

// The completed list is kept read between changes of its box: after every way
// the box can change, what the kept list gives must be what a first read gives.
TEST_F(OrderStorageTest, KeptCompletedListFollowsEveryChangeOfItsBox) {
    for (int i = 0; i < 5; ++i) {
        runTask(db.saveCompletedOrder("done-" + std::to_string(i),
                                      makeOrder("done-" + std::to_string(i), clock.now().addMicros(-i * kHour)).toJson()));
    }
    runTask(repository.saveOrder(makeOrder("A")));
    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    const std::vector<Change> changes = {
        {"complete", [&] { runTask(repository.completeOrder(makeOrder("A", clock.now().addMicros(kHour)))); }},
        {"recall", [&] { (void)runTask(repository.recallOrder("done-2")); }},
        {"single write", [&] { runTask(db.saveCompletedOrder("done-9", makeOrder("done-9", clock.now()).toJson())); }},
        {"same id again, later time",
         [&] { runTask(db.saveCompletedOrder("done-9", makeOrder("done-9", clock.now().addMicros(2 * kHour)).toJson())); }},
        {"delete", [&] { runTask(db.deleteCompletedOrder("done-0")); }},
        {"unreadable record", [&] { db.box(kCompletedOrdersBox).put("bad", R"({"id":"bad"})"); }},
        {"in a transaction", [&] {
             runTask(db.transaction([&](StoreTransaction& tx) -> Task<> {
                 co_await db.deleteCompletedOrder("done-1", &tx);
                 EXPECT_EQ(ids(source.getCompletedOrders(10)).size(), 5u) << "nothing changes before the commit";
             }));
         }},
        {"retention", [&] { runTask(repository.cleanupOldOrders(24h, 2)); }},
        {"clear", [&] { db.box(kCompletedOrdersBox).clear(); }},
    };
    test::LogCapture log;
    for (const Change& change : changes) {
        for (std::size_t limit : {1u, 3u, 100u}) (void)source.getCompletedOrders(limit); // kept from here on
        change.apply();
        const OrderLocalDataSource fresh{db, clock};
        for (std::size_t limit : {1u, 3u, 100u}) {
            log.clear();
            const auto kept = source.getCompletedOrders(limit);
            const auto keptErrors = log.errors();
            log.clear();
            EXPECT_EQ(kept, fresh.getCompletedOrders(limit)) << change.what << ", limit " << limit;
            EXPECT_EQ(keptErrors, log.errors()) << change.what << ": the same lines at each read";
        }
    }
}

// A bump adds one completed record: the others are not read again (the
// statistics after every bump would otherwise parse every completed order).
TEST_F(OrderStorageTest, AChangeOfTheCompletedBoxReadsOnlyTheRecordsThatChanged) {
    for (int i = 0; i < 3; ++i) {
        runTask(db.saveCompletedOrder("done-" + std::to_string(i),
                                      makeOrder("done-" + std::to_string(i), clock.now().addMicros(-i * kHour)).toJson()));
    }
    const auto before = source.getCompletedOrders(10);
    ASSERT_EQ(before.size(), 3u);
    runTask(repository.completeOrder(makeOrder("A", clock.now().addMicros(kHour))));
    runTask(db.saveCompletedOrder("done-2", makeOrder("done-2", clock.now().addMicros(-5 * kHour)).toJson()));
    const auto after = source.getCompletedOrders(10);
    ASSERT_EQ(ids(after), (std::vector<std::string>{"A", "done-0", "done-1", "done-2"}));
    EXPECT_TRUE(after[1].sharesFieldsWith(before[0])) << "an unchanged record was read again";
    EXPECT_TRUE(after[2].sharesFieldsWith(before[1])) << "an unchanged record was read again";
    EXPECT_FALSE(after[3].sharesFieldsWith(before[2])) << "a rewritten record must be read again";
    EXPECT_EQ(after, OrderLocalDataSource(db, clock).getCompletedOrders(10));
    // A compaction moves the frames, not the values: nothing is read again.
    runTask(db.deleteCompletedOrder("done-1"));
    runTask(db.compactBox(kCompletedOrdersBox));
    const auto compacted = source.getCompletedOrders(10);
    ASSERT_EQ(ids(compacted), (std::vector<std::string>{"A", "done-0", "done-2"}));
    for (std::size_t i : {0u, 1u, 2u}) {
        EXPECT_TRUE(compacted[i].sharesFieldsWith(after[i == 2 ? 3 : i])) << "read again after a compaction: " << i;
    }
}

// A bump writes the completed record and the next read takes that order as
// it is, without parsing its text: it must read exactly as the stored text
// reads from scratch, in the same place of the list, and only while the box
// still holds that very text.
TEST_F(OrderStorageTest, ACompletedRecordThisSourceWroteReadsAsItsStoredText) {
    auto rich = [&](const std::string& id, KdsDateTime completedAt) {
        Modifier modifier(Modifier::Fields{.id = "m1", .text = "Sans oignons", .textSecondary = "No onions",
                                           .quantity = 2, .type = ModifierType::removal, .inferTypeFromText = false});
        OrderItem item(OrderItem::Fields{.id = id + "-1", .name = "Crème brûlée \xF0\x9F\x8D\xAE", .quantity = 3,
                                         .remainingQuantity = 0, .modifiers = {modifier},
                                         .notes = {Modifier("n1", "Tab\there \"quoted\"")}, .station = "grill",
                                         .isCompleted = true, .receivedAt = clock.now().addMicros(-kHour + 123),
                                         .completedBy = "KDS-00000001", .completedAt = completedAt,
                                         .forwardedQuantities = {{"st-b", 2}, {"st-a", -1}}});
        return Order(Order::Fields{.id = id, .posOrderId = "pos-" + id, .orderNumber = "#" + id,
                                   .type = OrderType::driveThru, .items = {item, OrderItem(id + "-2", "Fries", 1)},
                                   .createdAt = clock.now().addMicros(-4 * kHour + 7), .startedAt = std::nullopt,
                                   .completedAt = completedAt, .tableNumber = "12", .guestCount = 4});
    };
    runTask(db.saveCompletedOrder("old", makeOrder("old", clock.now().addMicros(-2 * kHour)).toJson()));
    ASSERT_EQ(source.getCompletedOrders(10).size(), 1u);

    const Order local = rich("L", clock.now().addMicros(5));
    const Order utc = rich("U", KdsDateTime::fromMicrosSinceEpoch(clock.now().microsSinceEpoch() - kHour + 1, true));
    runTask(repository.completeOrder(local));
    runTask(repository.completeOrder(utc));
    const auto read = source.getCompletedOrders(10);
    ASSERT_EQ(ids(read), (std::vector<std::string>{"L", "U", "old"}));
    EXPECT_TRUE(read[0].sharesFieldsWith(local)) << "the order just written was parsed again";
    EXPECT_TRUE(read[1].sharesFieldsWith(utc)) << "the order just written was parsed again";
    const auto fresh = OrderLocalDataSource(db, clock).getCompletedOrders(10);
    ASSERT_EQ(read, fresh);
    for (std::size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i].toJson().dump(), fresh[i].toJson().dump());

    // Written again by someone else (another write of the key): the box's text is read.
    runTask(repository.completeOrder(rich("X", clock.now())));
    const Order other = rich("X", clock.now().addMicros(3 * kHour)).copyWith([](Order::Fields& f) { f.tableNumber = "9"; });
    runTask(db.saveCompletedOrder("X", other.toJson()));
    const auto afterOther = source.getCompletedOrders(10);
    ASSERT_EQ(afterOther.front().id(), "X");
    EXPECT_EQ(afterOther.front().tableNumber(), std::optional<std::string>("9"));
    EXPECT_EQ(afterOther, OrderLocalDataSource(db, clock).getCompletedOrders(10));
}

// A local time in the hour a clock change repeats is written as its wall
// time, which reads back as the earlier instant: such an order is read from
// its text, as a restart will read it.
TEST_F(OrderStorageTest, ACompletedRecordWhoseLocalTimeReadsBackOtherwiseIsReadFromItsText) {
    test::ScopedTimeZone zone("Europe/Berlin");
    // 2026-10-25 02:30 CET, the second 02:30 of that night (01:30 UTC).
    const KdsDateTime repeated = KdsDateTime::fromMicrosSinceEpoch(1'792'891'800'000'000, false);
    ASSERT_FALSE(*KdsDateTime::parse(repeated.toIsoString()) == repeated) << "not the repeated hour";
    runTask(repository.completeOrder(makeOrder("R", repeated)));
    const auto read = source.getCompletedOrders(10);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read, OrderLocalDataSource(db, clock).getCompletedOrders(10));
    EXPECT_EQ(read[0].completedAt()->microsSinceEpoch(), repeated.microsSinceEpoch() - kHour);
}

// Completing orders one after another never stores more than the bound of
// readable completed records, and what stays is what the list, the recall
// and the retention's count rule would keep: the newest by completion time,
// an unreadable record and the newest order included whatever their times.
TEST_F(OrderStorageTest, CompletedRecordsStayWithinTheBoundAndKeepTheNewest) {
    constexpr std::size_t kept = OrderLocalDataSource::kCompletedRecordsKept;
    constexpr std::size_t window = OrderLocalDataSource::kRecallWindow;
    runTask(db.writeValue(kCompletedOrdersBox, "unreadable", std::string("not json")));
    // One without a completion time sorts as the oldest and goes first.
    runTask(db.saveCompletedOrder("no-time", makeOrder("no-time").toJson()));
    test::LogCapture log;  // the unreadable record's line at every read
    const std::size_t completions = 3 * kept + 7;
    for (std::size_t i = 0; i < completions; ++i) {
        clock.advance(std::chrono::seconds(1));
        const std::string id = "o" + std::to_string(i);
        runTask(repository.saveOrder(makeOrder(id)));
        // Every fifth one completed "earlier" than the one before it: the
        // bound goes by completion time, not by the order of the writes.
        const auto completedAt = clock.now().addMicros(i % 5 == 4 ? -2'500'000 : 0);
        runTask(repository.completeOrder(makeOrder(id, completedAt)));
        ASSERT_LE(db.box(kCompletedOrdersBox).length(), kept + 1) << "after " << id;  // + the unreadable one
        ASSERT_TRUE(db.box(kCompletedOrdersBox).containsKey(id));
        ASSERT_TRUE(db.box(kCompletedOrdersBox).containsKey("unreadable"));
    }
    // The newest completed orders are those of a box that was never bounded.
    std::vector<std::pair<std::int64_t, std::string>> expected;
    for (std::size_t i = 0; i < completions; ++i) {
        const auto completedAt = KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)
                                     .addMicros(std::int64_t(i + 1) * 1'000'000 - (i % 5 == 4 ? 2'500'000 : 0));
        expected.emplace_back(completedAt.millisSinceEpoch(), "o" + std::to_string(i));
    }
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> newest;
    for (std::size_t i = 0; i < window; ++i) newest.push_back(expected[i].second);
    EXPECT_EQ(ids(repository.getCompletedOrders(window)), newest);
    EXPECT_FALSE(db.box(kCompletedOrdersBox).containsKey("no-time"));
    EXPECT_EQ(runTask(repository.recallOrder(newest.back())).id(), newest.back());
    // The retention then deletes none of what the list shows.
    const auto shown = ids(repository.getCompletedOrders(window));
    runTask(repository.cleanupOldOrders(std::chrono::hours(72), window));
    EXPECT_EQ(ids(repository.getCompletedOrders(window)), shown);
}

// Several orders completed in one transaction are bounded by that commit too,
// and nothing of it is applied before the commit.
TEST_F(OrderStorageTest, CompletedRecordsPastTheBoundGoWithTheCommitThatAddsOne) {
    constexpr std::size_t kept = OrderLocalDataSource::kCompletedRecordsKept;
    for (std::size_t i = 0; i < kept; ++i) {
        const auto order = makeOrder("c" + std::to_string(i), clock.now().addMicros(-std::int64_t(kept - i) * 1'000'000));
        runTask(db.saveCompletedOrder(order.id(), order.toJson()));
    }
    runTask(repository.saveOrder(makeOrder("A")));
    runTask(db.transaction([&](StoreTransaction& tx) -> Task<> {
        co_await repository.completeOrder(makeOrder("A", clock.now()), &tx);
        EXPECT_EQ(db.box(kCompletedOrdersBox).length(), kept) << "nothing goes before the outer commit";
    }));
    EXPECT_EQ(db.box(kCompletedOrdersBox).length(), OrderLocalDataSource::kRecallWindow);
    EXPECT_EQ(repository.getCompletedOrders(1).front().id(), "A");
    EXPECT_TRUE(db.box(kCompletedOrdersBox).containsKey("c" + std::to_string(kept - 1)));
    EXPECT_FALSE(db.box(kCompletedOrdersBox).containsKey("c" + std::to_string(kept - OrderLocalDataSource::kRecallWindow)));
}

// The completed list follows the box change by change: after a long random
// run of completions (some past the bound), recalls, writes and deletions
// from elsewhere, an unreadable record, transactions, retentions, clears and
// stretches of more changes than the box remembers between two reads, what
// the kept list gives must be what a fresh read of the same store gives;
// likewise after the store is closed and opened again.
TEST(OrderStorageRandomTest, KeptCompletedListMatchesAFreshReadThroughARandomRun) {
    test::TempDir dir;
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
    auto db = std::make_unique<HiveDatabase>(dir.path(), clock);
    runTask(db->init());
    auto source = std::make_unique<OrderLocalDataSource>(*db, clock);
    std::mt19937 random(51);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const auto makeOrder = [&](const std::string& id, std::optional<KdsDateTime> completedAt) {
        OrderItem item(OrderItem::Fields{.id = id + "-1", .name = "Dish " + std::to_string(pick(1000)), .quantity = 1,
                                         .remainingQuantity = 1, .receivedAt = clock.now().addMicros(-kHour),
                                         .completedAt = completedAt});
        return Order(Order::Fields{.id = id, .orderNumber = id, .type = OrderType::dineIn, .items = {item},
                                   .createdAt = clock.now().addMicros(-kHour), .completedAt = completedAt});
    };
    // Few ids, so that keys are written again; a few completion times only,
    // so that equal times order by key; some orders without one.
    const auto someId = [&] { return "o" + std::to_string(pick(180)); };
    const auto someTime = [&]() -> std::optional<KdsDateTime> {
        if (pick(12) == 0) return std::nullopt;
        return clock.now().addMicros(-std::int64_t(pick(40)) * 1'000'000);
    };
    const auto check = [&](int step) {
        const OrderLocalDataSource fresh{*db, clock};
        for (std::size_t limit : {0u, 1u, 7u, 100u, 1000u}) {
            const auto kept = source->getCompletedOrders(limit);
            const auto read = fresh.getCompletedOrders(limit);
            ASSERT_EQ(kept, read) << "step " << step << ", limit " << limit;
            for (std::size_t i = 0; i < kept.size(); ++i) {
                ASSERT_EQ(kept[i].toJson().dump(), read[i].toJson().dump()) << "step " << step << ", " << i;
            }
        }
    };
    test::LogCapture log;  // the unreadable record's lines
    for (int step = 0; step < 1500; ++step) {
        clock.advance(std::chrono::milliseconds(1 + pick(3000)));
        const int what = pick(100);
        if (what < 45) {
            const std::string id = someId();
            runTask(source->saveOrder(makeOrder(id, std::nullopt)));
            runTask(source->completeOrder(makeOrder(id, someTime())));
        } else if (what < 55) {
            const auto shown = source->getCompletedOrders(OrderLocalDataSource::kRecallWindow);
            if (!shown.empty()) (void)runTask(source->recallOrder(shown[pick(int(shown.size()))].id()));
        } else if (what < 65) {
            const std::string id = someId();
            runTask(db->saveCompletedOrder(id, makeOrder(id, someTime()).toJson()));
        } else if (what < 72) {
            runTask(db->deleteCompletedOrder(someId()));
        } else if (what < 76) {
            runTask(db->writeValue(kCompletedOrdersBox, someId(), std::string(pick(2) ? "not json" : "[1]")));
        } else if (what < 82) {
            runTask(db->transaction([&](StoreTransaction& tx) -> Task<> {
                for (int i = 0; i < 3; ++i) {
                    const std::string id = someId();
                    co_await source->saveOrder(makeOrder(id, std::nullopt), &tx);
                    co_await source->completeOrder(makeOrder(id, someTime()), &tx);
                }
                co_await db->deleteCompletedOrder(someId(), &tx);
            }));
        } else if (what < 85) {
            runTask(source->cleanupOldOrders(std::chrono::seconds(20 + pick(60)), std::size_t(20 + pick(100))));
        } else if (what < 87) {
            db->box(kCompletedOrdersBox).clear();
            check(step);
        } else if (what < 89) {
            // More changes than the box remembers before the next read,
            // now and then from a read just after a clear.
            if (pick(2) == 0) {
                db->box(kCompletedOrdersBox).clear();
                check(step);
            }
            for (std::size_t i = 0; i < Box::kChangeLogKept + 1; ++i) {
                const std::string id = someId();
                runTask(db->saveCompletedOrder(id, makeOrder(id, someTime()).toJson()));
            }
        } else if (what < 90) {
            source.reset();
            db.reset();
            db = std::make_unique<HiveDatabase>(dir.path(), clock);
            runTask(db->init());
            source = std::make_unique<OrderLocalDataSource>(*db, clock);
            check(step);
        }
        // Not after every step: changes pile up between two reads too.
        if (pick(3) == 0) check(step);
        if (::testing::Test::HasFatalFailure()) return;
    }
    check(-1);
}
