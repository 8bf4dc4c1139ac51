/*
 * Holds the Clover profile the program is built with and derives from it the data folder's name
 * and the check of a message's identity. The constructor refuses bad values, so the other methods
 * rely on a known environment and a well-formed app id without testing them again.
 */
#include "services/clover/clover_environment.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/errors.h"

namespace kds {

namespace {
constexpr std::array<const char*, 4> kKnownEnvironments = {"sandbox", "production-na", "production-eu", "production-la"};

// Plain ASCII ranges keep the test free of the locale. Lower case is refused, so lowering an id in
// dataDirectoryName cannot make two ids share a folder.
bool isValidAppId(const std::string& appId) {
    return appId.size() == 13 && std::all_of(appId.begin(), appId.end(), [](unsigned char c) {
               return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}
} // namespace

CloverEnvironment::CloverEnvironment(std::string environment, std::string appId)
    : _environment(std::move(environment)), _appId(std::move(appId)) {
    // Reads the member, as the parameter was moved from above.
    if (std::find_if(kKnownEnvironments.begin(), kKnownEnvironments.end(),
                     [&](const char* known) { return _environment == known; }) == kKnownEnvironments.end()) {
        throw ArgumentError("Unknown Clover environment", "name", _environment);
    }
    if (!isValidAppId(_appId)) throw ArgumentError("A valid app ID for this environment is required", "appId", _appId);
}

// A message that lacks either field does not match.
bool CloverEnvironment::matchesIdentity(const std::map<std::string, std::string>& fields) const {
    const auto appId = fields.find("appId");
    const auto environment = fields.find("environment");
    return appId != fields.end() && environment != fields.end() && appId->second == _appId &&
           environment->second == _environment;
}

const CloverEnvironment& CloverEnvironment::current() {
    static const CloverEnvironment profile("production-na", "QM7B2RW9KT3PD");
    return profile;
}

std::string CloverEnvironment::dataDirectoryName() const {
    std::string environment = _environment;
    std::replace(environment.begin(), environment.end(), '-', '_');
    std::string appId = _appId;
    std::transform(appId.begin(), appId.end(), appId.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return "velkokds_clover_" + environment + "_" + appId;
}

} // namespace kds
