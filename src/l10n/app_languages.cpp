/*
 * Reduces each accepted form of a language code to one exact, case-sensitive search of the
 * supported list. Null pointers, empty optionals and JSON values that are not text give false
 * before a view is made.
 */
#include "l10n/app_languages.h"

#include <algorithm>

namespace kds {

bool isSupportedAppLanguage(std::string_view code) {
    return std::find(supportedAppLanguages.begin(), supportedAppLanguages.end(), code) !=
           supportedAppLanguages.end();
}

bool isSupportedAppLanguage(const char* code) {
    return code != nullptr && isSupportedAppLanguage(std::string_view(code));
}

bool isSupportedAppLanguage(const std::string& code) {
    return isSupportedAppLanguage(std::string_view(code));
}

bool isSupportedAppLanguage(const std::optional<std::string>& code) {
    return code.has_value() && isSupportedAppLanguage(std::string_view(*code));
}

bool isSupportedAppLanguage(const nlohmann::ordered_json& value) {
    // get_ref throws on a value of another type, so the type test has to come first.
    return value.is_string() && isSupportedAppLanguage(value.get_ref<const std::string&>());
}

} // namespace kds

