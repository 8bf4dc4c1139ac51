/*
 * Turns a printed Clover ticket into an Order and derives single facts from ticket text alone.
 * fromText takes the text together with its aligned blocks: _sections cuts the blocks into header,
 * items and footer, the header and footer supply the order's fields, and _itemFrom builds each
 * item. The text-only readers have no alignment to go by, so they use dashed separator lines
 * instead, taking the lines above the first as the head and those below the last as the footer. No
 * state is kept between calls, and the string views passed around point into the caller's text,
 * which must outlive them. A layout that does not fit makes fromText throw FormatError, while the
 * text readers answer with an empty optional or false.
 */
#include "data/models/clover_printed_ticket.h"

#include <algorithm>
#include <array>
#include <limits>

#include "core/errors.h"
#include "data/models/order_limits.h"

namespace kds {
namespace {

// UTF-8 forms of the non-ASCII white-space characters a regular-expression \s
// matches: no-break space, ogham space mark, en quad to hair space, line and
// paragraph separators, narrow no-break space, medium mathematical space,
// ideographic space, byte-order mark.
constexpr std::array<std::string_view, 18> kUnicodeSpaces{
    "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};
// Held apart from the array, so _spaceAt and trimmableBefore each test for it after their loop.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Next line (U+0085): removed by trimming although \s does not match it.
constexpr std::string_view kNextLine = "\xC2\x85";

constexpr std::string_view kOrderPrefix = "ORDER:";
constexpr std::string_view kServerPrefix = "Server:";
// The trailing space is part of the prefix: "Printed:5-Jan-2024 9:05" is not taken as a time line.
constexpr std::string_view kPrintedPrefix = "Printed: ";
constexpr std::string_view kVoidBannerStart = "VOID ITEM";
constexpr std::string_view kReprintMark = "*** REPRINT ***";
constexpr std::string_view kIdPrefix = "ID:";
constexpr std::string_view kFullWidthOpen = "\xEF\xBC\x88";  // （
constexpr std::string_view kFullWidthClose = "\xEF\xBC\x89"; // ）
constexpr std::string_view kCounterKo = "\xE5\x80\x8B";      // 個

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isAsciiAlnum(char c) { return isDigit(c) || isAsciiLetter(c); }

// Values compared with StarTextBlock::alignment; the item layout is recognised by them alone.
constexpr int kLeft = 0;
constexpr int kCentre = 1;
constexpr int kRight = 2;
constexpr std::size_t kCloverIdLength = 13;
// Item counts beyond this are not read as a count: the line stays the name.
constexpr std::int64_t kMaxQuantity = std::numeric_limits<std::int32_t>::max();

// An item is one left-aligned block followed by two right-aligned ones. The bounds test comes
// first, so an index at or past the end gives false.
bool isItemTriple(const std::vector<StarTextBlock>& blocks, std::size_t i) {
    return i + 2 < blocks.size() && blocks[i].alignment == kLeft && blocks[i + 1].alignment == kRight &&
           blocks[i + 2].alignment == kRight;
}

// Length of the trimmable character ending at text[end - 1], or 0.
std::size_t trimmableBefore(std::string_view text, std::size_t end) {
    if (end == 0) return 0;
    if (isAsciiSpace(text[end - 1])) return 1;
    // Every other trimmable character ends in a byte of a multi-byte form.
    if (static_cast<unsigned char>(text[end - 1]) < 0x80) return 0;
    const std::string_view head = text.substr(0, end);
    for (std::string_view space : kUnicodeSpaces)
        if (head.ends_with(space)) return space.size();
    if (head.ends_with(kByteOrderMark)) return kByteOrderMark.size();
    if (head.ends_with(kNextLine)) return kNextLine.size();
    return 0;
}

// Advances `at` past a run of digits; returns how many there were.
std::size_t skipDigits(std::string_view text, std::size_t& at) {
    const std::size_t start = at;
    while (at < text.size() && isDigit(text[at])) ++at;
    return at - start;
}

// On a mismatch `at` stays where it was, so callers can try several spellings in a row with &&.
// `at` must not exceed the text size, or substr throws.
bool consume(std::string_view text, std::size_t& at, std::string_view expected) {
    if (!text.substr(at).starts_with(expected)) return false;
    at += expected.size();
    return true;
}

// True at the end of the line as well. Only space and tab count here, not the wider set of
// _spaceAt.
bool onlyBlanksFrom(std::string_view text, std::size_t at) {
    for (; at < text.size(); ++at)
        if (!isBlank(text[at])) return false;
    return true;
}

// Calls `take` with each line of `text` (split at LF, CR and CR LF; the
// last line may be empty), in order.
template <typename Take>
void forEachLine(std::string_view text, Take&& take) {
    // "a\r\nb\n" gives "a", "b" and "". Empty text still gives one empty line, so `take` runs at
    // least once.
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        take(text.substr(start, i - start));
        // Steps over the LF of a CR LF pair, which would otherwise add an empty line after each
        // such break.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    take(text.substr(start));
}

} // namespace

// Returns the byte length of the white-space character starting at `at`, or 0 if there is none.
// Past the end it also returns 0, which is what stops the skipping loops that advance by its
// result.
std::size_t CloverPrintedTicket::_spaceAt(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    if (isAsciiSpace(text[at])) return 1;
    // Every other space starts with the lead byte of a multi-byte form.
    if (static_cast<unsigned char>(text[at]) < 0x80) return 0;
    const std::string_view rest = text.substr(at);
    for (std::string_view space : kUnicodeSpaces)
        if (rest.starts_with(space)) return space.size();
    if (rest.starts_with(kByteOrderMark)) return kByteOrderMark.size();
    return 0;
}

// The result is a view into the same bytes, not a copy.
std::string_view CloverPrintedTicket::_trim(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t length = _spaceAt(text, start);
        // _spaceAt does not know U+0085, so the leading side adds it here; trimmableBefore covers
        // it at the other end.
        if (length == 0 && text.substr(start).starts_with(kNextLine)) length = kNextLine.size();
        if (length == 0) break;
        start += length;
    }
    std::size_t end = text.size();
    while (end > start) {
        const std::size_t length = trimmableBefore(text, end);
        // The second test keeps `end` from passing `start`, so the length taken below cannot wrap
        // around.
        if (length == 0 || end - length < start) break;
        end -= length;
    }
    return text.substr(start, end - start);
}

std::vector<std::string_view> CloverPrintedTicket::_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    forEachLine(text, [&](std::string_view line) { lines.push_back(line); });
    return lines;
}

