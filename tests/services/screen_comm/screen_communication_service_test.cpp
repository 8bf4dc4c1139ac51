/*
 * Exercises the path of a station's commands: the service picks a target, the outbox stores and
 * numbers the command in a database transaction, and a delivery pass hands it to a dispatch
 * function or a real socket and drops it once acknowledged. The other direction is covered too:
 * received messages go to stream listeners, whose answer decides whether the sender gets an
 * acknowledgement, and a stored receipt keeps repeats from being applied twice. The fixture builds
 * a fresh database, outbox and service for each test and counts transactions. Most tests queue
 * commands, run a pass with deliverPending, then compare what is still pending and under which
 * numbers.
 */
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/time/fake_clock.h"
#include "data/datasources/local/hive_database.h"
#include "services/screen_comm/screen_communication_service.h"
#include "services/screen_comm/screen_comm_test_station.h"
#include "data/datasources/network/star_printer_test_client.h"
#include "core/utils/peer_log_gate.h"
#include "support/log_capture.h"
#include "support/loopback_discovery.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

using namespace kds;
using kds::test::drainEvents;
using kds::test::runTask;
using Json = nlohmann::ordered_json;

namespace {
// A fixed start time: timestamps and elapsed spans then depend on nothing but how far a test
// advances the fake clock.
const auto kNow = KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000);

// The id doubles as the device id, so station("P") shows up as "P" in summaries and dispatch
// records.
KDSScreen station(const std::string& id) { return KDSScreen(id, "Station " + id, "127.0.0.1", 9100); }

// Member order matters here. The service is built on references to the outbox, discovery and the
// clock, so it is declared after them and destroyed before them; the temporary directory comes
// first so that it outlives the database stored in it.
class ScreenCommServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Users go before what they use: the service refers to the outbox, and the outbox's
        // callbacks refer to the database. This matters because some tests call SetUp again
        // halfway, when all three still exist; replacing the database first would leave the other
        // two pointing at a destroyed one.
        service.reset();
        outbox.reset();
        db.reset();
        // Assigning the new directory also removes the old one, which is possible now that the
        // database in it is closed.
        dir = std::make_unique<test::TempDir>();
        transactions = 0;
        writesOutsideTransaction = 0;
        db = std::make_unique<HiveDatabase>(dir->path(), clock);
        runTask(db->init());
        auto callbacks = ScreenCommOutbox::callbacksFor(*db);
        // The original callback is copied out before the member is overwritten. The wrapper calls
        // this copy; calling callbacks.transaction from inside it would not reach the real one.
        auto transaction = callbacks.transaction;
        callbacks.transaction = [this, transaction](ScreenCommOutbox::TransactionAction action) {
            ++transactions;
            return transaction(std::move(action));
        };
        auto write = callbacks.write;
        callbacks.write = [this, write](std::string text, StoreTransaction* tx) {
            // A null transaction pointer means the outbox wrote its text on its own. Tests expect
            // this count to stay at zero, since such a write could survive a rollback of the
            // change it belongs to.
            if (!tx) ++writesOutsideTransaction;
            return write(std::move(text), tx);
        };
        outbox = std::make_unique<ScreenCommOutbox>(std::move(callbacks));
        // No device id is given, so the service has no identity of its own until start or
        // updateStationIdentity supplies one.
        service = std::make_unique<ScreenCommunicationService>(discovery, *outbox, clock, realTimers, std::nullopt);
        // No network unless a test asks for it: every delivery fails.
        service->setDispatch([](KDSScreen, ScreenCommSendChannel, Json) -> Task<bool> { co_return false; });
    }
    // Waiting here keeps a background pass from touching the outbox or database while members are
    // being destroyed. The null check is for tests that reset the fixture's service and use their
    // own.
    void TearDown() override {
        // Passes started by sends end before the service goes.
        if (service) runTask(service->deliverPending());
        // Runs callbacks still queued on the event loop while the objects they use exist.
        drainEvents();
    }

    // Replaces the refusing dispatch from SetUp with one that records "device:message_id" for each
    // attempt, failed ones included. It reads the failing set at the time of each call, so a test
    // can let a station recover between two passes.
    void installDispatch() {
        service->setDispatch([this](KDSScreen destination, ScreenCommSendChannel, Json message) -> Task<bool> {
            dispatched.push_back(destination.deviceId() + ":" + message["message_id"].get<std::string>());
            co_return !failing.count(destination.deviceId());
        });
    }
    // Returns by value, so a result is a snapshot: a later pass does not change it, and a test has
    // to call this again to see the new state.
    Json pending() const { return outbox->pendingEntries(); }
    // "type@device#sequence" for every pending entry, in outbox order.
    std::vector<std::string> pendingSummary() const {
        std::vector<std::string> out;
        for (const auto& entry : pending()) {
            out.push_back(entry["message"]["type"].get<std::string>() + "@" +
                          entry["target"]["deviceId"].get<std::string>() + "#" +
                          std::to_string(entry["message"]["delivery_sequence"].get<std::int64_t>()));
        }
        return out;
    }
    // Builds the persist half of a commit. The order is written through the transaction the
    // service passes in, so it stands or falls with the commands or receipt stored in that same
    // transaction.
    ScreenCommunicationService::PersistStep saveOrder(std::string id, bool fail = false) {
        return [this, id, fail](StoreTransaction& tx) -> Task<> {
            const Json order{{"id", id}};
            auto saving = db->saveOrder(id, order, &tx);
            co_await std::move(saving);
            // Thrown after the write, not before it: if the order is absent afterwards, the
            // transaction must have been rolled back rather than never used.
            if (fail) throw std::runtime_error("persist failed");
        };
    }

    std::unique_ptr<test::TempDir> dir;
    FakeClock clock{kNow};
    // Discovery runs on this scheduler and the fake clock, while the service gets the real timers
    // below.
    FakeScheduler scheduler{&clock};
    // The socket service's connect and acknowledgement limits are real time.
    QtScheduler realTimers;
    std::unique_ptr<HiveDatabase> db;
    std::unique_ptr<ScreenCommOutbox> outbox;
    UDPDiscovery discovery{clock, scheduler, test::loopbackDiscoveryOptions()};
    std::unique_ptr<ScreenCommunicationService> service;
    // SetUp sets both counters back to zero.
    int transactions = 0;
    int writesOutsideTransaction = 0;
    // SetUp does not clear this, the failing set or the log, so a test that calls SetUp again or
    // runs several phases has to clear them itself.
    std::vector<std::string> dispatched;
    std::set<std::string> failing;
    test::LogCapture log;
};

// A complete incoming command. The source id, stream id, sequence and message id together make up
// its receipt: syncMessage(1) gives {"peer", "stream-1", 1, "m-1"}.
Json syncMessage(std::int64_t sequence, const std::string& messageId = "m-1") {
    return Json{{"type", "ORDER_SYNC"},
                {"message_id", messageId},
                {"version", "1.0"},
                {"timestamp", 1},
                {"source_id", "peer"},
                {"payload", {{"action", "bump"}, {"order_id", "o-1"}, {"order_number", "7"}}},
                {"delivery_stream_id", "stream-1"},
                {"delivery_sequence", sequence}};
}
} // namespace

