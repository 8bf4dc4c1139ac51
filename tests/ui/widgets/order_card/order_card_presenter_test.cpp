/*
 * Checks the nested variant map that buildOrderCard makes for one part of an order, together with
 * the timer label and timing functions behind it. makeItem, makeOrder and makeContext fill in
 * fixed values, let a test's callback change them and then build the object, so a test states just
 * what differs. card runs the presenter over a whole order, and itemsOf, itemOf and textsOf read
 * the rows back. Times are offsets from kStart, and the current time is set in the context before
 * the card is built. The last test compares the map's texts with the heights and titles of
 * OrderLaneSegmenter.
 */
#include <gtest/gtest.h>

#include <QJSEngine>
#include <QRegularExpression>
#include <QVariantList>
#include <QVariantMap>

#include <climits>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "data/models/summary_keys.h"
#include "data/models/kds_settings.h"
#include "data/models/order.h"
#include "ui/widgets/order_card/fake_card_text_measurer.h"
#include "ui/widgets/order_card/order_card_presenter.h"
#include "ui/widgets/order_card/order_lane_segmenter.h"

// Readable failures for Qt strings.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace kds {
namespace {

// Durations are in microseconds, the unit addMicros and formatTimerLabel take. The map's
// timerStartMs and timerEndMs are in milliseconds, so tests convert through millisSinceEpoch
// before comparing.
constexpr std::int64_t kSecond = 1'000'000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

// A whole number of milliseconds, so an instant that is whole seconds after it converts to
// milliseconds without losing anything.
const KdsDateTime kStart = KdsDateTime::fromMillisSinceEpoch(1'700'000'000'000);

// Turns an age into an instant: at(3 * kMinute) is three minutes after the order was created. A
// negative offset gives a moment before the start.
KdsDateTime at(std::int64_t micros) { return kStart.addMicros(micros); }

// The edit callback works on the plain fields before the item is built from them, so it can
// override the id, name and quantity as well as set further fields.
OrderItem makeItem(const std::string& id, const std::string& name = "Burger",
                   const std::function<void(OrderItem::Fields&)>& edit = {}) {
    // Two pieces are ordered and the remaining quantity is left unset, which the card shows as 2
    // outstanding. Tests for partly made or finished items set remainingQuantity themselves.
    OrderItem::Fields f{.id = id, .name = name, .quantity = 2};
    if (edit) edit(f);
    return OrderItem(std::move(f));
}

// Defaults to a dine-in order created at kStart and neither bumped nor cancelled. Order number and
// table are both "12", but titles pad just the number, giving "Table 12 #0012".
Order makeOrder(std::vector<OrderItem> items, const std::function<void(Order::Fields&)>& edit = {}) {
    Order::Fields f{.id = "o1", .orderNumber = "12", .type = OrderType::dineIn, .items = std::move(items),
                    .createdAt = kStart, .tableNumber = "12"};
    // Runs after the defaults are in place and before the fields are moved into the order, so a
    // test can replace the items or the id too.
    if (edit) edit(f);
    return Order(std::move(f));
}

// Covers the items from the first to the last as a single card. isContinuation and partIndex keep
// their defaults, which the card reports as false and 0.
OrderLaneCardSegment wholeOrder(const Order& order) {
    return OrderLaneCardSegment{.orderId = order.id(), .itemBegin = 0, .itemCount = order.items().size()};
}

// Pins the three thresholds at 2, 10 and 15 minutes, because the expected colours and boundaries
// below are worked out from them and must not shift with the application's defaults.
OrderCardContext makeContext(const std::function<void(KDSSettings::Fields&)>& edit = {}) {
    OrderCardContext context;
    context.settings = KDSSettings::defaults().copyWith([&](KDSSettings::Fields& f) {
        f.inProgressThresholdMinutes = 2;
        f.warningThresholdMinutes = 10;
        f.lateThresholdMinutes = 15;
        // Comes after the pinned thresholds, so a test can replace those as well, as the boundary
        // test does with 20 and 15.
        if (edit) edit(f);
    });
    // One minute is below the two-minute threshold, so an unstarted order counts as new unless the
    // test moves the time.
    context.now = at(1 * kMinute);
    return context;
}

QVariantMap card(const Order& order, const OrderCardContext& context) {
    return buildOrderCard(order, wholeOrder(order), context);
}

// Flattens the groups in display order. This can differ from the order's own sequence, since items
// of one combo are gathered at the place of its first item.
std::vector<QVariantMap> itemsOf(const QVariantMap& card) {
    std::vector<QVariantMap> items;
    for (const QVariant& group : card["groups"].toList()) {
        for (const QVariant& item : group.toMap()["items"].toList()) items.push_back(item.toMap());
    }
    return items;
}

// A missing id is recorded as a failure, but the test carries on with an empty map. Its later
// checks then read false, 0 or empty text, so the "no item" message is the one to look at first.
QVariantMap itemOf(const QVariantMap& card, const QString& id) {
    for (const QVariantMap& item : itemsOf(card)) {
        if (item["id"].toString() == id) return item;
    }
    ADD_FAILURE() << "no item " << id.toStdString();
    return {};
}

// Works for modifiers and notes alike, as both are lists of maps with a "text" entry, prefixes
// such as "- " or "* " included.
QStringList textsOf(const QVariant& lines) {
    QStringList texts;
    for (const QVariant& line : lines.toList()) texts.append(line.toMap()["text"].toString());
    return texts;
}

// --- timer labels and timing rules ----------------------------------------------

TEST(OrderCardTimerLabelTest, FormatsWholeUnits) {
    // Units are cut off, not rounded: one microsecond short of an hour is still "59:59". From one
    // hour on, the label changes from minutes and seconds to hours and minutes, and from one day
    // on it gains a day count. 100 days and more collapse to "99d+", so the label stays short, and
    // the INT64 limits check that extreme input still gives a label.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "00:00"},
        {kSecond - 1, "00:00"},
        {7 * kMinute + 42 * kSecond, "07:42"},
        {59 * kMinute + 59 * kSecond + kSecond - 1, "59:59"},
        {kHour, "01:00h"},
        {kHour + 5 * kMinute, "01:05h"},
        {23 * kHour + 59 * kMinute + 59 * kSecond, "23:59h"},
        {kDay, "1d 00:00"},
        {2 * kDay + 3 * kHour + 7 * kMinute + 59 * kSecond, "2d 03:07"},
        {99 * kDay + 23 * kHour + 59 * kMinute + 59 * kSecond, "99d 23:59"},
        {100 * kDay, "99d+"},
        {1000 * kDay, "99d+"},
        {INT64_MAX, "99d+"},
        // A start that lies ahead (the clock was set back) reads zero.
        {-1, "00:00"},
        {-3 * kHour, "00:00"},
        {INT64_MIN, "00:00"},
    };
    for (const auto& [micros, label] : cases) {
        SCOPED_TRACE(micros);
        EXPECT_EQ(formatTimerLabel(micros), label);
    }
}

