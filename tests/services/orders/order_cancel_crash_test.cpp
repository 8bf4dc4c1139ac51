// Kills a child process running the order engine over a real store at many
// points of whole-order voids (of an active and of a completed order) and of
// printed void-slip reconciliations, reopens the folder and checks that no
// change is half applied: a voided order is either still there or replaced by
// its cancel ticket, a voided completed order never comes back to the board,
// and a slip is stored exactly when its tickets lost their units.
//
// KDS_CRASH_KILLS sets the number of kill points (default 80).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <random>
#include <set>

#include "services/orders/child_station.h"
#include "services/orders/order_engine_test_fixture.h"
#include "support/child_process.h"
#include "support/kill_points.h"


using namespace kds;
using namespace kds::test;

namespace {

std::string roundId(char prefix, long round) { return std::string(1, prefix) + std::to_string(round); }
// Pads to 13 characters, "R" and 12 digits: round 7 gives "R000000000007". The round may have at
// most 12 digits, as the padding length is computed by an unsigned subtraction.
std::string cloverIdOf(long round) {
    std::string digits = std::to_string(round);
    return "R" + std::string(12 - digits.size(), '0') + digits;
}

// Writes directly to the descriptor, because text in a stdio buffer would die with the process.
// The parent takes the step from index 4 and the round from index 6, as in "ACK B 12", so the step
// has to stay one letter.
void ack(char step, long round) {
    const auto line = "ACK " + std::string(1, step) + " " + std::to_string(round) + "\n";
    (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

Order posOrder(const std::string& id, const KdsDateTime& now) {
    return Order(Order::Fields{.id = id, .posOrderId = id, .orderNumber = "7", .type = OrderType::dineIn,
                               .items = {item("a", "Soup", 2), item("b", "Tea", 1)}, .createdAt = now});
}

Order printed(const std::string& id, long round, std::vector<OrderItem> items, const KdsDateTime& createdAt,
              bool slip) {
    return Order(Order::Fields{.id = id, .orderNumber = "12", .type = OrderType::dineIn, .items = std::move(items),
                               .createdAt = createdAt,
                               .cancelState = slip ? CancelState::voided : CancelState::none,
                               .orderSource = std::string(kCloverPrinterSource),
                               .printedText = std::string(slip ? "** VOID **\n" : "KITCHEN\n") +
                                              "ID: " + cloverIdOf(round) + "\n"});
}

// Loops until the process is killed. An acknowledgement is written only after the awaited
// operation has finished, so whatever the parent has read must be found in the store; work without
// one may or may not be there.
Task<> runRounds(OrderService& engine, FakeClock& clock, long start) {
    for (long round = start;; ++round) {
        const auto v = roundId('V', round);
        const auto c = roundId('C', round);
        co_await engine._handleDurableNewOrder(posOrder(v, clock.now()));
        ack('A', round);
        co_await engine.handleOrderVoid(v);
        ack('B', round);
        // Unlike V, this order is bumped to the completed ones before its void, so that void has
        // to take it from the other box.
        co_await engine._handleDurableNewOrder(posOrder(c, clock.now()));
        co_await engine.bumpOrder(c);
        ack('C', round);
        co_await engine.handleOrderVoid(c);
        ack('D', round);
        // The slip voids 2 Burgers. The newer ticket gives its 1 and disappears, the older gives
        // the other and goes from 2 to 1. One slip therefore changes three stored orders, which
        // must land together.
        const Order older = printed(roundId('P', round) + "a", round, {item("x", "Burger", 2)},
                                    clock.now().add(-std::chrono::minutes(2)), false);
        const Order newer = printed(roundId('P', round) + "b", round, {item("y", "Burger", 1)}, clock.now(), false);
        const Order slip = printed(roundId('S', round), round, {item("s", "Burger", 2)}, clock.now(), true);
        co_await engine._handleDurableNewOrder(older);
        co_await engine._handleDurableNewOrder(newer);
        ack('E', round);
        co_await engine._handleDurableNewOrder(slip);
        ack('F', round);
        clock.advance(std::chrono::milliseconds(1));
    }
}

} // namespace

// Arguments are the data folder and the first round. A thrown error ends the child with code 3,
// which the parent sees as a child that ended by itself.
KDS_TEST_CHILD(order_cancel_crash) {
    FakeClock clock(KdsDateTime::now());
    FakeScheduler scheduler(&clock);
    try {
        ChildStation station(args.at(0), clock, scheduler, nullptr, "KDS-CRASH001", std::chrono::seconds(30));
        runTask(runRounds(station.engine, clock, std::stol(args.at(1))), std::chrono::hours(1));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "child failed: %s\n", e.what());
        return 3;
    }
    return 0;
}

namespace {


std::optional<Order> find(HiveDatabase& db, const char* box, const std::string& id) {
    // Compares the text, not the pointers, so any spelling of the box name from any source works.
    // Both branches scan for the id and give no value when it isn't there.
    if (std::string(box) == kOrdersBox) {
        for (const auto& [key, json] : db.getAllOrderEntries()) {
            if (key == id) return Order::fromJson(json);
        }
        return std::nullopt;
    }
    for (const auto& [key, json] : db.getCompletedOrderEntries(100000)) {
        if (key == id) return Order::fromJson(json);
    }
    return std::nullopt;
}

} // namespace

TEST(OrderCancelCrash, NoVoidOrSlipIsHalfAppliedAtAnyKillPoint) {
    const int kills = crashKills(80);
    TempDir dir;
    // A fixed seed repeats the planned kill points, though the exact moment in the child still
    // varies with its speed.
    std::mt19937 random(20261216);
    long nextRound = 0;
    long roundsChecked = 0;

    for (int kill = 0; kill < kills; ++kill) {
        std::set<std::pair<char, long>> acked;
        // Begins at the first round, so a child killed before its first acknowledgement still has
        // its rounds checked.
        long lastRound = nextRound;
        int acks = 0;
        auto takeAck = [&](const std::string& line) {
            if (line.rfind("ACK ", 0) != 0) return;
            const long round = std::stol(line.substr(6));
            acked.insert({line[4], round});
            lastRound = std::max(lastRound, round);
            ++acks;
        };

        auto child = KillPointChild::spawn("order_cancel_crash", {dir.path().string(), std::to_string(nextRound)}, takeAck);
        // Let it acknowledge a few operations, then kill it at a random moment.
        const int acksWanted = static_cast<int>(random() % 14);
        const int extraMicros = static_cast<int>(random() % 6000);
        child.readUntil([&] { return acks >= acksWanted; });
        ASSERT_TRUE(child.killAfter(extraMicros)) << "the child ended by itself at kill " << kill;

        SystemClock clock;
        HiveDatabase db(dir.path(), clock);
        ASSERT_NO_THROW(runTask(db.init())) << "kill " << kill;
        // Opening the store has to deal with a journal left by the kill, so none may remain in the
        // settings afterwards.
        ASSERT_FALSE(db.getSettingValue(kJournalKey).has_value()) << "kill " << kill;

        // Every round this child touched, the one in flight included.
        for (long round = nextRound; round <= lastRound + 1; ++round) {
            // Looks among the active orders only; cancel tickets are expected there too, even for
            // a completed order.
            auto has = [&](const std::string& id) { return find(db, kOrdersBox, id).has_value(); };
            auto done = [&](char step) { return acked.count({step, round}) > 0; };
            const auto v = roundId('V', round);
            const auto c = roundId('C', round);
            const std::string at = " at kill " + std::to_string(kill) + " round " + std::to_string(round);

            // Holds without any acknowledgement: the order and its cancel ticket must be swapped
            // in one step, so both at once means a half-applied void.
            ASSERT_FALSE(has(v) && has(v + "~voided")) << "void half applied" << at;
            if (done('B')) {
                ASSERT_TRUE(!has(v) && has(v + "~voided")) << "acknowledged void lost" << at;
            }
            // The void may have been running when the kill came, so either outcome is fine, but
            // exactly one of the two must exist; both missing would be a lost order.
            if (done('A') && !done('B')) {
                ASSERT_TRUE(has(v) != has(v + "~voided")) << at;
            }

            const bool completed = find(db, kCompletedOrdersBox, c).has_value();
            // From here the order has left the board, so it is either still completed or replaced
            // by its cancel ticket. Before this acknowledgement the bump may not have happened, so
            // nothing is asserted.
            if (done('C')) {
                ASSERT_FALSE(has(c)) << "voided completed order back on the board" << at;
                ASSERT_TRUE(completed != has(c + "~voided")) << "completed void half applied" << at;
            }
            if (done('D')) {
                ASSERT_TRUE(!completed && has(c + "~voided")) << "acknowledged void lost" << at;
            }

            const auto older = find(db, kOrdersBox, roundId('P', round) + "a");
            const bool newer = has(roundId('P', round) + "b");
            const bool slip = has(roundId('S', round));
            // Only now are both tickets known to be stored. With the slip present the state must
            // be older 1 and newer gone; without it, older 2 and newer present. Any mixture means
            // that the slip and its effect were stored apart.
            if (done('E')) {
                ASSERT_TRUE(older.has_value()) << at;
                const bool reduced = !newer && older->items().at(0).quantity() == 1;
                const bool untouched = newer && older->items().at(0).quantity() == 2;
                ASSERT_TRUE(slip ? reduced : untouched) << "slip half applied" << at;
            }
            if (done('F')) {
                ASSERT_TRUE(slip) << "acknowledged slip lost" << at;
            }
            ++roundsChecked;
        }

        // Clear the checked rounds, so the board stays small and ids stay unique.
        auto purge = [&](StoreTransaction& tx) -> Task<> {
            std::vector<std::string> ids;
            for (long round = nextRound; round <= lastRound + 1; ++round) {
                for (const char prefix : {'V', 'C'}) {
                    ids.push_back(roundId(prefix, round));
                    ids.push_back(roundId(prefix, round) + "~voided");
                }
                ids.push_back(roundId('P', round) + "a");
                ids.push_back(roundId('P', round) + "b");
                ids.push_back(roundId('S', round));
            }
            // A kill can leave an order in either box, so each id is deleted from both, in one
            // transaction for all rounds.
            for (const std::string& id : ids) {
                co_await db.deleteOrder(id, &tx);
                co_await db.deleteCompletedOrder(id, &tx);
            }
        };
        // Must finish before the next child opens the same folder.
        runTask(db.transaction(std::move(purge)));
        // Round lastRound + 1 was checked and cleared as well, so the next child begins after it:
        // with last round 4 it starts at 6.
        nextRound = lastRound + 2;
    }
    EXPECT_GT(roundsChecked, kills) << "the children made progress";
}
