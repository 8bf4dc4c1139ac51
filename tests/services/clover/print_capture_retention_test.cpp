#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTest>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/time/fake_clock.h"
#include "data/datasources/network/star_printer_server.h"
#include "data/datasources/network/star_printer_test_client.h"
#include "core/utils/peer_log_gate.h"
#include "services/clover/print_capture_retention.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

using namespace kds;
using namespace std::chrono_literals;

namespace {

// A small tmpfs over `dir` in a mount namespace of this process's own, so the
// host sees nothing of it; unmounted at the end of the test, also when the
// test fails. skippedReason() says why it could not be set up (not root, no
// private mount: in a chroot "/" is no mount point).
class ScopedPrivateTmpfs {
public:
    ScopedPrivateTmpfs(const std::filesystem::path& dir, const std::string& size) : _dir(dir) {
        if (::geteuid() != 0) {
            _reason = "needs root for a private mount";
        } else if (::unshare(CLONE_NEWNS) != 0) {
            _reason = std::string("cannot enter a mount namespace of its own: ") + std::strerror(errno);
        } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            _reason = std::string("cannot make the mounts private (is / a mount point?): ") + std::strerror(errno);
        } else if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
            _reason = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        } else {
            _mounted = true;
        }
    }
    ~ScopedPrivateTmpfs() {
        if (_mounted) ::umount2(_dir.c_str(), MNT_DETACH);
    }
    ScopedPrivateTmpfs(const ScopedPrivateTmpfs&) = delete;
    ScopedPrivateTmpfs& operator=(const ScopedPrivateTmpfs&) = delete;

    bool mounted() const { return _mounted; }
    const std::string& skippedReason() const { return _reason; }

private:
    std::filesystem::path _dir;
    std::string _reason;
    bool _mounted = false;
};

const KdsDateTime kNow = KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000);
constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

// What the captures in a folder really take on disk.
std::uint64_t allocatedIn(const std::filesystem::path& folder) {
    std::uint64_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        struct stat info {};
        if (entry.path().extension() == ".bin" && ::stat(entry.path().c_str(), &info) == 0) {
            total += static_cast<std::uint64_t>(info.st_blocks) * 512;
        }
    }
    return total;
}

unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

class PrintCaptureRetentionTest : public ::testing::Test {
protected:
    // A capture of `bytes` real bytes last written `age` before now.
    void capture(const std::string& name, std::uint64_t bytes, std::chrono::milliseconds age) {
        const auto path = dir.path() / name;
        { std::ofstream(path, std::ios::binary) << std::string(bytes, 'x'); }
        QFile file(QString::fromStdString(path.string()));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(kNow.millisSinceEpoch() - age.count()),
                                     QFileDevice::FileModificationTime));
    }
    // A capture written through the retention, as a connection writes it.
    void write(PrintCaptureRetention& into, const std::string& id, std::uint64_t bytes) {
        const std::string data(bytes, 'y');
        into.append(id, data.data(), data.size());
        into.finish(id);
    }
    std::set<std::string> left() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename());
        return names;
    }
    // The captures' disk filled by something else: "filler" takes every free block.
    void fillWithOtherFiles() {
        std::ofstream filler(dir.path() / "filler", std::ios::binary);
        const std::string block(64 * KiB, 'f');
        while (filler << block) {
        }
    }
    // A printer on loopback that captures through `retention` and counts the
    // jobs it hands over.
    static std::unique_ptr<StarPrinterServer> capturingPrinter(PrintCaptureRetention& retention, int& jobs,
                                                               std::optional<std::uint64_t> maxJobBytes = {}) {
        StarPrinterServer::Options options;
        options.address = QHostAddress(QHostAddress::LocalHost);
        options.port = 0;
        options.statusPort = 0;
        if (maxJobBytes) options.maxJobBytes = *maxJobBytes;
        auto server = std::make_unique<StarPrinterServer>(retention.captureHandler(), nullptr,
                                                          [&jobs](QByteArray) -> Task<> {
                                                              ++jobs;
                                                              co_return;
                                                          },
                                                          options);
        server->setCaptureEndHandler(retention.captureEndHandler());
        test::runTask(server->start());
        return server;
    }
    static bool settle(PrintCaptureRetention& r) {
        return QTest::qWaitFor([&] { return r.isStartPassDone(); }, 10000);
    }
    PrintCaptureRetention::Limits small(std::uint64_t maxDiskBytes) const {
        PrintCaptureRetention::Limits limits;
        limits.maxDiskBytes = maxDiskBytes;
        return limits;
    }

    test::TempDir dir;
    FakeClock clock{kNow};
    FakeScheduler scheduler{&clock};
    test::LogCapture log;
};

} // namespace

