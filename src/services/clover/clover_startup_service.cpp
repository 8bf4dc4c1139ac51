/*
 * Runs three injected steps, awaiting each before calling the next; all receive the settings, and
 * the printer step alone takes onPrinterName.
 */
#include "services/clover/clover_startup_service.h"

namespace kds {

Task<> CloverStartupService::start(KDSSettings settings, OnPrinterName onPrinterName) {
    auto engine = _engine(settings);
    co_await std::move(engine);
    auto printer = _printer(settings, std::move(onPrinterName));
    co_await std::move(printer);
    auto network = _network(settings);
    co_await std::move(network);
}

} // namespace kds
