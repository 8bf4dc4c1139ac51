#pragma once
// This station's own role in the kitchen. Stored in the settings record under
// "stationType"; nothing branches on it.
//
// Stored names: kitchen -> "kitchen", prep -> "prep", expo -> "expo",
// bar -> "bar". Text form: "StationType.<value>".
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kds {

enum class StationType { kitchen, prep, expo, bar };

// Every value in declaration order.
inline constexpr std::array<StationType, 4> kStationTypes{
    StationType::kitchen, StationType::prep, StationType::expo, StationType::bar};

inline std::string_view toJsonName(StationType value) {
    switch (value) {
    case StationType::kitchen: return "kitchen";
    case StationType::prep: return "prep";
    case StationType::expo: return "expo";
    case StationType::bar: return "bar";
    }
    return "kitchen";
}

// None when the text is not one of the stored names (case counts).
inline std::optional<StationType> stationTypeFromJsonName(std::string_view name) {
    for (StationType value : kStationTypes) {
        if (toJsonName(value) == name) return value;
    }
    return std::nullopt;
}

inline std::string toDisplayString(StationType value) {
    // The stored names equal the value names.
    return "StationType." + std::string(toJsonName(value));
}

} // namespace kds