TEST_F(PrintCaptureRetentionTest, CapturesOlderThanSevenDaysGoAtStart) {
    capture("old.bin", 10, 7 * 24h + 1s);
    capture("week.bin", 10, 7 * 24h - 1s);
    capture("new.bin", 10, 1h);
    capture("notes.txt", 10, 30 * 24h); // not a capture
    PrintCaptureRetention retention(dir.path(), clock, scheduler);
    retention.start();
    ASSERT_TRUE(settle(retention));
    EXPECT_EQ(left(), (std::set<std::string>{"week.bin", "new.bin", "notes.txt"}));
    EXPECT_EQ(log.count("Clover printer: deleted 1 old print captures"), 1);
}

TEST_F(PrintCaptureRetentionTest, AWriteThatWouldPassTheBoundFirstDeletesTheLeastRecentlyWritten) {
    capture("a.bin", 200 * KiB, 5h);
    capture("b.bin", 200 * KiB, 4h);
    capture("c.bin", 100 * KiB, 3h);
    capture("d.bin", 100 * KiB, 2h);
    capture("e.bin", 12 * KiB, 1h);
    PrintCaptureRetention retention(dir.path(), clock, scheduler, small(512 * KiB));
    retention.start();
    ASSERT_TRUE(settle(retention));
    // 612 KiB: dropping a (200) leaves 412.
    EXPECT_EQ(left(), (std::set<std::string>{"b.bin", "c.bin", "d.bin", "e.bin"}));
    EXPECT_EQ(retention.diskBytes(), 412 * KiB);
    write(retention, "f", 100 * KiB); // exactly the bound in all stays
    EXPECT_EQ(left().size(), 5u);
    EXPECT_EQ(retention.diskBytes(), 512 * KiB);
    write(retention, "g", 1);         // one more block: the oldest goes first
    EXPECT_EQ(left(), (std::set<std::string>{"c.bin", "d.bin", "e.bin", "f.bin", "g.bin"}));
    EXPECT_EQ(retention.diskBytes(), allocatedIn(dir.path()));
    EXPECT_EQ(retention.prune(), 0u);
}

TEST_F(PrintCaptureRetentionTest, TinyCapturesAreCountedByTheBlocksTheyTake) {
    struct Case {
        std::uint64_t bytes;
        std::size_t captures;
    };
    // Each capture takes at least a block, whatever its length.
    const Case cases[] = {{1, 40}, {100, 40}, {5000, 10}};
    for (const auto& c : cases) {
        test::TempDir folder;
        PrintCaptureRetention retention(folder.path(), clock, scheduler, small(64 * KiB));
        const std::string data(c.bytes, 'z');
        for (std::size_t i = 0; i < c.captures; ++i) {
            const auto id = "t" + std::to_string(i);
            retention.append(id, data.data(), data.size());
            retention.finish(id);
            clock.advance(1ms);
        }
        EXPECT_EQ(retention.diskBytes(), allocatedIn(folder.path())) << c.bytes;
        EXPECT_LE(retention.diskBytes(), 64 * KiB) << c.bytes;
        EXPECT_GE(retention.diskBytes(), 56 * KiB) << c.bytes;
        // The newest were kept.
        EXPECT_TRUE(std::filesystem::exists(folder.path() / ("t" + std::to_string(c.captures - 1) + ".bin")));
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "t0.bin"));

        // A later start counts what is there by its blocks too.
        PrintCaptureRetention again(folder.path(), clock, scheduler, small(64 * KiB));
        again.start();
        ASSERT_TRUE(settle(again));
        EXPECT_EQ(again.diskBytes(), retention.diskBytes()) << c.bytes;
    }
}

