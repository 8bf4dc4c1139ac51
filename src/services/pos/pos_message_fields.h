#pragma once
// Typed reads of the fields of received point-of-sale messages, and the log
// prefix and sender key, shared by the message service's files.
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/errors.h"

namespace kds::pos_fields {

// Typed reads of received values: null and absent are the same; any other
// kind than the one asked for throws FormatError naming the key.
using JsonValue = nlohmann::ordered_json;

inline const JsonValue* present(const JsonValue& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

inline std::optional<std::string> optionalText(const JsonValue& object, const char* key) {
    const auto* value = present(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) throw FormatError(std::string("\"") + key + "\" must be a text");
    return value->get<std::string>();
}

inline std::optional<std::int64_t> optionalInteger(const JsonValue& object, const char* key) {
    const auto* value = present(object, key);
    if (!value) return std::nullopt;
    if (!value->is_number_integer() ||
        (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
        throw FormatError(std::string("\"") + key + "\" must be an integer");
    }
    return value->get<std::int64_t>();
}

// The object itself, not a copy (an order's payload is large): valid while
// `object` lives unchanged; null when absent.
inline const JsonValue* optionalObject(const JsonValue& object, const char* key) {
    const auto* value = present(object, key);
    if (!value) return nullptr;
    if (!value->is_object()) throw FormatError(std::string("\"") + key + "\" must be an object");
    return value;
}

// The object, or an empty one when absent.
inline const JsonValue& objectOrEmpty(const JsonValue& object, const char* key) {
    static const JsonValue empty = JsonValue::object();
    const auto* value = optionalObject(object, key);
    return value ? *value : empty;
}

inline std::string requiredText(const JsonValue& object, const char* key) {
    auto value = optionalText(object, key);
    if (!value) throw FormatError(std::string("\"") + key + "\" is missing");
    return *value;
}

inline std::int64_t requiredInteger(const JsonValue& object, const char* key) {
    auto value = optionalInteger(object, key);
    if (!value) throw FormatError(std::string("\"") + key + "\" is missing");
    return *value;
}

inline constexpr std::string_view kLogPrefix = "POSCommunicationService: ";

// The sender's address the listener set, which keys the per-peer log gate.
inline std::string senderOf(const JsonValue& message) {
    const auto found = message.find("_clientAddress");
    return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace kds::pos_fields
