#include "di/init_service_locator.h"

#include <filesystem>

#include "core/async/intake_activity.h"
#include "core/log.h"
#include "core/utils/peer_log_gate.h"
#include "core/time/clock.h"
#include "data/datasources/local/hive_database.h"
#include "data/datasources/local/order_local_data_source.h"
#include "data/datasources/local/settings_local_data_source.h"
#include "data/datasources/network/clover_network_address.h"
#include "data/datasources/network/star_discovery.h"
#include "data/datasources/network/star_printer_server.h"
#include "data/datasources/network/tcp_server.h"
#include "data/datasources/network/udp_discovery.h"
#include "data/repositories/order_repository.h"
#include "data/repositories/settings_repository.h"
#include "di/service_locator.h"
#include "providers/orders_provider.h"
#include "providers/screens_provider.h"
#include "providers/settings_provider.h"
#include "providers/statistics_provider.h"
#include "providers/theme_provider.h"
#include "services/audio/audio_service.h"
#include "services/clover/clover_environment.h"
#include "services/clover/clover_link_identity.h"
#include "services/clover/clover_link_server.h"
#include "services/clover/clover_print_job_handler.h"
#include "services/clover/clover_startup_service.h"
#include "services/clover/print_capture_retention.h"
#include "services/orders/order_service.h"
#include "services/pos/pos_communication_service.h"
#include "services/printer/printer_connection.h"
#include "services/printer/printer_service.h"
#include "services/screen_comm/screen_comm_outbox.h"
#include "services/screen_comm/screen_communication_service.h"
#include "ui/screens/settings/settings_screen_controller.h"
#include "ui/views/default_time_source.h"

