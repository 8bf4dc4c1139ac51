#include "data/datasources/local/settings_local_data_source.h"

#include <algorithm>
#include <ctime>

#include "core/log.h"
#include "data/datasources/local/box/box_file.h"
#include "core/utils/bounded_json.h"
#include "core/utils/text_normalize.h"
#include "data/migrations/settings_migration.h"

namespace kds {

namespace {
constexpr const char* kSettingsKey = "settings";
constexpr const char* kPairingSecretKey = "update_pairing_secret";

// "20261215T221500Z": a file-name-safe UTC time.
std::string compactUtcTime(const KdsDateTime& time) {
    const std::time_t seconds = static_cast<std::time_t>(time.millisSinceEpoch() / 1000);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

// Creates `path` readable by the owner only (never replacing a file) and
// forces it to the disk.
void writeOwnerOnlyFile(const std::filesystem::path& path, const std::string& text) {
    auto file = box::FileHandle::open(path, box::FileHandle::Mode::CreateOwnerOnly);
    file.writeAll(text);
    file.sync();
    box::syncFolder(path.parent_path());
}
} // namespace

KDSSettings SettingsLocalDataSource::getSettings() {
    if (!_cached) _cached = _load();
    return *_cached;
}

KDSSettings SettingsLocalDataSource::_load() {
    std::string problem;
    try {
        const auto stored = _db.getSettings();
        if (!stored) return _lostRecord();
        return KDSSettings::fromJson(migrateLegacyScreenComm(*stored));
    } catch (const std::exception& error) {
        problem = error.what();
    }
    // A damaged record: keep what still reads, and a copy of the stored text,
    // since the next save replaces it for good.
    const auto raw = _db.getSettingValue(kSettingsKey).value_or(std::string());
    _keepDamagedCopy(raw);
    std::vector<std::string> fellBack;
    auto settings = _readDamaged(raw, fellBack);
    std::string fields;
    for (const auto& key : fellBack) fields += (fields.empty() ? "" : ", ") + key;
    logError("SettingsLocalDataSource: stored settings damaged (" + problem + "); defaults taken for: " +
             (fields.empty() ? std::string("(none)") : fields));
    return settings;
}

KDSSettings SettingsLocalDataSource::_readDamaged(const std::string& raw, std::vector<std::string>& fellBack) {
    auto json = parseBoundedJson<HiveDatabase::Json>(raw);
    if (json.is_discarded() || !json.is_object()) {
        // Nothing reads field by field; the device id may still show in the text.
        auto settings = KDSSettings::defaults();
        if (const auto deviceId = _rescueDeviceId(raw)) {
            settings = settings.copyWith([&](KDSSettings::Fields& f) { f.deviceId = *deviceId; });
        } else {
            fellBack.emplace_back("deviceId");
        }
        fellBack.emplace_back("(every other field)");
        return settings;
    }
    // The legacy keys the migration reads must be text; others are dropped.
    for (const char* legacy : {"screenCommMode", "targetScreenId"}) {
        const auto it = json.find(legacy);
        if (it != json.end() && !it->is_null() && !it->is_string()) {
            json.erase(it);
            fellBack.emplace_back(legacy);
        }
    }
    auto settings = KDSSettings::fromJsonKeepingReadable(migrateLegacyScreenComm(json), fellBack);
    if (trimText(settings.deviceId()).empty()) {
        // Without an id the station would have none at all; the link identity
        // follows a new one at start.
        const auto rescued = _rescueDeviceId(raw);
        settings = settings.copyWith(
            [&](KDSSettings::Fields& f) { f.deviceId = rescued.value_or(KDSSettings::newDeviceId()); });
        if (std::find(fellBack.begin(), fellBack.end(), "deviceId") == fellBack.end()) fellBack.emplace_back("deviceId");
    }
    return settings;
}

KDSSettings SettingsLocalDataSource::_lostRecord() {
    const std::string& skipped = _db.box(kSettingsBox).skippedAtOpen();
    const auto deviceId = _rescueDeviceId(skipped);
    // Nothing stored and nothing lost: the first start.
    if (skipped.empty() && !deviceId) return KDSSettings::defaults();
    if (!skipped.empty()) _keepDamagedCopy(skipped);
    logError(std::string("SettingsLocalDataSource: no stored settings record") +
             (skipped.empty() ? "" : " (the settings file was damaged)") + "; defaults taken, " +
             (deviceId ? "the device id rescued" : "a new device id"));
    auto settings = KDSSettings::defaults();
    if (deviceId) settings = settings.copyWith([&](KDSSettings::Fields& f) { f.deviceId = *deviceId; });
    return settings;
}

std::optional<std::string> SettingsLocalDataSource::_rescueDeviceId(const std::string& raw) const {
    // The damaged record's own text, then the bytes the open of the file
    // skipped (older copies of the record), then the link identity, which is
    // made for the device id.
    if (auto id = recoverDeviceId(raw)) return id;
    if (auto id = recoverDeviceId(_db.box(kSettingsBox).skippedAtOpen())) return id;
    try {
        const auto path = _db.home() / "clover-link" / "identity.json";
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
        const auto text = box::FileHandle::open(path, box::FileHandle::Mode::Read).readAll();
        const auto json = parseBoundedJson<HiveDatabase::Json>(text);
        if (json.is_discarded() || !json.is_object()) return std::nullopt;
        const auto it = json.find("screenId");
        if (it == json.end() || !it->is_string()) return std::nullopt;
        return recoverDeviceId(HiveDatabase::Json{{"deviceId", *it}}.dump());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void SettingsLocalDataSource::_keepDamagedCopy(const std::string& raw) {
    const auto path = _db.home() / ("settings.damaged-" + compactUtcTime(_db.clock().now()) + ".json");
    try {
        writeOwnerOnlyFile(path, raw);
        logError("SettingsLocalDataSource: kept a copy of the damaged settings in " + path.string());
        _pruneDamagedCopies(path);
    } catch (const std::exception& error) {
        logError(std::string("SettingsLocalDataSource: could not keep a copy of the damaged settings: ") + error.what());
    }
}

void SettingsLocalDataSource::_pruneDamagedCopies(const std::filesystem::path& kept) {
    // The newest few, as for the boxes' damaged files: the one just made, and
    // the others by the time in their names (a clock set back may name the
    // new one older, so it is never among those pruned).
    const std::string prefix = "settings.damaged-";
    std::vector<std::filesystem::path> others;
    std::error_code error;
    for (std::filesystem::directory_iterator it(_db.home(), error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) == 0 && it->path().extension() == ".json" && it->path() != kept)
            others.push_back(it->path());
    }
    std::sort(others.begin(), others.end());
    const std::size_t keepOthers = box::kDamagedCopiesKept - 1;
    for (std::size_t i = 0; i + keepOthers < others.size(); ++i) std::filesystem::remove(others[i], error);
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
