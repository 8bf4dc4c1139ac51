#pragma once
// One area of interface texts as the merge reads it: for each of the area's
// languages, its keys and texts in table order. Keys and texts are views of the
// constant tables in this folder, which live for the whole process.
//
// Keys have the form area, full stop, lower-camel word ("kitchen.maxQuantity").
// Words in curly braces ("{max}") are filled from the lookup's parameters and
// are the same in every language of a key.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace kds {

struct StringEntry {
    std::string_view key;
    std::string_view text;
};

struct LanguageStrings {
    std::string_view languageCode;
    std::vector<StringEntry> entries;
};

struct StringArea {
    std::string_view name;
    std::vector<LanguageStrings> languages;
};

// A row of a table written per key: the key and its text in each of the
// table's languages, in the table's language order.
template <std::size_t N>
struct KeyTexts {
    std::string_view key;
    std::array<std::string_view, N> texts;
};

// Turns a per-key table into per-language lists: the language at position i
// maps every key to the i-th text of its row, keys in row order.
template <std::size_t N>
StringArea buildStringArea(std::string_view name, const std::array<std::string_view, N>& languages,
                           std::span<const KeyTexts<N>> rows) {
    StringArea area{name, {}};
    area.languages.reserve(N);
    for (std::size_t i = 0; i < N; ++i) {
        LanguageStrings language{languages[i], {}};
        language.entries.reserve(rows.size());
        for (const KeyTexts<N>& row : rows) {
            language.entries.push_back({row.key, row.texts[i]});
        }
        area.languages.push_back(std::move(language));
    }
    return area;
}

} // namespace kds
