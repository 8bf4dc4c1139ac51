// Turning finished print jobs into stored orders.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QUuid>

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/time/fake_clock.h"
#include "data/datasources/network/star_raster_ticket.h"
#include "data/datasources/network/star_test_jobs.h"
#include "data/models/order_limits.h"
#include "services/clover/clover_print_job_handler.h"
#include "support/log_capture.h"
#include "support/run_task.h"

namespace kds {
namespace {

// The bytes are copied, so the result stays valid after a temporary vector passed in is gone.
QByteArray asQBytes(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Parsing alone is too lenient, since QUuid also reads the braced 38-character form and upper-case
// digits. The length of 36 rules out the braces and the comparison with the lower-cased text rules
// out capitals.
bool isVersion4Uuid(const std::string& id) {
    const QUuid uuid = QUuid::fromString(QString::fromStdString(id));
    return !uuid.isNull() && uuid.version() == QUuid::Random && id.size() == 36 &&
           QString::fromStdString(id) == QString::fromStdString(id).toLower();
}

class CloverPrintJobHandlerTest : public ::testing::Test {
protected:
    // The intake records each order and the log lines written before it completed.
    CloverPrintJobHandler::DurableIntake recordingIntake() {
        // The body is a coroutine that reaches the fixture through its closure, so the handler
        // holding this intake must live until its task has finished.
        return [this](Order order) -> Task<> {
            // Counted before the order is recorded, so a line logged too early shows up as a
            // non-zero count.
            linesBeforeStore = log.entries().size();
            stored.push_back(std::move(order));
            co_return;
        };
    }

    // Tests compare timestamps for exact equality with clock.now(), which a running clock would
    // not allow.
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'709'641'815'000)};
    std::vector<Order> stored;
    std::size_t linesBeforeStore = 0;
    test::LogCapture log;
    // Error lines begin with "ERR ".
    std::vector<std::string> lines() const { return log.marked("ERR "); }
};

TEST_F(CloverPrintJobHandlerTest, TextTicketIsReadStoredAndLogged) {
    CloverPrintJobHandler handler(recordingIntake(), clock);
    test::runTask(handler.handlePrintedTicket(asQBytes(test::sampleJob("dine_in.bin"))));

    ASSERT_EQ(stored.size(), 1u);
    const Order& order = stored[0];
    EXPECT_TRUE(isVersion4Uuid(order.id())) << order.id();
    EXPECT_EQ(order.orderNumber(), "42");
    EXPECT_EQ(order.createdAt(), clock.now());
    EXPECT_FALSE(order.posOrderId().has_value());
    EXPECT_EQ(order.orderSource(), "clover_printer");
    ASSERT_EQ(order.items().size(), 3u);
    // Item ids build on the order's id plus the item's zero-based position, so they differ between
    // two prints of the same ticket.
    EXPECT_EQ(order.items()[0].id(), order.id() + ":item:0");
    EXPECT_EQ(order.items()[0].receivedAt(), clock.now());

    // Zero is also the initial value; it proves something only because the size check above shows
    // that the intake ran.
    EXPECT_EQ(linesBeforeStore, 0u);
    EXPECT_EQ(lines(), std::vector<std::string>{"Clover ticket saved " + order.id() + " text"});

    // Every job gets its own id.
    test::runTask(handler.handlePrintedTicket(asQBytes(test::sampleJob("dine_in.bin"))));
    ASSERT_EQ(stored.size(), 2u);
    // Read through stored[0] and not the earlier reference: the second push_back may have
    // reallocated the vector and left that reference dangling.
    EXPECT_NE(stored[1].id(), stored[0].id());
}

TEST_F(CloverPrintJobHandlerTest, BitImageBecomesACloverPrintOrder) {
    CloverPrintJobHandler handler(recordingIntake(), clock);
    const std::vector<std::uint8_t> job = test::sampleJob("bit_image.bin");
    test::runTask(handler.handlePrintedTicket(asQBytes(job)));

    ASSERT_EQ(stored.size(), 1u);
    const Order& order = stored[0];
    // The id and the picture are taken from the order under test, so the equality covers every
    // other compared field, including those left at their defaults. The two borrowed values get
    // their own checks below.
    const Order expected(Order::Fields{
        .id = order.id(),
        .orderNumber = "Clover print",
        .type = OrderType::unspecified,
        .createdAt = clock.now(),
        .cancelState = CancelState::none,
        .orderSource = "clover_printer",
        .printedImageBase64 = order.printedImageBase64(),
    });
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(isVersion4Uuid(order.id()));

    ASSERT_TRUE(order.printedImageBase64().has_value());
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(*order.printedImageBase64())),
                                     "PNG"));
    const StarBitImage decoded = StarRasterTicket::decode(job);
    // The sizes must match before the loops run, or pixel() could be asked for points outside the
    // picture.
    ASSERT_EQ(picture.width(), decoded.width);
    ASSERT_EQ(picture.height(), decoded.height);
    // Mismatches are counted so that a bad picture gives one failure with a total, not up to 576 x
    // 200 = 115,200 of them.
    int wrong = 0;
    for (int y = 0; y < decoded.height; ++y)
        for (int x = 0; x < decoded.width; ++x)
            if ((picture.pixel(x, y) == qRgb(0, 0, 0)) != decoded.isBlack(x, y)) ++wrong;
    EXPECT_EQ(wrong, 0);

    EXPECT_EQ(lines(), std::vector<std::string>{"Clover ticket saved " + order.id() + " 576x200"});
}

