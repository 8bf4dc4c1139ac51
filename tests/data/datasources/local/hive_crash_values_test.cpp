// Kills a child process running a mixed store workload and checks every value
// after recovery, in three kinds of kill (KDS_CRASH_KILLS points each, default
// 200):
//   kill    SIGKILL at a random moment: everything acknowledged is there with
//           its last acknowledged value, deleted keys stay deleted;
//   power   SIGKILL, then every box file keeps its content at its last sync
//           and any prefix, in 4 KiB pages, of its later writes, each file
//           on its own (what a power cut keeps): what was promised durable (committed
//           transactions, durable order writes) is there with its value;
//           durable writes run three at once, sharing syncs, and each one
//           acknowledged on its own must be there in both of these kinds;
//   replay  a child is killed while a big transaction commits, then the next
//           child is killed while its start replays the leftover journal.
// The workload: transactions over all four boxes (some through the station
// outbox, one in ten rewriting all keys), single and durable order writes,
// overwrites and deletes, completed-order retention, explicit compaction, a
// clear, and the settings save chain, with the program's pauses between some
// of them (quiet settles, a settings compaction after its commit). Every
// operation is a function of its number, so the parent knows the state after
// each one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/async/serial_queue.h"
#include "core/time/fake_clock.h"
#include "data/datasources/local/box/box.h"
#include "data/datasources/local/box/box_file.h"
#include "data/datasources/local/hive_database.h"
#include "data/datasources/local/order_local_data_source.h"
#include "data/datasources/local/settings_local_data_source.h"
#include "data/models/kds_screen.h"
#include "services/screen_comm/screen_comm_outbox.h"
#include "support/kill_points.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

using namespace kds;
using Json = nlohmann::ordered_json;

namespace {

constexpr int kTxKeys = 40;
constexpr int kSingleSlots = 10;
constexpr int kDurableSlots = 8;
constexpr std::int64_t kChildNowMs = 2'000'000'000'000;
constexpr std::int64_t kKeptCompletedAt = 3'000'000'000'000;
const char* const kTxBoxes[] = {kOrdersBox, kCompletedOrdersBox, kStatisticsBox, kSettingsBox};
constexpr const char* kOutboxMark = "tx_outbox_op";

enum class Kind { smallTx, outboxTx, bigTx, durable, single, singleDelete, completed, clear, retention, compaction, settingsChain };

Kind kindOf(long op) {
    switch (op % 20) {
    case 3: return Kind::outboxTx;
    case 9: return Kind::bigTx;
    case 4: case 14: return Kind::durable;
    case 7: case 17: return Kind::single;
    case 13: return Kind::singleDelete;
    case 8: case 18: return Kind::completed;
    case 11: return Kind::settingsChain;
    case 19:
        switch ((op / 20) % 3) {
        case 0: return Kind::clear;
        case 1: return Kind::retention;
        default: return Kind::compaction;
        }
    default: return Kind::smallTx;
    }
}

bool isTransaction(Kind kind) {
    return kind == Kind::smallTx || kind == Kind::outboxTx || kind == Kind::bigTx || kind == Kind::clear;
}

std::string txKey(int k) { return "t" + std::to_string(k); }
int writtenKey(long op) { return static_cast<int>((op * 7) % kTxKeys); }
int deletedKey(long op) { return static_cast<int>((op * 13 + 5) % kTxKeys); }
std::string singleKey(long op) { return "s" + std::to_string(op % kSingleSlots); }
std::string deletedSingleKey(long op) { return "s" + std::to_string((op / 3) % kSingleSlots); }
std::vector<std::string> durableKeys(long op) {
    const std::string slot = "d" + std::to_string(op % kDurableSlots);
    return {slot, slot + "b", slot + "c"};
}
std::string completedKey(long op) { return "c" + std::to_string(op); }

std::string valueOf(long op, bool kept = true) {
    return Json{{"op", op}, {"completedAt", kept ? kKeptCompletedAt : 1'000'000'000'000 + op},
                {"pad", std::string(static_cast<std::size_t>(40 + op % 300), 'x')}}
        .dump();
}
std::string chainName(long op, char step) { return "S" + std::to_string(op) + step; }

// What the store holds after a run of operations; absent keys are absent.
struct Model {
    std::map<std::string, std::string> tx;     // tx key -> value, the same in all four boxes
    std::map<std::string, std::string> orders; // s and d keys
    std::map<std::string, std::string> completed; // c keys
    std::string stationName = "Kitchen";
    long outboxCount = 0;
    long lastOutboxOp = -1; // an outbox command is added once per operation

