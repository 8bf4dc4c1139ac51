#pragma once
// The settings page's logic, free of QML: its sections, the layout threshold,
// the value lists of the chips and drop-downs with their texts, the input
// rules of its fields, the station's own addresses and the target lists of
// the screen-communication panel. The QML panels only draw what these give.
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/host_networks.h"

namespace kds {

class KDSSettings;
class KDSScreen;

// One section of the page, in the side list and as a panel.
struct SettingsSection {
    std::string id;
    std::string labelKey;
    std::string labelFallback;
    // The icon's name for SettingsIcon.
    std::string icon;
    // Element key of the section's panel.
    std::string panelKey;
};

// The eight sections in their fixed order.
const std::vector<SettingsSection>& settingsSections();
// The index of the first section with the id; the first section when none has it.
std::size_t selectedSectionIndex(std::string_view id);

// Two columns (side list and one panel) when the content's width, the smaller
// of the window's width and the page's largest width, is 1100 or more.
bool usesTwoColumnSettingsLayout(double windowWidth, double settingsMaxWidth);

// One chip or drop-down entry: the value as QML hands it to the setter (a
// stored enumeration name or a number), its text and optional caption.
struct SettingsChoice {
    std::string value;
    std::string labelKey;
    std::string labelFallback;
    std::string captionKey;
    std::string captionFallback;
    // Element key of the chip; empty where the page gives none.
    std::string objectName;
};

std::vector<SettingsChoice> displayModeChoices();
std::vector<SettingsChoice> tileArrangementChoices();
std::vector<SettingsChoice> displaySizeChoices();
std::vector<SettingsChoice> laneSplitRatioChoices();
std::vector<SettingsChoice> headerTapActionChoices();
std::vector<SettingsChoice> chinesePrintModeChoices();
// GB2312 (0) and Big5 (1).
std::vector<SettingsChoice> chineseCharacterSetChoices();
// 28 to 31, shown as "0x1C" to "0x1F" (the label is the text itself).
std::vector<SettingsChoice> chineseCodePageChoices();
// 58 and 80, shown as "58mm" and "80mm".
std::vector<SettingsChoice> paperWidthChoices();

// The six interface languages by their native names, in the dialog's order
// ("app-language-" and the code as element keys; no label key: a language's
// own name is never translated).
std::vector<SettingsChoice> appLanguageChoices();
// The native name of an interface language; English for any other code.
std::string nativeLanguageName(std::string_view code);

// The character-set choice for a stored code page: 1 (Big5) only when the
// page is 1, else 0 (GB2312).
int chineseCharacterSetOf(std::int64_t codePage);
// "0x" and the number in upper-case hexadecimal.
std::string formatCodePage(std::int64_t codePage);
// The volume as a whole percentage: 0.7 gives "70%".
std::string formatVolumePercent(double volume);

// Ranges of the page's numeric controls. A value is rounded to the control's
// step and then refused (none) outside its range, so nothing out of range
// reaches a setter; the control then shows the stored value again.
struct NumericRange {
    double minimum;
    double maximum;
    double step;
    bool operator==(const NumericRange&) const = default;
};
// "inProgress" 1..10, "warning" 5..30, "late" 10..60 (whole minutes);
// "customerReady" 1..60; "customerWaiting" 10..240 in steps of 10;
// "volume" 0..1 in steps of 0.1; none for an unknown name.
std::optional<NumericRange> settingsNumericRange(std::string_view name);
std::optional<double> acceptSettingsNumber(std::string_view name, double value);
// The paper widths and code pages the drop-downs offer (code page: the two
// character sets and the four pages).
bool isSupportedPaperWidth(std::int64_t millimetres);
bool isSupportedChineseCodePage(std::int64_t codePage);

// The printer address field's input rules: only digits and points, every run
// of points made one, at most 15 characters.
std::string cleanPrinterAddressInput(std::string_view text);

// The station's own addresses, from the addresses the host lists in its
// order: trimmed; empty ones, loopback, link-local (169.254.x.x, fe80::/10)
// and unreadable ones left out; IPv4 first (what Clover devices and other
// stations reach), then IPv6, each family in the listed order, no repeats.
std::vector<QString> orderStationAddresses(const std::vector<QString>& listed);

// The station's own addresses: orderStationAddresses of the addresses of the
// interfaces HostNetworks counts as connected (up and running, not
// loopback). The station card shows the first: the first usable IPv4
// address, an IPv6 one only when there is none.
std::vector<QString> stationAddresses(const std::vector<HostInterface>& interfaces);

// Screen-communication panel.
bool isMultiSyncOn(const KDSSettings& settings);
// Both targets set and equal, while either mode is on.
bool showsTargetConflict(const KDSSettings& settings);

// One station row of a target list.
struct ScreenTargetRow {
    bool selected = false;
    // Picked in the other list: shown disabled, naming the other target.
    bool takenByOther = false;
};
ScreenTargetRow screenTargetRowOf(const std::string& deviceId, const std::optional<std::string>& selectedId,
                                  const std::optional<std::string>& otherId);

} // namespace kds
