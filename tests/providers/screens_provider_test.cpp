/*
 * Exercises ScreensProvider over a real store, outbox, discovery and ScreenCommunicationService,
 * with the clock faked. Tests feed station announcements to discovery, let queued events run, then
 * compare three views of one choice: what the provider selected, what the service targets and what
 * discovery announces. A spy on the provider's changed signal counts notifications, and reading
 * the count also resets it, so a check covers what happened since the last reading. Scenarios that
 * apply to several roles or setters run from tables; some rows start from rebuild(), others build
 * on the rows before them.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/time/fake_clock.h"
#include "data/datasources/local/hive_database.h"
#include "data/datasources/network/udp_discovery.h"
#include "providers/screens_provider.h"
#include "services/screen_comm/screen_communication_service.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

using namespace kds;
using kds::test::drainEvents;
using kds::test::runTask;
using Json = nlohmann::ordered_json;

namespace {
// One fixed instant feeds both the fake clock and the time passed along with an announcement, so
// the two agree in these tests.
const auto kNow = KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000);

// Reduces a selection to its device id so it can be compared with a plain id. No selection gives
// std::nullopt, which lets a test check "nothing selected" without dereferencing an empty
// optional.
std::optional<std::string> idOf(const std::optional<KDSScreen>& screen) {
    return screen ? std::optional(screen->deviceId()) : std::nullopt;
}

// A real station link over a store in a temporary folder; stations are made
// known by feeding announcements to discovery, as the network layer does.
class ScreensProviderTest : public ::testing::Test {
protected:
    void SetUp() override { rebuild(); }
    void TearDown() override { teardown(); }

    // Everything fresh: a new folder, store, discovery, service and provider.
    void rebuild() {
        // The old objects must go before dir is assigned, because that assignment destroys the
        // previous folder object while a database over it would still exist.
        teardown();
        dir = std::make_unique<test::TempDir>();
        db = std::make_unique<HiveDatabase>(dir->path(), clock);
        runTask(db->init());
        outbox = std::make_unique<ScreenCommOutbox>(ScreenCommOutbox::callbacksFor(*db));
        discovery = std::make_unique<UDPDiscovery>();
        service = std::make_unique<ScreenCommunicationService>(*discovery, *outbox, clock);
        provider = std::make_unique<ScreensProvider>(*service);
        // The spy is attached last, so it sees just what happens after the provider is built.
        spy = std::make_unique<QSignalSpy>(provider.get(), &ScreensProvider::changed);
    }
    // Releases users before what they were built on: spy, provider, service, discovery, outbox,
    // database, folder. It also runs before the first build, when the pointers are still null and
    // reset() does nothing.
    void teardown() {
        // Queued events run while their receivers still exist; draining after the resets would
        // come too late for them.
        drainEvents();
        spy.reset();
        provider.reset();
        service.reset();
        discovery.reset();
        outbox.reset();
        db.reset();
        dir.reset();
    }

    // A station announces itself; the list travels discovery -> service -> provider.
    void announce(const std::string& id, const std::string& address = "10.0.0.2") {
        // Hands the message to discovery directly, so no network traffic is needed. Announcing a
        // known id again with another address updates that station.
        discovery->handleAnnouncement(Json{{"device_id", id}, {"station_name", "Station " + id}, {"comm_port", 34444}},
                                     address, kNow);
        // Draining here lets a test check the provider right after announce() returns.
        drainEvents();
    }
    // Returns the notifications since the last call and starts again at zero, so two calls in a
    // row give the second one 0. Tests also call it just to throw away what their setup caused.
    int notifications() {
        const int count = static_cast<int>(spy->count());
        spy->clear();
        return count;
    }

    // Declared first and therefore destroyed last, because the database and the service are both
    // constructed with it.
    FakeClock clock{kNow};
    std::unique_ptr<test::TempDir> dir;
    std::unique_ptr<HiveDatabase> db;
    std::unique_ptr<ScreenCommOutbox> outbox;
    std::unique_ptr<UDPDiscovery> discovery;
    std::unique_ptr<ScreenCommunicationService> service;
    std::unique_ptr<ScreensProvider> provider;
    std::unique_ptr<QSignalSpy> spy;
};

// The two channels that remember an id chosen before its station is heard of.
struct PendingChannel {
    const char* name;
    std::function<void(ScreensProvider&, std::optional<std::string>)> setById;
    std::function<void(ScreensProvider&, std::optional<KDSScreen>)> set;
    std::function<std::optional<KDSScreen>(const ScreensProvider&)> selected;
    std::function<std::optional<std::string>(const ScreensProvider&)> pending;
    // The choice as the service holds it, compared with the provider's own selection to show that
    // it was passed on.
    std::function<std::optional<KDSScreen>(const ScreenCommunicationService&)> serviceTarget;
    // The target id found among the values discovery announces for this station.
    std::function<std::optional<std::string>(const UDPDiscovery&)> announced;
};

// The table is built once, on the first call. Its lambdas capture nothing and take the provider,
// service or discovery as arguments, so they stay valid after rebuild() has replaced those
// objects.
const std::vector<PendingChannel>& pendingChannels() {
    static const std::vector<PendingChannel> channels = {
        {"prep-expo", [](ScreensProvider& p, std::optional<std::string> id) { p.setPrepExpoTargetById(std::move(id)); },
         [](ScreensProvider& p, std::optional<KDSScreen> s) { p.setPrepExpoTarget(std::move(s)); },
         [](const ScreensProvider& p) { return p.prepExpoTarget(); },
         [](const ScreensProvider& p) { return p.pendingPrepExpoTargetId(); },
         [](const ScreenCommunicationService& s) { return s.prepExpoTarget(); },
         [](const UDPDiscovery& d) { return d.announcedValues().prepExpoTargetDevice; }},
        {"send-to-next",
         [](ScreensProvider& p, std::optional<std::string> id) { p.setSendToNextTargetById(std::move(id)); },
         [](ScreensProvider& p, std::optional<KDSScreen> s) { p.setSendToNextTarget(std::move(s)); },
         [](const ScreensProvider& p) { return p.sendToNextTarget(); },
         [](const ScreensProvider& p) { return p.pendingSendToNextTargetId(); },
         [](const ScreenCommunicationService& s) { return s.sendToNextTarget(); },
         [](const UDPDiscovery& d) { return d.announcedValues().sendToNextTargetDevice; }},
    };
    return channels;
}
} // namespace

TEST_F(ScreensProviderTest, PendingTargetIdIsSelectedOnceDiscoveryReportsTheStation) {
    for (const auto& channel : pendingChannels()) {
        SCOPED_TRACE(channel.name);
        // Both rows use the ids A and B, so without a fresh start B would already be known in the
        // second row.
        rebuild();
        channel.setById(*provider, "B");
        EXPECT_EQ(notifications(), 0) << "an id of a station not heard of selects nothing and does not notify";
        EXPECT_EQ(idOf(channel.selected(*provider)), std::nullopt);
        EXPECT_EQ(channel.pending(*provider), "B");
        EXPECT_EQ(idOf(channel.serviceTarget(*service)), std::nullopt);

        announce("A");
        // This one notification comes from the longer station list, since nothing was selected.
        EXPECT_EQ(notifications(), 1);
        EXPECT_EQ(idOf(channel.selected(*provider)), std::nullopt) << "another station does not resolve it";
        EXPECT_EQ(channel.pending(*provider), "B");

        announce("B", "10.0.0.7");
        EXPECT_EQ(notifications(), 1) << "the list and the resolved target notify once together";
        EXPECT_EQ(idOf(channel.selected(*provider)), "B");
        // The address shows that the selection is the announced record and not a placeholder made
        // from the id.
        EXPECT_EQ(channel.selected(*provider)->ipAddress(), "10.0.0.7");
        EXPECT_EQ(channel.pending(*provider), std::nullopt);
        EXPECT_EQ(idOf(channel.serviceTarget(*service)), "B") << "the service is told";
        EXPECT_EQ(channel.announced(*discovery), "B") << "and announces it";
    }
}

TEST_F(ScreensProviderTest, PendingIdWaitsWhileAnotherStationHoldsTheRoleAndNoneClearsIt) {
    announce("A");
    for (const auto& channel : pendingChannels()) {
        SCOPED_TRACE(channel.name);
        // The ids contain the channel name, as in "waiting-prep-expo", because this loop does not
        // rebuild: a shared id would already be known to the second channel.
        const std::string waiting = std::string("waiting-") + channel.name;
        const std::string later = std::string("later-") + channel.name;
        channel.setById(*provider, "A");
        // An unknown id is just remembered while A is selected. Announcing that station afterwards
        // does not push A out.
        channel.setById(*provider, waiting);
        announce(waiting);
        EXPECT_EQ(idOf(channel.selected(*provider)), "A") << "a selected station keeps its role";
        EXPECT_EQ(channel.pending(*provider), waiting);

        // Drops the counts from the calls above so that the 1 below belongs to choosing none.
        notifications();
        channel.setById(*provider, std::nullopt);
        EXPECT_EQ(notifications(), 1);
        EXPECT_EQ(idOf(channel.selected(*provider)), std::nullopt);
        EXPECT_EQ(channel.pending(*provider), std::nullopt) << "none forgets the pending id too";
        EXPECT_EQ(idOf(channel.serviceTarget(*service)), std::nullopt);

        channel.setById(*provider, later);
        channel.set(*provider, std::nullopt);
        EXPECT_EQ(channel.pending(*provider), std::nullopt) << "choosing directly forgets the pending id";
        // Had the id still been pending, this announcement would have selected the station.
        announce(later);
        EXPECT_EQ(idOf(channel.selected(*provider)), std::nullopt);
    }
}

TEST_F(ScreensProviderTest, IdOfAStationNotHeardOf_TheLinkStoresThatRolesCommandsForIt) {
    // The lambdas reach provider through the fixture when they are called, so they use the object
    // that the latest rebuild() made.
    const std::vector<std::pair<ScreenCommSendChannel, std::function<void(std::optional<std::string>)>>> roles = {
        {ScreenCommSendChannel::target, [&](auto id) { provider->setTargetScreenById(std::move(id)); }},
        {ScreenCommSendChannel::prepExpo, [&](auto id) { provider->setPrepExpoTargetById(std::move(id)); }},
        {ScreenCommSendChannel::sendToNext, [&](auto id) { provider->setSendToNextTargetById(std::move(id)); }},
    };
    for (const auto& [channel, setById] : roles) {
        SCOPED_TRACE(std::string(toJsonName(channel)));
        rebuild();
        setById("B");
        // The service awaits an id for the general target too, although the provider itself keeps
        // no pending id for that role.
        EXPECT_EQ(service->awaitedTarget(channel), "B");
        setById(std::nullopt);
        EXPECT_EQ(service->awaitedTarget(channel), std::nullopt) << "none ends the wait";
        setById("B");
        announce("B");
        // Needed for the general target, which the announcement alone does not select. For the
        // other two roles B is already selected, and naming it again changes nothing that is
        // checked here.
        setById("B");
        EXPECT_EQ(service->awaitedTarget(channel), std::nullopt) << "a selected station ends the wait";
        EXPECT_EQ(idOf(service->targetFor(channel)), "B");
    }
}

TEST_F(ScreensProviderTest, UnknownIdChangesNothingForTheGeneralTarget) {
    announce("A");
    notifications();
    provider->setTargetScreenById("A");
    EXPECT_EQ(notifications(), 1);
    ASSERT_EQ(idOf(provider->targetScreen()), "A");

    // With A selected, an id that is not in the list is dropped: A is neither cleared nor replaced
    // in the provider, the service or the announced values.
    provider->setTargetScreenById("X");
    EXPECT_EQ(notifications(), 0);
    EXPECT_EQ(idOf(provider->targetScreen()), "A");
    EXPECT_EQ(idOf(service->targetScreen()), "A");
    EXPECT_EQ(discovery->announcedValues().targetDevice, "A");
    announce("X");
    EXPECT_EQ(idOf(provider->targetScreen()), "A") << "the general target remembers no pending id";

    // The announcement of X changed the list and so notified; that count is discarded before the
    // next step.
    notifications();
    provider->setTargetScreenById(std::nullopt);
    EXPECT_EQ(notifications(), 1);
    EXPECT_EQ(idOf(provider->targetScreen()), std::nullopt);
    EXPECT_EQ(idOf(service->targetScreen()), std::nullopt);
    EXPECT_EQ(discovery->announcedValues().targetDevice, std::nullopt);
}

TEST_F(ScreensProviderTest, EachSetterPassesItsValueOnAndNotifiesOnce) {
    announce("A");
    // Dereferenced without a check, so the announcement above has to come first.
    const KDSScreen a = *discovery->getDevice("A");
    struct Row {
        const char* name;
        std::function<void()> call;
        std::function<bool()> reachedService;
    };
    // The order of the rows matters, as they share one provider. setMultiSyncEnabled(false) has to
    // switch off the two flags that earlier rows switched on, and setPrepExpoTargetById(none)
    // clears the target set a few rows before. Naming A again for send-to-next still notifies
    // once, though A already holds that role.
    const std::vector<Row> rows = {
        {"setCommMode", [&] { provider->setCommMode(ScreenCommMode::sendToNext); },
         [&] {
             // The mode has to arrive twice: as an enum value in the service and as text in the
             // announced values.
             return service->screenCommMode() == ScreenCommMode::sendToNext &&
                    discovery->announcedValues().commMode == "send_to_next";
         }},
        {"setPrepExpoEnabled", [&] { provider->setPrepExpoEnabled(true); }, [&] { return service->prepExpoEnabled(); }},
        {"setSendToNextEnabled", [&] { provider->setSendToNextEnabled(true); },
         [&] { return service->sendToNextEnabled() && discovery->sendToNextEnabled(); }},
        {"setMultiClearEnabled", [&] { provider->setMultiClearEnabled(true); }, [&] { return service->multiClearEnabled(); }},
        {"setMultiSyncEnabled(false)", [&] { provider->setMultiSyncEnabled(false); },
         [&] { return !service->prepExpoEnabled() && !service->multiClearEnabled(); }},
        {"setMultiSyncEnabled(true)", [&] { provider->setMultiSyncEnabled(true); },
         [&] { return service->prepExpoEnabled() && service->multiClearEnabled() && discovery->multiClearEnabled(); }},
        {"setTargetScreen", [&] { provider->setTargetScreen(a); }, [&] { return idOf(service->targetScreen()) == "A"; }},
        {"setPrepExpoTarget", [&] { provider->setPrepExpoTarget(a); },
         [&] { return idOf(service->prepExpoTarget()) == "A"; }},
        {"setSendToNextTarget", [&] { provider->setSendToNextTarget(a); },
         [&] { return idOf(service->sendToNextTarget()) == "A"; }},
        {"setPrepExpoTargetById(none)", [&] { provider->setPrepExpoTargetById(std::nullopt); },
         [&] { return !service->prepExpoTarget(); }},
        {"setSendToNextTargetById(A)", [&] { provider->setSendToNextTargetById("A"); },
         [&] { return idOf(service->sendToNextTarget()) == "A"; }},
        {"requestSetSendToNextTarget('')", [&] { provider->requestSetSendToNextTarget(QString()); },
         [&] { return !service->sendToNextTarget(); }},
        {"requestSetPrepExpoTarget('A')", [&] { provider->requestSetPrepExpoTarget(QStringLiteral("A")); },
         [&] { return idOf(service->prepExpoTarget()) == "A"; }},
    };
    // Removes the notification from announcing A, which would otherwise be counted for the first
    // row.
    notifications();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.call();
        EXPECT_EQ(notifications(), 1);
        EXPECT_TRUE(row.reachedService());
    }
}

TEST_F(ScreensProviderTest, NewListsRefreshSelectionsButKeepStationsThatDroppedOut) {
    announce("A", "10.0.0.2");
    announce("B", "10.0.0.3");
    provider->setTargetScreenById("A");
    provider->setSendToNextTargetById("B");
    EXPECT_EQ(provider->getScreen("Z"), std::nullopt);
    // Stops the test here if a station is missing, because the next lines index into the list.
    ASSERT_EQ(provider->screens().size(), 2u);
    EXPECT_EQ(provider->qmlScreens().at(1).toMap().value("ipAddress").toString(), "10.0.0.3");

    announce("A", "10.0.0.9");
    EXPECT_EQ(provider->targetScreen()->ipAddress(), "10.0.0.9") << "a new address replaces the selected record";
    EXPECT_EQ(provider->screens().front().ipAddress(), "10.0.0.9") << "a station keeps its place in the list";

    // A list without B (as after B went silent) leaves B selected.
    service->screensStream().add({*discovery->getDevice("A")});
    // The pushed list reaches the provider once queued events have run.
    drainEvents();
    EXPECT_EQ(provider->screens().size(), 1u);
    // The selection outlives the list entry, so a role keeps its station although the list has
    // shrunk to one.
    EXPECT_EQ(idOf(provider->sendToNextTarget()), "B");
    EXPECT_EQ(provider->getScreen("B"), std::nullopt) << "getScreen reads the provider's own list";
}
