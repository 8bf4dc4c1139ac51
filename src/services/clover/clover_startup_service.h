#pragma once
// Starts the back-end services once the interface is up, strictly in order:
// the order engine, the printer emulation, then the station network. A failing
// step ends start() with its error; the later steps do not run.
#include <functional>
#include <string>

#include "core/async/task.h"
#include "data/models/kds_settings.h"

namespace kds {

class CloverStartupService {
public:
    using OnPrinterName = std::function<Task<>(std::string name)>;
    using EngineStep = std::function<Task<>(KDSSettings)>;
    using PrinterStep = std::function<Task<>(KDSSettings, OnPrinterName)>;
    using NetworkStep = std::function<Task<>(KDSSettings)>;

    CloverStartupService(EngineStep engine, PrinterStep printer, NetworkStep network)
        : _engine(std::move(engine)), _printer(std::move(printer)), _network(std::move(network)) {}

    Task<> start(KDSSettings settings, OnPrinterName onPrinterName);

private:
    EngineStep _engine;
    PrinterStep _printer;
    NetworkStep _network;
};

// The printer step: the capture folder "print-captures" beside the link
// identity's folder (every capture written through PrintCaptureRetention,
// which bounds their disk use; old ones listed and pruned in slices once the
// printer listens, and hourly), then the Star
// printer emulation on ports 9100 and 9101, the printer search responder on
// UDP 22222 and the pairing link on TLS 34443, in that order, each registered
// in the service registry once it runs. A pairing's printer name goes to
// onPrinterName; failures inside the servers are logged as
// "Clover printer: ", "Clover discovery: " and "Clover connection: " lines.
Task<> startPrinterEmulation(KDSSettings settings, CloverStartupService::OnPrinterName onPrinterName);

} // namespace kds
