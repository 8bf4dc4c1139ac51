/*
 * Pins down what an order, its items and its modifiers derive from their stored fields: state and
 * age, the next state change, completion, display texts and modifier types. orderWith and itemWith
 * build small orders around kStart, and copyWith sets the fields a case needs. Most tests then
 * walk a table of inputs and expected results. The current time is an argument throughout, so no
 * result depends on when the tests run. The last test covers how copies, changes and moves treat
 * the underlying record.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "data/models/order.h"

namespace kds {
namespace {

using std::chrono::microseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Serves as createdAt of every order from orderWith, so a time written as kStart plus an offset is
// also the order's age unless an item's receivedAt or a completion steps in.
const KdsDateTime kStart = KdsDateTime::fromMicrosSinceEpoch(1709640429LL * 1'000'000);

Order orderWith(std::vector<OrderItem> items = {}) {
    return Order("o1", "7", OrderType::dineIn, std::move(items), kStart);
}

// The quantity is fixed at 2, so an absent remaining count stands for two left. Without a
// receivedAt the item has no say in when the order's timing starts.
OrderItem itemWith(std::optional<std::int64_t> remaining, bool voided = false,
                   std::optional<KdsDateTime> completedAt = std::nullopt,
                   std::optional<KdsDateTime> receivedAt = std::nullopt) {
    return OrderItem(OrderItem::Fields{.id = "i",
                                       .name = "x",
                                       .quantity = 2,
                                       .remainingQuantity = remaining,
                                       .isVoided = voided,
                                       .receivedAt = receivedAt,
                                       .completedAt = completedAt});
}

TEST(OrderStateTest, ThresholdsInWholeMinutes) {
    const Order unstarted = orderWith({itemWith(std::nullopt)});
    const Order started = unstarted.copyWith([](Order::Fields& f) { f.startedAt = kStart; });
    // Thresholds are minutes and take effect exactly when reached: one microsecond short of 10
    // minutes is still inProgress, 10 minutes is warning. Late is decided before warning, so age
    // 12 with late 10 and warning 15 is late. A startedAt lifts the order to at least inProgress
    // at any age, even a negative one. The three thresholds are plain ints in getState's argument
    // order, so swapping two would still compile.
    const struct {
        const Order* order;
        microseconds age;
        int late;
        int warning;
        int inProgress;
        OrderState expected;
    } cases[] = {
        {&unstarted, minutes(1) + seconds(59), 15, 10, 2, OrderState::newOrder},
        {&unstarted, minutes(2), 15, 10, 2, OrderState::inProgress},
        {&unstarted, minutes(10) - microseconds(1), 15, 10, 2, OrderState::inProgress},
        {&unstarted, minutes(10), 15, 10, 2, OrderState::warning},
        {&unstarted, minutes(15), 15, 10, 2, OrderState::late},
        {&unstarted, -seconds(30), 15, 10, 2, OrderState::newOrder},
        {&unstarted, minutes(4), 15, 10, 5, OrderState::newOrder},
        {&started, seconds(30), 15, 10, 2, OrderState::inProgress},
        {&started, -seconds(30), 15, 10, 2, OrderState::inProgress},
        // A late threshold at or below the warning threshold skips warning.
        {&unstarted, minutes(12), 10, 15, 2, OrderState::late},
        {&started, minutes(0), 0, 15, 2, OrderState::late},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.age.count() << "us late " << c.late << " warning " << c.warning);
        // Age keeps its microseconds and its sign; it is neither rounded to minutes nor clamped at
        // zero.
        EXPECT_EQ(c.order->age(kStart.add(c.age)), c.age);
        EXPECT_EQ(c.order->getState(kStart.add(c.age), c.late, c.warning, c.inProgress), c.expected);
    }
    // Leaves out the in-progress threshold, so this covers the default: one minute must still
    // count as new.
    EXPECT_EQ(unstarted.getState(kStart.add(minutes(1)), 15, 10), OrderState::newOrder);
}

// The state tick skips its walk until the earliest of these instants, so the
// state must not change before one, nor ever after none.
TEST(OrderStateTest, TheNextStateChangeIsTheNextThresholdAndNothingChangesBeforeIt) {
    const Order unstarted = orderWith({itemWith(std::nullopt)});
    const Order started = unstarted.copyWith([](Order::Fields& f) { f.startedAt = kStart; });
    // A completedAt settles the state for good, even when asked about a time before it, as the
    // case at 30 seconds does.
    const Order bumped = unstarted.copyWith([](Order::Fields& f) { f.completedAt = kStart.add(minutes(1)); });
    const std::optional<KdsDateTime> never;
    // With the default in-progress threshold, an unstarted order at 90 seconds changes next at 2
    // minutes. A started one has passed that step and waits for warning at 10. Late is the last
    // state, so nothing follows it. For a negative age the answer is now itself, which promises no
    // quiet stretch at all.
    const struct {
        const Order* order;
        microseconds age;
        std::optional<KdsDateTime> expected;
    } exact[] = {
        {&unstarted, seconds(90), kStart.add(minutes(2))},
        {&started, seconds(90), kStart.add(minutes(10))},
        {&unstarted, minutes(10), kStart.add(minutes(15))},
        {&unstarted, minutes(15), never},
        {&unstarted, -seconds(30), kStart.add(-seconds(30))},
        {&bumped, seconds(30), never},
    };
    for (const auto& c : exact) {
        SCOPED_TRACE(testing::Message() << c.age.count() << "us");
        EXPECT_EQ(c.order->nextStateChangeAt(kStart.add(c.age), 15, 10), c.expected);
    }

    // Besides the usual order of thresholds, these put late below warning, at zero, and level with
    // the other two.
    const struct {
        int late;
        int warning;
        int inProgress;
    } thresholds[] = {{15, 10, 2}, {10, 15, 2}, {0, 15, 2}, {15, 10, 5}, {3, 3, 3}, {1, 0, 0}};
    for (const Order* order : {&unstarted, &started, &bumped}) {
        for (const auto& t : thresholds) {
            // Steps of 7 seconds drift against the minute: from -3 minutes the next whole minute
            // met is 4, sixty steps later. Most ages therefore fall between thresholds.
            for (microseconds age = -minutes(3); age < minutes(30); age += seconds(7)) {
                const KdsDateTime now = kStart.add(age);
                SCOPED_TRACE(testing::Message() << "age " << age.count() << "us late " << t.late << " warning "
                                                << t.warning << " in progress " << t.inProgress);
                const OrderState state = order->getState(now, t.late, t.warning, t.inProgress);
                const auto next = order->nextStateChangeAt(now, t.late, t.warning, t.inProgress);
                if (!next) {
                    // No next change is a promise without an end, so it is probed from one
                    // microsecond to two days ahead.
                    for (const microseconds later : {microseconds(1), microseconds(seconds(59)),
                                                     microseconds(minutes(61)), microseconds(std::chrono::hours(48))}) {
                        ASSERT_EQ(order->getState(now.add(later), t.late, t.warning, t.inProgress), state);
                    }
                    continue;
                }
                ASSERT_FALSE(next->isBefore(now));
                // Walks up to the announced instant but not onto it, as the state may differ
                // there. The sweep asks only that nothing changes earlier; that the instant is the
                // true threshold is left to the exact table above.
                for (KdsDateTime at = now; at.isBefore(*next); at = at.add(seconds(5))) {
                    ASSERT_EQ(order->getState(at, t.late, t.warning, t.inProgress), state);
                }
                // The walk can stop up to 5 seconds short, so the last microsecond before the
                // change is checked as well. When next equals now, that microsecond would lie
                // before now, where nothing was promised.
                if (next->isAfter(now)) {
                    ASSERT_EQ(order->getState(next->add(-microseconds(1)), t.late, t.warning, t.inProgress), state);
                }
            }
        }
    }
}

TEST(OrderStateTest, CompletionComesFromCompletedAtOrFromAllItems) {
    const KdsDateTime later = kStart.add(minutes(3));
    // Turned to UTC so that choosing the latest completion has to compare instants across both
    // kinds.
    const KdsDateTime latest = kStart.add(minutes(5)).toUtc();
    const KdsDateTime now = kStart.add(minutes(30));

    // No items: never completed by its items; age from createdAt.
    const Order empty = orderWith();
    // An empty list does not count as all done, otherwise a new order without items would be
    // complete at once.
    EXPECT_FALSE(empty.hasAllItemsCompleted());
    EXPECT_FALSE(empty.displayCompletedAt());
    EXPECT_EQ(empty.timingStartAt(), kStart);
    EXPECT_EQ(empty.getState(now, 15, 10), OrderState::late);
    const Order bumped = empty.copyWith([&](Order::Fields& f) { f.completedAt = later; });
    EXPECT_EQ(bumped.displayCompletedAt(), later);
    EXPECT_EQ(bumped.getState(now, 15, 10), OrderState::completed);
    // Age stops at completion: 3 minutes, although now is 30 minutes after the start.
    EXPECT_EQ(bumped.age(now), minutes(3));

    // All items at 0 but none carries a completedAt: not completed.
    const Order allDoneNoTimes = orderWith({itemWith(0), itemWith(0, true)});
    EXPECT_TRUE(allDoneNoTimes.hasAllItemsCompleted());
    EXPECT_FALSE(allDoneNoTimes.displayCompletedAt());
    // Finished items alone do not complete the order. With no completion time to show, it goes on
    // aging and is late at 30 minutes.
    EXPECT_EQ(allDoneNoTimes.getState(now, 15, 10), OrderState::late);

    // All items at 0: the latest item completedAt, by instant.
    const Order allDone = orderWith({itemWith(0, false, latest), itemWith(0, false, later), itemWith(0)});
    // The third item has no completedAt and is passed over; one item with a time is enough.
    EXPECT_EQ(allDone.displayCompletedAt(), latest);
    EXPECT_EQ(allDone.getState(now, 15, 10), OrderState::completed);
    EXPECT_EQ(allDone.age(now), minutes(5));

    // One item left (or negative): items' times do not count.
    const Order oneLeft = orderWith({itemWith(0, false, later), itemWith(1)});
    EXPECT_FALSE(oneLeft.displayCompletedAt());
    const Order negative = orderWith({itemWith(0, false, later), itemWith(-1)});
    // Done means exactly 0 remaining, so -1 keeps the order open.
    EXPECT_FALSE(negative.hasAllItemsCompleted());
    // remainingQuantity absent means quantity (2): not done.
    EXPECT_FALSE(orderWith({itemWith(std::nullopt, false, later)}).hasAllItemsCompleted());
}

TEST(OrderStateTest, TimingStartsAtEarliestReceivedItem) {
    const KdsDateTime early = kStart.add(-minutes(4)).toUtc();
    const Order order = orderWith({itemWith(1, false, std::nullopt, kStart.add(minutes(1))),
                                   itemWith(1, false, std::nullopt, early), itemWith(1)});
    // The earliest receivedAt wins, and the item without one is passed over. createdAt is only the
    // fallback and not part of the minimum: in the last case below, an item received a minute
    // after it moves the start later.
    EXPECT_EQ(order.timingStartAt(), early);
    EXPECT_EQ(order.age(kStart), minutes(4));
    EXPECT_EQ(orderWith({itemWith(1)}).timingStartAt(), kStart);
    // A start in the future gives a negative age.
    EXPECT_EQ(orderWith({itemWith(1, false, std::nullopt, kStart.add(minutes(1)))}).age(kStart), -minutes(1));
}

// An item is outstanding when it is not voided and has more than 0 remaining. This is not the
// opposite of done: an item at -1 is neither, and a voided item with 2 remaining is not
// outstanding yet not at 0 either.
TEST(OrderItemRulesTest, OutstandingAndRemaining) {
    EXPECT_FALSE(itemWith(0, true).isOutstanding());
    EXPECT_FALSE(itemWith(-1).isOutstanding());
    EXPECT_FALSE(itemWith(0).isOutstanding());
    EXPECT_FALSE(itemWith(std::nullopt, true).isOutstanding());
    EXPECT_TRUE(itemWith(std::nullopt).isOutstanding());
    EXPECT_TRUE(itemWith(1).isOutstanding());
    EXPECT_EQ(itemWith(std::nullopt).effectiveRemainingQuantity(), 2);
    EXPECT_EQ(itemWith(0).effectiveRemainingQuantity(), 0);
    // The voided item at 0 is done, the one at -1 is not.
    EXPECT_TRUE(orderWith({itemWith(0, true)}).hasAllItemsCompleted());
    EXPECT_FALSE(orderWith({itemWith(-1)}).hasAllItemsCompleted());
}

TEST(OrderRulesTest, DisplayOrderNumber) {
    // Outer whitespace goes first, then one leading '#', and a result made only of digits is
    // padded to four: " #7 " becomes "#7", "7", "0007". The order of steps shows in "# 7", which
    // keeps its inner space and so is not padded. Only the exact source "clover_printer" turns
    // padding off; another letter case does not. One literal is split in two because a hex escape
    // would otherwise swallow the digits after it.
    const struct {
        const char* number;
        const char* source;
        const char* expected;
    } cases[] = {
        {" #7 ", nullptr, "0007"},
        {"#A7", nullptr, "A7"},
        {"12345", nullptr, "12345"},
        {"1234", nullptr, "1234"},
        {"##7", nullptr, "#7"},
        {"# 7", nullptr, " 7"},
        {"7", "clover_printer", "7"},
        {"7", "Clover_Printer", "0007"},
        {"7", "kiosk", "0007"},
        {"", nullptr, ""},
        {"#", nullptr, ""},
        {"\xc2\xa0" "42\xe3\x80\x80", nullptr, "0042"},
        {"-1", nullptr, "-1"},
    };
    for (const auto& c : cases) {
        const Order order = orderWith().copyWith([&](Order::Fields& f) {
            f.orderNumber = c.number;
            // A null source leaves the optional unset; assigning a null pointer to a string is
            // undefined.
            if (c.source) f.orderSource = c.source;
        });
        EXPECT_EQ(order.displayOrderNumber(), c.expected) << "[" << c.number << "]";
    }
}

TEST(OrderRulesTest, TypeDisplay) {
    // The source is looked at first. A printed ticket shows its own label, a kiosk order shows one
    // of two kiosk texts, and other dine-in orders may turn into EAT HERE. Whatever is left shows
    // the plain type name.
    const struct {
        OrderType type;
        // "clover_printer" must match exactly, so a leading space already defeats it, while
        // "kiosk" may stand anywhere in the source and in any letter case.
        const char* source;
        // For a kiosk the service mode outranks the type: a pickup order with " Dine_In " shows
        // EAT IN. Without a mode the type decides.
        const char* serviceMode;
        // Table names such as "Eat Here" or " temp" mark counter service, but only on a dine-in
        // order; pickup keeps its own name.
        const char* table;
        // A printed label is shown untouched, outer spaces included. An empty one falls back to
        // the type name, or to CLOVER PRINT when the type is unspecified.
        const char* printedLabel;
        const char* expected;
    } cases[] = {
        {OrderType::unspecified, nullptr, nullptr, nullptr, nullptr, "UNSPECIFIED"},
        {OrderType::dineIn, nullptr, nullptr, nullptr, nullptr, "DINE-IN"},
        {OrderType::pickup, nullptr, nullptr, nullptr, nullptr, "PICKUP"},
        {OrderType::delivery, nullptr, nullptr, nullptr, nullptr, "DELIVERY"},
        {OrderType::curbside, nullptr, nullptr, nullptr, nullptr, "CURBSIDE"},
        {OrderType::driveThru, nullptr, nullptr, nullptr, nullptr, "DRIVE-THRU"},
        // Printed Clover tickets.
        {OrderType::unspecified, "clover_printer", nullptr, nullptr, "", "CLOVER PRINT"},
        {OrderType::pickup, "clover_printer", nullptr, nullptr, "", "PICKUP"},
        {OrderType::pickup, "clover_printer", nullptr, nullptr, " To Go ", " To Go "},
        {OrderType::unspecified, " clover_printer", nullptr, nullptr, "TO GO", "UNSPECIFIED"},
        // Kiosk.
        {OrderType::dineIn, "Kiosk-2", "TakeOut", nullptr, nullptr, "KIOSK - TAKEOUT"},
        {OrderType::dineIn, "Kiosk-2", nullptr, nullptr, nullptr, "KIOSK - EAT IN"},
        {OrderType::pickup, "Kiosk-2", nullptr, nullptr, nullptr, "KIOSK - TAKEOUT"},
        {OrderType::pickup, " KIOSK ", " Dine_In ", nullptr, nullptr, "KIOSK - EAT IN"},
        {OrderType::dineIn, "my kiosk app", "pickup", nullptr, nullptr, "KIOSK - TAKEOUT"},
        {OrderType::dineIn, "kiosk", "eat here", nullptr, nullptr, "KIOSK - EAT IN"},
        // Counter eat-here.
        {OrderType::dineIn, nullptr, nullptr, "Eat Here", nullptr, "EAT HERE"},
        {OrderType::pickup, nullptr, nullptr, "Eat Here", nullptr, "PICKUP"},
        {OrderType::dineIn, "pos", " EAT_HERE ", nullptr, nullptr, "EAT HERE"},
        {OrderType::dineIn, nullptr, nullptr, " temp", nullptr, "EAT HERE"},
        {OrderType::dineIn, nullptr, nullptr, "12", nullptr, "DINE-IN"},
    };
    for (const auto& c : cases) {
        const Order order = orderWith().copyWith([&](Order::Fields& f) {
            f.type = c.type;
            if (c.source) f.orderSource = c.source;
            if (c.serviceMode) f.serviceMode = c.serviceMode;
            if (c.table) f.tableNumber = c.table;
            if (c.printedLabel) f.printedTypeLabel = c.printedLabel;
        });
        EXPECT_EQ(order.typeDisplay(), c.expected)
            << toDisplayString(c.type) << " source " << (c.source ? c.source : "null");
    }
}

TEST(OrderRulesTest, LabelHelpers) {
    const Order printed = orderWith().copyWith([](Order::Fields& f) {
        f.orderSource = "clover_printer";
        f.printedTypeLabel = "DINE IN";
    });
    EXPECT_EQ(printed.cloverTypeLabel(), "DINE IN");
    EXPECT_FALSE(printed.isKioskOrder());
    EXPECT_FALSE(orderWith().cloverTypeLabel());
    EXPECT_FALSE(orderWith().isKioskOrder());
    // A kiosk order is never a counter eat-here order.
    const Order kioskEatHere = orderWith().copyWith([](Order::Fields& f) {
        f.orderSource = "KIOSK";
        f.tableNumber = "temp";
    });
    // With the default dine-in type, the table "temp" alone would mean counter service; the kiosk
    // source takes precedence. No service mode is set, so EAT IN comes from the type.
    EXPECT_TRUE(kioskEatHere.isKioskOrder());
    EXPECT_FALSE(kioskEatHere.isStaffCounterServiceEatHere());
    EXPECT_EQ(kioskEatHere.kioskServiceModeDisplay(), "KIOSK - EAT IN");
}

TEST(ModifierRulesTest, DisplayTypeInference) {
    // "No" has to lead the text and be followed by something, after any kind of whitespace:
    // "onions no" and "  no" stay normal. Alert wins over removal in "Extra nuts, no salt". A
    // declared addition or removal gives way to what the text says, but a declared warning or
    // alert stands, even for "Peanut allergy". With infer off the declared type is returned as it
    // is.
    const struct {
        const char* text;
        ModifierType declared;
        bool infer;
        ModifierType expected;
    } cases[] = {
        {"NO   Onions", ModifierType::normal, true, ModifierType::removal},
        {"no\tonions", ModifierType::normal, true, ModifierType::removal},
        {"No\xc2\xa0onions", ModifierType::normal, true, ModifierType::removal},
        {"Extra nuts, no salt", ModifierType::normal, true, ModifierType::alert},
        {"Rush", ModifierType::normal, true, ModifierType::warning},
        {"onions no", ModifierType::normal, true, ModifierType::normal},
        {"  no", ModifierType::normal, true, ModifierType::normal},
        {"Hold the mayo", ModifierType::addition, true, ModifierType::removal},
        {"Extra cheese", ModifierType::addition, true, ModifierType::addition},
        {"Extra cheese", ModifierType::removal, true, ModifierType::removal},
        {"GLUTEN FREE", ModifierType::addition, true, ModifierType::alert},
        {"Make it spicy", ModifierType::removal, true, ModifierType::warning},
        {"No onions", ModifierType::warning, true, ModifierType::warning},
        {"Peanut allergy", ModifierType::warning, true, ModifierType::warning},
        {"Nice", ModifierType::alert, true, ModifierType::alert},
        {"No onions", ModifierType::normal, false, ModifierType::normal},
        {"Peanut allergy", ModifierType::addition, false, ModifierType::addition},
    };
    for (const auto& c : cases) {
        // The secondary text is the same in every case and must not sway the result: "onions no"
        // stays normal beside it.
        const Modifier m(Modifier::Fields{
            .id = "m", .text = c.text, .textSecondary = "peanut", .type = c.declared, .inferTypeFromText = c.infer});
        EXPECT_EQ(m.displayType(), c.expected) << c.text << " " << toDisplayString(c.declared);
    }
}

TEST(DisplayNameTest, ItemAndModifierFallbacks) {
    // The mode picks which name is tried first, and a blank one falls through to the other: "
    // Burger " with a secondary of two spaces gives "Burger" even in secondary mode. Names come
    // out trimmed. When both are blank, item and modifier each have their own placeholder.
    const struct {
        const char* primary;
        // Optional, because an absent secondary name and an empty one are separate inputs that
        // must end alike.
        std::optional<std::string> secondary;
        LanguageMode mode;
        const char* expectedItem;
        const char* expectedModifier;
    } cases[] = {
        {"Burger", "Hamburguesa", LanguageMode::primary, "Burger", "Burger"},
        {"Burger", " Hamburguesa ", LanguageMode::secondary, "Hamburguesa", "Hamburguesa"},
        {" Burger ", "  ", LanguageMode::secondary, "Burger", "Burger"},
        {" Burger ", std::nullopt, LanguageMode::secondary, "Burger", "Burger"},
        {"", "Hamburguesa", LanguageMode::primary, "Hamburguesa", "Hamburguesa"},
        {"", "Hamburguesa", LanguageMode::secondary, "Hamburguesa", "Hamburguesa"},
        {"", "", LanguageMode::primary, "(Unnamed Item)", "(Unnamed Modifier)"},
        {"\t", std::nullopt, LanguageMode::secondary, "(Unnamed Item)", "(Unnamed Modifier)"},
        {"\xe5\xae\xab\xe4\xbf\x9d ", std::nullopt, LanguageMode::primary, "\xe5\xae\xab\xe4\xbf\x9d",
         "\xe5\xae\xab\xe4\xbf\x9d"},
    };
    for (const auto& c : cases) {
        const OrderItem item(OrderItem::Fields{.id = "i", .name = c.primary, .nameSecondary = c.secondary});
        const Modifier modifier(Modifier::Fields{.id = "m", .text = c.primary, .textSecondary = c.secondary});
        EXPECT_EQ(item.displayName(c.mode), c.expectedItem) << "[" << c.primary << "]";
        EXPECT_EQ(modifier.displayText(c.mode), c.expectedModifier) << "[" << c.primary << "]";
    }
}


// Copies share one record; a change is a new record and leaves its source as
// it was; equality still compares the fields of separately built orders; a
// moved-from order is still the order it was (no empty state exists).
TEST(OrderValueTest, CopiesShareTheRecordAndChangesMakeANewOne) {
    const Order original = orderWith({itemWith(2)});
    const Order copy = original;
    EXPECT_TRUE(copy.sharesFieldsWith(original));
    EXPECT_EQ(copy, original);

    // Going through JSON builds a new record, which shows that equality does not rest on sharing
    // one.
    const Order rebuilt = Order::fromJson(original.toJson());
    EXPECT_FALSE(rebuilt.sharesFieldsWith(original));
    EXPECT_EQ(rebuilt, original);

    const Order started = original.copyWith([](Order::Fields& f) { f.startedAt = kStart; });
    EXPECT_FALSE(started.sharesFieldsWith(original));
    EXPECT_NE(started, original);
    EXPECT_FALSE(original.startedAt().has_value());
    EXPECT_EQ(started.items(), original.items());

    // Not const, because std::move on a const order would quietly copy and the check of the
    // moved-from source would prove nothing.
    Order source = original;
    const Order moved = std::move(source);
    EXPECT_EQ(moved, original);
    EXPECT_EQ(source.id(), "o1"); // NOLINT(bugprone-use-after-move): moving must not empty it
    std::vector<Order> board{original, started};
    // Erasing the front assigns the second order over the first, so orders must stay assignable
    // although a change makes a new record.
    board.erase(board.begin());
    EXPECT_EQ(board.front(), started);
}

} // namespace
} // namespace kds
