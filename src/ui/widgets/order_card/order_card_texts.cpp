/*
 * Builds the words an order card shows: titles and captions for the header and type bar, then item
 * groups, modifier lines and notes. Translated captions go through one lookup that takes the app
 * language, a key and an English fallback, while modifier and note texts follow the language mode.
 * The order note is handled in two places that must agree: showsAllItemNotes decides whether it
 * gets a block of its own, and displayNotesForItem drops or adds copies under the items to suit.
 */
#include "ui/widgets/order_card/order_card_texts.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

#include "core/utils/text_normalize.h"
#include "l10n/app_strings.h"

namespace kds::card_texts {

namespace {

std::string textOf(const std::optional<std::string>& value) { return value ? *value : std::string(); }

std::string trimmed(const std::optional<std::string>& value) {
    return value ? std::string(trimText(*value)) : std::string();
}

// An exact comparison; an order without a source reads as empty. Orders that pass skip the special
// delivery and pickup titles below.
bool isFromPrintedTicket(const Order& order) { return textOf(order.orderSource()) == kCloverPrinterSource; }

bool hasLatinLetter(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

std::string withoutBlanksLower(const std::string& text) {
    std::string out;
    for (char c : toLowerAscii(text)) {
        // Inner blanks go too, so "Take Out" and "TAKEOUT" both become "takeout".
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    return out;
}

std::string tr(const std::string& appLanguage, std::string_view key, std::string_view fallback,
               const nlohmann::ordered_json& params = nlohmann::ordered_json()) {
    return AppStrings::lookup(appLanguage, key, fallback, params);
}

} // namespace

// --- header, continuation header, type bar -------------------------------------

std::string orderLabel(const Order& order, const std::string& appLanguage) {
    // A table goes before a customer name. With neither, the label is empty and the titles fall
    // back to the bare order number.
    if (order.tableNumber() && !order.tableNumber()->empty()) {
        const std::string table = trimmed(order.tableNumber());
        // Only ASCII letters count as a name: "Patio 3" stands as it is, while "12" becomes "Table
        // 12".
        if (hasLatinLetter(table)) return table;
        return tr(appLanguage, "kitchen.tableLabel", "Table {table}", {{"table", table}});
    }
    if (order.customerName() && !order.customerName()->empty()) return trimmed(order.customerName());
    return {};
}

std::string deliveryPlatformLabel(const Order& order) {
    const std::string server = trimmed(order.serverName());
    // The server name serves as the platform's label, unless it is blank or contains the word
    // tested for here in whatever case.
    if (!server.empty() && toLowerAscii(server).find("velkopos") == std::string::npos) return server;
    return "Uber Eats";
}

std::string headerLabel(const Order& order, const std::string& appLanguage) {
    // A delivery order shows its platform in place of table or customer; one from a printed ticket
    // keeps the ordinary label.
    if (order.type() == OrderType::delivery && !isFromPrintedTicket(order)) return deliveryPlatformLabel(order);
    if (order.isStaffCounterServiceEatHere()) return {};
    return orderLabel(order, appLanguage);
}

std::string buildHeaderTitle(const Order& order, const std::string& appLanguage) {
    const std::string label = headerLabel(order, appLanguage);
    const std::string number = order.displayOrderNumber();
    // Order 17 for Anna reads "TakeOut Anna #17" as a pickup and "Anna #17" as dine-in; without a
    // label these are "TakeOut #17" and "#17".
    if (order.type() == OrderType::pickup && !isFromPrintedTicket(order)) {
        std::string title = tr(appLanguage, "kitchen.takeOutPrefix", "TakeOut");
        // A customer named "Take Out" would only repeat the prefix.
        if (!label.empty() && withoutBlanksLower(label) != "takeout") title += " " + label;
        return title + " #" + number;
    }
    if (!label.empty()) return label + " #" + number;
    return "#" + number;
}

std::string continuationTitle(const Order& order, const std::string& appLanguage) {
    // Uses orderLabel, not headerLabel, so the continuation of a delivery order names the table or
    // customer and not the platform.
    const std::string label = orderLabel(order, appLanguage);
    const std::string number = order.displayOrderNumber();
    if (!label.empty()) {
        return tr(appLanguage, "kitchen.continuedLabelNumber", "CONTINUED - {label} #{number}",
                  {{"label", label}, {"number", number}});
    }
    return tr(appLanguage, "kitchen.continuedNumber", "CONTINUED - #{number}", {{"number", number}});
}

std::string typeLabel(const Order& order, const std::string& appLanguage) {
    // The order's own label wins over all captions below and is shown untranslated.
    if (auto label = order.cloverTypeLabel()) return *label;
    const bool printed = isFromPrintedTicket(order);
    if (printed && order.type() == OrderType::unspecified) {
        return tr(appLanguage, "clover.printedTicket", "CLOVER TICKET");
    }
    if (order.type() == OrderType::delivery && !printed) return tr(appLanguage, "kitchen.onlineOrderCaps", "ONLINE");
    // Maps the display text of a type to its translation key. The match is exact and the caption
    // doubles as the English fallback, so changing one here also changes what it matches.
    static const std::pair<const char*, const char*> captions[] = {
        {"DINE-IN", "kitchen.dineInCaps"},           {"PICKUP", "kitchen.pickupCaps"},
        {"DELIVERY", "kitchen.deliveryCaps"},        {"CURBSIDE", "kitchen.curbsideCaps"},
        {"DRIVE-THRU", "kitchen.driveThruCaps"},     {"EAT HERE", "kitchen.eatHereCaps"},
        {"KIOSK - EAT IN", "kitchen.kioskEatInCaps"}, {"KIOSK - TAKEOUT", "kitchen.kioskTakeoutCaps"},
    };
    const std::string display = order.typeDisplay();
    for (const auto& [caption, key] : captions) {
        if (display == caption) return tr(appLanguage, key, caption);
    }
    // A display text not in the table is shown as it is.
    return display;
}

std::string typeIcon(const Order& order) {
    // Asked before the type, because the switch would give such an order the icon of its type.
    if (order.isStaffCounterServiceEatHere()) return "storefront";
    switch (order.type()) {
    case OrderType::unspecified: return "receipt_long";
    case OrderType::dineIn: return "restaurant";
    case OrderType::pickup: return "shopping_bag_outlined";
    case OrderType::delivery: return "delivery_dining";
    case OrderType::curbside: return "directions_car";
    case OrderType::driveThru: return "drive_eta";
    }
    return "receipt_long";
}

std::string formatTime(const KdsDateTime& time) {
    // Always the station's local time, whatever zone kind the order carries.
    const std::int64_t millis = time.millisSinceEpoch();
    // Integer division truncates toward zero, so times before the epoch need the extra 999 to
    // round down: -1 ms gives second -1, where plain division would give 0.
    const std::time_t seconds = static_cast<std::time_t>(millis >= 0 ? millis / 1000 : (millis - 999) / 1000);
    std::tm local{};
    // The call returns null when the year does not fit; the card then shows midnight. It fills the
    // caller's own struct, so no static buffer is shared.
    if (!localtime_r(&seconds, &local)) return "12:00 AM";
    // Hours 0 and 12 both read 12, and 15:05 becomes "3:05 PM".
    const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d:%02d %s", hour12, local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
    return buffer;
}

std::string reprintText(const std::string& appLanguage) { return tr(appLanguage, "kitchen.reprint", "REPRINT"); }

std::string addOnText(const std::string& appLanguage) { return tr(appLanguage, "kitchen.addOn", "ADD-ON"); }

// An add-on without a sequence number counts as the first.
std::string addOnNumberText(const Order& order) { return "+" + std::to_string(order.addOnSequence().value_or(1)); }

std::string priorityText(const std::string& appLanguage) { return tr(appLanguage, "kitchen.priority", "PRIORITY"); }

bool showsAllItemNotes(const Order& order, const KDSSettings& settings) {
    // A note of blanks alone counts as no note, so it opens no empty block.
    return settings.showAllItemNotesBlock() && !trimmed(order.notes()).empty();
}

std::string allItemNoteText(const Order& order, const std::string& appLanguage) {
    return tr(appLanguage, "kitchen.allItemNote", "Order note: {notes}", {{"notes", trimmed(order.notes())}});
}

// --- item rows ----------------------------------------------------------------------

std::vector<ItemGroup> groupItems(const std::vector<OrderItem>& items) {
    std::vector<ItemGroup> groups;
    for (const OrderItem& item : items) {
        const std::string comboId = trimmed(item.comboParentId());
        if (comboId.empty()) {
            // Each lone item gets a group of its own, even next to another lone one.
            groups.push_back(ItemGroup{std::nullopt, {}, {item}});
            continue;
        }
        // The search covers all groups so far, not just the last. Items A (combo 1), B (lone) and
        // C (combo 1) give the groups A, C and then B: a combo stays where its first item stood
        // and takes its name from that item.
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const ItemGroup& g) { return g.comboParentId == comboId; });
        if (group != groups.end()) {
            group->items.push_back(item);
        } else {
            groups.push_back(ItemGroup{comboId, trimmed(item.comboParentName()), {item}});
        }
    }
    return groups;
}

std::string comboHeaderText(const std::string& comboParentName, const std::string& appLanguage) {
    if (!comboParentName.empty()) return comboParentName;
    return tr(appLanguage, "kitchen.combo", "Combo");
}

std::string takeoutItemText(const std::string& appLanguage) {
    return tr(appLanguage, "kitchen.takeoutItem", "TAKEOUT ITEM");
}

std::string modifierText(const Modifier& modifier, LanguageMode mode) {
    return modifierText(modifier, modifier.displayType(), mode);
}

// Takes the display type from a caller that has already worked it out. The sign comes before the
// count, so two of a removal read "- 2 x " and the text; a quantity of 1 shows no count.
std::string modifierText(const Modifier& modifier, ModifierType type, LanguageMode mode) {
    std::string text;
    if (type == ModifierType::alert) text = "! ";
    else if (type == ModifierType::removal) text = "- ";
    if (modifier.quantity() >= 2) text += std::to_string(modifier.quantity()) + " x ";
    return text + modifier.displayText(mode);
}

bool isBoldModifier(const Modifier& modifier) { return isBoldModifierType(modifier.displayType()); }

bool isBoldModifierType(ModifierType displayType) { return displayType == ModifierType::alert; }

std::string noteText(const Modifier& note, LanguageMode mode) { return "* " + note.displayText(mode); }

bool showsTakeoutLabel(const Order& order, const OrderItem& item) {
    // A takeout item in a dine-in order loses this label once nothing of it remains, whereas the
    // takeout highlight in the card map does not ask for a remaining quantity.
    return order.type() == OrderType::dineIn && order.cancelState() == CancelState::none && item.isTakeout() &&
           !item.isVoided() && item.effectiveRemainingQuantity() > 0;
}

bool matchesNoteText(const Modifier& note, std::string_view compared) {
    const std::string wanted = trimLower(compared);
    // A note without a secondary text reads as an empty one, so an empty search text would match
    // it; hence the early return.
    if (wanted.empty()) return false;
    return trimLower(note.text()) == wanted || trimLower(textOf(note.textSecondary())) == wanted;
}

bool isItemTakeoutNote(const OrderItem& item, const Modifier& note) {
    // On an item that is not takeout, such a note is kept and shown like any other.
    if (!item.isTakeout()) return false;
    const std::string id = trimLower(note.id());
    const std::string_view suffix = "-takeout";
    // The size test must come first: for an id shorter than the suffix the unsigned subtraction
    // would wrap and compare would throw.
    const bool idSaysTakeout =
        id.size() >= suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0;
    return idSaysTakeout || matchesNoteText(note, "Take Out");
}

// With the order note "No nuts" and an item note "no nuts", the item shows no such row while the
// block is on and a single one while it is off, as the comparison ignores case.
std::vector<Modifier> displayNotesForItem(const Order& order, const OrderItem& item, const KDSSettings& settings) {
    const std::string orderNote = trimmed(order.notes());
    const bool block = showsAllItemNotes(order, settings);
    std::vector<Modifier> notes;
    for (const Modifier& note : item.notes()) {
        // Dropped whether the block is on or off.
        if (isItemTakeoutNote(item, note)) continue;
        // The block already shows the order note; a copy under the item would repeat it.
        if (block && matchesNoteText(note, orderNote)) continue;
        notes.push_back(note);
    }
    // Without the block the order note has to appear under each item, unless one of the kept notes
    // already says the same.
    if (!settings.showAllItemNotesBlock() && !orderNote.empty() &&
        std::none_of(notes.begin(), notes.end(), [&](const Modifier& n) { return matchesNoteText(n, orderNote); })) {
        // The id is built from the item's, so the added note has a different id under each item.
        notes.push_back(Modifier(Modifier::Fields{.id = item.id() + "-all-item-note",
                                                  .text = orderNote,
                                                  .quantity = 1,
                                                  .type = ModifierType::normal,
                                                  .inferTypeFromText = true}));
    }
    return notes;
}

} // namespace kds::card_texts
