#pragma once
// The six interface languages. Their order is the order of the merged text
// table and of the locales the application declares.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kds {

inline constexpr std::array<std::string_view, 6> supportedAppLanguages{"en", "fr", "es", "pt", "ja", "zh"};

// The language shown when none is chosen or the chosen one is unknown.
inline constexpr std::string_view defaultAppLanguage = "en";

// True only for one of the six codes exactly: "EN", "en-US" and " en" are not.
bool isSupportedAppLanguage(std::string_view code);
bool isSupportedAppLanguage(const char* code);
bool isSupportedAppLanguage(const std::string& code);
bool isSupportedAppLanguage(const std::optional<std::string>& code);
// Any stored or received value: true only when it is text and one of the six.
bool isSupportedAppLanguage(const nlohmann::ordered_json& value);

} // namespace kds
