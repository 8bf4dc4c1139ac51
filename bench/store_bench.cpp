// Local store against SQLite, the embedded database a user would otherwise
// pick, on the same disk in one run:
//   - single puts: saveOrder of a 20-item order, no transaction (not flushed);
//     SQLite: WAL, synchronous=NORMAL, one autocommit INSERT OR REPLACE each;
//   - committed transactions: one order saved, one completed order deleted, one
//     settings value written (the store journals and syncs); SQLite: WAL,
//     synchronous=FULL, the same three statements between BEGIN and COMMIT;
//   - open: a data folder whose "orders" data file is about 50 MB (distinct
//     keys and overwrites), opened by a fresh HiveDatabase::init(); SQLite:
//     open the database with the same rows and read every row into memory,
//     since the store holds everything in memory after its open.
// Raw 4 KiB appends with and without fsync show whether syncs reach the disk.
//
// Run: ./build-h5/bench/store_bench [benchmark flags]. Data goes to a fresh
// folder under $KDS_BENCH_DIR (default: the system temporary folder) and is
// deleted at the end. A summary with the store / SQLite ratios follows the
// benchmark table.
#include "support/run_task.h"
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/async/task.h"
#include "core/time/clock.h"
#include "data/datasources/local/box/box_file.h"
#include "data/datasources/local/hive_database.h"

#if KDS_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using SteadyClock = std::chrono::steady_clock;

constexpr std::uint64_t kOpenDataBytes = 50ull * 1000 * 1000;
// Every eighth write of the open data set overwrites an earlier key: 1/7
// obsolete per live frame stays under the box's compaction ratio (0.15), so the
// file keeps its overwrites for the open to replay.
constexpr int kOverwriteEvery = 8;
constexpr int kActiveOrders = 100;
constexpr int kOrderVariants = 64;
constexpr const char* kSettingKey = "lastCommittedOrder";

// ---------------------------------------------------------------------------
// Running tasks

// Runs a task to completion on the Qt loop; a task that finishes without
// waiting (an uncontended store write) never starts a loop.
using kds::test::runTask;

// ---------------------------------------------------------------------------
// Data

// A realistic ticket of 20 lines, about 5 KB as JSON: the optional fields a
// ticket from the point of sale leaves empty are left out, as a lean writer
// would; modifiers on every other line, an allergy note on every fifth.
Json makeOrder(const std::string& id, int variant) {
    static const char* const names[] = {"Cheeseburger", "Caesar Salad", "Margherita Pizza", "Fish Tacos",
                                        "Chicken Wings", "Pad Thai", "Ramen Tonkotsu", "Club Sandwich"};
    static const char* const stations[] = {"grill", "cold", "pizza", "fry"};
    Json items = Json::array();
    for (int line = 0; line < 20; ++line) {
        const int pick = (line + variant) % 8;
        Json modifiers = Json::array();
        if (line % 2 == 0) {
            modifiers.push_back({{"id", "M" + std::to_string(line * 7 + variant)},
                                 {"text", line % 4 ? "Extra cheese" : "No onions"},
                                 {"quantity", 1},
                                 {"type", line % 4 ? "addition" : "removal"}});
        }
        Json notes = Json::array();
        if (line % 5 == 0) {
            notes.push_back({{"id", "N" + std::to_string(line)},
                             {"text", "Allergy: peanuts"},
                             {"quantity", 1},
                             {"type", "normal"}});
        }
        items.push_back({{"id", "L" + std::to_string(variant * 100 + line)},
                         {"name", names[pick]},
                         {"quantity", 1 + line % 3},
                         {"modifiers", std::move(modifiers)},
                         {"notes", std::move(notes)},
                         {"station", stations[pick % 4]},
                         {"category", "Mains"},
                         {"sync_line_id", "S" + std::to_string(variant * 100 + line)},
                         {"is_takeout", false},
                         {"isVoided", false},
                         {"isCompleted", false}});
    }
    return Json{{"id", id},
                {"posOrderId", "POS" + std::to_string(100000 + variant)},
                {"orderNumber", std::to_string(1000 + variant)},
                {"type", "dine_in"},
                {"items", std::move(items)},
                {"createdAt", "2024-05-14T12:30:15.123"},
                {"isAddOn", false},
                {"tableNumber", "12"},
                {"customerName", "Jordan"},
                {"serverName", "Alex"},
                {"guestCount", 4},
                {"isPriority", false},
                {"isRush", false},
                {"cancelState", "none"},
                {"isReprint", false},
                {"orderSource", "clover"}};
}

