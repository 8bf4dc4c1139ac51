#pragma once
// Fills the service registry once at start-up and prepares what must exist
// before the application is shown: the opened store, a stored settings record
// (which fixes the device id) and the link identity. The sound player is
// prepared by the back end's start, after the first frame.
#include <filesystem>

#include "core/async/task.h"
#include "data/models/kds_settings.h"
#include "services/clover/clover_startup_service.h"

namespace kds {

// `documents` is the user's documents folder; the data folder lies inside it.
// Installs the registry lookups (below).
Task<> initServiceLocator(std::filesystem::path documents);

// Points what QML creates, which cannot be handed its services, at the
// registry, looked up at each use: the clock and scheduler of the lanes, the
// bars and the customer display (when registered), and the settings page's
// test sound (the registry's AudioService). The snapshot tools and the QML
// test fixtures call it after registering their clock.
void installRegistryLookups();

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

// The station-network step of the start-up sequence.
Task<> startScreenCommunication(KDSSettings settings);

} // namespace kds
