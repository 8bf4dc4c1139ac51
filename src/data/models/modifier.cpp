/*
 * Builds Modifier records and converts them to and from JSON, a hash and a text form. Each
 * conversion names the fields itself, so a new field has to be added to every one of them.
 */
#include "data/models/modifier.h"

#include "core/errors.h"
#include "core/utils/hash_combine.h"
#include "data/models/json_field_reader.h"
#include "data/models/json_field_writer.h"
#include "data/models/record_text.h"

namespace kds {

// Only these two are set; the other fields keep the defaults from Fields.
Modifier::Modifier(std::string id, std::string text) {
    _fields.id = std::move(id);
    _fields.text = std::move(text);
}

Modifier::Modifier(Fields fields) : _fields(std::move(fields)) {}

std::size_t Modifier::hash() const {
    std::size_t seed = 0x4D6F64; // "Mod"
    hashCombine(seed, _fields.id);
    hashCombine(seed, _fields.text);
    hashCombine(seed, _fields.textSecondary);
    hashCombine(seed, _fields.quantity);
    hashCombine(seed, _fields.type);
    hashCombine(seed, _fields.inferTypeFromText);
    return seed;
}

std::string Modifier::toString() const {
    RecordText t("Modifier");
    t.field("id", _fields.id);
    t.field("text", _fields.text);
    t.field("textSecondary", _fields.textSecondary);
    t.field("quantity", _fields.quantity);
    // The text form uses the display name, while toJson writes the stored name that fromJson looks
    // up.
    t.field("type", toDisplayString(_fields.type));
    t.field("inferTypeFromText", _fields.inferTypeFromText);
    return t.finish();
}

nlohmann::ordered_json Modifier::toJson() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = _fields.id;
    j["text"] = _fields.text;
    // The key is written even when there is no secondary text.
    j["textSecondary"] = optionalToJson(_fields.textSecondary);
    j["quantity"] = _fields.quantity;
    j["type"] = toJsonName(_fields.type);
    j["inferTypeFromText"] = _fields.inferTypeFromText;
    return j;
}

Modifier Modifier::fromJson(const nlohmann::ordered_json& json) {
    const JsonFieldReader r(json, "Invalid modifier JSON");
    Fields f;
    f.id = r.requiredString("id");
    f.text = r.requiredString("text");
    f.textSecondary = r.optionalString("textSecondary");
    // A modifier stored without a quantity counts as one.
    f.quantity = r.optionalInt("quantity").value_or(1);
    // Without a stored name the type keeps its default.
    if (const auto name = r.enumName("type", false)) {
        const auto type = modifierTypeFromJsonName(*name);
        // Must not return, because the next line dereferences `type`.
        if (!type) r.fail("unknown \"type\" value \"" + *name + "\"");
        f.type = *type;
    }
    f.inferTypeFromText = r.flag("inferTypeFromText", true);
    return Modifier(std::move(f));
}

} // namespace kds
