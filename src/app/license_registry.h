#pragma once
// The licences of outside components the application ships, for an about or
// licences page. Sources are added once at start-up; each is run again every
// time the registry is read, so its text comes fresh from its packaged asset.
#include <functional>
#include <string>
#include <vector>

namespace kds {

struct LicenseEntry {
    std::vector<std::string> packages;
    std::string text;
};

class LicenseRegistry {
public:
    using Source = std::function<std::vector<LicenseEntry>()>;

    void addSource(Source source);
    // Every source's entries, in the order the sources were added. A source
    // that fails lets its error through.
    std::vector<LicenseEntry> entries() const;

private:
    std::vector<Source> _sources;
};

// The registry of the process.
LicenseRegistry& licenseRegistry();

// The packaged licence of the Lato font faces.
inline constexpr const char* kLatoLicenseAsset = ":/licenses/Lato-OFL.txt";
// One entry for "Lato", its text read from the asset at each call. Fails with
// a StateError when the asset cannot be read.
std::vector<LicenseEntry> latoLicenseEntries();

} // namespace kds