// Rows: mode, prep-expo, send-to-next, multi-clear switches, which targets are
// selected, and which command types end up for which station.
TEST_F(ScreenCommServiceTest, SendsGoToTheChannelTheRulesChoose) {
    // One combination of switches and selected stations. The three target flags stand for stations
    // T, P and N, so the letter in an expected entry tells which selection was used.
    struct Row {
        ScreenCommMode mode;
        bool prepExpo, sendToNext, multiClear;
        bool target, prepTarget, nextTarget;
        std::vector<std::string> expected;
    };
    // With everything off nothing is sent, even with three stations selected. With just the
    // prep-expo switch on, P gets the sync, recall and status as 1, 2 and 3, and the forward
    // update is dropped. Send-to-next without N stores nothing: it does not fall back to T or P.
    // The multi-clear switch outranks the multi-clear mode: with both on and P unselected, nothing
    // goes to T, while the mode alone sends sync and recall to T.
    const std::vector<Row> rows = {
        {ScreenCommMode::disabled, false, false, false, true, true, true, {}},
        {ScreenCommMode::disabled, true, false, false, true, true, true,
         {"ORDER_SYNC@P#1", "ORDER_RECALL@P#2", "ITEM_STATUS@P#3"}},
        {ScreenCommMode::disabled, false, true, false, false, false, true, {"ITEM_FORWARD_UPDATE@N#1"}},
        {ScreenCommMode::disabled, false, true, false, true, true, false, {}},
        {ScreenCommMode::disabled, false, false, true, true, true, false, {"ORDER_SYNC@P#1", "ORDER_RECALL@P#2"}},
        {ScreenCommMode::multiClear, false, false, true, true, false, false, {}},
        {ScreenCommMode::multiClear, false, false, false, true, true, true, {"ORDER_SYNC@T#1", "ORDER_RECALL@T#2"}},
        {ScreenCommMode::sendToNext, false, false, false, true, false, false, {"ORDER_RECALL@T#1"}},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        // Ends the passes of the previous row before SetUp destroys the objects they run on. In
        // the first row it does the same for the objects the test framework had SetUp make.
        TearDown();
        SetUp(); // a fresh store per row
        service->setCommMode(r.mode);
        service->setPrepExpoEnabled(r.prepExpo);
        service->setSendToNextEnabled(r.sendToNext);
        service->setMultiClearEnabled(r.multiClear);
        service->setTargetScreen(r.target ? std::optional(station("T")) : std::nullopt);
        service->setPrepExpoTarget(r.prepTarget ? std::optional(station("P")) : std::nullopt);
        service->setSendToNextTarget(r.nextTarget ? std::optional(station("N")) : std::nullopt);
        // The same four sends run in every row, so differences in the result come from the
        // switches and targets alone. The dispatch from SetUp refuses each delivery, which keeps
        // the stored commands pending for the comparison.
        runTask(service->sendOrderSync("o-1", "7"));
        runTask(service->sendOrderRecall("o-1"));
        runTask(service->sendItemStatus(true, "i-1", "o-1", 0, std::string("line-1")));
        runTask(service->sendItemForwardUpdate(1, Json{{"id", "i-1"}}, Json{{"id", "o-1"}}));
        EXPECT_EQ(pendingSummary(), r.expected) << "row " << i;
        EXPECT_EQ(writesOutsideTransaction, 0);
    }
}

TEST_F(ScreenCommServiceTest, SendOutsideAChangeIsStoredAndDelivered) {
    installDispatch();
    service->setPrepExpoEnabled(true);
    service->setPrepExpoTarget(station("P"));
    runTask(service->sendOrderSync("o-1", "7"));
    runTask(service->deliverPending()); // joins or follows the run the send started
    ASSERT_EQ(dispatched.size(), 1u);
    // A prefix check, since the message id after the colon is made by the service and is not known
    // here.
    EXPECT_EQ(dispatched[0].rfind("P:", 0), 0u);
    EXPECT_TRUE(pending().empty());
}

TEST_F(ScreenCommServiceTest, CommitLocalChangeStoresCommandsAndOrderInOneTransaction) {
    installDispatch();
    service->setPrepExpoEnabled(true);
    service->setSendToNextEnabled(true);
    service->setPrepExpoTarget(station("P"));
    service->setSendToNextTarget(station("N"));
    // Each send is given the change object, which makes it collect its command there instead of
    // storing it at once. A send without that argument would open a transaction of its own.
    ScreenCommunicationService::SendStep send = [this](ScreenCommLocalChange& change) -> Task<> {
        auto first = service->sendOrderSync("o-1", "7", &change);
        co_await std::move(first);
        auto second = service->sendItemStatus(false, "i-1", "o-1", 1, std::nullopt, &change);
        co_await std::move(second);
        auto third = service->sendItemForwardUpdate(2, Json{{"id", "i-1"}}, Json{{"id", "o-1"}}, &change);
        co_await std::move(third);
    };
    runTask(service->commitLocalChange(send, saveOrder("o-1")));
    // The three commands and the order share this one transaction; any send that stored for itself
    // would raise the count.
    EXPECT_EQ(transactions, 1);
    EXPECT_EQ(writesOutsideTransaction, 0);
    // Numbers run per station, not across the outbox: P gets 1 and 2, while N starts again at 1.
    EXPECT_EQ(pendingSummary(),
              (std::vector<std::string>{"ORDER_SYNC@P#1", "ITEM_STATUS@P#2", "ITEM_FORWARD_UPDATE@N#1"}));
    EXPECT_EQ(db->getAllOrders().size(), 1u);
    // Gives a delivery started in the background the chance to run, so the empty list below is not
    // just a matter of looking too early.
    drainEvents();
    EXPECT_TRUE(dispatched.empty()); // no delivery until asked

    runTask(service->deliverPending());
    EXPECT_EQ(dispatched.size(), 3u);
    EXPECT_TRUE(pending().empty());
}

TEST_F(ScreenCommServiceTest, FailedCommitStoresNeitherCommandsNorOrder) {
    service->setPrepExpoEnabled(true);
    service->setPrepExpoTarget(station("P"));
    bool persistRan = false;
    // Reused at the end of the test for the commit that succeeds, which shows that the same step
    // works after a rollback.
    ScreenCommunicationService::SendStep send = [this](ScreenCommLocalChange& change) -> Task<> {
        auto sending = service->sendOrderSync("o-1", "7", &change);
        co_await std::move(sending);
    };
    EXPECT_THROW(runTask(service->commitLocalChange(send, saveOrder("o-1", /*fail=*/true))), std::runtime_error);
    // The setting has no value at all: the rollback left not even an empty outbox behind.
    EXPECT_FALSE(db->getSettingValue("screen_comm_outbox"));
    EXPECT_TRUE(db->getAllOrders().empty());

    ScreenCommunicationService::SendStep failingSend = [this](ScreenCommLocalChange& change) -> Task<> {
        auto sending = service->sendOrderSync("o-1", "7", &change);
        co_await std::move(sending);
        // Fails after a command has been collected, so the commit has something to discard.
        throw std::runtime_error("send step failed");
    };
    ScreenCommunicationService::PersistStep persist = [&](StoreTransaction&) -> Task<> {
        persistRan = true;
        co_return;
    };
    EXPECT_THROW(runTask(service->commitLocalChange(failingSend, persist)), std::runtime_error);
    // The send step runs first, and its failure ends the commit before the persist step is
    // reached.
    EXPECT_FALSE(persistRan);
    EXPECT_FALSE(db->getSettingValue("screen_comm_outbox"));

    // The failures left the outbox usable: the next commit numbers from 1.
    runTask(service->commitLocalChange(send, saveOrder("o-2")));
    EXPECT_EQ(pendingSummary(), (std::vector<std::string>{"ORDER_SYNC@P#1"}));
}