// Text without a separator is all head.
std::vector<std::string_view> CloverPrintedTicket::_headLines(std::string_view text) {
    std::vector<std::string_view> head;
    for (std::string_view line : _lines(text)) {
        if (_isSeparator(line)) break;
        head.push_back(line);
    }
    return head;
}

// Dropping what was gathered at each separator leaves just the lines after the last one. Text
// without a separator is all footer, so head and footer are then the same lines.
std::vector<std::string_view> CloverPrintedTicket::_footerLines(std::string_view text) {
    std::vector<std::string_view> footer;
    for (std::string_view line : _lines(text)) {
        if (_isSeparator(line)) {
            footer.clear();
            continue;
        }
        footer.push_back(line);
    }
    return footer;
}

// Three or more dashes at the very start of the line, then nothing but white space. "-----  "
// passes; "--", " ---" and "--- x" do not.
bool CloverPrintedTicket::_isSeparator(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size() && line[at] == '-') ++at;
    if (at < 3) return false;
    while (at < line.size()) {
        const std::size_t length = _spaceAt(line, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// Accepts lines such as "5-Jan-2024 9:05" and "Printed: 15-Jan-2024 12:30 PM". Matching ends at
// the colon after the hour, so whatever follows is ignored, and neither the month letters nor the
// number ranges are checked.
bool CloverPrintedTicket::_isTimestamp(std::string_view line) {
    std::size_t at = 0;
    // The result is dropped because the prefix is optional; without it `at` stays 0 and the day is
    // read from there.
    consume(line, at, kPrintedPrefix);
    const std::size_t dayDigits = skipDigits(line, at);
    if (dayDigits < 1 || dayDigits > 2 || !consume(line, at, "-")) return false;
    for (int i = 0; i < 3; ++i, ++at)
        if (at >= line.size() || !isAsciiLetter(line[at])) return false;
    if (!consume(line, at, "-")) return false;
    if (skipDigits(line, at) != 4 || !consume(line, at, " ")) return false;
    const std::size_t hourDigits = skipDigits(line, at);
    return hourDigits >= 1 && hourDigits <= 2 && consume(line, at, ":");
}

// Does not trim, so a single blank makes it false; _isVoidFrame trims beforehand.
bool CloverPrintedTicket::_isStarLine(std::string_view line) {
    return line.size() >= 3 && line.find_first_not_of('*') == std::string_view::npos;
}

// Accepts "VOID ITEM (2 items)", with optional white space between the parts, ASCII or full-width
// brackets in either position, and a counter of "items", "item" or the Chinese one. The line must
// already be trimmed at its ends.
bool CloverPrintedTicket::_isVoidBanner(std::string_view line) {
    std::size_t at = 0;
    const auto skipSpaces = [&] {
        while (const std::size_t length = _spaceAt(line, at)) at += length;
    };
    if (!consume(line, at, kVoidBannerStart)) return false;
    skipSpaces();
    if (!consume(line, at, "(") && !consume(line, at, kFullWidthOpen)) return false;
    skipSpaces();
    if (skipDigits(line, at) == 0) return false;
    skipSpaces();
    // "items" is tried before "item": the shorter word would also match the plural and leave an
    // "s" where the closing bracket is expected.
    if (!consume(line, at, "items") && !consume(line, at, "item") && !consume(line, at, kCounterKo))
        return false;
    skipSpaces();
    if (!consume(line, at, ")") && !consume(line, at, kFullWidthClose)) return false;
    return at == line.size();
}

// Accepts a word of any length and any characters after "ID:", unlike cloverOrderIdOf, which wants
// exactly 13 letters or digits. An "ID:" with no word, or with a second word, is refused.
bool CloverPrintedTicket::_isAnyIdLine(std::string_view line) {
    std::size_t at = 0;
    if (!consume(line, at, kIdPrefix)) return false;
    while (at < line.size() && isBlank(line[at])) ++at;
    const std::size_t wordStart = at;
    while (at < line.size() && _spaceAt(line, at) == 0) ++at;
    return at > wordStart && onlyBlanksFrom(line, at);
}

bool CloverPrintedTicket::_isReprintMark(std::string_view line) {
    std::size_t at = 0;
    return consume(line, at, kReprintMark) && onlyBlanksFrom(line, at);
}

// Void banners and rows of stars can stand above the real heading, so both label readers skip them
// before they count positions.
bool CloverPrintedTicket::_isVoidFrame(std::string_view text) {
    const std::string_view trimmed = _trim(text);
    return _isVoidBanner(trimmed) || _isStarLine(trimmed);
}

// The label is the first kept line, or the second when the first starts with "ORDER:". For "ORDER:
// 12", "PICKUP", "5-Jan-2024 9:05" the picked index is 1 and the time line is at 2, giving
// "PICKUP". Without a time line in the head there is no label.
std::optional<std::string> CloverPrintedTicket::labelFromText(std::string_view text) {
    std::vector<std::string_view> kept;
    for (std::string_view line : _headLines(text)) {
        const std::string_view trimmed = _trim(line);
        if (!trimmed.empty() && !_isVoidFrame(trimmed)) kept.push_back(trimmed);
    }
    if (kept.empty()) return std::nullopt;
    const std::size_t picked = kept.front().starts_with(kOrderPrefix) ? 1 : 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (!_isTimestamp(kept[i])) continue;
        // Only a line above the first time line is the label.
        if (picked < i) return std::string(kept[picked]);
        // Reached when the picked line is itself the time line or lies below it, as on a ticket
        // printed without a label.
        return std::nullopt;
    }
    return std::nullopt;
}

// Compares the whole label, ignoring ASCII case: "Pickup" gives pickup, but "Pickup 5pm" gives
// unspecified, as does a missing label.
OrderType CloverPrintedTicket::_typeForLabel(const std::optional<std::string>& label) {
    if (!label) return OrderType::unspecified;
    std::string lower = *label;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "delivery") return OrderType::delivery;
    if (lower == "pickup") return OrderType::pickup;
    return OrderType::unspecified;
}

