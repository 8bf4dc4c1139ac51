#pragma once
// settings_page_rules.h for QML, as the singleton SettingsRules of module
// Kds.Settings: the sections, the choice lists (maps of value, labelKey,
// labelFallback, captionKey, captionFallback, objectName), the layout
// threshold, the formatting and the screen-communication panel's derived
// values and target rows.
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace kds {

class SettingsRulesObject : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList sections READ sections CONSTANT)

public:
    explicit SettingsRulesObject(QObject* parent = nullptr) : QObject(parent) {}

    // Maps of id, labelKey, labelFallback, icon, panelKey.
    QVariantList sections() const;
    Q_INVOKABLE int selectedSectionIndex(const QString& id) const;
    Q_INVOKABLE bool usesTwoColumns(qreal windowWidth, qreal settingsMaxWidth) const;
    // "displayMode", "tileArrangement", "displaySize", "laneSplitRatio",
    // "headerTapAction", "chinesePrintMode", "chineseCharacterSet",
    // "chineseCodePage", "paperWidth", "appLanguage"; empty for any other name.
    Q_INVOKABLE QVariantList choices(const QString& list) const;
    Q_INVOKABLE QString nativeLanguageName(const QString& code) const;
    Q_INVOKABLE int chineseCharacterSetOf(qint64 codePage) const;
    Q_INVOKABLE QString volumePercent(qreal volume) const;
    // Map of minimum, maximum, step; empty for an unknown name.
    Q_INVOKABLE QVariantMap numericRange(const QString& name) const;

    // From the settings state (a SettingsProvider): multiSyncOn, showConflict.
    // QML passes the provider's `settings` as well, so that the binding runs
    // again on every settings notification; its value is not read.
    Q_INVOKABLE QVariantMap screenCommState(QObject* settingsProvider, const QVariant& settings = QVariant()) const;
    // The station list of the screens state (maps with deviceId, stationName,
    // ipAddress, isOnline) with selected and takenByOther added to each.
    Q_INVOKABLE QVariantList targetRows(const QVariantList& screens, const QString& selectedId,
                                        const QString& otherId) const;
};

} // namespace kds
