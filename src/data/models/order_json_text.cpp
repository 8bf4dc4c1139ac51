#include "data/models/order_json_text.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace kds {

namespace {

// Writes JSON as nlohmann's dump() without indent does: no spaces, strings
// with only '"', '\\' and the C0 controls escaped (\b \t \n \f \r, others
// as lower-case \u00xx), every other byte as it is once the text is valid
// UTF-8. A text that is not clears `valid` and the caller starts over.
class JsonTextWriter {
public:
    explicit JsonTextWriter(std::string& out) : _out(out) {}

    bool valid() const { return _valid; }

    // A fixed part of the form (punctuation and keys), written as it is.
    void raw(std::string_view text) { _out.append(text); }

    void string(std::string_view text) {
        _out.push_back('"');
        std::size_t runStart = 0;
        std::size_t i = 0;
        const std::size_t size = text.size();
        while (i < size) {
            // Eight plain bytes (ASCII from the space up, no '"' or '\\') at a time.
            while (size - i >= 8 && _eightPlain(text.data() + i)) i += 8;
            if (i >= size) break;
            const auto byte = static_cast<unsigned char>(text[i]);
            if (byte >= 0x80) {
                const std::size_t length = _utf8SequenceLength(text, i);
                if (length == 0) {
                    _valid = false;
                    return;
                }
                i += length;
                continue;
            }
            if (byte >= 0x20 && byte != '"' && byte != '\\') {
                ++i;
                continue;
            }
            _out.append(text.substr(runStart, i - runStart));
            _escape(byte);
            runStart = ++i;
        }
        _out.append(text.substr(runStart));
        _out.push_back('"');
    }

    void optionalString(const std::optional<std::string>& text) {
        if (text) {
            string(*text);
        } else {
            raw("null");
        }
    }

    // An order's items mostly share their times (all received with the
    // ticket): the text of the last date written is kept for the next.
    void date(const KdsDateTime& value) {
        if (!_lastDate || !(*_lastDate == value)) {
            _lastDateText = value.toIsoString();
            _lastDate = value;
        }
        string(_lastDateText);
    }

    void date(const std::optional<KdsDateTime>& value) {
        if (value) {
            date(*value);
        } else {
            raw("null");
        }
    }

    void integer(std::int64_t value) {
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        _out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
    }

    void integer(const std::optional<std::int64_t>& value) {
        if (value) {
            integer(*value);
        } else {
            raw("null");
        }
    }

    void boolean(bool value) { raw(value ? "true" : "false"); }

private:
    // Whether none of the eight bytes at `at` is at or above 0x80, below
    // 0x20, '"' or '\\' (the per-byte tests of `string`, on a word).
    static bool _eightPlain(const char* at) {
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
        const auto hasZeroByte = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
        if ((word & kHigh) != 0) return false;
        // No byte has its top bit, so a byte below 0x20 borrows into it.
        // Then no byte equal to 0x22 ('"') or 0x5C (backslash).
        if (((word - kOnes * 0x20) & kHigh) != 0) return false;
        return !hasZeroByte(word ^ 0x2222222222222222ULL) && !hasZeroByte(word ^ 0x5C5C5C5C5C5C5C5CULL);
    }

    void _escape(unsigned char byte) {
        switch (byte) {
        case '\b': raw("\\b"); return;
        case '\t': raw("\\t"); return;
        case '\n': raw("\\n"); return;
        case '\f': raw("\\f"); return;
        case '\r': raw("\\r"); return;
        case '"': raw("\\\""); return;
        case '\\': raw("\\\\"); return;
        default: break;
        }
        static constexpr char kHex[] = "0123456789abcdef";
        const char escaped[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0x0F]};
        _out.append(escaped, sizeof escaped);
    }

    // The length of the strict UTF-8 sequence at `pos` (shortest forms only,
    // no surrogates, nothing above U+10FFFF), or 0 when there is none.
    static std::size_t _utf8SequenceLength(std::string_view text, std::size_t pos) {
        const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
        const unsigned char lead = at(pos);
        std::size_t count = 0;
        unsigned char secondMin = 0x80;
        unsigned char secondMax = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            count = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            count = 3;
            if (lead == 0xE0) secondMin = 0xA0;
            if (lead == 0xED) secondMax = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            count = 4;
            if (lead == 0xF0) secondMin = 0x90;
            if (lead == 0xF4) secondMax = 0x8F;
        } else {
            return 0;
        }
        if (text.size() - pos < count) return 0;
        for (std::size_t i = 1; i < count; ++i) {
            const unsigned char b = at(pos + i);
            if (b < (i == 1 ? secondMin : 0x80) || b > (i == 1 ? secondMax : 0xBF)) return 0;
        }
        return count;
    }

    std::string& _out;
    bool _valid = true;
    std::optional<KdsDateTime> _lastDate;
    std::string _lastDateText;
};

void writeModifiers(JsonTextWriter& w, const std::vector<Modifier>& list) {
    w.raw("[");
    bool first = true;
    for (const Modifier& modifier : list) {
        const Modifier::Fields& f = modifier.fields();
        w.raw(first ? "{\"id\":" : ",{\"id\":");
        first = false;
        w.string(f.id);
        w.raw(",\"text\":");
        w.string(f.text);
        w.raw(",\"textSecondary\":");
        w.optionalString(f.textSecondary);
        w.raw(",\"quantity\":");
        w.integer(f.quantity);
        w.raw(",\"type\":");
        w.string(toJsonName(f.type));
        w.raw(",\"inferTypeFromText\":");
        w.boolean(f.inferTypeFromText);
        w.raw("}");
    }
    w.raw("]");
}

