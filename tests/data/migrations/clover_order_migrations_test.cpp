// Start-up repairs of printed-ticket orders, run on real boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/datasources/local/box/box.h"
#include "data/migrations/clover_order_migrations.h"
#include "data/migrations/clover_order_migrations_test_peer.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kds {
namespace {

using Json = nlohmann::ordered_json;

// A stored Clover kitchen ticket with the given head lines between the order
// line and the server line, and extra footer lines after the printed id.
std::string ticket(const std::string& headLines, const std::string& footerExtra = "") {
    // Each head line has to bring its own newline, or the server line would run on from it. The
    // text ends right after the printed id without a newline, so a footerExtra has to start with
    // one to become a line of its own.
    return "ORDER: 12\n" + headLines + "Server: Anna\n" + "--------------------------------\n" +
           "1  Soup\n" + "--------------------------------\n" + "ID: ABCDEFGHJKMNP" + footerExtra;
}
// In the tests below this line follows the type label, and head notes come after it. The notes
// expected from such a head never include it.
const std::string kTime = "Printed: 5-Mar-2024 12:30:15\n";

// Keys from extra land between "type" and "orderSource", because ordered_json keeps insertion
// order; a key already set, such as "type", would be overwritten in place. Tests compare dumped
// bytes, so this order matters: a key the migration adds itself ends up after "printedText"
// instead.
std::string printedOrder(const std::string& type, const std::string& printedText, Json extra = Json::object()) {
    Json record = {{"id", "order-1"}, {"orderNumber", "12"}, {"type", type}};
    for (const auto& [key, value] : extra.items()) record[key] = value;
    record["orderSource"] = "clover_printer";
    record["printedText"] = printedText;
    return record.dump();
}

// GoogleTest builds a new fixture for each test, so every test starts with its own directory,
// three freshly opened boxes and no schema markers. Tests of one migration call the peer; runBoth
// goes through the public entry point, which takes the same boxes.
class CloverOrderMigrationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        orders = Box::open(dir.path(), "orders");
        completed = Box::open(dir.path(), "completed_orders");
        settings = Box::open(dir.path(), "settings");
    }
    void runBoth() { CloverOrderMigrations::run(*orders, *completed, *settings); }

    // Throws if the key is absent or the value is not JSON, so a lost record fails the test
    // instead of comparing as null.
    Json record(Box& box, const std::string& key) { return Json::parse(box.get(key).value()); }

    // Used to notice writes that leave a record's value the same, which a comparison of values
    // would miss. The flush comes first so that pending writes count towards the size.
    static std::uintmax_t fileSize(Box& box) {
        box.flush();
        return std::filesystem::file_size(box.dataPath());
    }

    // Declared before the boxes so that it is destroyed after them; their files live under this
    // path.
    test::TempDir dir;
    std::unique_ptr<Box> orders;
    std::unique_ptr<Box> completed;
    std::unique_ptr<Box> settings;
    test::LogCapture log;
};

// The ticket offers work to both migrations: a Delivery label, a head note and a reprint line. The
// source still has to equal "clover_printer" exactly, so a missing one, another letter case or a
// number excludes the record without logging an error. Both markers are written even though no
// record qualified.
TEST_F(CloverOrderMigrationsTest, LeavesOrdersFromOtherSourcesAlone) {
    const std::string deliveryTicket = ticket("Delivery\n" + kTime + "Ring twice\n", "\n*** REPRINT ***");
    const std::vector<std::pair<std::string, std::string>> stored = {
        {"pos", Json{{"type", "unspecified"}, {"orderSource", "pos"}, {"printedText", deliveryTicket}}.dump()},
        {"no-source", Json{{"type", "dine_in"}, {"notes", nullptr}, {"printedText", deliveryTicket}}.dump()},
        {"other-case", Json{{"type", ""}, {"orderSource", "Clover_Printer"}, {"printedText", deliveryTicket}}.dump()},
        {"odd-source", Json{{"type", "unspecified"}, {"orderSource", 7}, {"printedText", deliveryTicket}}.dump()},
    };
    for (const auto& [key, value] : stored) orders->put(key, value);

    runBoth();

    for (const auto& [key, value] : stored) EXPECT_EQ(orders->get(key), value) << key;
    EXPECT_EQ(settings->get("clover_order_type_schema"), "3");
    EXPECT_EQ(settings->get("clover_notes_schema"), "1");
    EXPECT_TRUE(log.errors().empty());
}

