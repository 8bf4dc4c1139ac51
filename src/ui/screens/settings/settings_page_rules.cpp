/*
 * Supplies the settings page with fixed tables and pure checks: section and choice lists, number
 * ranges, field clean-up, and answers about addresses and screen targets. The choice lists are
 * built anew on each call, while the section list is one shared static. A typed or dragged number
 * goes through acceptSettingsNumber, which takes its limits from settingsNumericRange; host
 * addresses pass from stationAddresses into orderStationAddresses. Nothing here changes the
 * settings, so the functions can be called in any order.
 */
#include "ui/screens/settings/settings_page_rules.h"

#include <QHostAddress>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "data/models/kds_settings.h"
#include "data/models/settings_enums.h"

namespace kds {

// Built on the first call and handed out by reference, which stays valid until the program ends.
// The order matters beyond display, since selectedSectionIndex returns positions in this list.
const std::vector<SettingsSection>& settingsSections() {
    static const std::vector<SettingsSection> sections{
        {"station-network", "clover.connection", "Clover connection", "devices", "kds-settings-panel-station-network"},
        {"display", "settings.display", "Display", "view_module", "kds-settings-panel-display"},
        {"orders", "settings.orders", "Orders", "receipt", "kds-settings-panel-orders"},
        {"timing", "settings.timing", "Timing", "timer", "kds-settings-panel-timing"},
        {"sound", "settings.sound", "Sound", "volume", "kds-settings-panel-sound"},
        {"printer", "clover.paperPrinter", "Paper printer", "printer", "kds-settings-panel-printer"},
        {"screen-communication", "settings.screenCommunication", "Screen Communication", "hub",
         "kds-settings-panel-screen-communication"},
        {"system-maintenance", "settings.systemMaintenance", "System & Maintenance", "settings",
         "kds-settings-panel-system-maintenance"},
    };
    return sections;
}

std::size_t selectedSectionIndex(std::string_view id) {
    const auto& sections = settingsSections();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (sections[i].id == id) return i;
    }
    // Falling back to 0 keeps the result usable as an index without a check, because the section
    // list is never empty.
    return 0;
}

bool usesTwoColumnSettingsLayout(double windowWidth, double settingsMaxWidth) {
    // The smaller width decides, so a wide window alone is not enough: 1920 with a largest page
    // width of 1000 stays at one column, and exactly 1100 already gives two.
    return std::min(windowWidth, settingsMaxWidth) >= 1100;
}

namespace {

// Takes the value from toJsonName rather than a literal, so the choices cannot drift from the
// names the model itself uses.
template <typename E>
std::string nameOf(E value) {
    return std::string(toJsonName(value));
}

} // namespace

std::vector<SettingsChoice> displayModeChoices() {
    return {
        {nameOf(DisplayMode::classic), "settings.displayModeClassic", "Classic", "settings.displayModeClassicCaption",
         "Simple, clean.", "kds-display-mode-classic"},
        {nameOf(DisplayMode::tiled), "settings.displayModeTiled", "Tiled", "settings.displayModeTiledCaption",
         "Most tickets on screen.", "kds-display-mode-tiled"},
        {nameOf(DisplayMode::split), "settings.displayModeSplit", "Split", "settings.displayModeSplitCaption",
         "Organized by order type.", "kds-display-mode-split"},
    };
}

std::vector<SettingsChoice> tileArrangementChoices() {
    return {
        {nameOf(TileArrangement::inRows), "settings.tileArrangementInRows", "In rows",
         "settings.tileArrangementInRowsCaption", "Oldest top left, row by row.", "kds-tile-arrangement-inRows"},
        {nameOf(TileArrangement::fillGaps), "settings.tileArrangementFillGaps", "Fill gaps",
         "settings.tileArrangementFillGapsCaption", "Tickets fill in where they fit.", "kds-tile-arrangement-fillGaps"},
    };
}

std::vector<SettingsChoice> displaySizeChoices() {
    return {
        {nameOf(KdsDisplaySize::automatic), "settings.sizeAuto", "Auto", "", "", ""},
        {nameOf(KdsDisplaySize::standard), "settings.sizeStandard", "Standard", "", "", ""},
        {nameOf(KdsDisplaySize::large), "settings.sizeLarge", "Large", "", "", ""},
        {nameOf(KdsDisplaySize::extraLarge), "settings.sizeExtraLarge", "Extra Large", "", "", ""},
    };
}

std::vector<SettingsChoice> laneSplitRatioChoices() {
    return {
        {nameOf(KdsLaneSplitRatio::dineInLarge), "settings.laneSplitDineInLarge", "More Dine-In (60 / 40)", "", "", ""},
        {nameOf(KdsLaneSplitRatio::even), "settings.laneSplitEven", "Even (50 / 50)", "", "", ""},
        {nameOf(KdsLaneSplitRatio::otherLarge), "settings.laneSplitOtherLarge", "More Takeout/Other (40 / 60)", "", "",
         ""},
    };
}

