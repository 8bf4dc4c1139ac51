#pragma once
// The merged interface text table: language code -> (key -> text), built from
// the string areas on first use and never changed afterwards.
//
// Lookup rules:
//  - the text is the language's entry for the key; a language without a table,
//    or a key its table lacks, gives the caller's fallback (never another
//    language's text);
//  - with no parameters the text is returned as it stands;
//  - otherwise every "{word}" (word = one or more of A-Z a-z 0-9 _) whose word
//    is a parameter is replaced by the parameter's text form in one left-to-right
//    pass; placeholders without a parameter stay; inserted values are not
//    scanned again.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "l10n/strings/string_area.h"

namespace kds {

using LanguageTextTable = std::unordered_map<std::string_view, std::string_view>;
using MergedTextTable = std::map<std::string, LanguageTextTable, std::less<>>;

// Merges the areas in list order into one table per supported language.
// Languages that are not one of the six are skipped. Throws StateError
// "Translation key \"<key>\" (<lang>) is defined twice with different text"
// when a key comes again with another text; the same text again is accepted.
MergedTextTable mergeStringAreas(const std::vector<const StringArea*>& areas);

// The placeholder pass: fills "{word}" from params (a JSON object; anything
// else, or an empty object, leaves the text untouched). Values: text as is,
// integers in decimal, booleans "true"/"false", null "null", other values in
// their JSON form.
std::string fillPlaceholders(std::string_view text, const nlohmann::ordered_json& params);

class TranslationTable {
public:
    using AreasSource = std::function<const std::vector<const StringArea*>&()>;

    // The areas are read at the first lookup, not here.
    explicit TranslationTable(AreasSource areas);

    std::string lookup(std::string_view languageCode, std::string_view key, std::string_view fallback,
                       const nlohmann::ordered_json& params = nlohmann::ordered_json()) const;

    // The merged table; builds it on the first call (may throw as the merge does).
    const MergedTextTable& byLanguage() const;

private:
    AreasSource _areas;
    mutable std::optional<MergedTextTable> _byLanguage;
};

} // namespace kds
