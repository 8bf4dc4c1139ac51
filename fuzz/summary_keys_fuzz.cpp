// Summary keys and labels over arbitrary bytes: no crash, no undefined
// behaviour, and the UTF-16 helpers keep their promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "data/models/summary_entries.h"
#include "data/models/summary_keys.h"
#include "core/utils/unicode_text.h"

namespace {

// Calls abort() rather than assert(), so a broken promise stops the fuzzer as a crash even in a
// build with NDEBUG.
void check(bool condition) {
    if (!condition) std::abort();
}

// Splits the input at 0x00 bytes into texts.
std::vector<std::string> splitTexts(const std::uint8_t* data, std::size_t size) {
    // Starting with one empty text keeps the result non-empty, so texts[0] is valid even for zero
    // bytes. The bytes 61 00 00 62 give "a", "" and "b".
    std::vector<std::string> texts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            texts.emplace_back();
        } else {
            texts.back() += static_cast<char>(data[i]);
        }
    }
    return texts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kds;
    const std::vector<std::string> texts = splitTexts(data, size);
    for (const std::string& t : texts) {
        for (std::size_t n : {0, 1, 2, 9, 10, 18}) {
            const std::string_view prefix = utf16Prefix(t, n);
            // The bound is not an equality, since a text may have fewer than n UTF-16 units.
            check(utf16Length(prefix) <= n);
            check(std::string_view(t).starts_with(prefix));
        }
        check(!utf16Less(t, t));
        (void)toLowerUnicode(t);
    }
    for (std::size_t k = 1; k < texts.size(); ++k) {
        const bool less = utf16Less(texts[k - 1], texts[k]);
        const bool greater = utf16Less(texts[k], texts[k - 1]);
        check(!(less && greater));
        // Texts that order neither way must be byte for byte equal, so two different malformed
        // byte sequences may not tie.
        check(less || greater || texts[k - 1] == texts[k]);
    }

    std::vector<Modifier> modifiers;
    std::vector<Modifier> notes;
    for (std::size_t k = 1; k < texts.size(); ++k) {
        // Going through unsigned char keeps the remainder in 0..4; a signed char from 0x80 up
        // could give a negative one. The byte 'a' (97) gives 2, and an empty text gives 0.
        const auto type = static_cast<ModifierType>(static_cast<unsigned char>(texts[k].empty() ? 0 : texts[k][0]) % 5);
        // The quantity runs 0, 1, 2, -1 for k = 1 to 4 and then repeats, so zero and negative
        // amounts are covered too.
        Modifier m(Modifier::Fields{.id = "m", .text = texts[k], .textSecondary = texts[k - 1],
                                    .quantity = static_cast<std::int64_t>(k % 4) - 1, .type = type});
        (k % 2 ? modifiers : notes).push_back(std::move(m));
    }
    const OrderItem item(OrderItem::Fields{.id = texts[0], .name = texts.size() > 1 ? texts[1] : std::string(),
                                           .nameSecondary = texts[0], .quantity = 2, .modifiers = modifiers,
                                           .notes = notes, .isTakeout = size % 2 == 1});
    (void)buildSummaryKeyForItem(item);
    (void)buildSummaryLabelForItem(item, LanguageMode::primary);
    (void)buildSummaryLabelForItem(item, LanguageMode::secondary);
    const Order order(Order::Fields{.id = "o", .items = {item, item}});
    const std::vector<SummaryEntry> entries = computeSummaryEntries({order}, LanguageMode::primary);
    // Both copies of the item must get the same key whatever the bytes are, so they merge into one
    // entry that counts 2 + 2 = 4.
    check(entries.size() == 1 && entries[0].count == 4);
    return 0;
}
