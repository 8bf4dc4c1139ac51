#pragma once
// Reads, migrates, caches and writes the one stored settings record and the
// stored update pairing secret. The cached record is the current one for every
// reader outside the settings state; reads answer from memory.
#include <optional>
#include <string>
#include <vector>

#include "core/async/task.h"
#include "data/datasources/local/hive_database.h"
#include "data/models/kds_settings.h"

namespace kds {

class SettingsLocalDataSource {
public:
    explicit SettingsLocalDataSource(HiveDatabase& db) : _db(db) {}

    // The cached record; the first call loads (and migrates) the stored one, or
    // makes a defaults record when nothing is stored.
    KDSSettings getSettings();
    Task<> saveSettings(KDSSettings settings);
    void cacheSettings(KDSSettings settings);
    // Whether the store holds a settings text under "settings"; asks the store.
    bool hasSettings() const;

    std::optional<std::string> getUpdatePairingSecret();
    Task<> clearUpdatePairingSecret();
    void cacheUpdatePairingSecret();

private:
    KDSSettings _load();
    KDSSettings _readDamaged(const std::string& raw, std::vector<std::string>& fellBack);
    void _keepDamagedCopy(const std::string& raw);
    // Deletes all but the newest few damaged copies, never `kept`.
    void _pruneDamagedCopies(const std::filesystem::path& kept);
    // No record stored: defaults, but after damage to the file a copy of what
    // was skipped and the device id wherever a copy of it still reads.
    KDSSettings _lostRecord();
    std::optional<std::string> _rescueDeviceId(const std::string& raw) const;

    HiveDatabase& _db;
    std::optional<KDSSettings> _cached;
    std::optional<std::string> _pairingSecret;
    bool _pairingSecretLoaded = false;
};

} // namespace kds