std::optional<std::string> CloverPrintedTicket::notesFromText(std::string_view text) {
    const std::vector<std::string_view> lines = _headLines(text);
    std::optional<std::size_t> lastTime;
    std::optional<std::size_t> lastServer;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Time lines are matched after trimming, while "Server:" must stand in the first column,
        // so an indented one counts as part of the notes.
        if (_isTimestamp(_trim(lines[i]))) lastTime = i;
        if (lines[i].starts_with(kServerPrefix)) lastServer = i;
    }
    if (!lastTime) return std::nullopt;
    // A "Server:" line above the time line does not bound the notes; they then run to the end of
    // the head.
    const std::size_t end = (lastServer && *lastServer > *lastTime) ? *lastServer : lines.size();
    std::string joined;
    for (std::size_t i = *lastTime + 1; i < end; ++i) {
        // The break goes in front of every line but the first, so blank lines inside the notes
        // survive and only those at the ends are trimmed off.
        if (i > *lastTime + 1) joined.push_back('\n');
        joined.append(lines[i]);
    }
    const std::string_view notes = _trim(joined);
    if (notes.empty()) return std::nullopt;
    return std::string(notes);
}

// Both an id line and the reprint mark must be in the footer, in either order. The mark higher up,
// for example inside the notes, does not count.
bool CloverPrintedTicket::isReprintFromText(std::string_view text) {
    bool hasId = false;
    bool hasMark = false;
    for (std::string_view line : _footerLines(text)) {
        hasId = hasId || _isAnyIdLine(line);
        hasMark = hasMark || _isReprintMark(line);
    }
    return hasId && hasMark;
}

