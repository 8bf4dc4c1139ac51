#pragma once
// Start-up repairs of orders taken from printed Clover tickets ("orderSource"
// "clover_printer"): their type, printed type label, notes and reprint flag are
// derived again from the stored "printedText" with the ticket reader's helpers.
//
// Each migration walks the boxes "orders" and then "completed_orders" (entries
// in key order, as they are when the walk begins), rewrites only the records it
// changes (straight into the box, compact JSON, other keys and their order kept,
// new keys appended), and then stores its marker in the box "settings":
//   "clover_order_type_schema" -> "3"  runs while the marker, as a decimal
//                                      integer, is below 3 (missing or not a
//                                      number counts as 0)
//   "clover_notes_schema"      -> "1"  runs while the marker is not "1"
// A record that cannot be read (not a JSON object, or in the order-type
// migration a "printedText" that is neither text nor null) is left as it is
// with one log line, so one bad record never keeps the station from starting.
// Box write errors propagate and leave the marker behind.
#include <string_view>

namespace kds {

class Box;

class CloverOrderMigrations {
public:
    static constexpr std::string_view kOrderTypeSchemaKey = "clover_order_type_schema";
    static constexpr std::string_view kOrderTypeSchemaVersion = "3";
    static constexpr std::string_view kNotesSchemaKey = "clover_notes_schema";
    static constexpr std::string_view kNotesSchemaVersion = "1";

    // The order-type migration, then the notes migration.
    static void run(Box& orders, Box& completedOrders, Box& settings);

private:
    friend class CloverOrderMigrationsTestPeer;

    // Retypes "unspecified" (and, before version 1, "dine_in") printed orders
    // from their printed label and fills a missing "printedTypeLabel".
    static void _migrateCloverOrderTypes(Box& orders, Box& completedOrders, Box& settings);

    // Replaces missing, null or "*** REPRINT ***" notes by the printed head's
    // notes and sets "isReprint" for reprinted tickets.
    static void _migrateCloverNotes(Box& orders, Box& completedOrders, Box& settings);
};

} // namespace kds
