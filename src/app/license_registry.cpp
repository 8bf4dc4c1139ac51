/*
 * Stores callbacks rather than licence texts and calls them on each read, joining their results
 * into one flat list that the caller owns.
 */
#include "app/license_registry.h"

#include <QFile>

#include "core/errors.h"

namespace kds {

void LicenseRegistry::addSource(Source source) { _sources.push_back(std::move(source)); }

std::vector<LicenseEntry> LicenseRegistry::entries() const {
    std::vector<LicenseEntry> all;
    // A source must not call addSource: growing _sources here would invalidate the loop's
    // iterators.
    for (const auto& source : _sources) {
        auto entries = source();
        for (auto& entry : entries) all.push_back(std::move(entry));
    }
    return all;
}

LicenseRegistry& licenseRegistry() {
    // Never deleted, so destructors of other statics can still use it at exit.
    static LicenseRegistry* registry = new LicenseRegistry(); // lives until the process ends
    return *registry;
}

std::vector<LicenseEntry> latoLicenseEntries() {
    QFile file(QString::fromLatin1(kLatoLicenseAsset));
    if (!file.open(QIODevice::ReadOnly)) {
        throw StateError(std::string("Licence text cannot be read: ") + kLatoLicenseAsset);
    }
    const QByteArray text = file.readAll();
    // The explicit size keeps any zero bytes in the text.
    return {LicenseEntry{{"Lato"}, std::string(text.constData(), static_cast<std::size_t>(text.size()))}};
}

} // namespace kds