// Takes the single word after "ID:" and requires the rest of the line to be white space: "ID: A1"
// gives "A1", "ID: A 1" gives nothing. The view points into `line`.
std::optional<std::string_view> CloverPrintedTicket::_printedIdIn(std::string_view line) {
    std::size_t at = 0;
    if (!consume(line, at, kIdPrefix)) return std::nullopt;
    while (const std::size_t length = _spaceAt(line, at)) at += length;
    const std::size_t wordStart = at;
    while (at < line.size() && _spaceAt(line, at) == 0) ++at;
    const std::size_t wordEnd = at;
    while (const std::size_t length = _spaceAt(line, at)) at += length;
    if (wordEnd == wordStart || at != line.size()) return std::nullopt;
    return line.substr(wordStart, wordEnd - wordStart);
}

// A line that is just the prefix gives nothing, but a prefix followed by blanks gives an empty
// value. Callers tell the two apart: "ORDER:" lets the search go on, "ORDER: " ends it.
std::optional<std::string_view> CloverPrintedTicket::_valueAfter(std::string_view line, std::string_view prefix) {
    if (!line.starts_with(prefix) || line.size() == prefix.size()) return std::nullopt;
    return _trim(line.substr(prefix.size()));
}

// Returns the header, one section of three blocks per item, then the footer; header and footer may
// be empty. Two header blocks, a triple, a dashed rule, a triple and a footer give four sections.
// Since at least one triple is required, the result has three sections or more.
std::vector<std::vector<StarTextBlock>> CloverPrintedTicket::_sections(const std::vector<StarTextBlock>& blocks) {
    std::size_t i = 0;
    while (i < blocks.size() && !isItemTriple(blocks, i)) ++i;
    if (i >= blocks.size()) throw FormatError("Unrecognized Clover item layout");
    std::vector<std::vector<StarTextBlock>> sections;
    sections.emplace_back(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(i));
    // Items must follow one another directly. The first block that neither starts a triple nor is
    // a skipped rule begins the footer, even if further triples come later.
    while (isItemTriple(blocks, i)) {
        sections.emplace_back(blocks.begin() + static_cast<std::ptrdiff_t>(i),
                              blocks.begin() + static_cast<std::ptrdiff_t>(i + 3));
        i += 3;
        // After an item, at most one centred block that is blank or made of dashes is dropped, so
        // it ends up in no section. A centred block with other text is kept and starts the footer.
        if (i < blocks.size() && blocks[i].alignment == kCentre) {
            const std::string_view rule = _trim(blocks[i].text);
            const bool isRule = rule.size() >= 3 && rule.find_first_not_of('-') == std::string_view::npos;
            if (rule.empty() || isRule) ++i;
        }
    }
    sections.emplace_back(blocks.begin() + static_cast<std::ptrdiff_t>(i), blocks.end());
    return sections;
}