TEST_F(ScreenCommServiceTest, SendsFromElsewhereAreNotCollectedWhileAChangeWaits) {
    service->setPrepExpoEnabled(true);
    service->setPrepExpoTarget(station("P"));
    // Holds the send step back until the test completes it. It is captured by reference and
    // therefore has to outlive the commit task.
    Completion<> gate;
    ScreenCommunicationService::SendStep send = [this, &gate](ScreenCommLocalChange& change) -> Task<> {
        auto waiting = gate.result();
        co_await waiting;
        auto sending = service->sendOrderRecall("mine", &change);
        co_await std::move(sending);
    };
    auto committing = service->commitLocalChange(send, saveOrder("o-1"));
    // Has no change argument, so it must be stored by itself and not be swept into the commit that
    // is waiting at the gate.
    runTask(service->sendOrderSync("other", "1")); // stored on its own at once
    EXPECT_EQ(pendingSummary(), (std::vector<std::string>{"ORDER_SYNC@P#1"}));
    gate.complete();
    runTask(std::move(committing));
    // A number is given when a command is stored, not when its commit is begun: the recall belongs
    // to the commit created first, yet it gets 2 because the other send was stored before it.
    EXPECT_EQ(pendingSummary(), (std::vector<std::string>{"ORDER_SYNC@P#1", "ORDER_RECALL@P#2"}));
    EXPECT_EQ(pending()[1]["message"]["payload"]["order_id"], "mine");
}

TEST_F(ScreenCommServiceTest, CommitReceivedChangeRecordsTheReceiptWithThePersistStep) {
    ScreenCommand command;
    // Number 4 is accepted as the first one seen from this stream; the receipts before it need not
    // have been recorded.
    command.receipt = ScreenCommandReceipt{"peer", "stream-1", 4};
    // The order is written and then the step throws, so neither the receipt nor the order may
    // remain. A receipt kept alone would make the sender's repeat look applied when the change was
    // lost.
    EXPECT_THROW(runTask(service->commitReceivedChange(command, saveOrder("o-1", /*fail=*/true))),
                 std::runtime_error);
    EXPECT_FALSE(outbox->hasReceived(command.receipt));
    EXPECT_TRUE(db->getAllOrders().empty());

    runTask(service->commitReceivedChange(command, saveOrder("o-1")));
    EXPECT_TRUE(outbox->hasReceived(command.receipt));
    EXPECT_EQ(db->getAllOrders().size(), 1u);
    // The stored form: the key is the pair of source and stream written as a JSON array in a
    // string, and the value is the sequence number.
    EXPECT_EQ(Json::parse(*db->getSettingValue("screen_comm_outbox"))["receivedSequences"].dump(),
              R"({"[\"peer\",\"stream-1\"]":4})");

    // Without a receipt the persist step still runs and nothing is recorded.
    ScreenCommand plain;
    runTask(service->commitReceivedChange(plain, saveOrder("o-2")));
    EXPECT_EQ(db->getAllOrders().size(), 2u);
}

TEST_F(ScreenCommServiceTest, ProcessReceivedCommandSkipsRecordedReceipts) {
    ScreenCommand command;
    command.receipt = ScreenCommandReceipt{"peer", "stream-1", 2};
    int runs = 0;
    bool answer = false;
    // Captures by reference, so the test can change the answer between calls and count how often
    // the step really ran.
    ScreenCommunicationService::ApplyStep step = [&]() -> Task<bool> {
        ++runs;
        co_return answer;
    };
    EXPECT_FALSE(runTask(service->processReceivedCommand(command, step)));
    EXPECT_FALSE(outbox->hasReceived(command.receipt)); // a false result records nothing

    answer = true;
    // The same receipt as before. Because the false answer recorded nothing, the step runs again,
    // bringing the count to 2.
    EXPECT_TRUE(runTask(service->processReceivedCommand(command, step)));
    EXPECT_TRUE(outbox->hasReceived(command.receipt));
    EXPECT_EQ(runs, 2);

    // The answer is true although the step does not run: the sender has to get its acknowledgement
    // for a repeat too, or it would keep sending.
    EXPECT_TRUE(runTask(service->processReceivedCommand(command, step))); // a repeat
    EXPECT_EQ(runs, 2);

    // A step that already stored the receipt with its change is not recorded twice.
    ScreenCommand next;
    next.receipt = ScreenCommandReceipt{"peer", "stream-1", 3};
    // The step below commits its own receipt, and the comparison with this count shows whether
    // processReceivedCommand opened a second transaction for it.
    const int before = transactions;
    ScreenCommunicationService::ApplyStep committing = [&]() -> Task<bool> {
        auto storing = service->commitReceivedChange(next, saveOrder("o-3"));
        co_await std::move(storing);
        co_return true;
    };
    EXPECT_TRUE(runTask(service->processReceivedCommand(next, committing)));
    EXPECT_EQ(transactions, before + 1);

    ScreenCommunicationService::ApplyStep failingStep = []() -> Task<bool> {
        throw std::runtime_error("apply failed");
        // Never reached, but a co_return is what makes this lambda a coroutine. Without it the
        // exception would be thrown by the plain call instead of being carried in the returned
        // task.
        co_return true;
    };
    ScreenCommand fresh;
    // A stream of its own, so the receipts recorded above cannot mark this command as a repeat and
    // skip the failing step.
    fresh.receipt = ScreenCommandReceipt{"peer", "stream-2", 1};
    // An exception from the step is passed on to the caller rather than turned into a false
    // answer.
    EXPECT_THROW(runTask(service->processReceivedCommand(fresh, failingStep)), std::runtime_error);
}

