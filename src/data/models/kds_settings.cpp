/*
 * Converts a KDSSettings record to and from JSON, hashes it and renders it as text. One function
 * walks the fields and hands each to a visitor, and the visitor picks its behaviour from the
 * field's C++ type at compile time. Reading fills a Fields object that already holds the defaults,
 * so a skipped key needs no further work, and the record is built only after the walk ends. The
 * tolerant read uses the same reader but catches failures one field at a time.
 */
#include "data/models/kds_settings.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <random>
#include <string_view>
#include <type_traits>

#include "core/errors.h"

namespace kds {
namespace {

using Json = nlohmann::ordered_json;

// The one list of fields in declaration order, with the field name and the
// JSON key. Writing, reading, hashing and the text form all walk it, so they
// cannot disagree on order or keys.
template <class F, class Visitor>
void visitFields(F& f, Visitor&& v) {
    // The visitor receives the name for the text form, the stored key and a reference to the
    // field. The reference is const when F is const, so reading needs a mutable Fields while
    // writing, hashing and printing run on a const one.
    v("deviceId", "deviceId", f.deviceId);
    v("stationName", "stationName", f.stationName);
    v("stationType", "stationType", f.stationType);
    // The only field whose stored key differs from its name. Changing the key would make settings
    // already stored fall back to the default, because unknown keys are ignored.
    v("displayMode", "boardDisplayMode", f.displayMode);
    v("tileArrangement", "tileArrangement", f.tileArrangement);
    v("displaySize", "displaySize", f.displaySize);
    v("isDarkMode", "isDarkMode", f.isDarkMode);
    v("useItemColors", "useItemColors", f.useItemColors);
    v("showBumpButton", "showBumpButton", f.showBumpButton);
    v("autoHideCompleted", "autoHideCompleted", f.autoHideCompleted);
    v("autoHideDelaySeconds", "autoHideDelaySeconds", f.autoHideDelaySeconds);
    v("mergeAddOnsIntoExisting", "mergeAddOnsIntoExisting", f.mergeAddOnsIntoExisting);
    v("laneSplitRatio", "laneSplitRatio", f.laneSplitRatio);
    v("autoRemoveCompletedTickets", "autoRemoveCompletedTickets", f.autoRemoveCompletedTickets);
    v("keepCompletedTicketsLiveTiming", "keepCompletedTicketsLiveTiming", f.keepCompletedTicketsLiveTiming);
    v("autoScrollOnOrderUpdates", "autoScrollOnOrderUpdates", f.autoScrollOnOrderUpdates);
    v("prioritizeRecalledOrders", "prioritizeRecalledOrders", f.prioritizeRecalledOrders);
    v("showAllItemNotesBlock", "showAllItemNotesBlock", f.showAllItemNotesBlock);
    v("languageMode", "languageMode", f.languageMode);
    v("appLanguage", "appLanguage", f.appLanguage);
    v("firstLanguage", "firstLanguage", f.firstLanguage);
    v("secondLanguage", "secondLanguage", f.secondLanguage);
    v("screenMode", "screenMode", f.screenMode);
    v("customerReadyMinutes", "customerReadyMinutes", f.customerReadyMinutes);
    v("customerWaitingMinutes", "customerWaitingMinutes", f.customerWaitingMinutes);
    v("inProgressThresholdMinutes", "inProgressThresholdMinutes", f.inProgressThresholdMinutes);
    v("warningThresholdMinutes", "warningThresholdMinutes", f.warningThresholdMinutes);
    v("lateThresholdMinutes", "lateThresholdMinutes", f.lateThresholdMinutes);
    v("posHost", "posHost", f.posHost);
    v("listenPort", "listenPort", f.listenPort);
    v("commPort", "commPort", f.commPort);
    v("backendBaseUrl", "backendBaseUrl", f.backendBaseUrl);
    v("updateDeviceToken", "updateDeviceToken", f.updateDeviceToken);
    v("soundEnabled", "soundEnabled", f.soundEnabled);
    v("volume", "volume", f.volume);
    v("newOrderSoundEnabled", "newOrderSoundEnabled", f.newOrderSoundEnabled);
    v("warningLateSoundEnabled", "warningLateSoundEnabled", f.warningLateSoundEnabled);
    v("bumpSoundEnabled", "bumpSoundEnabled", f.bumpSoundEnabled);
    v("newOrderSound", "newOrderSound", f.newOrderSound);
    v("printerEnabled", "printerEnabled", f.printerEnabled);
    v("printerIsNetwork", "printerIsNetwork", f.printerIsNetwork);
    v("printerIp", "printerIp", f.printerIp);
    v("printerPort", "printerPort", f.printerPort);
    v("printerUsbId", "printerUsbId", f.printerUsbId);
    v("chinesePrintMode", "chinesePrintMode", f.chinesePrintMode);
    v("chineseCodePage", "chineseCodePage", f.chineseCodePage);
    v("autoPrintOnBump", "autoPrintOnBump", f.autoPrintOnBump);
    v("autoPrintOnNewOrder", "autoPrintOnNewOrder", f.autoPrintOnNewOrder);
    v("combineItemPrints", "combineItemPrints", f.combineItemPrints);
    v("printKitchenRemark", "printKitchenRemark", f.printKitchenRemark);
    v("headerTapAction", "headerTapAction", f.headerTapAction);
    v("paperWidth", "paperWidth", f.paperWidth);
    v("cutPaperAfterPrint", "cutPaperAfterPrint", f.cutPaperAfterPrint);
    v("screenCommMode", "screenCommMode", f.screenCommMode);
    v("targetScreenId", "targetScreenId", f.targetScreenId);
    v("prepExpoEnabled", "prepExpoEnabled", f.prepExpoEnabled);
    v("sendToNextEnabled", "sendToNextEnabled", f.sendToNextEnabled);
    v("multiClearEnabled", "multiClearEnabled", f.multiClearEnabled);
    v("prepExpoTargetScreenId", "prepExpoTargetScreenId", f.prepExpoTargetScreenId);
    v("sendToNextTargetScreenId", "sendToNextTargetScreenId", f.sendToNextTargetScreenId);
    v("stationFilters", "stationFilters", f.stationFilters);
    v("orderTypeFilters", "orderTypeFilters", f.orderTypeFilters);
    v("alertKeywords", "alertKeywords", f.alertKeywords);
    v("warningKeywords", "warningKeywords", f.warningKeywords);
}

// Values of each enumeration in declaration order, for reading and for the
// accepted names in a read error.
template <class E>
std::vector<E> allValues() {
    std::vector<E> values;
    for (const auto& entry : settings_enum_detail::Table<E>::entries) values.push_back(entry.value);
    return values;
}
// Taken from kStationTypes, so a station type absent from that list cannot be read back.
// Specializations must stay above readEnum, which uses them.
template <>
std::vector<StationType> allValues<StationType>() {
    return {kStationTypes.begin(), kStationTypes.end()};
}
// Listed by hand: a new language mode must be added here too, or its stored name is rejected on
// reading.
template <>
std::vector<LanguageMode> allValues<LanguageMode>() {
    return {LanguageMode::primary, LanguageMode::secondary};
}

// Enumerations whose unknown stored names read as the default instead of
// failing: a newer layout stored by another version must not block start-up.
template <class E>
constexpr bool kLenientEnum =
    std::is_same_v<E, DisplayMode> || std::is_same_v<E, TileArrangement> || std::is_same_v<E, ScreenMode>;

// Stands in for a non-empty update device token in the text form.
constexpr std::string_view kRedacted = "<redacted>";

std::string describe(const Json& value) {
    // With the replace handler, invalid UTF-8 is substituted. The default handler would throw a
    // JSON library exception here, in the middle of building a FormatError.
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    constexpr std::size_t kMax = 80;
    // The limit applies to the dumped text in bytes, so a 200-byte value ends up as 80 bytes plus
    // "...", 83 in all.
    if (text.size() > kMax) text = text.substr(0, kMax) + "...";
    return text;
}

// Never returns, so callers may use the value right after the check, and readInteger can end on
// this call without a return. A text volume gives: Settings: "volume" must be a number, got
// "loud".
[[noreturn]] void failWrongType(std::string_view key, std::string_view expected, const Json& value) {
    throw FormatError("Settings: \"" + std::string(key) + "\" must be " + std::string(expected) + ", got " +
                      describe(value));
}

std::int64_t readInteger(std::string_view key, const Json& value) {
    // Must come first: the JSON library also answers true to is_number_integer for unsigned
    // values, and reading one above the signed maximum as signed would wrap to a negative number.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            failWrongType(key, "a 64-bit integer", value);
        }
        return static_cast<std::int64_t>(number);
    }
    // Only signed values get here, and those always fit.
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // Truncates toward zero: 10.9 reads as 10 and -2.7 as -2.
        double number = std::trunc(value.get<double>());
        // 2^63 is exactly representable; anything at or beyond it would
        // overflow the conversion.
        constexpr double kLimit = 9223372036854775808.0;
        // The two bounds differ on purpose: -2^63 is the smallest 64-bit integer and is accepted,
        // while 2^63 is one past the largest. Infinity and NaN have no integer value and fail as
        // well.
        if (!std::isfinite(number) || number >= kLimit || number < -kLimit) {
            failWrongType(key, "a 64-bit integer", value);
        }
        return static_cast<std::int64_t>(number);
    }
    failWrongType(key, "a number", value);
}

