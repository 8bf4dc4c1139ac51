#pragma once
// The whole station over a data folder (store, order repository, outbox,
// discovery, screen link, point-of-sale link, audio, printer and the order
// engine), built the way the program builds it, for a child process of a
// test that is killed part way through its work.
#include <chrono>
#include <string>
#include <vector>

#include "services/orders/order_engine_test_fixture.h"

namespace kds::test {

struct ChildStation {
    // `posScheduler` is the point-of-sale link's scheduler (none: its own
    // timers); `watchdog` bounds opening the store and starting the engine.
    ChildStation(const std::string& dir, FakeClock& clock, FakeScheduler& scheduler, Scheduler* posScheduler,
                 const std::string& deviceId, std::chrono::milliseconds watchdog = std::chrono::seconds(20))
        : db(dir, clock),
          storeOpen(open(db, watchdog)),
          source(db, clock),
          repository(source),
          outbox(ScreenCommOutbox::callbacksFor(db)),
          screenComm(discovery, outbox, clock),
          pos(
              tcp, [] { return false; }, [] { return std::optional<std::string>(); }, [] { return std::string(); },
              &clock, posScheduler),
          audio([this] { return std::make_unique<RecordingPlayer>(sounds); }),
          audioReady(start(audio)),
          printer(connection),
          engine(repository, pos, screenComm, audio, printer, clock, scheduler) {
        KDSSettings::Fields fields;
        fields.deviceId = deviceId;
        runTask(engine.init(KDSSettings(fields)), watchdog);
    }

    HiveDatabase db;
    bool storeOpen;
    OrderLocalDataSource source;
    OrderRepositoryImpl repository;
    ScreenCommOutbox outbox;
    UDPDiscovery discovery;
    ScreenCommunicationService screenComm;
    TCPServer tcp;
    POSCommunicationService pos;
    std::vector<std::string> sounds;
    AudioService audio;
    bool audioReady;
    PrinterConnection connection;
    RecordingPrinter printer;
    OrderService engine;

private:
    static bool open(HiveDatabase& store, std::chrono::milliseconds watchdog) {
        runTask(store.init(), watchdog);
        return true;
    }
    static bool start(AudioService& service) {
        runTask(service.init());
        return true;
    }
};

} // namespace kds::test
