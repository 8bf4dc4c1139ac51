#include "services/clover/clover_startup_service.h"

#include <filesystem>

#include "core/time/clock.h"
#include "data/datasources/network/star_printer_server.h"
#include "di/service_locator.h"
#include "services/clover/clover_link_identity.h"
#include "services/clover/clover_print_job_handler.h"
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
    (void)settings;      // the search responder takes the device id from it
    (void)onPrinterName; // used by the pairing link
    auto& identity = sl().get<CloverLinkIdentity>();
    const auto captures = identity.directory().parent_path() / "print-captures";
    std::filesystem::create_directories(captures);

    auto& engine = sl().get<OrderService>();
    auto jobHandler = std::make_shared<CloverPrintJobHandler>(
        [&engine](Order order) { return engine._handleDurableNewOrder(std::move(order)); }, sl().get<Clock>());
    auto printer = std::make_unique<StarPrinterServer>(
        StarPrinterServer::captureFileWriter(QString::fromStdString(captures.string())), nullptr,
        [jobHandler](QByteArray job) { return jobHandler->handlePrintedTicket(std::move(job)); });
    auto starting = printer->start();
    co_await std::move(starting);
    sl().registerSingleton(std::move(printer));
}

} // namespace kds