TEST_F(ScreenCommServiceTest, ReceivedCommandsAreHandedOverWithHandleAndReceipt) {
    // Nobody listens: an owned command is not handled; item completed still is.
    EXPECT_FALSE(runTask(service->handleReceivedMessage(syncMessage(1))));
    EXPECT_TRUE(runTask(service->handleReceivedMessage(
        Json{{"type", "ITEM_COMPLETED"}, {"payload", {{"order_id", "o"}, {"item_id", "i"}}}})));

    std::vector<ScreenCommand> seen;
    bool answer = true;
    auto subscription = service->orderSyncStream().listen([&](const ScreenCommand& command) {
        seen.push_back(command);
        // The command is const, so a copy of the handle is completed. Copies share one state:
        // completing this one answers the handleReceivedMessage call that is waiting.
        auto handle = *command.forwardSavedResult;
        handle.complete(answer);
    });
    // The same sequence number 1 was turned down above while nobody listened. It is still handed
    // over now, because an unhandled command leaves no receipt.
    EXPECT_TRUE(runTask(service->handleReceivedMessage(syncMessage(1))));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].payload.dump(), R"({"action":"bump","order_id":"o-1","order_number":"7"})");
    EXPECT_EQ(seen[0].receipt, (ScreenCommandReceipt{"peer", "stream-1", 1, "m-1"}));

    // The listener's answer becomes the result of the call, so false here means the command is not
    // acknowledged.
    answer = false;
    EXPECT_FALSE(runTask(service->handleReceivedMessage(syncMessage(2))));

    // Order recall carries only the order id.
    std::optional<ScreenCommand> recall;
    auto recallSubscription = service->orderRecallStream().listen([&](const ScreenCommand& command) {
        recall = command;
        auto handle = *command.forwardSavedResult;
        handle.complete(true);
    });
    EXPECT_TRUE(runTask(service->handleReceivedMessage(
        Json{{"type", "ORDER_RECALL"}, {"payload", {{"order_id", "o-5"}, {"extra", 1}}}})));
    ASSERT_TRUE(recall);
    // The extra field of the message is dropped before the listener sees the payload.
    EXPECT_EQ(recall->payload.dump(), R"({"order_id":"o-5"})");
    // The message has no source, stream or sequence, so there is nothing to build a receipt from;
    // the command is handed over all the same.
    EXPECT_FALSE(recall->receipt);
}

TEST_F(ScreenCommServiceTest, DroppedHandleOrBadMessageIsNotHandled) {
    // The listener lets the command go without completing its handle. The waiting call must then
    // end with false instead of waiting for an answer that cannot come.
    auto subscription = service->itemStatusStream().listen([](const ScreenCommand&) {});
    EXPECT_FALSE(runTask(service->handleReceivedMessage(
        Json{{"type", "ITEM_STATUS"}, {"payload", {{"order_id", "o"}, {"item_id", "i"}}}})));
    // A type that is a number instead of a string: the failure is caught and logged, and the
    // caller just gets false.
    EXPECT_FALSE(runTask(service->handleReceivedMessage(Json{{"type", 5}})));
    ASSERT_EQ(log.errors().size(), 2u);
    for (const auto& line : log.errors()) EXPECT_EQ(line.rfind("ScreenCommunicationService: Receive failed: ", 0), 0u);
}

TEST_F(ScreenCommServiceTest, CommandOfNoKnownKind_RefusedWithALogLine) {
    // In turn: an unknown type, no type, no payload, a recall without an order id, and a type of
    // 200 characters followed by a line break.
    const std::vector<Json> messages = {
        Json{{"type", "HELLO"}, {"payload", Json::object()}},
        Json{{"payload", Json::object()}},
        Json{{"type", "ORDER_SYNC"}},
        Json{{"type", "ORDER_RECALL"}, {"payload", Json::object()}},
        Json{{"type", std::string(200, 'x') + "\n"}, {"payload", Json::object()}},
    };
    for (const auto& message : messages) {
        // Cleared for each message so that the counts below belong to that message alone.
        log.clear();
        EXPECT_FALSE(runTask(service->handleReceivedMessage(message))) << message.dump();
        ASSERT_EQ(log.errors().size(), 1u) << message.dump();
        EXPECT_EQ(log.errors()[0].rfind("ScreenCommunicationService: Receive failed: not a command this station takes", 0), 0u);
        // The type of the last message alone is 200 characters long, so the length limit holds
        // only if the quoted text is shortened. The check after it makes sure that text from a
        // peer cannot split one log entry into two lines.
        EXPECT_LT(log.errors()[0].size(), 200u);
        EXPECT_EQ(log.errors()[0].find('\n'), std::string::npos);
    }
}

TEST_F(ScreenCommServiceTest, BadCommandsSentAsFastAsAPeerCan_AFewLinesThenOneWithTheCount) {
    // Each kind of bad command: of no known kind, and one whose routing fails.
    const std::vector<Json> kinds = {Json{{"type", "HELLO"}, {"payload", Json::object()}},
                                     Json{{"type", "ITEM_COMPLETED"}, {"payload", 7}}};
    for (const auto& message : kinds) {
        log.clear();
        for (int i = 0; i < 200; ++i) EXPECT_FALSE(runTask(service->handleReceivedMessage(message)));
        // The fake clock does not move, so all 200 repeats fall at one moment and the log stays at
        // the first few lines. The second kind gets its full allowance although the first has used
        // up its own, so the two are counted separately.
        EXPECT_EQ(log.errors().size(), PeerLogGate::defaultFirstLines) << message.dump();
        for (const auto& line : log.errors()) EXPECT_EQ(line.rfind("ScreenCommunicationService: Receive failed: ", 0), 0u);
    }
}

TEST_F(ScreenCommServiceTest, AFailedStationHoldsItsLaterCommandsButNotOthers) {
    installDispatch();
    failing = {"A"};
    std::vector<std::pair<ScreenCommSendCommand, KDSScreen>> commands;
    // The two stations alternate, so the order in the outbox differs from the order within either
    // station.
    for (const auto& [id, device] : {std::pair{"a1", "A"}, {"b1", "B"}, {"a2", "A"}, {"b2", "B"}}) {
        commands.emplace_back(
            ScreenCommSendCommand{ScreenCommSendChannel::prepExpo, Json{{"type", "ORDER_SYNC"}, {"message_id", id}}},
            station(device));
    }
    runTask(outbox->addAll(commands));
    runTask(service->deliverPending());
    // A's first command fails, so a2 is not even tried in this pass and cannot overtake a1. The
    // pass still goes on to B and delivers both of its commands.
    EXPECT_EQ(dispatched, (std::vector<std::string>{"A:a1", "B:b1", "B:b2"}));
    EXPECT_EQ(pendingSummary(), (std::vector<std::string>{"ORDER_SYNC@A#1", "ORDER_SYNC@A#2"}));

    // Two calls at once share one run.
    dispatched.clear();
    failing.clear();
    // Both tasks are created before either is waited for. If each made a pass of its own, a1 and
    // a2 could be dispatched twice.
    auto first = service->deliverPending();
    auto second = service->deliverPending();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(dispatched, (std::vector<std::string>{"A:a1", "A:a2"}));
    EXPECT_TRUE(pending().empty());
}

TEST_F(ScreenCommServiceTest, ACommandItsStationNeverAcknowledgesStaysPending) {
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    service->setPrepExpoEnabled(true);
    service->setPrepExpoTarget(station("P").copyWith([&](KDSScreen::Fields& f) { f.commPort = closedPort; }));
    runTask(service->sendOrderSync("o-1", "7"));
    runTask(service->deliverPending());
    // The undelivered command keeps its place and its number 1.
    EXPECT_EQ(pendingSummary(), (std::vector<std::string>{"ORDER_SYNC@P#1"}));
}

