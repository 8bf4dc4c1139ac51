/*
 * Pins how one JSON order update becomes a dispatch plan. There are three outcomes: no plan when
 * the order id is absent or null, a FormatError when a checked field has the wrong form, and
 * otherwise a plan whose absent parts are empty or unset. Most tests send whole messages through
 * parse. The last one calls _metadataText directly, which reads a single text out of a metadata
 * object.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/errors.h"
#include "services/orders/order_update_dispatch_service.h"

using namespace kds;
using Json = nlohmann::ordered_json;

namespace {

// Throws when there is no plan, so a test that expects one fails with a message instead of reading
// an empty optional. Tests about the missing plan call the service themselves.
OrderUpdateDispatchPlan parse(const char* text) {
    const auto plan = OrderUpdateDispatchService().parse(Json::parse(text));
    if (!plan) throw std::runtime_error("no plan");
    return *plan;
}

} // namespace

TEST(OrderUpdateDispatchService, WithoutAnOrderIdThereIsNoPlan) {
    const OrderUpdateDispatchService service;
    EXPECT_FALSE(service.parse(Json::parse(R"({"changes":{"items_added":[{"name":"x"}]}})")));
    // A null id counts as absent and gives no plan, while an id of another type, such as the
    // number 1001, is an error (see the malformed forms below).
    EXPECT_FALSE(service.parse(Json::parse(R"({"order_id":null,"type":"rush"})")));
}

TEST(OrderUpdateDispatchService, AnOrderIdAloneGivesAnEmptyPlan) {
    const auto plan = parse(R"({"order_id":" 1001 "})");
    // The id is kept exactly as sent, blanks included, so it only matches an order stored under
    // the same untrimmed text.
    EXPECT_EQ(plan.orderId, " 1001 ");
    EXPECT_EQ(plan.isRush, std::nullopt);
    EXPECT_TRUE(plan.itemsAdded.empty() && plan.itemsNoteUpdated.empty() && plan.contentReplacements.empty());
    EXPECT_TRUE(plan.itemsRemoved.empty() && plan.itemsModified.empty());
    // Metadata defaults to an empty object, not to null, so a reader can look up keys without
    // checking first.
    EXPECT_EQ(plan.orderMetadata, Json::object());
    EXPECT_EQ(plan.addOnSequence, std::nullopt);
}

TEST(OrderUpdateDispatchService, RushFlag) {
    // The flag is set only for the exact, case-sensitive type "rush", where a missing or null
    // is_rush means false. For other types it stays unset and is_rush is not even checked: "yes"
    // passes here, while a text under type "rush" fails the update.
    const std::pair<const char*, std::optional<bool>> cases[] = {
        {R"({"order_id":"1","type":"rush","is_rush":true})", true},
        {R"({"order_id":"1","type":"rush","is_rush":false})", false},
        {R"({"order_id":"1","type":"rush"})", false},
        {R"({"order_id":"1","type":"rush","is_rush":null})", false},
        {R"({"order_id":"1","type":"update","is_rush":true})", std::nullopt},
        {R"({"order_id":"1","type":"Rush","is_rush":true})", std::nullopt},
        {R"({"order_id":"1","is_rush":"yes"})", std::nullopt},
    };
    for (const auto& [payload, expected] : cases) EXPECT_EQ(parse(payload).isRush, expected) << payload;
}

TEST(OrderUpdateDispatchService, AddOnSequence) {
    // Numbers are cut to whole ones (3.9 gives 3), texts are trimmed and must hold a whole number,
    // and results below 1 leave the sequence unset. addOnSequence is consulted only when
    // add_on_sequence is absent or null: an unreadable "x" there hides the 5 beside it.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {R"({"add_on_sequence":3})", 3},       {R"({"add_on_sequence":3.9})", 3},
        {R"({"add_on_sequence":"3"})", 3},     {R"({"add_on_sequence":" 4 "})", 4},
        {R"({"add_on_sequence":0})", std::nullopt},  {R"({"add_on_sequence":-2})", std::nullopt},
        {R"({"add_on_sequence":"3.5"})", std::nullopt}, {R"({"add_on_sequence":"x"})", std::nullopt},
        {R"({"add_on_sequence":null})", std::nullopt},  {R"({"add_on_sequence":null,"addOnSequence":5})", 5},
        {R"({"addOnSequence":"6"})", 6},       {R"({"add_on_sequence":"x","addOnSequence":5})", std::nullopt},
        {R"({"add_on_sequence":[1]})", std::nullopt},
    };
    for (const auto& [changes, expected] : cases) {
        // Each payload gets an order id, without which there would be no plan to dereference
        // below.
        const auto payload = std::string(R"({"order_id":"1","changes":)") + changes + "}";
        EXPECT_EQ(OrderUpdateDispatchService().parse(Json::parse(payload))->addOnSequence, expected) << changes;
    }
}

TEST(OrderUpdateDispatchService, MalformedFormsFailTheWholeUpdate) {
    // One bad entry rejects the whole update, so a caller never gets a plan with some changes
    // silently left out. Item quantities must be JSON integers: even 2.0 and "2" are refused,
    // unlike the looser add-on sequence and modifier quantities.
    const char* cases[] = {
        R"({"order_id":1001})",
        R"({"order_id":"1","type":"rush","is_rush":"true"})",
        R"({"order_id":"1","changes":[]})",
        R"({"order_id":"1","changes":{"items_added":{}}})",
        R"({"order_id":"1","changes":{"items_added":["x"]}})",
        R"({"order_id":"1","changes":{"items_added":[{"quantity":2.5}]}})",
        R"({"order_id":"1","changes":{"items_added":[{"quantity":2.0}]}})",
        R"({"order_id":"1","changes":{"items_added":[{"quantity":"2"}]}})",
        R"({"order_id":"1","changes":{"items_added":[{"name":5}]}})",
        R"({"order_id":"1","changes":{"items_note_updated":[{"notes":[{"text":1}]}]}})",
        R"({"order_id":"1","changes":{"items_removed":[1]}})",
        R"({"order_id":"1","changes":{"items_modified":"x"}})",
        R"({"order_id":"1","changes":{"items_modified":[{"id":"a","quantity":"2","content":{}}]}})",
    };
    for (const char* payload : cases) {
        EXPECT_THROW(OrderUpdateDispatchService().parse(Json::parse(payload)), FormatError) << payload;
    }
}

TEST(OrderUpdateDispatchService, ItemsAndContentReplacements) {
    // Content replacements come from the modified items that have both a content object and a
    // quantity above 0. m2 fails on its quantity and m3 has no content, which leaves m1 and the
    // entry without an id.
    const auto plan = parse(R"({"order_id":"1","changes":{
        "items_added":[{"id":"a","name":"Soup","quantity":2,"is_takeout":false,"isTakeout":true,
                        "modifiers":[{"text":"Hot","quantity":2.7},{"text":"","quantity":"0"}],
                        "notes":[{"text":"  "},{"text":"quick"}]},
                       {"is_takeout":null,"isTakeout":"Y","quantity":0}],
        "items_note_updated":[{"id":"b","notes":[]}],
        "items_removed":[{"id":"a"}],
        "items_modified":[{"id":"m1","quantity":2,"content":{"name":"Tea"}},
                          {"id":"m2","quantity":0,"content":{"name":"Cake"}},
                          {"id":"m3","quantity":1},
                          {"quantity":1,"content":{"name":"Nameless"}}],
        "order_metadata":"not an object"}})");
    ASSERT_EQ(plan.itemsAdded.size(), 2u);
    const auto& soup = plan.itemsAdded[0];
    EXPECT_EQ(soup.quantity(), 2);
    // A newly added item starts with all its copies outstanding.
    EXPECT_EQ(soup.remainingQuantity(), 2);
    // is_takeout is read first, so its false beats the true under isTakeout.
    EXPECT_FALSE(soup.isTakeout());
    ASSERT_EQ(soup.modifiers().size(), 2u);
    // Modifier quantities are lenient: 2.7 is cut to 2, and the text "0" ends up as 1. The
    // modifier with an empty text is kept, whereas the blank note is dropped.
    EXPECT_EQ(soup.modifiers()[0].quantity(), 2);
    EXPECT_EQ(soup.modifiers()[1].quantity(), 1);
    ASSERT_EQ(soup.notes().size(), 1u);
    EXPECT_EQ(soup.notes()[0].text(), "quick");
    // A null is_takeout falls through to isTakeout, where the text "Y" reads as true.
    EXPECT_TRUE(plan.itemsAdded[1].isTakeout());
    EXPECT_EQ(plan.itemsAdded[1].name(), "Unknown Item");
    // Quantities of added items are taken as sent.
    EXPECT_EQ(plan.itemsAdded[1].quantity(), 0);

    ASSERT_EQ(plan.itemsNoteUpdated.size(), 1u);
    // An entry with an empty note list stays in the plan, so a note update that leaves no notes is
    // not mistaken for no update.
    EXPECT_TRUE(plan.itemsNoteUpdated[0].notes().empty());
    EXPECT_EQ(plan.itemsRemoved, std::vector<Json>{Json::parse(R"({"id":"a"})")});
    // All four modified entries stay in the plan, including those that give no replacement.
    EXPECT_EQ(plan.itemsModified.size(), 4u);
    ASSERT_EQ(plan.contentReplacements.size(), 2u);
    EXPECT_EQ(plan.contentReplacements[0].id(), "m1");
    EXPECT_EQ(plan.contentReplacements[0].name(), "Tea");
    // The replacement is built from the content alone, which has no quantity, so it gets 1 and not
    // the 2 of the surrounding entry.
    EXPECT_EQ(plan.contentReplacements[0].quantity(), 1);
    EXPECT_TRUE(plan.contentReplacements[0].modifiers().empty());
    EXPECT_EQ(plan.contentReplacements[1].id(), "");
    // Metadata that is not an object is replaced by an empty one instead of failing the update,
    // unlike a malformed changes value.
    EXPECT_EQ(plan.orderMetadata, Json::object());
}

TEST(OrderUpdateDispatchService, MetadataTextsKeepTheFormTheJsonGave) {
    const Json metadata = Json::parse(
        R"({"table_number":12,"tableNumber":12.5,"order_number":" A7 ","notes":"","ticket_note":null,"flag":true,"big":120000000000})");
    // Numbers become texts in the form they were sent: 12 stays "12" and does not turn into
    // "12.0".
    EXPECT_EQ(_metadataText(metadata, "table_number"), "12");
    EXPECT_EQ(_metadataText(metadata, "tableNumber"), "12.5");
    EXPECT_EQ(_metadataText(metadata, "order_number"), "A7");
    // An empty text, a null and a missing key all give no value, so a caller need not tell them
    // apart.
    EXPECT_EQ(_metadataText(metadata, "notes"), std::nullopt);
    EXPECT_EQ(_metadataText(metadata, "ticket_note"), std::nullopt);
    EXPECT_EQ(_metadataText(metadata, "flag"), "true");
    // This number exceeds the 32-bit range, so it must be held in a wider type and printed without
    // an exponent.
    EXPECT_EQ(_metadataText(metadata, "big"), "120000000000");
    EXPECT_EQ(_metadataText(metadata, "missing"), std::nullopt);
}
