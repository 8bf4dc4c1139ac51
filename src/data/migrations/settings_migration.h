#pragma once
// Load-time upgrade of a stored settings object of any earlier shape, and the
// recovery of the device id from stored settings that cannot be read.
//
// The upgrade runs on every load, before the object is read as KDSSettings;
// its result reaches the store only with the next save, which writes the
// current keys and none of the legacy ones. An object written by the current
// writer comes out unchanged apart from the "screenCommMode" and
// "targetScreenId" keys, which are always removed.
//
// Legacy keys it understands:
//   "commPort" 9101 (the former command port), absent or null -> 34444
//   "screenCommMode" "prep_expo" | "send_to_next" | "multi_clear" with
//     "targetScreenId": the former single forwarding mode and its target,
//     turned into the per-mode enable flags and targets
//   "separateLanesByType" true -> "boardDisplayMode" "split"
//   "displayMode" "customer" -> "screenMode" "customer"
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kds {

// Returns an upgraded copy; `stored` is left unchanged. Throws
// kds::FormatError when `stored` is not an object or when a legacy
// "screenCommMode" or "targetScreenId" is neither text nor null.
nlohmann::ordered_json migrateLegacyScreenComm(const nlohmann::ordered_json& stored);

// The stored "deviceId" of settings text that cannot be read as a whole (not
// JSON, cut short, or rejected by the reader), so that a damaged record does
// not give the station a new identity. Reads it from the parsed object when
// the text is JSON; otherwise finds the "deviceId" key in the raw text and
// decodes the JSON string after it. None when no non-blank text is found.
std::optional<std::string> recoverDeviceId(std::string_view rawStoredText);

} // namespace kds
