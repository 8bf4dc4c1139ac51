#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/time/fake_clock.h"
#include "services/clover/print_capture_retention.h"
#include "support/temp_dir.h"

using namespace kds;
using namespace std::chrono_literals;

namespace {

const KdsDateTime kNow = KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000);

class PrintCaptureRetentionTest : public ::testing::Test {
protected:
    // A capture of `bytes` bytes last written `age` before now (sparse, so
    // hundreds of MiB cost no disk).
    void capture(const std::string& name, std::uint64_t bytes, std::chrono::milliseconds age) {
        const auto path = dir.path() / name;
        { std::ofstream(path, std::ios::binary); }
        std::filesystem::resize_file(path, bytes);
        QFile file(QString::fromStdString(path.string()));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(kNow.millisSinceEpoch() - age.count()),
                                     QFileDevice::FileModificationTime));
    }
    std::set<std::string> left() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename());
        return names;
    }

    test::TempDir dir;
    FakeClock clock{kNow};
    FakeScheduler scheduler{&clock};
    PrintCaptureRetention retention{dir.path(), clock, scheduler};
};

constexpr std::uint64_t MiB = 1024 * 1024;

} // namespace

TEST_F(PrintCaptureRetentionTest, CapturesOlderThanSevenDaysGo) {
    capture("old.bin", 10, 7 * 24h + 1s);
    capture("week.bin", 10, 7 * 24h - 1s);
    capture("new.bin", 10, 1h);
    capture("notes.txt", 10, 30 * 24h); // not a capture
    EXPECT_EQ(retention.prune(), 1u);
    EXPECT_EQ(left(), (std::set<std::string>{"week.bin", "new.bin", "notes.txt"}));
}

TEST_F(PrintCaptureRetentionTest, OldestGoFirstUntilAllFitIn512MiB) {
    capture("a.bin", 200 * MiB, 5h);
    capture("b.bin", 200 * MiB, 4h);
    capture("c.bin", 100 * MiB, 3h);
    capture("d.bin", 100 * MiB, 2h);
    capture("e.bin", 12 * MiB, 1h);
    // 612 MiB: dropping a (200) leaves 412.
    EXPECT_EQ(retention.prune(), 1u);
    EXPECT_EQ(left(), (std::set<std::string>{"b.bin", "c.bin", "d.bin", "e.bin"}));
    capture("f.bin", 100 * MiB, 0h); // exactly 512 MiB in all stays
    EXPECT_EQ(retention.prune(), 0u);
    capture("g.bin", 1, 0h);
    EXPECT_EQ(retention.prune(), 1u);
    EXPECT_EQ(left().count("b.bin"), 0u);
}

TEST_F(PrintCaptureRetentionTest, PrunesAtStartAndEveryHour) {
    capture("old.bin", 10, 8 * 24h);
    retention.start();
    EXPECT_TRUE(left().empty());
    capture("aging.bin", 10, 7 * 24h - 30min);
    scheduler.advance(59min);
    EXPECT_EQ(left().size(), 1u);
    scheduler.advance(1min);
    EXPECT_TRUE(left().empty());
}

TEST_F(PrintCaptureRetentionTest, MissingFolderIsNoError) {
    FakeClock other{kNow};
    PrintCaptureRetention nowhere(dir.path() / "absent", other, scheduler);
    EXPECT_EQ(nowhere.prune(), 0u);
}
