// Completeness of the shipped tables: every key has a text in every language,
// with the same placeholder words as English, and the merge accepts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "l10n/app_languages.h"
#include "l10n/strings/all_string_areas.h"
#include "l10n/translation_table.h"

namespace kds {
namespace {

// Returns the words between braces, with repeats, so "{a}{b}{a}" gives a, a, b. A multiset ignores
// order, which a translation may change, but still notices a placeholder that is dropped or used
// twice.
std::multiset<std::string> placeholderWords(std::string_view text) {
    static const std::regex pattern(R"(\{(\w+)\})");
    std::multiset<std::string> words;
    // std::sregex_iterator needs std::string iterators, and this copy must live until the loop
    // ends because the matches point into it.
    const std::string s(text);
    for (auto it = std::sregex_iterator(s.begin(), s.end(), pattern); it != std::sregex_iterator(); ++it) {
        // Group 1 is the word without its braces; str() copies it, so the result does not depend
        // on the local string.
        words.insert((*it)[1].str());
    }
    return words;
}

// Keeps table order and repeats, which the comparisons below rely on. The views point at the keys
// of the entries and own no text.
std::vector<std::string_view> keysOf(const LanguageStrings& language) {
    std::vector<std::string_view> keys;
    for (const StringEntry& entry : language.entries) {
        keys.push_back(entry.key);
    }
    return keys;
}

// Returns a reference to the area itself, not a copy. An unknown name throws, which fails the
// calling test, since there is no area to refer to.
const StringArea& areaNamed(std::string_view name) {
    for (const StringArea* area : allStringAreas()) {
        if (area->name == name) {
            return *area;
        }
    }
    throw std::runtime_error("no area " + std::string(name));
}

TEST(AllStringAreas, AreMergedInTheirFixedOrder) {
    std::vector<std::string_view> names;
    for (const StringArea* area : allStringAreas()) {
        names.push_back(area->name);
    }
    EXPECT_EQ(names, (std::vector<std::string_view>{"common", "settings", "kitchen", "regional", "clover", "customer"}));
}

TEST(AllStringAreas, EachAreaHoldsTheSameKeysInEachOfItsLanguages) {
    const std::map<std::string_view, std::vector<std::string_view>> languages{
        {"common", {"en", "zh", "fr"}},   {"settings", {"en", "zh", "fr"}},
        {"kitchen", {"en", "zh", "fr"}},  {"regional", {"es", "pt", "ja"}},
        {"clover", {"en", "zh", "fr", "es", "pt", "ja"}},
        {"customer", {"en", "zh", "fr", "es", "pt", "ja"}},
    };
    // The numbers hang together: 13 + 150 + 61 = 224, the size of regional, and 224 + 9 + 15 =
    // 248, the size of each merged language. Adding a key to common, settings or kitchen therefore
    // changes its own count, the regional one and the merged total.
    const std::map<std::string_view, std::size_t> counts{{"common", 13},   {"settings", 150}, {"kitchen", 61},
                                                         {"regional", 224}, {"clover", 9},     {"customer", 15}};
    for (const StringArea* area : allStringAreas()) {
        std::vector<std::string_view> codes;
        for (const LanguageStrings& language : area->languages) {
            codes.push_back(language.languageCode);
        }
        // An area missing from the map above makes at() throw, so a new area cannot slip through
        // unchecked.
        EXPECT_EQ(codes, languages.at(area->name)) << area->name;
        const std::vector<std::string_view> first = keysOf(area->languages.front());
        EXPECT_EQ(first.size(), counts.at(area->name)) << area->name;
        // A set drops repeats, so it is smaller than the list as soon as one key occurs twice.
        EXPECT_EQ(std::set<std::string_view>(first.begin(), first.end()).size(), first.size())
            << area->name << " repeats a key";
        for (const LanguageStrings& language : area->languages) {
            // Compares whole lists, so the same keys in a different order fail as well.
            EXPECT_EQ(keysOf(language), first) << area->name << " " << language.languageCode;
        }
    }
    // The regional area covers exactly the keys of the first three, in their order.
    std::vector<std::string_view> firstThree;
    for (std::string_view name : {"common", "settings", "kitchen"}) {
        const std::vector<std::string_view> keys = keysOf(areaNamed(name).languages.front());
        firstThree.insert(firstThree.end(), keys.begin(), keys.end());
    }
    EXPECT_EQ(keysOf(areaNamed("regional").languages.front()), firstThree);
}

TEST(AllStringAreas, EveryKeyHasATextInAllSixLanguagesWithEnglishPlaceholders) {
    const MergedTextTable merged = mergeStringAreas(allStringAreas());
    const LanguageTextTable& english = merged.at("en");
    // Stops the test here on a mismatch, because every check below takes the English table as its
    // measure.
    ASSERT_EQ(english.size(), 248u);
    for (std::string_view code : supportedAppLanguages) {
        const LanguageTextTable& table = merged.at(std::string(code));
        // Together with the search below, equal sizes prove that the key sets are the same: no
        // English key is missing and no extra key exists.
        EXPECT_EQ(table.size(), english.size()) << code;
        for (const auto& [key, englishText] : english) {
            auto found = table.find(key);
            // Must be an ASSERT: the next line reads through the iterator, which is not allowed at
            // end().
            ASSERT_NE(found, table.end()) << key << " missing in " << code;
            const std::string_view text = found->second;
            EXPECT_FALSE(text.empty()) << key << " " << code;
            EXPECT_EQ(placeholderWords(text), placeholderWords(englishText)) << key << " " << code;
            // Line breaks are part of the layout, so a translation has to keep as many as the
            // English text has.
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(englishText.begin(), englishText.end(), '\n'))
                << key << " " << code;
        }
    }
}

TEST(AllStringAreas, KeysNameTheirAreaAndALowerCamelWord) {
    // "regional" is not among the prefixes because that area repeats the keys of the first three.
    // "kitchen.maxQuantity" matches; a capital after the dot or a second dot would not.
    const std::regex keyPattern("^(common|settings|kitchen|customer|clover)\\.[a-z][A-Za-z0-9]*$");
    // Named: a range over at() of the temporary would outlive the table.
    const MergedTextTable merged = mergeStringAreas(allStringAreas());
    for (const auto& [key, text] : merged.at("en")) {
        EXPECT_TRUE(std::regex_match(std::string(key), keyPattern)) << key;
    }
}

TEST(AllStringAreas, TheFourRailLabelsAreTwoLinesInEveryLanguage) {
    const MergedTextTable merged = mergeStringAreas(allStringAreas());
    EXPECT_EQ(merged.at("en").at("kitchen.railHideSummary"), "HIDE\nSUMMARY");
    EXPECT_EQ(merged.at("en").at("kitchen.railShowSearch"), "SHOW\nSEARCH");
    // Japanese puts the object first and the verb second.
    EXPECT_EQ(merged.at("ja").at("kitchen.railHideSearch"), "検索\n非表示");
    for (std::string_view code : supportedAppLanguages) {
        for (std::string_view key : {"kitchen.railHideSummary", "kitchen.railShowSummary", "kitchen.railHideSearch",
                                     "kitchen.railShowSearch"}) {
            const std::string_view text = merged.at(std::string(code)).at(key);
            // One newline means exactly two lines.
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << key << " " << code;
        }
    }
}

TEST(AllStringAreas, HoldTheGivenTextsOfTheParameterisedRows) {
    struct Case {
        const char* language;
        const char* key;
        const char* text;
    };
    // These are the stored texts, read straight from the merged table, so the placeholders are
    // still unfilled.
    const Case cases[] = {
        {"zh", "settings.versionWithBuild", "{version}（构建 {build}）"},
        {"fr", "settings.downloadingUpdate", "Téléchargement de la mise à jour... {progress} %"},
        {"es", "settings.platformNotSupported", "La plataforma {platform} no es compatible con este KDS."},
        {"pt", "kitchen.recallOrderSubtitle", "{count} itens • Concluído {time}"},
        {"ja", "kitchen.noTypeOrders", "{type}の注文はありません"},
        {"zh", "kitchen.noType", "暂无{type}订单"},
        {"fr", "kitchen.minutesAgo", "il y a {minutes} min"},
        {"en", "kitchen.allItemNote", "Order note: {notes}"},
    };
    const MergedTextTable merged = mergeStringAreas(allStringAreas());
    for (const Case& c : cases) {
        EXPECT_EQ(merged.at(c.language).at(c.key), c.text) << c.language << " " << c.key;
    }
}

} // namespace
} // namespace kds
