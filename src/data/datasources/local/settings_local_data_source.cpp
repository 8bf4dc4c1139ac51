#include "data/datasources/local/settings_local_data_source.h"

#include "core/log.h"
#include "core/utils/text_normalize.h"
#include "data/migrations/settings_migration.h"

namespace kds {

namespace {
constexpr const char* kSettingsKey = "settings";
constexpr const char* kPairingSecretKey = "update_pairing_secret";
} // namespace

KDSSettings SettingsLocalDataSource::getSettings() {
    if (!_cached) _cached = _load();
    return *_cached;
}

KDSSettings SettingsLocalDataSource::_load() {
    try {
        const auto stored = _db.getSettings();
        if (!stored) return KDSSettings::defaults();
        return KDSSettings::fromJson(migrateLegacyScreenComm(*stored));
    } catch (const std::exception& error) {
        // A damaged record must not give the station a new identity: keep the
        // stored device id when the raw text still shows it. The stored text
        // stays as it is until the next save replaces it.
        auto settings = KDSSettings::defaults();
        const auto raw = _db.getSettingValue(kSettingsKey);
        const auto deviceId = raw ? recoverDeviceId(*raw) : std::nullopt;
        if (deviceId) settings = settings.copyWith([&](KDSSettings::Fields& f) { f.deviceId = *deviceId; });
        logError(std::string("SettingsLocalDataSource: stored settings unreadable, using defaults") +
                 (deviceId ? " with the stored device id: " : ": ") + error.what());
        return settings;
    }
}

Task<> SettingsLocalDataSource::saveSettings(KDSSettings settings) {
    _cached = settings;
    co_await _db.saveSettings(settings.toJson());
}

void SettingsLocalDataSource::cacheSettings(KDSSettings settings) { _cached = std::move(settings); }

bool SettingsLocalDataSource::hasSettings() const {
    try {
        return _db.getSettings().has_value();
    } catch (const std::exception& error) {
        // Something is stored; writing defaults over it would lose it.
        logError(std::string("SettingsLocalDataSource: stored settings unreadable: ") + error.what());
        return true;
    }
}

std::optional<std::string> SettingsLocalDataSource::getUpdatePairingSecret() {
    if (!_pairingSecretLoaded) {
        const auto stored = _db.getSettingValue(kPairingSecretKey);
        const auto trimmed = stored ? std::string(trimText(*stored)) : std::string();
        _pairingSecret = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
        _pairingSecretLoaded = true;
    }
    return _pairingSecret;
}

Task<> SettingsLocalDataSource::clearUpdatePairingSecret() {
    cacheUpdatePairingSecret();
    co_await _db.deleteSettingValue(kPairingSecretKey);
}

void SettingsLocalDataSource::cacheUpdatePairingSecret() {
    _pairingSecret.reset();
    _pairingSecretLoaded = true;
}

} // namespace kds
