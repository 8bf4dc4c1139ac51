/*
 * Checks the text key that decides which items are counted as one kind, and the short label shown
 * for them. A key joins the base name, a takeout mark, the sorted modifier tokens and the sorted
 * note tokens with "||", leaving out parts that have nothing to say. A label shows the name in the
 * chosen language mode with at most two tokens and the number of those left over. Small builders
 * make the items, and most tests run through a table whose rows name themselves when they fail.
 */
#include "data/models/summary_keys.h"

#include <gtest/gtest.h>

namespace kds {
namespace {

// A modifier of a fixed type (no inference from its text).
Modifier mod(std::string text, ModifierType type = ModifierType::normal, std::int64_t quantity = 1) {
    return Modifier(Modifier::Fields{.id = "m", .text = std::move(text), .quantity = quantity, .type = type,
                                     .inferTypeFromText = false});
}

Modifier note(std::string text, std::optional<std::string> secondary = std::nullopt) {
    return Modifier(Modifier::Fields{.id = "n", .text = std::move(text), .textSecondary = std::move(secondary)});
}

OrderItem item(std::string name, std::vector<Modifier> modifiers = {}, std::vector<Modifier> notes = {},
               bool takeout = false) {
    return OrderItem(OrderItem::Fields{.id = "i1",
                                       .name = std::move(name),
                                       .modifiers = std::move(modifiers),
                                       .notes = std::move(notes),
                                       .isTakeout = takeout});
}

// Uses each part of a key at once. "Add Bacon" twice becomes "+x2:bacon", "No Onion" becomes
// "-onion" and "Well done!" becomes "well done". The label test shares this item, so a change here
// affects both expected texts.
OrderItem burger() {
    return item("Burger", {mod("Add Bacon", ModifierType::addition, 2), mod("No Onion", ModifierType::removal)},
                {note("Well done!")}, true);
}

// A modifier token is a sign for its type, then "x3:" or the like when the quantity is not 1, then
// the cleaned text: lower case, without punctuation, and without one leading word such as "no" or
// "add" where the type allows it. The base name is trimmed but keeps its case. When the primary
// name is blank the secondary one serves, and then the id.
TEST(SummaryKeyTest, KeysOfItems) {
    // Some rows fix the order of the cleaning steps. White space is collapsed before punctuation
    // goes, so "a - b" ends with two blanks. One removal word is taken, so "hold no ice" leaves
    // "no ice". A modifier that cleans to nothing still holds a place beside another, giving
    // "|cheese", but alone it adds no mods part; an empty note is dropped.
    const struct {
        const char* what;
        OrderItem item;
        const char* key;
    } cases[] = {
        {"full example", burger(), "Burger||takeout:true||mods:+x2:bacon|-onion||notes:well done"},
        {"plain", item("  Fries "), "Fries"},
        {"case kept in the base", item("burger"), "burger"},
        {"secondary name when the name is blank",
         OrderItem(OrderItem::Fields{.id = "i9", .name = " ", .nameSecondary = " Frites "}), "Frites"},
        {"id when both names are blank",
         OrderItem(OrderItem::Fields{.id = " i9 ", .name = "", .nameSecondary = "\t"}), "i9"},
        {"removal words and punctuation go", item("B", {mod("NO ONION!", ModifierType::removal)}), "B||mods:-onion"},
        {"white space collapsed", item("B", {mod(" no \u3000 onion", ModifierType::removal)}), "B||mods:-onion"},
        {"only the first removal word", item("B", {mod("hold no ice", ModifierType::removal)}), "B||mods:-no ice"},
        {"removal word needs its blank", item("B", {mod("nori", ModifierType::removal)}), "B||mods:-nori"},
        {"without, remove, omit",
         item("B", {mod("Without salt", ModifierType::removal), mod("remove egg", ModifierType::removal),
                    mod("OMIT   nuts", ModifierType::removal)}),
         "B||mods:-egg|-nuts|-salt"},
        {"add alone keeps its text", item("B", {mod("Add", ModifierType::addition)}), "B||mods:+add"},
        {"add is only stripped for additions", item("B", {mod("Add cheese")}), "B||mods:add cheese"},
        {"quantity 1 has no part", item("B", {mod("Cheese", ModifierType::normal, 1)}), "B||mods:cheese"},
        {"quantity 3", item("B", {mod("Cheese", ModifierType::normal, 3)}), "B||mods:x3:cheese"},
        {"warning and alert", item("B", {mod("Spicy", ModifierType::warning), mod("Nut allergy", ModifierType::alert)}),
         "B||mods:!nut allergy|~spicy"},
        {"removal blanks are not merged again", item("B", {mod("a - b")}), "B||mods:a  b"},
        {"empty token alone adds nothing", item("B", {mod("!!!")}), "B"},
        {"empty token beside another is kept", item("B", {mod("!!!"), mod("cheese")}), "B||mods:|cheese"},
        {"empty note dropped", item("B", {}, {note("!!!")}), "B"},
        {"note falls back to its secondary text", item("B", {}, {note("  ", "Bien cuit")}), "B||notes:bien cuit"},
        {"notes sorted", item("B", {}, {note("Zzz"), note("no rush"), note("ALLERGY")}),
         "B||notes:allergy|no rush|zzz"},
        {"unicode lower case", item("Crêpe", {mod("SANS CRÈME", ModifierType::removal)}), "Crêpe||mods:-sans crème"},
        {"letters of every script kept", item("B", {mod("唐揚げ(大)")}), "B||mods:唐揚げ大"},
        {"inferred type", item("B", {Modifier("m", "No pickles")}), "B||mods:-pickles"},
    };
    for (const auto& c : cases) EXPECT_EQ(buildSummaryKeyForItem(c.item), c.key) << c.what;
}

TEST(SummaryKeyTest, EquivalentModifiersGiveTheSameKindButNamesKeepCase) {
    EXPECT_EQ(buildSummaryKeyForItem(item("Burger", {mod("NO ONION!", ModifierType::removal)})),
              buildSummaryKeyForItem(item("Burger", {mod("no  onion", ModifierType::removal)})));
    // Tokens are sorted before they are joined, so the order in which modifiers were entered does
    // not split a kind.
    EXPECT_EQ(buildSummaryKeyForItem(item("B", {mod("a"), mod("b")})),
              buildSummaryKeyForItem(item("B", {mod("b"), mod("a")})));
    // Case counts in the name, unlike in modifiers, so these two are summed separately.
    EXPECT_NE(buildSummaryKeyForItem(item("Burger")), buildSummaryKeyForItem(item("burger")));
    EXPECT_NE(buildSummaryKeyForItem(item("Burger", {}, {}, true)), buildSummaryKeyForItem(item("Burger")));
}

TEST(SummaryKeyTest, ModifierTokensSortByUtf16CodeUnit) {
    // "!" alert < "+" addition < "-" removal < digits < letters (normal, "x" with
    // a quantity) < "~" warning; a character above U+FFFF (surrogates) sorts
    // before U+FF41 even though its UTF-8 bytes are larger.
    const OrderItem i = item("B", {mod("ｂ"), mod("𝐚"), mod("Spicy", ModifierType::warning), mod("zucchini"),
                                   mod("Cheese", ModifierType::normal, 2), mod("7up"), mod("Onion", ModifierType::removal),
                                   mod("Bacon", ModifierType::addition), mod("Nuts", ModifierType::alert)});
    // The last two tokens tell the orderings apart. In UTF-16 𝐚 starts with D835, below FF42 for
    // ｂ, but in UTF-8 it starts with F0, above EF, so a plain std::string comparison would swap
    // them. Cheese sorts under its "x2:" prefix, hence before zucchini.
    EXPECT_EQ(buildSummaryKeyForItem(i), "B||mods:!nuts|+bacon|-onion|7up|x2:cheese|zucchini|~spicy|𝐚|ｂ");
}

// The blanks around " Soup " stay: trimming the name is the work of buildSummaryKeyForItem, and a
// caller of this function must pass a base that is already clean.
TEST(SummaryKeyTest, BuildSummaryKeyUsesTheBaseAsGiven) {
    EXPECT_EQ(buildSummaryKey(" Soup ", {}, false, {}), " Soup ");
    EXPECT_EQ(buildSummaryKey("Soup", {mod("Extra")}, true, {note("hot")}), "Soup||takeout:true||mods:extra||notes:hot");
}

// Burger has three tokens, so two are shown and "+1" stands for the note. The removal comes before
// the bacon here, the reverse of the key, where "+" sorts before "-". Additions and warnings lose
// their sign in a label, and a quantity reads "2 x" instead of "x2:".
TEST(SummaryLabelTest, LabelsOfItems) {
    // Lengths are counted in UTF-16 units. In "abcdefghi𝐚z" the nine letters plus the two units of
    // 𝐚 make 11, over the limit of 10, so the whole character goes; with eight letters it fits
    // exactly and stays. The "Note: " prefix is not part of the 18 units a note may have.
    const struct {
        const char* what;
        OrderItem item;
        LanguageMode mode;
        const char* label;
    } cases[] = {
        {"full example", burger(), LanguageMode::primary, "Burger | -onion 2 x bacon +1"},
        {"no modifiers or notes", item("Fries"), LanguageMode::primary, "Fries"},
        {"only empty tokens", item("Fries", {mod("!!!")}, {note("??")}), LanguageMode::primary, "Fries"},
        {"exactly two tokens", item("B", {mod("b"), mod("a")}), LanguageMode::primary, "B | a b"},
        {"five tokens", item("B", {mod("e"), mod("d"), mod("c"), mod("b"), mod("a")}), LanguageMode::primary,
         "B | a b +3"},
        {"long modifier cut to 10", item("B", {mod("Extra Cheddar Cheese")}), LanguageMode::primary,
         "B | extra ched"},
        {"long note cut to 18", item("B", {}, {note("Please cut it into four pieces")}), LanguageMode::primary,
         "B | Note: please cut it into"},
        {"cut never splits a character", item("B", {mod("abcdefghi𝐚z")}), LanguageMode::primary,
         "B | abcdefghi"},
        {"character above U+FFFF counts two", item("B", {mod("abcdefgh𝐚z")}), LanguageMode::primary,
         "B | abcdefgh𝐚"},
        {"prefixes only for removal and alert",
         item("B", {mod("Add Bacon", ModifierType::addition), mod("Spicy", ModifierType::warning)}),
         LanguageMode::primary, "B | bacon spicy"},
        {"alert with quantity", item("B", {mod("Nuts", ModifierType::alert, 3)}), LanguageMode::primary,
         "B | !3 x nuts"},
        {"modifier tokens before note tokens", item("B", {mod("zz")}, {note("aa")}), LanguageMode::primary,
         "B | zz Note: aa"},
        {"secondary texts in the secondary mode",
         OrderItem(OrderItem::Fields{.id = "i",
                                     .name = "Fries",
                                     .nameSecondary = "Frites",
                                     .modifiers = {Modifier(Modifier::Fields{.id = "m", .text = "Salt",
                                                                             .textSecondary = "Sel"})},
                                     .notes = {note("Crispy", "Croustillant")}}),
         LanguageMode::secondary, "Frites | sel Note: croustillant"},
    };
    for (const auto& c : cases) EXPECT_EQ(buildSummaryLabelForItem(c.item, c.mode), c.label) << c.what;
}

// 99 is the last count shown as it is; from 100 on the text stays "99+", which keeps it at three
// characters at most.
TEST(SummaryLabelTest, CountText) {
    const struct {
        std::int64_t n;
        const char* text;
    } cases[] = {{0, "0"}, {1, "1"}, {42, "42"}, {99, "99"}, {100, "99+"}, {123456, "99+"}};
    for (const auto& c : cases) EXPECT_EQ(formatSummaryCount(c.n), c.text) << c.n;
}

} // namespace
} // namespace kds