TEST_F(PrintCaptureRetentionTest, OneConnectionsCaptureEndsAtTheJobLimit) {
    auto limits = small(64 * MiB);
    limits.maxCaptureBytes = 10 * KiB;
    PrintCaptureRetention retention(dir.path(), clock, scheduler, limits);
    const std::string chunk(4 * KiB, 'q');
    for (int i = 0; i < 4; ++i) retention.append("long", chunk.data(), chunk.size());
    retention.finish("long");
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "long.bin"), 10 * KiB);
    EXPECT_EQ(log.count("Clover printer: capture long.bin reached the job limit of 10240 bytes"), 1);
    // Another connection has its own allowance.
    write(retention, "next", 8 * KiB);
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "next.bin"), 8 * KiB);
}

TEST_F(PrintCaptureRetentionTest, ChunksAreSyncedInBatchesAndWhenTheConnectionEnds) {
    PrintCaptureRetention retention(dir.path(), clock, scheduler);
    std::vector<std::string> syncs;
    retention.setSyncObserver([&](const std::string& name) { syncs.push_back(name); });
    const std::string chunk(1000, 's');
    for (int i = 0; i < 100; ++i) retention.append("a", chunk.data(), chunk.size());
    retention.append("b", chunk.data(), chunk.size());
    EXPECT_TRUE(syncs.empty());
    // One sync per capture written in the last second, not one per chunk.
    scheduler.advance(PrintCaptureRetention::syncDelay);
    EXPECT_EQ(syncs, (std::vector<std::string>{"a.bin", "b.bin"}));
    scheduler.advance(10s);
    EXPECT_EQ(syncs.size(), 2u); // nothing new, nothing synced
    retention.append("a", chunk.data(), chunk.size());
    retention.finish("a");
    retention.finish("b");
    EXPECT_EQ(syncs, (std::vector<std::string>{"a.bin", "b.bin", "a.bin"}));
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "a.bin"), 101 * 1000u);
}

TEST_F(PrintCaptureRetentionTest, FolderAndCapturesAreOwnerOnly) {
    const auto folder = dir.path() / "print-captures";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    { std::ofstream(folder / "earlier.bin") << "x"; }
    std::filesystem::permissions(folder / "earlier.bin", std::filesystem::perms(0644));
    PrintCaptureRetention retention(folder, clock, scheduler);
    retention.start();
    ASSERT_TRUE(settle(retention));
    write(retention, "new", 10);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder / "new.bin"), 0600u);
    EXPECT_EQ(modeOf(folder / "earlier.bin"), 0600u);

    // A folder that does not exist yet is made owner-only.
    PrintCaptureRetention fresh(dir.path() / "absent", clock, scheduler);
    fresh.start();
    ASSERT_TRUE(settle(fresh));
    EXPECT_EQ(modeOf(dir.path() / "absent"), 0700u);
}

TEST_F(PrintCaptureRetentionTest, TheStartPassRunsInSlicesAndWritesGoOnMeanwhile) {
    constexpr int kEarlier = 600;
    for (int i = 0; i < kEarlier; ++i) capture("old" + std::to_string(i) + ".bin", 1, 8 * 24h);
    auto limits = small(512 * MiB);
    limits.entriesPerTurn = 50;
    PrintCaptureRetention retention(dir.path(), clock, scheduler, limits);
    retention.start();
    EXPECT_FALSE(retention.isStartPassDone());
    QCoreApplication::processEvents();
    EXPECT_FALSE(retention.isStartPassDone()); // one turn lists one slice only
    write(retention, "during", 10);
    ASSERT_TRUE(settle(retention));
    EXPECT_EQ(left(), (std::set<std::string>{"during.bin"}));
    EXPECT_EQ(retention.diskBytes(), allocatedIn(dir.path()));
    EXPECT_EQ(log.count("Clover printer: deleted 600 old print captures"), 1);
}

