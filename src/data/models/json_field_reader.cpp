/*
 * Pulls typed values out of one JSON object and reports a value that does not fit through fail(),
 * which throws. The typed readers look keys up with find(), so absence is settled in one place
 * before the type is checked. Number readers share truncateJsonNumber, which signals failure with
 * an empty result so that the caller can name the key in its message. Reading changes no state, so
 * keys may be read in any order and more than once.
 */
#include "data/models/json_field_reader.h"

#include <cmath>
#include <limits>

#include "core/errors.h"

namespace kds {
namespace {

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

// A short excerpt of a rejected text for the message.
std::string excerpt(const std::string& text) {
    constexpr std::size_t kMax = 64;
    // A text of 70 bytes is shown as its first 64 bytes followed by "...", while one of exactly 64
    // is shown whole.
    return "\"" + (text.size() <= kMax ? text : text.substr(0, kMax) + "...") + "\"";
}

} // namespace

std::optional<std::int64_t> truncateJsonNumber(const nlohmann::ordered_json& value) {
    // Unsigned values must be tested first: is_number_integer() is true for them as well, and the
    // plain int64 read below would turn a value above the int64 maximum into a negative number.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        // Both bounds are exact powers of two; the upper one is itself out of range.
        constexpr double kLow = -9223372036854775808.0;
        constexpr double kHigh = 9223372036854775808.0;
        // The cast below is undefined outside the int64 range, so this test has to come first.
        // -2^63 itself fits and passes; 2^63 does not.
        if (!std::isfinite(d) || d < kLow || d >= kHigh) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// Keeps only a reference to json, so the object must outlive the reader. The context is already
// set when the check runs, because fail() puts it in front of the message.
JsonFieldReader::JsonFieldReader(const nlohmann::ordered_json& json, std::string_view context)
    : _json(json), _context(context) {
    if (!_json.is_object()) fail("not an object");
}

void JsonFieldReader::fail(const std::string& what) const { throw FormatError(_context + ": " + what); }

// The pointer leads into the caller's JSON object, so it is valid only while that object lives and
// is not changed.
const nlohmann::ordered_json* JsonFieldReader::find(std::string_view key) const {
    const auto it = _json.find(key);
    if (it == _json.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string JsonFieldReader::requiredString(std::string_view key) const {
    const auto* v = find(key);
    if (!v) fail("missing " + quoted(key));
    if (!v->is_string()) fail(quoted(key) + " must be a string");
    return v->get<std::string>();
}

std::optional<std::string> JsonFieldReader::optionalString(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) fail(quoted(key) + " must be a string or null");
    return v->get<std::string>();
}

std::optional<std::string> JsonFieldReader::optionalStringAlias(std::initializer_list<std::string_view> keys) const {
    for (std::string_view key : keys) {
        // The first key present decides: if its value is not text the read fails, and later keys
        // are not tried.
        if (find(key)) return optionalString(key);
    }
    return std::nullopt;
}

bool JsonFieldReader::flag(std::string_view key, bool fallback) const {
    const auto* v = find(key);
    if (!v) return fallback;
    if (!v->is_boolean()) fail(quoted(key) + " must be true, false or null");
    return v->get<bool>();
}

bool JsonFieldReader::flagAlias(std::initializer_list<std::string_view> keys, bool fallback) const {
    for (std::string_view key : keys) {
        if (find(key)) return flag(key, fallback);
    }
    return fallback;
}

std::optional<std::int64_t> JsonFieldReader::optionalInt(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_number()) fail(quoted(key) + " must be a number");
    const auto n = truncateJsonNumber(*v);
    if (!n) fail(quoted(key) + " is out of range");
    return n;
}

std::int64_t JsonFieldReader::requiredInt(std::string_view key) const {
    const auto n = optionalInt(key);
    // Tests for presence, not for the value, so a stored 0 is a valid result.
    if (!n) fail("missing " + quoted(key));
    return *n;
}

std::optional<KdsDateTime> JsonFieldReader::optionalDate(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) fail(quoted(key) + " must be a date text");
    const auto& text = v->get_ref<const std::string&>();
    const auto date = KdsDateTime::parse(text);
    if (!date) fail(quoted(key) + " is not a valid date: " + excerpt(text));
    return date;
}

KdsDateTime JsonFieldReader::requiredDate(std::string_view key) const {
    const auto date = optionalDate(key);
    if (!date) fail("missing " + quoted(key));
    return *date;
}

std::optional<std::string> JsonFieldReader::enumName(std::string_view key, bool required) const {
    const auto* v = find(key);
    if (!v) {
        if (required) fail("missing " + quoted(key));
        return std::nullopt;
    }
    if (!v->is_string()) fail(quoted(key) + " must be a string");
    return v->get<std::string>();
}

std::map<std::string, std::int64_t> JsonFieldReader::intMap(std::string_view key) const {
    std::map<std::string, std::int64_t> out;
    const auto* v = find(key);
    if (!v) return out;
    if (!v->is_object()) fail(quoted(key) + " must be an object");
    // Null is not treated as absent inside the map: an entry holding null is not a number and
    // fails the whole read.
    for (const auto& [name, value] : v->items()) {
        if (!value.is_number()) fail(quoted(key) + " value of " + excerpt(name) + " must be a number");
        const auto n = truncateJsonNumber(value);
        if (!n) fail(quoted(key) + " value of " + excerpt(name) + " is out of range");
        out[name] = *n;
    }
    return out;
}

// An empty array gives a non-null pointer, so callers can tell it from an absent key. Checking the
// elements here means that a JsonFieldReader built on one of them cannot fail with "not an
// object".
const nlohmann::ordered_json* JsonFieldReader::objectArray(std::string_view key, bool required) const {
    const auto* v = find(key);
    if (!v) {
        if (required) fail("missing " + quoted(key));
        return nullptr;
    }
    if (!v->is_array()) fail(quoted(key) + " must be an array");
    for (const auto& element : *v) {
        if (!element.is_object()) fail(quoted(key) + " must hold only objects");
    }
    return v;
}

} // namespace kds