// Finds the value by comparing the stored text with the JSON name of each candidate. For the
// lenient enumerations anything that matches no name gives `fallback`, including a value that is
// not text, such as 3. For the others both cases throw, and the message lists the accepted names.
template <class E>
E readEnum(std::string_view key, const Json& value, E fallback) {
    const std::vector<E> values = allValues<E>();
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        for (E candidate : values) {
            if (toJsonName(candidate) == text) return candidate;
        }
    }
    if constexpr (kLenientEnum<E>) {
        return fallback;
    } else {
        std::string accepted;
        for (E candidate : values) {
            if (!accepted.empty()) accepted += ", ";
            accepted += "\"" + std::string(toJsonName(candidate)) + "\"";
        }
        throw FormatError("Settings: \"" + std::string(key) + "\" holds " + describe(value) +
                          ", which is none of " + accepted);
    }
}

// Reads one field per call. It expects the field to hold its default on entry, and it keeps only a
// reference to the JSON object, which must outlive it.
struct Reader {
    const Json& json;

    template <class T>
    void operator()(std::string_view, std::string_view key, T& field) const {
        auto it = json.find(key);
        // For these two a null counts as missing, just like an absent key. An empty text is
        // accepted.
        const bool required = key == "deviceId" || key == "stationName";
        if (it == json.end() || it->is_null()) {
            if (required) throw FormatError("Settings: \"" + std::string(key) + "\" is missing");
            return;  // keeps the default
        }
        const Json& value = *it;
        if constexpr (std::is_same_v<T, std::string>) {
            if (!value.is_string()) failWrongType(key, "text", value);
            field = value.get<std::string>();
        } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            // Null never reaches this check, as it returned above. The optional fields default to
            // no value, so a stored null still reads as none.
            if (!value.is_string()) failWrongType(key, "text or null", value);
            field = value.get<std::string>();
        } else if constexpr (std::is_same_v<T, bool>) {
            if (!value.is_boolean()) failWrongType(key, "true or false", value);
            field = value.get<bool>();
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
            field = readInteger(key, value);
        } else if constexpr (std::is_same_v<T, double>) {
            // Whole numbers are accepted too: a stored 1 reads as 1.0.
            if (!value.is_number()) failWrongType(key, "a number", value);
            field = value.get<double>();
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            if (!value.is_array()) failWrongType(key, "a list of text", value);
            // Collected aside and moved in at the end, so a bad element leaves the field
            // untouched. An empty array replaces the default list with an empty one, unlike null,
            // which keeps the default.
            std::vector<std::string> list;
            list.reserve(value.size());
            for (const Json& element : value) {
                if (!element.is_string()) failWrongType(key, "a list of text", value);
                list.push_back(element.get<std::string>());
            }
            field = std::move(list);
        } else {
            // A field of a type with no branch above stops the build here instead of being skipped
            // at run time.
            static_assert(std::is_enum_v<T>);
            // The field still holds its default at this point, so passing it as the fallback makes
            // unknown lenient names read as that default.
            field = readEnum<T>(key, value, field);
        }
    }
};

