/*
 * Turns store writes into journal text and parsed journal entries back into writes. The text is
 * built in two passes that share one escape table: the first adds up the exact byte count, the
 * second fills a string of that size through a moving pointer. No write is bounds-checked, so the
 * size functions and the write functions must change together. The result must also equal the
 * compact dump of toJson(), which makes key order, escapes and null handling here a second copy of
 * that form.
 */
#include "data/datasources/local/store_transaction.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/errors.h"

namespace kds {

// Absent keys and values are written as null rather than left out, while "clear" appears only when
// true. The ordered JSON type keeps insertion order, so these assignments fix the order that
// writeEntry has to follow.
nlohmann::ordered_json StoreWrite::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["box"] = box;
    json["key"] = key ? nlohmann::ordered_json(*key) : nlohmann::ordered_json(nullptr);
    json["value"] = value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    if (clear) json["clear"] = true;
    return json;
}

namespace {
// How many bytes escaping adds to each byte, as nlohmann's dump escapes text
// (UTF-8 kept as it is): none, 1 for \" \\ \b \f \n \r \t, 5 for \u00XX.
constexpr std::array<std::uint8_t, 256> kEscapeExtra = [] {
    std::array<std::uint8_t, 256> extra{};
    // Every control byte first gets the long form; the next loop then lowers the five with a short
    // escape from 5 to 1, so the two loops cannot be swapped.
    for (int byte = 0; byte < 0x20; ++byte) extra[static_cast<std::size_t>(byte)] = 5;
    for (const char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) extra[static_cast<unsigned char>(c)] = 1;
    return extra;
}();

// The 2 is for the quotes. A text of the letter a, a quote and byte 0x01 takes 3 + 2 + 1 + 5 = 11
// bytes.
std::size_t jsonStringSize(std::string_view text) {
    std::size_t size = text.size() + 2;
    // Plain char may be signed, so without the cast a UTF-8 byte above 0x7F would become a
    // negative index.
    for (const char c : text) size += kEscapeExtra[static_cast<unsigned char>(c)];
    return size;
}

// Writes the quoted, escaped text at `out` (room for jsonStringSize bytes)
// and returns the end. Written byte by byte into a buffer sized beforehand:
// a record value is large, and appending to a string per byte costs more
// than the escaping.
char* writeJsonString(char* out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    *out++ = '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (!kEscapeExtra[byte]) {
            *out++ = c;
            continue;
        }
        *out++ = '\\';
        // Each byte the table marks with 1 needs its own case here. The default writes six bytes,
        // matching 1 + 5, and its two fixed zeros hold because only bytes below 0x20 reach it;
        // 0x1F ends in "1f".
        switch (byte) {
        case '"': *out++ = '"'; break;
        case '\\': *out++ = '\\'; break;
        case '\b': *out++ = 'b'; break;
        case '\f': *out++ = 'f'; break;
        case '\n': *out++ = 'n'; break;
        case '\r': *out++ = 'r'; break;
        case '\t': *out++ = 't'; break;
        default:
            *out++ = 'u';
            *out++ = '0';
            *out++ = '0';
            *out++ = kHex[byte >> 4];
            *out++ = kHex[byte & 0xF];
        }
    }
    *out++ = '"';
    return out;
}

char* writeText(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

constexpr std::string_view kNull = "null";

std::size_t optionalStringSize(const std::optional<std::string>& text) {
    return text ? jsonStringSize(*text) : kNull.size();
}

char* writeOptionalString(char* out, const std::optional<std::string>& text) {
    return text ? writeJsonString(out, *text) : writeText(out, kNull);
}
} // namespace

namespace {
constexpr std::string_view kBox = "{\"box\":";
constexpr std::string_view kKey = ",\"key\":";
constexpr std::string_view kValue = ",\"value\":";
constexpr std::string_view kClear = ",\"clear\":true";

// The final 1 is the closing brace; the opening one is part of kBox. A clear of box "a" takes 7 +
// 3 + 7 + 4 + 9 + 4 + 13 + 1 = 48 bytes.
std::size_t entrySize(const StoreWrite& write) {
    return kBox.size() + jsonStringSize(write.box) + kKey.size() + optionalStringSize(write.key) + kValue.size() +
           optionalStringSize(write.value) + (write.clear ? kClear.size() : 0) + 1;
}

char* writeEntry(char* out, const StoreWrite& write) {
    out = writeText(out, kBox);
    out = writeJsonString(out, write.box);
    out = writeText(out, kKey);
    out = writeOptionalString(out, write.key);
    out = writeText(out, kValue);
    out = writeOptionalString(out, write.value);
    if (write.clear) out = writeText(out, kClear);
    *out++ = '}';
    return out;
}
} // namespace

std::string StoreWrite::journalEntryText() const {
    // Sized first: a value is large and copying it again to grow the text
    // would cost as much as writing it.
    std::string text(entrySize(*this), '\0');
    writeEntry(text.data(), *this);
    return text;
}

std::string StoreWrite::journalText(const std::vector<StoreWrite>& writes) {
    // Two brackets plus a comma between neighbours: three writes need 2 + 2. The empty case is
    // split off because size() - 1 would wrap around; it yields "[]".
    std::size_t size = 2 + (writes.empty() ? 0 : writes.size() - 1);
    for (const auto& write : writes) size += entrySize(write);
    std::string text(size, '\0');
    char* out = text.data();
    *out++ = '[';
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (i) *out++ = ',';
        out = writeEntry(out, writes[i]);
    }
    *out = ']';
    return text;
}

// Throws FormatError on a malformed entry instead of skipping it. A missing key or value reads the
// same as null, and an entry with a key but no value is a delete.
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
    // A "clear" that is not a boolean counts as false, so such an entry still has to carry a key
    // to pass the check below.
    write.clear = clear != json.end() && clear->is_boolean() && clear->get<bool>();
    if (!write.clear && !write.key) throw FormatError("Invalid transaction journal: entry without key");
    return write;
}

} // namespace kds