TEST_F(PrintCaptureRetentionTest, PrunesEveryHourByAge) {
    PrintCaptureRetention retention(dir.path(), clock, scheduler);
    retention.start();
    ASSERT_TRUE(settle(retention));
    write(retention, "aging", 10);
    scheduler.advance(7 * 24h);
    test::drainEvents();
    EXPECT_EQ(left().size(), 1u); // exactly 7 days old: kept
    scheduler.advance(1h);
    test::drainEvents();
    EXPECT_TRUE(left().empty());
    EXPECT_EQ(retention.diskBytes(), 0u);
}

// The real server with the real capture writer: far more than the bound goes
// through, and the folder never takes more than the bound and one capture.
TEST_F(PrintCaptureRetentionTest, ThroughTheServerDiskUseStaysUnderTheBoundPlusOneJob) {
    auto limits = small(4 * MiB);
    limits.maxCaptureBytes = 1 * MiB;
    PrintCaptureRetention retention(dir.path(), clock, scheduler, limits);
    retention.start();
    ASSERT_TRUE(settle(retention));
    int jobs = 0;
    const auto printer = capturingPrinter(retention, jobs, limits.maxCaptureBytes);
    StarPrinterServer& server = *printer;

    const QByteArray job = QByteArray(256 * 1024 - 1, 'x') + QByteArray("\x17", 1);
    std::uint64_t sent = 0;
    std::uint64_t most = 0;
    // 7 connections of 1 MiB each, then one that goes on past the job limit.
    for (int connection = 0; connection < 8; ++connection) {
        auto socket = test::runTask(test::connectTo(server.port()));
        const int count = connection < 7 ? 4 : 12;
        for (int i = 0; i < count; ++i) {
            test::runTask(test::writeAll(socket.get(), job));
            sent += static_cast<std::uint64_t>(job.size());
            // The opening status and one per job, so the job went through.
            EXPECT_EQ(test::runTask(test::readBytes(socket.get(), i == 0 ? 22 : 11)).size(), i == 0 ? 22 : 11);
            most = std::max(most, allocatedIn(dir.path()));
        }
        socket->disconnectFromHost();
        ASSERT_TRUE(test::runTask(test::waitUntil([&] { return server.connectionCount() == 0; })));
        clock.advance(1ms);
    }
    test::runTask(server.stop());
    EXPECT_GT(sent, 7 * MiB);
    EXPECT_EQ(jobs, 7 * 4 + 12);
    EXPECT_LE(most, 4 * MiB + 1 * MiB);
    EXPECT_LE(allocatedIn(dir.path()), 4 * MiB);
    EXPECT_EQ(retention.diskBytes(), allocatedIn(dir.path()));
    EXPECT_EQ(log.count("reached the job limit of 1048576 bytes"), 1);
}

// A disk full of old captures makes room for the next one (and its ticket's
// order) instead of refusing it. Runs on a small tmpfs in a mount namespace
// of its own, so it needs root.
TEST_F(PrintCaptureRetentionTest, AFullDiskDeletesTheOldestCapturesForTheNextOne) {
    const ScopedPrivateTmpfs disk(dir.path(), "2m");
    if (!disk.mounted()) GTEST_SKIP() << disk.skippedReason();
    for (int i = 0;; ++i) {
        const auto path = dir.path() / ("old-" + std::to_string(i) + ".bin");
        std::ofstream out(path, std::ios::binary);
        out << std::string(64 * KiB, 'o');
        out.close();
        if (!out) break;
    }
    PrintCaptureRetention retention(dir.path(), clock, scheduler);
    retention.start();
    ASSERT_TRUE(settle(retention));
    const std::size_t before = left().size();
    const std::string data(20 * KiB, 'y');
    EXPECT_NO_THROW(retention.append("new", data.data(), data.size()));
    retention.finish("new");
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "new.bin"), data.size());
    EXPECT_LT(left().size(), before + 1) << "older captures gave way";
    EXPECT_EQ(log.count("disk full"), 1);
    // Room is left for the order the ticket becomes.
    const auto space = std::filesystem::space(dir.path());
    EXPECT_GE(space.available, 512 * KiB);
}

