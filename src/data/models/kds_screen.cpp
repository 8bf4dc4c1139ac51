/*
 * Builds, writes, prints and hashes the record of a display station. Two paths lead in: fromJson
 * reads the camel case form that toJson writes, and fromDiscovery reads a snake case announcement
 * and adds the sender's address and the current time. Both fill a Fields value and move it into
 * the record only after the last key has been read, so a failure leaves no half-built record. The
 * fields are listed by hand in each of these methods, so a new field must be added to them one by
 * one or it is silently dropped.
 */
#include "data/models/kds_screen.h"

#include "core/errors.h"
#include "core/utils/hash_combine.h"
#include "data/models/json_field_reader.h"
#include "data/models/json_field_writer.h"
#include "data/models/record_text.h"

namespace kds {
namespace {

// Keeps the order and any duplicates of the list. An absent key gives an empty list, but a null
// element inside the list fails the read.
std::vector<std::string> readCapabilities(const JsonFieldReader& r, std::string_view key) {
    std::vector<std::string> out;
    const auto* v = r.find(key);
    if (!v) return out;
    if (!v->is_array()) r.fail("\"" + std::string(key) + "\" must be a list of text");
    for (const auto& element : *v) {
        if (!element.is_string()) r.fail("\"" + std::string(key) + "\" must hold only text");
        out.push_back(element.get<std::string>());
    }
    return out;
}

// Announcements are written by programs, not people: a port must be a JSON
// integer, never a text or a fraction.
std::optional<std::int64_t> strictInt(const JsonFieldReader& r, std::string_view key) {
    const auto* v = r.find(key);
    if (!v) return std::nullopt;
    // Looks at how the number was stored, not at its value: 9100 passes, while 9100.0 is held as a
    // floating-point number and fails.
    if (!v->is_number_integer()) r.fail("\"" + std::string(key) + "\" must be an integer");
    // No fraction can reach this point, so the only failure left is an unsigned value above the
    // int64 maximum.
    const auto n = truncateJsonNumber(*v);
    if (!n) r.fail("\"" + std::string(key) + "\" is out of range");
    return n;
}

// Unlike JsonFieldReader::flag, a value of the wrong type does not throw: 1 or the text "true"
// simply counts as false, so an odd flag does not cost the whole announcement.
bool isTrue(const nlohmann::ordered_json& payload, const char* key) {
    const auto it = payload.find(key);
    return it != payload.end() && it->is_boolean() && it->get<bool>();
}

// Two values "a" and "b" give "[a, b]", and an empty list gives "[]". Values are not quoted or
// escaped, so the result is for reading, not for parsing back.
std::string listText(const std::vector<std::string>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) text += ", ";
        text += values[i];
    }
    return text + "]";
}

} // namespace

// The remaining fields keep the defaults declared in Fields: online, comm port 34444, no last-seen
// time and all three feature flags off.
KDSScreen::KDSScreen(std::string deviceId, std::string stationName, std::string ipAddress, std::int64_t port) {
    _fields.deviceId = std::move(deviceId);
    _fields.stationName = std::move(stationName);
    _fields.ipAddress = std::move(ipAddress);
    _fields.port = port;
}

KDSScreen::KDSScreen(Fields fields) : _fields(std::move(fields)) {}

// Equal records must hash alike, so only fields that take part in operator== may be mixed in here.
std::size_t KDSScreen::hash() const {
    std::size_t seed = 0x4B4453; // "KDS"
    hashCombine(seed, _fields.deviceId);
    hashCombine(seed, _fields.stationName);
    hashCombine(seed, _fields.ipAddress);
    hashCombine(seed, _fields.port);
    hashCombine(seed, _fields.commPort);
    hashCombine(seed, _fields.isOnline);
    hashCombine(seed, _fields.lastSeen);
    hashCombine(seed, _fields.capabilities);
    hashCombine(seed, _fields.prepExpoEnabled);
    hashCombine(seed, _fields.sendToNextEnabled);
    hashCombine(seed, _fields.multiClearEnabled);
    hashCombine(seed, _fields.prepExpoTargetDeviceId);
    hashCombine(seed, _fields.sendToNextTargetDeviceId);
    hashCombine(seed, _fields.commMode);
    hashCombine(seed, _fields.targetDeviceId);
    return seed;
}

std::string KDSScreen::toString() const {
    RecordText t("KDSScreen");
    t.field("deviceId", _fields.deviceId);
    t.field("stationName", _fields.stationName);
    t.field("ipAddress", _fields.ipAddress);
    t.field("port", _fields.port);
    t.field("commPort", _fields.commPort);
    t.field("isOnline", _fields.isOnline);
    t.field("lastSeen", _fields.lastSeen);
    t.field("capabilities", listText(_fields.capabilities));
    t.field("prepExpoEnabled", _fields.prepExpoEnabled);
    t.field("sendToNextEnabled", _fields.sendToNextEnabled);
    t.field("multiClearEnabled", _fields.multiClearEnabled);
    t.field("prepExpoTargetDeviceId", _fields.prepExpoTargetDeviceId);
    t.field("sendToNextTargetDeviceId", _fields.sendToNextTargetDeviceId);
    t.field("commMode", _fields.commMode);
    t.field("targetDeviceId", _fields.targetDeviceId);
    return t.finish();
}