// "2  Fried Rice" gives 2 and "Fried Rice". With a single space, "2 Fried Rice" gives 1 and the
// whole line, so a name that begins with a number stays intact.
std::pair<std::int64_t, std::string> CloverPrintedTicket::_quantityAndName(std::string_view line) {
    // Reorder mark "(R)" and the white space after it.
    if (line.starts_with("(R)")) {
        std::size_t at = 3;
        while (const std::size_t length = _spaceAt(line, at)) at += length;
        // The mark is removed only when white space follows: "(R) 2  Soup" gives 2 and "Soup",
        // while "(R)Soup" keeps its name unchanged.
        if (at > 3) line.remove_prefix(at);
    }
    // "<count>  <name>": a count without leading zero, exactly two spaces
    // (a third one begins the name), then at least one character.
    if (line.empty() || line[0] == '0') return {1, std::string(line)};
    std::size_t at = 0;
    std::int64_t count = 0;
    while (at < line.size() && isDigit(line[at])) {
        count = count * 10 + (line[at] - '0');
        // Testing after each digit keeps the running count small enough that the next
        // multiplication by ten cannot overflow, however long the run of digits is.
        if (count > kMaxQuantity) return {1, std::string(line)};
        ++at;
    }
    if (at == 0 || !line.substr(at).starts_with("  ") || line.size() <= at + 2) return {1, std::string(line)};
    return {count, std::string(line.substr(at + 2))};
}

// Makes one Modifier per non-blank line, with ids such as "<itemId>:note:1". `kind` keeps the ids
// of an item's modifiers and notes apart.
std::vector<Modifier> CloverPrintedTicket::_detailsFrom(const StarTextBlock& block, const std::string& itemId,
                                                        std::string_view kind) {
    std::vector<Modifier> details;
    details.reserve(static_cast<std::size_t>(std::count(block.text.begin(), block.text.end(), '\n')) + 1);
    forEachLine(block.text, [&](std::string_view line) {
        const std::string_view trimmed = _trim(line);
        if (trimmed.empty()) return;
        // Numbered from the entries already made rather than from the line index, so blank lines
        // leave no gaps.
        const std::string number = std::to_string(details.size() + 1);
        std::string id;
        id.reserve(itemId.size() + kind.size() + number.size() + 2);
        id.append(itemId).append(1, ':').append(kind).append(1, ':').append(number);
        details.emplace_back(Modifier::Fields{
            .id = std::move(id),
            .text = std::string(trimmed),
            .quantity = 1,
            .type = ModifierType::normal,
            .inferTypeFromText = false,
        });
    });
    return details;
}

