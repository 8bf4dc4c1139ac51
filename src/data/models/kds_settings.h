#pragma once
// The station's whole configuration as one immutable value record.
//
// Stored form: one JSON object holding all 64 fields in declaration order,
// each under its field name except `displayMode`, stored as
// "boardDisplayMode". Text is written unchanged, text-or-none as text or null,
// integers as JSON integers, `volume` as a JSON number with a fraction, flags
// as true/false, enumerations by their stored names (settings_enums.h,
// station_type.h, order_enums.h), lists as arrays of text.
//
// Reading (fromJson): "deviceId" and "stationName" must be text. Every other
// key may be absent or null and then reads as its default. A present value of
// the wrong JSON type fails the read. Integers accept any JSON number and
// truncate toward zero (a number outside the 64-bit range fails). An unknown
// stored name of DisplayMode, TileArrangement or ScreenMode reads as that
// field's default; an unknown name of any other enumeration fails. Unknown
// keys are ignored. A failed read throws kds::FormatError and yields nothing.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/models/order_enums.h"
#include "data/models/settings_enums.h"
#include "data/models/station_type.h"

namespace kds {

class KDSSettings {
public:
    // Every field, in declaration order, with its default. `deviceId` has no
    // default here: KDSSettings::defaults() draws one.
    struct Fields {
        std::string deviceId;
        std::string stationName = "Kitchen";
        StationType stationType = StationType::kitchen;
        DisplayMode displayMode = DisplayMode::classic;
        TileArrangement tileArrangement = TileArrangement::inRows;
        KdsDisplaySize displaySize = KdsDisplaySize::automatic;
        bool isDarkMode = false;
        bool useItemColors = false;
        bool showBumpButton = true;
        bool autoHideCompleted = true;
        std::int64_t autoHideDelaySeconds = 5;
        bool mergeAddOnsIntoExisting = false;
        KdsLaneSplitRatio laneSplitRatio = KdsLaneSplitRatio::even;
        bool autoRemoveCompletedTickets = false;
        bool keepCompletedTicketsLiveTiming = false;
        bool autoScrollOnOrderUpdates = false;
        bool prioritizeRecalledOrders = false;
        bool showAllItemNotesBlock = false;
        LanguageMode languageMode = LanguageMode::primary;
        std::string appLanguage = "en";
        std::string firstLanguage = "en";
        std::string secondLanguage = "zh";
        ScreenMode screenMode = ScreenMode::kitchen;
        std::int64_t customerReadyMinutes = 10;
        std::int64_t customerWaitingMinutes = 60;
        std::int64_t inProgressThresholdMinutes = 2;
        std::int64_t warningThresholdMinutes = 10;
        std::int64_t lateThresholdMinutes = 15;
        std::string posHost;
        std::int64_t listenPort = 9100;
        std::int64_t commPort = 34444;
        std::string backendBaseUrl;
        std::string updateDeviceToken;
        bool soundEnabled = true;
        double volume = 0.7;
        bool newOrderSoundEnabled = true;
        bool warningLateSoundEnabled = true;
        bool bumpSoundEnabled = true;
        std::string newOrderSound = "chime";
        bool printerEnabled = false;
        bool printerIsNetwork = true;
        std::optional<std::string> printerIp;
        std::int64_t printerPort = 9100;
        std::optional<std::string> printerUsbId;
        ChinesePrintMode chinesePrintMode = ChinesePrintMode::kanji;
        std::int64_t chineseCodePage = 30;
        bool autoPrintOnBump = false;
        bool autoPrintOnNewOrder = false;
        bool combineItemPrints = true;
        bool printKitchenRemark = false;
        HeaderTapAction headerTapAction = HeaderTapAction::none;
        std::int64_t paperWidth = 80;
        bool cutPaperAfterPrint = true;
        ScreenCommMode screenCommMode = ScreenCommMode::disabled;
        std::optional<std::string> targetScreenId;
        bool prepExpoEnabled = false;
        bool sendToNextEnabled = false;
        bool multiClearEnabled = false;
        std::optional<std::string> prepExpoTargetScreenId;
        std::optional<std::string> sendToNextTargetScreenId;
        std::vector<std::string> stationFilters;
        std::vector<std::string> orderTypeFilters;
        std::vector<std::string> alertKeywords{"allergy", "allergen", "gluten", "nuts",
                                               "dairy",   "celiac",   "peanut", "shellfish"};
        std::vector<std::string> warningKeywords{"rush", "urgent", "vip", "asap", "priority", "important"};