TEST_F(ScreenCommServiceTest, StartIdentityAndSwitchesReachDiscovery) {
    service->setCommMode(ScreenCommMode::multiClear);
    // Port 0 lets the system pick a free port, which is why the test reads the real one back from
    // the service.
    const bool started = runTask(service->start(ScreenCommStartOptions{.commPort = 0,
                                                                       .deviceId = "me",
                                                                       .multiClearEnabled = true,
                                                                       .prepExpoEnabled = false,
                                                                       .prepExpoTargetScreenId = "P",
                                                                       .sendToNextEnabled = true,
                                                                       .sendToNextTargetScreenId = std::nullopt,
                                                                       .stationName = "Grill"}));
    EXPECT_TRUE(started);
    EXPECT_NE(service->commandServerPort(), 0);
    EXPECT_EQ(service->deviceId(), "me");
    // The mode set before the start does not survive it: the options given here name no mode, and
    // disabled is in force afterwards.
    EXPECT_EQ(service->screenCommMode(), ScreenCommMode::disabled);
    EXPECT_TRUE(service->multiClearEnabled());
    EXPECT_TRUE(service->sendToNextEnabled());
    const auto& announced = discovery.announcedValues();
    EXPECT_EQ(announced.deviceId, "me");
    EXPECT_EQ(announced.commMode, "disabled");
    // The target is announced from its id alone, although no such station has been heard of yet.
    EXPECT_EQ(announced.prepExpoTargetDevice, "P");
    EXPECT_FALSE(announced.targetDevice);

    // A blank id or a blank name makes the whole call a no-op; the valid half of the pair is not
    // taken over on its own.
    service->updateStationIdentity("  ", "Name");
    service->updateStationIdentity("new-id", " ");
    EXPECT_EQ(service->deviceId(), "me");
    // Both values are trimmed first, so " new-id " becomes "new-id" and " Expo " becomes "Expo".
    service->updateStationIdentity(" new-id ", " Expo ");
    EXPECT_EQ(service->deviceId(), "new-id");
    EXPECT_EQ(discovery.announcedValues().stationName, "Expo");

    service->setTargetScreen(station("T"));
    EXPECT_EQ(discovery.announcedValues().targetDevice, "T");
    // Clearing a selection has to reach discovery as well, or the station would go on announcing a
    // target it no longer uses.
    service->setTargetScreen(std::nullopt);
    EXPECT_FALSE(discovery.announcedValues().targetDevice);
    service->setPrepExpoTarget(std::nullopt);
    EXPECT_FALSE(discovery.announcedValues().prepExpoTargetDevice);
    service->setCommMode(ScreenCommMode::sendToNext);
    EXPECT_EQ(discovery.announcedValues().commMode, "send_to_next");
}

namespace {
// Delivery that refuses one message id and delivers every other.
ScreenCommunicationService::Dispatch refusing(std::string refused, std::vector<std::string>& delivered) {
    return [refused, &delivered](KDSScreen, ScreenCommSendChannel, Json message) -> Task<bool> {
        const std::string id = message["message_id"].get<std::string>();
        if (id == refused) co_return false;
        delivered.push_back(id);
        co_return true;
    };
}
} // namespace

TEST_F(ScreenCommServiceTest, CommandThatNeverSucceedsIsSetAsideWhileItsTargetAnnounces) {
    std::vector<std::string> delivered;
    service->setPrepExpoEnabled(true);
    service->setPrepExpoTarget(station("P"));
    // Both commands go to the same station and concern the same order, so the second has to wait
    // for as long as the first is being retried.
    std::vector<std::pair<ScreenCommSendCommand, KDSScreen>> commands{
        {ScreenCommSendCommand{ScreenCommSendChannel::prepExpo, syncMessage(0, "stuck")}, station("P")},
        {ScreenCommSendCommand{ScreenCommSendChannel::prepExpo, syncMessage(0, "next")}, station("P")}};
    runTask(outbox->addAll(commands));
    int attempts = 0;
    auto deliver = refusing("stuck", delivered);
    service->setDispatch([&attempts, deliver](KDSScreen to, ScreenCommSendChannel channel, Json message) {
        // Counts attempts for the stuck command alone. The loop below runs on this count, so it
        // does not matter how many passes the announcement itself started.
        if (message["message_id"] == "stuck") ++attempts;
        return deliver(std::move(to), channel, std::move(message));
    });
    // The target announces (and stays listed: the stale cleanup is not run here).
    discovery.handleAnnouncement(Json{{"device_id", "P"}}, "127.0.0.1", clock.now());
    drainEvents();
    runTask(service->deliverPending());
    // 49 failures over more than 10 minutes: not yet.
    while (attempts < ScreenCommunicationService::kSetAsideAttempts - 1) {
        // At 15 seconds a pass, getting to 49 attempts takes about 12 minutes. The time condition
        // is then already met, and the number of attempts is what still holds the command in the
        // queue.
        clock.advance(std::chrono::seconds(15));
        runTask(service->deliverPending());
    }
    EXPECT_TRUE(delivered.empty()) << "the stuck command holds back the one behind it";
    EXPECT_EQ(pending().size(), 2u);
    EXPECT_FALSE(ScreenCommOutbox::isSetAside(pending()[0]));
    runTask(service->deliverPending()); // the 50th
    // A further pass, so the check does not depend on whether the pass that sets the command aside
    // also moves on to the next one.
    runTask(service->deliverPending());
    EXPECT_EQ(delivered, (std::vector<std::string>{"next"}));
    // Setting aside marks the entry but does not delete it: the command stays in the outbox and
    // just stops blocking those behind it.
    ASSERT_EQ(pending().size(), 1u);
    EXPECT_TRUE(ScreenCommOutbox::isSetAside(pending()[0]));
    EXPECT_EQ(pending()[0]["message"]["message_id"], "stuck");
    EXPECT_NE(std::find_if(log.errors().begin(), log.errors().end(),
                           [](const auto& l) { return l.find("Setting aside ORDER_SYNC stuck for P") != std::string::npos; }),
              log.errors().end());
}

TEST_F(ScreenCommServiceTest, CommandsOfASilentTargetStayPendingWithoutLimit) {
    std::vector<std::string> delivered;
    // This station never announces itself, so its failures say nothing about the command, and they
    // must not count towards setting it aside.
    runTask(outbox->add(station("GONE"), ScreenCommSendCommand{ScreenCommSendChannel::prepExpo, syncMessage(0, "wait")}));
    service->setDispatch(refusing("wait", delivered));
    // Twice the attempt limit at 30 seconds each, which goes past both the number of attempts and
    // the time that were enough for an announcing target.
    for (int attempt = 0; attempt < 2 * ScreenCommunicationService::kSetAsideAttempts; ++attempt) {
        runTask(service->deliverPending());
        clock.advance(std::chrono::seconds(30));
    }
    ASSERT_EQ(pending().size(), 1u);
    EXPECT_FALSE(ScreenCommOutbox::isSetAside(pending()[0]));
}