TEST(OrderCardTimingTest, ResolveLiveTimedOrderState_ByWholeMinutes) {
    struct Case {
        std::int64_t age;
        bool started;
        OrderState state;
    };
    // Rows sit on both sides of each threshold. At one minute the started flag alone turns new
    // into in progress; at two minutes age does it without the flag. A threshold counts as reached
    // at its exact minute: 10 minutes less a microsecond is in progress, 10 minutes is a warning.
    const std::vector<Case> cases = {
        {-30 * kSecond, false, OrderState::newOrder},
        {kMinute, false, OrderState::newOrder},
        {kMinute, true, OrderState::inProgress},
        {2 * kMinute, false, OrderState::inProgress},
        {10 * kMinute - 1, true, OrderState::inProgress},
        {10 * kMinute, true, OrderState::warning},
        {15 * kMinute - 1, false, OrderState::warning},
        {15 * kMinute, false, OrderState::late},
        {50 * kDay, true, OrderState::late},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age);
        // The late threshold (15) comes before the start time and the warning threshold (10) after
        // it. Swapping the two still compiles but moves both boundaries.
        EXPECT_EQ(resolveLiveTimedOrderState(2, c.started, 15, kStart, 10, at(c.age)), c.state);
    }
}

// All items done three minutes in, the order not bumped.
Order allDoneOrder(const std::function<void(Order::Fields&)>& edit = {}) {
    // Nothing remaining marks the item as done, and its own completion time feeds the point where
    // a stopped timer ends. The ordered quantity stays 2.
    const auto done = [](const std::string& id, std::int64_t completedAfter) {
        return makeItem(id, "Burger", [&](OrderItem::Fields& f) {
            f.remainingQuantity = 0;
            f.receivedAt = kStart;
            f.completedAt = at(completedAfter);
        });
    };
    // The two items finish at different times, so tests can tell that the timer ends with the
    // later one, at three minutes.
    return makeOrder({done("i1", 2 * kMinute), done("i2", 3 * kMinute)}, edit);
}

TEST(OrderCardTimingTest, LiveCompletedTiming_KeepsTimerRunningAndHeaderByAge) {
    const Order order = allDoneOrder();
    OrderCardContext context = makeContext([](auto& f) { f.keepCompletedTicketsLiveTiming = true; });
    // Pairs an age with the header colour: green until the warning threshold, orange from 10
    // minutes, red from 15. The rows one microsecond earlier show that the change comes at the
    // boundary and not before.
    const std::vector<std::pair<std::int64_t, const char*>> headers = {
        {5 * kMinute, "#66BB6A"},
        {10 * kMinute - 1, "#66BB6A"},
        {10 * kMinute, "#FFA726"},
        {15 * kMinute - 1, "#FFA726"},
        {15 * kMinute, "#EF5350"},
    };
    for (const auto& [age, color] : headers) {
        SCOPED_TRACE(age);
        context.now = at(age);
        const QVariantMap map = card(order, context);
        EXPECT_EQ(map["headerColor"].toString(), color);
        // The title turns pure white on the red late header and keeps the slightly darker white on
        // the green and orange ones.
        EXPECT_EQ(map["headerTitleColor"].toString(), age >= 15 * kMinute ? "#FFFFFF" : "#F9FAFB");
        // Checks the stored type itself, since an invalid QVariant would also pass isNull but
        // reach the card's script as undefined instead of null.
        EXPECT_EQ(map["timerEndMs"].metaType().id(), QMetaType::Nullptr);
        EXPECT_EQ(map["timerStartMs"].toLongLong(), kStart.millisSinceEpoch());
    }
}

TEST(OrderCardTimingTest, WithoutLiveTiming_HeaderGreyAndTimerStopsAtLastCompletion) {
    struct Case {
        const char* name;
        bool setting;
        Order order;
        std::int64_t endAfter;
    };
    // Three ways to lose live timing, each with its own timer end. When the order was bumped at
    // four minutes, that time wins over the last item's three. The cancelled order has no
    // completion time of its own, so its last finished item supplies the end.
    const std::vector<Case> cases = {
        {"setting off", false, allDoneOrder(), 3 * kMinute},
        {"bumped", true, allDoneOrder([](auto& f) { f.completedAt = at(4 * kMinute); }), 4 * kMinute},
        {"cancelled", true, allDoneOrder([](auto& f) { f.cancelState = CancelState::canceled; }), 3 * kMinute},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrderCardContext context = makeContext([&](auto& f) { f.keepCompletedTicketsLiveTiming = c.setting; });
        // Twenty minutes is past the late threshold, so a header coloured by age would be red
        // here. Grey therefore shows that age no longer counts.
        context.now = at(20 * kMinute);
        const QVariantMap map = card(c.order, context);
        EXPECT_EQ(map["headerColor"].toString(), "#BDBDBD");
        EXPECT_EQ(map["headerTitleColor"].toString(), "#F9FAFB");
        EXPECT_EQ(map["timerEndMs"].toLongLong(), at(c.endAfter).millisSinceEpoch());
        // A stopped card has no later colour change to wait for, so no boundary may be returned.
        EXPECT_FALSE(nextLiveTimingBoundary(c.order, context.settings, context.now));
    }
}

