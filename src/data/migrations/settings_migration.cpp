#include "data/migrations/settings_migration.h"

#include <cstdint>
#include <utility>

#include "core/errors.h"
#include "core/utils/bounded_json.h"

namespace kds {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t kCommPort = 34444;
constexpr double kLegacyCommPort = 9101;

bool isAbsentOrNull(const Json& settings, const char* key) {
    auto it = settings.find(key);
    return it == settings.end() || it->is_null();
}

// A legacy key that must hold text when it holds anything.
std::optional<std::string> legacyText(const Json& settings, const char* key) {
    auto it = settings.find(key);
    if (it == settings.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        throw FormatError("Settings migration: \"" + std::string(key) + "\" must be text or null, got " +
                          it->dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    return it->get<std::string>();
}

void migrateForwardingMode(Json& settings, const std::optional<std::string>& mode,
                           const std::optional<std::string>& target) {
    // Any of the per-mode keys means the record was written after the split
    // into per-mode switches; the legacy mode is then stale.
    if (settings.contains("prepExpoEnabled") || settings.contains("sendToNextEnabled") ||
        settings.contains("multiClearEnabled") || !mode) {
        return;
    }
    if (*mode == "prep_expo") {
        settings["prepExpoEnabled"] = true;
        if (target) settings["prepExpoTargetScreenId"] = *target;
    } else if (*mode == "send_to_next") {
        settings["sendToNextEnabled"] = true;
        if (target) settings["sendToNextTargetScreenId"] = *target;
    } else if (*mode == "multi_clear") {
        // Multi-clear talks to every station; a single target does not apply.
        settings["multiClearEnabled"] = true;
    }
}

bool isBlank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::optional<std::string> usableId(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    std::string id = value.get<std::string>();
    if (isBlank(id)) return std::nullopt;
    return id;
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The string value of a "deviceId" key starting at `keyStart` (the key's
// opening quote) in text that is not valid JSON as a whole.
std::optional<std::string> deviceIdAt(std::string_view text, std::size_t keyStart, std::size_t keyLength) {
    // Only a key directly after "{" or "," counts; the same letters inside a
    // text value would have escaped quotes.
    std::size_t before = keyStart;
    while (before > 0 && isJsonSpace(text[before - 1])) --before;
    if (before == 0 || (text[before - 1] != '{' && text[before - 1] != ',')) return std::nullopt;

    std::size_t pos = keyStart + keyLength;
    while (pos < text.size() && isJsonSpace(text[pos])) ++pos;
    if (pos >= text.size() || text[pos] != ':') return std::nullopt;
    ++pos;
    while (pos < text.size() && isJsonSpace(text[pos])) ++pos;
    if (pos >= text.size() || text[pos] != '"') return std::nullopt;

    const std::size_t valueStart = pos++;
    while (pos < text.size() && text[pos] != '"') {
        pos += text[pos] == '\\' ? 2 : 1;
    }
    if (pos >= text.size()) return std::nullopt;  // cut short inside the value
    // Let the JSON parser decode escapes and reject broken UTF-8.
    Json value = parseBoundedJson<Json>(text.substr(valueStart, pos + 1 - valueStart));
    if (value.is_discarded()) return std::nullopt;
    return usableId(value);
}

// The last upgrade step, on the object under upgrade, in place: folds the
// legacy "separateLanesByType" and "displayMode" keys into
// "boardDisplayMode" and "screenMode".
void _migrateLegacyDisplayMode(nlohmann::ordered_json& settings) {
    bool separateLanes = false;
    if (auto it = settings.find("separateLanesByType"); it != settings.end()) {
        separateLanes = it->is_boolean() && it->get<bool>();
        settings.erase(it);
    }
    if (auto it = settings.find("displayMode"); it != settings.end()) {
        const bool wasCustomer = it->is_string() && it->get_ref<const std::string&>() == "customer";
        settings.erase(it);
        if (wasCustomer && !settings.contains("screenMode")) settings["screenMode"] = "customer";
    }
    if (!settings.contains("boardDisplayMode")) settings["boardDisplayMode"] = separateLanes ? "split" : "classic";
}

} // namespace

nlohmann::ordered_json migrateLegacyScreenComm(const nlohmann::ordered_json& stored) {
    if (!stored.is_object()) throw FormatError("Settings migration: stored settings are not an object");
    Json settings = stored;

    if (auto it = settings.find("commPort"); it == settings.end() || it->is_null()) {
        settings["commPort"] = kCommPort;
    } else if (it->is_number() && it->get<double>() == kLegacyCommPort) {
        *it = kCommPort;
    }

    const std::optional<std::string> legacyMode = legacyText(settings, "screenCommMode");
    const std::optional<std::string> legacyTarget = legacyText(settings, "targetScreenId");
    migrateForwardingMode(settings, legacyMode, legacyTarget);
    settings.erase("screenCommMode");
    settings.erase("targetScreenId");

    // A key present with null stays: the reader gives it its default anyway.
    const std::pair<const char*, Json> added[] = {
        {"languageMode", "primary"},
        {"displaySize", "auto"},
        {"laneSplitRatio", "even"},
        {"prioritizeRecalledOrders", false},
        {"keepCompletedTicketsLiveTiming", false},
    };
    for (const auto& [key, value] : added) {
        if (!settings.contains(key)) settings[key] = value;
    }

    // Only a missing mode is filled in; a stored "raster" (or any other
    // stored choice) is the user's and stays.
    if (isAbsentOrNull(settings, "chinesePrintMode")) settings["chinesePrintMode"] = "kanji";
    if (!settings.contains("chineseCodePage")) settings["chineseCodePage"] = 30;

    _migrateLegacyDisplayMode(settings);
    return settings;
}

std::optional<std::string> recoverDeviceId(std::string_view rawStoredText) {
    Json parsed = parseBoundedJson<Json>(rawStoredText);
    if (!parsed.is_discarded()) {
        if (!parsed.is_object()) return std::nullopt;
        auto it = parsed.find("deviceId");
        if (it == parsed.end()) return std::nullopt;
        return usableId(*it);
    }

    constexpr std::string_view kKey = "\"deviceId\"";
    for (std::size_t at = rawStoredText.find(kKey); at != std::string_view::npos;
         at = rawStoredText.find(kKey, at + 1)) {
        if (auto id = deviceIdAt(rawStoredText, at, kKey.size())) return id;
    }
    return std::nullopt;
}

} // namespace kds
