/*
 * Tests the two halves of a translation: filling {word} placeholders from JSON parameters, and a
 * table that merges string areas into one map per language. The fixture feeds the table a small
 * area of its own through a callback, so these tests do not depend on the shipped texts. The
 * callback runs at the first lookup and not at construction, which lets a test add areas before it
 * asks for a text.
 */
#include <gtest/gtest.h>

#include "core/errors.h"
#include "l10n/translation_table.h"

namespace kds {
namespace {

using nlohmann::ordered_json;

TEST(FillPlaceholders, FillsKnownWordsAndLeavesTheRest) {
    struct Case {
        const char* text;
        ordered_json params;
        const char* expected;
    };
    const Case cases[] = {
        // No parameters: untouched, placeholders included.
        {"Max {max}", ordered_json(), "Max {max}"},
        {"Max {max}", ordered_json::object(), "Max {max}"},
        {"Max {max}", ordered_json::array({5}), "Max {max}"},
        // Value kinds.
        {"Max {max}", {{"max", 5}}, "Max 5"},
        {"Max {max}", {{"max", -12}}, "Max -12"},
        {"Max {max}", {{"max", 2.5}}, "Max 2.5"},
        {"Max {max}", {{"max", "five"}}, "Max five"},
        {"Max {max}", {{"max", nullptr}}, "Max null"},
        {"Max {max}", {{"max", true}}, "Max true"},
        // Missing word stays; present ones are filled.
        {"Table {table}", {{"number", 4}}, "Table {table}"},
        {"CONTINUED - {label} #{number}", {{"number", 7}}, "CONTINUED - {label} #7"},
        {"{a}{b}{a}", {{"a", "x"}, {"b", "y"}}, "xyx"},
        // Words are case-sensitive and made only of letters, digits, underscore.
        {"{Max} {max}", {{"max", 1}}, "{Max} 1"},
        {"{max-count} {max count} {} {max", {{"max", 1}, {"max-count", 2}}, "{max-count} {max count} {} {max"},
        {"{max_2}", {{"max_2", "ok"}}, "ok"},
        // Nested or doubled braces: the innermost match only.
        {"{{max}}", {{"max", 3}}, "{3}"},
        {"{a{max}", {{"max", 3}}, "{a3"},
        // Inserted values are not scanned again.
        {"{a}", {{"a", "{b}"}, {"b", "no"}}, "{b}"},
        // Multi-byte text around placeholders.
        {"{language}に切り替え", {{"language", "English"}}, "Englishに切り替え"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fillPlaceholders(c.text, c.params), c.expected) << c.text << " " << c.params.dump();
    }
}

class TranslationTableTest : public ::testing::Test {
protected:
    // The gaps matter to the tests: French has no "kitchen.max", and German is not a supported
    // language.
    static constexpr StringEntry kEnglish[] = {{"kitchen.one", "One"}, {"kitchen.max", "Max {max}"}};
    static constexpr StringEntry kFrench[] = {{"kitchen.one", "Un"}};
    static constexpr StringEntry kGerman[] = {{"kitchen.one", "Eins"}};

    StringArea area{"kitchen",
                    {
                        {"en", {std::begin(kEnglish), std::end(kEnglish)}},
                        {"fr", {std::begin(kFrench), std::end(kFrench)}},
                        {"de", {std::begin(kGerman), std::end(kGerman)}},
                    }};
    // Declared after the area it points to and before the table that reads it. Tests append to
    // this list, and what they append must outlive the lookup.
    std::vector<const StringArea*> areas{&area};
    // The written return type matters: without it the lambda would return a copy of the list
    // instead of a reference to it.
    TranslationTable table{[this]() -> const std::vector<const StringArea*>& { return areas; }};
};

TEST_F(TranslationTableTest, AMissingKeyOrLanguageGivesTheFallbackNeverEnglish) {
    EXPECT_EQ(table.lookup("fr", "kitchen.one", "fallback"), "Un");
    EXPECT_EQ(table.lookup("en", "kitchen.max", "fallback"), "Max {max}");
    // French lacks the key: the caller's text, not the English table's.
    EXPECT_EQ(table.lookup("fr", "kitchen.max", "Maximum {max}", {{"max", 3}}), "Maximum 3");
    // A language outside the six is skipped by the merge even when an area has it.
    EXPECT_EQ(table.lookup("de", "kitchen.one", "fallback"), "fallback");
    EXPECT_EQ(table.lookup("EN", "kitchen.one", "fallback"), "fallback");
    EXPECT_EQ(table.lookup("ja", "kitchen.one", "fallback"), "fallback");
    // Six, although the area supplies only three languages: German is left out, and supported
    // languages without entries still get a table.
    EXPECT_EQ(table.byLanguage().size(), 6u);
}

TEST_F(TranslationTableTest, DuplicateKeyWithOtherTextFailsAtFirstLookup) {
    static constexpr StringEntry kClash[] = {{"kitchen.one", "Uno"}};
    StringArea clash{"clash", {{"fr", {std::begin(kClash), std::end(kClash)}}}};
    // Has to happen before the first lookup, because the merge reads the list then.
    areas.push_back(&clash);
    TranslationTable failing([this]() -> const std::vector<const StringArea*>& { return areas; });
    try {
        // Asks for English although the clash is in French: the first lookup merges all languages,
        // so a clash in one of them stops every lookup. The FAIL below is reached only if nothing
        // was thrown.
        failing.lookup("en", "kitchen.one", "fallback");
        FAIL() << "expected a state error";
    } catch (const StateError& error) {
        EXPECT_STREQ(error.what(), "Translation key \"kitchen.one\" (fr) is defined twice with different text");
    }
}

TEST_F(TranslationTableTest, DuplicateKeyWithTheSameTextIsAccepted) {
    static constexpr StringEntry kSame[] = {{"kitchen.one", "Un"}};
    StringArea same{"same", {{"fr", {std::begin(kSame), std::end(kSame)}}}};
    // The fixture's table has not been used yet in this test, so it still picks up the added area.
    // Equal text for the same key leaves the merge nothing to choose between.
    areas.push_back(&same);
    EXPECT_EQ(table.lookup("fr", "kitchen.one", "fallback"), "Un");
}

TEST_F(TranslationTableTest, TheTableIsBuiltOnceAndKept) {
    // Counts the calls to the callback: 0 after construction, 1 after the first lookup, and still
    // 1 after a lookup in another language.
    int reads = 0;
    TranslationTable counted([this, &reads]() -> const std::vector<const StringArea*>& {
        ++reads;
        return areas;
    });
    EXPECT_EQ(reads, 0);
    counted.lookup("en", "kitchen.one", "x");
    counted.lookup("fr", "kitchen.one", "x");
    EXPECT_EQ(reads, 1);
}

} // namespace
} // namespace kds