TEST(OrderCardTimingTest, NextLiveTimingBoundary_StrictlyAfterNow) {
    struct Case {
        std::int64_t warning;
        std::int64_t late;
        std::int64_t now;
        std::optional<std::int64_t> boundary;
    };
    // A boundary equal to the current time has already passed: at exactly 10 minutes the next one
    // is 15, and at 15 there is none. If equality counted, a caller waking at the boundary would
    // be given the same moment again.
    const std::vector<Case> cases = {
        {10, 15, 5 * kMinute, 10 * kMinute},
        {10, 15, 10 * kMinute - 1, 10 * kMinute},
        {10, 15, 10 * kMinute, 15 * kMinute},
        {10, 15, 15 * kMinute - 1, 15 * kMinute},
        {10, 15, 15 * kMinute, std::nullopt},
        // Thresholds set the wrong way round are still taken in time order.
        {20, 15, 5 * kMinute, 15 * kMinute},
        {20, 15, 15 * kMinute, 20 * kMinute},
    };
    const Order order = allDoneOrder();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.warning) + "/" + std::to_string(c.late) + " at " + std::to_string(c.now));
        const OrderCardContext context = makeContext([&](auto& f) {
            f.keepCompletedTicketsLiveTiming = true;
            f.warningThresholdMinutes = c.warning;
            f.lateThresholdMinutes = c.late;
        });
        const auto boundary = nextLiveTimingBoundary(order, context.settings, at(c.now));
        // Ends the test on a mismatch, because the code below dereferences the expected value
        // whenever a boundary was returned.
        ASSERT_EQ(boundary.has_value(), c.boundary.has_value());
        if (boundary) {
            EXPECT_EQ(boundary->microsSinceEpoch(), at(*c.boundary).microsSinceEpoch());
        }
    }
    // An active order is redrawn by its running timer, not by boundaries.
    const Order active = makeOrder({makeItem("i1")});
    // Live timing is switched on here, so the missing boundary comes from the item still being
    // open and not from the setting.
    EXPECT_FALSE(nextLiveTimingBoundary(
        active, makeContext([](auto& f) { f.keepCompletedTicketsLiveTiming = true; }).settings, at(kMinute)));
}

TEST(OrderCardTimingTest, ActiveOrder_HeaderByStateAndRunningTimer) {
    // New at one minute and in progress at five share the same green, so the header colour alone
    // does not tell these two states apart.
    const std::vector<std::pair<std::int64_t, const char*>> cases = {
        {kMinute, "#66BB6A"}, {5 * kMinute, "#66BB6A"}, {12 * kMinute, "#FFA726"}, {20 * kMinute, "#EF5350"}};
    const Order order = makeOrder({makeItem("i1", "Burger", [](auto& f) { f.receivedAt = kStart; })});
    for (const auto& [age, color] : cases) {
        SCOPED_TRACE(age);
        OrderCardContext context = makeContext();
        context.now = at(age);
        const QVariantMap map = card(order, context);
        EXPECT_EQ(map["headerColor"].toString(), color);
        EXPECT_TRUE(map["timerEndMs"].isNull());
        // These are #AARRGGBB colours: the title's two whites with alpha BF, which is 191 of 255
        // or about 75 percent. They switch at the same 15 minutes as the title colour.
        EXPECT_EQ(map["creationTimeColor"].toString(), age >= 15 * kMinute ? "#BFFFFFFF" : "#BFF9FAFB");
    }
}

// The QML card reads the map as a JavaScript object: a stopped timer has a
// number as its end, a running one null (not undefined).
TEST(OrderCardTimingTest, TimerEnd_ReadsAsNullOrNumberInJavaScript) {
    QJSEngine engine;
    // The function compares with === because typeof gives "object" for null and == would accept
    // undefined too. The results come back as an array, read below by index.
    const QJSValue check = engine.evaluate(
        "(function(card) { return [card.timerEndMs === null, typeof card.timerEndMs, typeof card.timerStartMs]; })");
    OrderCardContext context = makeContext();
    context.now = at(20 * kMinute);
    const QJSValue running = check.call({engine.toScriptValue(card(makeOrder({makeItem("i1")}), context))});
    EXPECT_TRUE(running.property(0).toBool());
    EXPECT_EQ(running.property(2).toString(), "number");
    // With default live timing settings, the finished order's timer has stopped, so its end must
    // arrive as a JavaScript number the card can calculate with.
    const QJSValue stopped = check.call({engine.toScriptValue(card(allDoneOrder(), context))});
    EXPECT_FALSE(stopped.property(0).toBool());
    EXPECT_EQ(stopped.property(1).toString(), "number");
}

// --- the card's own fields -----------------------------------------------------------