std::vector<SettingsChoice> headerTapActionChoices() {
    return {
        {nameOf(HeaderTapAction::none), "settings.headerTapNone", "Close only (no print)", "", "", ""},
        {nameOf(HeaderTapAction::printAll), "settings.headerTapPrintAll", "Close + print all (original qty)", "", "",
         ""},
        {nameOf(HeaderTapAction::printRemaining), "settings.headerTapPrintRemaining", "Close + print remaining", "",
         "", ""},
    };
}

std::vector<SettingsChoice> chinesePrintModeChoices() {
    return {
        {nameOf(ChinesePrintMode::kanji), "settings.printModeAuto", "Auto (Kanji/GBK)", "", "", ""},
        {nameOf(ChinesePrintMode::codePage), "settings.printModeCodePage", "Code Page (GBK)", "", "", ""},
        {nameOf(ChinesePrintMode::raster), "settings.printModeRaster", "Raster (Chinese as Image)", "", "", ""},
    };
}

std::vector<SettingsChoice> chineseCharacterSetChoices() {
    // The values are the two numbers chineseCharacterSetOf returns, written as text; a change to
    // one needs the same change in the other.
    return {
        {"0", "settings.gb2312Simplified", "GB2312 (Simplified)", "", "", ""},
        {"1", "settings.big5Traditional", "Big5 (Traditional)", "", "", ""},
    };
}

std::vector<SettingsChoice> chineseCodePageChoices() {
    std::vector<SettingsChoice> choices;
    // The same bounds stand in isSupportedChineseCodePage; widen both together, or the list would
    // offer a page which that check refuses.
    for (std::int64_t page = 28; page <= 31; ++page) {
        // No translation: the text is the page's number.
        const std::string text = formatCodePage(page);
        // The value is decimal and only the label is hexadecimal: page 28 has the value "28" and
        // the label "0x1C".
        choices.push_back({std::to_string(page), "", text, "", "", ""});
    }
    return choices;
}

std::vector<SettingsChoice> paperWidthChoices() {
    return {{"58", "", "58mm", "", "", ""}, {"80", "", "80mm", "", "", ""}};
}

std::vector<SettingsChoice> appLanguageChoices() {
    const std::pair<const char*, const char*> languages[] = {
        {"en", "English"}, {"fr", "Français"}, {"es", "Español"},
        {"pt", "Português (Brasil)"}, {"ja", "日本語"}, {"zh", "中文"},
    };
    std::vector<SettingsChoice> choices;
    for (const auto& [code, name] : languages) {
        choices.push_back({code, "", name, "", "", std::string("app-language-") + code});
    }
    return choices;
}

// The code must match exactly, so a regional form such as "pt-BR" gives English, not the
// Portuguese entry.
std::string nativeLanguageName(std::string_view code) {
    for (const auto& choice : appLanguageChoices()) {
        if (choice.value == code) return choice.labelFallback;
    }
    return "English";
}

// Page 0 and the pages 28 to 31 all give 0, so the choice alone does not tell which page is
// stored.
int chineseCharacterSetOf(std::int64_t codePage) { return codePage == 1 ? 1 : 0; }

std::string formatCodePage(std::int64_t codePage) {
    // Large enough for the longest result, "0x" with 16 digits and the terminator. A negative
    // number prints as its unsigned 64-bit form, so -1 gives sixteen Fs.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%llX", static_cast<unsigned long long>(codePage));
    return buffer;
}

std::string formatVolumePercent(double volume) {
    // Rounds because the product can fall just short of a whole number: 0.29 * 100 is slightly
    // below 29 and would be cut to 28%.
    return std::to_string(static_cast<long long>(std::llround(volume * 100))) + "%";
}

// The names are matched exactly; acceptSettingsNumber refuses every value for a name that has no
// range here.
std::optional<NumericRange> settingsNumericRange(std::string_view name) {
    if (name == "inProgress") return NumericRange{1, 10, 1};
    if (name == "warning") return NumericRange{5, 30, 1};
    if (name == "late") return NumericRange{10, 60, 1};
    if (name == "customerReady") return NumericRange{1, 60, 1};
    if (name == "customerWaiting") return NumericRange{10, 240, 10};
    if (name == "volume") return NumericRange{0, 1, 0.1};
    return std::nullopt;
}

