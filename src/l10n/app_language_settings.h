#pragma once
// The restaurant's pair of business languages as the point of sale reports
// them: two different interface language codes. Immutable; equal when both
// codes are equal in the same order.
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace kds {

class AppLanguageSettings {
public:
    AppLanguageSettings(std::string first, std::string second)
        : _first(std::move(first)), _second(std::move(second)) {}

    const std::string& first() const { return _first; }
    const std::string& second() const { return _second; }

    bool operator==(const AppLanguageSettings&) const = default;

    // The pair from a received value: a map whose "first" and "second" are two
    // different supported language codes; anything else (not a map, a missing
    // or non-text entry, an unknown code, two equal codes) gives none.
    static std::optional<AppLanguageSettings> fromPayload(const nlohmann::ordered_json& value);

    // "AppLanguageSettings(en, zh)"
    std::string toString() const { return "AppLanguageSettings(" + _first + ", " + _second + ")"; }

private:
    std::string _first;
    std::string _second;
};

} // namespace kds
