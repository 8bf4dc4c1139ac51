#pragma once
// The program's version as the runner gives it, set by the build from the
// project's version, the same values the settings page shows.
#include <string>

namespace kds::runner {

struct RunnerVersion {
    std::string version;      // "1.0.0"
    std::string buildNumber;  // "5"
    // The product version: version, "+", build number ("1.0.0+5").
    std::string productVersion() const { return version + "+" + buildNumber; }
};

RunnerVersion runnerVersion();

} // namespace kds::runner
