/*
 * Translates the enumerations to and from their stored names and gives their diagnostic and header
 * texts. Each enumeration has a constant table whose row number is the numeric value of the
 * enumerator. The public functions only choose a table: row indexes it by value, and fromName
 * searches it by name and turns the row number back into a value.
 */
#include "data/models/order_enums.h"

#include <array>
#include <cstddef>

namespace kds {
namespace {

// One row per value, in declaration order: stored name, text form.
struct EnumNames {
    // Written to and matched against stored JSON, so changing a spelling makes existing records
    // with the old one unreadable.
    std::string_view json;
    std::string_view display;
};

// Rows must stay in the order of the enum: pickup has the value 2 and reads row 2. The size is
// written out, so a surplus row does not compile, but a forgotten one does and leaves a blank row
// at the end.
constexpr std::array<EnumNames, 6> kOrderTypeNames{{
    {"unspecified", "OrderType.unspecified"},
    {"dine_in", "OrderType.dineIn"},
    {"pickup", "OrderType.pickup"},
    {"delivery", "OrderType.delivery"},
    {"curbside", "OrderType.curbside"},
    {"drive_thru", "OrderType.driveThru"},
}};

constexpr std::array<EnumNames, 5> kOrderStateNames{{
    {"newOrder", "OrderState.newOrder"},
    {"inProgress", "OrderState.inProgress"},
    {"warning", "OrderState.warning"},
    {"late", "OrderState.late"},
    {"completed", "OrderState.completed"},
}};

constexpr std::array<EnumNames, 3> kCancelStateNames{{
    {"none", "CancelState.none"},
    {"canceled", "CancelState.canceled"},
    {"voided", "CancelState.voided"},
}};

constexpr std::array<EnumNames, 5> kModifierTypeNames{{
    {"normal", "ModifierType.normal"},
    {"addition", "ModifierType.addition"},
    {"removal", "ModifierType.removal"},
    {"warning", "ModifierType.warning"},
    {"alert", "ModifierType.alert"},
}};

constexpr std::array<EnumNames, 2> kLanguageModeNames{{
    {"primary", "LanguageMode.primary"},
    {"secondary", "LanguageMode.secondary"},
}};

// Runs parallel to kOrderTypeNames and needs the same order; driveThru, value 5, reads the last
// entry.
constexpr std::array<std::string_view, 6> kOrderTypeLabels{
    "UNSPECIFIED", "DINE-IN", "PICKUP", "DELIVERY", "CURBSIDE", "DRIVE-THRU"};

// N comes from the table, so the bounds check follows its size. Nothing ties E to the table: a
// call with another enumeration's table would compile.
template <typename E, std::size_t N>
const EnumNames& row(const std::array<EnumNames, N>& table, E value) {
    // A negative value becomes a huge unsigned number, so the single comparison below covers both
    // ends.
    auto index = static_cast<std::size_t>(value);
    // An out-of-range value can only come from a bad cast; show the first row
    // rather than read past the table.
    return index < N ? table[index] : table[0];
}

// E appears only in the return type and cannot be deduced, so callers name it.
template <typename E, std::size_t N>
std::optional<E> fromName(const std::array<EnumNames, N>& table, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        // For example "delivery" matches at i = 3, which is OrderType::delivery.
        if (table[i].json == name) return static_cast<E>(i);
    }
    // The caller decides what an unknown name means; Order::fromJson makes it an error.
    return std::nullopt;
}

} // namespace

// The returned views point at string literals and stay valid for the whole run.
std::string_view toJsonName(OrderType value) { return row(kOrderTypeNames, value).json; }
std::string_view toJsonName(OrderState value) { return row(kOrderStateNames, value).json; }
std::string_view toJsonName(CancelState value) { return row(kCancelStateNames, value).json; }
std::string_view toJsonName(ModifierType value) { return row(kModifierTypeNames, value).json; }
std::string_view toJsonName(LanguageMode value) { return row(kLanguageModeNames, value).json; }

// These need separate names because overloads cannot differ by return type alone.
std::optional<OrderType> orderTypeFromJsonName(std::string_view name) {
    return fromName<OrderType>(kOrderTypeNames, name);
}
std::optional<OrderState> orderStateFromJsonName(std::string_view name) {
    return fromName<OrderState>(kOrderStateNames, name);
}
std::optional<CancelState> cancelStateFromJsonName(std::string_view name) {
    return fromName<CancelState>(kCancelStateNames, name);
}
std::optional<ModifierType> modifierTypeFromJsonName(std::string_view name) {
    return fromName<ModifierType>(kModifierTypeNames, name);
}
std::optional<LanguageMode> languageModeFromJsonName(std::string_view name) {
    return fromName<LanguageMode>(kLanguageModeNames, name);
}

std::string_view toDisplayString(OrderType value) { return row(kOrderTypeNames, value).display; }
std::string_view toDisplayString(OrderState value) { return row(kOrderStateNames, value).display; }
std::string_view toDisplayString(CancelState value) { return row(kCancelStateNames, value).display; }
std::string_view toDisplayString(ModifierType value) { return row(kModifierTypeNames, value).display; }
std::string_view toDisplayString(LanguageMode value) { return row(kLanguageModeNames, value).display; }

// Repeats the bounds check because row only takes EnumNames tables. A value of 7 is past the six
// labels and gives "UNSPECIFIED".
std::string_view orderTypeLabel(OrderType value) {
    auto index = static_cast<std::size_t>(value);
    return index < kOrderTypeLabels.size() ? kOrderTypeLabels[index] : kOrderTypeLabels[0];
}

} // namespace kds
