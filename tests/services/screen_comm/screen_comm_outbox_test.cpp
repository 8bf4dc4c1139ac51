/*
 * Drives the outbox through its public changes (add, acknowledge, set aside, receive, prune) over
 * a real database in a temporary directory, and checks the JSON text each one leaves under a
 * single setting. Most checks read that text back from the database instead of asking the outbox,
 * so they cover what a restart would find. Failing persist steps show that a change is stored
 * whole or not at all, and that the outbox's own copy of the document follows the store in both
 * cases.
 */
#include <gtest/gtest.h>

#include "core/errors.h"

#include <memory>
#include <stdexcept>

#include "core/time/fake_clock.h"
#include "data/datasources/local/hive_database.h"
#include "services/screen_comm/screen_comm_outbox.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

using namespace kds;
using kds::test::runTask;
using Json = nlohmann::ordered_json;

namespace {
const auto kNow = KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000);

KDSScreen station(const std::string& id) { return KDSScreen(id, "Station " + id, "127.0.0.1", 9100); }

ScreenCommSendCommand command(const std::string& messageId, const std::string& type = "ORDER_SYNC") {
    return ScreenCommSendCommand{ScreenCommSendChannel::prepExpo,
                                 Json{{"type", type}, {"message_id", messageId}, {"payload", {{"order_id", "o"}}}}};
}

// The target, the order id and the item id together name one running total. The delta may be
// negative.
ScreenCommSendCommand forward(const std::string& messageId, std::int64_t delta) {
    return ScreenCommSendCommand{
        ScreenCommSendChannel::sendToNext,
        Json{{"type", "ITEM_FORWARD_UPDATE"},
             {"message_id", messageId},
             {"payload", {{"order", {{"id", "o-1"}}}, {"item", {{"id", "i-1"}}}, {"delta_quantity", delta}}}}};
}

class ScreenCommOutboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = std::make_unique<HiveDatabase>(dir.path(), clock);
        runTask(db->init());
        outbox = std::make_unique<ScreenCommOutbox>(ScreenCommOutbox::callbacksFor(*db));
    }
    // Reads the database, not the outbox, and gives a null value when nothing was ever written.
    Json stored() const {
        const auto text = db->getSettingValue("screen_comm_outbox");
        return text ? Json::parse(*text) : Json();
    }
    // Numbers of the commands still pending for one target, in stored order; acknowledged ones no
    // longer show. The document is const, so "pending" has to exist: operator[] on a const JSON
    // value does not add a missing key.
    std::vector<std::int64_t> sequences(const std::string& deviceId) const {
        std::vector<std::int64_t> out;
        const Json document = stored();
        for (const auto& entry : document["pending"]) {
            if (entry["target"]["deviceId"] == deviceId) out.push_back(entry["message"]["delivery_sequence"]);
        }
        return out;
    }

    // The order of declaration matters: the outbox is destroyed before the database it was built
    // on, and the database before its directory.
    test::TempDir dir;
    FakeClock clock{kNow};
    std::unique_ptr<HiveDatabase> db;
    std::unique_ptr<ScreenCommOutbox> outbox;
};
} // namespace

// Reading creates no stream id; the default document has just its two keys. A command without a
// receipt is never taken for a repeat.
TEST_F(ScreenCommOutboxTest, EmptyStoreReadsAsTheDefaultDocument) {
    EXPECT_EQ(outbox->document().dump(), R"({"pending":[],"totals":{}})");
    EXPECT_TRUE(outbox->pendingEntries().empty());
    EXPECT_FALSE(outbox->hasReceived(ScreenCommandReceipt{"a", "s", 1}));
    EXPECT_FALSE(outbox->hasReceived(std::nullopt));
}