struct Writer {
    Json& json;

    template <class T>
    void operator()(std::string_view, std::string_view key, const T& field) const {
        // The first access creates the key, and ordered_json keeps insertion order, so the output
        // follows the order of visitFields.
        Json& slot = json[std::string(key)];
        if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            // No value is written as null, so the key is present in every stored object.
            slot = field ? Json(*field) : Json(nullptr);
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            // Makes the slot an array before adding elements. Otherwise an empty list would stay
            // null and read back as the default: cleared alertKeywords would return with their
            // eight default words.
            slot = Json::array();
            for (const std::string& element : field) slot.push_back(element);
        } else if constexpr (std::is_enum_v<T>) {
            slot = std::string(toJsonName(field));
        } else {
            // text, flag, 64-bit integer and double each keep their JSON kind
            slot = field;
        }
    }
};

// Shortest text that reads back as the same double, with ".0" on whole
// numbers ("0.7", "1.0").
std::string realText(double value) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text = error == std::errc{} ? std::string(buffer, end) : std::to_string(value);
    // Whole numbers come out without a point, so 1.0 gives "1" and becomes "1.0". Text with an
    // exponent, such as "1e+22", is left alone, as are infinity and NaN.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// Appends "name: value" pairs to `out`. It remembers whether a pair was already written, so one
