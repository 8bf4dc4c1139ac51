/*
 * Turns an order item into two texts: a key that decides which items are counted together and a
 * shorter label for people to read. Both normalise each modifier and note, sanitise it, build a
 * token from it and sort the tokens, so the order in which they were entered has no effect. The
 * key uses the full primary texts and no language mode, while the label uses the mode's texts,
 * cuts them and shows at most two tokens. A change to normalising or sanitising therefore alters
 * both, and may merge or split counts.
 */
#include "data/models/summary_keys.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/utils/text_normalize.h"
#include "core/utils/unicode_text.h"

namespace kds {
namespace {

// Both limits apply to labels alone. Keys keep the whole text, so two long modifiers that look
// alike once cut are still counted apart.
constexpr std::size_t kModifierLabelUnits = 10;
constexpr std::size_t kNoteLabelUnits = 18;
// The blank at the end makes this match a whole word: "add bacon" becomes "bacon", but "addon"
// stays. The removal words work the same way.
constexpr std::string_view kAddWord = "add ";
// Checked in this order; only the first match is removed.
constexpr std::array<std::string_view, 5> kRemovalWords{"no ", "without ", "hold ", "remove ", "omit "};

std::string_view textOf(const std::optional<std::string>& value) {
    return value ? std::string_view(*value) : std::string_view();
}

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Trim, lower-case, one blank per white-space run. Most kitchen texts are
// ASCII; they take one pass instead of three.
std::string normalizeText(std::string_view text) {
    const std::string_view trimmed = trimText(text);
    for (char c : trimmed) {
        // One byte outside ASCII sends the whole text down the Unicode path, since lower-casing
        // and white space then need more than the ASCII tests below.
        if (static_cast<unsigned char>(c) >= 0x80) return collapseWhitespace(toLowerUnicode(trimmed));
    }
    std::string out;
    out.reserve(trimmed.size());
    bool inSpace = false;
    for (char c : trimmed) {
        if (isAsciiSpace(c)) {
            // The first character of a run writes the blank and the rest write nothing, so "well
            // \t done" becomes "well done".
            if (!inSpace) out += ' ';
            inSpace = true;
            continue;
        }
        inSpace = false;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

// Letters, numbers and U+0020 only, then trimmed; the blanks left beside each
// other stay as they are.
std::string _sanitize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            if (c == ' ' || isAsciiAlnum(c)) out += c;
            ++i;
            continue;
        }
        const std::size_t start = i;
        // decodeUtf8At moves i past what it read, so the bytes from start to i are the character
        // as it was encoded. Invalid units are dropped.
        const char32_t cp = decodeUtf8At(text, i);
        if (cp != kInvalidUtf8Unit && isUnicodeLetterOrNumber(cp)) out.append(text.substr(start, i - start));
    }
    const std::string_view trimmed = trimText(out);
    if (trimmed.size() != out.size()) return std::string(trimmed);
    return out;
}

// Expects lower-case text with single blanks, as normalizeText returns it. The result is a view
// into the argument, so callers keep the normalised string in a local while they use it. A
// modifier of another type keeps its words: "no onion" typed as normal stays "no onion".
std::string_view _stripLeading(std::string_view normalized, ModifierType type) {
    if (type == ModifierType::addition) {
        if (normalized.starts_with(kAddWord)) normalized.remove_prefix(kAddWord.size());
    } else if (type == ModifierType::removal) {
        for (std::string_view word : kRemovalWords) {
            if (normalized.starts_with(word)) {
                normalized.remove_prefix(word.size());
                break;
            }
        }
    }
    return trimText(normalized);
}

void sortTokens(std::vector<std::string>& tokens) {
    // UTF-16 order differs from byte order: characters above U+FFFF begin with a surrogate and
    // sort before U+E000 to U+FFFF.
    std::sort(tokens.begin(), tokens.end(), [](const std::string& a, const std::string& b) { return utf16Less(a, b); });
}

void appendJoined(std::string& out, const std::vector<std::string>& tokens, std::string_view separator) {
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        if (k != 0) out += separator;
        out += tokens[k];
    }
}

// The sign keeps the types apart once their leading words are gone: "Add Onion" as an addition
// gives "+onion", "No Onion" as a removal gives "-onion". With a quantity of 2 the first becomes
// "+x2:onion".
std::string _signatureToken(const Modifier& modifier) {
    const ModifierType type = modifier.displayType();
    const std::string normalized = normalizeText(modifier.text());
    std::string t = _sanitize(_stripLeading(normalized, type));
    std::string token;
    switch (type) {
    case ModifierType::normal: break;
    case ModifierType::addition: token += '+'; break;
    case ModifierType::removal: token += '-'; break;
    case ModifierType::warning: token += '~'; break;
    case ModifierType::alert: token += '!'; break;
    }
    // A quantity of 1 or less leaves no mark, so it gives the same token as a plain modifier.
    if (modifier.quantity() >= 2) {
        token += 'x';
        token += std::to_string(modifier.quantity());
        token += ':';
    }
    token += t;
    return token;
}

// Empty tokens take part: "!!!" beside "cheese" gives "|cheese".
std::string _buildModifierSignature(const std::vector<Modifier>& modifiers) {
    if (modifiers.empty()) return {};
    std::vector<std::string> tokens;
    tokens.reserve(modifiers.size());
    for (const Modifier& modifier : modifiers) tokens.push_back(_signatureToken(modifier));
    sortTokens(tokens);
    std::string out;
    appendJoined(out, tokens, "|");
    return out;
}