    void apply(long op) {
        const Kind kind = kindOf(op);
        switch (kind) {
        case Kind::smallTx:
        case Kind::outboxTx:
            tx[txKey(writtenKey(op))] = valueOf(op);
            if (deletedKey(op) != writtenKey(op)) tx.erase(txKey(deletedKey(op)));
            if (kind == Kind::outboxTx && op > lastOutboxOp) {
                ++outboxCount;
                lastOutboxOp = op;
            }
            break;
        case Kind::bigTx:
            for (int k = 0; k < kTxKeys; ++k) tx[txKey(k)] = valueOf(op);
            break;
        case Kind::durable:
            for (const auto& key : durableKeys(op)) orders[key] = valueOf(op);
            break;
        case Kind::single: orders[singleKey(op)] = valueOf(op); break;
        case Kind::singleDelete: orders.erase(deletedSingleKey(op)); break;
        case Kind::completed: completed[completedKey(op)] = valueOf(op, false); break;
        case Kind::clear:
            tx.clear();
            orders.clear();
            break;
        case Kind::retention: completed.clear(); break;
        case Kind::compaction: break;
        case Kind::settingsChain: stationName = chainName(op, 'c'); break;
        }
    }
};

void line(const std::string& text) {
    const auto out = text + "\n";
    (void)!::write(STDOUT_FILENO, out.data(), out.size());
}

class Workload {
public:
    explicit Workload(HiveDatabase& db) : _db(db), _settings(db), _outbox(ScreenCommOutbox::callbacksFor(db)) {}

    Task<> run(long op) {
        const Kind kind = kindOf(op);
        switch (kind) {
        case Kind::smallTx: {
            auto running = _db.transaction([&](StoreTransaction& tx) -> Task<> { co_await _small(tx, op); });
            co_await std::move(running);
            break;
        }
        case Kind::outboxTx: {
            if (_db.getSettingValue(kOutboxMark) != std::to_string(op)) {
                ScreenCommSendCommand command{ScreenCommSendChannel::target,
                                              Json{{"type", "ORDER_SYNC"}, {"message_id", "m" + std::to_string(op)},
                                                   {"payload", {{"op", op}}}}};
                std::vector<std::pair<ScreenCommSendCommand, KDSScreen>> commands;
                commands.emplace_back(command, KDSScreen("KDS-PEER", "Expo", "127.0.0.1", 34444));
                auto adding = _outbox.addAll(std::move(commands), [this, op](StoreTransaction& tx) -> Task<> {
                    co_await _small(tx, op);
                    co_await _db.saveSettingValue(kOutboxMark, std::to_string(op), &tx);
                });
                co_await std::move(adding);
            }
            // The station acknowledges everything before this command.
            const auto document = Json::parse(_db.getSettingValue(kScreenCommOutboxKey).value_or("{}"));
            for (const auto& entry : document.value("pending", Json::array())) {
                const auto id = entry["message"].value("message_id", std::string());
                if (id == "m" + std::to_string(op)) continue;
                auto acknowledging = _outbox.acknowledge(id);
                co_await std::move(acknowledging);
            }
            break;
        }
        case Kind::bigTx: {
            auto running = _db.transaction([&](StoreTransaction& tx) -> Task<> {
                for (int k = 0; k < kTxKeys; ++k) co_await _put(tx, txKey(k), valueOf(op));
            });
            co_await std::move(running);
            break;
        }
        case Kind::durable: {
            // Started together: the later ones are applied while the first
            // one's sync runs and share the next; each reports on its own.
            std::vector<Task<>> writes;
            for (const auto& key : durableKeys(op)) writes.push_back(_durable(op, key));
            for (auto& write : writes) co_await std::move(write);
            break;
        }
        case Kind::single: {
            auto writing = _db.saveOrder(singleKey(op), Json::parse(valueOf(op)));
            co_await std::move(writing);
            break;
        }
        case Kind::singleDelete: {
            auto deleting = _db.deleteOrder(deletedSingleKey(op));
            co_await std::move(deleting);
            break;
        }
        case Kind::completed: {
            auto writing = _db.saveCompletedOrder(completedKey(op), Json::parse(valueOf(op, false)));
            co_await std::move(writing);
            break;
        }
        case Kind::clear: {
            auto running = _db.transaction([&](StoreTransaction& tx) -> Task<> {
                co_await _db.clearAllOrders(&tx);
                for (int k = 0; k < kTxKeys; ++k) {
                    co_await _db.deleteCompletedOrder(txKey(k), &tx);
                    co_await _db.deleteSettingValue(txKey(k), &tx);
                    co_await _statistics(tx, txKey(k), std::nullopt);
                }
            });
            co_await std::move(running);
            break;
        }
        case Kind::retention: {
            OrderLocalDataSource orders(_db, _db.clock());
            auto cleaning = orders.cleanupOldOrders(std::chrono::microseconds(0), 1000);
            co_await std::move(cleaning);
            break;
        }
        case Kind::compaction: {
            auto orders = _db.compactBox(kOrdersBox);
            co_await std::move(orders);
            auto completed = _db.compactBox(kCompletedOrdersBox);
            co_await std::move(completed);
            break;
        }
        case Kind::settingsChain: {
            // Three changes queued at once, as the settings state does; each
            // step writes the record current when it runs.
            std::vector<Task<>> steps;
            for (char step : {'a', 'b', 'c'}) {
                _current = _current.copyWith([&](KDSSettings::Fields& f) { f.stationName = chainName(op, step); });
                _settings.cacheSettings(_current);
                steps.push_back(_saveQueue.run([this]() -> Task<> {
                    auto saving = _settings.saveSettings(_current);
                    co_await std::move(saving);
                }));
            }
            for (auto& step : steps) co_await std::move(step);
            break;
        }
        }
    }

