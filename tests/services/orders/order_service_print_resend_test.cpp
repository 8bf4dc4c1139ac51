// A printing device sends a job again when it missed the printer's status:
// the same bytes, within minutes. The engine recognises such a repeat of an
// order stored from a print (on the board or completed, also after a restart)
// and makes no second card; a reprint, with its mark and a new printed time,
// is a new card. The jobs are the sample tickets, read by the real handler.
#include <unistd.h>

#include <QByteArray>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>

#include "data/datasources/network/star_printer_server.h"
#include "data/datasources/network/star_printer_test_client.h"
#include "data/datasources/network/star_test_jobs.h"
#include "services/clover/clover_print_job_handler.h"
#include "services/orders/child_station.h"
#include "services/orders/order_engine_test_fixture.h"
#include "services/orders/order_service_test_peer.h"
#include "support/child_process.h"
#include "support/held_sync_runner.h"

namespace kds::test {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// The length is passed along because a print job may contain zero bytes, and this constructor
// copies the data, so the result outlives the local buffer.
QByteArray job(const std::string& name) {
    const auto bytes = sampleJob(name);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Searching backwards from position 0 can match at the very start alone, so this tests for a
// prefix without scanning the rest of the line.
bool logHas(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

// Jobs take the real path: the handler reads the bytes into an order and passes it to
// handlePrintJob, where a repeat is recognised. The checks then look at the board, the store, the
// sounds and the log.
class OrderServicePrintResendTest : public OrderEngineTest {
protected:
    void SetUp() override {
        OrderEngineTest::SetUp();
        startEngine();
        takeEvents();
    }
    void print(const std::string& name) { runTask(handler.handlePrintedTicket(job(name))); }
    std::size_t cards() const { return engine->activeOrders().size(); }
    std::size_t newOrderSounds() const { return static_cast<std::size_t>(std::count(sounds.begin(), sounds.end(), kNewOrderSound)); }

    // The callback reads the engine pointer at the time of the call, so the handler can be built
    // with the fixture, before SetUp has started the engine.
    CloverPrintJobHandler handler{[this](Order order) { return engine->handlePrintJob(std::move(order)); }, clock};
};

TEST_F(OrderServicePrintResendTest, AJobSentAgainIsTheSameCard) {
    // An empty between means that the second copy follows at once. The two counts differ for a
    // bumped order, which has left the board but is still stored.
    struct Case {
        const char* name;
        const char* job;
        // Between the two deliveries.
        std::function<void()> between;
        std::size_t cardsAfter;
        std::size_t storedAfter; // active and completed
    };
    // The window is 15 minutes: 14 minutes later is a repeat, 15 minutes and one second is a new
    // card. A bumped order still counts, so its repeat brings no card back.
    const std::vector<Case> cases = {
        {"text, at once", "dine_in.bin", {}, 1, 1},
        {"text, 14 minutes later", "dine_in.bin", [this] { clock.advance(minutes(14)); }, 1, 1},
        {"picture", "bit_image.bin", [this] { clock.advance(minutes(1)); }, 1, 1},
        {"after its bump", "pickup.bin",
         [this] { runTask(engine->bumpOrder(engine->activeOrders().front().id())); }, 0, 1},
        {"past the window", "dine_in.bin", [this] { clock.advance(minutes(15) + seconds(1)); }, 2, 2},
        // The wall clock put an hour right between the two: 2 s passed.
        {"the clock set an hour back", "dine_in.bin",
         [this] {
             // By the wall clock the second copy comes 3598 seconds before the first, far outside
             // the window. It still has to be a repeat, so the engine cannot rely on the
             // difference of the two creation times.
             clock.set(clock.now().add(-hours(1)));
             clock.advance(seconds(2));
         },
         1, 1},
        {"the clock set an hour forward", "dine_in.bin",
         [this] {
             // The opposite jump: the wall clock shows 3602 seconds between the copies, although
             // two seconds passed.
             clock.set(clock.now().add(hours(1)));
             clock.advance(seconds(2));
         },
         1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one engine, and several print the same job. An order left over from an
        // earlier case could be taken for the first copy of this one.
        runTask(engine->clearAllOrders());
        takeEvents();
        sounds.clear();
        log.clear();

        print(c.job);
        ASSERT_EQ(cards(), 1u);
        const std::string first = engine->activeOrders().front().id();
        // Calling an empty std::function throws, so the rows without a step in between are skipped
        // here.
        if (c.between) c.between();
        // The first card's own added event is dropped, so that one found after the second print
        // can come from that print alone.
        takeEvents();
        print(c.job);
        drainEvents();

        EXPECT_EQ(cards(), c.cardsAfter);
        EXPECT_EQ(storedActive().size() + storedCompleted().size(), c.storedAfter);
        // One stored order means that the second copy was recognised, and this holds on the board
        // and after a bump. It then decides the expected sounds, log line and events.
        const bool repeated = c.storedAfter == 1;
        EXPECT_EQ(newOrderSounds(), repeated ? 1u : 2u);
        EXPECT_EQ(logHas(logLines(), "Clover ticket repeated " + first), repeated);
        if (repeated) {
            for (const auto& event : takeEvents()) EXPECT_EQ(event.rfind("added:", 0), std::string::npos) << event;
        }
    }
}

// The lookup by printed content finds what a walk over the board (in list
// order) and the completed orders (newest first) finds: a mix of orders
// printing the same texts at different times, some bumped, some not from a
// print at all, probed with each text at many times.
TEST_F(OrderServicePrintResendTest, TheRepeatLookupAnswersAsAWalkOverEveryOrder) {
    // Two of the texts differ by a final line break alone, which checks that the content has to
    // match exactly.
    const std::vector<std::string> texts = {"ticket A", "ticket B", "ticket C", "ticket A\n", "ticket D"};
    // An order that is not from a print gets a point-of-sale id but keeps the printer source and
    // the text, so that id is the one thing that rules it out as a repeat.
    const auto printed = [](std::string id, const std::string& text, KdsDateTime at, bool fromPrint) {
        return ticket(std::move(id), {item("i", "Soup", 1)}, at, fromPrint ? std::nullopt : std::optional<std::string>("pos"))
            .copyWith([&](Order::Fields& f) {
                f.orderSource = std::string(kCloverPrinterSource);
                f.printedText = text;
            });
    };
    std::uint32_t seed = 7;
    // A small generator with a fixed seed gives the same numbers on each run; unsigned overflow
    // wraps by definition. The upper 16 bits are used because the low bits of such a generator
    // repeat quickly. From seed 7 the first state is 3429651764, its upper half 52332, so a first
    // draw below 5 would be 2.
    const auto next = [&seed](std::uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % below;
    };
    // Ninety orders stay well under the board's limit of 250, so no trim moves orders while the
    // mix is being built. About one in six is not from a print, and about one in three is bumped.
    for (int i = 0; i < 90; ++i) {
        const std::string id = "o" + std::to_string(i);
        intake(printed(id, texts[next(5)], kStart.add(minutes(next(60))), next(6) != 0));
        if (next(3) == 0) runTask(engine->bumpOrder(id));
    }
    const auto walk = [this](const Order& job) -> std::optional<std::pair<std::string, bool>> {
        // The plain statement of the rule: printer source, no point-of-sale id, same text and
        // picture, and creation times at most 15 minutes apart in either direction, the limit
        // included.
        const auto repeats = [&](const Order& stored) {
            return stored.orderSource() == std::string(kCloverPrinterSource) && !stored.posOrderId() &&
                   stored.printedText() == job.printedText() && stored.printedImageBase64() == job.printedImageBase64() &&
                   std::chrono::abs(job.createdAt() - stored.createdAt()) <= std::chrono::microseconds(minutes(15));
        };
        // The board is searched ahead of the completed orders, so an active match wins over a
        // completed one. The flag in the result tells the two apart: true for the board, false for
        // completed.
        for (const Order& order : engine->activeOrders()) {
            if (repeats(order)) return std::make_pair(order.id(), true);
        }
        // The walk stops at the engine's own lookup limit; going further back could find orders
        // that the engine does not consider.
        for (const Order& order : repository->getCompletedOrders(OrderService::kCompletedLookupLimit)) {
            if (repeats(order)) return std::make_pair(order.id(), false);
        }
        return std::nullopt;
    };
    std::size_t found = 0;
    for (const std::string& text : texts) {
        // Stored orders lie between minute 0 and 59, so matches can occur from minute -15 to 74.
        // Probing from -20 to 88 in steps of 3 covers both edges and times beyond them, 37 probes
        // for each text.
        for (int at = -20; at < 90; at += 3) {
            SCOPED_TRACE(text + " at " + std::to_string(at));
            const Order job = printed("job", text, kStart.add(minutes(at)), true);
            const auto expected = walk(job);
            EXPECT_EQ(OrderServiceTestPeer::repeatedPrint(*engine, job), expected);
            found += expected ? 1 : 0;
        }
    }
    // Two lookups that both find nothing would also agree, so a minimum number of real matches is
    // required.
    EXPECT_GT(found, 20u) << "the probes hit repeats on the board and among the completed";
}

TEST_F(OrderServicePrintResendTest, TwoConnectionsWithOneJobMakeOneCardAndAReprintIsANewOne) {
    // The second connection's copy arrives while the first is still being taken in.
    auto a = handler.handlePrintedTicket(job("dine_in.bin"));
    // Both tasks exist before either is run to its end. A check made just against finished intakes
    // would miss the first copy and make two cards.
    auto b = handler.handlePrintedTicket(job("dine_in.bin"));
    runTask(std::move(a));
    runTask(std::move(b));
    EXPECT_EQ(cards(), 1u);

    clock.advance(minutes(3));
    print("reprint.bin");
    EXPECT_EQ(cards(), 2u);
    EXPECT_TRUE(engine->activeOrders().back().isReprint());
    print("reprint.bin"); // the reprint's own re-send
    EXPECT_EQ(cards(), 2u);
    drainEvents();
    // One sound for the first job and one for the reprint; the two repeats stay silent.
    EXPECT_EQ(newOrderSounds(), 2u);
}

TEST_F(OrderServicePrintResendTest, AJobWhoseConnectionClosedAfterItsEndIsNotACardTwiceWhenSentAgain) {
    int handled = 0;
    StarPrinterServer::Options options;
    options.address = QHostAddress(QHostAddress::LocalHost);
    // Port 0 lets the system pick a free port, which the clients read from the server once it has
    // started, so parallel runs do not collide.
    options.port = 0;
    options.statusPort = 0;
    StarPrinterServer printer([](QString, QByteArray) -> Task<> { co_return; }, nullptr,
                              [this, &handled](QByteArray bytes) -> Task<> {
                                  auto handling = handler.handlePrintedTicket(std::move(bytes));
                                  co_await std::move(handling);
                                  // The count rises after the handler has finished, so 2 means
                                  // that both jobs were fully taken in, not merely received.
                                  ++handled;
                              },
                              options);
    runTask(printer.start());
    std::ifstream in(samplesFolder() / "dine_in.bin", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. The stream was
    // opened as binary so that the job's bytes arrive unchanged.
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const QByteArray whole = QByteArray::fromStdString(file);

    // The first connection ends right after the end-of-job byte: its sender
    // never sees the printer's answer and sends the job again on a new one.
    auto lost = runTask(connectTo(printer.port()));
    runTask(writeAll(lost.get(), whole));
    // Qt sends what is still in the socket's write buffer before it closes, so the job arrives
    // whole and just the answer is lost.
    lost->disconnectFromHost();
    auto again = runTask(connectTo(printer.port()));
    runTask(writeAll(again.get(), whole));
    // Waiting for two handled jobs rules out the wrong reason for a single card, namely that one
    // of the copies did not arrive. The limit is real time, because real sockets are used.
    ASSERT_TRUE(runTask(waitUntil([&] { return handled == 2; }, std::chrono::seconds(20))));
    EXPECT_EQ(cards(), 1u);
    EXPECT_EQ(storedActive().size(), 1u);
    again->disconnectFromHost();
    runTask(printer.stop());
}

class OrderServicePrintResendSyncTest : public OrderServicePrintResendTest {
protected:
    void SetUp() override {
        OrderServicePrintResendTest::SetUp();
        // The held runner goes in after the base set-up, so syncs made while the engine starts are
        // not held, and round 0 is the test's first.
        db->setSyncRunner(held.runner());
    }
    void TearDown() override {
        // An intake whose sync is still held would stay suspended, so the rounds are let go first.
        // The count is read anew on each pass, because a release can start a further round.
        for (std::size_t i = 0; i < held.started(); ++i) held.release(i);
        drainEvents();
        // The tasks are destroyed while the engine and the store they refer to still exist.
        intakes.clear();
        OrderServicePrintResendTest::TearDown();
    }
    // State is 0 while the intake is waiting, 1 once it is acknowledged and -1 when it failed,
    // with the message in error.
    struct Intake {
        int state = 0;
        std::string error;
        std::unique_ptr<Task<>> task;
    };
    // Hands the job over and lets the engine run as far as it can.
    const Intake& start(const std::string& name = "dine_in.bin") {
        // The tracked task writes to state and error later on, so the object needs a fixed
        // address. On the heap it keeps one when the vector grows, and references returned earlier
        // stay valid.
        auto intake = std::make_unique<Intake>();
        intake->task = std::make_unique<Task<>>(
            track(handler.handlePrintedTicket(job(name)), intake->state, intake->error));
        drainEvents();
        intakes.push_back(std::move(intake));
        return *intakes.back();
    }
    HeldSyncRunner held;
    std::vector<std::unique_ptr<Intake>> intakes;
};

TEST_F(OrderServicePrintResendSyncTest, TheRepeatIsAcknowledgedOnlyOnceTheFirstIsOnTheDisk) {
    const Intake& first = start();
    ASSERT_EQ(held.started(), 1u);
    // The repeat has nothing to write, but its acknowledgement promises that the order is kept, so
    // it waits for the round that carries the first copy.
    const Intake& again = start();
    EXPECT_EQ(again.state, 0) << "not before the first one's sync";
    EXPECT_EQ(held.started(), 1u) << "nothing of its own to sync";
    held.release(0);
    drainEvents();
    EXPECT_EQ(first.state, 1) << first.error;
    EXPECT_EQ(again.state, 1) << again.error;
    EXPECT_EQ(cards(), 1u);
}

TEST_F(OrderServicePrintResendSyncTest, ARepeatAfterAFailedSyncIsSyncedAgain) {
    const Intake& first = start();
    held.release(0, false);
    drainEvents();
    ASSERT_EQ(first.state, -1);
    // The card is still on the board, but its write is not known to be on the disk. Acknowledging
    // the repeat because the card exists would promise too much.
    const Intake& again = start();
    EXPECT_EQ(again.state, 0);
    ASSERT_EQ(held.started(), 2u) << "the order is written and synced again";
    held.release(1);
    drainEvents();
    EXPECT_EQ(again.state, 1) << again.error;
    EXPECT_EQ(cards(), 1u);
}

TEST_F(OrderServicePrintResendSyncTest, ARepeatAfterItsFailedSyncAndAnotherTicketsGoodOneIsWrittenAndSyncedAgain) {
    const Intake& first = start();
    held.release(0, false);
    drainEvents();
    ASSERT_EQ(first.state, -1);
    // The id is taken while this is the one card on the board; after the next ticket, front() need
    // not be this order.
    const std::string id = engine->activeOrders().front().id();
    // Another ticket, synced: no cover for the first, whose pages the failed
    // sync may have left marked as written.
    const Intake& other = start("pickup.bin");
    ASSERT_EQ(held.started(), 2u);
    held.release(1);
    drainEvents();
    ASSERT_EQ(other.state, 1) << other.error;
    // The write stamp changes when the entry is written again, so it tells a fresh write from a
    // mere second sync. An order that is not found gives 0.
    const auto stampOf = [&] {
        for (const auto& entry : db->box(kOrdersBox).stampedEntryViews())
            if (entry.key == id) return entry.writeStamp;
        return std::uint64_t{0};
    };
    const std::uint64_t stored = stampOf();

    const Intake& again = start();
    // A sync alone would not do: after a failed one the system may regard the pages as clean and
    // have nothing left to write. The entry itself has to be written anew.
    EXPECT_NE(stampOf(), stored) << "the repeat's order is written again";
    EXPECT_EQ(again.state, 0) << "acknowledged before a sync of its own";
    ASSERT_EQ(held.started(), 3u);
    held.release(2);
    drainEvents();
    EXPECT_EQ(again.state, 1) << again.error;
    // The two cards are the first job and the other ticket; the repeat added none.
    EXPECT_EQ(cards(), 2u);
}

} // namespace
} // namespace kds::test

using namespace kds;
using namespace kds::test;

// A station that stores one printed job, says so, and waits to be killed
// before its printer could answer.
KDS_TEST_CHILD(print_resend_station) {
    FakeClock clock(kStart);
    FakeScheduler scheduler(&clock);
    try {
        ChildStation station(args.at(0), clock, scheduler, nullptr, "KDS-PRINT001", std::chrono::seconds(30));
        CloverPrintJobHandler handler([&](Order order) { return station.engine.handlePrintJob(std::move(order)); },
                                      clock);
        // The task ends with the acknowledgement, so the line below is not sent before the order
        // is stored.
        runTask(handler.handlePrintedTicket(job(args.at(1))), std::chrono::seconds(30));
        // Writing straight to the descriptor avoids the buffer of stdout, which would not be
        // flushed while the child sleeps or when it is killed.
        const std::string line = "STORED\n";
        (void)!::write(STDOUT_FILENO, line.data(), line.size());
        // pause returns after a handled signal, hence the loop. The child has to be ended from
        // outside, so no destructor gets to tidy up the store.
        for (;;) ::pause();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "child failed: %s\n", e.what());
        // A child that fails leaves without the STORED line, and the parent's check for that line
        // then stops the test.
        return 3;
    }
}

TEST(OrderServicePrintResendCrash, AJobStoredBeforeAKillIsNotStoredAgainAfterTheRestart) {
    TempDir dir;
    auto child = spawnChild("print_resend_station", {dir.path().string(), "dine_in.bin"});
    std::string buffer;
    readChildUntil(child, buffer, [](std::string& b) { return b.find("STORED\n") != std::string::npos; });
    ASSERT_NE(buffer.find("STORED\n"), std::string::npos) << buffer;
    ASSERT_TRUE(killChild(child, buffer));

    // The restarted station, two minutes on, gets the same job again.
    FakeClock clock(kStart.add(minutes(2)));
    FakeScheduler scheduler(&clock);
    // The same folder and station name are used, so this engine loads what the killed one left
    // behind; it has seen no print of its own yet.
    ChildStation station(dir.path().string(), clock, scheduler, nullptr, "KDS-PRINT001");
    ASSERT_EQ(station.engine.activeOrders().size(), 1u);
    const std::string first = station.engine.activeOrders().front().id();
    CloverPrintJobHandler handler([&](Order order) { return station.engine.handlePrintJob(std::move(order)); }, clock);
    runTask(handler.handlePrintedTicket(job("dine_in.bin")));
    ASSERT_EQ(station.engine.activeOrders().size(), 1u);
    // The id is compared as well as the count: a card replaced by a new one would also leave a
    // single card.
    EXPECT_EQ(station.engine.activeOrders().front().id(), first);
    EXPECT_EQ(station.db.getAllOrderEntries().size(), 1u);

    // The window must not swallow a real reprint: it arrives at the same clock time but with
    // different content, and becomes the second card.
    runTask(handler.handlePrintedTicket(job("reprint.bin")));
    EXPECT_EQ(station.engine.activeOrders().size(), 2u);
    drainEvents();
}
