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

} // namespace kds
