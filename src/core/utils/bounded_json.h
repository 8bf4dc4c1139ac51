#pragma once
// One JSON reading for every text that comes from the network or the disk.
//
// nlohmann's parser itself is iterative, but copying, converting or
// comparing a parsed value recurses, so a document nested tens of thousands
// deep (small enough to pass any line bound) overflows the stack the first
// time anything touches it. The reader below refuses such a document while
// parsing, before a value exists: the caller sees it exactly as it sees
// malformed JSON (a discarded value), and handles it at that place as it
// handles any bad text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kds {

// Deepest nesting of objects and arrays any peer or stored record may use.
// No real record comes near it: an order is about five levels deep.
inline constexpr std::size_t kMaxJsonDepth = 64;

namespace detail {

// Builds the value as nlohmann's own parser does and stops at the first
// container past the depth bound.
template <class Json>
class BoundedJsonSax {
public:
    BoundedJsonSax(Json& result, std::size_t maxDepth, bool allowExceptions = false)
        : _dom(result, allowExceptions), _maxDepth(maxDepth) {}

    bool null() { return _dom.null(); }
    bool boolean(bool value) { return _dom.boolean(value); }
    bool number_integer(typename Json::number_integer_t value) { return _dom.number_integer(value); }
    bool number_unsigned(typename Json::number_unsigned_t value) { return _dom.number_unsigned(value); }
    bool number_float(typename Json::number_float_t value, const typename Json::string_t& text) {
        return _dom.number_float(value, text);
    }
    bool string(typename Json::string_t& value) { return _dom.string(value); }
    bool binary(typename Json::binary_t& value) { return _dom.binary(value); }
    bool start_object(std::size_t elements) { return enter() && _dom.start_object(elements); }
    bool key(typename Json::string_t& value) { return _dom.key(value); }
    bool end_object() { --_depth; return _dom.end_object(); }
    bool start_array(std::size_t elements) { return enter() && _dom.start_array(elements); }
    bool end_array() { --_depth; return _dom.end_array(); }
    // A template, so that a thrown error keeps its own type (parse_error, out_of_range).
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        return _dom.parse_error(position, token, error);
    }

    bool tooDeep() const { return _tooDeep; }

private:
    bool enter() {
        if (++_depth > _maxDepth) {
            _tooDeep = true;
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> _dom;
    std::size_t _maxDepth;
    std::size_t _depth = 0;
    bool _tooDeep = false;
};


// Reads the whole text as parseBoundedJson does, keeping only the value of
// one field of the top-level object: a container there is kept as an empty
// one of its kind, a repeated field as its last value (as the parsed object
// would hold it).
template <class Json>
class TopLevelFieldSax {
public:
    TopLevelFieldSax(std::string_view name, std::size_t maxDepth) : _name(name), _maxDepth(maxDepth) {}

    bool null() { return scalar([] { return Json(nullptr); }); }
    bool boolean(bool value) { return scalar([&] { return Json(value); }); }
    bool number_integer(typename Json::number_integer_t value) { return scalar([&] { return Json(value); }); }
    bool number_unsigned(typename Json::number_unsigned_t value) { return scalar([&] { return Json(value); }); }
    bool number_float(typename Json::number_float_t value, const typename Json::string_t&) {
        return scalar([&] { return Json(value); });
    }
    bool string(typename Json::string_t& value) { return scalar([&] { return Json(value); }); }
    bool binary(typename Json::binary_t& value) { return scalar([&] { return Json(value); }); }
    bool start_object(std::size_t) { return enter(Json::object()); }
    bool key(typename Json::string_t& value) {
        if (_depth == 1) _wanted = value == _name;
        return true;
    }
    bool end_object() { --_depth; return true; }
    bool start_array(std::size_t) { return enter(Json::array()); }
    bool end_array() { --_depth; return true; }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }

    bool rootIsObject() const { return _rootIsObject; }
    std::optional<Json>& value() { return _value; }

private:
    template <class Make>
    bool scalar(Make make) {
        if (_depth == 1 && _wanted) _value = make();
        return true;
    }
    bool enter(Json empty) {
        if (_depth == 0 && !_seenRoot) _rootIsObject = empty.is_object();
        _seenRoot = true;
        if (_depth == 1 && _wanted) _value = std::move(empty);
        return ++_depth <= _maxDepth;
    }

    std::string_view _name;
    std::size_t _maxDepth;
    std::size_t _depth = 0;
    bool _seenRoot = false;
    bool _rootIsObject = false;
    bool _wanted = false;
    std::optional<Json> _value;
};

} // namespace detail

// The parsed document, or a discarded value (`is_discarded()`) when the text
// is not one JSON value or nests deeper than `maxDepth`. `tooDeep`, when
// given, tells the two apart for a log line.
template <class Json = nlohmann::ordered_json>
Json parseBoundedJson(std::string_view text, bool* tooDeep = nullptr, std::size_t maxDepth = kMaxJsonDepth) {
    Json result;
    detail::BoundedJsonSax<Json> sax(result, maxDepth);
    const bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json,
                                    /*strict=*/true, /*ignore_comments=*/false);
    if (tooDeep) *tooDeep = sax.tooDeep();
    // A refused document may hold a partial value: drop it here, where its
    // depth is still within the bound, so nothing downstream recurses on it.
    if (!ok) return Json(nlohmann::json::value_t::discarded);
    return result;
}

template <class Json = nlohmann::ordered_json>
Json parseBoundedJson(const char* first, const char* last, bool* tooDeep = nullptr,
                      std::size_t maxDepth = kMaxJsonDepth) {
    return parseBoundedJson<Json>(std::string_view(first, static_cast<std::size_t>(last - first)), tooDeep, maxDepth);
}

// Whether `text` is a JSON object parseBoundedJson would read, and if so the
// value of its top-level field `name` (none when it has none), without
// building the rest of the document: for reads that need one field of
// records of hundreds of kilobytes.
template <class Json = nlohmann::ordered_json>
bool readTopLevelField(std::string_view text, std::string_view name, std::optional<Json>& value,
                       std::size_t maxDepth = kMaxJsonDepth) {
    detail::TopLevelFieldSax<Json> sax(name, maxDepth);
    const bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json,
                                    /*strict=*/true, /*ignore_comments=*/false);
    if (!ok || !sax.rootIsObject()) return false;
    value = std::move(sax.value());
    return true;
}

// The same reading for callers that handle bad text as an exception: malformed
// text throws nlohmann's own parse_error, as `Json::parse` does, and a document
// nested deeper than `maxDepth` throws a parse_error that says so.
template <class Json = nlohmann::ordered_json>
Json parseBoundedJsonOrThrow(std::string_view text, std::size_t maxDepth = kMaxJsonDepth) {
    Json result;
    detail::BoundedJsonSax<Json> sax(result, maxDepth, /*allowExceptions=*/true);
    const bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json,
                                    /*strict=*/true, /*ignore_comments=*/false);
    if (!ok) {
        throw nlohmann::detail::parse_error::create(
            101, 0, "nested deeper than " + std::to_string(maxDepth) + " levels", nullptr);
    }
    return result;
}

} // namespace kds
