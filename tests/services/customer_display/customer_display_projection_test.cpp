// The guest board's projection: grouping tickets into guest orders, the
// ready rule over dish keys, the display windows with their exact boundary,
// and the order of both sides.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/customer_display/customer_display_projection.h"

namespace kds {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// Fixed minute zero, so expected times compare exactly whatever the machine's clock says. The
// literal has to stay parseable, because the parse result is dereferenced while statics are
// initialized.
const KdsDateTime kT0 = *KdsDateTime::parse("2024-03-05T12:00:00.000");

// Takes negative or large minutes alike; the cases below write times as plain minute numbers and
// convert them here.
KdsDateTime at(int minute) { return kT0.add(minutes(minute)); }

// With no forwarded quantities the line counts as still needed; finishedDish() fills them to turn
// the same line into a finished one. A voided line or one with quantity 0 adds no need.
OrderItem dish(std::string name, std::int64_t quantity, std::vector<Modifier> modifiers = {},
               std::map<std::string, std::int64_t> forwarded = {}, bool voided = false) {
    // The counter runs on across all cases of the process, so ids are unique but depend on call
    // order. Expectations should compare names and quantities, not ids.
    static int next = 0;
    return OrderItem(OrderItem::Fields{.id = "i" + std::to_string(++next),
                                       .name = std::move(name),
                                       .quantity = quantity,
                                       .modifiers = std::move(modifiers),
                                       .isVoided = voided,
                                       .forwardedQuantities = std::move(forwarded)});
}

// Forwards the whole quantity to one station, which makes the ticket count towards "finished"
// instead of "need" for that dish.
OrderItem finishedDish(std::string name, std::int64_t quantity) {
    return dish(std::move(name), quantity, {}, {{"expo", quantity}});
}

// Every modifier gets the same id, so only text and quantity can tell two of them apart in the
// dish key.
Modifier mod(std::string text, std::int64_t quantity) {
    return Modifier(Modifier::Fields{.id = "m", .text = std::move(text), .quantity = quantity});
}

// The cases fill this with designated initializers, so the field order here is also the order they
// must be written in.
struct TicketSpec {
    std::string id;
    std::string number;
    std::vector<OrderItem> items;
    int minute = 0;
    // Setting the text also makes the ticket a printed one: make() derives the order source from
    // whether this holds a value.
    std::optional<std::string> printed;
    bool reprint = false;
    CancelState cancel = CancelState::none;
};

// Takes the spec by value so that the items can be moved out of it. The source and the printed
// text are set together or not at all, so a case can't build a printed ticket without its source.
Order make(TicketSpec spec) {
    return Order(Order::Fields{.id = spec.id,
                               .orderNumber = spec.number,
                               .type = OrderType::pickup,
                               .items = std::move(spec.items),
                               .createdAt = at(spec.minute),
                               .cancelState = spec.cancel,
                               .isReprint = spec.reprint,
                               .orderSource = spec.printed ? std::optional<std::string>("clover_printer") : std::nullopt,
                               .printedText = spec.printed});
}

// The ID is followed by a blank and a CRLF, yet the expected key is "clover:" plus the bare ID, so
// the projection has to cut both off.
std::string printedWithId(const std::string& id) { return "Order 12\r\nID: " + id + " \r\nBurger x1\r\n"; }

// One row: the tickets in the order they are handed over, and the guest orders they must turn
// into.
struct StatusCase {
    const char* name;
    std::vector<Order> orders;
    // key, number, status, firstSeen minute, statusTime minute
    struct Expected {
        // "clover:" plus the ID when the printed text has a usable one, otherwise "number:" plus
        // the order number. Tickets with equal keys form one guest order.
        std::string key;
        std::string number;
        CustomerOrderStatus status;
        // Minute of the earliest ticket in the group. Reprints count here: a reprint at 1 and the
        // original at 3 give 1.
        int firstSeen;
        // While preparing, the latest ticket that states a need; once ready, the latest ticket of
        // the group. With needs at 1 and 4 and a finished ticket at 5 the add-on case expects 4,
        // not 5.
        int statusTime;
    };
    // Compared position by position, so the order matters. An empty list means that the tickets
    // produce no guest order.
    std::vector<Expected> expected;
};

using P = CustomerOrderStatus;

// The ready rule compares sums per dish key. Need 2 against finished 1 stays preparing, 1 + 1
// reaches it, and 3 against 2 is also enough. A finished dish that was never needed, like the
// Shake, does no harm, but a needed one without a finished match, like the added Fries, holds the
// whole order back.
std::vector<StatusCase> statusCases() {
    // 13 characters, the length that is accepted as an ID. The row with "ABC123" has only 6 and
    // falls back to the order number.
    const std::string cloverId = "ABCDEFGHJK123";
    // Numbers of the tickets without printed text are expected padded to four digits, "9" as
    // "0009", in the key as well as in the number shown. Printed tickets keep theirs as it stands,
    // so "7" stays "7" and "12" stays "12".
    return {
        {"cancel and void tickets and all-voided orders never appear",
         {make({.id = "a", .number = "1", .items = {dish("Burger", 1)}, .cancel = CancelState::canceled}),
          make({.id = "b", .number = "2", .items = {dish("Burger", 1)}, .cancel = CancelState::voided}),
          make({.id = "c", .number = "3", .items = {dish("Burger", 1, {}, {}, true), dish("Fries", 0)}}),
          make({.id = "d", .number = "4", .items = {}})},
         {}},
        {"a printed order and its reprint share one entry; number from the latest non-reprint",
         {make({.id = "r", .number = "90", .items = {dish("Burger", 1)}, .minute = 1,
                .printed = printedWithId(cloverId), .reprint = true}),
          make({.id = "p", .number = "12", .items = {dish("Burger", 1)}, .minute = 3,
                .printed = printedWithId(cloverId)}),
          make({.id = "q", .number = "91", .items = {dish("Burger", 1)}, .minute = 5,
                .printed = printedWithId(cloverId), .reprint = true})},
         {{"clover:" + cloverId, "12", P::preparing, 1, 3}}},
        {"only reprints present: they are the need tickets",
         {make({.id = "r1", .number = "30", .items = {dish("Soup", 1)}, .minute = 2,
                .printed = printedWithId(cloverId), .reprint = true}),
          make({.id = "r2", .number = "31", .items = {dish("Soup", 1)}, .minute = 4,
                .printed = printedWithId(cloverId), .reprint = true})},
         {{"clover:" + cloverId, "31", P::preparing, 2, 4}}},
        {"an ID line of the wrong length groups by number instead",
         {make({.id = "x", .number = "7", .items = {dish("Soup", 1)}, .printed = std::string("ID: ABC123\n")})},
         {{"number:7", "7", P::preparing, 0, 0}}},
        {"only finished-item tickets: no entry",
         {make({.id = "f", .number = "8", .items = {finishedDish("Burger", 2)}})},
         {}},
        {"need 2, finished 1: preparing",
         {make({.id = "s", .number = "9", .items = {dish("Burger", 2)}, .minute = 1}),
          make({.id = "f1", .number = "9", .items = {finishedDish("Burger", 1)}, .minute = 2})},
         {{"number:0009", "0009", P::preparing, 1, 1}}},
        {"need 2, finished 1 + 1: ready at the latest ticket",
         {make({.id = "s", .number = "9", .items = {dish("Burger", 2)}, .minute = 1}),
          make({.id = "f1", .number = "9", .items = {finishedDish("Burger", 1)}, .minute = 2}),
          make({.id = "f2", .number = "9", .items = {finishedDish("Burger", 1)}, .minute = 6})},
         {{"number:0009", "0009", P::ready, 1, 6}}},
        {"one finished ticket holding more than needed is enough",
         {make({.id = "s", .number = "9", .items = {dish("Burger", 2)}, .minute = 1}),
          make({.id = "f", .number = "9", .items = {finishedDish("Burger", 3), finishedDish("Shake", 1)},
                .minute = 2})},
         {{"number:0009", "0009", P::ready, 1, 2}}},
        {"an add-on ticket raises the need",
         {make({.id = "s", .number = "5", .items = {dish("Burger", 1)}, .minute = 1}),
          make({.id = "add", .number = "5", .items = {dish("Fries", 1)}, .minute = 4}),
          make({.id = "f", .number = "5", .items = {finishedDish("Burger", 1)}, .minute = 5})},
         {{"number:0005", "0005", P::preparing, 1, 4}}},
        {"modifier quantities make different dishes",
         {make({.id = "s", .number = "6", .items = {dish("Burger", 1, {mod("Bacon", 2)})}}),
          make({.id = "f", .number = "6",
                .items = {dish("Burger", 1, {mod("Bacon", 1)}, {{"expo", 1}})}, .minute = 1})},
         {{"number:0006", "0006", P::preparing, 0, 0}}},
        {"whitespace inside and around names does not matter",
         {make({.id = "s", .number = "6", .items = {dish("  Cheese   burger ", 1, {mod(" Extra  cheese", 1)})}}),
          make({.id = "f", .number = "6",
                .items = {dish("Cheese burger", 1, {mod("Extra cheese ", 1)}, {{"expo", 1}})}, .minute = 1})},
         {{"number:0006", "0006", P::ready, 0, 1}}},
        {"case does matter",
         {make({.id = "s", .number = "6", .items = {dish("Burger", 1)}}),
          make({.id = "f", .number = "6", .items = {finishedDish("burger", 1)}, .minute = 1})},
         {{"number:0006", "0006", P::preparing, 0, 0}}},
        {"keys keep the order in which they were first met",
         {make({.id = "b", .number = "20", .items = {dish("Tea", 1)}, .minute = 5}),
          make({.id = "a", .number = "10", .items = {dish("Tea", 1)}, .minute = 1}),
          make({.id = "b2", .number = "20", .items = {dish("Cake", 1)}, .minute = 6})},
         {{"number:0020", "0020", P::preparing, 5, 6}, {"number:0010", "0010", P::preparing, 1, 1}}},
    };
}

TEST(CustomerDisplayProjectionTest, StatusesGroupTicketsIntoGuestOrders) {
    for (const StatusCase& c : statusCases()) {
        SCOPED_TRACE(c.name);
        const auto entries = CustomerDisplayProjection::statuses(c.orders);
        // Has to stop the test on a mismatch, because the loop uses one index for both lists.
        ASSERT_EQ(entries.size(), c.expected.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].key, c.expected[i].key);
            EXPECT_EQ(entries[i].orderNumber, c.expected[i].number);
            // Comparing the names makes a mismatch print readable text instead of a raw enum
            // value.
            EXPECT_EQ(toString(entries[i].status), toString(c.expected[i].status));
            EXPECT_EQ(entries[i].firstSeen, at(c.expected[i].firstSeen));
            EXPECT_EQ(entries[i].statusTime, at(c.expected[i].statusTime));
        }
    }
}