TEST(OrderCardMapTest, FirstPart_HeaderBarsAndBadges) {
    // Sets the optional badges at once, to show that they do not push each other out. The note has
    // spaces around it, which must be gone from the block's text.
    const Order order = makeOrder({makeItem("i1")}, [](auto& f) {
        f.type = OrderType::pickup;
        f.isReprint = true;
        f.isAddOn = true;
        f.addOnSequence = 3;
        f.isPriority = true;
        f.notes = "  No onions ";
    });
    // The note block needs both this setting and a note on the order. Without the setting, the
    // note goes to the item rows instead.
    const QVariantMap map = card(order, makeContext([](auto& f) { f.showAllItemNotesBlock = true; }));
    EXPECT_EQ(map["orderId"].toString(), "o1");
    EXPECT_EQ(map["partIndex"].toInt(), 0);
    EXPECT_FALSE(map["isContinuation"].toBool());
    EXPECT_EQ(map["containerKey"].toString(), "order-card-container-o1");
    // A pickup order gets the "TakeOut" prefix, and the order number "12" is padded to four
    // digits. The continuation title below has the same table and number but no prefix.
    EXPECT_EQ(map["headerTitle"].toString(), "TakeOut Table 12 #0012");
    EXPECT_EQ(map["continuationTitle"].toString(), "CONTINUED - Table 12 #0012");
    EXPECT_TRUE(map["showsReprint"].toBool());
    EXPECT_EQ(map["reprintText"].toString(), "REPRINT");
    EXPECT_TRUE(map["showsAddOn"].toBool());
    EXPECT_EQ(map["addOnText"].toString(), "ADD-ON");
    EXPECT_EQ(map["addOnNumberText"].toString(), "+3");
    EXPECT_EQ(map["typeLabel"].toString(), "PICKUP");
    EXPECT_EQ(map["typeIcon"].toString(), "shopping_bag_outlined");
    EXPECT_EQ(map["typeColor"].toString(), "#3B82F6");
    EXPECT_TRUE(map["showsNoteBlock"].toBool());
    EXPECT_EQ(map["noteBlockText"].toString(), "Order note: No onions");
    EXPECT_TRUE(map["isPriority"].toBool());
    EXPECT_EQ(map["priorityText"].toString(), "PRIORITY");
    EXPECT_EQ(map["bodyKind"].toString(), "items");
    EXPECT_EQ(map["watermark"].toString(), "");

    // An add-on without a sequence number reads "+1", so the badge is not left without a number.
    // The order has no items, which the presenter must accept as well.
    const QVariantMap plain = card(makeOrder({}, [](auto& f) { f.isAddOn = true; }), makeContext());
    EXPECT_EQ(plain["addOnNumberText"].toString(), "+1");
    EXPECT_FALSE(plain["showsReprint"].toBool());
    EXPECT_FALSE(plain["showsNoteBlock"].toBool());
    EXPECT_FALSE(plain["isPriority"].toBool());
}

TEST(OrderCardMapTest, TextsFollowTheInterfaceLanguage) {
    const Order order = makeOrder({makeItem("i1", "Burger", [](auto& f) { f.isTakeout = true; })});
    OrderCardContext context = makeContext();
    // Changes just the interface language. Labels built by the card follow it, while "Table 12
    // #0012" reads the same as in English.
    context.appLanguage = "fr";
    const QVariantMap map = card(order, context);
    EXPECT_EQ(map["typeLabel"].toString(), "SUR PLACE");
    EXPECT_EQ(map["continuationTitle"].toString(), "SUITE - Table 12 #0012");
    EXPECT_EQ(itemOf(map, "i1")["takeoutText"].toString(), QString::fromUtf8("ARTICLE À EMPORTER"));
}

TEST(OrderCardMapTest, TypeBarColours) {
    // An unspecified type takes the delivery colour, so the type bar has a defined colour for such
    // orders too.
    const std::vector<std::pair<OrderType, const char*>> cases = {
        {OrderType::unspecified, "#E11D48"}, {OrderType::dineIn, "#6FCF6A"},   {OrderType::pickup, "#3B82F6"},
        {OrderType::delivery, "#E11D48"},    {OrderType::curbside, "#14B8A6"}, {OrderType::driveThru, "#8B5CF6"}};
    for (const auto& [type, color] : cases) {
        SCOPED_TRACE(color);
        const Order order = makeOrder({}, [&](auto& f) { f.type = type; });
        EXPECT_EQ(card(order, makeContext())["typeColor"].toString(), color);
    }
}

TEST(OrderCardMapTest, CancelledOrders_GreyHeaderAndWatermark) {
    const std::vector<std::pair<CancelState, const char*>> cases = {
        {CancelState::none, ""}, {CancelState::canceled, "CANCELED"}, {CancelState::voided, "VOID"}};
    for (const auto& [state, watermark] : cases) {
        SCOPED_TRACE(watermark);
        const Order order = makeOrder({makeItem("i1")}, [&](auto& f) { f.cancelState = state; });
        OrderCardContext context = makeContext();
        // At this age the order that is not cancelled has a red late header, so the grey of the
        // other two rows can come only from their cancel state.
        context.now = at(20 * kMinute);
        const QVariantMap map = card(order, context);
        EXPECT_EQ(map["watermark"].toString(), watermark);
        EXPECT_EQ(map["headerColor"].toString(), state == CancelState::none ? "#EF5350" : "#BDBDBD");
    }
}

