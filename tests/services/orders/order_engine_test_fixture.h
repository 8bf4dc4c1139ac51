#pragma once
// The order engine over its real collaborators: a HiveDatabase in a temporary
// folder, the real station link (no dispatcher, so commands stay in the
// outbox), the real point-of-sale link (no client), the audio service over a
// recording player, a paper printer that records what reached it, and a fake
// clock and scheduler.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/async/completion.h"
#include "core/time/fake_clock.h"
#include "data/datasources/local/hive_database.h"
#include "data/datasources/local/order_local_data_source.h"
#include "data/datasources/network/tcp_server.h"
#include "data/datasources/network/udp_discovery.h"
#include "data/repositories/order_repository.h"
#include "services/audio/audio_service.h"
#include "services/orders/order_service.h"
#include "services/pos/pos_communication_service.h"
#include "services/printer/printer_service.h"
#include "services/screen_comm/screen_comm_outbox.h"
#include "services/screen_comm/screen_communication_service.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

namespace kds::test {

using Json = nlohmann::ordered_json;

inline const KdsDateTime kStart = *KdsDateTime::parse("2024-03-05T12:00:00.000");

// "play <asset>" for each sound handed to the player.
class RecordingPlayer final : public AudioPlayer {
public:
    explicit RecordingPlayer(std::vector<std::string>& plays) : _plays(plays) {}
    Task<> setup() override { co_return; }
    Task<> stop() override { co_return; }
    Task<> play(const std::string& asset, double) override {
        _plays.push_back(asset);
        co_return;
    }
    std::optional<std::string> localFileOf(const std::string&) override { return std::nullopt; }

private:
    std::vector<std::string>& _plays;
};

// The real printing decisions; the tickets that get through are recorded as
// "<order id>: <item name> x<quantity>, ...".
class RecordingPrinter final : public PrinterService {
public:
    explicit RecordingPrinter(PrinterConnection& connection) : PrinterService(connection) {}
    Task<bool> printOrder(const Order& order) override {
        if (!settings() || !settings()->printerEnabled()) co_return false;
        tickets.push_back(order.id() + ": whole order");
        co_return true;
    }
    Task<bool> printOrderItems(const Order& order, const std::vector<OrderItem>& items) override {
        if (!settings() || !settings()->printerEnabled() || items.empty()) co_return false;
        // A printer that has not answered yet (a connect still timing out).
        if (hold) {
            auto answered = hold->result();
            co_await std::move(answered);
        }
        std::string ticket = order.id() + ":";
        for (const auto& item : items) ticket += " " + item.name() + " x" + std::to_string(item.quantity());
        tickets.push_back(ticket);
        co_return true;
    }
    std::vector<std::string> tickets;
    std::optional<Completion<>> hold;
};

inline OrderItem item(std::string id, std::string name, std::int64_t quantity,
                      std::optional<std::int64_t> remaining = std::nullopt) {
    return OrderItem(OrderItem::Fields{.id = std::move(id),
                                       .name = std::move(name),
                                       .quantity = quantity,
                                       .remainingQuantity = remaining,
                                       .isCompleted = remaining == 0});
}

inline Order ticket(std::string id, std::vector<OrderItem> items, KdsDateTime createdAt = kStart,
                    std::optional<std::string> posOrderId = std::nullopt) {
    return Order(Order::Fields{.id = std::move(id),
                               .posOrderId = std::move(posOrderId),
                               .orderNumber = "7",
                               .type = OrderType::dineIn,
                               .items = std::move(items),
                               .createdAt = createdAt});
}

class OrderEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        log.clear();
        clock.set(kStart);
        dir = std::make_unique<TempDir>();
        db = std::make_unique<HiveDatabase>(dir->path(), clock);
        runTask(db->init());
        orderSource = std::make_unique<OrderLocalDataSource>(*db, clock);
        repository = std::make_unique<OrderRepositoryImpl>(*orderSource);

