/*
 * Turns a received JSON value into a language pair or none, checking its shape first, then each
 * code, then that the two differ.
 */
#include "l10n/app_language_settings.h"

#include "l10n/app_languages.h"

namespace kds {

std::optional<AppLanguageSettings> AppLanguageSettings::fromPayload(const nlohmann::ordered_json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    auto first = value.find("first");
    auto second = value.find("second");
    if (first == value.end() || second == value.end()) {
        return std::nullopt;
    }
    // Must come before get<std::string>(), which throws on an entry that is not text.
    if (!isSupportedAppLanguage(*first) || !isSupportedAppLanguage(*second) || *first == *second) {
        return std::nullopt;
    }
    return AppLanguageSettings(first->get<std::string>(), second->get<std::string>());
}

} // namespace kds
