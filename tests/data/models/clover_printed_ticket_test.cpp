// Reading decoded Clover kitchen tickets into orders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "data/datasources/network/star_raster_ticket.h"
#include "data/datasources/network/star_test_jobs.h"
#include "data/models/order_limits.h"
#include "data/models/clover_printed_ticket.h"
#include "data/models/clover_printed_ticket_test_peer.h"

namespace kds {
namespace {

using Blocks = std::vector<StarTextBlock>;
// Alignment values for the second member of a StarTextBlock. The reader finds items by the run L,
// R, R, so a wrong value here moves a block into another section.
constexpr int L = 0, C = 1, R = 2;

// The receipt time handed to the reader, which createdAt and each item's receivedAt must equal.
// The value is 12:30:15 UTC on 5 March 2024, the clock time that head() prints.
const KdsDateTime kReceived = KdsDateTime::fromMillisSinceEpoch(1'709'641'815'000);

// A header closed by its own dash line. The extra blocks go between the time and Server lines;
// they must not contain a run L, R, R, or the reader would take it for the first item.
Blocks head(Blocks extra = {}) {
    Blocks blocks{{"ORDER: 42\n", C}, {"Pickup\n", C}, {"Printed: 5-Mar-2024 12:30:15\n", C}};
    blocks.insert(blocks.end(), extra.begin(), extra.end());
    blocks.push_back({"Server: Anna\n", C});
    blocks.push_back({"--------------------------------\n", C});
    return blocks;
}

// Three blocks even when there are no modifiers or notes, because the empty right blocks complete
// the run that marks an item. Only the item line gets its line feed here; callers add those inside
// modifiers and notes.
Blocks item(std::string line, std::string modifiers = "", std::string notes = "") {
    return {{line + "\n", L}, {modifiers, R}, {notes, R}};
}

// A ticket is refused unless an ID line follows the items, so tables that expect an order end with
// this or with another footer that has one.
const Blocks kFooter{{"--------------------------------\n", C}, {"ID: ABCDEFGHJKMNP\n", C}};

// Joins the parts without keeping their borders, so the reader has to find header, items and
// footer again from alignment and content.
Blocks ticket(std::vector<Blocks> parts) {
    Blocks all;
    for (const Blocks& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The text is derived from the same blocks, so both inputs describe one ticket. The order id "o1"
// is the prefix of the item, modifier and note ids expected below.
Order read(const Blocks& blocks) {
    return CloverPrintedTicket::fromText(StarTextDocument::readableText(blocks), blocks, "o1", kReceived);
}

// Takes the whole path from the stored print job through the raster decoder. The throw ends the
// test with a clear message before an empty result is dereferenced.
Order readSample(const std::string& name) {
    const auto document = StarRasterTicket::decodeTextDocument(test::sampleJob(name));
    if (!document) throw std::runtime_error("sample is no text ticket");
    return CloverPrintedTicket::fromText(document->text(), document->blocks(), "o1", kReceived);
}

// Gives the message of a FormatError so that tables can compare it as text. Any other exception
// passes through and fails the test.
std::string formatErrorOf(const Blocks& blocks) {
    try {
        read(blocks);
    } catch (const FormatError& error) {
        return error.what();
    }
    // Returned when the ticket was read after all; the comparison then fails with a readable value
    // instead of an empty one.
    return "<no error>";
}

// Drops ids, types and quantities but keeps the order, for checks where only the printed words
// matter.
std::vector<std::string> texts(const std::vector<Modifier>& modifiers) {
    std::vector<std::string> out;
    for (const Modifier& m : modifiers) out.push_back(m.text());
    return out;
}

// --- the sample tickets ---

TEST(CloverPrintedTicketSamples, DineInTicketBecomesTheOrder) {
    // Decoded here rather than through readSample because the document's text is needed again for
    // the printedText check.
    const auto document = StarRasterTicket::decodeTextDocument(test::sampleJob("dine_in.bin"));
    ASSERT_TRUE(document.has_value());
    const Order order = CloverPrintedTicket::fromText(document->text(), document->blocks(), "o1", kReceived);

    EXPECT_EQ(order.id(), "o1");
    EXPECT_EQ(order.orderNumber(), "42");
    EXPECT_EQ(order.printedTypeLabel(), "Dine In");
    // The label is kept as printed although it maps to no order type; only delivery and pickup
    // have one.
    EXPECT_EQ(order.type(), OrderType::unspecified);
    EXPECT_EQ(order.serverName(), "Anna");
    EXPECT_EQ(order.notes(), "No peanuts - severe allergy\nBirthday table");
    EXPECT_EQ(order.createdAt(), kReceived);
    EXPECT_EQ(order.orderSource(), "clover_printer");
    // The decoded text is stored unchanged. The helpers at the end of this test depend on that,
    // since they search it again.
    EXPECT_EQ(order.printedText(), document->text());
    EXPECT_EQ(order.cancelState(), CancelState::none);
    EXPECT_FALSE(order.isReprint());
    EXPECT_FALSE(order.isAddOn() || order.isPriority() || order.isRush());
    EXPECT_FALSE(order.posOrderId().has_value());
    EXPECT_FALSE(order.printedImageBase64().has_value());

    // ASSERT rather than EXPECT, because the indexing below would run past the end of a shorter
    // list.
    ASSERT_EQ(order.items().size(), 3u);
    const OrderItem& burger = order.items()[0];
    // Items are numbered from 0, but their modifiers and notes from 1, as the ids below show.
    EXPECT_EQ(burger.id(), "o1:item:0");
    EXPECT_EQ(burger.name(), "Burger");
    EXPECT_EQ(burger.quantity(), 2);
    EXPECT_EQ(burger.receivedAt(), kReceived);
    EXPECT_FALSE(burger.isTakeout() || burger.isVoided() || burger.isCompleted());
    EXPECT_FALSE(burger.remainingQuantity().has_value());
    EXPECT_TRUE(burger.forwardedQuantities().empty());
    ASSERT_EQ(burger.modifiers().size(), 2u);
    // "No onion" would read as a removal; printed modifiers keep their type.
    EXPECT_EQ(burger.modifiers()[1], Modifier(Modifier::Fields{.id = "o1:item:0:modifier:2",
                                                                 .text = "No onion",
                                                                 .quantity = 1,
                                                                 .type = ModifierType::normal,
                                                                 .inferTypeFromText = false}));
    EXPECT_EQ(burger.modifiers()[0].id(), "o1:item:0:modifier:1");
    EXPECT_EQ(texts(burger.notes()), std::vector<std::string>{"Well done"});
    EXPECT_EQ(burger.notes()[0].id(), "o1:item:0:note:1");

    EXPECT_EQ(order.items()[1].name(), "Caesar Salad");
    EXPECT_EQ(texts(order.items()[1].modifiers()), std::vector<std::string>{"Dressing on side"});
    EXPECT_TRUE(order.items()[1].notes().empty());
    EXPECT_EQ(order.items()[2].id(), "o1:item:2");
    EXPECT_EQ(order.items()[2].name(), "Fries");
    EXPECT_EQ(order.items()[2].quantity(), 3);

    // The stored-text helpers read the same facts back from printedText.
    EXPECT_EQ(CloverPrintedTicket::labelFromText(*order.printedText()), order.printedTypeLabel());
    EXPECT_EQ(CloverPrintedTicket::notesFromText(*order.printedText()), order.notes());
    // Takes the optional itself, unlike the two helpers above, which need the text dereferenced.
    EXPECT_EQ(CloverPrintedTicket::cloverOrderIdOf(order.printedText()), "8QWERTY12345Z");
}

TEST(CloverPrintedTicketSamples, PickupReprintAndVoidSlip) {
    const Order pickup = readSample("pickup.bin");
    EXPECT_EQ(pickup.orderNumber(), "17");
    EXPECT_EQ(pickup.type(), OrderType::pickup);
    EXPECT_EQ(pickup.printedTypeLabel(), "Pickup");
    EXPECT_EQ(pickup.serverName(), "Ben");
    EXPECT_EQ(pickup.notes(), "Call on arrival");
    ASSERT_EQ(pickup.items().size(), 2u);
    EXPECT_EQ(texts(pickup.items()[0].notes()), std::vector<std::string>{"Cut in half"});
    EXPECT_EQ(pickup.items()[1].quantity(), 2);
    EXPECT_EQ(pickup.items()[1].name(), "Iced Tea");

    const Order reprint = readSample("reprint.bin");
    // Reprint and void are separate facts: this ticket has the first without the second, and the
    // void slip below has the reverse.
    EXPECT_TRUE(reprint.isReprint());
    EXPECT_EQ(reprint.cancelState(), CancelState::none);
    EXPECT_FALSE(reprint.notes().has_value());

    const Order voidSlip = readSample("void_slip.bin");
    // A void slip still reads as a normal order with number, label and items; only the cancel
    // state sets it apart.
    EXPECT_EQ(voidSlip.cancelState(), CancelState::voided);
    EXPECT_FALSE(voidSlip.isReprint());
    EXPECT_EQ(voidSlip.orderNumber(), "42");
    EXPECT_EQ(voidSlip.printedTypeLabel(), "Dine In");
    ASSERT_EQ(voidSlip.items().size(), 1u);
    EXPECT_EQ(voidSlip.items()[0].name(), "Caesar Salad");
}

// --- layout ---

TEST(CloverPrintedTicketLayout, SectionsSplitHeaderItemsAndFooter) {
    const Blocks blocks = ticket({head(), item("A"), {{"---\n", C}}, item("B"), {{"  \n", C}}, item("C"),
                                  {{"Thanks\n", C}}, item("D"), kFooter});
    const auto sections = CloverPrintedTicketTestPeer::sections(blocks);
    // One header, three items and one footer. The dash line after A and the blank centred block
    // after B separate items and appear in no section.
    ASSERT_EQ(sections.size(), 5u);
    EXPECT_EQ(sections[0], head());
    EXPECT_EQ(sections[1], item("A"));
    EXPECT_EQ(sections[2], item("B"));
    EXPECT_EQ(sections[3], item("C"));
    // A centred block with text ends the items; later item-like blocks are footer.
    EXPECT_EQ(sections[4], ticket({{{"Thanks\n", C}}, item("D"), kFooter}));

    // Only one rule is skipped; a second centred block ends the run.
    const auto twoRules = CloverPrintedTicketTestPeer::sections(ticket({item("A"), {{"---", C}, {"", C}}, item("B")}));
    ASSERT_EQ(twoRules.size(), 3u);
    // Items at the very start leave an empty header in place, so the header is at index 0 and the
    // items begin at index 1.
    EXPECT_TRUE(twoRules[0].empty());
    // The dash line is skipped before the next block is looked at, so five remaining blocks become
    // four: the empty centred one and the three of B.
    EXPECT_EQ(twoRules[2].size(), 4u);

    // Items at the very end leave an empty footer.
    const auto noFooter = CloverPrintedTicketTestPeer::sections(item("A"));
    ASSERT_EQ(noFooter.size(), 3u);
    EXPECT_TRUE(noFooter[2].empty());
}

// The layout is checked before the id: a ticket without blocks lacks both, yet reports the layout.
// The id is sought only after the items, so one in the header does not help. An item whose line is
// blank fails the whole ticket instead of being left out.
TEST(CloverPrintedTicketLayout, UnreadableTicketsFail) {
    const struct {
        const char* name;
        Blocks blocks;
        std::string message;
    } cases[] = {
        {"no blocks", {}, "Unrecognized Clover item layout"},
        {"no left, right, right run", ticket({head(), {{"2  Burger", L}, {"x", R}, {"y", L}}, kFooter}),
         "Unrecognized Clover item layout"},
        {"no id line", ticket({head(), item("Burger"), {{"Thanks", C}}}), "Missing printed Clover ID"},
        {"id only in the header", ticket({{{"ID: ABCDEFGHJKMNP", C}}, item("Burger")}), "Missing printed Clover ID"},
        {"id line with two words", ticket({item("Burger"), {{"ID: AB CD", C}}}), "Missing printed Clover ID"},
        {"blank item", ticket({head(), {{" \n", L}, {"", R}, {"\n", R}}, kFooter}), "Empty printed item block"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatErrorOf(c.blocks), c.message) << c.name;
}

// --- header ---

TEST(CloverPrintedTicketHeader, OrderNumberServerAndNotes) {
    // Without an ORDER line the number is the printed id (any word after "ID:").
    const Order noNumber = read(ticket({{{"Pickup\n", C}}, item("Burger"), {{"ID: 1234\n", C}}}));
    // Four characters are enough here, whereas cloverOrderIdOf accepts only ids of thirteen
    // letters or digits.
    EXPECT_EQ(noNumber.orderNumber(), "1234");
    // A blank ORDER value names nothing either.
    EXPECT_EQ(read(ticket({{{"ORDER:   \n", C}}, item("Burger"), kFooter})).orderNumber(), "ABCDEFGHJKMNP");
    // Blanks and tabs around the value are trimmed, and the value is kept as text, so it need not
    // be a number.
    EXPECT_EQ(read(ticket({{{"ORDER:\t#A-17 \n", C}}, item("Burger"), kFooter})).orderNumber(), "#A-17");

    // The last Server line among the centred blocks; a left one does not count.
    const Order servers = read(ticket({{{"Server: Old\n", C}, {"Server:Anna \n", C}, {"\nServer: Note\n", L}},
                                       item("Burger"), kFooter}));
    // No blank is needed after the colon: "Server:Anna " gives "Anna".
    EXPECT_EQ(servers.serverName(), "Anna");
    // A blank value counts as no server at all, so callers do not meet an empty name.
    EXPECT_FALSE(read(ticket({{{"Server:  \n", C}}, item("Burger"), kFooter})).serverName().has_value());
    EXPECT_FALSE(read(ticket({item("Burger"), kFooter})).serverName().has_value());

    // Notes: left blocks that begin with a line feed, trimmed, blank ones dropped.
    const Order notes = read(ticket(
        {head({{"\n  No peanuts \n", L}, {"Not a note\n", L}, {"\n \n", L}, {"\nCall on arrival", L}, {"\nCentred", C}}),
         item("Burger"), kFooter}));
    // Of the five extra blocks two remain: the second lacks the leading line feed, the third is
    // blank and the fifth is centred. Those kept are joined by one line feed.
    EXPECT_EQ(notes.notes(), "No peanuts\nCall on arrival");
    EXPECT_FALSE(read(ticket({head(), item("Burger"), kFooter})).notes().has_value());
}

// Here the label comes from the blocks, where alignment counts as well: a left block after the
// ORDER line gives none.
TEST(CloverPrintedTicketHeader, LabelFromHeaderBlocks) {
    const struct {
        const char* name;
        // These blocks make up the whole header. An empty list puts the first item at the very
        // start of the ticket.
        Blocks header;
        std::optional<std::string> label;
        OrderType type;
    } cases[] = {
        {"after the ORDER line", {{"ORDER: 42\n", C}, {" Pickup \n", C}}, "Pickup", OrderType::pickup},
        {"delivery", {{"ORDER: 42\n", C}, {"DELIVERY", C}}, "DELIVERY", OrderType::delivery},
        {"other labels are unspecified", {{"ORDER: 42\n", C}, {"Dine In\n", C}}, "Dine In", OrderType::unspecified},
        {"not centred", {{"ORDER: 42\n", C}, {"Pickup\n", L}}, std::nullopt, OrderType::unspecified},
        {"without ORDER line the first block",
         {{"Delivery\n", C}, {"Printed: 5-Mar-2024 12:30:15", C}}, "Delivery", OrderType::delivery},
        {"blank blocks and void frames skipped",
         {{"\n", C}, {"*****\n", C}, {"VOID ITEM (1 item)\n", C}, {"ORDER: 42\n", C}, {" \n", L}, {"Pickup\n", C}},
         "Pickup", OrderType::pickup},
        {"only an ORDER line", {{"ORDER: 42\n", C}}, std::nullopt, OrderType::unspecified},
        {"no header", {}, std::nullopt, OrderType::unspecified},
    };
    for (const auto& c : cases) {
        // The empty text ensures that the label can come only from the blocks.
        EXPECT_EQ(CloverPrintedTicket::labelFromText("", c.header), c.label) << c.name;
        // The same header inside a full ticket must give the same label, now with the matching
        // text passed in too.
        const Order order = read(ticket({c.header, item("Burger"), kFooter}));
        EXPECT_EQ(order.printedTypeLabel(), c.label) << c.name;
        EXPECT_EQ(order.type(), c.type) << c.name;
    }
}

TEST(CloverPrintedTicketHeader, ReprintAndVoidSlip) {
    const Blocks reprintFooter{{"ID: ABCDEFGHJKMNP\n", C}, {"*** REPRINT ***\n", C}};
    // The mark counts only in the footer. The next check puts it above the items, where it is
    // ignored although the ticket is otherwise complete.
    EXPECT_TRUE(read(ticket({head(), item("Burger"), reprintFooter})).isReprint());
    EXPECT_FALSE(read(ticket({{{"*** REPRINT ***\n", C}}, item("Burger"), kFooter})).isReprint());

    // The literal is split before the 1 because a hex escape takes in every hex digit that follows
    // it.
    const Blocks banner{{"VOID ITEM\xEF\xBC\x88" "1 \xE5\x80\x8B\xEF\xBC\x89\n", C}};
    // The banner stands before head(), whose last block is the first dash line, and so lies in the
    // part searched for a void slip.
    EXPECT_EQ(read(ticket({banner, head(), item("Burger"), kFooter})).cancelState(), CancelState::voided);
    // The banner after the first separator line is no void slip.
    EXPECT_EQ(read(ticket({head(), item("Burger"), {{"---\n", C}, banner[0]}, kFooter})).cancelState(),
              CancelState::none);
}

// --- items ---

TEST(CloverPrintedTicketItems, QuantityPrefixAndReorderMark) {
    // A quantity is a number without a leading zero followed by two blanks; otherwise it is 1 and
    // the line stays whole as the name. Exactly two blanks are consumed, so "2   Burger" leaves "
    // Burger". "(R) 3  Fries" loses the mark first and then gives 3 and "Fries". The largest
    // quantity is 2147483647, and one more turns the number into part of the name instead of
    // failing the ticket.
    const struct {
        std::string line;
        std::int64_t quantity;
        std::string name;
    } cases[] = {
        {"2  Burger", 2, "Burger"},
        {"12  Wings", 12, "Wings"},
        {"2 Burger", 1, "2 Burger"},
        {"02  Burger", 1, "02  Burger"},
        {"0  Burger", 1, "0  Burger"},
        {"2   Burger", 2, " Burger"},
        {"(R) 3  Fries", 3, "Fries"},
        {"(R)\t Soup", 1, "Soup"},
        {"(R)3  Fries", 1, "(R)3  Fries"},
        {"  4  Tea  ", 4, "Tea"},
        {"2", 1, "2"},
        {"99999999999999999999  Burger", 1, "99999999999999999999  Burger"},
        {"2147483647  Rice", 2147483647, "Rice"},
        {"2147483648  Rice", 1, "2147483648  Rice"},
    };
    for (const auto& c : cases) {
        const Order order = read(ticket({head(), item(c.line), kFooter}));
        // ASSERT leaves the whole test, so the rows after a failing one are not tried.
        ASSERT_EQ(order.items().size(), 1u) << c.line;
        EXPECT_EQ(order.items()[0].quantity(), c.quantity) << c.line;
        EXPECT_EQ(order.items()[0].name(), c.name) << c.line;
    }
}

TEST(CloverPrintedTicketItems, ModifiersNotesAndExtraLines) {
    // Covers an item line with a second line, a blank line among the modifiers, and notes with a
    // CR LF line end.
    const Blocks blocks = ticket({head(), {{"1  Burger\nNo bun\n", L}, {"Extra cheese\n\n  No onion \n", R}, {"", R}},
                                  {{"---\n", C}}, item("Soup", "", " Hot\r\nin a cup"), kFooter});
    const Order order = read(blocks);
    ASSERT_EQ(order.items().size(), 2u);
    const OrderItem& burger = order.items()[0];
    // The item's second line is kept only in the printed text.
    EXPECT_EQ(burger.name(), "Burger");
    EXPECT_EQ(texts(burger.modifiers()), (std::vector<std::string>{"Extra cheese", "No onion"}));
    // Blank lines are dropped before numbering: "No onion" stands on the third line of its block
    // but gets number 2.
    EXPECT_EQ(burger.modifiers()[1].id(), "o1:item:0:modifier:2");
    EXPECT_TRUE(burger.notes().empty());
    EXPECT_NE(order.printedText()->find("No bun"), std::string::npos);
    const OrderItem& soup = order.items()[1];
    EXPECT_EQ(soup.id(), "o1:item:1");
    EXPECT_TRUE(soup.modifiers().empty());
    // The line is split at CR LF and each part trimmed, so neither the CR nor the leading blank
    // reaches the note.
    EXPECT_EQ(texts(soup.notes()), (std::vector<std::string>{"Hot", "in a cup"}));
    EXPECT_EQ(soup.notes()[1].id(), "o1:item:1:note:2");
    EXPECT_EQ(soup.notes()[1].type(), ModifierType::normal);
}

// --- stored text ---

TEST(CloverPrintedTicketStoredText, CloverOrderIdAndVoidSlip) {
    // The id must be thirteen letters or digits on a line that begins with "ID:". Lines that do
    // not fit are passed over, so "ID: short" at the end leaves the B line as the last match.
    const struct {
        const char* name;
        std::optional<std::string> text;
        std::optional<std::string> expected;
    } ids[] = {
        {"none", std::nullopt, std::nullopt},
        {"plain", "ORDER: 1\n---\nID: ABCDEFGHJKMNP", "ABCDEFGHJKMNP"},
        {"case kept, blanks around", "ID:\t 8qwerty12345Z \t\r\n", "8qwerty12345Z"},
        {"last line wins", "ID: AAAAAAAAAAAAA\nID: BBBBBBBBBBBBB\nID: short", "BBBBBBBBBBBBB"},
        {"twelve characters", "ID: ABCDEFGHJKMN", std::nullopt},
        {"fourteen characters", "ID: ABCDEFGHJKMNPQ", std::nullopt},
        {"not letters or digits", "ID: ABCDEFGHJK-NP", std::nullopt},
        {"indented", " ID: ABCDEFGHJKMNP", std::nullopt},
        {"trailing text", "ID: ABCDEFGHJKMNP x", std::nullopt},
    };
    for (const auto& c : ids) EXPECT_EQ(CloverPrintedTicket::cloverOrderIdOf(c.text), c.expected) << c.name;

    // The banner must fill its line and stand above the first separator. Stars around it are
    // optional, and a text without a separator is searched as a whole.
    const struct {
        const char* name;
        std::string text;
        bool expected;
    } slips[] = {
        {"banner in the head", "*****\nVOID ITEM (2 items)\n*****\nORDER: 42\n---\n1  Soup", true},
        {"indented banner, CR LF", "  VOID ITEM ( 1 item )  \r\nORDER: 42\r\n---", true},
        {"full-width", "VOID ITEM\xEF\xBC\x88" "3 \xE5\x80\x8B\xEF\xBC\x89", true},
        {"banner after the first separator", "ORDER: 42\n---\nVOID ITEM (1 item)", false},
        {"banner with more text", "VOID ITEM (1 item) Soup\n---", false},
        {"no banner", "ORDER: 42\nPickup\n---", false},
    };
    for (const auto& c : slips) EXPECT_EQ(CloverPrintedTicket::isVoidSlipText(c.text), c.expected) << c.name;
}


// Each limit is inclusive: a ticket exactly at it reads, and one item or line more refuses the
// whole ticket rather than cutting it short.
TEST(CloverPrintedTicketLimits, TicketsBeyondTheLimitsAreRefusedAndTheLimitsThemselvesRead) {
    // Each line is non-blank, because blank ones would be dropped and not reach the intended
    // count.
    auto lines = [](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += "No onion\n";
        return text;
    };
    // Adds a header and a footer with an id, so the number of items is the only thing that can
    // fail.
    auto items = [](std::size_t count) {
        std::vector<Blocks> parts{head()};
        for (std::size_t i = 0; i < count; ++i) parts.push_back(item("Soup"));
        parts.push_back(kFooter);
        return ticket(parts);
    };
    struct Case {
        const char* name;
        Blocks blocks;
        std::string error; // empty: read
    };
    const auto n = [](std::size_t v) { return std::to_string(v); };
    std::string shortLines;
    // The <= makes one line more than the limit, even before the ticket's other lines are added.
    for (std::size_t i = 0; i <= kMaxPrintedTextLines; ++i) shortLines += "a\n";
    // Modifier and note lines of an item are counted together, without the item's own line:
    // (kMaxItemLines - 100) + 100 reads, and 101 notes give kMaxItemLines + 1. The subtraction is
    // unsigned, so the limit must be at least 100. The last two rows give only the start of the
    // message.
    const std::vector<Case> cases = {
        {"items at the limit", items(kMaxOrderItems), ""},
        {"one item more", items(kMaxOrderItems + 1),
         "Printed ticket too large: " + n(kMaxOrderItems + 1) + " items, more than " + n(kMaxOrderItems)},
        {"lines at the limit", ticket({head(), item("Soup", lines(kMaxItemLines - 100), lines(100)), kFooter}), ""},
        {"one line more", ticket({head(), item("Soup", lines(kMaxItemLines - 100), lines(101)), kFooter}),
         "Printed ticket too large: item o1:item:0 has " + n(kMaxItemLines + 1) + " lines, more than " + n(kMaxItemLines)},
        {"text over the limit", ticket({head(), item("Soup", "", std::string(kMaxOrderTextBytes, 'x') + "\n"), kFooter}),
         "Printed ticket too large: "},
        {"printed lines over the limit", ticket({head({{shortLines, C}}), item("Soup"), kFooter}),
         "Printed ticket too large: "},
    };
    for (const auto& c : cases) {
        if (c.error.empty()) {
            EXPECT_NO_THROW(read(c.blocks)) << c.name;
        } else {
            // Only as many characters as the row gives are compared, so a row may pin the full
            // message or just its beginning.
            EXPECT_EQ(formatErrorOf(c.blocks).substr(0, c.error.size()), c.error) << c.name;
        }
    }
}

} // namespace
} // namespace kds