// Decoding and compressing a large picture takes about a second: it runs off
// the event loop, which keeps serving meanwhile, and pictures handed over
// together are still stored in the order they came.
TEST_F(CloverPrintJobHandlerTest, PicturesAreBuiltOffTheEventLoopAndStoredInTheirOrder) {
    bool loopTurned = false;
    std::vector<bool> loopTurnedBeforeStore;
    CloverPrintJobHandler handler(
        [this, &loopTurned, &loopTurnedBeforeStore](Order order) -> Task<> {
            loopTurnedBeforeStore.push_back(loopTurned);
            stored.push_back(std::move(order));
            co_return;
        },
        clock);
    // A fixed seed keeps the pictures the same on each run, and noise compresses badly, which
    // keeps the large one slow to build. The state is shared by reference, so bands and pictures
    // continue one sequence.
    std::uint32_t noise = 12345;
    const auto picture = [&noise](int width, int bands) {
        test::StarJob job;
        for (int band = 0; band < bands; ++band) {
            std::vector<std::uint8_t> columns(static_cast<std::size_t>(width));
            for (auto& column : columns) column = static_cast<std::uint8_t>((noise = noise * 1103515245u + 12345u) >> 24);
            job.band(columns).feed(8);
        }
        return asQBytes(job);
    };
    // Each band adds 8 rows: 256 bands give 2048 rows and 4 bands give 32, the heights expected in
    // the log lines below.
    const QByteArray large = picture(2048, 256);
    const QByteArray small = picture(576, 4);
    // A queued call runs only once the event loop processes events, so the flag stays false if a
    // picture is built and stored without returning to the loop.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&loopTurned] { loopTurned = true; }, Qt::QueuedConnection);

    // Both jobs are handed over before either is waited for, the slow one first. Without ordering,
    // the small picture could overtake it.
    auto first = handler.handlePrintedTicket(large);
    auto second = handler.handlePrintedTicket(small);
    EXPECT_TRUE(stored.empty());
    test::runTask(std::move(first));
    test::runTask(std::move(second));

    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(loopTurnedBeforeStore, (std::vector<bool>{true, true}));
    EXPECT_EQ(lines(), (std::vector<std::string>{"Clover ticket saved " + stored[0].id() + " 2048x2048",
                                               "Clover ticket saved " + stored[1].id() + " 576x32"}));
    EXPECT_EQ(stored[0].createdAt(), clock.now());
}

TEST_F(CloverPrintJobHandlerTest, FailuresReachTheCallerAndNothingIsLogged) {
    CloverPrintJobHandler failing(
        [](Order) -> Task<> {
            // The co_return after the throw makes this lambda a coroutine, so the error travels
            // through the task, as a failing store's would, and not out of the call itself.
            throw StateError("disk full");
            co_return;
        },
        clock);
    EXPECT_THROW(test::runTask(failing.handlePrintedTicket(asQBytes(test::sampleJob("pickup.bin")))), StateError);

    CloverPrintJobHandler handler(recordingIntake(), clock);
    // Raster data and text in one job are refused, even though each alone is accepted.
    const test::StarJob mixed = test::StarJob().band({0xFF}).text("ORDER: 1");
    EXPECT_THROW(test::runTask(handler.handlePrintedTicket(asQBytes(mixed))), FormatError);
    const test::StarJob noItems = test::StarJob().align(1).text("ORDER: 1\n");
    EXPECT_THROW(test::runTask(handler.handlePrintedTicket(asQBytes(noItems))), FormatError);

    // Only the two malformed jobs can show anything here, because the failing intake never
    // records; the log check below covers all three.
    EXPECT_TRUE(stored.empty());
    EXPECT_TRUE(lines().empty());
}


TEST_F(CloverPrintJobHandlerTest, ATicketBeyondTheSizeLimitsIsRefusedAtOnce) {
    // One item with 100,000 modifier lines: 2.1 MiB, well under the job cap.
    std::string modifiers;
    for (int i = 0; i < 100000; ++i) modifiers += "Extra cheese, no onion " + std::to_string(i % 10) + "\n";
    test::StarJob job;
    job.align(1).text("ORDER: 42\nPickup\nServer: Anna\n--------------------------------\n");
    job.align(0).text("1  Burger\n").align(2).text(modifiers).align(2).text("");
    job.align(1).text("--------------------------------\nID: ABCDEFGHJKMNP\n");
    // Each modifier line is 25 bytes, so the 100,000 lines alone come to 2,500,000. This guards
    // the premise that the job is really oversized.
    ASSERT_GT(job.bytes().size(), 2'100'000u);

    CloverPrintJobHandler handler(recordingIntake(), clock);
    // A plain EXPECT_THROW could not inspect the message, which is what tells this refusal from
    // other format errors.
    try {
        test::runTask(handler.handlePrintedTicket(asQBytes(job)));
        ADD_FAILURE() << "the ticket was taken";
    } catch (const FormatError& error) {
        // Refused by the text size, the first check: before the item blocks
        // and their 100,000 lines are read at all.
        const std::string what = error.what();
        // Built from the constant, so changing the limit does not break the test.
        const std::string bound = " bytes of text, more than " + std::to_string(kMaxOrderTextBytes);
        EXPECT_EQ(what.rfind("Printed ticket too large: ", 0), 0u) << what;
        // The length is compared first because the unsigned subtraction would wrap for a shorter
        // message and make compare() throw.
        EXPECT_TRUE(what.size() > bound.size() && what.compare(what.size() - bound.size(), bound.size(), bound) == 0)
            << what;
    }
    EXPECT_TRUE(stored.empty());
}

} // namespace
} // namespace kds