// Each target counts from 1 on its own, while all targets share one stream id. A receiver can thus
// notice a repeat by stream and number.
TEST_F(ScreenCommOutboxTest, NumbersPerTargetWithOneStreamAndNeverReusesNumbers) {
    runTask(outbox->add(station("A"), command("a1")));
    runTask(outbox->add(station("A"), command("a2")));
    runTask(outbox->add(station("B"), command("b1")));
    runTask(outbox->add(station("A"), command("a3")));
    EXPECT_EQ(sequences("A"), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(sequences("B"), (std::vector<std::int64_t>{1}));

    const Json document = stored();
    std::vector<std::string> keys;
    // ordered_json keeps keys in the order they were added, so the layout of the document can be
    // checked as well as its content.
    for (const auto& [key, value] : document.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"pending", "totals", "streamId", "sentSequences"}));
    const auto streamId = document["streamId"];
    ASSERT_TRUE(streamId.is_string());
    for (const auto& entry : document["pending"]) {
        EXPECT_EQ(entry["message"]["delivery_stream_id"], streamId);
        // The delivery keys come last, after the command's own keys.
        std::vector<std::string> messageKeys;
        for (const auto& [key, value] : entry["message"].items()) messageKeys.push_back(key);
        EXPECT_EQ(messageKeys, (std::vector<std::string>{"type", "message_id", "payload", "delivery_stream_id",
                                                         "delivery_sequence"}));
    }
    const auto& first = document["pending"][0];
    EXPECT_EQ(first["channel"], "prepExpo");
    EXPECT_EQ(first["target"], station("A").toJson());
    EXPECT_EQ(document["sentSequences"].dump(), R"({"A":3,"B":1})");

    // With a1 and a2 gone, only a3 is pending. The next number is 4 because it comes from
    // "sentSequences", which acknowledging leaves alone; counting pending entries would give 2 and
    // make the receiver drop a new command as a repeat.
    runTask(outbox->acknowledge("a1"));
    runTask(outbox->acknowledge("a2"));
    runTask(outbox->add(station("A"), command("a4")));
    EXPECT_EQ(sequences("A"), (std::vector<std::int64_t>{3, 4}));
    EXPECT_EQ(stored()["streamId"], streamId);
}

// For A the total goes from 2 to 2 - 5 = -3, which is held at 0. B has a total of its own and
// starts from zero, reaching 4.
TEST_F(ScreenCommOutboxTest, ForwardedTotalsPerTargetNeverBelowZero) {
    runTask(outbox->add(station("A"), forward("f1", 2)));
    runTask(outbox->add(station("A"), forward("f2", -5)));
    runTask(outbox->add(station("B"), forward("f3", 4)));
    const Json document = stored();
    EXPECT_EQ(document["totals"].dump(), R"({"[\"A\",\"o-1\",\"i-1\"]":0,"[\"B\",\"o-1\",\"i-1\"]":4})");
    std::vector<std::int64_t> forwarded;
    // Each command carries the total as it stood after its own delta, and later commands do not
    // change the ones already queued.
    for (const auto& entry : document["pending"]) forwarded.push_back(entry["message"]["payload"]["forwarded_quantity"]);
    EXPECT_EQ(forwarded, (std::vector<std::int64_t>{2, 0, 4}));
    // "forwarded_quantity" is appended at the end of the payload.
    EXPECT_EQ(document["pending"][0]["message"]["payload"].dump(),
              R"({"order":{"id":"o-1"},"item":{"id":"i-1"},"delta_quantity":2,"forwarded_quantity":2})");
}

// An acknowledgement can arrive twice or after its command has left, so an unknown id must neither
// fail nor touch other entries.
TEST_F(ScreenCommOutboxTest, AcknowledgeOfAnUnknownIdRewritesTheDocumentUnchanged) {
    runTask(outbox->add(station("A"), command("a1")));
    const auto before = stored();
    runTask(outbox->acknowledge("nope"));
    EXPECT_EQ(stored(), before);
}