        bool operator==(const Fields&) const = default;
    };

    explicit KDSSettings(Fields fields) : _fields(std::move(fields)) {}

    // A record with every field at its default and a freshly drawn device id.
    static KDSSettings defaults();
    // "KDS-" and eight upper-case hexadecimal digits: the first group of a
    // random version-4 UUID. The 32 bits come from std::random_device, so ids
    // do not repeat across program runs or stations started together.
    static std::string newDeviceId();

    // Throws kds::FormatError when the object cannot be read (see above).
    static KDSSettings fromJson(const nlohmann::ordered_json& json);
    // Reads a damaged object field by field: a field that does not read (wrong
    // type, unknown name, a required one missing) keeps its default and its key
    // is added to `fellBack`. Fails only when `json` is not an object.
    static KDSSettings fromJsonKeepingReadable(const nlohmann::ordered_json& json, std::vector<std::string>& fellBack);
    nlohmann::ordered_json toJson() const;

    // A new record: a copy of this one's fields after `change` has run on
    // them. Setting a text-or-none field to std::nullopt clears it.
    KDSSettings copyWith(const std::function<void(Fields&)>& change) const;

    const Fields& fields() const { return _fields; }

    bool operator==(const KDSSettings& other) const { return _fields == other._fields; }
    std::size_t hash() const;
    // Diagnostics only: "KDSSettings(deviceId: KDS-1A2B3C4D, stationName: ...)".
    // The update device token is shown as "<redacted>" (or "" when empty) so
    // that logs never carry it.
    std::string toString() const;

