#pragma once
// The build profile, fixed when the program is built: the Clover environment
// name and the application identifier. It names the per-profile data folder.
#include <string>

namespace kds {

class CloverEnvironment {
public:
    CloverEnvironment(std::string environment, std::string appId)
        : _environment(std::move(environment)), _appId(std::move(appId)) {}

    // The one profile of this build.
    static const CloverEnvironment& current();

    const std::string& environment() const { return _environment; }
    const std::string& appId() const { return _appId; }
    // "velkokds_clover_" + environment with "-" as "_" + "_" + appId in lower case.
    std::string dataDirectoryName() const;

private:
    std::string _environment;
    std::string _appId;
};

} // namespace kds