TEST(OrderCardMapTest, ContinuationPart_KeyTitleAndOwnItems) {
    const Order order = makeOrder({makeItem("i0"), makeItem("i1"), makeItem("i2")});
    // Takes two items from index 1, leaving out "i0". Parts are positions in the order's item
    // list, not ids, so the same segment can select other items once the list changes.
    const OrderLaneCardSegment segment{
        .orderId = "o1", .itemBegin = 1, .itemCount = 2, .isContinuation = true, .partIndex = 1};
    const QVariantMap map = buildOrderCard(order, segment, makeContext());
    EXPECT_EQ(map["containerKey"].toString(), "order-card-container-o1-1");
    EXPECT_TRUE(map["isContinuation"].toBool());
    EXPECT_EQ(map["partIndex"].toInt(), 1);
    EXPECT_EQ(map["continuationTitle"].toString(), "CONTINUED - Table 12 #0012");
    QStringList ids;
    for (const QVariantMap& item : itemsOf(map)) ids.append(item["id"].toString());
    EXPECT_EQ(ids, QStringList({"i1", "i2"}));

    // The live order lost an item since the part was cut: the part shrinks.
    const Order shorter = makeOrder({makeItem("i0"), makeItem("i1")});
    // The segment still asks for items 1 and 2, but the order now ends at index 1. The range must
    // be cut to the one item left instead of reading past the end.
    EXPECT_EQ(itemsOf(buildOrderCard(shorter, segment, makeContext())).size(), 1u);
}

TEST(OrderCardMapTest, Body_PrintedTextOrImageOrItems) {
    const std::string png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk";
    const auto printed = [](std::vector<OrderItem> items, std::optional<std::string> text,
                            std::optional<std::string> image, std::string id = "o1") {
        // The inner callback captures the parameters by reference. That holds because makeOrder
        // calls it at once and does not keep it.
        return makeOrder(std::move(items), [&](auto& f) {
            f.id = id;
            f.printedText = text;
            f.printedImageBase64 = image;
        });
    };
    // Printed text becomes the body when the order has no items and no image. The unused image
    // source stays an empty string, not a missing key.
    const QVariantMap text = card(printed({}, "Burger x1", std::nullopt), makeContext());
    EXPECT_EQ(text["bodyKind"].toString(), "printedText");
    EXPECT_EQ(text["printedText"].toString(), "Burger x1");
    EXPECT_EQ(text["printedImageSource"].toString(), "");

    // The same text loses to real items, which have rows that can be shown and tapped.
    const QVariantMap textWithItems = card(printed({makeItem("i1")}, "Burger x1", std::nullopt), makeContext());
    EXPECT_EQ(textWithItems["bodyKind"].toString(), "items");
    EXPECT_EQ(itemsOf(textWithItems).size(), 1u);

    // A printed image comes first: it replaces the body even though this order has both items and
    // printed text.
    const QVariantMap image = card(printed({makeItem("i1")}, "Burger x1", png), makeContext());
    EXPECT_EQ(image["bodyKind"].toString(), "printedImage");
    const QString source = image["printedImageSource"].toString();
    // The source consists of the order id and 16 lowercase hex digits. The two checks below show
    // that the digits follow the image data: same data, same source, whatever the items and text;
    // longer data, another source.
    EXPECT_TRUE(QRegularExpression("^image://printed/o1/[0-9a-f]{16}$").match(source).hasMatch())
        << source.toStdString();
    EXPECT_EQ(card(printed({}, std::nullopt, png), makeContext())["printedImageSource"].toString(), source);
    EXPECT_NE(card(printed({}, std::nullopt, png + "AAAA"), makeContext())["printedImageSource"].toString(), source);
    // An id that would break the path is escaped.
    EXPECT_TRUE(card(printed({}, std::nullopt, png, "a/b c"), makeContext())["printedImageSource"]
                    .toString()
                    .startsWith("image://printed/a%2Fb%20c/"));
}

// --- item rows -------------------------------------------------------------------------

TEST(OrderCardItemsTest, Groups_CombosInOrderOfTheirFirstItem) {
    // The second id is passed with spaces in one case, so grouping has to compare trimmed ids: "X"
    // and " X " are one combo.
    const auto inCombo = [](const char* id, const char* combo, std::optional<std::string> name) {
        return makeItem(id, id, [&](auto& f) {
            f.comboParentId = combo;
            f.comboParentName = name;
        });
    };
    // Item C comes after B but belongs with A, so the groups read A and C, then B, then D. The
    // header is the first item's trimmed name, "Lunch Meal", and C's "Other" is ignored. D has no
    // combo name and falls back to "Combo".
    const Order order = makeOrder({inCombo("A", "X", " Lunch Meal "), makeItem("B"), inCombo("C", " X ", "Other"),
                                   inCombo("D", "Y", std::nullopt)});
    const QVariantList groups = card(order, makeContext())["groups"].toList();
    // Must stop the test when it fails, as the loop below indexes three groups directly.
    ASSERT_EQ(groups.size(), 3);
    struct Expected {
        bool isCombo;
        QString comboId;
        QString headerText;
        QStringList ids;
    };
    const std::vector<Expected> expected = {
        {true, "X", "Lunch Meal", {"A", "C"}}, {false, "", "", {"B"}}, {true, "Y", "Combo", {"D"}}};
    for (int g = 0; g < 3; ++g) {
        SCOPED_TRACE(g);
        const QVariantMap group = groups[g].toMap();
        EXPECT_EQ(group["isCombo"].toBool(), expected[g].isCombo);
        EXPECT_EQ(group["comboId"].toString(), expected[g].comboId);
        EXPECT_EQ(group["headerText"].toString(), expected[g].headerText);
        QStringList ids;
        for (const QVariant& item : group["items"].toList()) ids.append(item.toMap()["id"].toString());
        EXPECT_EQ(ids, expected[g].ids);
    }
}

