/*
 * Merges the string areas into one table per supported language and answers lookups from it. A
 * lookup triggers the merge if it has not run yet, picks the stored text or the fallback, and
 * sends either one through the placeholder pass. The tables hold views, so the characters behind
 * the areas must outlive them.
 */
#include "l10n/translation_table.h"

#include "core/errors.h"
#include "l10n/app_languages.h"

namespace kds {

namespace {

bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string valueText(const nlohmann::ordered_json& value) {
    if (value.is_string()) {
        // dump() would put quotes around a string and escape characters in it, so text is taken
        // directly.
        return value.get<std::string>();
    }
    // dump() gives decimal integers, "true"/"false", "null" and JSON for the rest.
    return value.dump();
}

} // namespace

MergedTextTable mergeStringAreas(const std::vector<const StringArea*>& areas) {
    MergedTextTable merged;
    for (std::string_view code : supportedAppLanguages) {
        // Each supported language gets a table up front, even if no area fills it. The loop below
        // can then recognise an unsupported code by its missing table.
        merged.emplace(std::string(code), LanguageTextTable{});
    }
    for (const StringArea* area : areas) {
        for (const LanguageStrings& language : area->languages) {
            auto table = merged.find(language.languageCode);
            if (table == merged.end()) {
                continue;
            }
            for (const StringEntry& entry : language.entries) {
                // emplace leaves an entry that is already there, so on a repeated key existing
                // holds the earlier text for the comparison.
                auto [existing, inserted] = table->second.emplace(entry.key, entry.text);
                if (!inserted && existing->second != entry.text) {
                    throw StateError("Translation key \"" + std::string(entry.key) + "\" (" +
                                     std::string(language.languageCode) +
                                     ") is defined twice with different text");
                }
            }
        }
    }
    return merged;
}

std::string fillPlaceholders(std::string_view text, const nlohmann::ordered_json& params) {
    if (!params.is_object() || params.empty()) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '{') {
            std::size_t end = i + 1;
            while (end < text.size() && isWordChar(text[end])) {
                ++end;
            }
            // At least one word character and a closing brace are required, so "{}" and "{max
            // value}" are copied as plain text. In "Up to {max}" i is 6 and end stops at 10: the
            // word is the three characters from 7, and the scan goes on at 11.
            if (end > i + 1 && end < text.size() && text[end] == '}') {
                const std::string word(text.substr(i + 1, end - i - 1));
                auto found = params.find(word);
                if (found != params.end()) {
                    out += valueText(*found);
                } else {
                    out.append(text.substr(i, end - i + 1));
                }
                i = end + 1;
                continue;
            }
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

TranslationTable::TranslationTable(AreasSource areas) : _areas(std::move(areas)) {}

const MergedTextTable& TranslationTable::byLanguage() const {
    if (!_byLanguage) {
        // If the merge throws, nothing is stored, and the next call tries the merge again.
        _byLanguage = mergeStringAreas(_areas());
    }
    return *_byLanguage;
}

std::string TranslationTable::lookup(std::string_view languageCode, std::string_view key,
                                     std::string_view fallback, const nlohmann::ordered_json& params) const {
    std::string_view text = fallback;
    const MergedTextTable& tables = byLanguage();
    auto table = tables.find(languageCode);
    if (table != tables.end()) {
        auto entry = table->second.find(key);
        if (entry != table->second.end()) {
            text = entry->second;
        }
    }
    return fillPlaceholders(text, params);
}

} // namespace kds
