/*
 * Carries the settings page rules over to QML: structs become QVariantMaps, vectors become
 * QVariantLists and std::string becomes QString, while ids and names arriving from QML are
 * converted the other way. The object has no state of its own, so the methods build their answers
 * from the arguments and the rule functions they forward to; screenCommState also reads the
 * SettingsProvider it is handed. The map keys spelled out here are the contract with QML, which
 * looks the fields up by these names at run time.
 */
#include "ui/screens/settings/settings_rules_object.h"

#include <optional>
#include <string>

#include "providers/settings_provider.h"
#include "ui/screens/settings/settings_page_rules.h"

namespace kds {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

QVariantList toVariantList(const std::vector<SettingsChoice>& choices) {
    QVariantList list;
    for (const auto& choice : choices) {
        list.append(QVariantMap{{"value", q(choice.value)},
                                {"labelKey", q(choice.labelKey)},
                                {"labelFallback", q(choice.labelFallback)},
                                {"captionKey", q(choice.captionKey)},
                                {"captionFallback", q(choice.captionFallback)},
                                {"objectName", q(choice.objectName)}});
    }
    return list;
}

// An empty id from QML stands for "no station chosen". It becomes nullopt, so the row rules see a
// missing choice and not an id that happens to be "".
std::optional<std::string> idOrNone(const QString& id) {
    if (id.isEmpty()) return std::nullopt;
    return id.toStdString();
}

} // namespace

QVariantList SettingsRulesObject::sections() const {
    QVariantList list;
    for (const auto& section : settingsSections()) {
        list.append(QVariantMap{{"id", q(section.id)},
                                {"labelKey", q(section.labelKey)},
                                {"labelFallback", q(section.labelFallback)},
                                {"icon", q(section.icon)},
                                {"panelKey", q(section.panelKey)}});
    }
    return list;
}

int SettingsRulesObject::selectedSectionIndex(const QString& id) const {
    // The kds:: prefix selects the free function. Inside the class the bare name finds this method
    // first, and the lookup ends there.
    return static_cast<int>(kds::selectedSectionIndex(id.toStdString()));
}

bool SettingsRulesObject::usesTwoColumns(qreal windowWidth, qreal settingsMaxWidth) const {
    return usesTwoColumnSettingsLayout(windowWidth, settingsMaxWidth);
}

QVariantList SettingsRulesObject::choices(const QString& list) const {
    // Names are compared exactly, case included: "paperWidth" gives its list, "PaperWidth" falls
    // through to the empty one.
    if (list == "displayMode") return toVariantList(displayModeChoices());
    if (list == "tileArrangement") return toVariantList(tileArrangementChoices());
    if (list == "displaySize") return toVariantList(displaySizeChoices());
    if (list == "laneSplitRatio") return toVariantList(laneSplitRatioChoices());
    if (list == "headerTapAction") return toVariantList(headerTapActionChoices());
    if (list == "chinesePrintMode") return toVariantList(chinesePrintModeChoices());
    if (list == "chineseCharacterSet") return toVariantList(chineseCharacterSetChoices());
    if (list == "chineseCodePage") return toVariantList(chineseCodePageChoices());
    if (list == "paperWidth") return toVariantList(paperWidthChoices());
    if (list == "appLanguage") return toVariantList(appLanguageChoices());
    return {};
}

// Without kds:: this call would find the method itself and recurse without end.
int SettingsRulesObject::chineseCharacterSetOf(qint64 codePage) const { return kds::chineseCharacterSetOf(codePage); }

QString SettingsRulesObject::nativeLanguageName(const QString& code) const {
    return q(kds::nativeLanguageName(code.toStdString()));
}

QString SettingsRulesObject::volumePercent(qreal volume) const { return q(formatVolumePercent(volume)); }

QVariantMap SettingsRulesObject::numericRange(const QString& name) const {
    const auto range = settingsNumericRange(name.toStdString());
    // With an empty map QML reads minimum, maximum and step as undefined, not as 0.
    if (!range) return {};
    return {{"minimum", range->minimum}, {"maximum", range->maximum}, {"step", range->step}};
}

QVariantMap SettingsRulesObject::screenCommState(QObject* settingsProvider, const QVariant&) const {
    // The cast gives null both for a null pointer and for an object of another type. In either
    // case both keys are still present as false, so a binding finds a bool under each.
    const auto* provider = qobject_cast<SettingsProvider*>(settingsProvider);
    if (!provider) return {{"multiSyncOn", false}, {"showConflict", false}};
    const KDSSettings& settings = provider->settings();
    return {{"multiSyncOn", isMultiSyncOn(settings)}, {"showConflict", showsTargetConflict(settings)}};
}

QVariantList SettingsRulesObject::targetRows(const QVariantList& screens, const QString& selectedId,
                                             const QString& otherId) const {
    const auto selected = idOrNone(selectedId);
    const auto other = idOrNone(otherId);
    QVariantList rows;
    for (const QVariant& entry : screens) {
        // The row is a copy, so the caller's list stays as it was. Keys other than the two
        // inserted below pass through, and the order and number of rows match the input.
        QVariantMap row = entry.toMap();
        const auto state = screenTargetRowOf(row.value("deviceId").toString().toStdString(), selected, other);
        row.insert("selected", state.selected);
        row.insert("takenByOther", state.takenByOther);
        rows.append(row);
    }
    return rows;
}

} // namespace kds