    void loadSettings() { _current = _settings.getSettings(); }

private:
    Task<> _durable(long op, std::string key) {
        auto writing = _db.saveOrderDurably(key, Json::parse(valueOf(op)));
        co_await std::move(writing);
        line("DACK " + std::to_string(op) + " " + key);
    }
    Task<> _statistics(StoreTransaction& tx, const std::string& key, std::optional<std::string> value) {
        // The program never writes the statistics box; the test does, to see
        // all four boxes commit together.
        co_await _db.writeValue(kStatisticsBox, key, std::move(value), &tx);
    }
    Task<> _put(StoreTransaction& tx, const std::string& key, const std::string& value) {
        co_await _db.saveOrder(key, Json::parse(value), &tx);
        co_await _db.saveCompletedOrder(key, Json::parse(value), &tx);
        co_await _db.saveSettingValue(key, value, &tx);
        co_await _statistics(tx, key, value);
    }
    Task<> _small(StoreTransaction& tx, long op) {
        co_await _put(tx, txKey(writtenKey(op)), valueOf(op));
        if (deletedKey(op) == writtenKey(op)) co_return;
        const auto gone = txKey(deletedKey(op));
        co_await _db.deleteOrder(gone, &tx);
        co_await _db.deleteCompletedOrder(gone, &tx);
        co_await _db.deleteSettingValue(gone, &tx);
        co_await _statistics(tx, gone, std::nullopt);
    }

    HiveDatabase& _db;
    SettingsLocalDataSource _settings;
    ScreenCommOutbox _outbox;
    SerialQueue _saveQueue;
    KDSSettings _current = KDSSettings::defaults();
};

Task<> runOperations(Workload& workload, FakeScheduler& scheduler, long start) {
    for (long op = start;; ++op) {
        co_await workload.run(op);
        line("ACK " + std::to_string(op));
        // A pause as the program has them: the store settles the last
        // commit's writes and runs a settings compaction that commit made
        // due, while the next operations start (and the kill may come).
        if (op % 4 == 1) scheduler.advance(HiveDatabase::kQuietSettleDelay);
    }
}

} // namespace

namespace {

// The child's whole life: open the store and run operations from `start` until
// it is killed. It runs in a fork of the test process, which has loaded
// everything already, so a kill point costs a fork rather than a new program.
[[noreturn]] void runChild(const std::string& dir, long start) {
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(kChildNowMs)};
    HiveDatabase db(dir, clock);
    // The program's own timers, on a scheduler of their own so that the
    // store's clock (retention) never moves.
    FakeScheduler scheduler;
    db.setCompactionGate([] { return false; }, &scheduler);
    test::PowerCutModel::recordChildSyncs(dir);
    try {
        line("INIT");
        test::runTask(db.init(), std::chrono::seconds(30));
        line("READY");
        Workload workload(db);
        workload.loadSettings();
        test::runTask(runOperations(workload, scheduler, start), std::chrono::hours(1));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "child failed: %s\n", e.what());
        ::_exit(3);
    }
    ::_exit(0);
}

} // namespace

