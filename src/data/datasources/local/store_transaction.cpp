#include "data/datasources/local/store_transaction.h"

#include "core/errors.h"

namespace kds {

nlohmann::ordered_json StoreWrite::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["box"] = box;
    json["key"] = key ? nlohmann::ordered_json(*key) : nlohmann::ordered_json(nullptr);
    json["value"] = value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    if (clear) json["clear"] = true;
    return json;
}

StoreWrite StoreWrite::fromJson(const nlohmann::ordered_json& json) {
    if (!json.is_object()) throw FormatError("Invalid transaction journal: entry is not an object");
    const auto box = json.find("box");
    if (box == json.end() || !box->is_string()) throw FormatError("Invalid transaction journal: missing box");
    StoreWrite write;
    write.box = box->get<std::string>();
    auto optionalText = [&](const char* name) -> std::optional<std::string> {
        const auto it = json.find(name);
        if (it == json.end() || it->is_null()) return std::nullopt;
        if (!it->is_string()) throw FormatError(std::string("Invalid transaction journal: ") + name + " is not text");
        return it->get<std::string>();
    };
    write.key = optionalText("key");
    write.value = optionalText("value");
    const auto clear = json.find("clear");
    write.clear = clear != json.end() && clear->is_boolean() && clear->get<bool>();
    if (!write.clear && !write.key) throw FormatError("Invalid transaction journal: entry without key");
    return write;
}

} // namespace kds