TEST_F(ScreenCommOutboxTest, ReceivedSequencesPerSenderAndStream) {
    bool ran = false;
    // Without a receipt there is nothing to remember, but the persist step still has to run, or
    // the command's effect would be lost.
    runTask(outbox->commitReceived(std::nullopt, [&](StoreTransaction&) -> Task<> {
        ran = true;
        co_return;
    }));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(db->getSettingValue("screen_comm_outbox")); // untouched

    runTask(outbox->commitReceived(ScreenCommandReceipt{"a", "s1", 3}, {}));
    EXPECT_TRUE(outbox->hasReceived(ScreenCommandReceipt{"a", "s1", 3}));
    // Passed over, not applied: their commands may still come (refused before 3).
    for (std::int64_t seq = 1; seq <= 2; ++seq) EXPECT_FALSE(outbox->hasReceived(ScreenCommandReceipt{"a", "s1", seq}));
    EXPECT_FALSE(outbox->hasReceived(ScreenCommandReceipt{"a", "s1", 4}));
    // Marks belong to a sender and stream together, so number 3 on s1 says nothing about number 3
    // on s2.
    EXPECT_FALSE(outbox->hasReceived(ScreenCommandReceipt{"a", "s2", 3}));
    EXPECT_EQ(stored()["receivedSequences"].dump(), R"({"[\"a\",\"s1\"]":3})");

    // An older receipt recorded late never lowers the mark.
    runTask(outbox->commitReceived(ScreenCommandReceipt{"a", "s1", 2}, {}));
    EXPECT_TRUE(outbox->hasReceived(ScreenCommandReceipt{"a", "s1", 3}));
    EXPECT_TRUE(outbox->hasReceived(ScreenCommandReceipt{"a", "s1", 2}));
    // Recording 2 fills only its own gap; 1 is still passed over and may yet come.
    EXPECT_FALSE(outbox->hasReceived(ScreenCommandReceipt{"a", "s1", 1}));
}

// Which stream leaves is decided by the latest receipt, not by when the stream was first seen.
TEST_F(ScreenCommOutboxTest, ReceivedSequences_StreamsBeyondTheBoundLeaveOutTheOneSilentLongest) {
    // A sender that invents a stream per command cannot grow the document.
    constexpr std::size_t kBound = ScreenCommOutbox::kMaxReceivedStreams;
    const auto receipt = [](std::size_t n, std::int64_t sequence = 1) {
        return ScreenCommandReceipt{"peer", "stream-" + std::to_string(n), sequence};
    };
    for (std::size_t n = 0; n < kBound; ++n) runTask(outbox->commitReceived(receipt(n), {}));
    // Stream 0 applies again, so stream 1 is now the one silent longest.
    runTask(outbox->commitReceived(receipt(0, 2), {}));
    // Forty new streams push out forty old ones, beginning with stream 1. Stream 0 stays because
    // its second receipt made it recent.
    for (std::size_t n = kBound; n < kBound + 40; ++n) runTask(outbox->commitReceived(receipt(n), {}));

    EXPECT_EQ(stored()["receivedSequences"].size(), kBound);
    EXPECT_TRUE(outbox->hasReceived(receipt(0, 2)));
    // A stream that was left out is forgotten entirely, so its number 1 no longer counts as
    // received.
    for (std::size_t n = 1; n <= 40; ++n) EXPECT_FALSE(outbox->hasReceived(receipt(n))) << n;
    for (std::size_t n = 41; n < kBound + 40; ++n) EXPECT_TRUE(outbox->hasReceived(receipt(n))) << n;
}