namespace {

// What the parent learnt from a child's lines.
struct ChildState {
    bool initStarted = false;
    bool ready = false;
    long lastAck = -1;
    // The durable writes acknowledged one by one, by operation.
    std::map<long, std::set<std::string>> durableAcks;
    std::chrono::steady_clock::time_point initAt, readyAt;

    void take(const std::string& text) {
        if (text == "INIT") {
            initStarted = true;
            initAt = std::chrono::steady_clock::now();
        }
        if (text == "READY") {
            ready = true;
            readyAt = std::chrono::steady_clock::now();
        }
        if (text.rfind("ACK ", 0) == 0) lastAck = std::stol(text.substr(4));
        if (text.rfind("DACK ", 0) == 0) {
            const auto space = text.find(' ', 5);
            durableAcks[std::stol(text.substr(5, space - 5))].insert(text.substr(space + 1));
        }
    }
};

test::KillPointChild spawnChild(const std::string& dir, long start, ChildState& state) {
    return test::KillPointChild::fork([&] { runChild(dir, start); },
                                      [&state](const std::string& line) { state.take(line); });
}

// What a recovered store holds, as a model: after a power cut the writes that
// were never promised durable may be gone, so each round starts from what the
// last one found.
Model readModel(HiveDatabase& db) {
    Model model;
    for (int k = 0; k < kTxKeys; ++k) {
        if (const auto value = db.box(kOrdersBox).get(txKey(k))) model.tx[txKey(k)] = *value;
    }
    for (const auto& [key, value] : db.box(kOrdersBox).entries())
        if (key[0] == 's' || key[0] == 'd') model.orders[key] = value;
    for (const auto& [key, value] : db.box(kCompletedOrdersBox).entries())
        if (key[0] == 'c') model.completed[key] = value;
    if (const auto raw = db.getSettingValue("settings")) model.stationName = Json::parse(*raw).value("stationName", "");
    if (const auto text = db.getSettingValue(kScreenCommOutboxKey)) {
        const auto outbox = Json::parse(*text);
        if (outbox.contains("sentSequences")) model.outboxCount = outbox["sentSequences"].value("KDS-PEER", 0L);
    }
    if (const auto mark = db.getSettingValue(kOutboxMark)) model.lastOutboxOp = std::stol(*mark);
    return model;
}

std::optional<std::string> get(Box& box, const std::string& key) { return box.get(key); }

// Checks the recovered store against the states after `acked` and after the
// operation in flight, of which the durable writes `promised` were
// acknowledged. Returns an empty text when it holds.
std::string check(HiveDatabase& db, const Model& before, long acked, bool power,
                  const std::set<std::string>& promised) {
    Model after = before;
    const long inFlight = acked + 1;
    after.apply(inFlight);
    const Kind flying = kindOf(inFlight);
    std::ostringstream problems;

    if (db.getSettingValue(kJournalKey)) problems << "journal left after recovery; ";
    // Transactions: all-or-nothing across the four boxes and across keys, with
    // their last committed values.
    std::optional<bool> txIsAfter;
    for (int k = 0; k < kTxKeys; ++k) {
        const auto key = txKey(k);
        const auto value = get(db.box(kOrdersBox), key);
        for (const char* name : kTxBoxes) {
            if (get(db.box(name), key) != value) problems << "tx key " << key << " differs in " << name << "; ";
        }
        auto expected = [&](const Model& m) -> std::optional<std::string> {
            const auto it = m.tx.find(key);
            return it == m.tx.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        const bool matchesBefore = value == expected(before);
        const bool matchesAfter = value == expected(after);
        if (!matchesBefore && !matchesAfter) {
            problems << "tx key " << key << " holds " << (value ? value->substr(0, 20) : "nothing") << "; ";
        } else if (matchesBefore != matchesAfter) {
            if (txIsAfter && *txIsAfter != matchesAfter) problems << "transaction half applied at " << key << "; ";
            txIsAfter = matchesAfter;
        }
    }
    if (txIsAfter && *txIsAfter && !isTransaction(flying)) problems << "tx state ahead of the acknowledged ones; ";
    const auto outboxText = db.getSettingValue(kScreenCommOutboxKey);
    const Json outbox = outboxText ? Json::parse(*outboxText) : Json::object();
    const long sent = outbox.contains("sentSequences") ? outbox["sentSequences"].value("KDS-PEER", 0L) : 0L;
    const long sentWanted = txIsAfter.value_or(false) ? after.outboxCount : before.outboxCount;
    if (sent != sentWanted && !(flying == Kind::outboxTx && (sent == before.outboxCount || sent == after.outboxCount)))
        problems << "outbox numbered " << sent << ", wanted " << sentWanted << "; ";
    if (outbox.contains("pending") && outbox["pending"].size() > 2) problems << "outbox holds acknowledged commands; ";

    // Single order writes: exact after a kill; after a power cut only the
    // durable ones are promised, and the rest hold a value once written there.
    auto& orders = db.box(kOrdersBox);
    for (const auto& key : orders.keys()) {
        if (key[0] == 't') continue;
        const auto value = orders.get(key);
        const bool durable = key[0] == 'd';
        const auto b = before.orders.find(key);
        const auto a = after.orders.find(key);
        const bool ok = (b != before.orders.end() && b->second == value) || (a != after.orders.end() && a->second == value);
        if (ok) continue;
        if (power && !durable) {
            const long op = Json::parse(*value)["op"].get<long>();
            const bool writtenHere = op <= inFlight && ((kindOf(op) == Kind::single && singleKey(op) == key));
            if (writtenHere) continue;
        }
        problems << "order " << key << " holds a value it should not; ";
    }
    const Model* const allowed[] = {&before, &after};
    for (const Model* m : allowed) {
        for (const auto& [key, value] : m->orders) {
            if (power && key[0] != 'd') continue;
            if (orders.containsKey(key)) continue;
            const auto other = (m == &before ? after : before).orders;
            if (!other.count(key)) continue; // absent in the other allowed state
            problems << "order " << key << " lost; ";
        }
    }
    for (const auto& key : promised) {
        if (orders.get(key) != valueOf(inFlight)) problems << "durable " << key << " acknowledged but not kept; ";
    }
    // Completed orders of single writes: exact after a kill; after a power cut
    // each present one holds its own value.
    auto& completed = db.box(kCompletedOrdersBox);
    for (const auto& key : completed.keys()) {
        if (key[0] != 'c') continue;
        const long op = std::stol(key.substr(1));
        if (completed.get(key) != valueOf(op, false) || op > inFlight) problems << "completed " << key << " wrong; ";
        if (!power && !before.completed.count(key) && !after.completed.count(key) && flying != Kind::retention)
            problems << "completed " << key << " should be gone; ";
    }
    if (!power) {
        for (const auto& [key, value] : before.completed) {
            if (!completed.containsKey(key) && after.completed.count(key)) problems << "completed " << key << " lost; ";
        }
    }
    // The settings record reads, with the name of the last acknowledged chain
    // (a power cut may keep an older one).
    SettingsLocalDataSource settings(db);
    const auto raw = db.getSettingValue("settings");
    if (raw) {
        const auto json = Json::parse(*raw, nullptr, false);
        if (json.is_discarded() || !json.is_object()) {
            problems << "settings record unreadable; ";
        } else {
            const auto name = json.value("stationName", std::string());
            const bool chainInFlight = flying == Kind::settingsChain && name.rfind("S" + std::to_string(inFlight), 0) == 0;
            if (!power && name != before.stationName && !chainInFlight) problems << "station name " << name << "; ";
            if (power && name != "Kitchen" && (name.size() < 3 || name[0] != 'S' || std::stol(name.substr(1)) > inFlight))
                problems << "station name " << name << "; ";
        }
    } else if (!power && before.stationName != "Kitchen") {
        problems << "settings record lost; ";
    }
    return problems.str();
}

enum class KillKind { kill, power, replay };

struct Counts {
    int kills = 0;
    int leftJournals = 0;
    int killedInReplay = 0;
    int durableInFlight = 0; // killed with some of a durable group acknowledged
};

} // namespace

TEST(HiveCrashValues, EveryKillPointKeepsEachAcknowledgedValue) {
    const int killsPerKind = test::crashKills(200);
    test::TempDir dir;
    std::mt19937 random(20261216);
    long acked = -1;
    long initMicros = 5000;
    Model baseline;
    long baselineOp = -1;
    std::map<KillKind, Counts> counts;
    test::PowerCutModel powerCut;
    const auto started = std::chrono::steady_clock::now();

    for (int round = 0; round < killsPerKind * 3; ++round) {
        const auto kind = static_cast<KillKind>(round % 3);
        ChildState child;
        auto process = spawnChild(dir.path().string(), acked + 1, child);
        const int acksWanted = static_cast<int>(random() % 10);
        // A replay round waits for the operation before a big transaction and
        // kills during that commit.
        const auto lastAckedBefore = acked;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        process.readUntil(
            [&] {
                const long got = child.lastAck - lastAckedBefore;
                return kind == KillKind::replay
                           ? child.lastAck >= 0 && kindOf(child.lastAck + 1) == Kind::bigTx && got >= 1
                           : got >= acksWanted && (acksWanted > 0 || child.ready);
            },
            std::chrono::seconds(30), deadline);
        ASSERT_TRUE(process.killAfter(random() % (kind == KillKind::replay ? 6000 : 3000)))
            << "the child ended by itself, round " << round;
        acked = std::max(acked, child.lastAck);
        std::map<long, std::set<std::string>> durableAcks = child.durableAcks;
        ++counts[kind].kills;

        if (kind == KillKind::replay) {
            // Does a journal wait for the next start? Look without recovering.
            bool journal = false;
            {
                auto settings = Box::open(dir.path(), kSettingsBox);
                journal = settings->containsKey(kJournalKey);
            }
            if (journal) {
                ++counts[kind].leftJournals;
                ChildState next;
                auto nextProcess = spawnChild(dir.path().string(), acked + 1, next);
                // Aim at the start's replay: after "INIT", within about twice
                // the time the last starts took.
                const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                nextProcess.readUntil([&] { return next.initStarted; }, std::chrono::seconds(10), waitUntil);
                ASSERT_TRUE(nextProcess.killAfter(random() % static_cast<unsigned>(2 * initMicros + 1)))
                    << "the child ended by itself, round " << round;
                if (next.initStarted && !next.ready) ++counts[kind].killedInReplay;
                acked = std::max(acked, next.lastAck);
                for (const auto& [op, keys] : next.durableAcks) durableAcks[op].insert(keys.begin(), keys.end());
            }
        }
        if (child.ready) {
            const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(child.readyAt - child.initAt).count();
            initMicros = (3 * initMicros + micros) / 4;
        }
        powerCut.readChildSyncs(dir.path());
        if (kind == KillKind::power) powerCut.cut(dir.path(), random);

        // KDS_CRASH_KEEP=<folder> keeps the files of a failing round, before
        // and after the recovery, for a look by hand.
        const char* keep = std::getenv("KDS_CRASH_KEEP");
        if (keep) {
            std::filesystem::remove_all(std::filesystem::path(keep) / "before");
            std::filesystem::create_directories(keep);
            std::filesystem::copy(dir.path(), std::filesystem::path(keep) / "before", std::filesystem::copy_options::recursive);
        }
        // Reopen, as the next start would, and compare every value.
        FakeClock clock{KdsDateTime::fromMillisSinceEpoch(kChildNowMs)};
        HiveDatabase db(dir.path(), clock);
        ASSERT_NO_THROW(test::runTask(db.init())) << "round " << round;
        Model before = baseline;
        for (long op = baselineOp + 1; op <= acked; ++op) before.apply(op);
        const auto problems = check(db, before, acked, kind == KillKind::power, durableAcks[acked + 1]);
        if (!durableAcks[acked + 1].empty()) ++counts[kind].durableInFlight;
        if (!problems.empty() && keep) {
            std::filesystem::copy(dir.path(), std::filesystem::path(keep) / "after", std::filesystem::copy_options::recursive);
        }
        ASSERT_EQ(problems, "") << "round " << round << " kind " << static_cast<int>(kind) << " acked " << acked;
        baseline = readModel(db);
        baselineOp = acked;
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("crash values: %d kill, %d power-cut, %d replay rounds (%d left a journal, %d killed during its "
                "replay; %d kill and %d power-cut rounds with part of a durable group acknowledged), %ld operations "
                "acknowledged, %.1f s\n",
                counts[KillKind::kill].kills, counts[KillKind::power].kills, counts[KillKind::replay].kills,
                counts[KillKind::replay].leftJournals, counts[KillKind::replay].killedInReplay,
                counts[KillKind::kill].durableInFlight, counts[KillKind::power].durableInFlight, acked + 1, seconds);
    EXPECT_GT(acked, killsPerKind) << "the children made progress";
    EXPECT_GT(counts[KillKind::replay].killedInReplay, 0) << "some starts were killed during their replay";
}
