#pragma once
// The small enumerations carried by orders, items and modifiers.
//
// toJsonName gives the stored spelling (snake case where stored), the
// xFromJsonName functions match it exactly (case-sensitive) and return none for
// anything else. toDisplayString gives the diagnostic text form
// "EnumName.valueName" used by the records' toString.
// OrderState is never stored; its "JSON name" is the value name, for logs only.
#include <optional>
#include <string_view>

namespace kds {

enum class OrderType { unspecified, dineIn, pickup, delivery, curbside, driveThru };
enum class OrderState { newOrder, inProgress, warning, late, completed };
enum class CancelState { none, canceled, voided };
enum class ModifierType { normal, addition, removal, warning, alert };
enum class LanguageMode { primary, secondary };

std::string_view toJsonName(OrderType value);
std::string_view toJsonName(OrderState value);
std::string_view toJsonName(CancelState value);
std::string_view toJsonName(ModifierType value);
std::string_view toJsonName(LanguageMode value);

std::optional<OrderType> orderTypeFromJsonName(std::string_view name);
std::optional<OrderState> orderStateFromJsonName(std::string_view name);
std::optional<CancelState> cancelStateFromJsonName(std::string_view name);
std::optional<ModifierType> modifierTypeFromJsonName(std::string_view name);
std::optional<LanguageMode> languageModeFromJsonName(std::string_view name);

// "OrderType.dineIn", "CancelState.none", "ModifierType.alert", ...
std::string_view toDisplayString(OrderType value);
std::string_view toDisplayString(OrderState value);
std::string_view toDisplayString(CancelState value);
std::string_view toDisplayString(ModifierType value);
std::string_view toDisplayString(LanguageMode value);

// Header label of an order type: "UNSPECIFIED", "DINE-IN", "PICKUP",
// "DELIVERY", "CURBSIDE", "DRIVE-THRU".
std::string_view orderTypeLabel(OrderType value);

} // namespace kds