// The first non-blank line of the section's readable text holds count and name; the two
// right-aligned blocks hold the modifiers and then the notes, in that order.
OrderItem CloverPrintedTicket::_itemFrom(const std::vector<StarTextBlock>& section, std::string itemId,
                                         const KdsDateTime& receivedAt) {
    const std::string text = StarTextDocument::readableText(section);
    std::optional<std::string_view> itemLine;
    forEachLine(text, [&](std::string_view line) {
        // forEachLine cannot be stopped early, so later lines are passed over once the first has
        // been found.
        if (itemLine) return;
        const std::string_view trimmed = _trim(line);
        if (!trimmed.empty()) itemLine = trimmed;
    });
    if (!itemLine) throw FormatError("Empty printed item block");
    auto [quantity, name] = _quantityAndName(*itemLine);

    std::vector<const StarTextBlock*> details;
    for (const StarTextBlock& block : section)
        if (block.alignment == kRight) details.push_back(&block);
    // Guards the two fixed indexes below; sections cut by _sections already satisfy it.
    if (details.size() != 2) throw FormatError("Unrecognized Clover item detail blocks");

    std::vector<Modifier> modifiers = _detailsFrom(*details[0], itemId, "modifier");
    std::vector<Modifier> notes = _detailsFrom(*details[1], itemId, "note");
    // Modifiers and notes share one limit, so their sum is tested.
    if (modifiers.size() + notes.size() > kMaxItemLines) {
        throw FormatError("Printed ticket too large: item " + itemId + " has " +
                          std::to_string(modifiers.size() + notes.size()) + " lines, more than " +
                          std::to_string(kMaxItemLines));
    }
    // `itemId` is moved only here, after the detail ids and the error text above have read it.
    return OrderItem(OrderItem::Fields{
        .id = std::move(itemId),
        .name = std::move(name),
        .quantity = quantity,
        .modifiers = std::move(modifiers),
        .notes = std::move(notes),
        .receivedAt = receivedAt,
    });
}

// Builds the whole order or throws FormatError; nothing partial is returned. It needs at least one
// item triple and an "ID:" line in the footer, while order number, label, server and notes may be
// absent.
Order CloverPrintedTicket::fromText(std::string_view text, const std::vector<StarTextBlock>& blocks, std::string id,
                                    const KdsDateTime& receivedAt) {
    // The limits are checked before the work they bound (order_limits.h).
    if (text.size() > kMaxOrderTextBytes) {
        throw FormatError("Printed ticket too large: " + std::to_string(text.size()) + " bytes of text, more than " +
                          std::to_string(kMaxOrderTextBytes));
    }
    const std::vector<std::vector<StarTextBlock>> sections = _sections(blocks);
    if (sections.size() < 3) throw FormatError("Unrecognized Clover item layout");
    // The 2 stands for the header and footer sections.
    if (sections.size() - 2 > kMaxOrderItems) {
        throw FormatError("Printed ticket too large: " + std::to_string(sections.size() - 2) + " items, more than " +
                          std::to_string(kMaxOrderItems));
    }
    const std::vector<StarTextBlock>& header = sections.front();
    // These strings stay in named variables because the line views taken from them below point
    // into their memory.
    const std::string headerText = StarTextDocument::readableText(header);
    const std::string footerText = StarTextDocument::readableText(sections.back());

    std::optional<std::string> printedId;
    // The first matching id line wins here, whereas cloverOrderIdOf takes the last.
    for (std::string_view line : _lines(footerText)) {
        if (const auto word = _printedIdIn(line)) {
            printedId = std::string(*word);
            break;
        }
    }
    if (!printedId) throw FormatError("Missing printed Clover ID");

    // A blank "ORDER:" or "Server:" value names nothing: the number falls back
    // to the printed id, the server stays absent.
    std::optional<std::string> orderNumber;
    for (std::string_view line : _lines(headerText)) {
        if (const auto value = _valueAfter(line, kOrderPrefix)) {
            if (!value->empty()) orderNumber = std::string(*value);
            break;
        }
    }

    // The server is looked for in centred header blocks alone, so a left-aligned note starting
    // with "Server:" is not mistaken for it.
    std::vector<StarTextBlock> centred;
    for (const StarTextBlock& block : header)
        if (block.alignment == kCentre) centred.push_back(block);
    std::optional<std::string> serverName;
    std::optional<std::string_view> lastServer;
    const std::string centredText = StarTextDocument::readableText(centred);
    // The last line wins, and it wins even when its value is blank: "Server: 4" followed by
    // "Server: " leaves the server absent.
    for (std::string_view line : _lines(centredText))
        if (const auto value = _valueAfter(line, kServerPrefix)) lastServer = value;
    if (lastServer && !lastServer->empty()) serverName = std::string(*lastServer);

    std::vector<OrderItem> items;
    // The bounds skip the header and the footer. Items are numbered from 0, so order "X" gets
    // "X:item:0" first. This must run before `id` is moved into the fields below.
    for (std::size_t k = 1; k + 1 < sections.size(); ++k)
        items.push_back(_itemFrom(sections[k], id + ":item:" + std::to_string(k - 1), receivedAt));

    std::optional<std::string> label = labelFromText(text, header);

    std::string notes;
    for (const StarTextBlock& block : header) {
        // In the header, notes are the left-aligned blocks that begin with a line break; other
        // left-aligned text is passed over. Several such blocks are trimmed and joined with one
        // line break each.
        if (block.alignment != kLeft || !block.text.starts_with('\n')) continue;
        const std::string_view note = _trim(block.text);
        if (note.empty()) continue;
        if (!notes.empty()) notes.push_back('\n');
        notes.append(note);
    }

    // The initialisers run in the order written, so `label` is read for the type before it is
    // moved into printedTypeLabel. The text is stored as received, untrimmed, so the text readers
    // can be applied to it again later.
    Order::Fields fields{
        .id = std::move(id),
        .orderNumber = orderNumber.value_or(*printedId),
        .type = _typeForLabel(label),
        .items = std::move(items),
        .createdAt = receivedAt,
        .serverName = std::move(serverName),
        .cancelState = isVoidSlipText(text) ? CancelState::voided : CancelState::none,
        .isReprint = isReprintFromText(_trim(footerText)),
        .orderSource = std::string(kCloverPrinterSource),
        .printedText = std::string(text),
        .printedTypeLabel = std::move(label),
    };
    if (!notes.empty()) fields.notes = std::move(notes);
    Order order(std::move(fields));
    // Checks the assembled order as a whole; the earlier tests only bound the work done to get
    // here.
    if (const auto problem = orderLimitProblem(order)) throw FormatError("Printed ticket too large: " + *problem);
    return order;
}

