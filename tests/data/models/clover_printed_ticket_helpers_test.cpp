// The text helpers that read a stored printed Clover ticket.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "data/models/clover_printed_ticket.h"
#include "data/models/clover_printed_ticket_test_peer.h"

namespace kds {
namespace {

using Text = std::optional<std::string>;

// One row of the label and notes tables; the name serves as the failure message.
struct TextCase {
    const char* name;
    std::string text;
    // nullopt means the helper must find nothing. An empty string would not compare equal to it,
    // so the two results stay distinct.
    Text expected;
};

// A full kitchen ticket as the printer emulation stores it.
const std::string kTicket =
    "ORDER: 42\n"
    "Pickup\n"
    "Printed: 5-Mar-2024 12:30:15\n"
    "No peanuts\n"
    "Extra napkins\n"
    "Server: Anna\n"
    "--------------------------------\n"
    "2  Burger\n"
    "Extra cheese\n"
    "--------------------------------\n"
    "ID: ABCDEFGHJKMNP";

// The label is sought in the head, the part above the first separator line, and counts only if the
// head also holds a time line. With an ORDER line it is the next usable line, otherwise the first
// one, passing over blanks and void frames. In "ORDER: 42", "Printed: 5-Mar-2024 12:30:15" the
// line picked is the time line itself, so there is no label.
TEST(CloverPrintedTicketLabel, ReadsTheLabelAboveTheFirstTimeLine) {
    // The rows also pin the time pattern: a day of one or two digits, three letters of month, four
    // digits of year, a blank, then an hour and its colon. "5-Mar-2024 1:" is therefore enough,
    // while "5-March-2024 12:30" is not. The banner literals are split before a digit because a
    // hex escape would otherwise swallow it: \x88 followed by 2 would read as one escape.
    const TextCase cases[] = {
        {"full ticket", kTicket, "Pickup"},
        {"no order line", "Delivery\n5-Mar-2024 9:05 AM\n---\nID: X", "Delivery"},
        {"void frames skipped, label trimmed",
         "***\nVOID ITEM (1 item)\nORDER: 7\n  Dine In  \n5-Mar-2024 12:30\n---", "Dine In"},
        {"full-width void banner skipped",
         "VOID ITEM\xEF\xBC\x88" "2 \xE5\x80\x8B\xEF\xBC\x89\nORDER: 7\nPickup\n5-Mar-2024 12:30", "Pickup"},
        {"blank lines skipped", "\n\n  \nPickup\n\n5-Mar-2024 12:30", "Pickup"},
        {"CR LF line ends", "ORDER: 42\r\nPickup\r\n5-Mar-2024 12:30\r\n---\r\nID: X", "Pickup"},
        {"unicode spaces trimmed", "\xE3\x80\x80Pickup\xC2\xA0\n5-Mar-2024 12:30", "Pickup"},
        {"indented time line", "Pickup\n   Printed: 5-Mar-2024 1:00", "Pickup"},
        {"one-digit day and hour", "Pickup\n5-Mar-2024 1:", "Pickup"},
        {"dash line with text is no separator", "Pickup\n--- x\n5-Mar-2024 12:30", "Pickup"},
        {"two dashes are no separator", "Pickup\n--\n5-Mar-2024 12:30", "Pickup"},
        {"picked line is the time line", "ORDER: 42\nPrinted: 5-Mar-2024 12:30:15\nServer: A", std::nullopt},
        {"only an order line", "ORDER: 42", std::nullopt},
        {"no time line", "ORDER: 42\nPickup\nServer: A", std::nullopt},
        {"time line after the separator", "ORDER: 42\nPickup\n---\nPrinted: 5-Mar-2024 12:30:15",
         std::nullopt},
        {"separator with trailing blanks", "Pickup\n---  \t\n5-Mar-2024 12:30", std::nullopt},
        {"three-digit day", "Pickup\n123-Mar-2024 12:30", std::nullopt},
        {"long month", "Pickup\n5-March-2024 12:30", std::nullopt},
        {"two-digit year", "Pickup\n5-Mar-24 12:30", std::nullopt},
        {"no blank after Printed:", "Pickup\nPrinted:5-Mar-2024 12:30", std::nullopt},
        {"no colon after the hour", "Pickup\n5-Mar-2024 12.30", std::nullopt},
        {"empty text", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CloverPrintedTicket::labelFromText(c.text), c.expected) << c.name;
}

// Case is ignored but blanks are not: " delivery" stays unspecified, so a caller has to trim the
// label first. A missing label and an empty one give the same result.
TEST(CloverPrintedTicketLabel, TypeForLabelNamesOnlyDeliveryAndPickup) {
    const struct {
        Text label;
        OrderType expected;
    } cases[] = {
        {"Delivery", OrderType::delivery},  {"DELIVERY", OrderType::delivery},
        {"delivery", OrderType::delivery},  {"Pickup", OrderType::pickup},
        {"PICKUP", OrderType::pickup},      {"Dine In", OrderType::unspecified},
        {"Curbside", OrderType::unspecified}, {" delivery", OrderType::unspecified},
        {"Pick up", OrderType::unspecified}, {"", OrderType::unspecified},
        {std::nullopt, OrderType::unspecified},
    };
    // The label is optional, so value_or supplies something printable for the row without one.
    for (const auto& c : cases)
        EXPECT_EQ(CloverPrintedTicket::_typeForLabel(c.label), c.expected) << c.label.value_or("<none>");
}

// Notes run from the last time line to the last Server line that starts in column one. If no such
// line follows the time line, they run to the end of the head.
TEST(CloverPrintedTicketNotes, ReadsTheLinesBetweenTimeAndServer) {
    // Blanks are trimmed around the whole result, not around each line. The lines "", "A", "",
    // "B", "" become "A\n\nB", and "  Server: Anna" keeps its indent as the second line of a note.
    // If nothing is left after trimming, the result is nullopt rather than an empty string.
    const TextCase cases[] = {
        {"full ticket", kTicket, "No peanuts\nExtra napkins"},
        {"no server line: to the end of the head", "Pickup\n5-Mar-2024 12:30\n  Leave at door  \n---\nID: X",
         "Leave at door"},
        {"server line before the time line", "Server: Anna\nPickup\n5-Mar-2024 12:30\nCall on arrival",
         "Call on arrival"},
        {"last time line counts", "5-Mar-2024 12:30\nold\nPrinted: 5-Mar-2024 12:31:00\nNew note\nServer: A",
         "New note"},
        {"last server line counts", "Pickup\n5-Mar-2024 12:30\nA\nServer: X\nB\nServer: Y", "A\nServer: X\nB"},
        {"indented server line is a note", "Pickup\n5-Mar-2024 12:30\nNote\n  Server: Anna",
         "Note\n  Server: Anna"},
        {"inner blank lines kept", "Pickup\n5-Mar-2024 12:30\n\nA\n\nB\n\nServer: X", "A\n\nB"},
        {"CR LF joined by LF", "Pickup\r\n5-Mar-2024 12:30\r\nLine one\r\nLine two\r\nServer: A\r\n---",
         "Line one\nLine two"},
        {"no time line", "ORDER: 1\nPickup\nNotes here\nServer: A", std::nullopt},
        {"nothing between", "Pickup\n5-Mar-2024 12:30\nServer: A\n---\nID: X", std::nullopt},
        {"only blanks between", "Pickup\n5-Mar-2024 12:30\n  \n\t\nServer: A", std::nullopt},
        {"lines after the separator are no notes", "Pickup\n5-Mar-2024 12:30\n---\nNot a note", std::nullopt},
        {"empty text", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CloverPrintedTicket::notesFromText(c.text), c.expected) << c.name;
}

// The footer is the text below the last separator, or the whole text when there is none. Both
// lines must stand in it, in either order.
TEST(CloverPrintedTicketReprint, NeedsIdLineAndMarkInTheFooter) {
    // Either line may end in spaces or tabs, but an ideographic space after the id breaks the
    // match. The mark must begin its line, and the ID line must hold exactly one word.
    const struct {
        const char* name;
        // kTicket ends without a line feed, so the row that appends the mark starts with one;
        // otherwise the mark would run on from the ID line.
        std::string text;
        bool expected;
    } cases[] = {
        {"mark after id", kTicket + "\n*** REPRINT ***", true},
        {"mark before id, trailing blanks", "ORDER: 1\n---\n*** REPRINT *** \t\nID: ABC \t", true},
        {"no separator: whole text", "*** REPRINT ***\nID: ABC", true},
        {"CR LF line ends", "ORDER: 1\r\n---\r\nID: ABC\r\n*** REPRINT ***\r\n", true},
        {"ticket without mark", kTicket, false},
        {"mark without id line", "ORDER: 1\n---\n*** REPRINT ***", false},
        {"mark in the head only", "*** REPRINT ***\n---\nID: ABC", false},
        {"id line without a word", "---\nID: \t\n*** REPRINT ***", false},
        {"id line with two words", "---\nID: two words\n*** REPRINT ***", false},
        {"id line with trailing ideographic space", "---\nID: ABC\xE3\x80\x80\n*** REPRINT ***", false},
        {"indented mark", "---\nID: ABC\n  *** REPRINT ***", false},
        {"mark followed by text", "---\nID: ABC\n*** REPRINT *** again", false},
        {"both above the last separator", "ID: ABC\n*** REPRINT ***\n---", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CloverPrintedTicket::isReprintFromText(c.text), c.expected) << c.name;
}

// A frame is either the banner with a number and "item", "items" or the full-width form in
// brackets, or a line of at least three stars. Outer blanks are ignored and case matters. The
// number only has to be there, as 0 is accepted too.
TEST(CloverPrintedTicketVoidFrame, MatchesBannersAndStarLines) {
    const struct {
        std::string text;
        bool expected;
    } cases[] = {
        {"VOID ITEM (1 item)", true},
        {"VOID ITEM(2 items)", true},
        {"  VOID ITEM ( 12 items )  ", true},
        {"VOID ITEM \xEF\xBC\x88" "3 \xE5\x80\x8B\xEF\xBC\x89", true},
        {"VOID ITEM (0 items)", true},
        {"***", true},
        {" ******* ", true},
        {"VOID ITEM (items)", false},
        {"VOID ITEM (1 itemz)", false},
        {"VOID ITEM (1 item) extra", false},
        {"void item (1 item)", false},
        {"**", false},
        {"*** x", false},
        {"", false},
    };
    // The text doubles as the failure message, so these rows need no name.
    for (const auto& c : cases) EXPECT_EQ(CloverPrintedTicketTestPeer::isVoidFrame(c.text), c.expected) << c.text;
}

} // namespace
} // namespace kds
