/*
 * Checks how orders, with their items and modifiers, are written to JSON, read back, compared,
 * copied and printed. A fixture fixes the time zone and supplies one fully filled order plus
 * minimal JSON objects for the reading tables to build on. The writer tests compare whole strings,
 * so key order, explicit nulls and date forms are part of the contract. The reader tables patch a
 * fresh minimal order, pass it to Order::fromJson, and then inspect the result or look for a piece
 * of the FormatError message.
 */
#include "data/models/order.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <unordered_set>

#include "core/errors.h"
#include "support/time_zone.h"

namespace kds {
namespace {

using Json = nlohmann::ordered_json;

// Dates here are counted in microseconds since the epoch; this scales whole seconds to that unit.
constexpr std::int64_t kSecond = 1'000'000;
// About 1.7e15, so it needs a 64-bit type. Berlin is one hour ahead of UTC in early March, so the
// same instant prints as 13:07:09 when it is a local date.
constexpr std::int64_t kMarch5 = 1709640429LL * kSecond; // 2024-03-05T12:07:09Z

// gtest builds a new fixture object for each test, so the zone is set up again every time and the
// static helpers carry nothing from one test to the next.
class OrderJsonTest : public ::testing::Test {
protected:
    // Local dates are printed and parsed in the current zone. Without a fixed one, literals such
    // as 13:07:09 would hold only on machines that are one hour ahead of UTC.
    test::ScopedTimeZone zone{"Europe/Berlin"};

    static KdsDateTime local(std::int64_t micros) { return KdsDateTime::fromMicrosSinceEpoch(micros); }
    // The second argument marks the date as UTC. That changes its printed form, which gains a
    // trailing Z, and its equality, but not the instant.
    static KdsDateTime utc(std::int64_t micros) { return KdsDateTime::fromMicrosSinceEpoch(micros, true); }

