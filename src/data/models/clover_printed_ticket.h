#pragma once
// Reader of printed Clover kitchen tickets.
//
// A ticket's printed text has a head (order number, order type label, print
// time, order notes, server), one group of lines per item and a foot with the
// printed Clover id "ID: <13 letters and digits>". Separator lines (three or
// more "-" followed only by white space) split the text into parts: the head is
// the part before the first separator line, the footer the part after the last
// one (the whole text when there is none).
//
// Line patterns, applied to single lines (line breaks: LF, CR LF or a lone CR):
//   separator    ^-{3,}\s*$
//   time line    ^(?:Printed: )?\d{1,2}-[A-Za-z]{3}-\d{4} \d{1,2}:   (trimmed line, prefix)
//   star line    ^\*{3,}$                                            (trimmed line)
//   void banner  ^VOID ITEM\s*[(（]\s*\d+\s*(?:items?|個)\s*[)）]$       (trimmed line)
//   any id line  ^ID:[ \t]*\S+[ \t]*$
//   reprint mark ^\*\*\* REPRINT \*\*\*[ \t]*$
// "White space" and trimming cover ASCII white space and the Unicode spaces
// (no-break, ideographic, en/em spaces, byte-order mark, ...) as UTF-8.
//
// Decoded ticket layout (fromText): aligned blocks (0 left, 1 centre, 2
// right). The header is every block before the first left, right, right
// triple; each such triple is one item (item line, modifiers, notes); one
// centred blank or dash-rule block ("^-{3,}$" trimmed) between two items is
// skipped; the first other block ends the items, and it and everything after
// it is the footer, which holds the printed id "ID: <word>". In the header the
// centred blocks are "ORDER: <number>", the type label, the time and
// "Server: <name>"; left blocks that begin with LF are order notes. An item
// line is "[(R) ]<count>  <name>" (two spaces) or just the name.
//
// The static text helpers read the same facts from an order's stored printed
// text; the start-up order migrations and the void-slip reconciliation use them.
// All helpers but fromText and _sections are pure and never fail.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utils/kds_date_time.h"
#include "data/models/star_text_document.h"
#include "data/models/order.h"
#include "data/models/order_enums.h"

namespace kds {

class CloverPrintedTicket {
public:
    // The order of a decoded ticket: `text` is the document's readable text
    // (kept as printedText), `blocks` its blocks; items get the ids
    // "<id>:item:<k>", their modifiers and notes "<item id>:modifier:<n>" and
    // "<item id>:note:<n>" (n from 1). Throws FormatError: "Unrecognized Clover
    // item layout", "Missing printed Clover ID", "Empty printed item block",
    // "Unrecognized Clover item detail blocks".
    static Order fromText(std::string_view text, const std::vector<StarTextBlock>& blocks, std::string id,
                          const KdsDateTime& receivedAt);

    // From the header blocks of a decoded ticket: of the blocks with visible
    // text that are not void frames, the first, or the second when the first
    // begins with "ORDER:"; the label is its trimmed text when it is centred.
    // `text` is not read.
    static std::optional<std::string> labelFromText(std::string_view text,
                                                    const std::vector<StarTextBlock>& headerBlocks);

    // The order-type label printed in the head ("Pickup", "Delivery",
    // "Dine In", ...): the first kept head line, or the second when the first
    // begins with "ORDER:", provided a time line comes after it. Kept lines are
    // the trimmed, non-empty head lines that are not void frames.
    static std::optional<std::string> labelFromText(std::string_view text);

    // delivery for "delivery", pickup for "pickup" (compared in lower case);
    // unspecified for any other label and for none.
    static OrderType _typeForLabel(const std::optional<std::string>& label);

    // The order notes of the head: the lines after the last time line and
    // before the last line beginning with "Server:" (to the end of the head when
    // that line is missing or not after the time line), joined by LF and
    // trimmed. None without a time line or when nothing is left.
    static std::optional<std::string> notesFromText(std::string_view text);

    // True when the footer holds both an id line and the reprint mark.
    static bool isReprintFromText(std::string_view text);

    // True when a trimmed line of the head is a void banner.
    static bool isVoidSlipText(std::string_view text);

    // The 13 letters and digits of the last line "ID: <id>" (blanks and tabs
    // allowed around the id); none for none or without such a line.
    static std::optional<std::string> cloverOrderIdOf(std::optional<std::string_view> text);

private:
    friend class CloverPrintedTicketTestPeer;

    // Header blocks, then one list per item section, then the footer blocks
    // (possibly empty). Throws FormatError "Unrecognized Clover item layout"
    // when no left, right, right triple exists.
    static std::vector<std::vector<StarTextBlock>> _sections(const std::vector<StarTextBlock>& blocks);

    // True when the trimmed text is a void banner or a star line.
    static bool _isVoidFrame(std::string_view text);

    // The word of a footer line "ID: <word>" (white space around it allowed).
    static std::optional<std::string_view> _printedIdIn(std::string_view line);
    // The trimmed rest of a line that begins with `prefix` and has at least
    // one character after it.
    static std::optional<std::string_view> _valueAfter(std::string_view line, std::string_view prefix);
    static OrderItem _itemFrom(const std::vector<StarTextBlock>& section, std::string itemId,
                               const KdsDateTime& receivedAt);
    // One Modifier per non-blank line of a detail block.
    static std::vector<Modifier> _detailsFrom(const StarTextBlock& block, const std::string& itemId,
                                              std::string_view kind);
    // Count and name of an item line; count 1 and the whole line without one.
    static std::pair<std::int64_t, std::string> _quantityAndName(std::string_view line);

    // Lines of a text, split at LF, CR LF and lone CR; line breaks removed.
    static std::vector<std::string_view> _lines(std::string_view text);
    // The lines before the first separator line (all lines when there is none).
    static std::vector<std::string_view> _headLines(std::string_view text);
    // The lines after the last separator line (all lines when there is none).
    static std::vector<std::string_view> _footerLines(std::string_view text);

    static bool _isSeparator(std::string_view line);
    static bool _isTimestamp(std::string_view trimmedLine);
    static bool _isStarLine(std::string_view trimmedLine);
    static bool _isVoidBanner(std::string_view trimmedLine);
    static bool _isAnyIdLine(std::string_view line);
    static bool _isReprintMark(std::string_view line);

    // Byte length of the white-space character (regular-expression \s) that
    // starts at text[at], or 0.
    static std::size_t _spaceAt(std::string_view text, std::size_t at);
    static std::string_view _trim(std::string_view text);
};

} // namespace kds
