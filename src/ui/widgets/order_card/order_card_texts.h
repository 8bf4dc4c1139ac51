#pragma once
// The texts an order card shows and the rules that pick them. The card
// (through buildOrderCard) and its measuring (OrderLaneSegmenter) both call
// these, so every measured text is the drawn one.
//
// appLanguage is the interface language code the texts are translated to
// (AppStrings::lookup); a language without a text gives the English one.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/kds_date_time.h"
#include "data/models/kds_settings.h"
#include "data/models/modifier.h"
#include "data/models/order.h"
#include "data/models/order_enums.h"
#include "data/models/order_item.h"

namespace kds::card_texts {

// --- header, continuation header, type bar -------------------------------------

// The table ("Table 12", or "A12" as written when it holds a Latin letter),
// else the customer name, else "". Both trimmed.
std::string orderLabel(const Order& order, const std::string& appLanguage);
// The trimmed server name unless empty or naming "velkopos" (any case);
// else "Uber Eats".
std::string deliveryPlatformLabel(const Order& order);
// The delivery platform for a delivery order not from a printed ticket, ""
// for a staff counter eat-here order, else orderLabel.
std::string headerLabel(const Order& order, const std::string& appLanguage);
// "TakeOut T5 #0012", "Table 12 #0012", "#0012", ...
std::string buildHeaderTitle(const Order& order, const std::string& appLanguage);
// "CONTINUED - Table 12 #0012" or "CONTINUED - #0012" (table or customer only).
std::string continuationTitle(const Order& order, const std::string& appLanguage);
// "DINE-IN", "ONLINE", "CLOVER TICKET", the printed label, ...
std::string typeLabel(const Order& order, const std::string& appLanguage);
// The Material icon name of the type bar: "storefront", "restaurant", ...
std::string typeIcon(const Order& order);
// The creation time in local time on the 12-hour clock: "12:05 AM", "1:07 PM".
std::string formatTime(const KdsDateTime& time);

std::string reprintText(const std::string& appLanguage);
std::string addOnText(const std::string& appLanguage);
// "+" and the add-on number, 1 when the order has none.
std::string addOnNumberText(const Order& order);
std::string priorityText(const std::string& appLanguage);

// The order-note block: shown when the setting is on and the trimmed note is
// not empty; "Order note: <trimmed note>".
bool showsAllItemNotes(const Order& order, const KDSSettings& settings);
std::string allItemNoteText(const Order& order, const std::string& appLanguage);

// --- item rows ----------------------------------------------------------------------

struct ItemGroup {
    // Trimmed; none for a lone item.
    std::optional<std::string> comboParentId;
    // Trimmed; "" when the items carry none.
    std::string comboParentName;
    std::vector<OrderItem> items;
};

// Items with the same trimmed combo parent id form one group placed where its
// first item stands; every other item is a group of its own.
std::vector<ItemGroup> groupItems(const std::vector<OrderItem>& items);
// The combo header: the group's name, else "Combo".
std::string comboHeaderText(const std::string& comboParentName, const std::string& appLanguage);
std::string takeoutItemText(const std::string& appLanguage);

// "! " (alert) or "- " (removal), "N x " from quantity 2, then the text.
std::string modifierText(const Modifier& modifier, LanguageMode mode);
// The same with the modifier's displayType already read (it is inferred from
// the text, which costs more than the rest).
std::string modifierText(const Modifier& modifier, ModifierType displayType, LanguageMode mode);
bool isBoldModifier(const Modifier& modifier);
bool isBoldModifierType(ModifierType displayType);
// "* " and the note's text.
std::string noteText(const Modifier& note, LanguageMode mode);

// A dine-in order not cancelled, a takeout item not voided with some left.
bool showsTakeoutLabel(const Order& order, const OrderItem& item);
// The compared text trimmed and case-blind against the note's text or
// secondary text; an empty compared text never matches.
bool matchesNoteText(const Modifier& note, std::string_view compared);
// Under a takeout item only: an id ending in "-takeout" or the text "Take Out".
bool isItemTakeoutNote(const OrderItem& item, const Modifier& note);
// The item's notes less takeout notes and, with the order-note block on,
// less those repeating the order note; with the block off the order note is
// appended unless a note already repeats it.
std::vector<Modifier> displayNotesForItem(const Order& order, const OrderItem& item, const KDSSettings& settings);

} // namespace kds::card_texts
