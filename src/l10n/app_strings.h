#pragma once
// The process-wide interface text lookup over every string area. Lookups never
// fail: an unknown language or key gives the fallback, a missing parameter
// leaves its placeholder (see translation_table.h for the rules).
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kds {

class TranslationTable;

class AppStrings {
public:
    // The text of key in languageCode, else fallback; params (a JSON object)
    // fill the "{word}" placeholders.
    static std::string lookup(std::string_view languageCode, std::string_view key, std::string_view fallback,
                              const nlohmann::ordered_json& params = nlohmann::ordered_json());

    // lookup in currentLanguage without parameters, for code that has no
    // language scope at hand.
    static std::string tr(std::string_view key, std::string_view fallback);

    // The language the application root last put into its scope; "en" until set.
    static const std::string& currentLanguage();
    static void setCurrentLanguage(std::string languageCode);

private:
    static const TranslationTable& _table();
    static std::string& _currentLanguage();
};

} // namespace kds
