// The QML face of SettingsProvider: the record as a map, and the request*()
// invokables that start a change without waiting for its write.
#include <QStringList>

#include "core/log.h"
#include "providers/settings_provider.h"

namespace kds {

namespace {

// Picks the first matching kind in order: null, boolean, integer, other number, string. Whatever
// is left is read as a list of strings.
QVariant toVariant(const nlohmann::ordered_json& value) {
    if (value.is_null()) return QVariant();
    if (value.is_boolean()) return value.get<bool>();
    // is_number() is true for integers as well, so this test must come first; after it, 5 would
    // reach QML as the double 5.0.
    if (value.is_number_integer()) return QVariant::fromValue<qint64>(value.get<std::int64_t>());
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    QStringList list;
    // An element that is not a string makes get() throw, which ends the whole conversion rather
    // than leaving a gap in the list.
    for (const auto& element : value) list.append(QString::fromStdString(element.get<std::string>()));
    return list;
}

// Starts a change whose failure nobody waits for.
void start(Task<> change, const char* what) { startDetached(std::move(change), std::string("SettingsProvider: ") + what); }

// The enumeration value of a stored name from QML; logs and gives none for an
// unknown one.
template <typename E>
std::optional<E> fromQml(const QString& name, std::optional<E> (*parse)(std::string_view), const char* what) {
    const std::string text = name.toStdString();
    auto value = parse(text);
    if (!value) logError(std::string("SettingsProvider: unknown ") + what + " " + text);
    return value;
}

// Null, undefined and empty text from QML all mean "no station" and give nullopt. Anything else is
// taken as its text, so the number 12 becomes "12".
std::optional<std::string> targetFromQml(const QVariant& stationId) {
    if (stationId.isNull() || !stationId.isValid()) return std::nullopt;
    const std::string text = stationId.toString().toStdString();
    if (text.empty()) return std::nullopt;
    return text;
}

// Reads one key so that "not given" stays distinct from a given false or 0: a missing key or a
// null value gives nullopt, while {"warning": 0} gives 0.
template <typename T>
std::optional<T> optionalFrom(const QVariantMap& map, const char* key) {
    const auto it = map.constFind(QString::fromLatin1(key));
    if (it == map.constEnd() || it->isNull() || !it->isValid()) return std::nullopt;
    // value<T>() converts, so a QML number held as the double 600.0 arrives as the qint64 600.
    return it->value<T>();
}

} // namespace

// Builds a new map from the settings' JSON on every call, so the caller gets a snapshot that later
// changes do not touch. QVariantMap sorts by key, so the JSON's own order is lost.
QVariantMap SettingsProvider::qmlSettings() const {
    QVariantMap map;
    const nlohmann::ordered_json json = _settings.toJson();
    for (auto it = json.begin(); it != json.end(); ++it) {
        // One key has a different name in QML: boardDisplayMode is handed out as displayMode. The
        // others keep their JSON name, so renaming a JSON key also renames what QML reads.
        map.insert(it.key() == "boardDisplayMode" ? QStringLiteral("displayMode") : QString::fromStdString(it.key()),
                   toVariant(it.value()));
    }
    return map;
}

QString SettingsProvider::qmlPosStatus() const {
    switch (_posStatus) {
    case PosStatus::online: return QStringLiteral("online");
    case PosStatus::offline: return QStringLiteral("offline");
    // Leaves the switch for the return below, which also answers for a value outside the
    // enumeration. Without a default label the compiler can warn when an enumerator is added.
    case PosStatus::notSet: break;
    }
    return QStringLiteral("notSet");
}

// The setter makes the task and start() detaches it, so QML gets no result back. The label carries
// the setter's name, to tell the detached changes apart.
void SettingsProvider::requestResetToDefaults() { start(resetToDefaults(), "resetToDefaults"); }

// An unknown name ends in fromQml(): it is logged, no task is made and the current mode stays. The
// other requests that take an enumeration name work the same way, each with its own parser.
void SettingsProvider::requestScreenMode(const QString& mode) {
    if (auto value = fromQml<ScreenMode>(mode, screenModeFromJsonName, "screen mode")) {
        start(setScreenMode(*value), "setScreenMode");
    }
}

void SettingsProvider::requestDisplayMode(const QString& mode) {
    if (auto value = fromQml<DisplayMode>(mode, displayModeFromJsonName, "display mode")) {
        start(setDisplayMode(*value), "setDisplayMode");
    }
}

void SettingsProvider::requestTileArrangement(const QString& arrangement) {
    if (auto value = fromQml<TileArrangement>(arrangement, tileArrangementFromJsonName, "tile arrangement")) {
        start(setTileArrangement(*value), "setTileArrangement");
    }
}

void SettingsProvider::requestLaneSplitRatio(const QString& ratio) {
    if (auto value = fromQml<KdsLaneSplitRatio>(ratio, kdsLaneSplitRatioFromJsonName, "lane split ratio")) {
        start(setLaneSplitRatio(*value), "setLaneSplitRatio");
    }
}

void SettingsProvider::requestDisplaySize(const QString& size) {
    if (auto value = fromQml<KdsDisplaySize>(size, kdsDisplaySizeFromJsonName, "display size")) {
        start(setDisplaySize(*value), "setDisplaySize");
    }
}

void SettingsProvider::requestDarkMode(bool value) { start(setDarkMode(value), "setDarkMode"); }
void SettingsProvider::requestAutoScrollOnOrderUpdates(bool value) {
    start(setAutoScrollOnOrderUpdates(value), "setAutoScrollOnOrderUpdates");
}
void SettingsProvider::requestPrioritizeRecalledOrders(bool value) {
    start(setPrioritizeRecalledOrders(value), "setPrioritizeRecalledOrders");
}
void SettingsProvider::requestAutoRemoveCompletedTickets(bool value) {
    start(setAutoRemoveCompletedTickets(value), "setAutoRemoveCompletedTickets");
}
void SettingsProvider::requestKeepCompletedTicketsLiveTiming(bool value) {
    start(setKeepCompletedTicketsLiveTiming(value), "setKeepCompletedTicketsLiveTiming");
}
void SettingsProvider::requestShowAllItemNotesBlock(bool value) {
    start(setShowAllItemNotesBlock(value), "setShowAllItemNotesBlock");
}
// The number is passed on as given; no range is applied at this level.
void SettingsProvider::requestCustomerReadyMinutes(int minutes) {
    start(setCustomerReadyMinutes(minutes), "setCustomerReadyMinutes");
}
void SettingsProvider::requestCustomerWaitingMinutes(int minutes) {
    start(setCustomerWaitingMinutes(minutes), "setCustomerWaitingMinutes");
}

// Each threshold is optional: {"warning": 600} reaches the setter as warning 600 with inProgress
// and late as nullopt.
void SettingsProvider::requestTimingThresholds(const QVariantMap& thresholds) {
    start(setTimingThresholds({.inProgress = optionalFrom<qint64>(thresholds, "inProgress"),
                               .warning = optionalFrom<qint64>(thresholds, "warning"),
                               .late = optionalFrom<qint64>(thresholds, "late")}),
          "setTimingThresholds");
}

void SettingsProvider::requestSoundEnabled(bool value) { start(setSoundEnabled(value), "setSoundEnabled"); }
void SettingsProvider::requestVolume(double volume) { start(setVolume(volume), "setVolume"); }
void SettingsProvider::requestNewOrderSoundEnabled(bool value) {
    start(setNewOrderSoundEnabled(value), "setNewOrderSoundEnabled");
}
void SettingsProvider::requestWarningLateSoundEnabled(bool value) {
    start(setWarningLateSoundEnabled(value), "setWarningLateSoundEnabled");
}
void SettingsProvider::requestBumpSoundEnabled(bool value) { start(setBumpSoundEnabled(value), "setBumpSoundEnabled"); }

// Gathers the given keys into one PrinterSettings, so they go to the setter as a single change;
// keys QML left out stay nullopt. Designated initialisers must keep the order in which the struct
// declares its fields.
void SettingsProvider::requestPrinterSettings(const QVariantMap& printer) {
    PrinterSettings change{
        .enabled = optionalFrom<bool>(printer, "enabled"),
        .isNetwork = optionalFrom<bool>(printer, "isNetwork"),
        .autoPrintOnBump = optionalFrom<bool>(printer, "autoPrintOnBump"),
        .combineItemPrints = optionalFrom<bool>(printer, "combineItemPrints"),
        .printKitchenRemark = optionalFrom<bool>(printer, "printKitchenRemark"),
        .paperWidth = optionalFrom<qint64>(printer, "paperWidth"),
        .cutPaper = optionalFrom<bool>(printer, "cutPaper"),
        .chineseCodePage = optionalFrom<qint64>(printer, "chineseCodePage"),
    };
    // Read as a QString first, because the field holds a std::string and needs its own conversion.
    if (auto ip = optionalFrom<QString>(printer, "ip")) change.ip = ip->toStdString();
    if (auto mode = optionalFrom<QString>(printer, "chinesePrintMode")) {
        change.chinesePrintMode = fromQml<ChinesePrintMode>(*mode, chinesePrintModeFromJsonName, "Chinese print mode");
        // An unknown mode drops the whole request, including its valid fields. Going on would send
        // nullopt, which looks the same as a mode that was not given.
        if (!change.chinesePrintMode) return;
    }
    start(setPrinterSettings(std::move(change)), "setPrinterSettings");
}

void SettingsProvider::requestHeaderTapAction(const QString& action) {
    if (auto value = fromQml<HeaderTapAction>(action, headerTapActionFromJsonName, "header tap action")) {
        start(setHeaderTapAction(*value), "setHeaderTapAction");
    }
}

// The language goes on as plain text, with no lookup of known names as for the enumerations.
void SettingsProvider::requestAppLanguage(const QString& language) {
    start(setAppLanguage(language.toStdString()), "setAppLanguage");
}

void SettingsProvider::requestMultiSyncEnabled(bool value) { start(setMultiSyncEnabled(value), "setMultiSyncEnabled"); }
// Passing null, undefined or "" from QML hands the setter nullopt, that is, no target.
void SettingsProvider::requestMultiSyncTarget(const QVariant& stationId) {
    start(setMultiSyncTarget(targetFromQml(stationId)), "setMultiSyncTarget");
}
void SettingsProvider::requestSendToNextEnabled(bool value) {
    start(setSendToNextEnabled(value), "setSendToNextEnabled");
}
void SettingsProvider::requestSendToNextTarget(const QVariant& stationId) {
    start(setSendToNextTarget(targetFromQml(stationId)), "setSendToNextTarget");
}

} // namespace kds
