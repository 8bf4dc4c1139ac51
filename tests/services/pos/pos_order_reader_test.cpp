/*
 * Feeds JSON texts to the point-of-sale order reader and compares the orders, items and single
 * values it returns with expected ones. Whole orders are read against one fixed current time, and
 * a refused order is turned into its error message so that tables of cases can compare it. Two
 * ways of reading are pinned down side by side: strict fields, where a value of the wrong kind
 * fails the whole order, and lenient ones, where it falls back to a default. The tests share
 * constants and helpers but no changing state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/errors.h"
#include "services/pos/pos_order_reader.h"

using namespace kds;
using Json = nlohmann::ordered_json;

namespace {

// The reader is handed its current time instead of asking a clock, so a fallback creation time can
// be compared exactly. It differs by 123,456 ms from the 1700000123456 used in the cases, which
// keeps a time that was read apart from one that was filled in.
const KdsDateTime kNow = KdsDateTime::fromMillisSinceEpoch(1'700'000'000'000);

Order parse(const char* text) { return _parseOrder(Json::parse(text), kNow); }

// The error message of a failed reading, or none when it succeeded.
std::optional<std::string> failureOf(const char* text) {
    // Only FormatError counts as a refusal. Malformed JSON in a case throws the JSON library's own
    // exception, which passes through here and fails the test instead of looking like a refused
    // order.
    try {
        parse(text);
    } catch (const FormatError& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

} // namespace

TEST(PosOrderReader, ReadsEveryKeyOfAFullOrder) {
    // Several keys compete on purpose. A blank "name2" does not keep "text_secondary" from being
    // used, a null "sync_line_id" gives way to "syncLineId", and "service_mode" wins over
    // "serviceMode". Of the three notes the blank one is dropped, while the one with only a second
    // text stays.
    const auto order = parse(R"({
        "id": "A17", "order_number": "42", "type": "curbside", "created_at": 1700000123456,
        "table_number": "T4", "customer_name": "Ann", "server_name": "Bo", "guest_count": 3,
        "is_priority": true, "is_rush": false, "notes": " ring twice ", "orderSource": "kiosk",
        "service_mode": "eat_here", "serviceMode": "ignored", "source_device_id": "dev-1",
        "station_name": "Grill", "items": [{
            "id": "i1", "name": "Burger", "name2": "  ", "text_secondary": "Hamburguesa",
            "kds_color": 7, "kitchen_remark": "  ", "quantity": 2, "station": "grill", "category": "mains",
            "combo_parent_id": "c1", "combo_parent_name": "Meal", "sync_line_id": null, "syncLineId": " L1 ",
            "isTakeOut": "Yes ",
            "modifiers": [{"id": "m1", "text": "Extra cheese", "quantity": "3", "type": "addition"},
                          {"text": "No onions", "text2": "Sin cebolla", "type": "bogus"}],
            "notes": [{"id": "n1", "text": " well done "}, {"text": "   "}, {"text2": "B"}]
        }]
    })");

    // Trimming differs by field: " L1 " becomes "L1", but the order's notes and a note's text keep
    // their outer spaces. The order id also serves as posOrderId, and the remaining quantity
    // starts at the full quantity. Designated initializers must follow the declaration order of
    // the fields, so a new one has to be put in its place.
    const auto expected = Order(Order::Fields{
        .id = "A17",
        .posOrderId = "A17",
        .orderNumber = "42",
        .type = OrderType::curbside,
        .items = {OrderItem(OrderItem::Fields{
            .id = "i1",
            .name = "Burger",
            .nameSecondary = "Hamburguesa",
            .kdsColor = "7",
            .kitchenRemark = std::nullopt,
            .quantity = 2,
            .remainingQuantity = 2,
            .modifiers = {Modifier(Modifier::Fields{.id = "m1", .text = "Extra cheese", .quantity = 3,
                                                    .type = ModifierType::addition}),
                          Modifier(Modifier::Fields{.id = "", .text = "No onions", .textSecondary = "Sin cebolla"})},
            .notes = {Modifier(Modifier::Fields{.id = "n1", .text = " well done ", .textSecondary = ""}),
                      Modifier(Modifier::Fields{.id = "", .text = "", .textSecondary = "B"})},
            .station = "grill",
            .category = "mains",
            .comboParentId = "c1",
            .comboParentName = "Meal",
            .syncLineId = "L1",
            .isTakeout = true,
        })},
        .createdAt = KdsDateTime::fromMillisSinceEpoch(1700000123456),
        .tableNumber = "T4",
        .customerName = "Ann",
        .serverName = "Bo",
        .guestCount = 3,
        .isPriority = true,
        .notes = " ring twice ",
        .orderSource = "kiosk",
        .serviceMode = "eat_here",
        .sourceDeviceId = "dev-1",
    });
    EXPECT_EQ(order, expected) << order.toString();
}

TEST(PosOrderReader, AnEmptyObjectTakesEveryDefault) {
    const auto order = parse("{}");
    // With no id there is no posOrderId either: it is absent, not an empty text, while id and
    // order number become empty texts.
    EXPECT_EQ(order, Order(Order::Fields{.id = "", .posOrderId = std::nullopt, .orderNumber = "",
                                         .type = OrderType::dineIn, .items = {}, .createdAt = kNow}));

    const auto item = _parseOrderItem(Json::parse("{}"));
    EXPECT_EQ(item, OrderItem(OrderItem::Fields{.id = "", .name = "Unknown Item", .quantity = 1,
                                                .remainingQuantity = 1}));
}

TEST(PosOrderReader, OrderTypesAndModifierTypes) {
    // Each entry is raw JSON with its own quotes, which lets the table hold a bare null too.
    // Matching is exact and case-sensitive, so "Pickup" and the unlisted "takeout" both end as
    // dineIn.
    const std::pair<const char*, OrderType> orderTypes[] = {
        {R"("dine_in")", OrderType::dineIn},     {R"("pickup")", OrderType::pickup},
        {R"("delivery")", OrderType::delivery},  {R"("curbside")", OrderType::curbside},
        {R"("drive_thru")", OrderType::driveThru}, {R"("takeout")", OrderType::dineIn},
        {R"("Pickup")", OrderType::dineIn},      {"null", OrderType::dineIn},
    };
    for (const auto& [type, expected] : orderTypes) {
        const auto text = std::string(R"({"type":)") + type + "}";
        EXPECT_EQ(_parseOrder(Json::parse(text), kNow).type(), expected) << type;
    }
    const std::pair<const char*, ModifierType> modifierTypes[] = {
        {"addition", ModifierType::addition}, {"removal", ModifierType::removal},
        {"warning", ModifierType::warning},   {"alert", ModifierType::alert},
        {"normal", ModifierType::normal},     {"ADDITION", ModifierType::normal},
    };
    for (const auto& [type, expected] : modifierTypes) EXPECT_EQ(_parseModifierType(std::string(type)), expected);
    EXPECT_EQ(_parseModifierType(std::nullopt), ModifierType::normal);
}

// One bad value anywhere refuses the whole order, even when other items are good, so no partly
// read order comes out. The message names the order by its id, and leaves the name out when the id
// itself cannot be read.
TEST(PosOrderReader, WrongKindsAndEmptyLinesFailTheWholeOrder) {
    struct Case {
        const char* order;
        const char* message;
    };
    // An item's quantity must be a JSON integer, so 2.0 is refused although it is whole. The time
    // limit is 100,000,000 days of 86,400,000 ms, which is 8,640,000,000,000,000 ms; the two time
    // cases lie one millisecond beyond it on either side, one as a number and one as a text.
    const Case cases[] = {
        {R"({"id":"A1","items":[{"quantity":2.5}]})", R"(Invalid point-of-sale order "A1": "quantity" must be an integer)"},
        {R"({"id":"A1","items":[{"quantity":"2"}]})", R"(Invalid point-of-sale order "A1": "quantity" must be an integer)"},
        {R"({"id":"A1","items":[{"quantity":2.0}]})", R"(Invalid point-of-sale order "A1": "quantity" must be an integer)"},
        // Lines of nothing cannot be cooked or counted down: the order is refused, named.
        {R"({"id":"A1","items":[{"id":"i1","quantity":1},{"id":"i2","quantity":0}]})",
         R"(Invalid point-of-sale order "A1": item "i2" has quantity 0)"},
        {R"({"id":"A1","items":[{"id":"i3","quantity":-2}]})",
         R"(Invalid point-of-sale order "A1": item "i3" has quantity -2)"},
        {R"({"id":"A1","is_priority":1})", R"(Invalid point-of-sale order "A1": "is_priority" must be a boolean)"},
        {R"({"id":"A1","is_rush":"true"})", R"(Invalid point-of-sale order "A1": "is_rush" must be a boolean)"},
        {R"({"id":"A1","guest_count":"3"})", R"(Invalid point-of-sale order "A1": "guest_count" must be an integer)"},
        {R"({"id":"A1","order_number":7})", R"(Invalid point-of-sale order "A1": "order_number" must be a text)"},
        {R"({"id":"A1","type":3})", R"(Invalid point-of-sale order "A1": "type" must be a text)"},
        {R"({"id":"A1","serviceMode":true})", R"(Invalid point-of-sale order "A1": "serviceMode" must be a text)"},
        {R"({"id":"A1","items":{}})", R"(Invalid point-of-sale order "A1": "items" must be a list)"},
        {R"({"id":"A1","items":["Burger"]})",
         R"(Invalid point-of-sale order "A1": every element of "items" must be an object)"},
        {R"({"id":"A1","items":[{"modifiers":[1]}]})",
         R"(Invalid point-of-sale order "A1": every element of "modifiers" must be an object)"},
        {R"({"id":"A1","items":[{"notes":[{"text":5}]}]})", R"(Invalid point-of-sale order "A1": "text" must be a text)"},
        {R"({"id":"A1","items":[{"modifiers":[{"type":1}]}]})", R"(Invalid point-of-sale order "A1": "type" must be a text)"},
        {R"({"id":"A1","items":[{"station":["grill"]}]})", R"(Invalid point-of-sale order "A1": "station" must be a text)"},
        {R"({"id":"A1","created_at":8640000000000001})",
         R"(Invalid point-of-sale order "A1": the creation time lies more than 100,000,000 days from the epoch)"},
        {R"({"id":"A1","created_at":"-8640000000000001"})",
         R"(Invalid point-of-sale order "A1": the creation time lies more than 100,000,000 days from the epoch)"},
        {R"({"id":5})", R"(Invalid point-of-sale order: "id" must be a text)"},
        {R"([1,2])", R"(Invalid point-of-sale order: the order must be an object)"},
    };
    // An order that is wrongly accepted gives no message at all, which differs from every expected
    // text, so it fails here too.
    for (const auto& c : cases) EXPECT_EQ(failureOf(c.order), std::optional<std::string>(c.message)) << c.order;
}

TEST(PosOrderReader, ItemQuantityAndTakeoutReading) {
    struct Case {
        const char* item;
        std::int64_t quantity;
        bool takeout;
    };
    // The first takeout key that is not null decides: false in "is_takeout" beats a true
    // "isTakeout", whereas null lets "isTakeOut" speak. A list counts as false and does not refuse
    // the order.
    const Case cases[] = {
        {R"({"quantity":3})", 3, false},
        {R"({"quantity":null})", 1, false},
        {R"({"is_takeout":"Yes "})", 1, true},
        {R"({"is_takeout":"no"})", 1, false},
        {R"({"is_takeout":0})", 1, false},
        {R"({"is_takeout":2})", 1, true},
        {R"({"isTakeout":true})", 1, true},
        {R"({"is_takeout":false,"isTakeout":true})", 1, false},
        {R"({"is_takeout":null,"isTakeOut":"y"})", 1, true},
        {R"({"is_takeout":[true]})", 1, false},
    };
    for (const auto& c : cases) {
        const auto item = _parseOrderItem(Json::parse(c.item));
        EXPECT_EQ(item.quantity(), c.quantity) << c.item;
        // Nothing of a new item has been counted down yet, so both quantities must agree, also
        // when the quantity is the default 1.
        EXPECT_EQ(item.remainingQuantity(), c.quantity) << c.item;
        EXPECT_EQ(item.isTakeout(), c.takeout) << c.item;
    }
}

TEST(PosOrderReader, LenientValueReaders) {
    // Unlike an item's own quantity, this reading never refuses. Texts are trimmed and parsed,
    // fractions are cut (2.7 gives 2), and whatever is below 1, unreadable or too large for 64
    // bits, such as 1e300, becomes 1.
    const std::pair<const char*, std::int64_t> quantities[] = {
        {R"("3")", 3}, {"0", 1},   {"-2", 1},      {"2.7", 2},     {R"("x")", 1}, {R"(" 4 ")", 4},
        {"null", 1},   {"true", 1}, {R"("-3")", 1}, {"[2]", 1},     {"1e300", 1},  {R"("+5")", 5},
    };
    for (const auto& [value, expected] : quantities) EXPECT_EQ(_readQuantity(Json::parse(value)), expected) << value;

    // Numbers are true when they are not zero, but texts must be one of the accepted words after
    // trimming and ignoring case. That is why the text "2" is false here while the number 2 marks
    // an item as takeout.
    const std::pair<const char*, bool> bools[] = {
        {"true", true},      {"false", false},  {"1", true},         {"0", false},   {"0.0", false},
        {"-0.5", true},      {R"(" TRUE ")", true}, {R"("1")", true}, {R"("y")", true}, {R"("yes")", true},
        {R"("no")", false},  {R"("2")", false}, {"null", false},     {"{}", false},
    };
    for (const auto& [value, expected] : bools) EXPECT_EQ(_readBool(Json::parse(value)), expected) << value;

    // Numbers and booleans are taken over as their JSON text, and a blank text counts as absent.
    const std::pair<const char*, std::optional<std::string>> texts[] = {
        {R"(" a ")", "a"}, {R"("   ")", std::nullopt}, {"null", std::nullopt}, {"12", "12"},
        {"12.5", "12.5"},  {"true", "true"},
    };
    for (const auto& [value, expected] : texts) EXPECT_EQ(_readOptionalString(Json::parse(value)), expected) << value;
}

TEST(PosOrderReader, CreationTimes) {
    const auto ms = KdsDateTime::fromMillisSinceEpoch(1700000123456);
    const auto isoLocal = KdsDateTime::parse("2024-03-05T14:07:09.120");
    // The table below dereferences this value, so the test has to stop here if the text did not
    // parse.
    ASSERT_TRUE(isoLocal);
    struct Case {
        const char* order;
        KdsDateTime expected;
    };
    // Halves round away from zero: 1700000123455.5 gives 1700000123456 and -1.5 gives -2. Only
    // null passes the choice on to "createdAt"; an empty text counts as given, so it ends in the
    // current time even beside a usable "createdAt". The last case is the largest time still
    // accepted.
    const Case cases[] = {
        {R"({"created_at":1700000123456})", ms},
        {R"({"created_at":"1700000123456"})", ms},
        {R"({"created_at":" 1700000123456 "})", ms},
        {R"({"created_at":1700000123455.5})", ms},
        {R"({"created_at":-1.5})", KdsDateTime::fromMillisSinceEpoch(-2)},
        {R"({"created_at":"2024-03-05T14:07:09.120"})", *isoLocal},
        {R"({"created_at":""})", kNow},
        {R"({"created_at":"soon"})", kNow},
        {R"({"created_at":true})", kNow},
        {R"({"created_at":[1]})", kNow},
        {R"({})", kNow},
        {R"({"created_at":null,"createdAt":1700000123456})", ms},
        {R"({"created_at":"","createdAt":1700000123456})", kNow},
        {R"({"created_at":8640000000000000})", KdsDateTime::fromMillisSinceEpoch(8640000000000000)},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.order).createdAt(), c.expected) << c.order;
    // A time text without a zone is read as local time.
    EXPECT_FALSE(isoLocal->isUtc());
}

TEST(PosOrderReader, SecondaryTextsOfModifiersAndNotes) {
    const auto item = _parseOrderItem(Json::parse(R"({
        "modifiers": [{"text": "Plain"}, {"text": "x", "name_secondary": " Y "}],
        "notes": [{"text": "  "}, {"text": "Hot"}, {"text": "", "name2": "  ", "text2": 4, "text_secondary": "Z"}]
    })"));
    // The sizes are asserted before indexing, since reading past the end of a vector is undefined.
    ASSERT_EQ(item.modifiers().size(), 2u);
    EXPECT_EQ(item.modifiers()[0].textSecondary(), std::nullopt);
    EXPECT_EQ(item.modifiers()[1].textSecondary(), "Y");
    EXPECT_TRUE(item.modifiers()[1].inferTypeFromText());
    ASSERT_EQ(item.notes().size(), 2u);
    EXPECT_EQ(item.notes()[0].text(), "Hot");
    // A note without a second text holds an empty one, whereas a modifier without one holds none.
    // Code that compares the two must keep them apart.
    EXPECT_EQ(item.notes()[0].textSecondary(), "");
    EXPECT_EQ(item.notes()[1].text(), "");
    EXPECT_EQ(item.notes()[1].textSecondary(), "Z");
    // The \t reaches the JSON parser as an escape and becomes a real tab, so tabs count as blank
    // too. No result here means that the note is to be left out of the item's list.
    EXPECT_EQ(_parseNote(Json::parse(R"({"text":" \t "})")), std::nullopt);
}
