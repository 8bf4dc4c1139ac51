#pragma once
// Fills the service registry once at start-up and prepares what must exist
// before the application is shown: the opened store, a stored settings record
// (which fixes the device id) and the link identity. The sound player is
// prepared by the back end's start, after the first frame.
#include <filesystem>

#include "core/async/task.h"
#include "data/models/kds_settings.h"

namespace kds {

// `documents` is the user's documents folder; the data folder lies inside it.
Task<> initServiceLocator(std::filesystem::path documents);

// The station-network step of the start-up sequence.
Task<> startScreenCommunication(KDSSettings settings);

} // namespace kds
