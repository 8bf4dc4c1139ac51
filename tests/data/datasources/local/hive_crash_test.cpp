// Kills a child process running the store at many points (SIGKILL during
// transactions, single writes, flushes and compactions), reopens the folder
// and checks that every transaction is all-or-nothing, nothing acknowledged is
// lost, every box opens and the journal is gone after recovery.
//
// KDS_CRASH_KILLS sets the number of kill points (default 200).
#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <set>
#include <string>

#include "core/time/clock.h"
#include "data/datasources/local/hive_database.h"
#include "support/kill_points.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

using namespace kds;
using Json = nlohmann::ordered_json;

namespace {
constexpr int kDeleteDistance = 5;

bool isTransaction(long op) { return op % 3 != 2; }

void ack(char kind, long op) {
    const auto line = "ACK " + std::string(1, kind) + " " + std::to_string(op) + "\n";
    (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

Task<> runOperations(HiveDatabase& db, long start) {
    for (long op = start;; ++op) {
        const auto id = std::to_string(op);
        const Json record = {{"id", id}, {"payload", std::string(static_cast<std::size_t>(50 + op % 400), 'x')}};
        if (isTransaction(op)) {
            co_await db.transaction([&](StoreTransaction& tx) -> Task<> {
                co_await db.saveOrder("t" + id, record, &tx);
                co_await db.saveCompletedOrder("t" + id, record, &tx);
                // An older pair leaves both boxes together.
                const auto old = std::to_string(op - kDeleteDistance);
                co_await db.deleteOrder("t" + old, &tx);
                co_await db.deleteCompletedOrder("t" + old, &tx);
                co_await db.saveSettingValue("last_tx", id, &tx);
            });
            ack('T', op);
        } else {
            co_await db.saveOrder("s" + id, record);
            ack('S', op);
        }
    }
}
} // namespace

namespace {
// Runs in a fork of the test process until it is killed.
[[noreturn]] void runChild(const std::string& dir, long start) {
    SystemClock clock;
    HiveDatabase db(dir, clock);
    try {
        test::runTask(db.init(), std::chrono::seconds(30));
        test::runTask(runOperations(db, start), std::chrono::hours(1));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "child failed: %s\n", e.what());
        ::_exit(3);
    }
    ::_exit(0);
}
} // namespace

TEST(HiveCrash, EveryKillPointLeavesTheStoreConsistent) {
    const int kills = test::crashKills(200);
    test::TempDir dir;
    std::mt19937 random(20261215);
    std::set<long> ackedTransactions;
    std::set<long> ackedSingles;
    long maxAcked = -1;
    int acks = 0;
    // Records the acknowledgement a line of the child carries.
    auto takeAck = [&](const std::string& line) {
        if (line.rfind("ACK ", 0) != 0) return;
        const long op = std::stol(line.substr(6));
        (line[4] == 'T' ? ackedTransactions : ackedSingles).insert(op);
        maxAcked = std::max(maxAcked, op);
        ++acks;
    };

    for (int kill = 0; kill < kills; ++kill) {
        const long start = maxAcked + 1;
        auto child = test::KillPointChild::fork([&] { runChild(dir.path().string(), start); }, takeAck);
        // Let it acknowledge a few operations, then kill it at a random moment.
        const int acksWanted = static_cast<int>(random() % 12);
        const int extraMicros = static_cast<int>(random() % 4000);
        acks = 0;
        child.readUntil([&] { return acks >= acksWanted; });
        ASSERT_TRUE(child.killAfter(extraMicros)) << "the child ended by itself at kill " << kill;

        // Reopen, as the next start would.
        SystemClock clock;
        HiveDatabase db(dir.path(), clock);
        ASSERT_NO_THROW(test::runTask(db.init())) << "kill " << kill;
        ASSERT_FALSE(db.getSettingValue(kJournalKey).has_value()) << "kill " << kill;
        auto& orders = db.box(kOrdersBox);
        auto& completed = db.box(kCompletedOrdersBox);
        const long inFlight = maxAcked + 1;
        for (long op = 0; op <= inFlight; ++op) {
            const auto key = "t" + std::to_string(op);
            ASSERT_EQ(orders.containsKey(key), completed.containsKey(key))
                << "transaction " << op << " is half applied after kill " << kill;
        }
        for (long op : ackedTransactions) {
            const auto key = "t" + std::to_string(op);
            const long deleter = op + kDeleteDistance;
            const bool deletedForSure = isTransaction(deleter) && deleter <= maxAcked;
            const bool mayBeDeleted = isTransaction(deleter) && deleter <= inFlight;
            if (deletedForSure) {
                ASSERT_FALSE(orders.containsKey(key)) << "kill " << kill << " op " << op;
            } else if (!mayBeDeleted) {
                ASSERT_TRUE(orders.containsKey(key)) << "acknowledged transaction " << op << " lost at kill " << kill;
            }
        }
        for (long op : ackedSingles) {
            ASSERT_TRUE(orders.containsKey("s" + std::to_string(op))) << "acknowledged write " << op << " lost";
        }
        if (!ackedTransactions.empty()) {
            const long last = std::stol(db.getSettingValue("last_tx").value_or("-1"));
            const long lastAcked = *ackedTransactions.rbegin();
            ASSERT_TRUE(last == lastAcked || (last == inFlight && isTransaction(inFlight)))
                << "last_tx " << last << " after kill " << kill;
        }
    }
    EXPECT_GT(maxAcked, kills / 2) << "the children made progress";
}
