/*
 * Each typed overload turns its value into text and passes it on until it reaches the string_view
 * overload, the one place where a value is appended. Fields come out in the order of the calls,
 * and finish returns the closed text.
 */
#pragma once
// Builds the diagnostic text form of a record:
// Name(field: value, field: value, ...), absent values as "null".
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/kds_date_time.h"

namespace kds {

class RecordText {
public:
    explicit RecordText(std::string_view recordName) : _text(recordName) { _text += '('; }

    void field(std::string_view name, std::string_view value) { start(name); _text += value; }
    void field(std::string_view name, const std::string& value) { field(name, std::string_view(value)); }
    // Needed for literals: pointer to bool is a standard conversion and would beat the one to
    // string_view, so "null" would pick the bool overload.
    void field(std::string_view name, const char* value) { field(name, std::string_view(value)); }
    void field(std::string_view name, std::int64_t value) { field(name, std::to_string(value)); }
    void field(std::string_view name, bool value) { field(name, value ? "true" : "false"); }
    void field(std::string_view name, const KdsDateTime& value) { field(name, value.toIsoString()); }

    template <typename T>
    void field(std::string_view name, const std::optional<T>& value) {
        // The held value goes through overload resolution again as a plain T, so T needs an
        // overload of its own.
        if (value) field(name, *value);
        else field(name, "null");
    }

    // A list as [A(...), B(...)] using each element's toString.
    template <typename T>
    void list(std::string_view name, const std::vector<T>& values) {
        std::string text = "[";
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) text += ", ";
            text += values[i].toString();
        }
        field(name, text + "]");
    }

    void map(std::string_view name, const std::map<std::string, std::int64_t>& values) {
        std::string text = "{";
        bool first = true;
        for (const auto& [key, value] : values) {
            if (!first) text += ", ";
            first = false;
            text += key + ": " + std::to_string(value);
        }
        field(name, text + "}");
    }

    // The bracket goes on a copy and _text stays open. A record without fields gives "Name()".
    std::string finish() { return _text + ")"; }

private:
    void start(std::string_view name) {
        // The comma is written before a field, not after it, so none is left over at the end.
        if (_hasField) _text += ", ";
        _hasField = true;
        _text += name;
        _text += ": ";
    }

    std::string _text;
    bool _hasField = false;
};

} // namespace kds
