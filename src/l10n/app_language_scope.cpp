/*
 * Holds the current language code and resolves texts in it. A QML call enters through tr(), which
 * turns its parameter map into JSON and goes on to translate(); C++ callers can enter at
 * translate() directly. Both end in AppStrings::lookup with the code that of() picks, so an empty
 * code falls back to the default there and not in the setter.
 */
#include "l10n/app_language_scope.h"

#include <QMetaType>

#include <cmath>
#include <limits>

#include "l10n/app_languages.h"
#include "l10n/app_strings.h"

namespace kds {

namespace {

nlohmann::ordered_json valueFromVariant(const QVariant& value) {
    if (!value.isValid() || value.isNull()) {
        return nullptr;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        return value.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        // QML numbers arrive as doubles; a count of 5 must read "5", not "5.0".
        const double number = value.toDouble();
        // The bound becomes 2^63 as a double, so the strict comparison keeps the cast in range:
        // 5.0 becomes 5, while 2.5, 1e19, infinity and NaN stay doubles.
        if (std::isfinite(number) && std::trunc(number) == number &&
            std::fabs(number) < static_cast<double>(std::numeric_limits<long long>::max())) {
            return static_cast<long long>(number);
        }
        return number;
    }
    // Everything else goes in as text; a type Qt cannot convert to a string gives an empty one.
    default:
        return value.toString().toStdString();
    }
}

} // namespace

// The length is passed along, so the default code need not be null-terminated.
AppLanguageScope::AppLanguageScope(QObject* parent)
    : QObject(parent), _languageCode(QString::fromUtf8(defaultAppLanguage.data(),
                                                       static_cast<qsizetype>(defaultAppLanguage.size()))) {}

void AppLanguageScope::setLanguageCode(const QString& languageCode) {
    if (languageCode == _languageCode) {
        return;
    }
    _languageCode = languageCode;
    emit languageCodeChanged();
}

QString AppLanguageScope::of(const AppLanguageScope* scope) {
    if (scope == nullptr || scope->_languageCode.isEmpty()) {
        return QString::fromUtf8(defaultAppLanguage.data(), static_cast<qsizetype>(defaultAppLanguage.size()));
    }
    return scope->_languageCode;
}

std::string AppLanguageScope::translate(std::string_view key, std::string_view fallback,
                                        const nlohmann::ordered_json& params) const {
    return AppStrings::lookup(of(this).toStdString(), key, fallback, params);
}

QString AppLanguageScope::tr(const QString& key, const QString& fallback, const QVariantMap& params) const {
    return QString::fromStdString(
        translate(key.toStdString(), fallback.toStdString(), paramsFromVariantMap(params)));
}

nlohmann::ordered_json AppLanguageScope::paramsFromVariantMap(const QVariantMap& params) {
    // Starts as an object, so an empty map gives {} and not null.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        out[it.key().toStdString()] = valueFromVariant(it.value());
    }
    return out;
}

} // namespace kds