// The marker decides which steps remain. Missing, non-numeric and "0" run them all: "dine_in" is
// worked out again from the ticket, "unspecified" is typed and the label is filled in. From "1"
// on, "dine_in" is left as stored; from "2" on, "unspecified" is too and just the label is added;
// from "3" on, nothing changes. So the dine_in record with a Pickup ticket becomes "pickup" at "0"
// but stays "dine_in" at "1".
TEST_F(CloverOrderMigrationsTest, RetypesByTheMarkerVersion) {
    const struct {
        std::optional<std::string> marker;
        const char* unspecifiedBecomes;
        const char* dineInBecomes;
        bool labelsFilled;
    } cases[] = {
        {std::nullopt, "delivery", "pickup", true},
        {"not a number", "delivery", "pickup", true},
        {"0", "delivery", "pickup", true},
        {"1", "delivery", "dine_in", true},
        {"2", "unspecified", "dine_in", true},
        {"3", "unspecified", "dine_in", false},
        {"12", "unspecified", "dine_in", false},
    };
    for (const auto& c : cases) {
        const std::string label = c.marker.value_or("<missing>");
        // Both records are put again for each case, which undoes what the previous case changed.
        // One sits in each box, so the table also shows that open and completed orders are both
        // covered.
        orders->put("a", printedOrder("unspecified", ticket("Delivery\n" + kTime)));
        completed->put("b", printedOrder("dine_in", ticket("Pickup\n" + kTime)));
        // The previous case left a marker behind, so a case without one has to remove it.
        if (c.marker) settings->put("clover_order_type_schema", *c.marker);
        else settings->remove("clover_order_type_schema");

        CloverOrderMigrationsTestPeer::migrateCloverOrderTypes(*orders, *completed, *settings);

        const Json a = record(*orders, "a");
        const Json b = record(*completed, "b");
        EXPECT_EQ(a["type"], c.unspecifiedBecomes) << label;
        EXPECT_EQ(b["type"], c.dineInBecomes) << label;
        EXPECT_EQ(a.contains("printedTypeLabel"), c.labelsFilled) << label;
        if (c.labelsFilled) {
            EXPECT_EQ(a["printedTypeLabel"], "Delivery") << label;
            EXPECT_EQ(b["printedTypeLabel"], "Pickup") << label;
        }
        // A marker above the current version is kept, not lowered to "3". A missing marker
        // compares unequal to "12" here, so it expects "3".
        EXPECT_EQ(settings->get("clover_order_type_schema"), c.marker == "12" ? "12" : "3") << label;
    }
}

