// Derived values of orders, items and modifiers: state and timing, completion,
// header labels, the displayed order number, display names and the modifier
// type inferred from its text. Pure functions of the records.
#include <array>
#include <string_view>

#include "core/utils/text_normalize.h"
#include "data/models/modifier.h"
#include "data/models/order.h"
#include "data/models/order_item.h"

namespace kds {
namespace {

constexpr std::string_view kCloverPrintLabel = "CLOVER PRINT";
constexpr std::string_view kEatHereLabel = "EAT HERE";
constexpr std::string_view kKioskEatInLabel = "KIOSK - EAT IN";
constexpr std::string_view kKioskTakeoutLabel = "KIOSK - TAKEOUT";
constexpr std::string_view kUnnamedItem = "(Unnamed Item)";
constexpr std::string_view kUnnamedModifier = "(Unnamed Modifier)";

// These lists are compared whole with lower-cased text, so their entries must be lower-case too.
constexpr std::array<std::string_view, 3> kKioskEatInModes{"eat_in", "dine_in", "dinein"};
constexpr std::array<std::string_view, 3> kKioskTakeoutModes{"takeout", "take_out", "pickup"};
constexpr std::array<std::string_view, 2> kCounterEatHereModes{"eat_here", "eat here"};
constexpr std::array<std::string_view, 2> kCounterEatHereTables{"temp", "eat here"};

constexpr std::array<std::string_view, 8> kAlertWords{"allergy", "allergen", "gluten", "nuts",
                                                      "dairy",   "celiac",   "peanut", "shellfish"};
// "no " keeps its trailing space so that "onions no" or "nori" do not match.
constexpr std::array<std::string_view, 5> kRemovalWords{"no ", "without", "hold", "remove", "omit"};
constexpr std::array<std::string_view, 7> kUrgencyWords{"spicy", "rush", "urgent", "vip",
                                                        "asap",  "priority", "important"};

template <std::size_t N>
bool isOneOf(std::string_view value, const std::array<std::string_view, N>& list) {
    for (std::string_view entry : list) {
        if (value == entry) return true;
    }
    return false;
}

template <std::size_t N>
bool containsAny(std::string_view text, const std::array<std::string_view, N>& words) {
    for (std::string_view word : words) {
        if (text.find(word) != std::string_view::npos) return true;
    }
    return false;
}

// An absent optional text counts as empty.
std::string_view textOf(const std::optional<std::string>& value) {
    // The view points into the optional's own string, so the optional must outlive it.
    return value ? std::string_view(*value) : std::string_view();
}

// Secondary first when asked for and present, else primary, else secondary.
std::string pickDisplayText(std::string_view primary, const std::optional<std::string>& secondary,
                            LanguageMode mode, std::string_view unnamed) {
    // Trimming comes before the tests so that a blank name counts as absent: primary "  " with
    // secondary "Pho" shows "Pho" in either language mode.
    const std::string_view n = trimText(primary);
    const std::string_view s = trimText(textOf(secondary));
    if (mode == LanguageMode::secondary && !s.empty()) return std::string(s);
    if (!n.empty()) return std::string(n);
    if (!s.empty()) return std::string(s);
    return std::string(unnamed);
}

bool isAsciiDigits(std::string_view text) {
    // Empty text is not a number; otherwise displayOrderNumber would pad a missing number to
    // "0000".
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

} // namespace

// ---- OrderItem

std::int64_t OrderItem::effectiveRemainingQuantity() const {
    // An absent remaining quantity means the full quantity is still open, unlike a stored 0, which
    // means the item is done.
    return _fields.remainingQuantity.value_or(_fields.quantity);
}

bool OrderItem::isOutstanding() const { return effectiveRemainingQuantity() >= 1 && !_fields.isVoided; }

std::string OrderItem::displayName(LanguageMode mode) const {
    return pickDisplayText(_fields.name, _fields.nameSecondary, mode, kUnnamedItem);
}

// ---- Modifier

std::string Modifier::displayText(LanguageMode mode) const {
    return pickDisplayText(_fields.text, _fields.textSecondary, mode, kUnnamedModifier);
}

// The type the modifier is shown with: the declared one, unless inference is on and the text holds
// a listed word.
ModifierType Modifier::displayType() const {
    const ModifierType declared = _fields.type;
    if (!_fields.inferTypeFromText) return declared;
    // A declared alert or warning is kept, since the text could turn it into something else: an
    // alert reading "no onions" would become a removal.
    if (declared == ModifierType::alert || declared == ModifierType::warning) return declared;
    const std::string normalized = collapseWhitespace(trimLower(_fields.text));
    // The order of the lists decides when several match: "no peanut" holds both "peanut" and "no "
    // and must stay an alert, and "hold spicy" is a removal.
    if (containsAny(normalized, kAlertWords)) return ModifierType::alert;
    if (containsAny(normalized, kRemovalWords)) return ModifierType::removal;
    if (containsAny(normalized, kUrgencyWords)) return ModifierType::warning;
    return declared;
}

// ---- Order: completion and timing

Order::Record::Record(Fields fields) : Fields(std::move(fields)) {
    // One pass over the items works out what the accessors below only read. The parameter has been
    // moved from by now, so the body reads the inherited members.
    std::optional<KdsDateTime> earliest;
    std::optional<KdsDateTime> latestCompletion;
    // An order without items does not count as done.
    allDone = !items.empty();
    for (const OrderItem& item : items) {
        const auto& received = item.receivedAt();
        if (received && (!earliest || received->isBefore(*earliest))) earliest = received;
        const auto& itemCompletion = item.completedAt();
        if (itemCompletion && (!latestCompletion || itemCompletion->isAfter(*latestCompletion))) {
            latestCompletion = itemCompletion;
        }
        const std::int64_t remaining = item.effectiveRemainingQuantity();
        // Zero is the only remaining quantity that counts as done here, while the next test skips
        // just the items with something left.
        if (remaining != 0) allDone = false;
        if (remaining > 0) continue;
        // An item without its own completion time takes the order's; with neither, it adds no
        // entry to the item times.
        const std::optional<KdsDateTime>& finish = itemCompletion ? itemCompletion : completedAt;
        if (!finish) continue;
        // The duration runs from the item's receipt, or from the order's creation when that is
        // absent: received 12:00, finished 12:07 gives 7 minutes.
        doneItemTimes.push_back({*finish, *finish - received.value_or(createdAt)});
    }
    start = earliest.value_or(createdAt);
    // The order's own completion time wins, even with items still open. Without it, the last
    // item's time counts once all are done; if no item has one, completion stays empty and the
    // order keeps aging.
    if (completedAt) {
        completion = completedAt;
    } else if (allDone) {
        completion = latestCompletion;
    }
    started = startedAt.has_value();
    cancel = cancelState;
}

// This can be true while displayCompletedAt is empty, and false while it is set, so the two do not
// stand in for each other.
bool Order::hasAllItemsCompleted() const { return _fields->allDone; }

std::optional<KdsDateTime> Order::displayCompletedAt() const { return _fields->completion; }

KdsDateTime Order::timingStartAt() const { return _fields->start; }

std::chrono::microseconds Order::age(const KdsDateTime& now) const {
    // A completed order stops aging: started 12:00 and completed 12:15, it is 15 minutes old at
    // any later time.
    return displayCompletedAt().value_or(now) - timingStartAt();
}

OrderState Order::getState(const KdsDateTime& now, int lateMinutes, int warningMinutes,
                           int inProgressMinutes) const {
    const Timing& timing = *_fields;
    // Completion is tested before any timing, so a finished order never turns late.
    if (timing.completion) return OrderState::completed;
    // duration_cast truncates toward zero: -30 s and 59.9 s are both 0 minutes.
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - timing.start).count();
    // With limits of 5, 10 and 15 minutes, an order not yet started is new up to minute 4, in
    // progress from 5, in warning from 10 and late from 15. A started order skips this test and is
    // in progress from the beginning.
    if (!timing.started && minutes < inProgressMinutes) return OrderState::newOrder;
    // Late is tested before warning, so it wins if the thresholds are reversed: late 10 and
    // warning 15 make minute 12 late.
    if (minutes >= lateMinutes) return OrderState::late;
    if (minutes < warningMinutes) return OrderState::inProgress;
    return OrderState::warning;
}

std::optional<KdsDateTime> Order::nextStateChangeAt(const KdsDateTime& now, int lateMinutes, int warningMinutes,
                                                   int inProgressMinutes) const {
    const Timing& timing = *_fields;
    if (timing.completion) return std::nullopt;
    const auto elapsed = now - timing.start;
    // Before the start the truncated minutes do not follow the whole-minute marks counted from it,
    // so no later moment is computed.
    if (elapsed.count() < 0) return now;
    // From here on the whole minutes only grow, and getState only compares
    // them with its thresholds: the next one above them is the next change.
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(elapsed).count();
    std::optional<std::int64_t> next;
    const auto consider = [&](int threshold) {
        // The comparison is strict because a threshold equal to the current minutes has already
        // taken effect. At 7 minutes with thresholds 15, 10 and 5, the next one is 10.
        if (threshold > minutes && (!next || threshold < *next)) next = threshold;
    };
    consider(lateMinutes);
    consider(warningMinutes);
    // A started order can no longer be new, so this threshold changes nothing for it.
    if (!timing.started) consider(inProgressMinutes);
    if (!next) return std::nullopt;
    // Counting from the start rather than from now lands on the exact moment when getState sees
    // the threshold reached.
    return timing.start.add(std::chrono::minutes(*next));
}

// ---- Order: labels

std::optional<std::string> Order::cloverTypeLabel() const {
    if (textOf(_fields->orderSource) != kCloverPrinterSource) return std::nullopt;
    // An empty label counts as none, so typeDisplay goes on to its other rules.
    if (!_fields->printedTypeLabel || _fields->printedTypeLabel->empty()) return std::nullopt;
    return _fields->printedTypeLabel;
}

bool Order::isKioskOrder() const {
    return trimLower(textOf(_fields->orderSource)).find("kiosk") != std::string::npos;
}

std::string Order::kioskServiceModeDisplay() const {
    // A recognised service mode outranks the order type. Otherwise dine-in gives the eat-in label
    // and every other type, unspecified included, gives takeout.
    const std::string mode = trimLower(textOf(_fields->serviceMode));
    if (isOneOf(mode, kKioskEatInModes)) return std::string(kKioskEatInLabel);
    if (isOneOf(mode, kKioskTakeoutModes)) return std::string(kKioskTakeoutLabel);
    return std::string(_fields->type == OrderType::dineIn ? kKioskEatInLabel : kKioskTakeoutLabel);
}

bool Order::isStaffCounterServiceEatHere() const {
    // Kiosk orders are excluded here because typeDisplay asks this first and would otherwise label
    // a kiosk's dine-in order as eat here.
    if (isKioskOrder() || _fields->type != OrderType::dineIn) return false;
    // Either sign is enough: the service mode, or a table number that is really a placeholder
    // word.
    return isOneOf(trimLower(textOf(_fields->serviceMode)), kCounterEatHereModes) ||
           isOneOf(trimLower(textOf(_fields->tableNumber)), kCounterEatHereTables);
}

std::string Order::typeDisplay() const {
    // The first match wins, from the most specific: the label printed on the ticket, the general
    // print label when the type is unknown, the counter, the kiosk, then the plain type.
    if (auto label = cloverTypeLabel()) return *label;
    if (textOf(_fields->orderSource) == kCloverPrinterSource && _fields->type == OrderType::unspecified) {
        return std::string(kCloverPrintLabel);
    }
    if (isStaffCounterServiceEatHere()) return std::string(kEatHereLabel);
    if (isKioskOrder()) return kioskServiceModeDisplay();
    return std::string(orderTypeLabel(_fields->type));
}

std::string Order::displayOrderNumber() const {
    std::string_view number = trimText(_fields->orderNumber);
    // One leading '#' is dropped before the digit test, so "#42" can still be padded.
    if (!number.empty() && number.front() == '#') number.remove_prefix(1);
    const bool printed = textOf(_fields->orderSource) == kCloverPrinterSource;
    // Short numbers are padded to four digits: "42" becomes "0042", while "1234" and "A12" stay as
    // they are. Printed tickets keep their number unpadded. The size test also keeps 4 - size from
    // wrapping.
    if (!printed && isAsciiDigits(number) && number.size() < 4) {
        return std::string(4 - number.size(), '0') + std::string(number);
    }
    return std::string(number);
}

} // namespace kds
