#pragma once
// A modifier or note of an order line: an immutable value.
//
// JSON form (keys in this order, every key always written, absent as null):
//   "id", "text", "textSecondary", "quantity", "type", "inferTypeFromText"
// Reading: "id"/"text" required strings; "quantity" a number truncated toward
// zero (missing or null: 1); "type" one of the ModifierType JSON names
// (missing or null: normal); "inferTypeFromText" a flag (missing or null: true).
//
// Changes go through copyWith, which hands a copy of the fields to an edit
// function: m.copyWith([](Modifier::Fields& f) { f.textSecondary.reset(); }).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "data/models/order_enums.h"

namespace kds {

class Modifier {
public:
    // Field order is declaration order; designated initialisers work:
    // Modifier(Modifier::Fields{.id = "m1", .text = "No onions"}).
    struct Fields {
        std::string id;
        std::string text;
        std::optional<std::string> textSecondary;
        std::int64_t quantity = 1;
        ModifierType type = ModifierType::normal;
        bool inferTypeFromText = true;

        bool operator==(const Fields&) const = default;
    };

    Modifier(std::string id, std::string text);
    explicit Modifier(Fields fields);

    const std::string& id() const { return _fields.id; }
    const std::string& text() const { return _fields.text; }
    const std::optional<std::string>& textSecondary() const { return _fields.textSecondary; }
    std::int64_t quantity() const { return _fields.quantity; }
    ModifierType type() const { return _fields.type; }
    bool inferTypeFromText() const { return _fields.inferTypeFromText; }
    const Fields& fields() const { return _fields; }

    template <typename Edit>
    Modifier copyWith(Edit&& edit) const {
        Fields next = _fields;
        edit(next);
        return Modifier(std::move(next));
    }

    bool operator==(const Modifier&) const = default;
    std::size_t hash() const;
    // "Modifier(id: m1, text: No onions, textSecondary: null, ...)"
    std::string toString() const;

    nlohmann::ordered_json toJson() const;
    // Throws FormatError ("Invalid modifier JSON: ...").
    static Modifier fromJson(const nlohmann::ordered_json& json);

    // The text in the chosen language; falls back to the other one, then to
    // "(Unnamed Modifier)".
    std::string displayText(LanguageMode mode) const;
    // The declared type, or the type inferred from the primary text.
    ModifierType displayType() const;

private:
    Fields _fields;
};

} // namespace kds

template <>
struct std::hash<kds::Modifier> {
    std::size_t operator()(const kds::Modifier& value) const noexcept { return value.hash(); }
};