TEST(OrderCardItemsTest, DoneInactiveAndTappable) {
    struct Case {
        const char* name;
        std::function<void(OrderItem::Fields&)> item;
        CancelState cancel;
        bool done;
        bool tappable;
        int shown;
    };
    // Done and tappable are separate answers. A finished item stays tappable, while a voided item
    // or a cancelled order makes the row done and not tappable. The shown quantity still follows
    // what remains, so a voided item shows 2 and not 0.
    const std::vector<Case> cases = {
        {"outstanding", [](auto&) {}, CancelState::none, false, true, 2},
        {"partly made", [](auto& f) { f.remainingQuantity = 1; }, CancelState::none, false, true, 1},
        {"remaining 0", [](auto& f) { f.remainingQuantity = 0; }, CancelState::none, true, true, 0},
        {"voided", [](auto& f) { f.isVoided = true; }, CancelState::none, true, false, 2},
        {"order cancelled", [](auto&) {}, CancelState::canceled, true, false, 2},
        {"order voided", [](auto& f) { f.remainingQuantity = 1; }, CancelState::voided, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The takeout mark, colour and modifier are set before the row's own change is applied, so
        // a case can override them and rows differ only in what the case states.
        const Order order = makeOrder({makeItem("i1", "Burger", [&](auto& f) {
                                          f.isTakeout = true;
                                          f.kdsColor = "#FF0000";
                                          f.modifiers = {Modifier("m1", "Cheese")};
                                          c.item(f);
                                      })},
                                      [&](auto& f) { f.cancelState = c.cancel; });
        // Item colours and a matching search are both on, so an open row would show its colour and
        // its match. Their absence on done rows then means that done takes precedence.
        OrderCardContext context = makeContext([](auto& f) { f.useItemColors = true; });
        context.searchQuery = "burg";
        const QVariantMap item = itemOf(card(order, context), "i1");
        EXPECT_EQ(item["isDone"].toBool(), c.done);
        EXPECT_EQ(item["isTappable"].toBool(), c.tappable);
        EXPECT_EQ(item["shownQuantity"].toInt(), c.shown);
        EXPECT_EQ(item["maxQuantity"].toInt(), 2);
        // Never matched, never labelled takeout once done; inactive rows lose the highlight too.
        EXPECT_EQ(item["isMatched"].toBool(), !c.done);
        // The label goes as soon as the row is done, but the highlight below follows tappable: the
        // finished item with 0 remaining keeps its highlight and loses its label.
        EXPECT_EQ(item["showsTakeoutLabel"].toBool(), !c.done);
        EXPECT_EQ(item["isTakeoutHighlighted"].toBool(), c.tappable);
        // An open row shows the item's own red even though it is a highlighted takeout item, whose
        // name would otherwise be white. Done rows fade to the normal text colour at alpha 73,
        // about 45 percent.
        EXPECT_EQ(item["nameColor"].toString(), c.done ? "#73111827" : "#FF0000");
        EXPECT_EQ(item["lineColor"].toString(), c.done ? "#73111827" : "#FFFFFFFF");
    }
}

TEST(OrderCardItemsTest, Modifiers_PrefixesQuantityAndBold) {
    // Covers the four forms of a modifier. A quantity of 2 adds "2 x ", while modifiers built from
    // just an id and a text show no count. The allergy text gets "! " and is the only bold one; a
    // text starting with "No" gets "- " and stays regular.
    const Order order = makeOrder({makeItem("i1", "Burger", [](auto& f) {
        f.modifiers = {Modifier("m1", "Cheese"),
                       Modifier(Modifier::Fields{.id = "m2", .text = "Bacon", .quantity = 2}),
                       Modifier("m3", "Peanut allergy"), Modifier("m4", "No pickles")};
    })});
    const QVariantList modifiers = itemOf(card(order, makeContext()), "i1")["modifiers"].toList();
    EXPECT_EQ(textsOf(modifiers), QStringList({"Cheese", "2 x Bacon", "! Peanut allergy", "- No pickles"}));
    QList<bool> bold;
    for (const QVariant& m : modifiers) bold.append(m.toMap()["bold"].toBool());
    EXPECT_EQ(bold, QList<bool>({false, false, true, false}));
}

TEST(OrderCardItemsTest, Matching_SearchOnDisplayNameElseSummaryKey) {
    // Built on its own because the cases below derive its summary key from the same item that goes
    // into the order.
    const OrderItem fries = makeItem("fries", "Large Fries");
    // The items differ in how they can match: inside a longer word, as a whole word, not at all,
    // already done, and through the secondary name alone.
    const Order order = makeOrder({makeItem("cheese", "Cheeseburger"), makeItem("burger", "Burger"), fries,
                                   makeItem("done", "Burger", [](auto& f) { f.remainingQuantity = 0; }),
                                   makeItem("intl", "Beef", [](auto& f) { f.nameSecondary = "Burgerino"; })});
    struct Case {
        const char* name;
        std::string search;
        std::optional<std::string> summaryKey;
        LanguageMode mode;
        QStringList matched;
    };
    // The search is trimmed and ignores case, so "  BURG " finds "Cheeseburger" and "Burger". In
    // secondary mode items without a second name still match by their first one. A search that is
    // blank after trimming counts as none and leaves the summary key in force, while a real search
    // replaces it.
    const std::vector<Case> cases = {
        {"search", "  BURG ", std::nullopt, LanguageMode::primary, {"cheese", "burger"}},
        {"search in secondary names", "burg", std::nullopt, LanguageMode::secondary, {"cheese", "burger", "intl"}},
        {"summary key", "", buildSummaryKeyForItem(fries), LanguageMode::primary, {"fries"}},
        {"search wins over summary", "burg", buildSummaryKeyForItem(fries), LanguageMode::primary,
         {"cheese", "burger"}},
        {"blank search uses summary", "   ", buildSummaryKeyForItem(fries), LanguageMode::primary, {"fries"}},
        {"nothing", "", std::nullopt, LanguageMode::primary, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrderCardContext context = makeContext([&](auto& f) { f.languageMode = c.mode; });
        context.searchQuery = c.search;
        context.highlightedSummaryKey = c.summaryKey;
        QStringList matched;
        for (const QVariantMap& item : itemsOf(card(order, context))) {
            if (item["isMatched"].toBool()) {
                matched.append(item["id"].toString());
                // Matched rows draw their lines in white. The other branch makes sure that no
                // unmatched row, the finished burger included, looks the same.
                EXPECT_EQ(item["lineColor"].toString(), "#FFFFFFFF");
            } else {
                EXPECT_NE(item["lineColor"].toString(), "#FFFFFFFF");
            }
        }
        EXPECT_EQ(matched, c.matched);
    }
}

TEST(OrderCardItemsTest, TakeoutHighlight_OnlyInDineInOrders) {
    struct Case {
        const char* name;
        OrderType type;
        std::optional<std::int64_t> remaining;
        bool highlighted;
        bool label;
        const char* nameColor;
        const char* lineColor;
    };
    // The highlight sets takeout items apart within a dine-in order, so a pickup order shows
    // neither highlight nor label. A finished dine-in item keeps the highlight and loses its
    // label, and the done colour replaces white.
    const std::vector<Case> cases = {
        {"dine-in", OrderType::dineIn, std::nullopt, true, true, "#FFFFFF", "#FFFFFFFF"},
        {"dine-in done", OrderType::dineIn, 0, true, false, "#73111827", "#73111827"},
        {"pickup", OrderType::pickup, std::nullopt, false, false, "#111827", "#FF2563EB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Order order = makeOrder({makeItem("i1", "Burger", [&](auto& f) {
                                          f.isTakeout = true;
                                          f.remainingQuantity = c.remaining;
                                      })},
                                      [&](auto& f) { f.type = c.type; });
        const QVariantMap item = itemOf(card(order, makeContext()), "i1");
        EXPECT_EQ(item["isTakeoutHighlighted"].toBool(), c.highlighted);
        EXPECT_EQ(item["showsTakeoutLabel"].toBool(), c.label);
        // The text is filled in even when no label is shown, so showsTakeoutLabel has to be
        // checked before drawing it.
        EXPECT_EQ(item["takeoutText"].toString(), "TAKEOUT ITEM");
        EXPECT_EQ(item["nameColor"].toString(), c.nameColor);
        EXPECT_EQ(item["lineColor"].toString(), c.lineColor);
    }
}