TEST_F(ScreenCommServiceTest, DeviceIdGivenAtConstructionIsTheSourceBeforeStart) {
    // Shares the outbox and discovery with the fixture's service, so both work on the same pending
    // entries. A device id given here has to be used for commands sent before start is called.
    ScreenCommunicationService early(discovery, *outbox, clock, realTimers, std::string("KDS-EARLY"));
    early.setDispatch([](KDSScreen, ScreenCommSendChannel, Json) -> Task<bool> { co_return false; });
    early.setPrepExpoEnabled(true);
    early.setPrepExpoTarget(station("P"));
    runTask(early.sendOrderSync("o-1", "7"));
    runTask(early.deliverPending());
    ASSERT_EQ(pending().size(), 1u);
    // The source id is part of the receipt the receiver keeps, so it has to be right in the stored
    // message and not be filled in later.
    EXPECT_EQ(pending()[0]["message"]["source_id"], "KDS-EARLY");
}

TEST_F(ScreenCommServiceTest, StartWithTheCommandPortTakenStillRunsDiscoveryAndDelivery) {
    QTcpServer taken;
    // Occupies a port on every IPv4 address, so the service cannot open its command server on it.
    ASSERT_TRUE(taken.listen(QHostAddress::AnyIPv4, 0));
    std::vector<std::string> delivered;
    runTask(outbox->add(station("P"), ScreenCommSendCommand{ScreenCommSendChannel::prepExpo, syncMessage(0, "old")}));
    // No message here has the id "none", so this dispatch delivers everything.
    service->setDispatch(refusing("none", delivered));
    const bool started = runTask(service->start(ScreenCommStartOptions{.commPort = taken.serverPort(), .deviceId = "me"}));
    EXPECT_FALSE(started);
    EXPECT_TRUE(discovery.hasSocket());
    // The test itself asks for no delivery: the stored command went out while start ran, even
    // though start reports false for the port it could not open.
    EXPECT_EQ(delivered, (std::vector<std::string>{"old"}));
    EXPECT_NE(std::find_if(log.errors().begin(), log.errors().end(),
                           [](const auto& l) { return l.rfind("ScreenCommunicationService: Failed to start server: ", 0) == 0; }),
              log.errors().end());
}

TEST_F(ScreenCommServiceTest, ReceivedLinesAreAcknowledgedOnlyWhenTheOwnerStoredThem) {
    ASSERT_TRUE(runTask(service->start(ScreenCommStartOptions{.commPort = 0, .deviceId = "me"})));
    // Plays the owner of the orders: it reports a command as stored for the order "yes" and
    // refuses any other.
    auto engine = service->orderSyncStream().listen([](const ScreenCommand& command) {
        auto handle = *command.forwardSavedResult;
        handle.complete(command.payload["order_id"] == "yes");
    });
    auto client = runTask(test::connectTo(service->commandServerPort()));
    Json yes = syncMessage(1, "m-yes");
    yes["payload"]["order_id"] = "yes";
    Json no = syncMessage(2, "m-no");
    no["payload"]["order_id"] = "no";
    // Nobody listens for this type, yet it is acknowledged. It is sent last, so its
    // acknowledgement also marks the point by which the refused command has been passed over.
    Json completed{{"type", "ITEM_COMPLETED"}, {"message_id", "m-pushed"}, {"payload", {{"order_id", "x"}}}};
    // All three messages go out in one write, so the receiver has to split its input at the line
    // breaks rather than treat one read as one message.
    runTask(test::writeAll(client.get(), QByteArray::fromStdString(no.dump() + "\n" + yes.dump() + "\n" +
                                                                   completed.dump() + "\n")));
    QByteArray received;
    ASSERT_TRUE(runTask(test::waitUntil([&] {
        // Collects pieces, since a socket may deliver a line in parts or several lines at once.
        received += client->readAll();
        return received.count('\n') >= 2;
    })));
    const auto lines = received.split('\n');
    // The refused command was sent first, but the first answer is for "m-yes": a refusal sends no
    // acknowledgement at all.
    EXPECT_EQ(Json::parse(lines[0].toStdString())["payload"]["message_id"], "m-yes");
    EXPECT_EQ(Json::parse(lines[0].toStdString())["source_id"], "me");
    EXPECT_EQ(Json::parse(lines[1].toStdString())["payload"]["message_id"], "m-pushed");
}

namespace {
// Carries no delivery number; the outbox assigns one when the command is added.
ScreenCommSendCommand aboutOrder(const std::string& type, const std::string& messageId, const std::string& orderId) {
    return ScreenCommSendCommand{ScreenCommSendChannel::prepExpo,
                                 Json{{"type", type}, {"message_id", messageId}, {"payload", {{"order_id", orderId}}}}};
}
} // namespace

TEST_F(ScreenCommServiceTest, ARefusedCommandHoldsBackOnlyTheLaterCommandsAboutItsOrder) {
    std::vector<std::string> tried;
    std::set<std::string> refused{"x1"};
    // Notes the number each attempt went out with, and reads the refused set by reference so that
    // the test can lift the refusal later.
    service->setDispatch([&](KDSScreen, ScreenCommSendChannel, Json message) -> Task<bool> {
        const std::string id = message["message_id"].get<std::string>();
        tried.push_back(id + "#" + std::to_string(message["delivery_sequence"].get<std::int64_t>()));
        co_return !refused.count(id);
    });
    // The target announces, so a failure is its answer, not its absence.
    discovery.handleAnnouncement(Json{{"device_id", "P"}}, "127.0.0.1", clock.now());
    runTask(service->deliverPending());
    runTask(outbox->addAll({{aboutOrder("ORDER_SYNC", "x1", "o-X"), station("P")},
                            {aboutOrder("ORDER_RECALL", "x2", "o-X"), station("P")},
                            {aboutOrder("ORDER_SYNC", "y1", "o-Y"), station("P")}}));
    runTask(service->deliverPending());
    // x1 is refused, x2 is skipped because it concerns the same order, and y1 goes through because
    // it concerns another. Since 3 has now been delivered, the two left behind move from 1 and 2
    // to 4 and 5.
    EXPECT_EQ(tried, (std::vector<std::string>{"x1#1", "y1#3"}));
    // Numbered again past the delivered one: the target keeps only the
    // highest number it applied and would take them for repeats.
    EXPECT_EQ(pendingSummary(), (std::vector<std::string>{"ORDER_SYNC@P#4", "ORDER_RECALL@P#5"}));

    // A new command does not wait behind the refused one.
    tried.clear();
    runTask(outbox->add(station("P"), aboutOrder("ORDER_SYNC", "z1", "o-Z")));
    runTask(service->deliverPending());
    // z1 takes 6 and is tried ahead of the refused command. Its delivery pushes x1 and x2 on to 7
    // and 8 before x1 is tried again in the same pass. x1 fails once more, but nothing was
    // delivered after it, so the numbers stay.
    EXPECT_EQ(tried, (std::vector<std::string>{"z1#6", "x1#7"})) << "sent with its new number";
    EXPECT_EQ(pendingSummary(), (std::vector<std::string>{"ORDER_SYNC@P#7", "ORDER_RECALL@P#8"}));

    // Once taken, the order's commands follow in their order.
    tried.clear();
    refused.clear();
    runTask(service->deliverPending());
    // x2 becomes free as soon as x1 is taken, so one pass delivers both, in order and under the
    // numbers they already had.
    EXPECT_EQ(tried, (std::vector<std::string>{"x1#7", "x2#8"}));
    EXPECT_TRUE(pending().empty());
}