std::optional<double> acceptSettingsNumber(std::string_view name, double value) {
    const auto range = settingsNumericRange(name);
    // NaN has to be stopped here: both comparisons of the range check below are false for it, so
    // it would be accepted.
    if (!range || !std::isfinite(value)) return std::nullopt;
    // On the step's grid from the minimum; the volume's tenths are then
    // rebuilt from a whole count so that 0.7 stays 0.7.
    const double steps = std::round((value - range->minimum) / range->step);
    // Steps below 1 are counted from zero and divided once at the end: volume 0.68 is 7 steps, and
    // 7 / 10 gives 0.7, where 7 * 0.1 would give 0.7000000000000001. Other steps are added to the
    // minimum: customerWaiting 47 is round(3.7) = 4 steps, so 10 + 4 * 10 = 50.
    const double snapped = range->step < 1 ? std::round(range->minimum / range->step + steps) / std::round(1 / range->step)
                                           : range->minimum + steps * range->step;
    // The snapped value is checked, not the one passed in: for "warning", 30.4 becomes 30 and is
    // accepted, while 30.6 becomes 31 and is refused. The small margin keeps a rounding error at
    // either limit from causing a refusal.
    if (snapped < range->minimum - 1e-9 || snapped > range->maximum + 1e-9) return std::nullopt;
    return snapped;
}

// Holds the same two widths as paperWidthChoices, which must stay in step with it.
bool isSupportedPaperWidth(std::int64_t millimetres) { return millimetres == 58 || millimetres == 80; }

bool isSupportedChineseCodePage(std::int64_t codePage) {
    // One number carries both kinds of choice: 0 and 1 are the character sets, 28 to 31 the code
    // pages.
    return codePage == 0 || codePage == 1 || (codePage >= 28 && codePage <= 31);
}

std::string cleanPrinterAddressInput(std::string_view text) {
    // For example "19a2..168.x.1" becomes "192.168.1": the letters go, and each run of points
    // shrinks to one. A single leading or trailing point is kept.
    std::string out;
    for (const char c : text) {
        // Anything else is dropped first, so points on both sides of a
        // dropped letter make one run.
        if (c >= '0' && c <= '9') out.push_back(c);
        else if (c == '.' && (out.empty() || out.back() != '.')) out.push_back(c);
    }
    // Cut only after the clean-up, so dropped characters do not use up any of the 15 places, the
    // length of four three-digit groups with their points.
    if (out.size() > 15) out.resize(15);
    return out;
}

std::vector<QString> orderStationAddresses(const std::vector<QString>& listed) {
    std::vector<QString> ipv4;
    std::vector<QString> ipv6;
    for (const QString& entry : listed) {
        const QString text = entry.trimmed();
        if (text.isEmpty() || text.startsWith(QStringLiteral("169.254."))) continue;
        // Text that is not an IP address, such as a host name, gives a null address and is dropped
        // by the next check.
        const QHostAddress address(text);
        if (address.isNull() || address.isLoopback() || address.isLinkLocal()) continue;
        auto& family = address.protocol() == QAbstractSocket::IPv4Protocol ? ipv4 : ipv6;
        // Repeats are found by comparing the trimmed text, and the first occurrence keeps its
        // place.
        if (std::find(family.begin(), family.end(), text) == family.end()) family.push_back(text);
    }
    // The IPv4 list doubles as the result; appending keeps the listed order within each family.
    ipv4.insert(ipv4.end(), ipv6.begin(), ipv6.end());
    return ipv4;
}

std::vector<QString> stationAddresses(const std::vector<HostInterface>& interfaces) {
    std::vector<QString> addresses;
    // Interfaces are filtered first and single addresses afterwards. The addresses of all
    // connected interfaces go into one list, so a repeat across two interfaces is removed as well.
    for (const HostInterface& interface : connectedInterfaces(interfaces)) {
        for (const HostInterfaceAddress& entry : interface.addresses) addresses.push_back(entry.address);
    }
    return orderStationAddresses(addresses);
}

// Both modes count as one here because showsTargetConflict checks them against a single target,
// prepExpoTargetScreenId.
bool isMultiSyncOn(const KDSSettings& settings) {
    return settings.prepExpoEnabled() || settings.multiClearEnabled();
}

bool showsTargetConflict(const KDSSettings& settings) {
    const auto& multiSync = settings.prepExpoTargetScreenId();
    const auto& sendToNext = settings.sendToNextTargetScreenId();
    // Both targets must be set: two empty optionals compare equal, so without these checks a
    // station with no targets would show a conflict.
    const bool equal = multiSync && sendToNext && *multiSync == *sendToNext;
    // One active mode is enough, so equal targets are reported even while the other mode is still
    // off.
    return equal && (isMultiSyncOn(settings) || settings.sendToNextEnabled());
}

// Serves either target list: the caller passes that list's own pick as selectedId and the other
// list's pick as otherId. An empty optional matches no device.
ScreenTargetRow screenTargetRowOf(const std::string& deviceId, const std::optional<std::string>& selectedId,
                                  const std::optional<std::string>& otherId) {
    ScreenTargetRow row;
    row.selected = selectedId && *selectedId == deviceId;
    // The list's own pick wins: when both lists hold the same device, its row is selected in each
    // and disabled in neither, so the two flags are never both true.
    row.takenByOther = !row.selected && otherId && *otherId == deviceId;
    return row;
}

} // namespace kds
