// Commands for a station that is not announcing (chosen by an id that never
// answers, or found once and then switched off, retired or reinstalled under
// a new id) are bounded: beyond the newest 1000, or a day after they were
// stored and after the station last acknowledged one, they are set aside with
// one log line, and the set-aside entries kept are bounded too, so the
// outbox document, rewritten whole on every change, stops growing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/time/fake_clock.h"
#include "data/datasources/local/hive_database.h"
#include "services/screen_comm/screen_communication_service.h"
#include "support/loopback_discovery.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

using namespace kds;
using kds::test::drainEvents;
using kds::test::runTask;
using Json = nlohmann::ordered_json;

namespace {

class ScreenCommUnfoundTargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = std::make_unique<HiveDatabase>(dir.path(), clock);
        runTask(db->init());
        outbox = std::make_unique<ScreenCommOutbox>(ScreenCommOutbox::callbacksFor(*db));
        service = std::make_unique<ScreenCommunicationService>(discovery, *outbox, clock, scheduler, "me");
        service->setDispatch([this](KDSScreen destination, ScreenCommSendChannel, Json message) -> Task<bool> {
            tried.push_back(destination.deviceId());
            co_return accepted.count(message["payload"]["order"]["id"].get<std::string>()) > 0;
        });
        service->setSendToNextEnabled(true);
    }
    void TearDown() override {
        if (service) runTask(service->deliverPending());
        drainEvents();
        service.reset();
    }
    // `count` forward updates (one order each) in one committed change.
    void forward(int count) {
        ScreenCommunicationService::SendStep send = [this, count](ScreenCommLocalChange& change) -> Task<> {
            for (int i = 0; i < count; ++i) {
                Json item = Json::object();
                item["id"] = "i";
                Json order = Json::object();
                order["id"] = "o-" + std::to_string(++orders);
                auto sending = service->sendItemForwardUpdate(1, std::move(item), std::move(order), &change);
                co_await std::move(sending);
            }
        };
        runTask(service->commitLocalChange(std::move(send), {}));
    }
    struct Counts {
        std::size_t waiting = 0;
        std::size_t setAside = 0;
        std::string firstWaitingOrder;
    };
    Counts counts() const {
        Counts out;
        for (const auto& entry : outbox->pendingEntries()) {
            if (ScreenCommOutbox::isSetAside(entry)) {
                ++out.setAside;
            } else {
                if (out.waiting++ == 0) {
                    out.firstWaitingOrder = entry["message"]["payload"]["order"]["id"].get<std::string>();
                }
            }
        }
        return out;
    }
    std::size_t setAsideLines() const {
        return static_cast<std::size_t>(test::countStartingWith(log.errors(), "ScreenCommunicationService: Setting aside "));
    }

    test::TempDir dir;
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
    FakeScheduler scheduler{&clock};
    std::unique_ptr<HiveDatabase> db;
    std::unique_ptr<ScreenCommOutbox> outbox;
    UDPDiscovery discovery{clock, scheduler, test::loopbackDiscoveryOptions()};
    std::unique_ptr<ScreenCommunicationService> service;
    std::vector<std::string> tried;
    // The orders whose commands the target acknowledges.
    std::set<std::string> accepted;
    test::LogCapture log;
    int orders = 0;
};

TEST_F(ScreenCommUnfoundTargetTest, TheOldestBeyondTheBoundOrADayOldAreSetAsideAndTheSetAsideAreBounded) {
    service->awaitTarget(ScreenCommSendChannel::sendToNext, std::string("GONE"));
    forward(1005);
    runTask(service->deliverPending());
    Counts now = counts();
    EXPECT_EQ(now.waiting, ScreenCommunicationService::kMaxSilentTargetCommands);
    EXPECT_EQ(now.setAside, 5u);
    EXPECT_EQ(now.firstWaitingOrder, "o-6") << "the oldest go first";
    EXPECT_EQ(setAsideLines(), 1u) << "one line for the five";
    ASSERT_FALSE(log.errors().empty());
    EXPECT_NE(log.errors().back().find("Setting aside 5 commands for GONE"), std::string::npos) << log.errors().back();
    EXPECT_TRUE(tried.empty()) << "no address to try";

    // A day on, the waiting ones are too old; a new one waits.
    clock.advance(std::chrono::hours(24) + std::chrono::minutes(1));
    forward(1);
    runTask(service->deliverPending());
    now = counts();
    EXPECT_EQ(now.waiting, 1u);
    EXPECT_EQ(now.firstWaitingOrder, "o-1006");
    EXPECT_EQ(now.setAside, ScreenCommOutbox::kMaxSetAsideEntries) << "the oldest set-aside entries are dropped";
    EXPECT_EQ(setAsideLines(), 2u);

    // The same across a restart of the outbox: what it holds is what it stored.
    runTask(service->deliverPending());
    service.reset();
    outbox = std::make_unique<ScreenCommOutbox>(ScreenCommOutbox::callbacksFor(*db));
    now = counts();
    EXPECT_EQ(now.waiting, 1u);
    EXPECT_EQ(now.setAside, ScreenCommOutbox::kMaxSetAsideEntries);
}