const std::vector<Json>& orderVariants() {
    static const std::vector<Json> orders = [] {
        std::vector<Json> made;
        for (int v = 0; v < kOrderVariants; ++v) made.push_back(makeOrder("ORD" + std::to_string(v), v));
        return made;
    }();
    return orders;
}

const Json& orderFor(std::int64_t i) { return orderVariants()[static_cast<std::size_t>(i % kOrderVariants)]; }

std::string orderId(std::int64_t i) { return "order-" + std::to_string(i); }

// The key written by put number `i`: a new order each time, or one of the
// board's active orders again.
std::string putKey(std::int64_t i, bool overwrite) {
    return orderId(overwrite ? i % kActiveOrders : i);
}

// ---------------------------------------------------------------------------
// Folders and results

fs::path& benchRoot() {
    static fs::path root;
    return root;
}

// A fresh, empty folder for one benchmark run.
fs::path freshFolder(const std::string& name) {
    static int counter = 0;
    const fs::path folder = benchRoot() / (name + "-" + std::to_string(++counter));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Items per second as measured by the benchmark's own clock, one per
// workload and engine; the final run of each benchmark overwrites earlier ones.
struct Rate {
    double itemsPerSecond = 0;
    double bytes = 0;
};
std::map<std::string, std::map<std::string, Rate>>& results() {
    static std::map<std::string, std::map<std::string, Rate>> all;
    return all;
}

void record(benchmark::State& state, const std::string& workload, const std::string& engine, double seconds,
            double bytes = 0) {
    state.SetItemsProcessed(state.iterations());
    if (seconds > 0) results()[workload][engine] = {static_cast<double>(state.iterations()) / seconds, bytes};
}

double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

const kds::SystemClock& systemClock() {
    static const kds::SystemClock clock;
    return clock;
}

// ---------------------------------------------------------------------------
// Store workloads

std::unique_ptr<kds::HiveDatabase> openStore(const fs::path& folder) {
    auto db = std::make_unique<kds::HiveDatabase>(folder, systemClock());
    runTask(db->init());
    return db;
}

// Every file sync, as the sync hook reports it.
std::atomic<std::int64_t>& syncCalls() {
    static std::atomic<std::int64_t> calls{0};
    return calls;
}

kds::Task<> commitOne(kds::HiveDatabase& db, const std::string& id, const Json& order, const std::string& doneId,
                      const std::string& stamp) {
    // Named: the transaction keeps a copy that refers to this frame's locals.
    auto action = [&](kds::StoreTransaction& tx) -> kds::Task<> {
        auto save = db.saveOrder(id, order, &tx);
        co_await std::move(save);
        auto drop = db.deleteCompletedOrder(doneId, &tx);
        co_await std::move(drop);
        auto setting = db.saveSettingValue(kSettingKey, stamp, &tx);
        co_await std::move(setting);
    };
    auto committed = db.transaction(action);
    co_await std::move(committed);
}

void storePut(benchmark::State& state, bool overwrite) {
    const auto folder = freshFolder("store-put");
    try {
        auto db = openStore(folder);
        std::int64_t i = 0;
        const auto start = SteadyClock::now();
        for (auto _ : state) {
            runTask(db->saveOrder(putKey(i, overwrite), orderFor(i)));
            ++i;
        }
        const double seconds = secondsSince(start);
        record(state, overwrite ? "single put, 100 active orders" : "single put, new ids", "store", seconds);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
    fs::remove_all(folder);
}

void storeTransaction(benchmark::State& state) {
    const auto folder = freshFolder("store-tx");
    try {
        auto db = openStore(folder);
        // One completed order per commit to delete, written before the clock starts.
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(state.max_iterations); ++i) {
            runTask(db->saveCompletedOrder("done-" + std::to_string(i), orderFor(i)));
        }
        db->box(kds::kCompletedOrdersBox).flush();
        std::int64_t i = 0;
        syncCalls() = 0;
        kds::box::setSyncObserver([](const fs::path&, std::uint64_t) { ++syncCalls(); });
        const auto start = SteadyClock::now();
        for (auto _ : state) {
            const std::string id = orderId(i);
            const std::string doneId = "done-" + std::to_string(i);
            const std::string stamp = std::to_string(i);
            runTask(commitOne(*db, id, orderFor(i), doneId, stamp));
            ++i;
        }
        record(state, "committed transaction", "store", secondsSince(start));
        kds::box::setSyncObserver(nullptr);
        // One wait per commit: its journal, with the earlier commits' boxes
        // once their journal has grown large (HiveDatabase::_commit).
        state.counters["fsync_calls_per_tx"] = i ? static_cast<double>(syncCalls().load()) / static_cast<double>(i) : 0.0;
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
    fs::remove_all(folder);
}

// The write sequence of the open data set: distinct keys with every eighth
// write an overwrite of an earlier key. Calls `write(key, order)` until
// `enough()` says the data is large enough.
template <typename Write, typename Enough>
std::int64_t writeOpenDataSet(Write write, Enough enough) {
    std::int64_t next = 0;
    std::int64_t writes = 0;
    while (!enough(writes)) {
        const bool overwrite = next > 0 && writes % kOverwriteEvery == kOverwriteEvery - 1;
        // Overwrites walk over the earlier keys with a stride, not only the newest.
        const std::int64_t key = overwrite ? (writes * 37) % next : next++;
        write(orderId(key), orderFor(writes));
        ++writes;
    }
    return writes;
}

struct OpenDataSet {
    fs::path storeFolder;
    std::uint64_t storeBytes = 0;
    std::int64_t writes = 0;
    std::size_t rows = 0;
#if KDS_HAVE_SQLITE
    fs::path sqliteFile;
    std::uint64_t sqliteBytes = 0;
#endif
};

const OpenDataSet& openDataSet();

void storeOpen(benchmark::State& state) {
    try {
        const auto& data = openDataSet();
        std::unique_ptr<kds::HiveDatabase> db;
        double total = 0;
        for (auto _ : state) {
            // The boxes hold an exclusive lock: the previous instance goes first.
            db.reset();
            const auto start = SteadyClock::now();
            db = std::make_unique<kds::HiveDatabase>(data.storeFolder, systemClock());
            runTask(db->init());
            const double seconds = secondsSince(start);
            state.SetIterationTime(seconds);
            total += seconds;
            if (db->box(kds::kOrdersBox).length() != data.rows) throw std::runtime_error("orders box lost rows");
        }
        db.reset();
        state.counters["MB"] = static_cast<double>(data.storeBytes) / 1e6;
        state.counters["rows"] = static_cast<double>(data.rows);
        record(state, "open 50 MB and hold all rows", "store", total, static_cast<double>(data.storeBytes));
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

// ---------------------------------------------------------------------------
// SQLite workloads

#if KDS_HAVE_SQLITE

class Sqlite {
public:
    explicit Sqlite(const fs::path& file) {
        if (sqlite3_open_v2(file.c_str(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            const std::string message = _db ? sqlite3_errmsg(_db) : "out of memory";
            sqlite3_close(_db);
            throw std::runtime_error("sqlite open: " + message);
        }
    }
    ~Sqlite() { sqlite3_close(_db); }
    Sqlite(const Sqlite&) = delete;
    Sqlite& operator=(const Sqlite&) = delete;

    void exec(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string text = message ? message : "error";
            sqlite3_free(message);
            throw std::runtime_error(std::string("sqlite: ") + sql + ": " + text);
        }
    }
    void check(int rc, const char* what) const {
        if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
            throw std::runtime_error(std::string("sqlite ") + what + ": " + sqlite3_errmsg(_db));
    }
    sqlite3* handle() const { return _db; }

private:
    sqlite3* _db = nullptr;
};

class Statement {
public:
    Statement(Sqlite& db, const char* sql) : _db(db) {
        _db.check(sqlite3_prepare_v2(db.handle(), sql, -1, &_stmt, nullptr), sql);
    }
    ~Statement() { sqlite3_finalize(_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const std::string& text) {
        _db.check(sqlite3_bind_text(_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT),
                  "bind");
        return *this;
    }
    // Runs a statement that returns no rows and makes it ready to run again.
    void run() {
        const int rc = sqlite3_step(_stmt);
        sqlite3_reset(_stmt);
        _db.check(rc, "step");
    }
    bool step() {
        const int rc = sqlite3_step(_stmt);
        _db.check(rc, "step");
        return rc == SQLITE_ROW;
    }
    std::string text(int column) const {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, column));
        return std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(_stmt, column)));
    }

private:
    Sqlite& _db;
    sqlite3_stmt* _stmt = nullptr;
};

// The store's four boxes as tables.
std::unique_ptr<Sqlite> openSqlite(const fs::path& file, const char* synchronous) {
    auto db = std::make_unique<Sqlite>(file);
    db->exec("PRAGMA journal_mode=WAL");
    db->exec(synchronous);
    db->exec("CREATE TABLE IF NOT EXISTS orders(id TEXT PRIMARY KEY, json TEXT NOT NULL);"
             "CREATE TABLE IF NOT EXISTS completed_orders(id TEXT PRIMARY KEY, json TEXT NOT NULL);"
             "CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
             "CREATE TABLE IF NOT EXISTS statistics(key TEXT PRIMARY KEY, value TEXT NOT NULL);");
    return db;
}

constexpr const char* kUpsertOrder = "INSERT OR REPLACE INTO orders(id, json) VALUES(?, ?)";

void sqlitePut(benchmark::State& state, bool overwrite) {
    const auto folder = freshFolder("sqlite-put");
    try {
        auto db = openSqlite(folder / "kds.db", "PRAGMA synchronous=NORMAL");
        Statement upsert(*db, kUpsertOrder);
        std::int64_t i = 0;
        const auto start = SteadyClock::now();
        for (auto _ : state) {
            // The store serialises the record in saveOrder; so does this side.
            upsert.bind(1, putKey(i, overwrite)).bind(2, orderFor(i).dump()).run();
            ++i;
        }
        record(state, overwrite ? "single put, 100 active orders" : "single put, new ids", "SQLite",
               secondsSince(start));
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
    fs::remove_all(folder);
}

void sqliteTransaction(benchmark::State& state) {
    const auto folder = freshFolder("sqlite-tx");
    try {
        auto db = openSqlite(folder / "kds.db", "PRAGMA synchronous=FULL");
        {
            Statement insert(*db, "INSERT INTO completed_orders(id, json) VALUES(?, ?)");
            db->exec("BEGIN");
            for (std::int64_t i = 0; i < static_cast<std::int64_t>(state.max_iterations); ++i) {
                insert.bind(1, "done-" + std::to_string(i)).bind(2, orderFor(i).dump()).run();
            }
            db->exec("COMMIT");
        }
        Statement begin(*db, "BEGIN");
        Statement commit(*db, "COMMIT");
        Statement upsert(*db, kUpsertOrder);
        Statement drop(*db, "DELETE FROM completed_orders WHERE id = ?");
        Statement setting(*db, "INSERT OR REPLACE INTO settings(key, value) VALUES(?, ?)");
        const std::string settingKey = kSettingKey;
        std::int64_t i = 0;
        const auto start = SteadyClock::now();
        for (auto _ : state) {
            begin.run();
            upsert.bind(1, orderId(i)).bind(2, orderFor(i).dump()).run();
            drop.bind(1, "done-" + std::to_string(i)).run();
            setting.bind(1, settingKey).bind(2, std::to_string(i)).run();
            commit.run();
            ++i;
        }
        record(state, "committed transaction", "SQLite", secondsSince(start));
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
    fs::remove_all(folder);
}

// Every row of every table into memory, as the store's open leaves it.
std::size_t readAllRows(Sqlite& db) {
    std::map<std::string, std::map<std::string, std::string>> tables;
    for (const char* table : {"orders", "completed_orders", "settings", "statistics"}) {
        Statement select(db, (std::string("SELECT * FROM ") + table).c_str());
        auto& rows = tables[table];
        while (select.step()) rows.emplace(select.text(0), select.text(1));
    }
    return tables["orders"].size();
}

void sqliteOpen(benchmark::State& state) {
    try {
        const auto& data = openDataSet();
        double total = 0;
        for (auto _ : state) {
            std::size_t rows = 0;
            double seconds = 0;
            {
                const auto start = SteadyClock::now();
                Sqlite db(data.sqliteFile);
                rows = readAllRows(db);
                // Closing is left out of the time, as the store's is.
                seconds = secondsSince(start);
            }
            state.SetIterationTime(seconds);
            total += seconds;
            if (rows != data.rows) throw std::runtime_error("sqlite lost rows");
        }
        state.counters["MB"] = static_cast<double>(data.sqliteBytes) / 1e6;
        state.counters["rows"] = static_cast<double>(data.rows);
        record(state, "open 50 MB and hold all rows", "SQLite", total, static_cast<double>(data.sqliteBytes));
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

#endif // KDS_HAVE_SQLITE

// ---------------------------------------------------------------------------
// The open data set, built once per process

OpenDataSet buildOpenDataSet() {
    OpenDataSet data;
    data.storeFolder = benchRoot() / "open-store";
    fs::create_directories(data.storeFolder);
    {
        auto db = openStore(data.storeFolder);
        auto& orders = db->box(kds::kOrdersBox);
        const auto dataFile = orders.dataPath();
        data.writes = writeOpenDataSet([&](const std::string& key, const Json& order) { runTask(db->saveOrder(key, order)); },
                                       [&](std::int64_t) { return fs::file_size(dataFile) >= kOpenDataBytes; });
        data.rows = orders.length();
        // The overwrites must still be in the file for the open to replay them.
        if (orders.obsoleteCount() != static_cast<std::size_t>(data.writes) - data.rows)
            throw std::runtime_error("the open data set was compacted while it was written");
        orders.flush();
        data.storeBytes = fs::file_size(dataFile);
    }
#if KDS_HAVE_SQLITE
    data.sqliteFile = benchRoot() / "open.db";
    {
        auto db = openSqlite(data.sqliteFile, "PRAGMA synchronous=NORMAL");
        Statement upsert(*db, kUpsertOrder);
        db->exec("BEGIN");
        writeOpenDataSet([&](const std::string& key, const Json& order) { upsert.bind(1, key).bind(2, order.dump()).run(); },
                         [&](std::int64_t writes) { return writes >= data.writes; });
        db->exec("COMMIT");
    }
    // The last connection's close checkpoints the log into the database file.
    data.sqliteBytes = fs::file_size(data.sqliteFile);
#endif
    return data;
}

const OpenDataSet& openDataSet() {
    static const OpenDataSet data = buildOpenDataSet();
    return data;
}

// ---------------------------------------------------------------------------
// Raw disk: is a sync real here?

void rawAppend(benchmark::State& state, bool sync) {
    const auto folder = freshFolder(sync ? "raw-fsync" : "raw-write");
    const auto file = folder / "probe";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        state.SkipWithError("cannot open the probe file");
        return;
    }
    const std::string block(4096, 'k');
    bool failed = false;
    const auto start = SteadyClock::now();
    for (auto _ : state) {
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) failed = true;
        if (sync && ::fsync(fd) != 0) failed = true;
    }
    const double seconds = secondsSince(start);
    ::close(fd);
    fs::remove_all(folder);
    if (failed) {
        state.SkipWithError("write or fsync failed");
        return;
    }
    record(state, "raw 4 KiB append", sync ? "write+fsync" : "write", seconds);
}

// ---------------------------------------------------------------------------
// Summary

std::string filesystemName(const fs::path& folder) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0) return "unknown";
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53: return "ext4 (or ext2/3)";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x01021994: return "tmpfs";
    case 0x794C7630: return "overlayfs";
    case 0x2FC12FC1: return "zfs";
    case 0xF2F52010: return "f2fs";
    case 0x6969: return "nfs";
    default: break;
    }
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(info.f_type));
    return std::string("type ") + hex;
}

