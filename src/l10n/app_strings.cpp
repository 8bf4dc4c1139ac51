/*
 * Keeps one translation table and one current language for the whole process, both created on
 * first use. lookup takes the language from its caller, while tr passes the current one and no
 * parameters.
 */
#include "l10n/app_strings.h"

#include "l10n/app_languages.h"
#include "l10n/strings/all_string_areas.h"
#include "l10n/translation_table.h"

namespace kds {

const TranslationTable& AppStrings::_table() {
    static const TranslationTable table(&allStringAreas);
    return table;
}

std::string& AppStrings::_currentLanguage() {
    static std::string language(defaultAppLanguage);
    return language;
}

std::string AppStrings::lookup(std::string_view languageCode, std::string_view key, std::string_view fallback,
                               const nlohmann::ordered_json& params) {
    return _table().lookup(languageCode, key, fallback, params);
}

std::string AppStrings::tr(std::string_view key, std::string_view fallback) {
    return lookup(_currentLanguage(), key, fallback);
}

const std::string& AppStrings::currentLanguage() {
    // The reference is to the shared string itself, so a later setCurrentLanguage shows through
    // it.
    return _currentLanguage();
}

void AppStrings::setCurrentLanguage(std::string languageCode) {
    // The code is stored unchecked; with an unsupported one, tr gives its fallback.
    _currentLanguage() = std::move(languageCode);
}

} // namespace kds
