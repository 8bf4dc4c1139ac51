#pragma once
// Enumerations owned by the settings record, with their stored (JSON) names
// and text forms. The text form of a value is the enumeration's name, a point
// and the value's name ("DisplayMode.classic").
//
// Stored names:
//   DisplayMode        classic "classic", tiled "tiled", split "split"
//   TileArrangement    inRows "in_rows", fillGaps "fill_gaps"
//   KdsDisplaySize     auto "auto", standard "standard", large "large",
//                      extraLarge "extra_large"
//   KdsLaneSplitRatio  dineInLarge "dine_in_large", even "even",
//                      otherLarge "other_large"
//   ScreenMode         kitchen "kitchen", customer "customer"
//   ScreenCommMode     disabled "disabled", prepExpo "prep_expo",
//                      sendToNext "send_to_next", multiClear "multi_clear"
//   HeaderTapAction    none "none", printAll "print_all",
//                      printRemaining "print_remaining"
//   ChinesePrintMode   kanji "kanji", codePage "code_page", raster "raster"
//
// `auto` is a C++ keyword, so that display size is spelled
// `KdsDisplaySize::automatic` in code; its stored name and text form still say
// "auto".
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kds {

// Board layout: one lane of cards, one lane of tiles, or DINE-IN over the rest.
enum class DisplayMode { classic, tiled, split };
// How tiles fill the board in the tiled layout.
enum class TileArrangement { inRows, fillGaps };
// Size class of the side rail and the settings screen.
enum class KdsDisplaySize { automatic, standard, large, extraLarge };
// DINE-IN lane share of the height in the split layout: 6, 5 or 4 tenths.
enum class KdsLaneSplitRatio { dineInLarge, even, otherLarge };
// Kitchen layout or customer display.
enum class ScreenMode { kitchen, customer };
// The former single forwarding mode; always disabled after a load.
enum class ScreenCommMode { disabled, prepExpo, sendToNext, multiClear };
// What tapping a card's header prints besides closing the order.
enum class HeaderTapAction { none, printAll, printRemaining };
// How the paper printer prints Chinese text.
enum class ChinesePrintMode { kanji, codePage, raster };

namespace settings_enum_detail {

template <class E>
struct Entry {
    E value;
    std::string_view jsonName;
    std::string_view valueName;
};

template <class E, std::size_t N>
constexpr const Entry<E>& find(const std::array<Entry<E>, N>& table, E value) {
    for (const Entry<E>& entry : table) {
        if (entry.value == value) return entry;
    }
    return table[0];
}

template <class E, std::size_t N>
constexpr std::optional<E> fromJsonName(const std::array<Entry<E>, N>& table, std::string_view name) {
    for (const Entry<E>& entry : table) {
        if (entry.jsonName == name) return entry.value;
    }
    return std::nullopt;
}

template <class E>
struct Table;

#define KDS_SETTINGS_ENUM_TABLE(Type, Count, ...)                                   \
    template <>                                                                     \
    struct Table<Type> {                                                            \
        static constexpr std::string_view typeName = #Type;                         \
        static constexpr std::array<Entry<Type>, Count> entries{{__VA_ARGS__}};     \
    };

KDS_SETTINGS_ENUM_TABLE(DisplayMode, 3,
                        {DisplayMode::classic, "classic", "classic"},
                        {DisplayMode::tiled, "tiled", "tiled"},
                        {DisplayMode::split, "split", "split"})
KDS_SETTINGS_ENUM_TABLE(TileArrangement, 2,
                        {TileArrangement::inRows, "in_rows", "inRows"},
                        {TileArrangement::fillGaps, "fill_gaps", "fillGaps"})
KDS_SETTINGS_ENUM_TABLE(KdsDisplaySize, 4,
                        {KdsDisplaySize::automatic, "auto", "auto"},
                        {KdsDisplaySize::standard, "standard", "standard"},
                        {KdsDisplaySize::large, "large", "large"},
                        {KdsDisplaySize::extraLarge, "extra_large", "extraLarge"})
KDS_SETTINGS_ENUM_TABLE(KdsLaneSplitRatio, 3,
                        {KdsLaneSplitRatio::dineInLarge, "dine_in_large", "dineInLarge"},
                        {KdsLaneSplitRatio::even, "even", "even"},
                        {KdsLaneSplitRatio::otherLarge, "other_large", "otherLarge"})
KDS_SETTINGS_ENUM_TABLE(ScreenMode, 2,
                        {ScreenMode::kitchen, "kitchen", "kitchen"},
                        {ScreenMode::customer, "customer", "customer"})
KDS_SETTINGS_ENUM_TABLE(ScreenCommMode, 4,
                        {ScreenCommMode::disabled, "disabled", "disabled"},
                        {ScreenCommMode::prepExpo, "prep_expo", "prepExpo"},
                        {ScreenCommMode::sendToNext, "send_to_next", "sendToNext"},
                        {ScreenCommMode::multiClear, "multi_clear", "multiClear"})
KDS_SETTINGS_ENUM_TABLE(HeaderTapAction, 3,
                        {HeaderTapAction::none, "none", "none"},
                        {HeaderTapAction::printAll, "print_all", "printAll"},
                        {HeaderTapAction::printRemaining, "print_remaining", "printRemaining"})
KDS_SETTINGS_ENUM_TABLE(ChinesePrintMode, 3,
                        {ChinesePrintMode::kanji, "kanji", "kanji"},
                        {ChinesePrintMode::codePage, "code_page", "codePage"},
                        {ChinesePrintMode::raster, "raster", "raster"})

#undef KDS_SETTINGS_ENUM_TABLE

template <class E>
std::string displayString(E value) {
    return std::string(Table<E>::typeName) + "." + std::string(find(Table<E>::entries, value).valueName);
}

} // namespace settings_enum_detail

#define KDS_SETTINGS_ENUM_FUNCTIONS(Type, fromName)                                                  \
    inline std::string_view toJsonName(Type value) {                                                 \
        return settings_enum_detail::find(settings_enum_detail::Table<Type>::entries, value).jsonName; \
    }                                                                                                \
    inline std::optional<Type> fromName(std::string_view name) {                                     \
        return settings_enum_detail::fromJsonName(settings_enum_detail::Table<Type>::entries, name); \
    }                                                                                                \
    inline std::string toDisplayString(Type value) { return settings_enum_detail::displayString(value); }

// toJsonName(value), <type>FromJsonName(text) (none for an unknown name) and
// toDisplayString(value) for each enumeration.
KDS_SETTINGS_ENUM_FUNCTIONS(DisplayMode, displayModeFromJsonName)
KDS_SETTINGS_ENUM_FUNCTIONS(TileArrangement, tileArrangementFromJsonName)
KDS_SETTINGS_ENUM_FUNCTIONS(KdsDisplaySize, kdsDisplaySizeFromJsonName)
KDS_SETTINGS_ENUM_FUNCTIONS(KdsLaneSplitRatio, kdsLaneSplitRatioFromJsonName)
KDS_SETTINGS_ENUM_FUNCTIONS(ScreenMode, screenModeFromJsonName)
KDS_SETTINGS_ENUM_FUNCTIONS(ScreenCommMode, screenCommModeFromJsonName)
KDS_SETTINGS_ENUM_FUNCTIONS(HeaderTapAction, headerTapActionFromJsonName)
KDS_SETTINGS_ENUM_FUNCTIONS(ChinesePrintMode, chinesePrintModeFromJsonName)

#undef KDS_SETTINGS_ENUM_FUNCTIONS

} // namespace kds