    const std::string& deviceId() const { return _fields.deviceId; }
    const std::string& stationName() const { return _fields.stationName; }
    StationType stationType() const { return _fields.stationType; }
    DisplayMode displayMode() const { return _fields.displayMode; }
    TileArrangement tileArrangement() const { return _fields.tileArrangement; }
    KdsDisplaySize displaySize() const { return _fields.displaySize; }
    bool isDarkMode() const { return _fields.isDarkMode; }
    bool useItemColors() const { return _fields.useItemColors; }
    bool showBumpButton() const { return _fields.showBumpButton; }
    bool autoHideCompleted() const { return _fields.autoHideCompleted; }
    std::int64_t autoHideDelaySeconds() const { return _fields.autoHideDelaySeconds; }
    bool mergeAddOnsIntoExisting() const { return _fields.mergeAddOnsIntoExisting; }
    KdsLaneSplitRatio laneSplitRatio() const { return _fields.laneSplitRatio; }
    bool autoRemoveCompletedTickets() const { return _fields.autoRemoveCompletedTickets; }
    bool keepCompletedTicketsLiveTiming() const { return _fields.keepCompletedTicketsLiveTiming; }
    bool autoScrollOnOrderUpdates() const { return _fields.autoScrollOnOrderUpdates; }
    bool prioritizeRecalledOrders() const { return _fields.prioritizeRecalledOrders; }
    bool showAllItemNotesBlock() const { return _fields.showAllItemNotesBlock; }
    LanguageMode languageMode() const { return _fields.languageMode; }
    const std::string& appLanguage() const { return _fields.appLanguage; }
    const std::string& firstLanguage() const { return _fields.firstLanguage; }
    const std::string& secondLanguage() const { return _fields.secondLanguage; }
    ScreenMode screenMode() const { return _fields.screenMode; }
    std::int64_t customerReadyMinutes() const { return _fields.customerReadyMinutes; }
    std::int64_t customerWaitingMinutes() const { return _fields.customerWaitingMinutes; }
    std::int64_t inProgressThresholdMinutes() const { return _fields.inProgressThresholdMinutes; }
    std::int64_t warningThresholdMinutes() const { return _fields.warningThresholdMinutes; }
    std::int64_t lateThresholdMinutes() const { return _fields.lateThresholdMinutes; }
    const std::string& posHost() const { return _fields.posHost; }
    std::int64_t listenPort() const { return _fields.listenPort; }
    std::int64_t commPort() const { return _fields.commPort; }
    const std::string& backendBaseUrl() const { return _fields.backendBaseUrl; }
    const std::string& updateDeviceToken() const { return _fields.updateDeviceToken; }
    bool soundEnabled() const { return _fields.soundEnabled; }
    double volume() const { return _fields.volume; }
    bool newOrderSoundEnabled() const { return _fields.newOrderSoundEnabled; }
    bool warningLateSoundEnabled() const { return _fields.warningLateSoundEnabled; }
    bool bumpSoundEnabled() const { return _fields.bumpSoundEnabled; }
    const std::string& newOrderSound() const { return _fields.newOrderSound; }
    bool printerEnabled() const { return _fields.printerEnabled; }
    bool printerIsNetwork() const { return _fields.printerIsNetwork; }
    const std::optional<std::string>& printerIp() const { return _fields.printerIp; }
    std::int64_t printerPort() const { return _fields.printerPort; }
    const std::optional<std::string>& printerUsbId() const { return _fields.printerUsbId; }
    ChinesePrintMode chinesePrintMode() const { return _fields.chinesePrintMode; }
    std::int64_t chineseCodePage() const { return _fields.chineseCodePage; }
    bool autoPrintOnBump() const { return _fields.autoPrintOnBump; }
    bool autoPrintOnNewOrder() const { return _fields.autoPrintOnNewOrder; }
    bool combineItemPrints() const { return _fields.combineItemPrints; }
    bool printKitchenRemark() const { return _fields.printKitchenRemark; }
    HeaderTapAction headerTapAction() const { return _fields.headerTapAction; }
    std::int64_t paperWidth() const { return _fields.paperWidth; }
    bool cutPaperAfterPrint() const { return _fields.cutPaperAfterPrint; }
    ScreenCommMode screenCommMode() const { return _fields.screenCommMode; }
    const std::optional<std::string>& targetScreenId() const { return _fields.targetScreenId; }
    bool prepExpoEnabled() const { return _fields.prepExpoEnabled; }
    bool sendToNextEnabled() const { return _fields.sendToNextEnabled; }
    bool multiClearEnabled() const { return _fields.multiClearEnabled; }
    const std::optional<std::string>& prepExpoTargetScreenId() const { return _fields.prepExpoTargetScreenId; }
    const std::optional<std::string>& sendToNextTargetScreenId() const { return _fields.sendToNextTargetScreenId; }
    // Read-only views: the record cannot be changed through them.
    const std::vector<std::string>& stationFilters() const { return _fields.stationFilters; }
    const std::vector<std::string>& orderTypeFilters() const { return _fields.orderTypeFilters; }
    const std::vector<std::string>& alertKeywords() const { return _fields.alertKeywords; }
    const std::vector<std::string>& warningKeywords() const { return _fields.warningKeywords; }

private:
    Fields _fields;
};

// Lets test frameworks and diagnostics print a record (its text form).
std::ostream& operator<<(std::ostream& out, const KDSSettings& settings);

} // namespace kds

template <>
struct std::hash<kds::KDSSettings> {
    std::size_t operator()(const kds::KDSSettings& settings) const noexcept { return settings.hash(); }
};
