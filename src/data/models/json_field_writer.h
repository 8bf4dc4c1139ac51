#pragma once
// Writing helpers shared by the order, item and modifier JSON forms: an absent
// optional is written as null, dates as KdsDateTime::toIsoString text.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/utils/kds_date_time.h"

namespace kds {

inline nlohmann::ordered_json optionalToJson(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

inline nlohmann::ordered_json optionalToJson(const std::optional<std::int64_t>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

inline nlohmann::ordered_json optionalToJson(const std::optional<KdsDateTime>& value) {
    return value ? nlohmann::ordered_json(value->toIsoString()) : nlohmann::ordered_json(nullptr);
}

} // namespace kds
