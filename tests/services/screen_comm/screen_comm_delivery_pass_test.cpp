/*
 * Runs one delivery pass at a time over a real outbox in a temporary store, with discovery and
 * sending replaced by maps that each test fills. run() builds a new pass on every call, while the
 * outbox, the clock and failedAttempts stay in the fixture, so failures counted in one run are
 * seen by the next. Every attempt is written to `dispatched` before it is answered, and the tests
 * compare that record with the commands still pending.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/time/fake_clock.h"
#include "data/datasources/local/hive_database.h"
#include "services/screen_comm/screen_comm_delivery_pass.h"
#include "services/screen_comm/screen_comm_outbox.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

using namespace kds;
using kds::test::runTask;
using Json = nlohmann::ordered_json;
using Outcome = ScreenCommDeliveryPass::Outcome;

namespace {
const auto kNow = KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000);

KDSScreen station(const std::string& id, const std::string& address = "127.0.0.1", bool online = true) {
    KDSScreen::Fields fields;
    fields.deviceId = id;
    fields.stationName = "Station " + id;
    fields.ipAddress = address;
    fields.port = 9100;
    fields.isOnline = online;
    return KDSScreen(std::move(fields));
}

// The order id in the payload ties commands together: a refused command holds back later ones for
// the same order, not those for another.
ScreenCommSendCommand sync(const std::string& messageId, const std::string& orderId, const KdsDateTime& at) {
    return ScreenCommSendCommand{ScreenCommSendChannel::prepExpo,
                                 Json{{"type", "ORDER_SYNC"},
                                      {"message_id", messageId},
                                      {"timestamp", at.millisSinceEpoch()},
                                      {"payload", {{"order_id", orderId}}}}};
}

// A pass over a real outbox in a temporary store, a discovery list and a
// dispatch that answers per station as `answers` says (delivered when absent).
class ScreenCommDeliveryPassTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = std::make_unique<HiveDatabase>(dir.path(), clock);
        runTask(db->init());
        outbox = std::make_unique<ScreenCommOutbox>(ScreenCommOutbox::callbacksFor(*db));
    }

    // The timestamp comes from the fake clock, so commands added before and after an advance
    // differ in age by exactly that step.
    void add(const KDSScreen& target, const std::string& messageId, const std::string& orderId) {
        runTask(outbox->add(target, sync(messageId, orderId, clock.now())));
    }
    // One run; with `stations` as a list discovery just published.
    void run(std::optional<std::vector<KDSScreen>> stations = std::nullopt, bool withDispatch = true) {
        ScreenCommDeliveryPass::Dispatch dispatch;
        if (withDispatch) {
            // The arguments are taken by value, so the coroutine owns them. The captured `this`
            // lives in the lambda object, which has to outlast the task; runTask finishes while
            // `pass` is still in scope.
            dispatch = [this](KDSScreen to, ScreenCommSendChannel, Json message) -> Task<Outcome> {
                dispatched.push_back(to.deviceId() + "@" + to.ipAddress() + ":" +
                                     message["message_id"].get<std::string>());
                const auto answer = answers.find(to.deviceId());
                // The first flag says whether the command was delivered, the second whether the
                // station took the connection: {false, true} is a refusal, {false, false} no
                // connection.
                co_return answer == answers.end() ? Outcome{true, true} : answer->second;
            };
        }
        // failedAttempts is the fixture's own object, which the pass updates in place; a fresh one
        // per run would never reach the set-aside rule.
        ScreenCommDeliveryPass pass(
            *outbox, clock,
            [this](const std::string& id) -> std::optional<KDSScreen> {
                const auto found = discovered.find(id);
                if (found == discovered.end()) return std::nullopt;
                return found->second;
            },
            std::move(dispatch), failedAttempts);
        runTask(pass.run(std::move(stations)));
    }
    // Entries set aside are left out here although the outbox still stores them, so a test that
    // must tell "set aside" from "delivered" also looks at pendingEntries().
    std::vector<std::string> pendingIds() const {
        std::vector<std::string> ids;
        for (const auto& entry : outbox->pendingEntries()) {
            if (!ScreenCommOutbox::isSetAside(entry)) ids.push_back(entry["message"]["message_id"].get<std::string>());
        }
        return ids;
    }
    // Empties the record as it returns it, so the next check sees only later attempts.
    std::vector<std::string> takeDispatched() { return std::exchange(dispatched, {}); }

    // Members are destroyed in reverse order: the outbox goes before the database it was built on,
    // and the database before its clock and directory.
    test::TempDir dir;
    FakeClock clock{kNow};
    std::unique_ptr<HiveDatabase> db;
    std::unique_ptr<ScreenCommOutbox> outbox;
    std::map<std::string, KDSScreen> discovered;
    std::map<std::string, Outcome> answers;
    ScreenCommDeliveryPass::FailedAttempts failedAttempts;
    std::vector<std::string> dispatched;
    test::LogCapture log;
};

// In row A, A-1 is refused, A-2 is skipped as the same order, and A-3 is still tried, which makes
// two counted failures. In rows B and C the first failure ends the station's turn and counts
// nothing, since an unreachable or unannounced station says nothing about the command itself.
TEST_F(ScreenCommDeliveryPassTest, EachKindOfFailureHoldsBackWhatItShould) {
    // A: refuses while announcing; B: takes no connection while announcing;
    // C: refuses and is not announcing; D: delivers.
    struct Row {
        const char* station;
        bool listedOnline;
        Outcome answer;
        std::vector<std::string> tried;   // in order
        std::vector<std::string> pending; // after the run
        int counted;                      // failed attempts counted
    };
    const Row rows[] = {
        {"A", true, {false, true}, {"A-1", "A-3"}, {"A-1", "A-2", "A-3"}, 2},
        {"B", true, {false, false}, {"B-1"}, {"B-1", "B-2", "B-3"}, 0},
        {"C", false, {false, true}, {"C-1"}, {"C-1", "C-2", "C-3"}, 0},
        {"D", true, {true, true}, {"D-1", "D-2", "D-3"}, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.station);
        const std::string id = row.station;
        // The rows share one outbox, so what the previous row left pending is acknowledged away
        // first. pendingIds() returns a copy, which lets the loop change the outbox as it goes.
        for (const auto& messageId : pendingIds()) runTask(outbox->acknowledge(messageId));
        failedAttempts.clear();
        discovered.clear();
        answers.clear();
        const KDSScreen target = station(id, "127.0.0.1", row.listedOnline);
        discovered.emplace(id, target);
        answers[id] = row.answer;
        // Commands 1 and 2 are about one order, 3 about another.
        add(target, id + "-1", "o-1");
        add(target, id + "-2", "o-1");
        add(target, id + "-3", "o-2");
        run();
        std::vector<std::string> tried;
        for (const auto& line : takeDispatched()) tried.push_back(line.substr(line.rfind(':') + 1));
        EXPECT_EQ(tried, row.tried);
        EXPECT_EQ(pendingIds(), row.pending);
        EXPECT_EQ(static_cast<int>(failedAttempts.size()), row.counted);
    }
}

TEST_F(ScreenCommDeliveryPassTest, APublishedListChoosesTheStationsAndTheirAddresses) {
    add(station("A", "10.0.0.1"), "A-1", "o-1");
    add(station("B", "10.0.0.2"), "B-1", "o-2");
    add(station("C", "10.0.0.3"), "C-1", "o-3");
    discovered.emplace("A", station("A", "10.0.0.1"));
    // B moved and announces; C is listed but silent; A is not in the list.
    run(std::vector<KDSScreen>{station("B", "10.0.0.22"), station("C", "10.0.0.3", false)});
    EXPECT_EQ(takeDispatched(), (std::vector<std::string>{"B@10.0.0.22:B-1"}));
    EXPECT_EQ(pendingIds(), (std::vector<std::string>{"A-1", "C-1"}));
    // Without a list every command goes, at the address discovery gives, else the stored one.
    discovered.clear();
    // C is tried now although the last list had it offline: a list counts only for the run it is
    // given to.
    run();
    EXPECT_EQ(takeDispatched(), (std::vector<std::string>{"A@10.0.0.1:A-1", "C@10.0.0.3:C-1"}));
    EXPECT_TRUE(pendingIds().empty());
}

// Both commands are about different orders, so the refusal of one does not hold back the other and
// only the number of earlier failures decides their order.
TEST_F(ScreenCommDeliveryPassTest, ARefusedCommandIsTriedAfterTheOthersAndSetAsideByTheRule) {
    discovered.emplace("A", station("A"));
    add(station("A"), "A-1", "o-1");
    answers["A"] = Outcome{false, true};
    run();
    ASSERT_EQ(failedAttempts.count("A-1"), 1u);
    // A command stored since goes first; the refused one still waits behind it.
    add(station("A"), "A-2", "o-2");
    answers.clear();
    answers["A"] = Outcome{false, true};
    run();
    // Nothing took the record after the first run, so it covers both: A-1 alone, then A-2 with no
    // failures yet, then A-1 again.
    EXPECT_EQ(takeDispatched(), (std::vector<std::string>{"A@127.0.0.1:A-1", "A@127.0.0.1:A-2", "A@127.0.0.1:A-1"}));
    // The rule: kSetAsideAttempts failures spread over kSetAsideSpan.
    for (int i = 0; i < ScreenCommDeliveryPass::kSetAsideAttempts; ++i) run();
    EXPECT_EQ(pendingIds(), (std::vector<std::string>{"A-1", "A-2"})) << "not yet: all within a moment";
    clock.advance(ScreenCommDeliveryPass::kSetAsideSpan);
    // One more failure, exactly kSetAsideSpan after the earlier ones, meets both conditions.
    run();
    EXPECT_EQ(pendingIds(), (std::vector<std::string>{})) << "both set aside";
    // Setting aside keeps the entries in the store and drops only their failure counts.
    EXPECT_EQ(outbox->pendingEntries().size(), 2u);
    EXPECT_TRUE(failedAttempts.empty());
}

TEST_F(ScreenCommDeliveryPassTest, WithoutADispatchNothingIsTriedAndAnUnfoundIdStillHasItsBound) {
    // Stored for an id alone, older than the bound allows.
    runTask(outbox->add(KDSScreen("N", "", "", 0), sync("N-1", "o-1", clock.now())));
    // N-1 is now an hour past the bound, while N-2, added after the advance, has no age at all.
    clock.advance(ScreenCommDeliveryPass::kSilentTargetCommandAge + std::chrono::hours(1));
    runTask(outbox->add(KDSScreen("N", "", "", 0), sync("N-2", "o-1", clock.now())));
    add(station("A"), "A-1", "o-2");
    // The age bound is applied even when there is no dispatch to try anything with.
    run(std::nullopt, false);
    EXPECT_TRUE(takeDispatched().empty());
    EXPECT_EQ(pendingIds(), (std::vector<std::string>{"N-2", "A-1"}));
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_NE(log.errors()[0].find("Setting aside 1 commands for N"), std::string::npos) << log.errors()[0];
}

} // namespace
