/*
 * Checks the strings and icon names an order card shows, mostly through tables of cases that build
 * an order, call one text function and compare the exact result. A shared builder supplies a
 * minimal order that each row edits, so a row states just what differs from the default. The tests
 * cover header and continuation titles, type labels with icons, clock times, the grouping of combo
 * items, and modifier and note lines. The clock test alone needs a fixture, because its result
 * depends on the process time zone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "data/models/kds_settings.h"
#include "data/models/order.h"
#include "support/time_zone.h"
#include "ui/widgets/order_card/order_card_texts.h"

namespace kds {
namespace {

using namespace card_texts;

// The edit runs after the defaults are filled in, so a case can replace any of them, as the rows
// with order number "7" do. An empty function is skipped, since calling it would throw.
Order makeOrder(OrderType type, const std::function<void(Order::Fields&)>& edit = {}) {
    Order::Fields f{.id = "o1", .orderNumber = "12", .type = type,
                    .createdAt = KdsDateTime::fromMillisSinceEpoch(0, true)};
    if (edit) edit(f);
    return Order(std::move(f));
}

// One order checked against both titles, since the two follow different rules for the same fields.
struct TitleCase {
    const char* name;
    Order order;
    std::string headerTitle;
    std::string continuationTitle;
};

TEST(OrderCardTextsTest, HeaderAndContinuationTitles_FollowLabelRules) {
    // The source is set before the row's own edit, so a row could still override it. Order numbers
    // from this source are padded to four digits: "12" becomes "#0012" and "7" becomes "#0007".
    const auto pos = [](OrderType type, std::function<void(Order::Fields&)> edit) {
        return makeOrder(type, [&](Order::Fields& f) {
            f.orderSource = "pos";
            edit(f);
        });
    };
    // Orders from the printer source keep their number as it came, so "12" stays "#12". A printed
    // pickup also loses the "TakeOut" prefix, and a printed delivery is titled by its table.
    const auto printed = [](OrderType type, std::function<void(Order::Fields&)> edit) {
        return makeOrder(type, [&](Order::Fields& f) {
            f.orderSource = std::string(kCloverPrinterSource);
            edit(f);
        });
    };
    // Names are trimmed at the ends but keep inner spacing. A pickup customer whose name is just
    // "take out", whatever its case or spacing, is left out of the header to avoid "TakeOut Take
    // Out", yet stays in the continuation title. A table made of digits gains the word "Table",
    // while "A12" is shown as it is. A delivery shows its server name unless that is missing,
    // blank or contains "velkopos" in any case; then it reads "Uber Eats".
    const std::vector<TitleCase> cases = {
        {"pickup with table", pos(OrderType::pickup, [](auto& f) { f.tableNumber = "T5"; }), "TakeOut T5 #0012",
         "CONTINUED - T5 #0012"},
        {"pickup customer Take Out", pos(OrderType::pickup, [](auto& f) { f.customerName = "Take Out"; }),
         "TakeOut #0012", "CONTINUED - Take Out #0012"},
        {"pickup customer TAKE  OUT", pos(OrderType::pickup, [](auto& f) { f.customerName = " TAKE  OUT "; }),
         "TakeOut #0012", "CONTINUED - TAKE  OUT #0012"},
        {"pickup customer", pos(OrderType::pickup, [](auto& f) { f.customerName = " Ann "; }), "TakeOut Ann #0012",
         "CONTINUED - Ann #0012"},
        {"pickup bare", pos(OrderType::pickup, [](auto&) {}), "TakeOut #0012", "CONTINUED - #0012"},
        {"printed pickup", printed(OrderType::pickup, [](auto&) {}), "#12", "CONTINUED - #12"},
        {"delivery velkopos server", pos(OrderType::delivery, [](auto& f) { f.serverName = "My VELKOPOS tablet"; }),
         "Uber Eats #0012", "CONTINUED - #0012"},
        {"delivery no server", pos(OrderType::delivery, [](auto& f) { f.tableNumber = "5"; }), "Uber Eats #0012",
         "CONTINUED - Table 5 #0012"},
        {"delivery blank server", pos(OrderType::delivery, [](auto& f) { f.serverName = "  "; }), "Uber Eats #0012",
         "CONTINUED - #0012"},
        {"delivery Lobby Tablet",
         pos(OrderType::delivery,
             [](auto& f) {
                 // Both names are set to show that the header takes the server and the
                 // continuation title takes the customer.
                 f.serverName = " Lobby Tablet ";
                 f.customerName = "Kim";
             }),
         "Lobby Tablet #0012", "CONTINUED - Kim #0012"},
        {"printed delivery", printed(OrderType::delivery, [](auto& f) { f.tableNumber = "5"; }), "Table 5 #12",
         "CONTINUED - Table 5 #12"},
        {"table number", pos(OrderType::dineIn, [](auto& f) { f.tableNumber = " 12 "; }), "Table 12 #0012",
         "CONTINUED - Table 12 #0012"},
        {"table with letter", pos(OrderType::dineIn, [](auto& f) { f.tableNumber = " A12 "; }), "A12 #0012",
         "CONTINUED - A12 #0012"},
        {"empty table, customer",
         pos(OrderType::dineIn,
             [](auto& f) {
                 // An empty table number counts as no table, so the title falls through to the
                 // customer name.
                 f.tableNumber = "";
                 f.customerName = "Zed";
             }),
         "Zed #0012", "CONTINUED - Zed #0012"},
        {"staff counter eat here", pos(OrderType::dineIn, [](auto& f) { f.serviceMode = "eat_here"; }), "#0012",
         "CONTINUED - #0012"},
        {"staff counter by table", pos(OrderType::dineIn, [](auto& f) { f.tableNumber = "Eat Here"; }), "#0012",
         "CONTINUED - Eat Here #0012"},
        {"number 7 from pos", pos(OrderType::dineIn, [](auto& f) { f.orderNumber = "7"; }), "#0007",
         "CONTINUED - #0007"},
        {"number 7 printed", printed(OrderType::dineIn, [](auto& f) { f.orderNumber = "7"; }), "#7",
         "CONTINUED - #7"},
    };
    for (const TitleCase& c : cases) {
        // Names the row in a failure message, as all rows share the same two checks.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(buildHeaderTitle(c.order, "en"), c.headerTitle);
        EXPECT_EQ(continuationTitle(c.order, "en"), c.continuationTitle);
    }
}

TEST(OrderCardTextsTest, Titles_AreTranslatedToTheInterfaceLanguage) {
    // No source is set here, and the number is still padded: only the printer source turns padding
    // off.
    const Order order = makeOrder(OrderType::pickup, [](auto& f) { f.tableNumber = "5"; });
    EXPECT_EQ(buildHeaderTitle(order, "zh"), "外带 5号桌 #0012");
    // An unknown language code falls back to the English wording.
    EXPECT_EQ(buildHeaderTitle(order, "xx"), "TakeOut Table 5 #0012");
}

struct TypeCase {
    const char* name;
    Order order;
    std::string label;
    std::string icon;
};

TEST(OrderCardTextsTest, TypeLabelAndIcon_ByOrderKind) {
    // Passing no label leaves the printed label unset, which makes the text fall back to one
    // derived from the order type.
    const auto printed = [](OrderType type, std::optional<std::string> label) {
        return makeOrder(type, [&](Order::Fields& f) {
            f.orderSource = std::string(kCloverPrinterSource);
            f.printedTypeLabel = label;
        });
    };
    // Label and icon are decided separately. A printed label replaces the text word for word while
    // the icon still follows the type, and a kiosk order changes its label but keeps the dine-in
    // icon. A staff counter order changes both. Delivery reads "ONLINE" unless the order was
    // printed.
    const std::vector<TypeCase> cases = {
        {"unspecified", makeOrder(OrderType::unspecified), "UNSPECIFIED", "receipt_long"},
        {"dine-in", makeOrder(OrderType::dineIn), "DINE-IN", "restaurant"},
        {"pickup", makeOrder(OrderType::pickup), "PICKUP", "shopping_bag_outlined"},
        {"delivery online", makeOrder(OrderType::delivery), "ONLINE", "delivery_dining"},
        {"curbside", makeOrder(OrderType::curbside), "CURBSIDE", "directions_car"},
        {"drive-thru", makeOrder(OrderType::driveThru), "DRIVE-THRU", "drive_eta"},
        {"staff counter", makeOrder(OrderType::dineIn, [](auto& f) { f.serviceMode = "eat here"; }), "EAT HERE",
         "storefront"},
        {"printed unspecified", printed(OrderType::unspecified, std::nullopt), "CLOVER TICKET", "receipt_long"},
        {"printed label", printed(OrderType::delivery, "To Go Online"), "To Go Online", "delivery_dining"},
        {"printed delivery", printed(OrderType::delivery, std::nullopt), "DELIVERY", "delivery_dining"},
        {"kiosk eat in", makeOrder(OrderType::dineIn, [](auto& f) { f.orderSource = "kiosk"; }), "KIOSK - EAT IN",
         "restaurant"},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(typeLabel(c.order, "en"), c.label);
        EXPECT_EQ(typeIcon(c.order), c.icon);
    }
    EXPECT_EQ(typeLabel(makeOrder(OrderType::dineIn), "fr"), "SUR PLACE");
    EXPECT_EQ(typeLabel(printed(OrderType::unspecified, std::nullopt), "xx"), "CLOVER TICKET");
}

// Pins the zone so the rows given in UTC have one right answer on every machine. As a fixture
// member, it is constructed before the test body parses any time.
class LocalTimeTest : public ::testing::Test {
private:
    test::ScopedTimeZone _zone{"Europe/Berlin"};
};

TEST_F(LocalTimeTest, FormatTime_TwelveHourClockInLocalTime) {
    // Hours 0 and 12 both show as 12, and seconds are dropped, not rounded: 13:07:59 gives 1:07
    // PM. Times without a zone suffix are taken as local. 23:30Z plus one hour passes midnight and
    // gives 12:30 AM.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2024-03-05T00:05:00", "12:05 AM"}, {"2024-03-05T13:07:59", "1:07 PM"},
        {"2024-03-05T12:00:00", "12:00 PM"}, {"2024-03-05T11:59:00", "11:59 AM"},
        // A UTC time is shown in the station's zone (CET, +1).
        {"2024-03-05T12:07:00Z", "1:07 PM"}, {"2024-03-04T23:30:00Z", "12:30 AM"},
    };
    for (const auto& [iso, expected] : cases) {
        SCOPED_TRACE(iso);
        const auto time = KdsDateTime::parse(iso);
        // Stops the test before an empty result is dereferenced below.
        ASSERT_TRUE(time);
        EXPECT_EQ(formatTime(*time), expected);
    }
}

TEST(OrderCardTextsTest, GroupItems_CombosGatherAtTheirFirstItem) {
    // The id doubles as the name, so a group can be checked by its ids alone.
    const auto item = [](const char* id, std::optional<std::string> combo, std::optional<std::string> name = {}) {
        return OrderItem(OrderItem::Fields{.id = id, .name = id, .comboParentId = combo, .comboParentName = name});
    };
    // A and C share a combo once " X " is trimmed, so C moves up to A's group past B. Items with a
    // missing or blank combo id never merge: B, E and F each get their own group.
    const auto groups = groupItems({item("A", " X ", " Meal "), item("B", std::nullopt), item("C", "X", "Other"),
                                    item("D", "Y"), item("E", "  "), item("F", std::nullopt)});
    // Must hold before the loop indexes the groups.
    ASSERT_EQ(groups.size(), 5u);
    const std::vector<std::pair<std::optional<std::string>, std::vector<std::string>>> expected = {
        {"X", {"A", "C"}}, {std::nullopt, {"B"}}, {"Y", {"D"}}, {std::nullopt, {"E"}}, {std::nullopt, {"F"}}};
    for (std::size_t g = 0; g < expected.size(); ++g) {
        SCOPED_TRACE(g);
        EXPECT_EQ(groups[g].comboParentId, expected[g].first);
        std::vector<std::string> ids;
        for (const auto& i : groups[g].items) ids.push_back(i.id());
        EXPECT_EQ(ids, expected[g].second);
    }
    // The first item's name wins, trimmed; C's "Other" is ignored.
    EXPECT_EQ(groups[0].comboParentName, "Meal");
    EXPECT_EQ(groups[2].comboParentName, "");
    EXPECT_EQ(comboHeaderText(groups[0].comboParentName, "en"), "Meal");
    // D came with no combo name, so the header uses the translated default word.
    EXPECT_EQ(comboHeaderText(groups[2].comboParentName, "en"), "Combo");
    EXPECT_EQ(comboHeaderText("", "fr"), "Menu");
}

TEST(OrderCardTextsTest, ModifierAndNoteLines) {
    struct Case {
        Modifier modifier;
        std::string text;
        bool bold;
    };
    // A count appears when it is above one, and the removal sign goes before it: "- 3 x Onions".
    // The word "allergy" makes an untyped modifier an alert with "! " and bold text, unless
    // inference from the text is switched off, as in the last row.
    const std::vector<Case> cases = {
        {Modifier(Modifier::Fields{.id = "m", .text = "Bacon"}), "Bacon", false},
        {Modifier(Modifier::Fields{.id = "m", .text = "Bacon", .quantity = 2}), "2 x Bacon", false},
        {Modifier(Modifier::Fields{.id = "m", .text = "Peanut allergy"}), "! Peanut allergy", true},
        {Modifier(Modifier::Fields{.id = "m", .text = "Onions", .quantity = 3, .type = ModifierType::removal}),
         "- 3 x Onions", false},
        {Modifier(Modifier::Fields{.id = "m", .text = "Peanut allergy", .inferTypeFromText = false}),
         "Peanut allergy", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(modifierText(c.modifier, LanguageMode::primary), c.text);
        EXPECT_EQ(isBoldModifier(c.modifier), c.bold);
    }
    // Notes carry "* " in both languages; the mode only picks which text follows it.
    const Modifier bilingual(Modifier::Fields{.id = "n", .text = "Spicy", .textSecondary = "辣"});
    EXPECT_EQ(noteText(bilingual, LanguageMode::primary), "* Spicy");
    EXPECT_EQ(noteText(bilingual, LanguageMode::secondary), "* 辣");
}

} // namespace
} // namespace kds