TEST_F(ScreenCommOutboxTest, PersistStepJoinsTheTransactionAndItsFailureStoresNothing) {
    // Returns a persist step that saves the order inside the outbox's transaction and then throws
    // if asked to. The throw comes after the save, so the test shows that a write already made is
    // undone.
    const auto persistOrder = [&](bool fail) {
        return [this, fail](StoreTransaction& tx) -> Task<> {
            const Json order{{"id", "o-1"}};
            auto saving = db->saveOrder("o-1", order, &tx);
            co_await std::move(saving);
            if (fail) throw std::runtime_error("disk full");
        };
    };
    std::vector<std::pair<ScreenCommSendCommand, KDSScreen>> commands;
    commands.emplace_back(command("a1"), station("A"));
    EXPECT_THROW(runTask(outbox->addAll(commands, persistOrder(true))), std::runtime_error);
    // Neither half may remain: an order without its command would never be sent on, and a command
    // without its order would announce something not stored.
    EXPECT_FALSE(db->getSettingValue("screen_comm_outbox"));
    EXPECT_TRUE(db->getAllOrders().empty());

    // The queue goes on after a failed change.
    runTask(outbox->addAll(commands, persistOrder(false)));
    // The number is 1, not 2, because the failed attempt used none up.
    EXPECT_EQ(sequences("A"), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(db->getAllOrders().size(), 1u);

    // And it survives a reopen (both were committed).
    outbox.reset();
    db = std::make_unique<HiveDatabase>(dir.path(), clock);
    runTask(db->init());
    EXPECT_EQ(db->getAllOrders().size(), 1u);
    EXPECT_EQ(sequences("A"), (std::vector<std::int64_t>{1}));
}

TEST_F(ScreenCommOutboxTest, ChangesAreSerialAndReadTheirOwnTransaction) {
    // Two adds started together still get distinct numbers.
    auto first = outbox->add(station("A"), command("a1"));
    auto second = outbox->add(station("A"), command("a2"));
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(sequences("A"), (std::vector<std::int64_t>{1, 2}));

    // A persist step sees the outbox state of its own transaction.
    bool sawOwnWrite = false;
    // The lambda lives until the end of the whole runTask statement, so its captured references
    // are still valid while the coroutine runs.
    runTask(outbox->commitReceived(ScreenCommandReceipt{"b", "s", 1}, [&](StoreTransaction& tx) -> Task<> {
        const std::string key = "probe";
        auto saving = db->saveSettingValue(key, "1", &tx);
        co_await std::move(saving);
        // Passing the transaction makes the read see a write that is not committed yet.
        sawOwnWrite = db->getSettingValue("probe", &tx) == "1";
    }));
    EXPECT_TRUE(sawOwnWrite);
}

// The text is valid JSON but an array, not an object. The change must fail without replacing it,
// since writing a default document over it would destroy whatever was stored.
TEST_F(ScreenCommOutboxTest, UnreadableDocumentFailsTheChange) {
    runTask(db->saveSettingValue("screen_comm_outbox", "[1,2]"));
    EXPECT_THROW(runTask(outbox->add(station("A"), command("a1"))), FormatError);
    EXPECT_EQ(db->getSettingValue("screen_comm_outbox"), "[1,2]");
}

TEST_F(ScreenCommOutboxTest, PruneTotals_DropsOnlyOrdersNoLongerHeld) {
    // Forwards of one piece that differ only in id and order, so each makes a total of 1 under its
    // own key.
    const auto forwardFor = [](const std::string& id, const std::string& orderId) {
        auto c = forward(id, 1);
        c.message["payload"]["order"]["id"] = orderId;
        return c;
    };
    runTask(outbox->add(station("A"), forwardFor("f1", "kept")));
    runTask(outbox->add(station("A"), forwardFor("f2", "gone")));
    runTask(outbox->add(station("B"), forwardFor("f3", "gone")));
    // The argument lists the orders still held. Totals of "gone" are dropped for both A and B,
    // since the order alone decides.
    runTask(outbox->pruneTotals({"kept"}));
    EXPECT_EQ(stored()["totals"].dump(), R"({"[\"A\",\"kept\",\"i-1\"]":1})");
    // The pending commands themselves are untouched.
    EXPECT_EQ(stored()["pending"].size(), 3u);
    // Nothing to drop: no rewrite.
    int writes = 0;
    auto callbacks = ScreenCommOutbox::callbacksFor(*db);
    // The original callback is copied before it is replaced; the wrapper would otherwise end up
    // calling itself.
    auto write = callbacks.write;
    callbacks.write = [&writes, write](std::string text, StoreTransaction* tx) {
        ++writes;
        return write(std::move(text), tx);
    };
    ScreenCommOutbox counting(std::move(callbacks));
    // "kept" is the only total left after the first prune, so this one finds nothing to drop.
    runTask(counting.pruneTotals({"kept"}));
    EXPECT_EQ(writes, 0);
}

// The marked entry keeps its place and stays in pendingEntries(), so callers that send have to
// check isSetAside() themselves.
TEST_F(ScreenCommOutboxTest, SetAside_MarksTheEntryAndKeepsIt) {
    runTask(outbox->add(station("A"), command("a1")));
    runTask(outbox->add(station("A"), command("a2")));
    runTask(outbox->setAside("a1"));
    const Json pending = stored()["pending"];
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_TRUE(ScreenCommOutbox::isSetAside(pending[0]));
    EXPECT_FALSE(ScreenCommOutbox::isSetAside(pending[1]));
    EXPECT_EQ(outbox->pendingEntries(), pending);
}

TEST_F(ScreenCommOutboxTest, KeptDocument_MatchesTheStoreAndSurvivesAFailedChange) {
    runTask(outbox->add(station("A"), command("a1")));
    EXPECT_EQ(outbox->document(), stored());
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
    // error therefore comes out of the awaited task, as it would from a real persist step, and not
    // from the call that creates it.
    ScreenCommOutbox::PersistStep failing = [](StoreTransaction&) -> Task<> {
        throw StateError("disk full");
        co_return;
    };
    std::vector<std::pair<ScreenCommSendCommand, KDSScreen>> more{{command("a2"), station("A")}};
    EXPECT_THROW(runTask(outbox->addAll(more, failing)), StateError);
    // The outbox keeps its document in memory, so a failed change must not leave a2 there while
    // the store lacks it.
    EXPECT_EQ(outbox->pendingEntries().size(), 1u);
    EXPECT_EQ(outbox->document(), stored());
    // A new outbox over the same store (a restart) reads the same document.
    ScreenCommOutbox restarted(ScreenCommOutbox::callbacksFor(*db));
    EXPECT_EQ(restarted.document(), outbox->document());
    runTask(outbox->add(station("A"), command("a3")));
    // a3 takes number 2, which shows that the failed a2 left no trace in the kept counters either.
    EXPECT_EQ(sequences("A"), (std::vector<std::int64_t>{1, 2}));
}

// The stored text is put together from kept entry texts: it must stay exactly
// the compact text of the document, whatever shape the stored one had.
TEST_F(ScreenCommOutboxTest, StoredText_IsTheCompactDocumentAfterEveryKindOfChange) {
    // The shapes include a missing "pending", one that is not a list, unknown keys before and
    // after the known ones, a 2.0 that must not turn into 2, and an older entry without delivery
    // numbers whose text has escapes and a non-ASCII letter.
    const std::vector<std::string> startingTexts = {
        "",
        R"({"pending":[],"totals":{}})",
        R"({"totals":{},"extra":{"kept":["as",1,2.0]}})",
        R"({"extra":"first","pending":"not a list","totals":{}})",
        R"({"pending":[{"target":{"deviceId":"old"},"channel":"prep_expo","message":{"message_id":"old-1","note":"naïve \"quoted\"\n"}}],"totals":{}})",
    };
    for (const auto& start : startingTexts) {
        SCOPED_TRACE(start);
        // Every starting text gets its own directory and database, so nothing carries over from
        // the one before.
        test::TempDir folder;
        HiveDatabase store(folder.path(), clock);
        runTask(store.init());
        if (!start.empty()) runTask(store.saveSettingValue("screen_comm_outbox", start));
        ScreenCommOutbox box(ScreenCommOutbox::callbacksFor(store));
        const auto storedText = [&] { return store.getSettingValue("screen_comm_outbox").value_or(""); };
        // Parsing and dumping again gives the same text only if it has no stray spaces and escapes
        // and numbers are in the library's own form. A second outbox then checks that the text
        // alone is enough to rebuild the document.
        const auto expectCompact = [&] {
            const std::string text = storedText();
            EXPECT_EQ(text, Json::parse(text).dump());
            EXPECT_EQ(Json::parse(text), box.document());
            ScreenCommOutbox restarted(ScreenCommOutbox::callbacksFor(store));
            EXPECT_EQ(restarted.document(), box.document());
        };
        runTask(box.add(station("A"), command("a1")));
        expectCompact();
        runTask(box.add(station("B"), forward("f1", 2)));
        expectCompact();
        runTask(box.setAside("a1"));
        expectCompact();
        runTask(box.commitReceived(ScreenCommandReceipt{"peer", "stream", 4}, {}));
        expectCompact();
        runTask(box.acknowledge("f1"));
        expectCompact();
        // Only the last starting text has this entry; for the others it is an acknowledgement of
        // an unknown id.
        runTask(box.acknowledge("old-1"));
        expectCompact();
        // No orders are held, so the total that f1 created goes too, although f1 itself was
        // acknowledged earlier.
        runTask(box.pruneTotals({}));
        expectCompact();
        const Json document = box.document();
        ASSERT_TRUE(document["pending"].is_array());
        // f1 and old-1 have been acknowledged, which leaves a1. Its mark must have lasted through
        // all the changes made after setAside.
        ASSERT_EQ(document["pending"].size(), 1u);
        EXPECT_TRUE(ScreenCommOutbox::isSetAside(document["pending"][0]));
        // The snapshot also includes entries that are set aside.
        EXPECT_EQ(box.pendingSnapshot().size(), 1u);
        // Keys the outbox does not know are carried along through every rewrite.
        if (start.find("extra") != std::string::npos) {
            EXPECT_TRUE(document.contains("extra"));
        }
    }
}
