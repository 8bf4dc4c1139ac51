/*
 * Turns a printed ticket into a reproducible name by normalising its text and hashing the result.
 * _printedIdentity is the gate: when it yields none, orderId and itemId fall back to the ids the
 * order and item carry. localOrderId works backwards, recomputing the identity of the given orders
 * and comparing. No result is kept between calls, and any change to the line rules or the
 * canonical form changes the names, so stations that exchange them must agree on both.
 */
#include "services/clover/clover_print_sync_identity.h"

#include "core/utils/hex.h"

#include <array>
#include <memory>
#include <new>
#include <string_view>

#include <openssl/evp.h>

#include "core/utils/text_normalize.h"

namespace kds {
namespace {

constexpr std::string_view kIdentityPrefix = "clover-print:";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Keeps leading white space: the trimmed view's offset in the line plus its length marks where the
// kept text ends. For "  ab " that is 2 + 2, giving "  ab". This relies on trimText returning a
// view into the same line.
std::string_view trimRight(std::string_view line) {
    const std::string_view trimmed = trimText(line);
    // An empty view need not point into the line, so its offset is not computed.
    if (trimmed.empty()) return {};
    return line.substr(0, static_cast<std::size_t>(trimmed.data() - line.data()) + trimmed.size());
}

// The views point into text, which must outlive them. An ending LF yields a last empty line, and
// an empty text yields one empty line.
std::vector<std::string_view> splitLf(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

// A CR goes only when LF follows it; a lone CR stays and does not split lines. Callers hold the
// result in a local because the split lines refer to it.
std::string crLfToLf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out.push_back(text[i]);
    return out;
}

// ^ID:[ \t]*[A-Za-z0-9]{13}[ \t]*$ on a line without trailing white space.
bool isSyncIdLine(std::string_view line) {
    if (!line.starts_with("ID:")) return false;
    std::size_t at = 3;
    while (at < line.size() && isBlank(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && (isDigit(line[at]) || isAsciiLetter(line[at]))) ++at;
    // "ID: ABCDEFGH12345" passes: the run starts at 4 and ends at 17, the line's length. A
    // fourteenth letter or digit breaks the count, and any other character after the run breaks
    // the end test.
    return at - start == 13 && at == line.size();
}

// ^Printed: \d{1,2}-[A-Za-z]{3}-\d{4} \d{1,2}:\d{2}:\d{2} as a prefix.
bool isPrintedTimeLine(std::string_view line) {
    std::size_t at = 0;
    const auto literal = [&](std::string_view expected) {
        // The steps never move at past the line's end, so substr cannot throw.
        if (!line.substr(at).starts_with(expected)) return false;
        at += expected.size();
        return true;
    };
    const auto digits = [&](std::size_t min, std::size_t max) {
        const std::size_t start = at;
        while (at < line.size() && isDigit(line[at]) && at - start < max) ++at;
        // \d{1,2} followed by a non-digit is required by the next literal.
        return at - start >= min;
    };
    const auto letters = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i, ++at)
            if (at >= line.size() || !isAsciiLetter(line[at])) return false;
        return true;
    };
    // Each step starts where the previous one stopped, so the order is the pattern. An hour "123"
    // fails: digits stops after "12" and the ":" literal meets "3". Text after the seconds is
    // ignored.
    return literal("Printed: ") && digits(1, 2) && literal("-") && letters(3) && literal("-") && digits(4, 4) &&
           literal(" ") && digits(1, 2) && literal(":") && digits(2, 2) && literal(":") && digits(2, 2);
}

bool hasSyncIdLine(std::string_view printedText) {
    const std::string text = crLfToLf(printedText);
    for (std::string_view line : splitLf(text))
        if (isSyncIdLine(trimRight(line))) return true;
    return false;
}

} // namespace

std::string CloverPrintSyncIdentity::sha256Hex(std::string_view bytes) {
    // Sized for EVP's largest digest; SHA-256 fills 32 bytes, so length cuts the result to 64
    // hexadecimal characters.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // EVP's SHA-256 fails only when it cannot allocate its context.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
        throw std::bad_alloc();
    return toLowerHex(digest.data(), length);
}

std::string CloverPrintSyncIdentity::canonicalPrintedText(std::string_view printedText) {
    const std::string text = crLfToLf(printedText);
    std::string joined;
    bool first = true;
    for (std::string_view line : splitLf(text)) {
        // Tested before trimming, so an indented time line is kept. Skipping ahead of the
        // separator leaves no gap: a time line between "A" and "B" yields "A", LF, "B".
        if (isPrintedTimeLine(line)) continue;
        if (!first) joined.push_back('\n');
        joined.append(trimRight(line));
        first = false;
    }
    return std::string(trimText(joined));
}

std::optional<std::string> CloverPrintSyncIdentity::_printedIdentity(const Order& order) {
    const auto& printed = order.printedText();
    // The source is compared first, which spares other orders the text scan, and printed is tested
    // before it is dereferenced.
    if (order.orderSource() != kCloverPrinterSource || !printed || !hasSyncIdLine(*printed)) return std::nullopt;
    return std::string(kIdentityPrefix) + sha256Hex(canonicalPrintedText(*printed));
}

std::string CloverPrintSyncIdentity::orderId(const Order& order) {
    return _printedIdentity(order).value_or(order.id());
}

std::string CloverPrintSyncIdentity::itemId(const Order& order, const OrderItem& item) {
    const std::optional<std::string> identity = _printedIdentity(order);
    if (!identity) return item.syncLineId().value_or(item.id());
    long index = -1;
    const auto& items = order.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The first item with the id wins, so the third in the list ends in ":item:2". Reordering
        // the list or removing an earlier item therefore changes the name.
        if (items[i].id() == item.id()) {
            index = static_cast<long>(i);
            break;
        }
    }
    return *identity + ":item:" + std::to_string(index);
}

std::optional<std::string> CloverPrintSyncIdentity::localOrderId(const std::vector<Order>& orders,
                                                                 const std::string& identity) {
    // Only a printed identity starts with the prefix: any other names an
    // order by its id alone, and no order's printed text need be hashed.
    if (!std::string_view(identity).starts_with(kIdentityPrefix)) {
        for (const Order& order : orders) {
            if (order.id() == identity) return order.id();
        }
        return std::nullopt;
    }
    const Order* candidate = nullptr;
    for (const Order& order : orders) {
        if (order.id() == identity) return order.id();
        if (orderId(order) != identity) continue;
        // The scan goes on after a first match because a second makes the identity ambiguous: if
        // the first and fourth orders share it, the fourth ends the search with none.
        if (candidate) return std::nullopt;
        candidate = &order;
    }
    if (!candidate) return std::nullopt;
    return candidate->id();
}

} // namespace kds
