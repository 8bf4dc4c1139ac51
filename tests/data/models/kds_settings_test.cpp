/*
 * Pins down how a KDSSettings record is built, copied, written to JSON, read back and printed. Two
 * sample records feed several of the tests: one holds the defaults under a fixed device id, the
 * other moves the remaining fields off their defaults. The writer is compared with a literal
 * string, so key order and number formatting count as part of the stored format. The reader is
 * driven by a table of small JSON patches, each laid over a valid object and then either checked
 * or expected to throw FormatError.
 */
#include "data/models/kds_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "core/errors.h"

namespace kds {
namespace {

using Json = nlohmann::ordered_json;

// defaults() hands out a new device id on each call, which would break comparisons with literal
// text and between two records. With the id pinned, two calls of this helper return equal records.
KDSSettings fixedDefaults() {
    return KDSSettings::defaults().copyWith([](auto& f) { f.deviceId = "KDS-0000ABCD"; });
}

// Every field away from its default, so a field the writer or reader skips
// shows up as a difference.
KDSSettings everyFieldChanged() {
    // The device id stays as fixedDefaults() set it; the other fields change. A field added to
    // KDSSettings needs a line here with a non-default value. Without it the round trip compares
    // default with default and passes even if the reader ignores the key.
    return fixedDefaults().copyWith([](KDSSettings::Fields& f) {
        // The quotation marks have to be escaped in the JSON text and restored on reading.
        f.stationName = "Grill \"2\"";
        f.stationType = StationType::bar;
        f.displayMode = DisplayMode::tiled;
        f.tileArrangement = TileArrangement::fillGaps;
        f.displaySize = KdsDisplaySize::extraLarge;
        f.isDarkMode = true;
        f.useItemColors = true;
        f.showBumpButton = false;
        f.autoHideCompleted = false;
        // A negative delay must come back from the round trip unchanged, so neither the writer nor
        // the reader may clamp it to zero.
        f.autoHideDelaySeconds = -3;
        f.mergeAddOnsIntoExisting = true;
        f.laneSplitRatio = KdsLaneSplitRatio::otherLarge;
        f.autoRemoveCompletedTickets = true;
        f.keepCompletedTicketsLiveTiming = true;
        f.autoScrollOnOrderUpdates = true;
        f.prioritizeRecalledOrders = true;
        f.showAllItemNotesBlock = true;
        f.languageMode = LanguageMode::secondary;
        f.appLanguage = "ja";
        f.firstLanguage = "fr";
        f.secondLanguage = "es";
        f.screenMode = ScreenMode::customer;
        f.customerReadyMinutes = 11;
        f.customerWaitingMinutes = 61;
        f.inProgressThresholdMinutes = 3;
        f.warningThresholdMinutes = 12;
        f.lateThresholdMinutes = 20;
        f.posHost = "10.0.0.2";
        f.listenPort = 9200;
        f.commPort = 40000;
        f.backendBaseUrl = "https://updates.example";
        // The text test searches the printed record for this exact value, so the two have to
        // change together.
        f.updateDeviceToken = "tok-123";
        f.soundEnabled = false;
        // Being a whole number, this would be stored as the integer 1 if the writer dropped the
        // fraction.
        f.volume = 1.0;
        f.newOrderSoundEnabled = false;
        f.warningLateSoundEnabled = false;
        f.bumpSoundEnabled = false;
        f.newOrderSound = "bell";
        f.printerEnabled = true;
        f.printerIsNetwork = false;
        // Null by default, like the USB id and the target screen ids below, so a value here
        // exercises the path that writes text instead of null.
        f.printerIp = "192.168.1.50";
        f.printerPort = 9101;
        f.printerUsbId = "usb:1";
        f.chinesePrintMode = ChinesePrintMode::raster;
        f.chineseCodePage = 1;
        f.autoPrintOnBump = true;
        f.autoPrintOnNewOrder = true;
        f.combineItemPrints = false;
        f.printKitchenRemark = true;
        f.headerTapAction = HeaderTapAction::printRemaining;
        f.paperWidth = 58;
        f.cutPaperAfterPrint = false;
        f.screenCommMode = ScreenCommMode::sendToNext;
        f.targetScreenId = "KDS-T";
        f.prepExpoEnabled = true;
        f.sendToNextEnabled = true;
        f.multiClearEnabled = true;
        f.prepExpoTargetScreenId = "KDS-P";
        f.sendToNextTargetScreenId = "KDS-S";
        // The repeated entry must survive: the filters are ordered lists and are not reduced to a
        // set.
        f.stationFilters = {"grill", "grill"};
        f.orderTypeFilters = {"DINE-IN"};
        // An empty list is a value of its own. A missing or null key brings back the eight default
        // words, so the writer has to put out [] and not leave the key away.
        f.alertKeywords = {};
        f.warningKeywords = {"now"};
    });
}

TEST(KDSSettingsDefaults, DeviceIdIsFreshAndWellFormed) {
    const KDSSettings a = KDSSettings::defaults();
    const KDSSettings b = KDSSettings::defaults();
    // regex_match has to cover the whole id, so a ninth digit or a lower-case letter fails.
    const std::regex pattern("KDS-[0-9A-F]{8}");
    EXPECT_TRUE(std::regex_match(a.deviceId(), pattern)) << a.deviceId();
    EXPECT_TRUE(std::regex_match(b.deviceId(), pattern)) << b.deviceId();
    // Both records hold defaults and still differ, so the id takes part in equality.
    EXPECT_NE(a, b);
    // With a's id put into b the records match, which shows that the id is the one thing that
    // varies between calls.
    EXPECT_EQ(a, b.copyWith([&](auto& f) { f.deviceId = a.deviceId(); }));
}

TEST(KDSSettingsJson, WritesEveryKeyInOrderWithNumberKinds) {
    // ordered_json dumps keys in the order they were inserted, so reordering the writer fails
    // here. The literal also fixes that optional texts without a value are written as null and
    // empty lists as [], not left out.
    const std::string expected =
        R"({"deviceId":"KDS-0000ABCD","stationName":"Kitchen","stationType":"kitchen",)"
        R"("boardDisplayMode":"classic","tileArrangement":"in_rows","displaySize":"auto",)"
        R"("isDarkMode":false,"useItemColors":false,"showBumpButton":true,"autoHideCompleted":true,)"
        R"("autoHideDelaySeconds":5,"mergeAddOnsIntoExisting":false,"laneSplitRatio":"even",)"
        R"("autoRemoveCompletedTickets":false,"keepCompletedTicketsLiveTiming":false,)"
        R"("autoScrollOnOrderUpdates":false,"prioritizeRecalledOrders":false,"showAllItemNotesBlock":false,)"
        R"("languageMode":"primary","appLanguage":"en","firstLanguage":"en","secondLanguage":"zh",)"
        R"("screenMode":"kitchen","customerReadyMinutes":10,"customerWaitingMinutes":60,)"
        R"("inProgressThresholdMinutes":2,"warningThresholdMinutes":10,"lateThresholdMinutes":15,)"
        R"("posHost":"","listenPort":9100,"commPort":34444,"backendBaseUrl":"","updateDeviceToken":"",)"
        R"("soundEnabled":true,"volume":0.7,"newOrderSoundEnabled":true,"warningLateSoundEnabled":true,)"
        R"("bumpSoundEnabled":true,"newOrderSound":"chime","printerEnabled":false,"printerIsNetwork":true,)"
        R"("printerIp":null,"printerPort":9100,"printerUsbId":null,"chinesePrintMode":"kanji",)"
        R"("chineseCodePage":30,"autoPrintOnBump":false,"autoPrintOnNewOrder":false,"combineItemPrints":true,)"
        R"("printKitchenRemark":false,"headerTapAction":"none","paperWidth":80,"cutPaperAfterPrint":true,)"
        R"("screenCommMode":"disabled","targetScreenId":null,"prepExpoEnabled":false,"sendToNextEnabled":false,)"
        R"("multiClearEnabled":false,"prepExpoTargetScreenId":null,"sendToNextTargetScreenId":null,)"
        R"("stationFilters":[],"orderTypeFilters":[],)"
        R"("alertKeywords":["allergy","allergen","gluten","nuts","dairy","celiac","peanut","shellfish"],)"
        R"("warningKeywords":["rush","urgent","vip","asap","priority","important"]})";
    const Json json = fixedDefaults().toJson();
    EXPECT_EQ(json.dump(), expected);
    // One key per field: a new field changes this count as well as the literal above.
    EXPECT_EQ(json.size(), 64u);

    // A whole volume stays a real; integers stay integers.
    const Json changed = everyFieldChanged().toJson();
    // Compared as text because a numeric comparison treats 1 and 1.0 as equal and would miss a
    // change of number kind.
    EXPECT_EQ(changed["volume"].dump(), "1.0");
    EXPECT_TRUE(changed["commPort"].is_number_integer());
    // Stored enumeration names are snake case and separate from the C++ names: fillGaps is written
    // as fill_gaps. Renaming an enumerator must leave these strings alone, or settings already
    // stored no longer read back as the same value.
    EXPECT_EQ(changed["tileArrangement"], "fill_gaps");
    EXPECT_EQ(changed["displaySize"], "extra_large");
    EXPECT_EQ(changed["laneSplitRatio"], "other_large");
    EXPECT_EQ(changed["headerTapAction"], "print_remaining");
    EXPECT_EQ(changed["screenCommMode"], "send_to_next");
    EXPECT_EQ(changed["boardDisplayMode"], "tiled");
    // The field displayMode is stored under boardDisplayMode. The reading table shows the other
    // half: a value under the key displayMode is ignored.
    EXPECT_FALSE(changed.contains("displayMode"));
}

TEST(KDSSettingsJson, RoundTripsThroughStoredText) {
    for (const KDSSettings& record : {fixedDefaults(), everyFieldChanged()}) {
        // Goes through dump() and parse() and does not hand over the Json value directly, so
        // escaping and the integer or real form of numbers are covered too.
        const KDSSettings back = KDSSettings::fromJson(Json::parse(record.toJson().dump()));
        EXPECT_EQ(back, record);
        // Equal records must give equal hashes, or hashed containers fail to find them. The member
        // function and the std::hash specialisation are checked separately.
        EXPECT_EQ(back.hash(), record.hash());
        EXPECT_EQ(std::hash<KDSSettings>{}(back), std::hash<KDSSettings>{}(record));
    }
    // Guards the loop above: an operator== that always answered true would pass it.
    EXPECT_NE(fixedDefaults(), everyFieldChanged());
}

TEST(KDSSettingsJson, MinimalObjectReadsAsDefaults) {
    // These are the two required keys, and both carry the values of fixedDefaults(). The other 62
    // are missing, so equality shows each of them falling back to its default.
    const KDSSettings read = KDSSettings::fromJson(Json{{"deviceId", "KDS-0000ABCD"}, {"stationName", "Kitchen"}});
    EXPECT_EQ(read, fixedDefaults());
}

// One row of the reading table. The checks are lambdas with an auto parameter, which std::function
// calls with a const KDSSettings&.
struct ReadCase {
    const char* stored;  // merged over {"deviceId":"KDS-1","stationName":"Line"}
    std::function<void(const KDSSettings&)> check;  // empty: the read must fail
};

TEST(KDSSettingsJson, ReadingRules) {
    // Lenient keys turn "mosaic" or the number 3 into the default, while strict ones throw on
    // "huge" or 1; null still means the default for headerTapAction. Real numbers are cut toward
    // zero, so 7.9 gives 7 and -7.9 gives -7, but 1e30 and 18446744073709551615 are out of range
    // and throw. Text and booleans are not converted to numbers. An empty printerIp stays distinct
    // from null, which reads as no value, whereas a null posHost becomes empty text.
    const ReadCase cases[] = {
        // lenient enumerations fall back to their defaults
        {R"({"boardDisplayMode":"mosaic"})", [](auto& s) { EXPECT_EQ(s.displayMode(), DisplayMode::classic); }},
        {R"({"boardDisplayMode":"split"})", [](auto& s) { EXPECT_EQ(s.displayMode(), DisplayMode::split); }},
        {R"({"displayMode":"split"})", [](auto& s) { EXPECT_EQ(s.displayMode(), DisplayMode::classic); }},
        {R"({"tileArrangement":"fillGaps"})",
         [](auto& s) { EXPECT_EQ(s.tileArrangement(), TileArrangement::inRows); }},
        {R"({"tileArrangement":"fill_gaps"})",
         [](auto& s) { EXPECT_EQ(s.tileArrangement(), TileArrangement::fillGaps); }},
        {R"({"screenMode":3})", [](auto& s) { EXPECT_EQ(s.screenMode(), ScreenMode::kitchen); }},
        {R"({"screenMode":"customer"})", [](auto& s) { EXPECT_EQ(s.screenMode(), ScreenMode::customer); }},
        // strict enumerations
        {R"({"displaySize":"huge"})", nullptr},
        {R"({"displaySize":1})", nullptr},
        {R"({"displaySize":"extra_large"})",
         [](auto& s) { EXPECT_EQ(s.displaySize(), KdsDisplaySize::extraLarge); }},
        {R"({"stationType":"grill"})", nullptr},
        {R"({"stationType":"expo"})", [](auto& s) { EXPECT_EQ(s.stationType(), StationType::expo); }},
        {R"({"laneSplitRatio":"Even"})", nullptr},
        {R"({"languageMode":"tertiary"})", nullptr},
        {R"({"languageMode":"secondary"})",
         [](auto& s) { EXPECT_EQ(s.languageMode(), LanguageMode::secondary); }},
        {R"({"chinesePrintMode":"raster"})",
         [](auto& s) { EXPECT_EQ(s.chinesePrintMode(), ChinesePrintMode::raster); }},
        {R"({"chinesePrintMode":"codePage"})", nullptr},
        {R"({"headerTapAction":null})", [](auto& s) { EXPECT_EQ(s.headerTapAction(), HeaderTapAction::none); }},
        {R"({"headerTapAction":"print_all"})",
         [](auto& s) { EXPECT_EQ(s.headerTapAction(), HeaderTapAction::printAll); }},
        {R"({"screenCommMode":"off"})", nullptr},
        // lists
        {R"({"alertKeywords":[]})", [](auto& s) { EXPECT_TRUE(s.alertKeywords().empty()); }},
        {R"({"alertKeywords":null})", [](auto& s) { EXPECT_EQ(s.alertKeywords().size(), 8u); }},
        {R"({"stationFilters":["b","a","b"]})",
         [](auto& s) { EXPECT_EQ(s.stationFilters(), (std::vector<std::string>{"b", "a", "b"})); }},
        {R"({"alertKeywords":["nuts",1]})", nullptr},
        {R"({"warningKeywords":"rush"})", nullptr},
        // numbers
        {R"({"volume":1})", [](auto& s) { EXPECT_EQ(s.volume(), 1.0); }},
        {R"({"volume":null})", [](auto& s) { EXPECT_EQ(s.volume(), 0.7); }},
        {R"({"volume":"0.5"})", nullptr},
        {R"({"commPort":34444.0})", [](auto& s) { EXPECT_EQ(s.commPort(), 34444); }},
        {R"({"autoHideDelaySeconds":7.9})", [](auto& s) { EXPECT_EQ(s.autoHideDelaySeconds(), 7); }},
        {R"({"autoHideDelaySeconds":-7.9})", [](auto& s) { EXPECT_EQ(s.autoHideDelaySeconds(), -7); }},
        {R"({"paperWidth":"80"})", nullptr},
        {R"({"paperWidth":true})", nullptr},
        {R"({"paperWidth":1e30})", nullptr},
        {R"({"paperWidth":18446744073709551615})", nullptr},
        // flags and text
        {R"({"soundEnabled":"true"})", nullptr},
        {R"({"soundEnabled":0})", nullptr},
        {R"({"soundEnabled":false})", [](auto& s) { EXPECT_FALSE(s.soundEnabled()); }},
        {R"({"appLanguage":" FR "})", [](auto& s) { EXPECT_EQ(s.appLanguage(), " FR "); }},
        {R"({"appLanguage":5})", nullptr},
        {R"({"posHost":null})", [](auto& s) { EXPECT_EQ(s.posHost(), ""); }},
        {R"({"printerIp":""})", [](auto& s) { EXPECT_EQ(s.printerIp(), std::optional<std::string>("")); }},
        {R"({"printerIp":null})", [](auto& s) { EXPECT_EQ(s.printerIp(), std::nullopt); }},
        {R"({"printerIp":1})", nullptr},
        // required keys and unknown keys
        {R"({"deviceId":null})", nullptr},
        {R"({"deviceId":5})", nullptr},
        {R"({"stationName":null})", nullptr},
        {R"({"somethingNew":{"x":1}})", [](auto& s) { EXPECT_EQ(s.stationName(), "Line"); }},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.stored);
        // Rebuilt for each row so that patches do not pile up. "Line" differs from the default
        // name, which lets the unknown-key row tell that the stored name was read.
        Json stored = {{"deviceId", "KDS-1"}, {"stationName", "Line"}};
        // update() overwrites an existing key with null and does not remove it, so the row with a
        // null deviceId tests a null and not a missing key.
        stored.update(Json::parse(c.stored));
        // An empty std::function tests false, so a row with nullptr lands in the throwing branch.
        if (c.check) {
            c.check(KDSSettings::fromJson(stored));
        } else {
            // An exception of another type, such as one from the JSON library leaking out of
            // fromJson, fails the row.
            EXPECT_THROW(KDSSettings::fromJson(stored), FormatError);
        }
    }
}

TEST(KDSSettingsJson, FailuresNameWhatWasWrong) {
    // The empty object lacks the required keys and the array is no object at all; both have to
    // surface as the same exception type.
    EXPECT_THROW(KDSSettings::fromJson(Json::object()), FormatError);
    EXPECT_THROW(KDSSettings::fromJson(Json::array()), FormatError);
    try {
        KDSSettings::fromJson(Json{{"deviceId", "KDS-1"}, {"stationName", "A"}, {"displaySize", "huge"}});
        // Reached when the read returns normally. FAIL() records the failure and leaves the test
        // function.
        FAIL() << "read should fail";
    } catch (const FormatError& error) {
        const std::string message = error.what();
        // The message has to carry the key, the rejected value in quotes and the list of accepted
        // names.
        EXPECT_NE(message.find("displaySize"), std::string::npos) << message;
        EXPECT_NE(message.find("\"huge\""), std::string::npos) << message;
        EXPECT_NE(message.find("\"auto\", \"standard\", \"large\", \"extra_large\""), std::string::npos) << message;
    }
}

TEST(KDSSettingsText, ListsFieldsAndHidesTheToken) {
    const KDSSettings defaults = KDSSettings::defaults();
    const std::string text = defaults.toString();
    // rfind with start position 0 can match at the very front or nowhere, so a result of 0 means
    // "starts with". The id comes from the record because defaults() picks a new one.
    EXPECT_EQ(text.rfind("KDSSettings(deviceId: " + defaults.deviceId() + ", stationName: Kitchen, ", 0), 0u) << text;
    // Each part includes its separator or closing bracket, so "volume: 0.7, " does not match 0.75.
    // The size prints as auto although the enumerator is called automatic, auto being a C++
    // keyword. A missing printerIp prints as null, while an empty token prints as nothing.
    for (const char* part : {"displayMode: DisplayMode.classic, ", "displaySize: KdsDisplaySize.auto, ",
                             "tileArrangement: TileArrangement.inRows, ", "languageMode: LanguageMode.primary, ",
                             "volume: 0.7, ", "printerIp: null, ", "updateDeviceToken: , ",
                             "warningKeywords: [rush, urgent, vip, asap, priority, important])"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    }

    const std::string withToken = everyFieldChanged().toString();
    // A token that is set must not appear anywhere in the text; a fixed marker takes its place.
    EXPECT_EQ(withToken.find("tok-123"), std::string::npos) << withToken;
    EXPECT_NE(withToken.find("updateDeviceToken: <redacted>, "), std::string::npos) << withToken;
    EXPECT_NE(withToken.find("volume: 1.0, "), std::string::npos) << withToken;
    EXPECT_NE(withToken.find("alertKeywords: [], "), std::string::npos) << withToken;
}

TEST(KDSSettingsCopyWith, ChangesOnlyWhatIsGivenAndClearsOptionalText) {
    const KDSSettings original = fixedDefaults().copyWith([](auto& f) { f.sendToNextTargetScreenId = "KDS-NEXT"; });
    // Assigning nullopt is how an edit clears an optional text. Fields the edit does not touch
    // keep their values, so clearing and leaving alone stay distinct.
    const KDSSettings cleared = original.copyWith([](auto& f) { f.sendToNextTargetScreenId = std::nullopt; });
    // copyWith() returns a new record, so the source still holds its value after the edit.
    EXPECT_EQ(original.sendToNextTargetScreenId(), std::optional<std::string>("KDS-NEXT"));
    EXPECT_EQ(cleared, fixedDefaults());

    const Json json = cleared.toJson();
    // ASSERT ends the test if the key is absent, because operator[] on a const Json requires the
    // key to exist.
    ASSERT_TRUE(json.contains("sendToNextTargetScreenId"));
    EXPECT_TRUE(json["sendToNextTargetScreenId"].is_null());
    EXPECT_EQ(KDSSettings::fromJson(json).sendToNextTargetScreenId(), std::nullopt);

    // nullptr stands for no edit and gives an equal copy.
    EXPECT_EQ(original.copyWith(nullptr), original);
}

TEST(SettingsEnums, StoredNamesAndTextForms) {
    for (KdsDisplaySize v : {KdsDisplaySize::automatic, KdsDisplaySize::standard, KdsDisplaySize::large,
                             KdsDisplaySize::extraLarge}) {
        // Reading a name undoes writing it; two sizes sharing one stored name would fail for at
        // least one of them.
        EXPECT_EQ(kdsDisplaySizeFromJsonName(toJsonName(v)), v);
    }
    for (StationType v : kStationTypes) EXPECT_EQ(stationTypeFromJsonName(toJsonName(v)), v);
    // The stored name and the printed name are separate forms: code_page goes into JSON, codePage
    // with its type in front goes into text.
    EXPECT_EQ(toJsonName(ChinesePrintMode::codePage), "code_page");
    EXPECT_EQ(toDisplayString(ChinesePrintMode::codePage), "ChinesePrintMode.codePage");
    EXPECT_EQ(toDisplayString(KdsLaneSplitRatio::dineInLarge), "KdsLaneSplitRatio.dineInLarge");
    EXPECT_EQ(toDisplayString(StationType::bar), "StationType.bar");
    // A C++ style name is not accepted as a stored one. The lookup answers nullopt and does not
    // throw; for this key it is KDSSettings::fromJson that raises FormatError.
    EXPECT_EQ(screenCommModeFromJsonName("prepExpo"), std::nullopt);
    EXPECT_EQ(headerTapActionFromJsonName("print_remaining"), HeaderTapAction::printRemaining);
}

} // namespace
} // namespace kds