TEST_F(ScreenCommServiceTest, TargetChosenByIdBeforeItIsHeardOf_CommandsAreStoredAndDeliveredWhenFound) {
    installDispatch();
    ScreenCommStartOptions options{.commPort = 0, .deviceId = "me"};
    options.prepExpoEnabled = true;
    options.prepExpoTargetScreenId = "P";
    ASSERT_TRUE(runTask(service->start(options)));
    service->setSendToNextEnabled(true);
    // Names the target by id only. Without this the forward update below would have no station to
    // be stored for.
    service->awaitTarget(ScreenCommSendChannel::sendToNext, std::string("N"));

    runTask(service->sendOrderSync("o-1", "7"));
    runTask(service->sendItemForwardUpdate(1, Json{{"id", "i-1"}}, Json{{"id", "o-1"}}));
    EXPECT_EQ(pendingSummary(), (std::vector<std::string>{"ORDER_SYNC@P#1", "ITEM_FORWARD_UPDATE@N#1"}));
    // No address yet: nothing is tried, nothing counts as a failure.
    runTask(service->deliverPending());
    EXPECT_TRUE(dispatched.empty());

    discovery.handleAnnouncement(Json{{"device_id", "P"}}, "127.0.0.1", clock.now());
    drainEvents();
    runTask(service->deliverPending());
    // The announcement supplied an address for P alone. N's command stays where it is and does not
    // hold P's back.
    ASSERT_EQ(dispatched.size(), 1u);
    EXPECT_EQ(dispatched[0].rfind("P:", 0), 0u);
    EXPECT_EQ(pendingSummary(), (std::vector<std::string>{"ITEM_FORWARD_UPDATE@N#1"}));

    // Selecting a station (or none) ends the wait for the id.
    service->setSendToNextTarget(std::nullopt);
    EXPECT_FALSE(service->awaitedTarget(ScreenCommSendChannel::sendToNext));
    runTask(service->sendItemForwardUpdate(1, Json{{"id", "i-2"}}, Json{{"id", "o-2"}}));
    // The one entry left is the earlier command for N. With the wait ended and no station
    // selected, the new send stores nothing.
    EXPECT_EQ(pending().size(), 1u);
}

TEST_F(ScreenCommServiceTest, AnnouncingStationThatTakesNoConnection_HoldsBackItsCommandsAndSetsNoneAside) {
    // The probe asks the system for a free port and releases it when the block ends, which leaves
    // a port number that nothing listens on.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    // Delivery over real sockets; the fixture's service would take part in every pass.
    service.reset();
    // No dispatch is installed on this one, so its deliveries go over real connections.
    ScreenCommunicationService real(discovery, *outbox, clock, realTimers, std::string("me"));
    runTask(outbox->addAll({{aboutOrder("ORDER_SYNC", "x1", "o-X"), station("P")},
                            {aboutOrder("ORDER_SYNC", "y1", "o-Y"), station("P")},
                            {aboutOrder("ORDER_SYNC", "z1", "o-Z"), station("P")}}));
    // It announces (and stays listed) while nothing takes its command port.
    discovery.handleAnnouncement(Json{{"device_id", "P"}, {"comm_port", closedPort}}, "127.0.0.1", clock.now());
    drainEvents();
    runTask(real.deliverPending());
    const auto ackFailures = [&] {
        return std::count_if(log.errors().begin(), log.errors().end(),
                             [](const auto& l) { return l.find("Ack failed") != std::string::npos; });
    };
    const auto failuresAfterOnePass = ackFailures();
    // The three commands concern three different orders. A refused command would hold back just
    // its own order, but a failed connection says nothing about the command, so the rest of the
    // station's queue waits as well.
    EXPECT_EQ(failuresAfterOnePass, 1) << "one try per pass, not one per order";

    // Far past the set-aside rule's attempts and span: nothing is set aside.
    for (int pass = 0; pass <= ScreenCommunicationService::kSetAsideAttempts; ++pass) {
        clock.advance(std::chrono::seconds(15));
        runTask(real.deliverPending());
    }
    ASSERT_EQ(pending().size(), 3u);
    for (const auto& entry : pending()) EXPECT_FALSE(ScreenCommOutbox::isSetAside(entry)) << entry.dump();
    // One failure for the first pass and one for each pass of the loop, so with a limit of 50 the
    // total is 52: still a single try per pass.
    EXPECT_EQ(ackFailures(), failuresAfterOnePass + ScreenCommunicationService::kSetAsideAttempts + 1);

    // Once it takes connections, every command arrives in its order.
    std::vector<std::string> received;
    test::ScriptedStation peer([&](int, QTcpSocket* socket, const Json& line) {
        received.push_back(line["message_id"].get<std::string>());
        socket->write(test::ScriptedStation::ackFor(line));
    });
    // A new announcement from the same device replaces the port, so the waiting commands go to the
    // new address without being queued again.
    discovery.handleAnnouncement(Json{{"device_id", "P"}, {"comm_port", peer.port()}}, "127.0.0.1", clock.now());
    drainEvents();
    runTask(real.deliverPending());
    EXPECT_EQ(received, (std::vector<std::string>{"x1", "y1", "z1"}));
    EXPECT_TRUE(pending().empty());
}

namespace {
// A receiving station as the order engine drives one: each "ORDER_SYNC" goes
// through processReceivedCommand and, when the station holds its order, is
// stored with its receipt through commitReceivedChange; otherwise refused.
struct ReceivingStation {
    // Has its own discovery, database and outbox, so its receipts are kept apart from the
    // sender's. Only the clock and the schedulers are shared.
    explicit ReceivingStation(const Clock& clock, Scheduler& scheduler, Scheduler& timers)
        : discovery(clock, scheduler, test::loopbackDiscoveryOptions()) {
        db = std::make_unique<HiveDatabase>(dir.path(), clock);
        runTask(db->init());
        outbox = std::make_unique<ScreenCommOutbox>(ScreenCommOutbox::callbacksFor(*db));
        service = std::make_unique<ScreenCommunicationService>(discovery, *outbox, clock, timers, std::string("T"));
        engine = service->orderSyncStream().listen([this](const ScreenCommand& command) {
            // The listener is a plain function and cannot wait, so the work is started as a
            // separate task, which completes the command's handle when it is done.
            startDetached(handle(command), "receiving station");
        });
    }
    // Takes the command by value: the task goes on after the listener has returned, and a
    // reference could then point at a command that is gone.
    Task<> handle(ScreenCommand command) {
        auto result = *command.forwardSavedResult;
        const std::string orderId = command.payload["order_id"].get<std::string>();
        ScreenCommunicationService::ApplyStep apply = [this, command, orderId]() -> Task<bool> {
            // Refuses before anything is committed, so no receipt is left and a later delivery of
            // the same command can still be applied.
            if (!holds.count(orderId)) co_return false;
            if (const auto slow = slowSyncs.find(orderId); slow != slowSyncs.end()) {
                // A copy shares its state with the one in the map, so completing the map entry
                // resumes this wait.
                const Completion<> synced = slow->second;
                co_await synced.result();
            }
            // There is no order to save, so the commit records just the receipt.
            ScreenCommunicationService::PersistStep persist = [](StoreTransaction&) -> Task<> { co_return; };
            auto committing = service->commitReceivedChange(command, std::move(persist));
            co_await std::move(committing);
            // Counted after the commit has succeeded. A repeat is answered from its receipt
            // without running this step, so a count above 1 would mean a command was applied
            // twice.
            ++applied[orderId];
            co_return true;
        };
        auto processing = service->processReceivedCommand(command, std::move(apply));
        result.complete(co_await std::move(processing));
    }