        auto callbacks = ScreenCommOutbox::callbacksFor(*db);
        auto transaction = callbacks.transaction;
        // Records which boxes (and settings keys) each store transaction wrote.
        callbacks.transaction = [this, transaction](ScreenCommOutbox::TransactionAction action) {
            ScreenCommOutbox::TransactionAction recorded = [this, action](StoreTransaction& tx) -> Task<> {
                co_await action(tx);
                std::vector<std::string> writes;
                for (const auto& write : tx.pending()) writes.push_back(write.box + "/" + write.key.value_or(""));
                transactionWrites.push_back(writes);
            };
            return transaction(std::move(recorded));
        };
        outbox = std::make_unique<ScreenCommOutbox>(std::move(callbacks));
        screenComm = std::make_unique<ScreenCommunicationService>(discovery, *outbox, clock);
        // No network: every delivery fails, so commands stay in the outbox.
        screenComm->setDispatch([](KDSScreen, ScreenCommSendChannel, Json) -> Task<bool> { co_return false; });
        pos = std::make_unique<POSCommunicationService>(
            tcp, [] { return false; }, [] { return std::optional<std::string>(); }, [] { return std::string(); },
            &clock);
        audio = std::make_unique<AudioService>([this] { return std::make_unique<RecordingPlayer>(sounds); });
        runTask(audio->init());
        printer = std::make_unique<RecordingPrinter>(printerConnection);
        engine = std::make_unique<OrderService>(*repository, *pos, *screenComm, *audio, *printer, clock, scheduler);
        subscribe();
    }
    void TearDown() override {
        subscriptions.clear();
        engine.reset();
        printer.reset();
        audio.reset();
        pos.reset();
        screenComm.reset();
        outbox.reset();
        repository.reset();
        orderSource.reset();
        db.reset();
        dir.reset();
        events.clear();
        sounds.clear();
        transactionWrites.clear();
        storedWhenAdded.clear();
        log.stop();
    }

    const std::vector<std::string>& logLines() const { return log.lines(); }

    KDSSettings settings(const std::function<void(KDSSettings::Fields&)>& change = {}) const {
        KDSSettings::Fields f;
        f.deviceId = "KDS-TEST0001";
        if (change) change(f);
        return KDSSettings(f);
    }

    void startEngine(const KDSSettings& s) { runTask(engine->init(s)); }
    void startEngine() { startEngine(settings()); }
    // The point-of-sale link again, on the test's scheduler so its re-sends
    // follow the fake clock and with the station identity it reports, and
    // the engine over it, started with `s`.
    void makeLinkAndEngine(const KDSSettings& s) {
        subscriptions.clear();
        engine.reset();
        pos = std::make_unique<POSCommunicationService>(
            tcp, [] { return false; }, [] { return std::optional<std::string>(); }, [] { return std::string(); },
            &clock, &scheduler);
        pos->seedStationIdentity("KDS-TEST0001", "Kitchen");
        engine = std::make_unique<OrderService>(*repository, *pos, *screenComm, *audio, *printer, clock, scheduler);
        subscribe();
        startEngine(s);
    }

    // Every service over the data folder ends, as at a kill, and the store,
    // the order storage and the station outbox open again from the folder
    // (deliveries still fail); the link and the engine follow with
    // makeLinkAndEngine. The point of sale's connection stays.
    void stopStoreServices() {
        subscriptions.clear();
        engine.reset();
        pos.reset();
        screenComm.reset();
        outbox.reset();
        repository.reset();
        orderSource.reset();
        db.reset();
    }
    void reopenStoreServices() {
        db = std::make_unique<HiveDatabase>(dir->path(), clock);
        runTask(db->init());
        orderSource = std::make_unique<OrderLocalDataSource>(*db, clock);
        repository = std::make_unique<OrderRepositoryImpl>(*orderSource);
        outbox = std::make_unique<ScreenCommOutbox>(ScreenCommOutbox::callbacksFor(*db));
        screenComm = std::make_unique<ScreenCommunicationService>(discovery, *outbox, clock);
        screenComm->setDispatch([](KDSScreen, ScreenCommSendChannel, Json) -> Task<bool> { co_return false; });
    }

    void storeActive(const Order& order) { runTask(repository->saveOrder(order)); }
    void storeCompleted(const Order& order) { runTask(db->saveCompletedOrder(order.id(), order.toJson())); }

    void intake(const Order& order) { runTask(engine->_handleDurableNewOrder(order)); }

    // The stored records of a box as JSON, keyed by id.
    std::map<std::string, Json> storedActive() const {
        std::map<std::string, Json> out;
        for (auto& [key, json] : db->getAllOrderEntries()) out[key] = json;
        return out;
    }
    std::map<std::string, Json> storedCompleted() const {
        std::map<std::string, Json> out;
        for (auto& [key, json] : db->getCompletedOrderEntries(1000)) out[key] = json;
        return out;
    }
    Json outboxDocument() const {
        const auto text = db->getSettingValue(kScreenCommOutboxKey);
        return text ? Json::parse(*text) : Json::object();
    }
    // "TYPE delta" (forward updates) or "TYPE" for each pending outbox entry.
    std::vector<std::string> pendingCommands() const {
        std::vector<std::string> out;
        const Json document = outboxDocument();
        if (!document.contains("pending")) return out;
        for (const auto& entry : document["pending"]) {
            const auto& message = entry["message"];
            std::string line = message["type"].get<std::string>();
            if (line == kItemForwardUpdateType) {
                line += " " + message["payload"]["item"]["id"].get<std::string>() + " " +
                        std::to_string(message["payload"]["delta_quantity"].get<std::int64_t>());
            }
            out.push_back(line);
        }
        return out;
    }

    // The types of the status messages queued for the point of sale.
    std::vector<std::string> posMessages() const {
        std::vector<std::string> out;
        for (const auto& pending : pos->pendingStatusMessages()) out.push_back(pending.message["type"].get<std::string>());
        return out;
    }

    void enableSendToNext() {
        screenComm->setSendToNextEnabled(true);
        screenComm->setSendToNextTarget(KDSScreen("KDS-NEXT", "Expo", "127.0.0.1", 9100));
    }

    const Order* active(const std::string& id) const {
        for (const auto& order : engine->activeOrders()) {
            if (order.id() == id) return &order;
        }
        return nullptr;
    }

    // What the streams delivered, in delivery order, as "list:<n>",
    // "added:<id>", "updated:<id>", "removed:<id>", "summary:<items>".
    void subscribe() {
        subscriptions.push_back(engine->ordersStream().listen(
            [this](const OrderService::OrderListRef& list) { events.push_back("list:" + std::to_string(list->size())); }));
        subscriptions.push_back(engine->orderAddedStream().listen([this](const Order& order) {
            events.push_back("added:" + order.id());
            storedWhenAdded[order.id()] = storedActive().count(order.id()) > 0;
        }));
        subscriptions.push_back(engine->orderUpdatedStream().listen(
            [this](const Order& order) { events.push_back("updated:" + order.id()); }));
        subscriptions.push_back(engine->orderRemovedStream().listen(
            [this](const std::string& id) { events.push_back("removed:" + id); }));
        subscriptions.push_back(engine->summaryDeltaStream().listen([this](const SummaryDeltaEvent& event) {
            std::string line = event.kind == SummaryFlashKind::increase ? "summary:+" : "summary:-";
            for (const auto& i : event.items) line += " " + i.name() + "x" + std::to_string(i.quantity());
            events.push_back(line);
        }));
    }
    std::vector<std::string> takeEvents() {
        drainEvents();
        auto out = std::move(events);
        events.clear();
        return out;
    }

    // Holds the store's write queue until released, so that whatever an
    // action writes next waits: the way to catch a second action while the
    // first is still committing.
    class StoreBlocker {
    public:
        explicit StoreBlocker(HiveDatabase& db) {
            auto action = [gate = _gate](StoreTransaction&) -> Task<> { co_await gate.result(); };
            _running = std::make_unique<Task<>>(db.transaction(std::move(action)));
        }
        void release() {
            _gate.complete();
            runTask(std::move(*_running));
        }

    private:
        Completion<> _gate;
        std::unique_ptr<Task<>> _running;
    };

    std::unique_ptr<TempDir> dir;
    FakeClock clock{kStart};
    FakeScheduler scheduler{&clock};
    std::unique_ptr<HiveDatabase> db;
    std::unique_ptr<OrderLocalDataSource> orderSource;
    std::unique_ptr<OrderRepositoryImpl> repository;
    UDPDiscovery discovery;
    std::unique_ptr<ScreenCommOutbox> outbox;
    std::unique_ptr<ScreenCommunicationService> screenComm;
    TCPServer tcp;
    std::unique_ptr<POSCommunicationService> pos;
    std::vector<std::string> sounds;
    std::unique_ptr<AudioService> audio;
    PrinterConnection printerConnection;
    std::unique_ptr<RecordingPrinter> printer;
    std::unique_ptr<OrderService> engine;

    std::vector<std::vector<std::string>> transactionWrites;
    std::vector<std::string> events;
    std::map<std::string, bool> storedWhenAdded;
    std::vector<Subscription> subscriptions;
    // Last: it begins once the other members are made, and TearDown stops it.
    LogCapture log;
};

} // namespace kds::test