// instance must serve the whole walk and start afresh for each record.
struct TextWriter {
    std::string& out;
    bool first = true;

    template <class T>
    void operator()(std::string_view name, std::string_view, const T& field) {
        if (!first) out += ", ";
        first = false;
        out += name;
        out += ": ";
        if constexpr (std::is_same_v<T, std::string>) {
            // The match is on the name passed by visitFields, so both strings must change together
            // or the token would be printed. An empty token stays empty, which shows in a log that
            // none is set.
            if (name == "updateDeviceToken") {
                if (!field.empty()) out += kRedacted;
            } else {
                out += field;
            }
        } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            // No value and the text "null" look the same here, so this form cannot be parsed back.
            out += field ? *field : std::string("null");
        } else if constexpr (std::is_same_v<T, bool>) {
            out += field ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
            out += std::to_string(field);
        } else if constexpr (std::is_same_v<T, double>) {
            out += realText(field);
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            out += "[";
            for (std::size_t i = 0; i < field.size(); ++i) {
                if (i > 0) out += ", ";
                out += field[i];
            }
            out += "]";
        } else {
            static_assert(std::is_enum_v<T>);
            out += toDisplayString(field);
        }
    }
};

// Mixes a value into the running seed. The shifted seed takes part, so order matters: swapping
// firstLanguage and secondLanguage generally changes the result.
void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

struct Hasher {
    std::size_t& seed;

