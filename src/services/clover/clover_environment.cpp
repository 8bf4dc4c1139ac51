#include "services/clover/clover_environment.h"

#include <algorithm>
#include <cctype>

namespace kds {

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
