// The receiving side of the outbox knows the commands it applied by their
// message ids, whatever number a copy carries, across a restart and within
// its bound; a receipt without an id is known by its number only, and the
// stored document keeps its earlier keys as they were. A number passed over
// (its command refused, or not arrived yet, when a later one was applied) is
// not taken for a repeat when its command comes.
#include <gtest/gtest.h>

#include <memory>

#include "core/time/fake_clock.h"
#include "data/datasources/local/hive_database.h"
#include "services/screen_comm/screen_comm_outbox.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

using namespace kds;
using kds::test::runTask;
using Json = nlohmann::ordered_json;

namespace {

// The stream name is fixed, so receipts differ by source, number and id only. Passing std::nullopt
// as the id leaves the number as the only thing to be known by.
ScreenCommandReceipt receipt(std::int64_t sequence, std::optional<std::string> messageId,
                             const std::string& source = "PREP") {
    return ScreenCommandReceipt{source, "stream", sequence, std::move(messageId)};
}

class ScreenCommOutboxReceivedCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = std::make_unique<HiveDatabase>(dir.path(), clock);
        runTask(db->init());
        reopen();
    }
    // Puts a new outbox over the same database, so whatever it knows afterwards was read from the
    // stored document.
    void reopen() { outbox = std::make_unique<ScreenCommOutbox>(ScreenCommOutbox::callbacksFor(*db)); }
    // The persist step is empty, so the change writes the receipt and nothing else.
    void record(const ScreenCommandReceipt& r) { runTask(outbox->commitReceived(r, {})); }
    // Needs a document in the store: the optional is dereferenced unchecked, so record something
    // first.
    Json stored() const { return Json::parse(*db->getSettingValue("screen_comm_outbox")); }

    test::TempDir dir;
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
    std::unique_ptr<HiveDatabase> db;
    std::unique_ptr<ScreenCommOutbox> outbox;
};

// After x1 and y1 the mark stands at 2. Number 3 lies above it, so a receipt numbered 3 can be
// known only through its message id.
TEST_F(ScreenCommOutboxReceivedCommandsTest, AnAppliedCommandIsKnownByItsIdUnderAnyNumber) {
    record(receipt(1, "x1"));
    record(receipt(2, "y1"));
    EXPECT_TRUE(outbox->hasReceived(receipt(3, "x1"))) << "numbered again past y1";
    EXPECT_FALSE(outbox->hasReceived(receipt(3, "z1")));
    EXPECT_FALSE(outbox->hasReceived(receipt(3, "x1", "OTHER"))) << "ids are the sender's own";
    EXPECT_FALSE(outbox->hasReceived(receipt(3, std::nullopt)));
    reopen();
    EXPECT_TRUE(outbox->hasReceived(receipt(3, "x1")));

    const Json document = stored();
    // The key is itself JSON text, an array of source and stream, which is why its quotes are
    // escaped inside the document.
    EXPECT_EQ(document["receivedSequences"].dump(), R"({"[\"PREP\",\"stream\"]":2})");
    // Each id takes 16 characters in one joined string, so two ids make 32.
    EXPECT_EQ(document["receivedCommands"].get<std::string>().size(), 32u);
}

TEST_F(ScreenCommOutboxReceivedCommandsTest, TheOldestIdsLeaveBeyondTheBound) {
    // Ten more than fit, so m-1 to m-10 are pushed out and m-11 is the oldest id still known.
    const std::int64_t total = static_cast<std::int64_t>(ScreenCommOutbox::kMaxReceivedCommands) + 10;
    for (std::int64_t n = 1; n <= total; ++n) record(receipt(n, "m-" + std::to_string(n)));
    EXPECT_EQ(stored()["receivedCommands"].get<std::string>().size(), ScreenCommOutbox::kMaxReceivedCommands * 16);
    // Past the mark, so only the id could tell.
    for (std::int64_t n = 1; n <= total; ++n) {
        EXPECT_EQ(outbox->hasReceived(receipt(total + 1, "m-" + std::to_string(n))), n > 10) << n;
    }
}

// Documents written without ids must not gain an empty "receivedCommands" key.
TEST_F(ScreenCommOutboxReceivedCommandsTest, AReceiptWithoutAnIdAddsNoKey) {
    record(receipt(4, std::nullopt));
    const Json document = stored();
    EXPECT_FALSE(document.contains("receivedCommands"));
    EXPECT_TRUE(outbox->hasReceived(receipt(4, std::nullopt)));
    EXPECT_FALSE(outbox->hasReceived(receipt(5, std::nullopt)));
}

