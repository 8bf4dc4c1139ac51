// The settings page's logic without QML: sections, layout threshold, choice
// lists and their texts, numeric and address input rules, the station's own
// addresses and the screen-communication panel's derived values.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "data/models/kds_settings.h"
#include "ui/screens/settings/settings_page_rules.h"

namespace kds {
namespace {

// Calls each rule directly on literal inputs, with no window or QML engine behind it. Most tests
// run a table of cases through one assertion and stream the input into the failure message, since
// the assertion's line alone would not tell which case failed. Choice lists are reduced to their
// stored values in list order before comparing, so a moved, missing or extra choice fails just as
// a renamed one does. The station tests build interface records by hand, and the
// screen-communication tests start from the default settings and set five fields. The tests keep
// no state between them and can run in any order.
std::vector<std::string> valuesOf(const std::vector<SettingsChoice>& choices) {
    std::vector<std::string> out;
    for (const auto& choice : choices) out.push_back(choice.value);
    return out;
}

// The list is compared as a whole because selectedSectionIndex answers with a position in it:
// "printer" is the sixth entry, so its index is 5. Inserting or moving a section shifts these
// numbers.
TEST(SettingsPageRulesTest, SectionsInTheirFixedOrderAndUnknownIdsShowTheFirst) {
    std::vector<std::string> ids;
    std::vector<std::string> keys;
    for (const auto& section : settingsSections()) {
        ids.push_back(section.id);
        keys.push_back(section.panelKey);
        // The popup tests find a section's panel by this same prefix and id, so the pattern has to
        // hold for each section.
        EXPECT_EQ(section.panelKey, "kds-settings-panel-" + section.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"station-network", "display", "orders", "timing", "sound", "printer",
                                             "screen-communication", "system-maintenance"}));
    EXPECT_EQ(settingsSections()[3].labelKey, "settings.timing");
    // A label key cannot be built from the id as the panel key is: the first section takes its
    // label from a differently named group of texts.
    EXPECT_EQ(settingsSections()[0].labelKey, "clover.connection");
    EXPECT_EQ(selectedSectionIndex("printer"), 5u);
    // An unknown or empty id gives the first position, not an error, so a caller can index the
    // list with the result without checking it first.
    EXPECT_EQ(selectedSectionIndex("nothing"), 0u);
    EXPECT_EQ(selectedSectionIndex(""), 0u);
}

TEST(SettingsPageRulesTest, TwoColumnsFromAContentWidthOf1100) {
    struct Case {
        double window;
        double maxWidth;
        bool twoColumns;
    };
    // The limit is inclusive and is tested on the unrounded width: 1100 gives two columns, while
    // 1099.5 does not, although rounding it first would give 1100. Every maximum width in the
    // table lies above 1100, so it is the window width that decides each of these results.
    for (const Case& c : {Case{1100, 1440, true}, Case{1099, 1440, false}, Case{1280, 1440, true},
                          Case{853, 1440, false}, Case{3000, 1440, true}, Case{3000, 2040, true},
                          Case{1099.5, 1800, false}}) {
        EXPECT_EQ(usesTwoColumnSettingsLayout(c.window, c.maxWidth), c.twoColumns) << c.window << " " << c.maxWidth;
    }
}

TEST(SettingsPageRulesTest, ChoiceListsCarryStoredNamesAndElementKeys) {
    EXPECT_EQ(valuesOf(displayModeChoices()), (std::vector<std::string>{"classic", "tiled", "split"}));
    EXPECT_EQ(displayModeChoices()[2].objectName, "kds-display-mode-split");
    EXPECT_EQ(displayModeChoices()[1].captionFallback, "Most tickets on screen.");
    EXPECT_EQ(valuesOf(tileArrangementChoices()), (std::vector<std::string>{"in_rows", "fill_gaps"}));
    // The element key spells the choice in camel case while the stored value uses an underscore,
    // so neither can be derived by copying the other.
    EXPECT_EQ(tileArrangementChoices()[0].objectName, "kds-tile-arrangement-inRows");
    EXPECT_EQ(tileArrangementChoices()[1].objectName, "kds-tile-arrangement-fillGaps");
    EXPECT_EQ(valuesOf(displaySizeChoices()), (std::vector<std::string>{"auto", "standard", "large", "extra_large"}));
    EXPECT_TRUE(displaySizeChoices()[0].objectName.empty());
    EXPECT_EQ(valuesOf(laneSplitRatioChoices()), (std::vector<std::string>{"dine_in_large", "even", "other_large"}));
    EXPECT_EQ(valuesOf(headerTapActionChoices()), (std::vector<std::string>{"none", "print_all", "print_remaining"}));
    EXPECT_EQ(valuesOf(chinesePrintModeChoices()), (std::vector<std::string>{"kanji", "code_page", "raster"}));
    EXPECT_EQ(chinesePrintModeChoices()[2].labelFallback, "Raster (Chinese as Image)");
    // Numeric settings are carried as decimal text in a choice, so "58" has to be turned into a
    // number before it meets a check such as isSupportedPaperWidth.
    EXPECT_EQ(valuesOf(chineseCharacterSetChoices()), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(valuesOf(paperWidthChoices()), (std::vector<std::string>{"58", "80"}));
    EXPECT_EQ(paperWidthChoices()[0].labelFallback, "58mm");

    std::vector<std::string> pages;
    // Value and label are joined to check that they belong together: the value is decimal and the
    // label is the same number in hexadecimal, for example 28 = 1 * 16 + 12, shown as 0x1C.
    for (const auto& choice : chineseCodePageChoices()) pages.push_back(choice.value + "=" + choice.labelFallback);
    EXPECT_EQ(pages, (std::vector<std::string>{"28=0x1C", "29=0x1D", "30=0x1E", "31=0x1F"}));

    std::vector<std::string> languages;
    // Each language is named in its own language, so users can find theirs whatever language the
    // interface is in.
    for (const auto& choice : appLanguageChoices()) languages.push_back(choice.objectName + "=" + choice.labelFallback);
    EXPECT_EQ(languages, (std::vector<std::string>{"app-language-en=English", "app-language-fr=Français",
                                                   "app-language-es=Español", "app-language-pt=Português (Brasil)",
                                                   "app-language-ja=日本語", "app-language-zh=中文"}));
    EXPECT_EQ(nativeLanguageName("ja"), "日本語");
    // A code that is not in the list falls back to the English name instead of an empty text.
    EXPECT_EQ(nativeLanguageName("de"), "English");
}

TEST(SettingsPageRulesTest, FormattingOfCodePagesCharacterSetsAndVolume) {
    EXPECT_EQ(formatCodePage(30), "0x1E");
    EXPECT_EQ(formatCodePage(255), "0xFF");
    // The argument may be a character set, 0 or 1, or a code page from 28 up. Page 1 alone gives
    // set 1; the code pages tried here give set 0.
    for (auto [page, set] : std::vector<std::pair<int, int>>{{1, 1}, {0, 0}, {30, 0}, {31, 0}, {28, 0}}) {
        EXPECT_EQ(chineseCharacterSetOf(page), set) << page;
    }
    EXPECT_EQ(formatVolumePercent(0.7), "70%");
    EXPECT_EQ(formatVolumePercent(0), "0%");
    EXPECT_EQ(formatVolumePercent(1), "100%");
    // This is the double that 0.1 + 0.2 yields; the percentage must not show such binary noise.
    EXPECT_EQ(formatVolumePercent(0.30000000000000004), "30%");
    // The volume is rounded, not cut off: 34.5 percent shows as 35, where truncation would show
    // 34.
    EXPECT_EQ(formatVolumePercent(0.345), "35%");
}

TEST(SettingsPageRulesTest, NumericValuesOutsideTheirRangeAreRefusedAndOthersSnapToTheStep) {
    struct Case {
        const char* name;
        double value;
        std::optional<double> accepted;
    };
    // A value outside the range is refused, not clamped: 11 for "inProgress" gives nothing rather
    // than 10. Inside the range it moves to the nearest step: 4.6 becomes 5, 236 becomes 240 in
    // steps of ten, and 0.64 becomes 0.6. An unknown name is refused too. NaN needs its own case
    // because every ordering comparison with it is false, so a test for "below the minimum or
    // above the maximum" would let it through.
    const Case cases[] = {
        {"inProgress", 1, 1},       {"inProgress", 10, 10},     {"inProgress", 0, std::nullopt},
        {"inProgress", 11, std::nullopt}, {"inProgress", 4.4, 4}, {"inProgress", 4.6, 5},
        {"warning", 5, 5},          {"warning", 4, std::nullopt}, {"warning", 30, 30},
        {"warning", 31, std::nullopt}, {"late", 10, 10},        {"late", 60, 60},
        {"late", 61, std::nullopt}, {"late", 9, std::nullopt},  {"customerReady", 0, std::nullopt},
        {"customerReady", 60, 60},  {"customerWaiting", 10, 10}, {"customerWaiting", 24, 20},
        {"customerWaiting", 236, 240}, {"customerWaiting", 250, std::nullopt}, {"customerWaiting", 5, std::nullopt},
        {"volume", 0.7, 0.7},       {"volume", 0.64, 0.6},      {"volume", 0, 0},
        {"volume", 1, 1},           {"volume", 1.2, std::nullopt}, {"volume", -0.1, std::nullopt},
        {"unknown", 3, std::nullopt}, {"late", std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const Case& c : cases) {
        // Comparing the optionals checks acceptance and value at once, and the doubles are
        // compared without a tolerance.
        EXPECT_EQ(acceptSettingsNumber(c.name, c.value), c.accepted) << c.name << " " << c.value;
    }
    // Tenths stay exact, so the badge and the stored value agree.
    EXPECT_EQ(*acceptSettingsNumber("volume", 0.30000000000000004), 0.3);
    EXPECT_TRUE(isSupportedPaperWidth(58));
    EXPECT_TRUE(isSupportedPaperWidth(80));
    EXPECT_FALSE(isSupportedPaperWidth(0));
    EXPECT_FALSE(isSupportedPaperWidth(112));
    for (int page : {0, 1, 28, 29, 30, 31}) EXPECT_TRUE(isSupportedChineseCodePage(page)) << page;
    // The supported pages form two groups, 0 to 1 and 28 to 31. The values 2 and 27 sit just
    // inside the gap, so a single check from 0 to 31 would fail here.
    for (int page : {-1, 2, 27, 32, 255}) EXPECT_FALSE(isSupportedChineseCodePage(page)) << page;
}

TEST(SettingsPageRulesTest, PrinterAddressInputKeepsDigitsAndSinglePointsUpTo15Characters) {
    struct Case {
        const char* typed;
        const char* kept;
    };
    // The result is cleaned text, not necessarily a complete address: "..." leaves one point. In
    // "1.a.2" the letter goes and the two points then meet, so only one stays. The 16 characters
    // of "192.168.100.2001" lose their last. The Arabic-Indic digits are dropped, which a
    // Unicode-wide digit test would not do.
    for (const Case& c : {Case{"192.168.1.20", "192.168.1.20"}, Case{"192..168", "192.168"},
                          Case{"1.a.2", "1.2"}, Case{"abc", ""}, Case{"", ""}, Case{"...", "."},
                          Case{" 10.0.0.1 ", "10.0.0.1"}, Case{"192.168.100.2001", "192.168.100.200"},
                          Case{"1234567890123456789", "123456789012345"}, Case{"١٢٣", ""}}) {
        EXPECT_EQ(cleanPrinterAddressInput(c.typed), c.kept) << c.typed;
    }
}

TEST(SettingsPageRulesTest, StationAddressesListIPv4FirstWithoutLoopbackOrLinkLocal) {
    const std::vector<QString> listed{
        "fe80::1%eth0", " 2001:db8::5 ", "127.0.0.1", "169.254.10.2", "", "::1",
        "192.168.1.40", "fd00::7",       "10.0.0.8",  "192.168.1.40", "not an address",
    };
    EXPECT_EQ(orderStationAddresses(listed),
              (std::vector<QString>{"192.168.1.40", "10.0.0.8", "2001:db8::5", "fd00::7"}));
    EXPECT_TRUE(orderStationAddresses({"169.254.1.1", "fe80::2"}).empty());
    EXPECT_TRUE(orderStationAddresses({}).empty());
}

TEST(SettingsPageRulesTest, StationCardShowsTheFirstUsableIPv4AddressElseIPv6) {
    const auto interfaceOf = [](bool up, bool running, bool loopback, const std::vector<QString>& addresses) {
        HostInterface interface{.name = "if", .up = up, .running = running, .loopback = loopback, .addresses = {}};
        for (const QString& address : addresses) interface.addresses.push_back({address, -1});
        return interface;
    };
    const auto up = [&](const std::vector<QString>& addresses) { return interfaceOf(true, true, false, addresses); };
    // Marked up and running, so that its being loopback is the one reason left to pass it over.
    const HostInterface loopback = interfaceOf(true, true, true, {"127.0.0.1", "::1"});
    const HostInterface down = interfaceOf(false, false, false, {"10.9.9.9"});
    // Up but not running, which is different from down: both flags are needed before an
    // interface's addresses count.
    const HostInterface noLink = interfaceOf(true, false, false, {"10.8.8.8"});
    struct Case {
        const char* what;
        std::vector<HostInterface> interfaces;
        QString shown;
    };
    const Case cases[] = {
        {"IPv4 and IPv6: the IPv4 one, though listed later",
         {loopback, up({"2001:db8::5", "fe80::1%eth0"}), up({"192.168.1.40", "fd00::7"}), up({"10.0.0.8"})},
         "192.168.1.40"},
        {"only IPv6: the first global one", {loopback, up({"fe80::1%eth0", "2001:db8::5", "fd00::7"})}, "2001:db8::5"},
        {"loopback and link-local only: none", {loopback, up({"169.254.10.2", "fe80::2%eth0"})}, ""},
        {"interfaces down or without a link are passed over", {down, noLink, up({"fd00::7"})}, "fd00::7"},
        {"a loopback interface's other addresses too", {interfaceOf(true, true, true, {"10.1.1.1"})}, ""},
        {"no interfaces", {}, ""},
    };
    for (const Case& c : cases) {
        const std::vector<QString> addresses = stationAddresses(c.interfaces);
        // Calling front() on an empty vector is undefined, hence the check. A null QString
        // compares equal to the empty text in the table.
        EXPECT_EQ(addresses.empty() ? QString() : addresses.front(), c.shown) << c.what;
    }
}

// Passing {} for a target leaves it unset, which is not the same as an empty screen id.
KDSSettings withComm(bool prepExpo, bool multiClear, bool sendToNext, std::optional<std::string> multiTarget,
                     std::optional<std::string> nextTarget) {
    return KDSSettings::defaults().copyWith([&](KDSSettings::Fields& f) {
        f.prepExpoEnabled = prepExpo;
        f.multiClearEnabled = multiClear;
        f.sendToNextEnabled = sendToNext;
        f.prepExpoTargetScreenId = multiTarget;
        f.sendToNextTargetScreenId = nextTarget;
    });
}

TEST(SettingsPageRulesTest, MultiSyncReadsEitherSwitchAndEqualTargetsWarnWhileAModeIsOn) {
    EXPECT_TRUE(isMultiSyncOn(withComm(false, true, false, {}, {})));
    EXPECT_TRUE(isMultiSyncOn(withComm(true, false, false, {}, {})));
    // Sending to the next screen is a mode of its own and does not count as multi-sync.
    EXPECT_FALSE(isMultiSyncOn(withComm(false, false, true, {}, {})));

    EXPECT_TRUE(showsTargetConflict(withComm(true, true, false, "A", "A")));
    EXPECT_TRUE(showsTargetConflict(withComm(false, false, true, "A", "A")));
    EXPECT_FALSE(showsTargetConflict(withComm(false, false, false, "A", "A"))) << "both modes off";
    EXPECT_FALSE(showsTargetConflict(withComm(true, true, true, "A", "B")));
    // Two unset optionals compare equal, so equality alone would report a conflict here; a target
    // must also be set.
    EXPECT_FALSE(showsTargetConflict(withComm(true, true, true, std::nullopt, std::nullopt)));
}

TEST(SettingsPageRulesTest, TargetRowsAreSelectedOrTakenByTheOtherList) {
    // Folds both flags into one word. A row with both set would read "selectedtaken", which no
    // expectation accepts, so the two states must exclude each other.
    const auto row = [](const char* id, std::optional<std::string> selected, std::optional<std::string> other) {
        const auto r = screenTargetRowOf(id, selected, other);
        return std::string(r.selected ? "selected" : "") + (r.takenByOther ? "taken" : "");
    };
    EXPECT_EQ(row("A", "A", "B"), "selected");
    EXPECT_EQ(row("B", "A", "B"), "taken");
    EXPECT_EQ(row("C", "A", "B"), "");
    EXPECT_EQ(row("A", "A", "A"), "selected") << "equal stored targets: selected, not disabled";
    EXPECT_EQ(row("A", std::nullopt, std::nullopt), "");
    // A row can be taken while its own list has no selection yet.
    EXPECT_EQ(row("A", std::nullopt, "A"), "taken");
}

} // namespace
} // namespace kds
