/*
 * Pins how a pair of language codes is read from a JSON payload and how two pairs compare. A
 * payload either yields a complete pair or nothing: one bad entry is not replaced by a default,
 * and a payload of the wrong shape gives an empty optional.
 */
#include <gtest/gtest.h>

#include "l10n/app_language_settings.h"

namespace kds {
namespace {

using nlohmann::ordered_json;

TEST(AppLanguageSettingsFromPayload, AcceptsOnlyTwoDifferentSupportedCodes) {
    struct Case {
        const char* name;
        ordered_json payload;
        std::optional<AppLanguageSettings> expected;
    };
    // Entries are found by key and not by position: the second row lists "second" before "first"
    // and still gives fr, ja. Codes must match exactly, so "EN" and "zh-CN" fail although "en" and
    // "zh" pass.
    const Case cases[] = {
        {"zh and en", {{"first", "zh"}, {"second", "en"}}, AppLanguageSettings("zh", "en")},
        {"extra entries ignored", {{"second", "ja"}, {"first", "fr"}, {"x", 1}}, AppLanguageSettings("fr", "ja")},
        {"both en", {{"first", "en"}, {"second", "en"}}, std::nullopt},
        {"upper case", {{"first", "EN"}, {"second", "zh"}}, std::nullopt},
        {"region part", {{"first", "en"}, {"second", "zh-CN"}}, std::nullopt},
        {"unknown code", {{"first", "de"}, {"second", "en"}}, std::nullopt},
        {"missing second", {{"first", "en"}}, std::nullopt},
        {"missing first", {{"second", "en"}}, std::nullopt},
        {"null entry", {{"first", "en"}, {"second", nullptr}}, std::nullopt},
        {"number entry", {{"first", "en"}, {"second", 2}}, std::nullopt},
        {"empty map", ordered_json::object(), std::nullopt},
        {"array", ordered_json::array({"en", "zh"}), std::nullopt},
        {"text", ordered_json("en,zh"), std::nullopt},
        {"null", ordered_json(), std::nullopt},
    };
    for (const Case& c : cases) {
        // Comparing optionals covers both outcomes: an empty result equals only std::nullopt, and
        // a filled one must hold an equal pair.
        EXPECT_EQ(AppLanguageSettings::fromPayload(c.payload), c.expected) << c.name;
    }
}

TEST(AppLanguageSettings, EqualityKeepsOrderAndTextFormNamesBoth) {
    EXPECT_EQ(AppLanguageSettings("en", "zh"), AppLanguageSettings("en", "zh"));
    EXPECT_NE(AppLanguageSettings("en", "zh"), AppLanguageSettings("zh", "en"));
    EXPECT_EQ(AppLanguageSettings("en", "zh").toString(), "AppLanguageSettings(en, zh)");
}

} // namespace
} // namespace kds