// No marker is set, so all steps apply. The label is matched without regard to case but stored as
// printed: "DELIVERY" gives type "delivery" and label "DELIVERY". "Dine In" fills the label yet
// leaves the type "unspecified". A null label counts as missing, while a stored one stays. A
// record already typed "pickup" keeps that type even though its ticket says Delivery.
TEST_F(CloverOrderMigrationsTest, TypesFromThePrintedLabel) {
    const struct {
        const char* key;
        std::string stored;
        std::optional<std::string> newType;  // none: "type" as stored
        std::optional<std::string> newLabel; // none: "printedTypeLabel" as stored
    } cases[] = {
        {"upper", printedOrder("unspecified", ticket("DELIVERY\n" + kTime)), "delivery", "DELIVERY"},
        {"lower", printedOrder("unspecified", ticket("delivery\n" + kTime)), "delivery", "delivery"},
        {"dine-in label", printedOrder("unspecified", ticket("Dine In\n" + kTime)), std::nullopt, "Dine In"},
        {"null label", printedOrder("pickup", ticket("Pickup\n" + kTime), {{"printedTypeLabel", nullptr}}),
         std::nullopt, "Pickup"},
        {"no label", printedOrder("unspecified", ticket("")), std::nullopt, std::nullopt},
        {"no printed text", Json{{"type", "unspecified"}, {"orderSource", "clover_printer"}}.dump(), std::nullopt,
         std::nullopt},
        {"null printed text",
         Json{{"type", "unspecified"}, {"orderSource", "clover_printer"}, {"printedText", nullptr}}.dump(),
         std::nullopt, std::nullopt},
        {"label kept", printedOrder("unspecified", ticket("Dine In\n" + kTime), {{"printedTypeLabel", "Dine In"}}),
         std::nullopt, std::nullopt},
        {"already typed", printedOrder("pickup", ticket("Delivery\n" + kTime), {{"printedTypeLabel", "Delivery"}}),
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) orders->put(c.key, c.stored);

    CloverOrderMigrationsTestPeer::migrateCloverOrderTypes(*orders, *completed, *settings);

    for (const auto& c : cases) {
        // Editing the parsed original keeps its key order, so the dump checks positions as well as
        // values: "type" and a null label change in place, and a label that was absent goes to the
        // end.
        Json expected = Json::parse(c.stored);
        if (c.newType) expected["type"] = *c.newType;
        if (c.newLabel) expected["printedTypeLabel"] = *c.newLabel;
        // Records without a change keep their exact bytes.
        EXPECT_EQ(orders->get(c.key), (c.newType || c.newLabel) ? expected.dump() : c.stored) << c.key;
    }
}

// The nested keys stand in non-alphabetical order and the numbers mix an integer with a fraction,
// so sorting the keys or converting the values on rewrite would show up in the compared bytes.
TEST_F(CloverOrderMigrationsTest, KeepsKeyOrderAndOtherValues) {
    const std::string text = ticket("Pickup\n" + kTime);
    const std::string stored = R"({"id":"x","type":"unspecified","quantity":2,"price":1.5,"nested":{"b":1,"a":[true,null]},)"
                               R"("orderSource":"clover_printer","printedText":)" + Json(text).dump() + "}";
    orders->put("x", stored);

    CloverOrderMigrationsTestPeer::migrateCloverOrderTypes(*orders, *completed, *settings);

    EXPECT_EQ(orders->get("x"),
              R"({"id":"x","type":"pickup","quantity":2,"price":1.5,"nested":{"b":1,"a":[true,null]},)"
              R"("orderSource":"clover_printer","printedText":)" + Json(text).dump() +
                  R"(,"printedTypeLabel":"Pickup"})");
}

// A json null in newNotes means that the notes are set to null, which differs from an empty
// optional, where the record is not rewritten. Notes are replaced when they are missing, null or
// just the reprint line; with no head notes, the reprint line turns into null, and missing notes
// do not gain a key. The head "Call\nme\n" gives "Call\nme", without the last newline. None of
// these tickets prints the reprint line in its footer, so no "isReprint" key is expected.
TEST_F(CloverOrderMigrationsTest, RepairsNotesFromThePrintedHead) {
    const struct {
        const char* key;
        std::string stored;
        std::optional<Json> newNotes; // none: the record keeps its bytes
    } cases[] = {
        {"reprint-with-head-notes",
         printedOrder("pickup", ticket("Pickup\n" + kTime + "No peanuts\n"), {{"notes", "*** REPRINT ***"}}),
         Json("No peanuts")},
        {"reprint-without-head-notes",
         printedOrder("pickup", ticket("Pickup\n" + kTime), {{"notes", "*** REPRINT ***"}}), Json(nullptr)},
        {"null-with-head-notes",
         printedOrder("pickup", ticket("Pickup\n" + kTime + "Call\nme\n"), {{"notes", nullptr}}), Json("Call\nme")},
        {"missing-with-head-notes", printedOrder("pickup", ticket("Pickup\n" + kTime + "Call me\n")),
         Json("Call me")},
        {"own-notes", printedOrder("pickup", ticket("Pickup\n" + kTime + "Head note\n"), {{"notes", "Own note"}}),
         std::nullopt},
        {"missing-without-head-notes", printedOrder("pickup", ticket("Pickup\n" + kTime)), std::nullopt},
        {"null-without-head-notes", printedOrder("pickup", ticket("Pickup\n" + kTime), {{"notes", nullptr}}),
         std::nullopt},
    };
    for (const auto& c : cases) orders->put(c.key, c.stored);

    CloverOrderMigrationsTestPeer::migrateCloverNotes(*orders, *completed, *settings);

    for (const auto& c : cases) {
        Json expected = Json::parse(c.stored);
        if (c.newNotes) expected["notes"] = *c.newNotes;
        EXPECT_EQ(orders->get(c.key), c.newNotes ? expected.dump() : c.stored) << c.key;
    }
    EXPECT_EQ(settings->get("clover_notes_schema"), "1");
}

// The flag comes from the reprint line in the printed text, independently of the notes, so an
// order with its own notes gets it too. A stored false is overturned, but a false on a ticket
// without that line stays, and a record already marked true keeps its exact bytes.
TEST_F(CloverOrderMigrationsTest, MarksReprintedTickets) {
    const std::string reprinted = ticket("Pickup\n" + kTime, "\n*** REPRINT ***");
    orders->put("own-notes", printedOrder("pickup", reprinted, {{"notes", "Own note"}}));
    orders->put("flag-false", printedOrder("pickup", reprinted, {{"notes", nullptr}, {"isReprint", false}}));
    const std::string alreadyMarked = printedOrder("pickup", reprinted, {{"notes", nullptr}, {"isReprint", true}});
    orders->put("already", alreadyMarked);
    const std::string notReprinted = printedOrder("pickup", ticket("Pickup\n" + kTime), {{"isReprint", false}});
    completed->put("plain", notReprinted);

    CloverOrderMigrationsTestPeer::migrateCloverNotes(*orders, *completed, *settings);

    EXPECT_EQ(record(*orders, "own-notes")["isReprint"], true);
    EXPECT_EQ(record(*orders, "own-notes")["notes"], "Own note");
    EXPECT_EQ(record(*orders, "flag-false")["isReprint"], true);
    EXPECT_EQ(orders->get("already"), alreadyMarked);
    EXPECT_EQ(completed->get("plain"), notReprinted);
}

// Unlike the type marker, this one is compared as text: "2" and " 1" do not count as done, and a
// run then sets them to "1". The stored record has both a head note and a reprint line to pick up,
// so a run is certain to change it.
TEST_F(CloverOrderMigrationsTest, NotesMarkerOneSkipsAnyOtherRuns) {
    const std::string stored = printedOrder("pickup", ticket("Pickup\n" + kTime + "Head\n", "\n*** REPRINT ***"));
    for (const char* marker : {"1", "0", "2", " 1"}) {
        orders->put("a", stored);
        settings->put("clover_notes_schema", marker);
        CloverOrderMigrationsTestPeer::migrateCloverNotes(*orders, *completed, *settings);
        const bool runs = std::string(marker) != "1";
        EXPECT_EQ(orders->get("a") != stored, runs) << marker;
        EXPECT_EQ(settings->get("clover_notes_schema"), runs ? "1" : marker) << marker;
    }
}

// The records cover a full repair, a dine_in order that ends up "unspecified", a completed order
// and a ticket with no label to find. Sizes are compared instead of values, because writing back
// an identical record would leave the values equal.
TEST_F(CloverOrderMigrationsTest, ARerunRewritesNothing) {
    orders->put("a", printedOrder("unspecified", ticket("Delivery\n" + kTime + "Head\n", "\n*** REPRINT ***"),
                                  {{"notes", "*** REPRINT ***"}}));
    orders->put("b", printedOrder("dine_in", ticket("Dine In\n" + kTime), {{"notes", "*** REPRINT ***"}}));
    completed->put("c", printedOrder("unspecified", ticket("Pickup\n" + kTime)));
    orders->put("d", printedOrder("unspecified", ticket("")));
    runBoth();
    EXPECT_EQ(record(*orders, "a")["type"], "delivery");
    EXPECT_EQ(record(*orders, "b")["type"], "unspecified");
    EXPECT_EQ(record(*orders, "b")["notes"], nullptr);
    const auto ordersSize = fileSize(*orders);
    const auto completedSize = fileSize(*completed);
    const auto settingsSize = fileSize(*settings);

    // With the markers in place nothing runs at all.
    runBoth();
    EXPECT_EQ(fileSize(*settings), settingsSize);

    // A run cut short before its marker repeats over records already fixed.
    settings->remove("clover_order_type_schema");
    // With both markers gone, all steps run again over repaired data. Order "b" now holds
    // "unspecified", a filled label and null notes, so no step has anything to change. The
    // settings size is not compared this time, since removing and rewriting the markers touches
    // that box.
    settings->remove("clover_notes_schema");
    runBoth();
    EXPECT_EQ(fileSize(*orders), ordersSize);
    EXPECT_EQ(fileSize(*completed), completedSize);
}

// Three kinds of bad record: text cut short, valid JSON that is not an object, and an object whose
// printed text is a number. Each has to keep its stored bytes and be logged once, with its key and
// box name in quotes.
TEST_F(CloverOrderMigrationsTest, SkipsAnUnreadableRecordWithOneLogLine) {
    const std::vector<std::pair<std::string, std::string>> unreadable = {
        {"broken", "{\"orderSource\":\"clover_printer\","},
        {"array", "[1,2]"},
    };
    const std::string wrongText = Json{{"type", "unspecified"}, {"orderSource", "clover_printer"}, {"printedText", 42}}.dump();
    for (const auto& [key, value] : unreadable) orders->put(key, value);
    orders->put("wrong-text", wrongText);
    // Stored last and with the last key in sort order, so whether the box is walked by insertion
    // or by key, this record comes after the bad ones and shows that the loop goes on past them.
    orders->put("zz-good", printedOrder("unspecified", ticket("Delivery\n" + kTime)));

    CloverOrderMigrationsTestPeer::migrateCloverOrderTypes(*orders, *completed, *settings);

    ASSERT_EQ(log.errors().size(), 3u);
    for (const char* key : {"\"broken\"", "\"array\"", "\"wrong-text\""}) {
        const auto mentions = std::count_if(log.errors().begin(), log.errors().end(), [&](const std::string& line) {
            return line.starts_with("HiveDatabase: ") && line.find(key) != std::string::npos &&
                   line.find("\"orders\"") != std::string::npos;
        });
        EXPECT_EQ(mentions, 1) << key;
    }
    for (const auto& [key, value] : unreadable) EXPECT_EQ(orders->get(key), value);
    EXPECT_EQ(orders->get("wrong-text"), wrongText);
    EXPECT_EQ(record(*orders, "zz-good")["type"], "delivery");
    // Bad records do not hold back the marker, so later starts will not try them or log them
    // again.
    EXPECT_EQ(settings->get("clover_order_type_schema"), "3");

    // The notes migration skips the same two undecodable values; a printed
    // text that is not text is simply not its business.
    log.clear();
    CloverOrderMigrationsTestPeer::migrateCloverNotes(*orders, *completed, *settings);
    EXPECT_EQ(log.errors().size(), 2u);
    for (const auto& [key, value] : unreadable) EXPECT_EQ(orders->get(key), value);
    EXPECT_EQ(orders->get("wrong-text"), wrongText);
    EXPECT_EQ(settings->get("clover_notes_schema"), "1");
}

} // namespace
} // namespace kds