    // Every field set, dates of both kinds, with and without a micro remainder.
    static Order fullOrder() {
        // Designated initializers have to follow the declaration order of Fields, so moving a
        // member there means moving it here. The type and inferTypeFromText both differ from their
        // defaults, normal and true.
        Modifier modifier(Modifier::Fields{.id = "m1",
                                           .text = "No onions",
                                           .textSecondary = "Sin cebolla",
                                           .quantity = 2,
                                           .type = ModifierType::removal,
                                           .inferTypeFromText = false});
        // The extra 120'450 microseconds give a local time with six decimals, 13:07:09.120450,
        // while completedAt is a UTC date with a whole second and prints .000Z. The forwarded
        // quantities are listed st-b first although the expected JSON has st-a first, so the
        // output follows the sorted keys. The -1 must pass through unchanged. The note uses the
        // short constructor and so brings the modifier defaults into the output.
        OrderItem item(OrderItem::Fields{.id = "i1",
                                         .name = "Burger",
                                         .nameSecondary = "Hamburguesa",
                                         .kdsColor = "#FF0000",
                                         .kitchenRemark = "well done",
                                         .quantity = 3,
                                         .remainingQuantity = 1,
                                         .modifiers = {modifier},
                                         .notes = {Modifier("n1", "Extra napkins")},
                                         .station = "grill",
                                         .category = "mains",
                                         .comboParentId = "c1",
                                         .comboParentName = "Combo",
                                         .syncLineId = "s1",
                                         .isTakeout = true,
                                         .isVoided = false,
                                         .isCompleted = true,
                                         .receivedAt = local(kMarch5 + 120'450),
                                         .completedBy = "dev-2",
                                         .completedAt = utc(kMarch5 + 60 * kSecond),
                                         .forwardedQuantities = {{"st-b", 2}, {"st-a", -1}}});
        // 120'000 microseconds are whole milliseconds, so createdAt prints three decimals, .120.
        // The 7 microseconds of startedAt need six, .000007Z. The second item sets only id, name
        // and quantity, so the same literal also shows an item whose optional fields are null.
        return Order(Order::Fields{.id = "o1",
                                   .posOrderId = "pos-1",
                                   .orderNumber = "#7",
                                   .type = OrderType::driveThru,
                                   .items = {item, OrderItem("i2", "Fries", 1)},
                                   .createdAt = local(kMarch5 + 120'000),
                                   .startedAt = utc(kMarch5 + 7),
                                   .completedAt = local(kMarch5 + 3600 * kSecond),
                                   .isAddOn = true,
                                   .addOnSequence = 2,
                                   .parentOrderId = "pos-1",
                                   .tableNumber = "12",
                                   .customerName = "Ann",
                                   .serverName = "Bob",
                                   .guestCount = 4,
                                   .isPriority = true,
                                   .isRush = true,
                                   .cancelState = CancelState::voided,
                                   .notes = "ring bell",
                                   .isReprint = true,
                                   .orderSource = "kiosk",
                                   .serviceMode = "take_out",
                                   .sourceDeviceId = "dev-1",
                                   .printedImageBase64 = "iVBORw0=",
                                   .printedText = "TICKET\n#7",
                                   .printedTypeLabel = "TO GO"});
    }

    // The smallest order object that reads, for the reading tables to patch.
    static Json minimalOrderJson() {
        // Dropping any one of these five keys makes the read fail, as the failure table shows. The
        // date has no Z or offset, so it reads as a local date.
        return Json::parse(R"({"id":"o1","orderNumber":"7","type":"pickup","items":[],)"
                           R"("createdAt":"2024-03-05T13:07:09.000"})");
    }
    // The three keys an item cannot do without; a patch may overwrite them or add others.
    static Json minimalItemJson() { return Json::parse(R"({"id":"i1","name":"Burger","quantity":1})"); }
};

TEST_F(OrderJsonTest, ToJson_FullOrder_ExactKeysOrderAndNumberForms) {
    // Key styles are mixed: kds_color, combo_parent_id and is_takeout sit beside nameSecondary and
    // isVoided. Each spelling belongs to the format, so none may be evened out. In the raw string
    // \n is a backslash and a letter, which is how JSON escapes the real line break held in
    // printedText.
    const std::string expected =
        R"({"id":"o1","posOrderId":"pos-1","orderNumber":"#7","type":"drive_thru","items":[)"
        R"({"id":"i1","name":"Burger","nameSecondary":"Hamburguesa","kds_color":"#FF0000",)"
        R"("kitchen_remark":"well done","quantity":3,"remainingQuantity":1,"modifiers":[)"
        R"({"id":"m1","text":"No onions","textSecondary":"Sin cebolla","quantity":2,"type":"removal",)"
        R"("inferTypeFromText":false}],"notes":[{"id":"n1","text":"Extra napkins","textSecondary":null,)"
        R"("quantity":1,"type":"normal","inferTypeFromText":true}],"station":"grill","category":"mains",)"
        R"("combo_parent_id":"c1","combo_parent_name":"Combo","sync_line_id":"s1","is_takeout":true,)"
        R"("isVoided":false,"isCompleted":true,"receivedAt":"2024-03-05T13:07:09.120450",)"
        R"("completedBy":"dev-2","completedAt":"2024-03-05T12:08:09.000Z",)"
        R"("forwardedQuantities":{"st-a":-1,"st-b":2}},)"
        R"({"id":"i2","name":"Fries","nameSecondary":null,"kds_color":null,"kitchen_remark":null,)"
        R"("quantity":1,"remainingQuantity":null,"modifiers":[],"notes":[],"station":null,)"
        R"("category":null,"combo_parent_id":null,"combo_parent_name":null,"sync_line_id":null,)"
        R"("is_takeout":false,"isVoided":false,"isCompleted":false,"receivedAt":null,)"
        R"("completedBy":null,"completedAt":null,"forwardedQuantities":{}}],)"
        R"("createdAt":"2024-03-05T13:07:09.120","startedAt":"2024-03-05T12:07:09.000007Z",)"
        R"("completedAt":"2024-03-05T14:07:09.000","isAddOn":true,"addOnSequence":2,)"
        R"("parentOrderId":"pos-1","tableNumber":"12","customerName":"Ann","serverName":"Bob",)"
        R"("guestCount":4,"isPriority":true,"isRush":true,"cancelState":"voided","notes":"ring bell",)"
        R"("isReprint":true,"orderSource":"kiosk","serviceMode":"take_out","sourceDeviceId":"dev-1",)"
        R"("printedImageBase64":"iVBORw0=","printedText":"TICKET\n#7","printedTypeLabel":"TO GO"})";
    const Order order = fullOrder();
    EXPECT_EQ(order.toJson().dump(), expected);
    // The counts cover each level once: 26 keys for an order, 21 for an item, 6 for a modifier. A
    // new field changes its count here and the literals that spell out that level.
    EXPECT_EQ(order.toJson().size(), 26u);
    EXPECT_EQ(order.items()[0].toJson().size(), 21u);
    EXPECT_EQ(order.items()[0].modifiers()[0].toJson().size(), 6u);
}

TEST_F(OrderJsonTest, ToJson_NoOptionalFields_WritesAll26KeysWithNulls) {
    const Order order("o1", "7", OrderType::unspecified, {}, local(kMarch5));
    // Fields without a value are still written, as null, false, "none" or [], so the set of keys
    // does not depend on the data.
    EXPECT_EQ(order.toJson().dump(),
              R"({"id":"o1","posOrderId":null,"orderNumber":"7","type":"unspecified","items":[],)"
              R"("createdAt":"2024-03-05T13:07:09.000","startedAt":null,"completedAt":null,"isAddOn":false,)"
              R"("addOnSequence":null,"parentOrderId":null,"tableNumber":null,"customerName":null,)"
              R"("serverName":null,"guestCount":null,"isPriority":false,"isRush":false,"cancelState":"none",)"
              R"("notes":null,"isReprint":false,"orderSource":null,"serviceMode":null,"sourceDeviceId":null,)"
              R"("printedImageBase64":null,"printedText":null,"printedTypeLabel":null})");
}

TEST_F(OrderJsonTest, RoundTrip_ReadsEqualAndWritesByteIdentical) {
    // Covers what fullOrder() lacks: a UTC createdAt, here with one microsecond beyond the second,
    // and an order whose optional fields are empty.
    const Order minimal("o2", "8", OrderType::dineIn, {OrderItem("i", "x", 1)}, utc(kMarch5 + 1));
    for (const Order& order : {fullOrder(), minimal}) {
        // The text is kept so that the second writing can be compared byte for byte. Equality
        // alone would not notice a key that moved or a number written in another form.
        const std::string written = order.toJson().dump();
        // Reads from parsed text, not from the Json value the writer built, so escapes and date
        // strings take the full path.
        const Order back = Order::fromJson(Json::parse(written));
        EXPECT_EQ(back, order) << back.toString() << "\n" << order.toString();
        EXPECT_EQ(back.hash(), order.hash());
        EXPECT_EQ(back.toJson().dump(), written);
    }
}

TEST_F(OrderJsonTest, Equality_ListOrderCountsMapOrderDoesNot) {
    const Order a = fullOrder();
    // The items stay the same and only trade places, so a difference can come from their order
    // alone.
    const Order swapped = a.copyWith([](Order::Fields& f) { std::swap(f.items[0], f.items[1]); });
    EXPECT_NE(a, swapped);

    Json itemA = minimalItemJson();
    // ordered_json keeps x and y in the order written, so the two inputs really differ. The items
    // read from them must still match in both equality and hash.
    itemA["forwardedQuantities"] = Json::parse(R"({"x":1,"y":2})");
    Json itemB = minimalItemJson();
    itemB["forwardedQuantities"] = Json::parse(R"({"y":2,"x":1})");
    EXPECT_EQ(OrderItem::fromJson(itemA), OrderItem::fromJson(itemB));
    EXPECT_EQ(OrderItem::fromJson(itemA).hash(), OrderItem::fromJson(itemB).hash());

    // A UTC date never equals the local date of the same instant.
    const Order utcCreated = a.copyWith([](Order::Fields& f) { f.createdAt = f.createdAt.toUtc(); });
    EXPECT_NE(a, utcCreated);

    // Uses hash and equality together: the second a is dropped as a duplicate and swapped stays,
    // which leaves two elements.
    std::unordered_set<Order> set{a, swapped, a};
    EXPECT_EQ(set.size(), 2u);
}

TEST_F(OrderJsonTest, CopyWith_ReplacesAndClearsOnlyWhatTheEditTouches) {
    const Order a = fullOrder();
    // Resetting the optionals clears both dates in the copy. The source keeps its own, and the
    // next step reads them back from it.
    const Order recalled = a.copyWith([](Order::Fields& f) {
        f.startedAt.reset();
        f.completedAt.reset();
    });
    EXPECT_FALSE(recalled.startedAt());
    EXPECT_FALSE(recalled.completedAt());
    // Putting the two dates back gives an order equal to the source, so the first edit changed
    // nothing else.
    EXPECT_EQ(recalled.copyWith([&](Order::Fields& f) {
        f.startedAt = a.startedAt();
        f.completedAt = a.completedAt();
    }),
              a);
    // An edit that does nothing yields an equal copy.
    EXPECT_EQ(a.copyWith([](Order::Fields&) {}), a);
}

TEST_F(OrderJsonTest, ToString_NamesEveryFieldNullsAndEnums) {
    const Order order("o1", "7", OrderType::dineIn, {}, local(kMarch5));
    const std::string text = order.toString();
    // Searching backwards from position 0 can match only at the front, so a result of 0 means the
    // text starts with this. The local date carries no Z, and an absent optional prints as null.
    EXPECT_EQ(text.rfind("Order(id: o1, posOrderId: null, orderNumber: 7, type: OrderType.dineIn, items: [], "
                         "createdAt: 2024-03-05T13:07:09.000, startedAt: null",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("cancelState: CancelState.none"), std::string::npos);
    EXPECT_EQ(text.back(), ')');
    // A modifier is short enough to compare whole, which also fixes the defaults of the
    // two-argument constructor: quantity 1, type normal, inference on.
    EXPECT_EQ(Modifier("m", "t").toString(),
              "Modifier(id: m, text: t, textSecondary: null, quantity: 1, type: ModifierType.normal, "
              "inferTypeFromText: true)");
    EXPECT_EQ(OrderItem("i", "n", 2).toString().rfind("OrderItem(id: i, name: n, ", 0), 0u);
}

// A row changes the minimal order through patch, then check looks at the order read from it. The
// name labels failures of that row.
struct ReadCase {
    const char* name;
    std::function<void(Json&)> patch;
    std::function<void(const Order&)> check;
};

TEST_F(OrderJsonTest, FromJson_ReadingRulesAndAliases) {
    // Wraps an item patch as an order patch. The patch is captured by value because the returned
    // lambda is called later from the table, after this function's parameter is gone.
    auto withItem = [](Json patchItem) {
        return [patchItem](Json& order) {
            Json item = minimalItemJson();
            // Assigning key by key replaces what the minimal item has, so quantity 1 becomes 2.9,
            // and adds what it lacks. A null is stored as null, which lets a row test null
            // separately from a missing key.
            for (const auto& [k, v] : patchItem.items()) item[k] = v;
            order["items"].push_back(item);
        };
    };
    // For the sync id the snake case key wins unless it is null, and then the camel case key is
    // used. The take-out flag works alike: false in is_takeout is a value and beats isTakeOut,
    // while null gives way to it. "2024-03-05 14:07" has no offset, so it is Berlin time,
    // 13:07:00Z; that is 59 minutes 51 seconds, or 3591 seconds, after kMarch5.
    const ReadCase cases[] = {
        {"minimal order defaults", [](Json&) {},
         [](const Order& o) {
             EXPECT_EQ(o.cancelState(), CancelState::none);
             EXPECT_FALSE(o.isAddOn());
             EXPECT_FALSE(o.posOrderId());
             EXPECT_FALSE(o.guestCount());
             // Text without Z or an offset reads as a local date.
             EXPECT_FALSE(o.createdAt().isUtc());
         }},
        {"cancelState null is none", [](Json& j) { j["cancelState"] = nullptr; },
         [](const Order& o) { EXPECT_EQ(o.cancelState(), CancelState::none); }},
        {"cancelState canceled", [](Json& j) { j["cancelState"] = "canceled"; },
         [](const Order& o) { EXPECT_EQ(o.cancelState(), CancelState::canceled); }},
        {"unknown keys ignored", [](Json& j) { j["whatever"] = Json::array({1, 2}); },
         [](const Order& o) { EXPECT_EQ(o.id(), "o1"); }},
        {"numbers truncate toward zero",
         [](Json& j) {
             // A negative value tells truncation from rounding down: -2.9 becomes -2, where
             // rounding down would give -3.
             j["guestCount"] = -2.9;
             j["addOnSequence"] = 3.99;
         },
         [](const Order& o) {
             EXPECT_EQ(o.guestCount(), -2);
             EXPECT_EQ(o.addOnSequence(), 3);
         }},
        {"large unsigned within int64", [](Json& j) { j["guestCount"] = 9223372036854775807ULL; },
         [](const Order& o) { EXPECT_EQ(o.guestCount(), std::numeric_limits<std::int64_t>::max()); }},
        {"createdAt space and no seconds is local",
         [](Json& j) { j["createdAt"] = "2024-03-05 14:07"; },
         [](const Order& o) { EXPECT_EQ(o.createdAt(), local(kMarch5 + 3591 * kSecond)); }},
        {"createdAt with offset becomes UTC",
         [](Json& j) { j["createdAt"] = "2024-03-05T14:07:09+02:00"; },
         [](const Order& o) {
             // 14:07:09 at two hours ahead is 12:07:09 UTC. The offset itself is not kept, so
             // writing the order gives the Z form and not the text that was read.
             EXPECT_EQ(o.createdAt(), utc(kMarch5));
             EXPECT_EQ(o.toJson()["createdAt"], "2024-03-05T12:07:09.000Z");
         }},
        {"item quantity 2.9 is 2", withItem(Json{{"quantity", 2.9}}),
         [](const Order& o) { EXPECT_EQ(o.items().at(0).quantity(), 2); }},
        {"forwarded 1.5 is 1", withItem(Json{{"forwardedQuantities", {{"st", 1.5}}}}),
         [](const Order& o) { EXPECT_EQ(o.items().at(0).forwardedQuantities().at("st"), 1); }},
        {"both sync ids: snake case wins", withItem(Json{{"sync_line_id", "a"}, {"syncLineId", "b"}}),
         [](const Order& o) { EXPECT_EQ(o.items().at(0).syncLineId(), "a"); }},
        {"null snake sync id: camel case", withItem(Json{{"sync_line_id", nullptr}, {"syncLineId", "b"}}),
         [](const Order& o) { EXPECT_EQ(o.items().at(0).syncLineId(), "b"); }},
        {"is_takeout null, isTakeOut true", withItem(Json{{"is_takeout", nullptr}, {"isTakeOut", true}}),
         [](const Order& o) {
             // The alias is understood on reading, but writing uses is_takeout alone, so an order
             // that is read and saved again ends up with the one spelling.
             EXPECT_TRUE(o.items().at(0).isTakeout());
             EXPECT_EQ(o.items().at(0).toJson()["is_takeout"], true);
             EXPECT_FALSE(o.items().at(0).toJson().contains("isTakeOut"));
         }},
        {"only isTakeout false", withItem(Json{{"isTakeout", false}}),
         [](const Order& o) { EXPECT_FALSE(o.items().at(0).isTakeout()); }},
        {"is_takeout false beats isTakeOut true", withItem(Json{{"is_takeout", false}, {"isTakeOut", true}}),
         [](const Order& o) { EXPECT_FALSE(o.items().at(0).isTakeout()); }},
        {"no take-out key", withItem(Json::object()),
         [](const Order& o) { EXPECT_FALSE(o.items().at(0).isTakeout()); }},
        {"modifiers and notes null are empty", withItem(Json{{"modifiers", nullptr}, {"notes", nullptr}}),
         [](const Order& o) {
             EXPECT_TRUE(o.items().at(0).modifiers().empty());
             EXPECT_TRUE(o.items().at(0).notes().empty());
             EXPECT_FALSE(o.items().at(0).remainingQuantity());
         }},
        {"modifier with only id and text",
         withItem(Json{{"modifiers", Json::array({Json{{"id", "m"}, {"text", "t"}}})}}),
         [](const Order& o) {
             // Missing keys take the same defaults as the two-argument constructor.
             const Modifier& m = o.items().at(0).modifiers().at(0);
             EXPECT_EQ(m.quantity(), 1);
             EXPECT_EQ(m.type(), ModifierType::normal);
             EXPECT_TRUE(m.inferTypeFromText());
             EXPECT_FALSE(m.textSecondary());
         }},
        {"modifier quantity and type null",
         withItem(Json{{"notes", Json::array({Json{{"id", "m"}, {"text", "t"}, {"quantity", nullptr},
                                                    {"type", nullptr}, {"inferTypeFromText", nullptr}}})}}),
         [](const Order& o) {
             // Null counts as missing for these three keys. The row goes through notes, so it also
             // shows that notes follow the same reading rules as modifiers.
             const Modifier& m = o.items().at(0).notes().at(0);
             EXPECT_EQ(m.quantity(), 1);
             EXPECT_EQ(m.type(), ModifierType::normal);
             EXPECT_TRUE(m.inferTypeFromText());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row patches its own copy, so one row's change cannot reach the next.
        Json json = minimalOrderJson();
        c.patch(json);
        c.check(Order::fromJson(json));
    }
}

// Like ReadCase, but the read must throw and messagePart must occur somewhere in the message. Most
// parts are a key in its quotes, so a message that fails to name the key does not pass.
struct FailCase {
    const char* name;
    std::function<void(Json&)> patch;
    const char* messagePart;
};

TEST_F(OrderJsonTest, FromJson_FailuresNameTheKey) {
    // Takes a function, not a JSON patch as withItem does, because several rows have to erase a
    // key, which assigning values cannot do.
    auto item = [](std::function<void(Json&)> patchItem) {
        return [patchItem](Json& order) {
            Json i = minimalItemJson();
            patchItem(i);
            order["items"].push_back(i);
        };
    };
    // Builds on item: the patched modifier becomes the single entry of an item's modifiers, and
    // that item is appended to the order. The captures are copies, since the result runs after
    // both wrappers have returned.
    auto modifier = [item](std::function<void(Json&)> patchModifier) {
        return item([patchModifier](Json& i) {
            Json m = Json{{"id", "m"}, {"text", "t"}};
            patchModifier(m);
            i["modifiers"] = Json::array({m});
        });
    };
    // JSON text cannot express NaN, so the value is placed in the Json object directly.
    // Comparisons with NaN are false, so a range test that asks only "too small or too large"
    // would let it through.
    const double nan = std::nan("");
    // Null in a required key reports the same "missing" message as an absent one. Names match
    // exactly: "Pickup" and "cancelled" are rejected where "pickup" and "canceled" read.
    // 9223372036854775808 is one more than the largest int64, the value the reading table accepts.
    // "2024-02-30" fails and is not carried over into March. Errors inside an item or modifier
    // name that level, as in "Invalid order item JSON", and a bad isTakeOut is reported under that
    // spelling.
    const FailCase cases[] = {
        {"missing type", [](Json& j) { j.erase("type"); }, R"(Invalid order JSON: missing "type")"},
        {"null type", [](Json& j) { j["type"] = nullptr; }, R"(missing "type")"},
        {"unknown type", [](Json& j) { j["type"] = "takeaway"; }, R"("type")"},
        {"type differing in case", [](Json& j) { j["type"] = "Pickup"; }, R"("type")"},
        {"type as a number", [](Json& j) { j["type"] = 2; }, R"("type")"},
        {"unknown cancelState", [](Json& j) { j["cancelState"] = "cancelled"; }, R"("cancelState")"},
        {"missing id", [](Json& j) { j.erase("id"); }, R"(missing "id")"},
        {"id as a number", [](Json& j) { j["id"] = 1; }, R"("id" must be a string)"},
        {"null orderNumber", [](Json& j) { j["orderNumber"] = nullptr; }, R"(missing "orderNumber")"},
        {"optional text of another type", [](Json& j) { j["tableNumber"] = 12; }, R"("tableNumber")"},
        {"flag as text", [](Json& j) { j["isRush"] = "true"; }, R"("isRush")"},
        {"flag as number", [](Json& j) { j["isAddOn"] = 1; }, R"("isAddOn")"},
        {"number as text", [](Json& j) { j["guestCount"] = "4"; }, R"("guestCount")"},
        {"number beyond int64", [](Json& j) { j["guestCount"] = 1e19; }, R"("guestCount" is out of range)"},
        {"unsigned beyond int64", [](Json& j) { j["guestCount"] = 9223372036854775808ULL; }, R"("guestCount")"},
        {"NaN number", [nan](Json& j) { j["guestCount"] = nan; }, R"("guestCount")"},
        {"missing createdAt", [](Json& j) { j.erase("createdAt"); }, R"(missing "createdAt")"},
        {"createdAt as a number", [](Json& j) { j["createdAt"] = 1709640429000; }, R"("createdAt")"},
        {"createdAt with slashes", [](Json& j) { j["createdAt"] = "05/03/2024"; },
         R"("createdAt" is not a valid date: "05/03/2024")"},
        {"startedAt invalid", [](Json& j) { j["startedAt"] = "2024-02-30"; }, R"("startedAt")"},
        {"missing items", [](Json& j) { j.erase("items"); }, R"(missing "items")"},
        {"null items", [](Json& j) { j["items"] = nullptr; }, R"(missing "items")"},
        {"items as object", [](Json& j) { j["items"] = Json::object(); }, R"("items" must be an array)"},
        {"item not an object", [](Json& j) { j["items"] = Json::array({1}); }, R"("items")"},
        {"not an object", [](Json& j) { j = Json::array(); }, "Invalid order JSON: not an object"},
        {"item without quantity", item([](Json& i) { i.erase("quantity"); }),
         R"(Invalid order item JSON: missing "quantity")"},
        {"item null quantity", item([](Json& i) { i["quantity"] = nullptr; }), R"(missing "quantity")"},
        {"item quantity as text", item([](Json& i) { i["quantity"] = "2"; }), R"("quantity")"},
        {"item without name", item([](Json& i) { i.erase("name"); }), R"(missing "name")"},
        {"item isTakeOut as text", item([](Json& i) { i["isTakeOut"] = "yes"; }), R"("isTakeOut")"},
        {"item sync id as number", item([](Json& i) { i["syncLineId"] = 5; }), R"("syncLineId")"},
        {"item receivedAt invalid", item([](Json& i) { i["receivedAt"] = "yesterday"; }), R"("receivedAt")"},
        {"item modifiers as object", item([](Json& i) { i["modifiers"] = Json::object(); }), R"("modifiers")"},
        {"item notes with a string", item([](Json& i) { i["notes"] = Json::array({"x"}); }), R"("notes")"},
        {"forwarded as array", item([](Json& i) { i["forwardedQuantities"] = Json::array(); }),
         R"("forwardedQuantities")"},
        {"forwarded value as text", item([](Json& i) { i["forwardedQuantities"] = {{"a", "1"}}; }),
         R"("forwardedQuantities")"},
        {"modifier without text", modifier([](Json& m) { m.erase("text"); }),
         R"(Invalid modifier JSON: missing "text")"},
        {"modifier unknown type", modifier([](Json& m) { m["type"] = "Alert"; }), R"("type")"},
        {"modifier quantity as bool", modifier([](Json& m) { m["quantity"] = true; }), R"("quantity")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json json = minimalOrderJson();
        c.patch(json);
        // Only FormatError is caught. An exception of another type leaves the loop, so gtest fails
        // the test and the rows after it do not run.
        try {
            (void)Order::fromJson(json);
            // ADD_FAILURE() records the failure and carries on, so the remaining rows are still
            // checked; FAIL() would leave the test here.
            ADD_FAILURE() << "read did not fail";
        } catch (const FormatError& e) {
            // Looks for a substring so that rows can fix the important part of a message without
            // repeating its full wording. The whole message is printed on a mismatch.
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
        }
    }
}

} // namespace
} // namespace kds