std::optional<Rate> rateOf(const std::string& workload, const std::string& engine) {
    const auto w = results().find(workload);
    if (w == results().end()) return std::nullopt;
    const auto e = w->second.find(engine);
    if (e == w->second.end()) return std::nullopt;
    return e->second;
}

void printSummary() {
    std::printf("\nSummary (items/s from the benchmark's own clocks; ratio = store / SQLite, above 1 = store faster)\n");
    std::printf("machine: %u cores; data folder %s on %s\n", std::thread::hardware_concurrency(),
                benchRoot().c_str(), filesystemName(benchRoot()).c_str());
    std::printf("%-32s %14s %14s %8s\n", "workload", "store", "SQLite", "ratio");
    for (const char* workload : {"single put, new ids", "single put, 100 active orders", "committed transaction",
                                 "open 50 MB and hold all rows"}) {
        const auto store = rateOf(workload, "store");
        const auto sqlite = rateOf(workload, "SQLite");
        char storeText[32] = "-";
        char sqliteText[32] = "-";
        char ratioText[32] = "-";
        if (store) std::snprintf(storeText, sizeof storeText, "%.1f", store->itemsPerSecond);
        if (sqlite) std::snprintf(sqliteText, sizeof sqliteText, "%.1f", sqlite->itemsPerSecond);
        if (store && sqlite) std::snprintf(ratioText, sizeof ratioText, "%.2f", store->itemsPerSecond / sqlite->itemsPerSecond);
        std::printf("%-32s %14s %14s %8s\n", workload, storeText, sqliteText, ratioText);
    }
    const auto store = rateOf("open 50 MB and hold all rows", "store");
    const auto sqlite = rateOf("open 50 MB and hold all rows", "SQLite");
    if (store || sqlite) {
        std::printf("open time: store %.1f ms (%.1f MB data file), SQLite %.1f ms (%.1f MB database)\n",
                    store ? 1e3 / store->itemsPerSecond : 0.0, store ? store->bytes / 1e6 : 0.0,
                    sqlite ? 1e3 / sqlite->itemsPerSecond : 0.0, sqlite ? sqlite->bytes / 1e6 : 0.0);
        const auto& data = openDataSet();
        std::printf("open data set: %lld writes, %zu distinct orders, %lld overwritten frames in the store file\n",
                    static_cast<long long>(data.writes), data.rows,
                    static_cast<long long>(data.writes) - static_cast<long long>(data.rows));
    }
    const auto write = rateOf("raw 4 KiB append", "write");
    const auto synced = rateOf("raw 4 KiB append", "write+fsync");
    if (write && synced) {
        const double writeMicros = 1e6 / write->itemsPerSecond;
        const double syncMicros = 1e6 / synced->itemsPerSecond;
        // A sync that returns in a few microseconds, near a plain write, never
        // waited for a device.
        const bool real = syncMicros > 50.0 && syncMicros > 10.0 * writeMicros;
        std::printf("raw 4 KiB append: write %.1f us, write+fsync %.1f us -> %s\n", writeMicros, syncMicros,
                    real ? "fsync waits for the device (real)"
                         : "fsync returns at write speed (not durable here: cached or disabled)");
    }
    std::printf("order record: %zu bytes of JSON\n", orderFor(0).dump().size());
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    QCoreApplication application(argc, argv);

    const char* base = std::getenv("KDS_BENCH_DIR");
    benchRoot() = fs::path(base && *base ? base : fs::temp_directory_path().string()) /
                  ("kds-store-bench-" + std::to_string(::getpid()));
    fs::remove_all(benchRoot());
    fs::create_directories(benchRoot());

    using benchmark::kMicrosecond;
    using benchmark::kMillisecond;
    benchmark::RegisterBenchmark("disk/append_4k", rawAppend, false)->MinTime(0.5)->UseRealTime()->Unit(kMicrosecond);
    benchmark::RegisterBenchmark("disk/append_4k_fsync", rawAppend, true)->MinTime(1.0)->UseRealTime()->Unit(kMicrosecond);
    benchmark::RegisterBenchmark("store/put/new_ids", storePut, false)->MinTime(1.0)->UseRealTime()->Unit(kMicrosecond);
#if KDS_HAVE_SQLITE
    benchmark::RegisterBenchmark("sqlite/put/new_ids", sqlitePut, false)->MinTime(1.0)->UseRealTime()->Unit(kMicrosecond);
#endif
    benchmark::RegisterBenchmark("store/put/100_active", storePut, true)->MinTime(1.0)->UseRealTime()->Unit(kMicrosecond);
#if KDS_HAVE_SQLITE
    benchmark::RegisterBenchmark("sqlite/put/100_active", sqlitePut, true)->MinTime(1.0)->UseRealTime()->Unit(kMicrosecond);
#endif
    benchmark::RegisterBenchmark("store/transaction", storeTransaction)->MinTime(2.0)->UseRealTime()->Unit(kMicrosecond);
#if KDS_HAVE_SQLITE
    benchmark::RegisterBenchmark("sqlite/transaction", sqliteTransaction)->MinTime(2.0)->UseRealTime()->Unit(kMicrosecond);
#endif
    benchmark::RegisterBenchmark("store/open_50mb", storeOpen)->UseManualTime()->Iterations(10)->Unit(kMillisecond);
#if KDS_HAVE_SQLITE
    benchmark::RegisterBenchmark("sqlite/open_50mb_read_all", sqliteOpen)
        ->UseManualTime()
        ->Iterations(10)
        ->Unit(kMillisecond);
#endif

    int status = 0;
    try {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        printSummary();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "store_bench: %s\n", error.what());
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(benchRoot(), ignored);
    return status;
}
