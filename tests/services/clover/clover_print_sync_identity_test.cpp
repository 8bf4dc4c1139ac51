// Cross-station identities of printed Clover tickets and their items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/clover/clover_print_sync_identity.h"

namespace kds {
namespace {

const KdsDateTime kNow = KdsDateTime::fromMillisSinceEpoch(1'709'641'815'000);

// Item i0 carries a syncLineId and i1 none, so that the item tests can tell the line id from the
// fallback to the item's own id.
Order printed(std::string id, std::string text, std::string source = "clover_printer") {
    return Order(Order::Fields{
        .id = std::move(id),
        .orderNumber = "42",
        .items = {OrderItem(OrderItem::Fields{.id = "i0", .name = "Burger", .syncLineId = "line-0"}),
                  OrderItem(OrderItem::Fields{.id = "i1", .name = "Fries"})},
        .createdAt = kNow,
        .orderSource = std::move(source),
        .printedText = std::move(text),
    });
}

const std::string kTicket =
    "ORDER: 42\nPickup\nPrinted: 5-Mar-2024 12:30:15\nServer: Anna\n---\n2  Burger\n---\nID: ABCDEFGHJKMNP";
// sha256 of kTicket without its Printed line.
const std::string kTicketIdentity = "clover-print:49bc5a2dcd643f3d60de7f35e1d62dcfc97a751b5734b2cf6e154391e82f3233";

TEST(CloverPrintSyncIdentityOrder, SamePrintGivesTheSameIdentityOnEveryStation) {
    // Comparing with a fixed hash rather than a second call also catches a change that alters the
    // identity on every station alike.
    EXPECT_EQ(CloverPrintSyncIdentity::orderId(printed("a", kTicket)), kTicketIdentity);

    // Received a minute later, with CR LF line ends and trailing white space.
    const std::string later =
        "\r\nORDER: 42  \r\nPickup\t\r\nPrinted: 5-Mar-2024 12:31:15\r\nServer: Anna\xE3\x80\x80\r\n---\r\n"
        "2  Burger\r\n---\r\nID: ABCDEFGHJKMNP \r\n";
    // The bytes E3 80 80 are a full-width space (U+3000) in UTF-8, so trimming must cover more
    // than ASCII blanks. The order's own id, b here, plays no part.
    EXPECT_EQ(CloverPrintSyncIdentity::orderId(printed("b", later)), kTicketIdentity);

    // Any other printed difference is a different ticket.
    const std::string otherTexts[] = {
        "ORDER: 42\nPickup\nServer: Anna\n---\n3  Burger\n---\nID: ABCDEFGHJKMNP",
        // An indented time line, or one without seconds, is part of the ticket.
        "ORDER: 42\nPickup\n Printed: 5-Mar-2024 12:30:15\nServer: Anna\n---\n2  Burger\n---\nID: ABCDEFGHJKMNP",
        "ORDER: 42\nPickup\nPrinted: 5-Mar-2024 12:30\nServer: Anna\n---\n2  Burger\n---\nID: ABCDEFGHJKMNP",
        "ORDER: 42\n Pickup\nServer: Anna\n---\n2  Burger\n---\nID: ABCDEFGHJKMNP",
    };
    // The first text differs only by 3 burgers instead of 2, as a missing Printed line changes
    // nothing; the last differs only by the blank before Pickup, since leading blanks are kept.
    for (const std::string& text : otherTexts) {
        const std::string identity = CloverPrintSyncIdentity::orderId(printed("c", text));
        EXPECT_NE(identity, kTicketIdentity) << text;
        EXPECT_EQ(identity.rfind("clover-print:", 0), 0u) << text;
        // 13 is the length of "clover-print:" and 64 that of a SHA-256 digest in hex digits.
        EXPECT_EQ(identity.size(), 13u + 64u) << text;
    }
}

TEST(CloverPrintSyncIdentityOrder, CanonicalText) {
    // The blank lines at both ends go, and A loses its space and CR. Both time lines go wherever
    // they stand, one with PM, the other with a lower-case month. The CR between B and C stays,
    // since it ends no line.
    EXPECT_EQ(CloverPrintSyncIdentity::canonicalPrintedText(
                  "  \nA \r\nPrinted: 12-Mar-2024 9:05:07 PM\nB\rC\t\nPrinted: 1-mar-2024 10:00:00\n\n"),
              "A\nB\rC");
    EXPECT_EQ(CloverPrintSyncIdentity::orderId(printed("a", "Printed: 5-Mar-2024 12:30:15\nID: ABCDEFGHJKMNP")),
              "clover-print:614508eb1df2f86875022046af5f2ba8312118701e7134a133585ab335d8ee91");
}

TEST(CloverPrintSyncIdentityOrder, OtherOrdersKeepTheirId) {
    // Each case breaks one condition for a print identity. The first id has 12 characters, one too
    // few; the third reuses kTicket, so only its source can make the difference.
    const struct {
        const char* name;
        Order order;
    } cases[] = {
        {"no 13-character id line", printed("own", "ORDER: 42\n---\nID: ABCDEFGHJKMN")},
        {"id line with trailing text", printed("own", "ORDER: 42\n---\nID: ABCDEFGHJKMNP x")},
        {"not from the printer", printed("own", kTicket, "pos")},
        {"no printed text", Order("own", "42", OrderType::pickup, {}, kNow)},
    };
    for (const auto& c : cases) EXPECT_EQ(CloverPrintSyncIdentity::orderId(c.order), "own") << c.name;
}

TEST(CloverPrintSyncIdentityItem, PrintedTicketsNumberTheirItems) {
    const Order ticket = printed("a", kTicket);
    // The number is the item's zero-based place in the order. It wins over the syncLineId: item 0
    // has "line-0" and still gets ":item:0".
    EXPECT_EQ(CloverPrintSyncIdentity::itemId(ticket, ticket.items()[0]), kTicketIdentity + ":item:0");
    EXPECT_EQ(CloverPrintSyncIdentity::itemId(ticket, ticket.items()[1]), kTicketIdentity + ":item:1");
    const OrderItem stranger(OrderItem::Fields{.id = "gone", .name = "Soup"});
    // An item that the order does not hold gets -1 instead of an error.
    EXPECT_EQ(CloverPrintSyncIdentity::itemId(ticket, stranger), kTicketIdentity + ":item:-1");

    const Order plain = printed("p", "no id line");
    // Without a print identity the syncLineId is used, or the item's own id when that is unset.
    EXPECT_EQ(CloverPrintSyncIdentity::itemId(plain, plain.items()[0]), "line-0");
    EXPECT_EQ(CloverPrintSyncIdentity::itemId(plain, plain.items()[1]), "i1");
}

TEST(CloverPrintSyncIdentityLocal, FindsTheOneLocalOrder) {
    const Order a = printed("a", kTicket);
    const Order b = printed("b", kTicket);
    const Order other = printed("other", "ORDER: 7\n---\nID: ZZZZZZZZZZZZZ");
    const Order plain = printed("plain", "no id line");

    EXPECT_EQ(CloverPrintSyncIdentity::localOrderId({plain, a, other}, kTicketIdentity), "a");
    EXPECT_EQ(CloverPrintSyncIdentity::localOrderId({plain, a, other}, "plain"), "plain");
    // Two stored copies of the same print: which one is meant cannot be told.
    EXPECT_EQ(CloverPrintSyncIdentity::localOrderId({a, other, b}, kTicketIdentity), std::nullopt);
    EXPECT_EQ(CloverPrintSyncIdentity::localOrderId({plain, other}, kTicketIdentity), std::nullopt);
    EXPECT_EQ(CloverPrintSyncIdentity::localOrderId({}, "a"), std::nullopt);
    // An order whose id is the identity answers at once, even after a candidate.
    const Order named = printed(kTicketIdentity, "no id line");
    // By print identity alone a and b would tie and give nullopt, as above; the exact id settles
    // it.
    EXPECT_EQ(CloverPrintSyncIdentity::localOrderId({a, named, b}, kTicketIdentity), kTicketIdentity);
}

} // namespace
} // namespace kds