TEST(OrderCardItemsTest, Notes_OrderNoteBlockAndTakeoutNotes) {
    const auto note = [](const char* id, const char* text) { return Modifier(id, text); };
    // "own" repeats the order note with other spacing and case. "takeout" has one note that says
    // takeout by its text and one by its id, and "plain" has such a text without being a takeout
    // item.
    const Order order = makeOrder(
        {makeItem("own", "Burger", [&](auto& f) { f.notes = {note("n1", " no ONIONS "), note("n2", "Well done")}; }),
         makeItem("other", "Fries"),
         makeItem("takeout", "Soda", [&](auto& f) {
             f.isTakeout = true;
             f.notes = {note("n3", "Take Out"), note("x-TAKEOUT", "Bag it"), note("n4", "No ice")};
         }),
         makeItem("plain", "Tea", [&](auto& f) { f.notes = {note("n5", "take out")}; })},
        [](auto& f) { f.notes = " No onions "; });
    struct Case {
        bool block;
        std::map<QString, QStringList> notes;
    };
    // Without the block, the order note follows an item's own notes unless the item already has
    // it: "own" keeps its version once and gains no second line. With the block, the order note
    // leaves the rows, including the item's own copy. Notes that merely say takeout are dropped on
    // takeout items, but "plain" keeps its one because nothing else on its row says so.
    const std::vector<Case> cases = {
        {false,
         {{"own", {"* no ONIONS", "* Well done"}},
          {"other", {"* No onions"}},
          {"takeout", {"* No ice", "* No onions"}},
          {"plain", {"* take out", "* No onions"}}}},
        {true,
         {{"own", {"* Well done"}}, {"other", {}}, {"takeout", {"* No ice"}}, {"plain", {"* take out"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block ? "block on" : "block off");
        const QVariantMap map = card(order, makeContext([&](auto& f) { f.showAllItemNotesBlock = c.block; }));
        EXPECT_EQ(map["showsNoteBlock"].toBool(), c.block);
        // The block's text is present in both cases, so showsNoteBlock alone decides whether it
        // appears.
        EXPECT_EQ(map["noteBlockText"].toString(), "Order note: No onions");
        for (const auto& [id, notes] : c.notes) {
            SCOPED_TRACE(id.toStdString());
            EXPECT_EQ(textsOf(itemOf(map, id)["notes"]), notes);
        }
    }
}

TEST(OrderCardItemsTest, ItemColours_OnlyValidSixDigitColoursWhenEnabled) {
    struct Case {
        std::optional<std::string> color;
        bool enabled;
        const char* nameColor;
    };
    // Only "#" followed by exactly six hex digits counts, and the result is in upper case. A
    // missing "#", three or seven digits, a non-hex letter or a leading space falls back to the
    // normal text colour, with no attempt to repair the value.
    const std::vector<Case> cases = {
        {"#FF0000", true, "#FF0000"}, {"#ff00aa", true, "#FF00AA"}, {"FF0000", true, "#111827"},
        {"#F00", true, "#111827"},    {"#FF00001", true, "#111827"}, {"#GG0000", true, "#111827"},
        {" #FF0000", true, "#111827"}, {std::nullopt, true, "#111827"}, {"#FF0000", false, "#111827"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.color.value_or("none") + (c.enabled ? " on" : " off"));
        const Order order = makeOrder({makeItem("i1", "Burger", [&](auto& f) {
            f.kdsColor = c.color;
            f.modifiers = {Modifier("m1", "Cheese")};
        })});
        const QVariantMap item = itemOf(card(order, makeContext([&](auto& f) { f.useItemColors = c.enabled; })), "i1");
        EXPECT_EQ(item["nameColor"].toString(), c.nameColor);
        // Dots, modifiers and notes keep their own colour.
        EXPECT_EQ(item["lineColor"].toString(), "#FF2563EB");
    }
}

TEST(OrderCardItemsTest, UpdateFlashing_FromTheOrdersStateWhenReachable) {
    const Order order = makeOrder({makeItem("i1"), makeItem("i2")});
    OrderCardContext context = makeContext();
    // With no callback set, the card must still build, and no row flashes.
    for (const QVariantMap& item : itemsOf(card(order, context))) EXPECT_FALSE(item["isUpdateFlashing"].toBool());

    // Records the queries, so the last check can prove that the card asks once per item, in item
    // order, with the order's id first.
    std::vector<std::pair<std::string, std::string>> asked;
    context.isItemUpdateFlashing = [&](const std::string& orderId, const std::string& itemId) {
        asked.emplace_back(orderId, itemId);
        return itemId == "i2";
    };
    // Built once and read twice: another call to card would ask the callback again and add to the
    // recorded list.
    const QVariantMap map = card(order, context);
    EXPECT_FALSE(itemOf(map, "i1")["isUpdateFlashing"].toBool());
    EXPECT_TRUE(itemOf(map, "i2")["isUpdateFlashing"].toBool());
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{{"o1", "i1"}, {"o1", "i2"}}));
}

// The card draws what its measuring measured: rebuild each item's height from
// the texts of the card map with the same measurer and compare.
TEST(OrderCardItemsTest, ItemRowTexts_AreTheMeasuredOnes) {
    test::FakeCardTextMeasurer measurer;
    const auto style = [](double size, int weight, double lineHeight = 0) {
        CardTextStyle s;
        s.pixelSize = size;
        s.weight = weight;
        s.lineHeight = lineHeight;
        return s;
    };
    const Order order = makeOrder(
        {makeItem("i1", "Double Cheeseburger With Extra Everything",
                  [](auto& f) {
                      f.isTakeout = true;
                      f.modifiers = {Modifier("m1", "Peanut allergy, really serious one"),
                                     Modifier(Modifier::Fields{.id = "m2", .text = "Bacon", .quantity = 3})};
                      f.notes = {Modifier("n1", "Take Out"), Modifier("n2", "Cut in half please, thanks")};
                  }),
         makeItem("i2", "Soda", [](auto& f) {
             f.isTakeout = true;
             f.remainingQuantity = 0;
         }),
         makeItem("i3", "Tea")},
        [](auto& f) { f.notes = "Allergy table, check every plate twice"; });
    // Runs both ways because the setting moves the order note between the rows and the block,
    // which changes the row heights.
    for (const bool block : {false, true}) {
        SCOPED_TRACE(block);
        const OrderCardContext context = makeContext([&](auto& f) { f.showAllItemNotesBlock = block; });
        // Takes the same settings as the context. With different ones, the segmenter and the card
        // could disagree about which notes a row has.
        OrderLaneSegmenter segmenter(measurer, "en", 260, 1000, context.settings);
        const QVariantMap map = card(order, context);
        for (const OrderItem& orderItem : order.items()) {
            SCOPED_TRACE(orderItem.id());
            const QVariantMap item = itemOf(map, QString::fromStdString(orderItem.id()));
            // Measures without a line limit or ellipsis, so the height grows with wrapping. A text
            // of 41 bytes at 19 pixels is 389.5 wide; at a width of 186 that makes three lines, or
            // 57 high.
            const auto h = [&](const QString& text, const CardTextStyle& s, double width) {
                return measurer.measure(text.toStdString(), s, width, std::nullopt, false).height;
            };
            double height = h(item["nameText"].toString(), style(19, 700), 230 - 44);
            // The 12 is added to the label's text height as a fixed extra. "TAKEOUT ITEM" is 78
            // wide at 13 pixels, so it fits on one line of 13.65 and adds 25.65 in all.
            if (item["showsTakeoutLabel"].toBool()) {
                height += h(item["takeoutText"].toString(), style(13, 900, 1.05), 230 - 62) + 12;
            }
            for (const char* kind : {"modifiers", "notes"}) {
                const QVariantList lines = item[kind].toList();
                // The 3 is added once per non-empty list, not per line, so an item with modifiers
                // and notes gets 6 in total.
                if (!lines.isEmpty()) height += 3;
                for (const QVariant& line : lines) {
                    const QVariantMap l = line.toMap();
                    height += std::max(
                        4.0, h(l["text"].toString(), style(16, l["bold"].toBool() ? 700 : 400, 1.1), 230 - 62));
                }
            }
            // A row is never lower than 32. With the block on, "Tea" has just its one-line name,
            // 19 high, and is raised to 32. With it off, the order note adds 3 and two lines of
            // 17.6, giving 57.2, so the minimum has no effect.
            EXPECT_DOUBLE_EQ(segmenter.itemHeight(order, orderItem, 230), std::max(32.0, height));
        }
        // The segmenter and the card must also build the same titles, since a title measured in
        // one wording and drawn in another could wrap differently from the space kept for it.
        EXPECT_EQ(map["headerTitle"].toString().toStdString(), segmenter.headerTitle(order));
        EXPECT_EQ(map["typeLabel"].toString().toStdString(), segmenter.typeLabel(order));
        EXPECT_EQ(map["continuationTitle"].toString().toStdString(), segmenter.continuationTitle(order));
    }
}

} // namespace
} // namespace kds