// Builds the key the same way the readySince maps below spell it, "number:1" for order "1"; a
// different prefix would make those lookups miss.
CustomerBoardEntry entry(std::string number, P status, int firstSeen, int statusTime) {
    return CustomerBoardEntry{.key = "number:" + number,
                              .orderNumber = number,
                              .status = status,
                              .firstSeen = at(firstSeen),
                              .statusTime = at(statusTime)};
}

// Keeps the order of the entries, so one comparison checks both which entries are shown and how
// they are sorted.
std::vector<std::string> numbers(const std::vector<CustomerBoardEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.orderNumber);
    return out;
}

TEST(CustomerDisplayProjectionTest, BoardKeepsEntriesStrictlyInsideTheirWindows) {
    // Both entries have status time 10, so with windows of 5 and 60 minutes order 1 expires at 15
    // and order 2 at 70. The waiting window runs from the status time: counted from first seen at
    // 0 it would end at 60.
    const std::vector<CustomerBoardEntry> entries = {entry("1", P::ready, 0, 10), entry("2", P::preparing, 0, 10)};
    struct Case {
        const char* name;
        KdsDateTime now;
        // A time found here under the entry's key replaces its own status time. With 14 for
        // "number:1" the expiry moves from 15 to 19, so the entry is still shown at 15.
        std::map<std::string, KdsDateTime> readySince;
        std::vector<std::string> ready;
        std::vector<std::string> preparing;
        // The earliest expiry among the entries still shown, or no value when both sides are
        // empty.
        std::optional<KdsDateTime> nextChange;
    };
    // The end of a window is exclusive: one microsecond before 15 the ready entry is shown, at 15
    // it is gone and the next change jumps to 70. At 70 with ready time 69, order 2 has just left
    // and order 1 lasts until 74.
    const Case cases[] = {
        {"both inside", at(12), {}, {"1"}, {"2"}, at(15)},
        {"one microsecond before the ready expiry", at(15).addMicros(-1), {}, {"1"}, {"2"}, at(15)},
        {"at the ready expiry the ready entry is gone", at(15), {}, {}, {"2"}, at(70)},
        {"ready time from the map", at(15), {{"number:1", at(14)}}, {"1"}, {"2"}, at(19)},
        {"at the waiting expiry the preparing entry is gone", at(70), {{"number:1", at(69)}}, {"1"}, {}, at(74)},
        {"nothing left", at(80), {}, {}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two durations are easy to swap: the first is how long ready entries stay, the last
        // how long waiting ones do.
        const auto board = CustomerDisplayProjection::board(entries, c.now, minutes(5), c.readySince, minutes(60));
        EXPECT_EQ(numbers(board.ready), c.ready);
        EXPECT_EQ(numbers(board.preparing), c.preparing);
        EXPECT_EQ(board.nextChange, c.nextChange);
    }
    // A ready entry shows its ready time from the map.
    const auto board =
        CustomerDisplayProjection::board(entries, at(15), minutes(5), {{"number:1", at(14)}}, minutes(60));
    // Guards the index access in the next check.
    ASSERT_EQ(board.ready.size(), 1u);
    EXPECT_EQ(board.ready[0].statusTime, at(14));
}

TEST(CustomerDisplayProjectionTest, BoardSortsBothSides) {
    // At minute 6 with windows of 10 and 60 minutes all six entries are inside, so only the
    // sorting decides the result. The status times of the waiting side run against the expected
    // order on purpose: 30 has the earliest, 2, but is first seen last.
    const std::vector<CustomerBoardEntry> entries = {
        entry("9", P::ready, 0, 3),      entry("12", P::ready, 1, 3),     entry("5", P::ready, 2, 4),
        entry("30", P::preparing, 2, 2), entry("21", P::preparing, 1, 5), entry("20", P::preparing, 1, 6),
    };
    const auto board = CustomerDisplayProjection::board(entries, at(6), minutes(10), {}, minutes(60));
    // Most recently ready first; equal times by number text, so 12 before 9.
    EXPECT_EQ(numbers(board.ready), (std::vector<std::string>{"5", "12", "9"}));
    // Earliest first seen first, then by number text.
    EXPECT_EQ(numbers(board.preparing), (std::vector<std::string>{"20", "21", "30"}));
}

TEST(CustomerDisplayProjectionTest, StatusNamesAndEmptyBoard) {
    EXPECT_EQ(toString(P::preparing), "CustomerOrderStatus.preparing");
    EXPECT_EQ(toString(P::ready), "CustomerOrderStatus.ready");
    // With no entries the board equals a default-constructed one, so nextChange has no value
    // either.
    EXPECT_EQ(CustomerDisplayProjection::board({}, at(0), minutes(5), {}, minutes(5)), CustomerDisplayBoard{});
}

} // namespace
} // namespace kds