    // Declared first and so destroyed last, after the database that keeps its files in it.
    test::TempDir dir;
    UDPDiscovery discovery;
    std::unique_ptr<HiveDatabase> db;
    std::unique_ptr<ScreenCommOutbox> outbox;
    std::unique_ptr<ScreenCommunicationService> service;
    Subscription engine;
    std::set<std::string> holds;
    // Orders whose change takes until the handle is completed to store.
    std::map<std::string, Completion<>> slowSyncs;
    std::map<std::string, int> applied;
};

// Has no delivery number, since these messages are sent through the outbox, which numbers them
// when they are added.
Json bumpOf(const std::string& messageId, const std::string& orderId) {
    return Json{{"type", "ORDER_SYNC"},
                {"message_id", messageId},
                {"version", "1.0"},
                {"timestamp", kNow.millisSinceEpoch()},
                {"source_id", "S"},
                {"payload", {{"action", "bump"}, {"order_id", orderId}, {"order_number", "1"}}}};
}
} // namespace

// The first command's first delivery is refused (the target does not hold its
// order yet) or applied with its acknowledgement lost; the second one is
// applied and its acknowledgement lost. Each is applied once in the end.
TEST_F(ScreenCommServiceTest, ACommandRefusedOrUnacknowledgedBeforeALaterAppliedOne_IsAppliedExactlyOnce) {
    struct Row {
        const char* name;
        bool firstApplied;
    };
    for (const Row row : {Row{"refused", false}, Row{"applied, acknowledgement lost", true}}) {
        SCOPED_TRACE(row.name);
        // Gives each row a new sender store, so the numbers and pending entries of the first row
        // do not reach the second.
        SetUp();
        ReceivingStation target(clock, scheduler, realTimers);
        std::set<std::string> lostAcks{"b"};
        if (row.firstApplied) lostAcks.insert("a");
        service->setDispatch([&](KDSScreen, ScreenCommSendChannel, Json message) -> Task<bool> {
            const std::string id = message["message_id"].get<std::string>();
            auto handling = target.service->handleReceivedMessage(std::move(message));
            const bool handled = co_await std::move(handling);
            // Erasing an id returns 1 the first time, so the first handled delivery is reported as
            // failed, and 0 after that, so the next one counts. A refused delivery does not use up
            // the loss, because the erase is not evaluated for it.
            co_return handled && lostAcks.erase(id) == 0;
        });
        // The target announces, so a refusal holds back only its order's commands.
        discovery.handleAnnouncement(Json{{"device_id", "T"}}, "127.0.0.1", clock.now());
        drainEvents();
        target.holds = {"o-B"};
        if (row.firstApplied) target.holds.insert("o-A");
        runTask(outbox->addAll({{ScreenCommSendCommand{ScreenCommSendChannel::prepExpo, bumpOf("a", "o-A")}, station("T")},
                                {ScreenCommSendCommand{ScreenCommSendChannel::prepExpo, bumpOf("b", "o-B")}, station("T")}}));
        runTask(service->deliverPending());
        EXPECT_EQ(target.applied["o-B"], 1);
        // In the first row a was refused; in the second it was applied without the sender learning
        // of it. The sender sees the same thing in both cases and keeps both commands.
        EXPECT_EQ(pending().size(), 2u) << "no acknowledgement came for either";

        target.holds.insert("o-A");
        runTask(service->deliverPending());
        // In the first row b was applied before a, so a must not be taken for an old repeat, while
        // b must be recognised as one. In the second row both are repeats: they are acknowledged
        // but not applied again.
        EXPECT_EQ(target.applied, (std::map<std::string, int>{{"o-A", 1}, {"o-B", 1}}));
        EXPECT_TRUE(pending().empty());
        runTask(target.service->deliverPending());
        // The dispatch above refers to the target and the set of lost acknowledgements, which end
        // with this iteration. It is replaced before they go, because later passes of the service
        // would still call it.
        service->setDispatch([](KDSScreen, ScreenCommSendChannel, Json) -> Task<bool> { co_return false; });
        drainEvents();
    }
}

// The same through the real link: the second command's change is stored only
// after the sender stopped waiting for its acknowledgement.
TEST_F(ScreenCommServiceTest, ARefusedCommandBeforeOneStoredPastTheAcknowledgementWait_IsAppliedOverTheLink) {
    service.reset(); // the fixture's service would take part in every pass
    ScreenCommunicationService sender(discovery, *outbox, clock, realTimers, std::string("S"));
    ReceivingStation target(clock, scheduler, realTimers);
    // Opens a real command port for the target; the announcement below tells the sender's
    // discovery which one it is.
    ASSERT_TRUE(runTask(target.service->start(ScreenCommStartOptions{.commPort = 0, .deviceId = "T"})));
    discovery.handleAnnouncement(Json{{"device_id", "T"}, {"comm_port", target.service->commandServerPort()}},
                                 "127.0.0.1", clock.now());
    drainEvents();
    target.holds = {"o-B"};
    // Makes the change for o-B wait until the test completes this handle, so the sender's
    // acknowledgement limit runs out first.
    target.slowSyncs.emplace("o-B", Completion<>());
    runTask(outbox->addAll({{ScreenCommSendCommand{ScreenCommSendChannel::prepExpo, bumpOf("a", "o-A")}, station("T")},
                            {ScreenCommSendCommand{ScreenCommSendChannel::prepExpo, bumpOf("b", "o-B")}, station("T")}}));
    // a is refused because the target does not hold o-A, and b is accepted but still waiting to be
    // stored. The sender gets no acknowledgement for either.
    runTask(sender.deliverPending());
    ASSERT_EQ(pending().size(), 2u) << "neither was acknowledged";
    // The change is stored now, after the sender has given up on it, so the target has a receipt
    // for b that the sender knows nothing about.
    target.slowSyncs["o-B"].complete();
    ASSERT_TRUE(runTask(test::waitUntil([&] { return target.applied["o-B"] == 1; })));

    target.holds.insert("o-A");
    // A loaded machine may miss an acknowledgement wait again: a pass more.
    for (int pass = 0; pass < 5 && !pending().empty(); ++pass) runTask(sender.deliverPending());
    EXPECT_TRUE(pending().empty());
    // b was delivered again after it had been applied, so a count of 1 shows that the repeat was
    // recognised, and a was applied although b's receipt was already recorded.
    EXPECT_EQ(target.applied, (std::map<std::string, int>{{"o-A", 1}, {"o-B", 1}}));
}