TEST_F(ScreenCommUnfoundTargetTest, AListedStationKeepsAllItsCommands) {
    service->setSendToNextTarget(KDSScreen("HERE", "Expo", "127.0.0.1", 9100));
    discovery.handleAnnouncement(Json{{"device_id", "HERE"}}, "127.0.0.1", clock.now());
    drainEvents();
    forward(1001);
    clock.advance(std::chrono::hours(25));
    discovery.handleAnnouncement(Json{{"device_id", "HERE"}}, "127.0.0.1", clock.now());
    drainEvents();
    runTask(service->deliverPending());
    EXPECT_EQ(counts().waiting, 1001u);
    EXPECT_EQ(setAsideLines(), 0u);
}

namespace {
const KDSScreen kOld("OLD", "Expo", "127.0.0.1", 9100);
} // namespace

// A station found once (it announced, took commands), then switched off for good.
class ScreenCommSilentStationTest : public ScreenCommUnfoundTargetTest {
protected:
    void SetUp() override {
        ScreenCommUnfoundTargetTest::SetUp();
        service->setSendToNextTarget(kOld);
        announce();
    }
    void announce() {
        discovery.handleAnnouncement(Json{{"device_id", "OLD"}}, "127.0.0.1", clock.now());
        drainEvents();
    }
    void fallSilent() {
        clock.advance(std::chrono::seconds(31));
        discovery.removeStaleDevices();
        drainEvents();
        ASSERT_FALSE(discovery.getDevice("OLD") && discovery.getDevice("OLD")->isOnline());
    }
};

TEST_F(ScreenCommSilentStationTest, BeyondTheNewestThousandTheOldestAreSetAside) {
    accepted = {"o-1"};
    forward(1);
    runTask(service->deliverPending());
    ASSERT_EQ(counts().waiting, 0u) << "it took the first one";
    fallSilent();
    forward(ScreenCommunicationService::kMaxSilentTargetCommands + 5);
    runTask(service->deliverPending());
    const Counts now = counts();
    EXPECT_EQ(now.waiting, ScreenCommunicationService::kMaxSilentTargetCommands);
    EXPECT_EQ(now.setAside, 5u);
    EXPECT_EQ(now.firstWaitingOrder, "o-7") << "the oldest go first";
    EXPECT_EQ(setAsideLines(), 1u) << "one line for the five";
    ASSERT_FALSE(log.errors().empty());
    EXPECT_NE(log.errors().back().find("Setting aside 5 commands for OLD"), std::string::npos) << log.errors().back();

    // Back again: what waited is delivered, in its order.
    accepted.clear();
    for (int order = 7; order <= orders; ++order) accepted.insert("o-" + std::to_string(order));
    tried.clear();
    announce();
    runTask(service->deliverPending());
    EXPECT_EQ(counts().waiting, 0u);
    EXPECT_EQ(tried.size(), ScreenCommunicationService::kMaxSilentTargetCommands);
}

TEST_F(ScreenCommSilentStationTest, ADayAfterItsLastAcknowledgementItsCommandsAreSetAside) {
    // Refused while it announces (it does not hold the order), then one
    // about another order is taken two hours later, and it falls silent.
    forward(1);
    runTask(service->deliverPending());
    clock.advance(std::chrono::hours(2));
    accepted = {"o-2"};
    forward(1);
    runTask(service->deliverPending());
    ASSERT_EQ(counts().waiting, 1u);
    fallSilent();

    // A day after the refused one was stored, but not yet after the last
    // acknowledgement: it waits.
    clock.advance(std::chrono::hours(22));
    runTask(service->deliverPending());
    EXPECT_EQ(counts().waiting, 1u);
    EXPECT_EQ(setAsideLines(), 0u);

    clock.advance(std::chrono::hours(2));
    runTask(service->deliverPending());
    EXPECT_EQ(counts().waiting, 0u);
    EXPECT_EQ(counts().setAside, 1u);
    EXPECT_EQ(setAsideLines(), 1u);

    // A command stored since waits its own day.
    forward(1);
    runTask(service->deliverPending());
    EXPECT_EQ(counts().waiting, 1u);
    clock.advance(ScreenCommunicationService::kSilentTargetCommandAge + std::chrono::minutes(1));
    runTask(service->deliverPending());
    EXPECT_EQ(counts().waiting, 0u);
    EXPECT_EQ(setAsideLines(), 2u);
}

} // namespace
