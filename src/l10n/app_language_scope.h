#pragma once
// The interface language for everything below the application root, and the
// text lookup in that language for QML.
//
// QML: bind through the `strings` property so the binding re-runs when the
// language changes (a call to an invokable alone records no dependency):
//     text: scope.strings.tr("kitchen.maxQuantity", "Max {max}", { max: count })
// C++: use translate(). Two string literals would pick QObject::tr instead of
// the lookup, so tr(const char*, const char*) is deleted to make that an error.
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kds {

class AppLanguageScope : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString languageCode READ languageCode WRITE setLanguageCode NOTIFY languageCodeChanged)
    Q_PROPERTY(kds::AppLanguageScope* strings READ strings NOTIFY languageCodeChanged)

public:
    explicit AppLanguageScope(QObject* parent = nullptr);

    QString languageCode() const { return _languageCode; }
    // Notifies only when the code changes.
    void setLanguageCode(const QString& languageCode);

    // This scope; exists so that QML bindings depend on the language.
    AppLanguageScope* strings() { return this; }

    // The text of key in this scope's language, else fallback; params fill the
    // "{word}" placeholders (whole-valued numbers print without a fraction).
    Q_INVOKABLE QString tr(const QString& key, const QString& fallback,
                           const QVariantMap& params = QVariantMap()) const;
    QString tr(const char* key, const char* fallback) const = delete;

    std::string translate(std::string_view key, std::string_view fallback,
                          const nlohmann::ordered_json& params = nlohmann::ordered_json()) const;

    // The language of the given scope; "en" when there is no scope or its code
    // is empty.
    static QString of(const AppLanguageScope* scope);

    // QML parameters as lookup parameters.
    static nlohmann::ordered_json paramsFromVariantMap(const QVariantMap& params);

signals:
    void languageCodeChanged();

private:
    QString _languageCode;
};

} // namespace kds
