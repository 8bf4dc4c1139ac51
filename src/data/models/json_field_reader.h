#pragma once
// Key-by-key reading of the order, item and modifier JSON objects. Every
// failure throws kds::FormatError whose message starts with the record's
// context ("Invalid order JSON: missing \"type\"").
//
// A key that is missing or holds null counts as absent everywhere. Whole
// numbers accept any JSON number and keep its integer part (truncated toward
// zero); a value outside the int64 range, or not finite, fails the read.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/utils/kds_date_time.h"

namespace kds {

class JsonFieldReader {
public:
    // context: "Invalid order JSON" and the like. Fails unless json is an object.
    JsonFieldReader(const nlohmann::ordered_json& json, std::string_view context);

    // The value under key, or nullptr when the key is missing or null.
    const nlohmann::ordered_json* find(std::string_view key) const;

    std::string requiredString(std::string_view key) const;
    std::optional<std::string> optionalString(std::string_view key) const;
    // The first of the keys that is present and not null, read as optional text.
    std::optional<std::string> optionalStringAlias(std::initializer_list<std::string_view> keys) const;
    bool flag(std::string_view key, bool fallback) const;
    bool flagAlias(std::initializer_list<std::string_view> keys, bool fallback) const;
    std::int64_t requiredInt(std::string_view key) const;
    std::optional<std::int64_t> optionalInt(std::string_view key) const;
    KdsDateTime requiredDate(std::string_view key) const;
    std::optional<KdsDateTime> optionalDate(std::string_view key) const;
    // The text under key, required or not; the caller maps it to an enum.
    std::optional<std::string> enumName(std::string_view key, bool required) const;
    std::map<std::string, std::int64_t> intMap(std::string_view key) const;
    // An array whose elements are all objects; nullptr when absent.
    const nlohmann::ordered_json* objectArray(std::string_view key, bool required) const;

    [[noreturn]] void fail(const std::string& what) const;

private:
    const nlohmann::ordered_json& _json;
    std::string _context;
};

// A JSON number truncated toward zero, or none when it is not a number or does
// not fit in int64.
std::optional<std::int64_t> truncateJsonNumber(const nlohmann::ordered_json& value);

} // namespace kds
