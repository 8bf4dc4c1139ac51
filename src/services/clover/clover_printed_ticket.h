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
// The static text helpers read the same facts from an order's stored printed
// text; the start-up order migrations and the void-slip reconciliation use them.
// All helpers are pure and never fail.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/models/order_enums.h"

namespace kds {

class CloverPrintedTicket {
public:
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

    // True when the trimmed text is a void banner or a star line.
    static bool _isVoidFrame(std::string_view text);

private:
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