// Counts whole header blocks instead of lines and needs no time line. The picked block must be
// centred: with a left-aligned block in that place there is no label, and later blocks are not
// tried.
std::optional<std::string> CloverPrintedTicket::labelFromText(std::string_view,
                                                              const std::vector<StarTextBlock>& headerBlocks) {
    std::vector<const StarTextBlock*> kept;
    for (const StarTextBlock& block : headerBlocks)
        if (!_trim(block.text).empty() && !_isVoidFrame(block.text)) kept.push_back(&block);
    if (kept.empty()) return std::nullopt;
    const std::size_t picked = _trim(kept.front()->text).starts_with(kOrderPrefix) ? 1 : 0;
    if (picked >= kept.size() || kept[picked]->alignment != kCentre) return std::nullopt;
    return std::string(_trim(kept[picked]->text));
}

// Looks at the head only, so the same wording below the first separator does not mark the ticket
// as void.
bool CloverPrintedTicket::isVoidSlipText(std::string_view text) {
    for (std::string_view line : _headLines(text))
        if (_isVoidBanner(_trim(line))) return true;
    return false;
}

// Gives the id from the last line that holds "ID:", exactly 13 ASCII letters or digits and then
// only blanks. "ID: ABCDEFGHJKLMN" qualifies; a word of 12 or 14 characters is skipped, and an
// earlier match is kept.
std::optional<std::string> CloverPrintedTicket::cloverOrderIdOf(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::optional<std::string> found;
    for (std::string_view line : _lines(*text)) {
        std::size_t at = 0;
        if (!consume(line, at, kIdPrefix)) continue;
        while (at < line.size() && isBlank(line[at])) ++at;
        const std::size_t start = at;
        while (at < line.size() && isAsciiAlnum(line[at])) ++at;
        if (at - start != kCloverIdLength || !onlyBlanksFrom(line, at)) continue;
        found = std::string(line.substr(start, kCloverIdLength));
    }
    return found;
}

} // namespace kds
