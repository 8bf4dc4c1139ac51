#pragma once
// The build profile, fixed when the program is built: the Clover environment
// name and the application identifier. It names the per-profile data folder.
#include <map>
#include <string>

namespace kds {

class CloverEnvironment {
public:
    // Fails with an ArgumentError for an unknown environment name or an app id
    // that is not 13 upper-case letters or digits.
    CloverEnvironment(std::string environment, std::string appId);

    // The one profile of this build.
    static const CloverEnvironment& current();

    const std::string& environment() const { return _environment; }
    const std::string& appId() const { return _appId; }
    // "velkokds_clover_" + environment with "-" as "_" + "_" + appId in lower case.
    std::string dataDirectoryName() const;
    // Whether a message's "appId" and "environment" name this profile exactly.
    bool matchesIdentity(const std::map<std::string, std::string>& fields) const;

private:
    std::string _environment;
    std::string _appId;
};

} // namespace kds