nlohmann::ordered_json KDSScreen::toJson() const {
    // ordered_json keeps keys in insertion order, so the sequence of these assignments is the key
    // order of the output.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["deviceId"] = _fields.deviceId;
    j["stationName"] = _fields.stationName;
    j["ipAddress"] = _fields.ipAddress;
    j["port"] = _fields.port;
    j["commPort"] = _fields.commPort;
    j["isOnline"] = _fields.isOnline;
    j["lastSeen"] = optionalToJson(_fields.lastSeen);
    j["capabilities"] = _fields.capabilities;
    j["prepExpoEnabled"] = _fields.prepExpoEnabled;
    j["sendToNextEnabled"] = _fields.sendToNextEnabled;
    j["multiClearEnabled"] = _fields.multiClearEnabled;
    j["prepExpoTargetDeviceId"] = optionalToJson(_fields.prepExpoTargetDeviceId);
    j["sendToNextTargetDeviceId"] = optionalToJson(_fields.sendToNextTargetDeviceId);
    j["commMode"] = optionalToJson(_fields.commMode);
    j["targetDeviceId"] = optionalToJson(_fields.targetDeviceId);
    return j;
}

KDSScreen KDSScreen::fromJson(const nlohmann::ordered_json& json) {
    const JsonFieldReader r(json, "Invalid KDSScreen JSON");
    Fields f;
    f.deviceId = r.requiredString("deviceId");
    f.stationName = r.requiredString("stationName");
    f.ipAddress = r.requiredString("ipAddress");
    f.port = r.requiredInt("port");
    // The default replaces only an absent or null key; a stored 0 is kept as it is.
    f.commPort = r.optionalInt("commPort").value_or(kDefaultScreenCommPort);
    f.isOnline = r.flag("isOnline", true);
    f.lastSeen = r.optionalDate("lastSeen");
    f.capabilities = readCapabilities(r, "capabilities");
    f.prepExpoEnabled = r.flag("prepExpoEnabled", false);
    f.sendToNextEnabled = r.flag("sendToNextEnabled", false);
    f.multiClearEnabled = r.flag("multiClearEnabled", false);
    f.prepExpoTargetDeviceId = r.optionalString("prepExpoTargetDeviceId");
    f.sendToNextTargetDeviceId = r.optionalString("sendToNextTargetDeviceId");
    f.commMode = r.optionalString("commMode");
    f.targetDeviceId = r.optionalString("targetDeviceId");
    return KDSScreen(std::move(f));
}

KDSScreen KDSScreen::fromDiscovery(const nlohmann::ordered_json& payload, const std::string& ipAddress,
                                   const KdsDateTime& now) {
    const JsonFieldReader r(payload, "Invalid discovery payload");
    Fields f;
    // The placeholders stand in for absent or null keys only, so an empty text is kept. All
    // announcements without an id share the deviceId "UNKNOWN" and therefore count as the same
    // station wherever deviceId alone is compared.
    f.deviceId = r.optionalString("device_id").value_or("UNKNOWN");
    f.stationName = r.optionalString("station_name").value_or("Unknown");
    f.ipAddress = ipAddress;
    auto port = strictInt(r, "tcp_port");
    // Falls back only when "tcp_port" is absent or null; a malformed "tcp_port" has already thrown
    // above. With "tcp_port" null and "port" 9200 the result is 9200, and with neither key it is
    // 9100.
    if (!port) port = strictInt(r, "port");
    f.port = port.value_or(kDefaultScreenPrintPort);
    f.commPort = strictInt(r, "comm_port").value_or(kDefaultScreenCommPort);
    // Neither value comes from the payload: the announcement itself is taken as the sign that the
    // station is online, as of now.
    f.isOnline = true;
    f.lastSeen = now;
    f.capabilities = readCapabilities(r, "capabilities");
    f.prepExpoEnabled = isTrue(payload, "prep_expo_enabled");
    f.sendToNextEnabled = isTrue(payload, "send_to_next_enabled");
    f.multiClearEnabled = isTrue(payload, "multi_clear_enabled");
    f.prepExpoTargetDeviceId = r.optionalString("prep_expo_target_device");
    f.sendToNextTargetDeviceId = r.optionalString("send_to_next_target_device");
    f.commMode = r.optionalString("comm_mode");
    f.targetDeviceId = r.optionalString("target_device");
    return KDSScreen(std::move(f));
}

} // namespace kds
