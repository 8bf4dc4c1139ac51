#pragma once
// The version and build number this program was built with (set by the
// build: the project's version and the KDS_BUILD_NUMBER cache value).
#include <string>

namespace kds {

struct AppBuildInfo {
    std::string version;
    std::string buildNumber;
};

AppBuildInfo appBuildInfo();

} // namespace kds