TEST_F(ScreenCommOutboxReceivedCommandsTest, ANumberPassedOverIsNoRepeatUntilItsCommandIsApplied) {
    const std::string key = receipt(1, std::nullopt).key();
    record(receipt(1, std::nullopt));
    record(receipt(4, std::nullopt));
    // One character for each number from 1 to 5, '+' when it counts as received: "+--+-" means 1
    // and 4 are known.
    const auto received = [&] {
        std::string out;
        for (std::int64_t n = 1; n <= 5; ++n) out += outbox->hasReceived(receipt(n, std::nullopt)) ? '+' : '-';
        return out;
    };
    EXPECT_EQ(received(), "+--+-");
    // The mark 4 is kept beside the gaps, whose two set bits stand for the two missing numbers, 2
    // and 3.
    EXPECT_EQ(stored()["receivedGaps"][key].dump(), R"([4,"0000000000000003"])");
    reopen();
    EXPECT_EQ(received(), "+--+-") << "kept with the receipt";

    // A late number fills its own gap and leaves the mark at 4.
    record(receipt(3, std::nullopt));
    EXPECT_EQ(received(), "+-++-");
    record(receipt(2, std::nullopt));
    EXPECT_EQ(received(), "++++-");
    // Once the last gap is filled the stream's entry is removed, not kept with no bits set.
    EXPECT_EQ(stored()["receivedGaps"].dump(), "{}") << "no gaps left";
    EXPECT_EQ(stored()["receivedSequences"].dump(), R"({"[\"PREP\",\"stream\"]":4})");
}

// With the mark at window + 3, gaps reach down to number 3, which is exactly `window` numbers
// below the mark. Number 2 falls just outside and counts as applied, though it never was.
TEST_F(ScreenCommOutboxReceivedCommandsTest, BelowTheWindowOrUnderAMarkMovedWithoutGapsNumbersCountAsApplied) {
    const std::string key = receipt(1, std::nullopt).key();
    const std::int64_t window = ScreenCommOutbox::kReceivedGapWindow;
    record(receipt(1, std::nullopt));
    record(receipt(window + 3, std::nullopt));
    EXPECT_TRUE(outbox->hasReceived(receipt(2, std::nullopt))) << "below the window";
    for (std::int64_t n = 3; n < window + 3; ++n) EXPECT_FALSE(outbox->hasReceived(receipt(n, std::nullopt))) << n;

    // A program that keeps no gaps moved the mark: what it knew is what counts.
    Json document = stored();
    // Only the mark moves; the stored gaps still belong to window + 3. They must then be
    // disregarded, or numbers the other program had applied would be taken for new ones.
    document["receivedSequences"][key] = window + 5;
    runTask(db->saveSettingValue("screen_comm_outbox", document.dump()));
    reopen();
    for (std::int64_t n = 1; n <= window + 5; ++n) EXPECT_TRUE(outbox->hasReceived(receipt(n, std::nullopt))) << n;
    // From the mark window + 5 only window + 6 is passed over. The disregarded gaps do not come
    // back, so window + 4 stays applied.
    record(receipt(window + 7, std::nullopt));
    EXPECT_FALSE(outbox->hasReceived(receipt(window + 6, std::nullopt)));
    EXPECT_TRUE(outbox->hasReceived(receipt(window + 4, std::nullopt)));
}

// Starting a stream at 3 leaves gaps for 1 and 2. The peers each start at 1 and leave none, so
// once GONE is pushed out by the bound no gaps may remain.
TEST_F(ScreenCommOutboxReceivedCommandsTest, TheGapsOfAStreamLeftOutGoWithIt) {
    record(receipt(3, std::nullopt, "GONE"));
    ASSERT_EQ(stored()["receivedGaps"].size(), 1u);
    for (std::size_t n = 0; n < ScreenCommOutbox::kMaxReceivedStreams; ++n) {
        record(receipt(1, std::nullopt, "peer-" + std::to_string(n)));
    }
    EXPECT_FALSE(stored()["receivedSequences"].contains(receipt(3, std::nullopt, "GONE").key()));
    EXPECT_EQ(stored()["receivedGaps"].dump(), "{}");
}

} // namespace