void writeItem(JsonTextWriter& w, const OrderItem& item) {
    const OrderItem::Fields& f = item.fields();
    w.raw("{\"id\":");
    w.string(f.id);
    w.raw(",\"name\":");
    w.string(f.name);
    w.raw(",\"nameSecondary\":");
    w.optionalString(f.nameSecondary);
    w.raw(",\"kds_color\":");
    w.optionalString(f.kdsColor);
    w.raw(",\"kitchen_remark\":");
    w.optionalString(f.kitchenRemark);
    w.raw(",\"quantity\":");
    w.integer(f.quantity);
    w.raw(",\"remainingQuantity\":");
    w.integer(f.remainingQuantity);
    w.raw(",\"modifiers\":");
    writeModifiers(w, f.modifiers);
    w.raw(",\"notes\":");
    writeModifiers(w, f.notes);
    w.raw(",\"station\":");
    w.optionalString(f.station);
    w.raw(",\"category\":");
    w.optionalString(f.category);
    w.raw(",\"combo_parent_id\":");
    w.optionalString(f.comboParentId);
    w.raw(",\"combo_parent_name\":");
    w.optionalString(f.comboParentName);
    w.raw(",\"sync_line_id\":");
    w.optionalString(f.syncLineId);
    w.raw(",\"is_takeout\":");
    w.boolean(f.isTakeout);
    w.raw(",\"isVoided\":");
    w.boolean(f.isVoided);
    w.raw(",\"isCompleted\":");
    w.boolean(f.isCompleted);
    w.raw(",\"receivedAt\":");
    w.date(f.receivedAt);
    w.raw(",\"completedBy\":");
    w.optionalString(f.completedBy);
    w.raw(",\"completedAt\":");
    w.date(f.completedAt);
    w.raw(",\"forwardedQuantities\":{");
    bool first = true;
    for (const auto& [station, quantity] : f.forwardedQuantities) {
        if (!first) w.raw(",");
        first = false;
        w.string(station);
        w.raw(":");
        w.integer(quantity);
    }
    w.raw("}}");
}

std::size_t sizeHint(const Order::Fields& f) {
    std::size_t hint = 1024 + 640 * f.items.size();
    for (const auto* text : {&f.printedImageBase64, &f.printedText, &f.notes}) {
        if (*text) hint += (*text)->size();
    }
    return hint;
}

} // namespace

namespace {
std::string encodeOrder(const Order& order) {
    const Order::Fields& f = order.fields();
    std::string out;
    out.reserve(sizeHint(f));
    JsonTextWriter w(out);
    w.raw("{\"id\":");
    w.string(f.id);
    w.raw(",\"posOrderId\":");
    w.optionalString(f.posOrderId);
    w.raw(",\"orderNumber\":");
    w.string(f.orderNumber);
    w.raw(",\"type\":");
    w.string(toJsonName(f.type));
    w.raw(",\"items\":[");
    bool first = true;
    for (const OrderItem& item : f.items) {
        if (!first) w.raw(",");
        first = false;
        writeItem(w, item);
    }
    w.raw("],\"createdAt\":");
    w.date(f.createdAt);
    w.raw(",\"startedAt\":");
    w.date(f.startedAt);
    w.raw(",\"completedAt\":");
    w.date(f.completedAt);
    w.raw(",\"isAddOn\":");
    w.boolean(f.isAddOn);
    w.raw(",\"addOnSequence\":");
    w.integer(f.addOnSequence);
    w.raw(",\"parentOrderId\":");
    w.optionalString(f.parentOrderId);
    w.raw(",\"tableNumber\":");
    w.optionalString(f.tableNumber);
    w.raw(",\"customerName\":");
    w.optionalString(f.customerName);
    w.raw(",\"serverName\":");
    w.optionalString(f.serverName);
    w.raw(",\"guestCount\":");
    w.integer(f.guestCount);
    w.raw(",\"isPriority\":");
    w.boolean(f.isPriority);
    w.raw(",\"isRush\":");
    w.boolean(f.isRush);
    w.raw(",\"cancelState\":");
    w.string(toJsonName(f.cancelState));
    w.raw(",\"notes\":");
    w.optionalString(f.notes);
    w.raw(",\"isReprint\":");
    w.boolean(f.isReprint);
    w.raw(",\"orderSource\":");
    w.optionalString(f.orderSource);
    w.raw(",\"serviceMode\":");
    w.optionalString(f.serviceMode);
    w.raw(",\"sourceDeviceId\":");
    w.optionalString(f.sourceDeviceId);
    w.raw(",\"printedImageBase64\":");
    w.optionalString(f.printedImageBase64);
    w.raw(",\"printedText\":");
    w.optionalString(f.printedText);
    w.raw(",\"printedTypeLabel\":");
    w.optionalString(f.printedTypeLabel);
    w.raw("}");
    // The slow form fails with dump()'s own error for text that is not UTF-8.
    if (!w.valid()) return order.toJson().dump();
    return out;
}
} // namespace

std::string orderJsonText(const Order& order) {
    // Records never change, and the kept order holds its record: one that
    // shares it has this very text.
    thread_local std::optional<std::pair<Order, std::string>> last;
    if (last && last->first.sharesFieldsWith(order)) return last->second;
    std::string text = encodeOrder(order);
    last.emplace(order, text);
    return text;
}

} // namespace kds