    template <class T>
    void operator()(std::string_view, std::string_view, const T& field) const {
        if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            // The length goes in first to mark where a list ends. Without it, stationFilters {"a"}
            // with empty orderTypeFilters would hash the same as the reverse.
            combine(seed, field.size());
            for (const std::string& element : field) combine(seed, std::hash<std::string>{}(element));
        } else if constexpr (std::is_enum_v<T>) {
            combine(seed, static_cast<std::size_t>(field));
        } else {
            combine(seed, std::hash<T>{}(field));
        }
    }
};

} // namespace

std::string KDSSettings::newDeviceId() {
    // The first group of a version-4 UUID is 32 random bits, so drawing them
    // directly gives the same ids as formatting a whole UUID.
    std::random_device source;
    // With no arguments the distribution covers the full range of 32-bit values.
    std::uniform_int_distribution<std::uint32_t> bits;
    char text[16];
    // Pads with zeros to eight digits, so 0x1A2B gives "KDS-00001A2B". That is 12 characters plus
    // the terminator, within the 16-byte buffer.
    std::snprintf(text, sizeof text, "KDS-%08X", static_cast<unsigned>(bits(source)));
    return text;
}

// Draws a new id on each call, so two default records normally do not compare equal. Keep the
// result if the id has to stay the same.
KDSSettings KDSSettings::defaults() {
    Fields fields;
    fields.deviceId = newDeviceId();
    return KDSSettings(std::move(fields));
}

KDSSettings KDSSettings::fromJson(const nlohmann::ordered_json& json) {
    if (!json.is_object()) throw FormatError("Settings: stored settings are not an object, got " + describe(json));
    Fields fields;
    visitFields(fields, Reader{json});
    return KDSSettings(std::move(fields));
}

// With deviceId "A", stationName "Bar" and volume "loud", the record keeps both texts, volume
// stays 0.7 and `fellBack` gains "volume". A missing deviceId leaves that field empty, since
// Fields has no default for it. Keys are appended and earlier entries in `fellBack` are not
// cleared.
KDSSettings KDSSettings::fromJsonKeepingReadable(const nlohmann::ordered_json& json,
                                                 std::vector<std::string>& fellBack) {
    if (!json.is_object()) throw FormatError("Settings: stored settings are not an object, got " + describe(json));
    Fields fields;
    const Reader reader{json};
    // Each field is read on its own; one that does not read keeps its default.
    visitFields(fields, [&](std::string_view name, std::string_view key, auto& field) {
        // Copied before the read, so the default can be put back whatever state a failed read
        // leaves the field in.
        auto kept = field;
        try {
            // Only FormatError counts as an unreadable field; any other exception, such as running
            // out of memory, ends the whole read.
            reader(name, key, field);
        } catch (const FormatError&) {
            field = std::move(kept);
            fellBack.emplace_back(key);
        }
    });
    return KDSSettings(std::move(fields));
}

nlohmann::ordered_json KDSSettings::toJson() const {
    Json json = Json::object();
    visitFields(_fields, Writer{json});
    return json;
}

// `change` works on a copy, so this record stays as it was even if the callback throws. The values
// it sets are not checked.
KDSSettings KDSSettings::copyWith(const std::function<void(Fields&)>& change) const {
    Fields fields = _fields;
    // Calling an empty std::function would throw, so without a callback the result is a plain
    // copy.
    if (change) change(fields);
    return KDSSettings(std::move(fields));
}

// Covers the fields that visitFields lists, so a field added there is hashed too. Standard library
// hashes are only guaranteed to be stable within one program run, so the result should not be
// stored.
std::size_t KDSSettings::hash() const {
    std::size_t seed = std::hash<std::string_view>{}("KDSSettings");
    visitFields(_fields, Hasher{seed});
    return seed;
}

std::string KDSSettings::toString() const {
    std::string out = "KDSSettings(";
    TextWriter writer{out};
    visitFields(_fields, writer);
    out += ")";
    return out;
}

// Goes through toString, so streaming a record redacts the token as well.
std::ostream& operator<<(std::ostream& out, const KDSSettings& settings) { return out << settings.toString(); }

} // namespace kds
