#pragma once
// The measured extents of card texts, kept so that the texts a kitchen's
// menu repeats on most cards (item names, modifiers, notes, labels) are laid
// out once, not once per card and pass. Keyed by the text, its style, width,
// line limit and ellipsis wish; the environment and the fonts are the
// owner's: a measurer keeps its own cache for its one environment, and the
// cache empties itself when the application's font database changes.
//
// Bounded: the entries of two generations, each at most kMaxEntries entries
// and kMaxTextBytes bytes of text. A full generation becomes the older one
// (and the older one is dropped); a hit in the older one moves to the newer,
// so the texts in use stay while texts of orders long gone age out.
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

#include "ui/widgets/order_card/card_text_layout.h"

namespace kds {

class CardTextExtentCache {
public:
    static constexpr std::size_t kMaxEntries = 4096;
    static constexpr std::size_t kMaxTextBytes = 512 * 1024;

    // The kept extent of the text, else measure()'s, which is then kept.
    template <typename Measure>
    TextExtent extentOf(const std::string& text, const CardTextStyle& style, double maxWidth,
                        std::optional<int> maxLines, bool ellipsis, Measure&& measure) {
        Key key{text, style, maxWidth, maxLines, ellipsis};
        if (const std::optional<TextExtent> kept = _find(key)) return *kept;
        const TextExtent extent = measure();
        _keep(std::move(key), extent);
        return extent;
    }

    std::size_t size() const { return _newer.entries.size() + _older.entries.size(); }
    void clear();

private:
    struct Key {
        std::string text;
        CardTextStyle style;
        double maxWidth = 0;
        std::optional<int> maxLines;
        bool ellipsis = false;

        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    struct Generation {
        std::unordered_map<Key, TextExtent, KeyHash> entries;
        std::size_t textBytes = 0;
    };

    std::optional<TextExtent> _find(const Key& key);
    void _keep(Key key, TextExtent extent);

    Generation _newer;
    Generation _older;
    // The font database generation the entries were measured with.
    std::optional<unsigned> _fontGeneration;
};

// Counts the changes of the application's font database (fonts added or
// removed); 0 before any. Needs a QGuiApplication to count.
unsigned cardFontDatabaseGeneration();

} // namespace kds