namespace kds {

namespace {
// The engine step of the back-end start: Qt Multimedia loads on a worker
// thread (AudioService::init) while the engine reads the stored orders here,
// and the step ends once both are done, so the printer that starts next
// never takes a ticket before its alert can sound.
Task<> startEngineAndSound(OrderService& engine, AudioService& audio, KDSSettings settings) {
    auto preparing = audio.init();
    std::exception_ptr failure;
    try {
        auto starting = engine.init(std::move(settings));
        co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    // Awaited also after a failed engine start: the preparation never fails.
    co_await std::move(preparing);
    if (failure) std::rethrow_exception(failure);
}

void registerServices(const std::filesystem::path& dataFolder) {
    auto& r = sl();
    r.registerLazySingleton<Clock>([] { return std::make_unique<SystemClock>(); });
    r.registerLazySingleton<Scheduler>([] { return std::make_unique<QtScheduler>(); });
    r.registerLazySingleton<IntakeActivity>([] { return std::make_unique<IntakeActivity>(sl().get<Clock>()); });
    r.registerLazySingleton<HiveDatabase>([dataFolder] {
        auto db = std::make_unique<HiveDatabase>(dataFolder, sl().get<Clock>());
        // A compaction rewrites and syncs a whole box: not while a printed
        // ticket waits for its acknowledgement.
        db->setCompactionGate([&intake = sl().get<IntakeActivity>()] { return intake.activeWithin(kIntakeQuietTime); },
                              &sl().get<Scheduler>());
        return db;
    });
    r.registerLazySingleton<OrderLocalDataSource>(
        [] { return std::make_unique<OrderLocalDataSource>(sl().get<HiveDatabase>(), sl().get<Clock>()); });
    r.registerLazySingleton<SettingsLocalDataSource>(
        [] { return std::make_unique<SettingsLocalDataSource>(sl().get<HiveDatabase>()); });
    r.registerLazySingleton<TCPServer>([] { return std::make_unique<TCPServer>(); });
    // On the board's scheduler: its periodic work shares the board's second beat.
    r.registerLazySingleton<UDPDiscovery>([] {
        return std::make_unique<UDPDiscovery>(sl().get<Clock>(), sl().get<Scheduler>(), UDPDiscovery::Options{});
    });
    r.registerLazySingleton<OrderRepository>(
        [] { return std::make_unique<OrderRepositoryImpl>(sl().get<OrderLocalDataSource>()); });
    r.registerLazySingleton<SettingsRepository>(
        [] { return std::make_unique<SettingsRepositoryImpl>(sl().get<SettingsLocalDataSource>()); });
    r.registerLazySingleton<AudioService>([] { return std::make_unique<AudioService>(); });
    r.registerLazySingleton<PrinterConnection>([] { return std::make_unique<PrinterConnection>(); });
    r.registerLazySingleton<PrinterService>(
        [] { return std::make_unique<PrinterService>(sl().get<PrinterConnection>(), &sl().get<Clock>()); });
    // The callbacks look the settings up at every call, so they always see the current record.
    r.registerLazySingleton<POSCommunicationService>([] {
        auto service = std::make_unique<POSCommunicationService>(
            sl().get<TCPServer>(),
            [] { return _hasTrustedStoredUpdateAccess(sl().get<SettingsRepository>().getSettings()); },
            [] { return resolveTrustedStoredBackendBaseUrl(sl().get<SettingsRepository>().getSettings()); },
            [] { return sl().get<SettingsRepository>().getUpdatePairingSecret().value_or(std::string()); },
            &sl().get<Clock>(), &sl().get<Scheduler>());
        // The station's own identity until the settings state pushes its record.
        const auto settings = sl().get<SettingsRepository>().getSettings();
        service->seedStationIdentity(settings.deviceId(), settings.stationName());
        // Its orders are held like printed tickets: a burst makes one board update.
        service->setIntakeActivity(&sl().get<IntakeActivity>());
        return service;
    });
    r.registerLazySingleton<ScreenCommOutbox>(
        [] { return std::make_unique<ScreenCommOutbox>(ScreenCommOutbox::callbacksFor(sl().get<HiveDatabase>())); });
    r.registerLazySingleton<ScreenCommunicationService>([] {
        // The stored device id is the source of every command from the start,
        // also of those made before start() (or when start-up stopped early).
        return std::make_unique<ScreenCommunicationService>(sl().get<UDPDiscovery>(), sl().get<ScreenCommOutbox>(),
                                                            sl().get<Clock>(), sl().get<Scheduler>(),
                                                            sl().get<SettingsRepository>().getSettings().deviceId());
    });
    r.registerLazySingleton<OrderService>([] {
        return std::make_unique<OrderService>(sl().get<OrderRepository>(), sl().get<POSCommunicationService>(),
                                              sl().get<ScreenCommunicationService>(), sl().get<AudioService>(),
                                              sl().get<PrinterService>(), sl().get<Clock>(), sl().get<Scheduler>());
    });
    r.registerLazySingleton<CloverStartupService>([] {
        auto* engine = &sl().get<OrderService>();
        auto* audio = &sl().get<AudioService>();
        return std::make_unique<CloverStartupService>(
            [engine, audio](KDSSettings settings) { return startEngineAndSound(*engine, *audio, std::move(settings)); },
            startPrinterEmulation, startScreenCommunication);
    });
    r.registerFactory<SettingsProvider>([] {
        auto& pos = sl().get<POSCommunicationService>();
        return std::make_unique<SettingsProvider>(
            sl().get<SettingsRepository>(), [] { return sl().get<POSCommunicationService>().isConnected(); },
            pos.connectionStream(), pos.updateBootstrapStream());
    });
    r.registerFactory<ThemeProvider>([] { return std::make_unique<ThemeProvider>(); });
    r.registerFactory<OrdersProvider>([] {
        return std::make_unique<OrdersProvider>(sl().get<OrderService>(), sl().get<Clock>(), sl().get<Scheduler>());
    });
    r.registerFactory<ScreensProvider>([] { return std::make_unique<ScreensProvider>(sl().get<ScreenCommunicationService>()); });
    r.registerFactory<StatisticsProvider>([] { return std::make_unique<StatisticsProvider>(); });
}
} // namespace

void installRegistryLookups() {
    setDefaultTimeSource({[]() -> const Clock* { return sl().isRegistered<Clock>() ? &sl().get<Clock>() : nullptr; },
                          []() -> Scheduler* {
                              return sl().isRegistered<Scheduler>() ? &sl().get<Scheduler>() : nullptr;
                          }});
    SettingsScreenController::setDefaultTestSoundPlayer([]() -> Task<> {
        auto playing = sl().get<AudioService>().playNewOrder();
        co_await std::move(playing);
    });
}

Task<> initServiceLocator(std::filesystem::path documents) {
    const auto& environment = CloverEnvironment::current();
    const auto dataFolder = documents / environment.dataDirectoryName();
    registerServices(dataFolder);
    installRegistryLookups();

    auto opening = sl().get<HiveDatabase>().init();
    co_await std::move(opening);

    auto& settings = sl().get<SettingsRepository>();
    if (!settings.hasSettings()) {
        auto saving = settings.saveSettings(settings.getSettings());
        co_await std::move(saving);
    }

    auto loading = CloverLinkIdentity::loadOrRenew(dataFolder / "clover-link", settings.getSettings().deviceId(), environment);
    auto identity = co_await std::move(loading);
    sl().registerSingleton(std::make_unique<CloverLinkIdentity>(std::move(identity)));
    // The sound player is prepared when the back end starts, after the first frame.
}

Task<> startPrinterEmulation(KDSSettings settings, CloverStartupService::OnPrinterName onPrinterName) {
    auto& identity = sl().get<CloverLinkIdentity>();
    const auto captures = identity.directory().parent_path() / "print-captures";
    // Every capture is written through the retention, which keeps their disk
    // use under its bound; it lists and prunes the old ones while the printer
    // already serves, then every hour.
    auto retention = std::make_unique<PrintCaptureRetention>(captures, sl().get<Clock>(), sl().get<Scheduler>());
    auto writeCapture = retention->captureHandler();
    auto endCapture = retention->captureEndHandler();
    auto& captureRetention = *retention;
    sl().registerSingleton(std::move(retention));

    auto& engine = sl().get<OrderService>();
    auto jobHandler = std::make_shared<CloverPrintJobHandler>(
        [&engine](Order order) { return engine.handlePrintJob(std::move(order)); }, sl().get<Clock>());
    // Each chunk and each handled job marks intake as active, so the board
    // holds its updates back while tickets come in (OrdersProvider).
    auto& intake = sl().get<IntakeActivity>();
    auto printer = std::make_unique<StarPrinterServer>(
        [writeCapture, &intake](QString captureId, QByteArray chunk) {
            intake.note();
            return writeCapture(std::move(captureId), std::move(chunk));
        },
        nullptr,
        [jobHandler, &intake](QByteArray job) -> Task<> {
            auto handling = jobHandler->handlePrintedTicket(std::move(job));
            co_await std::move(handling);
            intake.note();
        });
    printer->setCaptureEndHandler(std::move(endCapture));
    auto starting = printer->start();
    co_await std::move(starting);
    sl().registerSingleton(std::move(printer));
    captureRetention.start();

    auto discovery = std::make_unique<StarDiscovery>(
        settings.deviceId(), StarDiscovery::defaultPort,
        [](QHostAddress peer) { return CloverNetworkAddress::forPeer(std::move(peer)); },
        [](std::exception_ptr error) { logError("Clover discovery: " + detail::describeException(error)); });
    auto answering = discovery->start();
    co_await std::move(answering);
    sl().registerSingleton(std::move(discovery));

    auto link = std::make_unique<CloverLinkServer>(
        identity, CloverLinkServer::PrinterNameHandler(std::move(onPrinterName)),
        // A stranger can open connections that end in a result as fast as it
        // likes: the first few of each kind, then one a minute with the count.
        [gate = std::make_shared<PeerLogGate>()](const nlohmann::ordered_json& result) {
            const auto kind = result.value("result", std::string()) + "/" + result.value("reason", std::string());
            gate->logLine("", kind, "Clover connection: " + result.dump());
        });
    auto pairing = link->start();
    co_await std::move(pairing);
    sl().registerSingleton(std::move(link));
}

Task<> startScreenCommunication(KDSSettings settings) {
    ScreenCommStartOptions options;
    options.commPort = settings.commPort();
    options.deviceId = settings.deviceId();
    options.multiClearEnabled = settings.multiClearEnabled();
    options.prepExpoEnabled = settings.prepExpoEnabled();
    options.prepExpoTargetScreenId = settings.prepExpoTargetScreenId();
    options.sendToNextEnabled = settings.sendToNextEnabled();
    options.sendToNextTargetScreenId = settings.sendToNextTargetScreenId();
    options.stationName = settings.stationName();
    auto starting = sl().get<ScreenCommunicationService>().start(std::move(options));
    co_await std::move(starting); // whether discovery and the listener started is not looked at
}

} // namespace kds
