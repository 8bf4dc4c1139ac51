/*
 * Puts an abstract interface between callers and the local settings store. SettingsRepositoryImpl
 * passes each call straight to one SettingsLocalDataSource and keeps no copy, so what a read
 * returns after a cache or save is decided there. Start-up asks hasSettings() first and, when it
 * is false, saves what getSettings() returns as the first record.
 */
#pragma once
// The settings storage as the rest of the system sees it.
#include <optional>
#include <string>

#include "core/async/task.h"
#include "data/datasources/local/settings_local_data_source.h"
#include "data/models/kds_settings.h"

namespace kds {

class SettingsRepository {
public:
    virtual ~SettingsRepository() = default;
    virtual KDSSettings getSettings() = 0;
    virtual Task<> saveSettings(KDSSettings settings) = 0;
    virtual void cacheSettings(KDSSettings settings) = 0;
    virtual bool hasSettings() const = 0;
    virtual std::optional<std::string> getUpdatePairingSecret() = 0;
    virtual Task<> clearUpdatePairingSecret() = 0;
    virtual void cacheUpdatePairingSecret() = 0;
};

class SettingsRepositoryImpl final : public SettingsRepository {
public:
    explicit SettingsRepositoryImpl(SettingsLocalDataSource& source) : _source(source) {}
    KDSSettings getSettings() override { return _source.getSettings(); }
    // Hands back the source's own task, so the caller has to await it to learn of a failure.
    Task<> saveSettings(KDSSettings settings) override { return _source.saveSettings(std::move(settings)); }
    void cacheSettings(KDSSettings settings) override { _source.cacheSettings(std::move(settings)); }
    bool hasSettings() const override { return _source.hasSettings(); }
    std::optional<std::string> getUpdatePairingSecret() override { return _source.getUpdatePairingSecret(); }
    Task<> clearUpdatePairingSecret() override { return _source.clearUpdatePairingSecret(); }
    void cacheUpdatePairingSecret() override { _source.cacheUpdatePairingSecret(); }

private:
    // Not owned: the source must outlive this object.
    SettingsLocalDataSource& _source;
};

} // namespace kds
