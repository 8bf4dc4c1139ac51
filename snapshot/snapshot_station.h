/*
 * The constructor does all the work here: its initialisers connect sources, repositories, services
 * and providers, and its body then runs the start-up steps in order, waiting for each asynchronous
 * one. Settings travel through the store into settingsProvider, which hands them on to
 * ordersProvider and the engine. Callers then use the public members directly.
 */
#pragma once
// The order engine and the state objects over a store, wired as the
// application wires them, for the snapshot tools. No link, printer or sound
// is started. The store must be open; `seed` (when given) fills it after the
// settings are saved and before anything reads it.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "core/time/fake_clock.h"
#include "data/datasources/local/hive_database.h"
#include "data/datasources/local/order_local_data_source.h"
#include "data/datasources/local/settings_local_data_source.h"
#include "data/datasources/network/tcp_server.h"
#include "data/datasources/network/udp_discovery.h"
#include "data/repositories/order_repository.h"
#include "data/repositories/settings_repository.h"
#include "providers/orders_provider.h"
#include "providers/settings_provider.h"
#include "providers/theme_provider.h"
#include "services/audio/audio_service.h"
#include "services/audio/silent_audio_player.h"
#include "services/orders/order_service.h"
#include "services/pos/pos_communication_service.h"
#include "services/printer/printer_connection.h"
#include "services/printer/printer_service.h"
#include "services/screen_comm/screen_comm_outbox.h"
#include "services/screen_comm/screen_communication_service.h"

namespace kds {

struct SnapshotStation {
    // QCoro::waitFor runs an event loop until an unfinished task completes, so the Qt application
    // object has to exist before a station is built.
    SnapshotStation(HiveDatabase& db, FakeClock& clock, FakeScheduler& scheduler, const KDSSettings& settings,
                    const std::function<void(OrderRepositoryImpl&)>& seed = {})
        : orderSource(db, clock),
          orders(orderSource),
          settingsSource(db),
          settingsRepository(settingsSource),
          outbox(ScreenCommOutbox::callbacksFor(db)),
          screenComm(discovery, outbox, clock),
          pos(
              tcp, [] { return false; }, [] { return std::optional<std::string>(); }, [] { return std::string(); },
              &clock),
          audio([] { return std::make_unique<SilentAudioPlayer>(); }),
          printer(printerConnection),
          engine(orders, pos, screenComm, audio, printer, clock, scheduler),
          settingsProvider(
              settingsRepository, [] { return false; }, pos.connectionStream(), pos.updateBootstrapStream()),
          ordersProvider(engine, clock, scheduler) {
        QCoro::waitFor(settingsSource.saveSettings(settings));
        // An empty std::function tests false, so the default argument skips this step; calling it
        // would throw std::bad_function_call.
        if (seed) seed(orders);
        QCoro::waitFor(audio.init());
        QCoro::waitFor(settingsProvider.init());
        ordersProvider.init();
        // Must follow settingsProvider.init(), because the settings are read back from the
        // provider and not taken from the parameter.
        ordersProvider.setSettings(settingsProvider.settings());
        QCoro::waitFor(engine.init(settingsProvider.settings()));
    }

    // Members are built in declaration order, whatever the initialiser list says, and destroyed in
    // reverse. A new member therefore belongs below everything its constructor uses.
    OrderLocalDataSource orderSource;
    OrderRepositoryImpl orders;
    SettingsLocalDataSource settingsSource;
    SettingsRepositoryImpl settingsRepository;
    // Has no entry in the initialiser list, yet must stay above screenComm, which receives it; the
    // same holds for tcp and pos, and for printerConnection and printer.
    UDPDiscovery discovery;
    ScreenCommOutbox outbox;
    ScreenCommunicationService screenComm;
    TCPServer tcp;
    POSCommunicationService pos;
    AudioService audio;
    PrinterConnection printerConnection;
    PrinterService printer;
    OrderService engine;
    // Stays below pos, whose two stream getters are called while this member is being built.
    SettingsProvider settingsProvider;
    ThemeProvider themeProvider;
    OrdersProvider ordersProvider;
};

} // namespace kds