// A disk filled by something other than captures refuses every capture; the
// refused ones leave no files behind, however often the ticket is re-sent.
TEST_F(PrintCaptureRetentionTest, CapturesRefusedByAFullDiskLeaveNoEmptyFiles) {
    const ScopedPrivateTmpfs disk(dir.path(), "1m");
    if (!disk.mounted()) GTEST_SKIP() << disk.skippedReason();
    fillWithOtherFiles();
    PrintCaptureRetention retention(dir.path(), clock, scheduler);
    retention.start();
    ASSERT_TRUE(settle(retention));
    const std::string data(20 * KiB, 'y');
    for (int resend = 0; resend < 5; ++resend) {
        const std::string id = "refused-" + std::to_string(resend);
        EXPECT_THROW(retention.append(id, data.data(), data.size()), StateError);
        retention.finish(id);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / (id + ".bin"))) << id;
    }
    // A capture that did get its bytes is kept as before.
    std::filesystem::resize_file(dir.path() / "filler", 0);
    retention.append("kept", data.data(), data.size());
    retention.finish("kept");
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "kept.bin"), data.size());
}

// The raw copy never keeps a ticket out: with the captures' disk full of
// other files, the printer still hands every re-sent job over (the order
// store decides the acknowledgement), with a counted line and no file left.
TEST_F(PrintCaptureRetentionTest, ACaptureTheDiskRefusesStillLetsItsTicketThrough) {
    const ScopedPrivateTmpfs disk(dir.path(), "1m");
    if (!disk.mounted()) GTEST_SKIP() << disk.skippedReason();
    fillWithOtherFiles();
    PrintCaptureRetention retention(dir.path(), clock, scheduler);
    retention.start();
    ASSERT_TRUE(settle(retention));
    int jobs = 0;
    const auto printer = capturingPrinter(retention, jobs);
    StarPrinterServer& server = *printer;
    const QByteArray job = QByteArray(20 * 1024, 'x') + QByteArray("\x17", 1);
    constexpr int kResends = 8;
    for (int resend = 0; resend < kResends; ++resend) {
        auto socket = test::runTask(test::connectTo(server.port()));
        test::runTask(test::writeAll(socket.get(), job));
        // The opening status and the job's own, so the job was handed over.
        EXPECT_EQ(test::runTask(test::readBytes(socket.get(), 22)).size(), 22) << resend;
        socket->disconnectFromHost();
        ASSERT_TRUE(test::runTask(test::waitUntil([&] { return server.connectionCount() == 0; })));
    }
    test::runTask(server.stop());
    EXPECT_EQ(jobs, kResends);
    EXPECT_EQ(left(), std::set<std::string>{"filler"}) << "no empty capture files";
    EXPECT_EQ(log.count("Cannot write capture file"), static_cast<int>(PeerLogGate::defaultFirstLines));
}

TEST_F(PrintCaptureRetentionTest, AFileInTheFolderPlaceIsMovedAsideAndNoFolderAtAllStillTakesTheTickets) {
    // A file where the folder belongs: moved aside, the folder made, the
    // capture written.
    const auto folder = dir.path() / "print-captures";
    { std::ofstream(folder) << "not a folder"; }
    PrintCaptureRetention retention(folder, clock, scheduler);
    retention.start();
    ASSERT_TRUE(settle(retention));
    EXPECT_NO_THROW(write(retention, "ticket", 10));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::exists(folder / "ticket.bin"));
    int moved = 0;
    for (const auto& name : left()) moved += name.rfind("print-captures.moved-", 0) == 0 ? 1 : 0;
    EXPECT_EQ(moved, 1);

    // No folder can be made (its parent is a file): the chunks are taken,
    // without a capture, and said once.
    { std::ofstream(dir.path() / "plain") << "x"; }
    log.clear();
    PrintCaptureRetention nowhere(dir.path() / "plain" / "print-captures", clock, scheduler);
    nowhere.start();
    ASSERT_TRUE(settle(nowhere));
    EXPECT_NO_THROW(write(nowhere, "a", 10));
    EXPECT_NO_THROW(write(nowhere, "b", 10));
    EXPECT_EQ(log.count("without a capture"), 1);
}
