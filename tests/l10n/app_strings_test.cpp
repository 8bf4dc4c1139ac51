/*
 * Checks the static front of the translations in two forms: lookup(), which is told the language
 * and the parameters, and tr(), which uses the current language and takes no parameters here. The
 * current language is shared by the whole process, so the tests that change it run in a fixture
 * that puts it back.
 */
#include <gtest/gtest.h>

#include "l10n/app_strings.h"

namespace kds {
namespace {

using nlohmann::ordered_json;

class AppStringsTest : public ::testing::Test {
protected:
    // Runs after a failed test too. Without it a language such as "xx" would stay set, and a later
    // test that expects to start in "en" would fail.
    void TearDown() override { AppStrings::setCurrentLanguage("en"); }
};

TEST_F(AppStringsTest, LooksUpTheLanguagesTextOrTheFallback) {
    struct Case {
        const char* language;
        const char* key;
        const char* fallback;
        ordered_json params;
        const char* expected;
    };
    // Where the fallback is "x", a key that is not found shows up at once, because "x" can never
    // equal the expected text.
    const Case cases[] = {
        {"es", "kitchen.maxQuantity", "Max {max}", {{"max", 5}}, "Máx. 5"},
        {"en", "kitchen.maxQuantity", "Max {max}", ordered_json::object(), "Max {max}"},
        {"en", "kitchen.tableLabel", "Table {table}", {{"number", 4}}, "Table {table}"},
        {"zh", "kitchen.tableLabel", "Table {table}", {{"table", "12"}}, "12号桌"},
        {"ja", "common.switchLanguageTo", "Switch to {language}", {{"language", "English"}}, "Englishに切り替え"},
        {"fr", "kitchen.continuedLabelNumber", "x", {{"label", "Dine-In"}, {"number", 12}}, "SUITE - Dine-In #12"},
        {"pt", "settings.alreadySelectedAs", "x", {{"ip", "10.0.0.2"}, {"target", "alvo"}},
         "10.0.0.2 • Já selecionado como alvo"},
        // Unsupported language, or a key no table holds: the fallback, filled.
        {"de", "kitchen.maxQuantity", "Max {max}", {{"max", 5}}, "Max 5"},
        {"fr", "kitchen.noSuchKey", "Nothing {here}", ordered_json(), "Nothing {here}"},
        {"", "common.save", "Save", ordered_json(), "Save"},
        {"ES", "common.save", "Save", ordered_json(), "Save"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppStrings::lookup(c.language, c.key, c.fallback, c.params), c.expected)
            << c.language << " " << c.key;
    }
}

TEST_F(AppStringsTest, TrUsesTheCurrentLanguageWithoutParameters) {
    EXPECT_EQ(AppStrings::currentLanguage(), "en");
    EXPECT_EQ(AppStrings::tr("settings.unknown", "Unknown"), "Unknown");
    AppStrings::setCurrentLanguage("fr");
    EXPECT_EQ(AppStrings::tr("settings.unknown", "Unknown"), "Inconnu");
    // With no parameters to fill in, {max} stays in the text as it is.
    EXPECT_EQ(AppStrings::tr("kitchen.maxQuantity", "Max {max}"), "Max {max}");
    // An unsupported code is no error here; the lookup after it simply returns the fallback.
    AppStrings::setCurrentLanguage("xx");
    EXPECT_EQ(AppStrings::tr("settings.unknown", "Unknown"), "Unknown");
}

} // namespace
} // namespace kds