std::string _noteSignatureToken(const Modifier& note) {
    std::string normalized = normalizeText(note.text());
    // The secondary text steps in only when the primary one is blank. A primary text of "!!!" is
    // not blank here, so it sanitises to an empty token, which is dropped.
    if (normalized.empty()) normalized = normalizeText(textOf(note.textSecondary()));
    return _sanitize(normalized);
}

std::string _buildNoteSignature(const std::vector<Modifier>& notes) {
    if (notes.empty()) return {};
    std::vector<std::string> tokens;
    tokens.reserve(notes.size());
    for (const Modifier& note : notes) {
        std::string token = _noteSignatureToken(note);
        if (!token.empty()) tokens.push_back(std::move(token));
    }
    sortTokens(tokens);
    std::string out;
    appendJoined(out, tokens, "|");
    return out;
}

std::string _displayToken(const Modifier& modifier, LanguageMode mode) {
    const ModifierType type = modifier.displayType();
    const std::string normalized = normalizeText(modifier.displayText(mode));
    const std::string sanitized = _sanitize(_stripLeading(normalized, type));
    // Unlike in the key, a modifier with no letters or numbers left yields nothing, whatever its
    // sign or quantity.
    if (sanitized.empty()) return {};
    std::string token;
    // Additions and warnings show no sign in the label, though the key marks them with '+' and
    // '~'.
    if (type == ModifierType::removal) token += '-';
    if (type == ModifierType::alert) token += '!';
    if (modifier.quantity() >= 2) {
        token += std::to_string(modifier.quantity());
        token += " x ";
    }
    // The cut comes after the sign and quantity and does not count them: two of "caramelized
    // onion" give "2 x caramelize".
    token += utf16Prefix(sanitized, kModifierLabelUnits);
    return token;
}

std::string _noteDisplayToken(const Modifier& note, LanguageMode mode) {
    const std::string sanitized = _sanitize(normalizeText(note.displayText(mode)));
    if (sanitized.empty()) return {};
    std::string token = "Note: ";
    token += utf16Prefix(sanitized, kNoteLabelUnits);
    return token;
}

template <typename TokenOf>
void appendSortedTokens(std::vector<std::string>& out, const std::vector<Modifier>& list, TokenOf tokenOf) {
    // Sorting starts at the tokens added by this call, so those already in out keep their place
    // and modifiers stay ahead of notes.
    const std::size_t first = out.size();
    for (const Modifier& entry : list) {
        std::string token = tokenOf(entry);
        if (!token.empty()) out.push_back(std::move(token));
    }
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
              [](const std::string& a, const std::string& b) { return utf16Less(a, b); });
}

void _buildModifierDisplayTokens(std::vector<std::string>& out, const std::vector<Modifier>& modifiers,
                                 LanguageMode mode) {
    appendSortedTokens(out, modifiers, [mode](const Modifier& m) { return _displayToken(m, mode); });
}

void _buildNoteDisplayTokens(std::vector<std::string>& out, const std::vector<Modifier>& notes, LanguageMode mode) {
    appendSortedTokens(out, notes, [mode](const Modifier& n) { return _noteDisplayToken(n, mode); });
}

} // namespace

std::string buildSummaryKeyForItem(const OrderItem& item) {
    std::string_view base = trimText(item.name());
    if (base.empty()) base = trimText(textOf(item.nameSecondary()));
    // With the id as last resort, nameless items with different ids are not counted together.
    if (base.empty()) base = trimText(item.id());
    return buildSummaryKey(base, item.modifiers(), item.isTakeout(), item.notes());
}

std::string buildSummaryKey(std::string_view base, const std::vector<Modifier>& modifiers, bool isTakeout,
                            const std::vector<Modifier>& notes) {
    std::string key(base);
    if (isTakeout) key += "||takeout:true";
    const std::string modifierSignature = _buildModifierSignature(modifiers);
    // One normal modifier "!!!" with quantity 1 has an empty signature, so its key equals that of
    // an item without modifiers. Two of them give "|" and a separate key.
    if (!modifierSignature.empty()) {
        key += "||mods:";
        key += modifierSignature;
    }
    const std::string noteSignature = _buildNoteSignature(notes);
    if (!noteSignature.empty()) {
        key += "||notes:";
        key += noteSignature;
    }
    return key;
}

// Takeout is not passed on, so a takeout item and its dine-in twin have different keys but the
// same label.
std::string buildSummaryLabelForItem(const OrderItem& item, LanguageMode mode) {
    return buildSummaryLabel(item.displayName(mode), item.modifiers(), mode, item.notes());
}

std::string buildSummaryLabel(std::string_view name, const std::vector<Modifier>& modifiers, LanguageMode mode,
                              const std::vector<Modifier>& notes) {
    if (modifiers.empty() && notes.empty()) return std::string(name);
    std::vector<std::string> tokens;
    tokens.reserve(modifiers.size() + notes.size());
    // Modifiers go in first and so take the two visible places before any note does.
    _buildModifierDisplayTokens(tokens, modifiers, mode);
    _buildNoteDisplayTokens(tokens, notes, mode);
    if (tokens.empty()) return std::string(name);
    std::string label(name);
    label += " | ";
    label += tokens[0];
    if (tokens.size() >= 2) {
        label += ' ';
        label += tokens[1];
    }
    if (tokens.size() > 2) {
        // Counts the tokens not shown: five tokens print the first two and then " +3".
        label += " +";
        label += std::to_string(tokens.size() - 2);
    }
    return label;
}

std::string formatSummaryCount(std::int64_t n) { return n <= 99 ? std::to_string(n) : std::string("99+"); }

} // namespace kds
