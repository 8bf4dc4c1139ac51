#include "services/clover/clover_startup_service.h"

#include <filesystem>

#include "core/async/intake_activity.h"
#include "core/time/clock.h"
#include "core/log.h"
#include "core/utils/peer_log_gate.h"
#include "data/datasources/network/clover_network_address.h"
#include "data/datasources/network/star_discovery.h"
#include "data/datasources/network/star_printer_server.h"
#include "di/service_locator.h"
#include "services/clover/clover_link_identity.h"
#include "services/clover/clover_link_server.h"
#include "services/clover/clover_print_job_handler.h"
#include "services/clover/print_capture_retention.h"
#include "services/orders/order_service.h"

namespace kds {

Task<> CloverStartupService::start(KDSSettings settings, OnPrinterName onPrinterName) {
    auto engine = _engine(settings);
    co_await std::move(engine);
    auto printer = _printer(settings, std::move(onPrinterName));
    co_await std::move(printer);
    auto network = _network(settings);
    co_await std::move(network);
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

} // namespace kds
