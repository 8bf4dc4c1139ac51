/*
 * Checks how an order is cut into card parts that fit a lane of limited height, and that the
 * heights computed for the parts add up exactly. A fake text measurer gives fixed sizes, so
 * expected heights are written as sums of the card's pieces. Tests build an order, ask a segmenter
 * for its parts and compare item ranges, heights and match marks. Parts refer to items by index,
 * so the item order in each test decides which part an item lands in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/models/kds_settings.h"
#include "data/models/order.h"
#include "ui/widgets/order_card/fake_card_text_measurer.h"
#include "ui/widgets/order_card/order_lane_segmenter.h"

namespace kds {
namespace {

// Geometry under the fake measurer (line height = pixel size):
//   first-part top 87 = header (18 + 20 + 2 + 12) + type bar (max(16, 12, chip 15 + 8) + 12)
//   continuation top 24 = 12 + 12;  plain item 32 (name 19, at least 32)
//   combo header 20; a combo opening grows a part by 16 + 2 + 20 + 2 + 6 + item.
constexpr double kTop = 87;
constexpr double kContinuationTop = 24;

// An empty combo leaves both combo fields unset, which makes a plain item; otherwise all combo
// items share the parent name "Meal".
OrderItem item(const std::string& id, const std::string& name = "Burger", std::string combo = {}) {
    OrderItem::Fields f{.id = id, .name = name};
    if (!combo.empty()) {
        f.comboParentId = combo;
        f.comboParentName = "Meal";
    }
    return OrderItem(f);
}

// The type stays unspecified unless edited, so the header title is just the number and tests that
// need dine-in rules must set them.
Order order(std::vector<OrderItem> items, std::function<void(Order::Fields&)> edit = {}) {
    Order::Fields f{.id = "o1", .orderNumber = "12", .type = OrderType::unspecified, .items = std::move(items),
                    .createdAt = KdsDateTime::fromMillisSinceEpoch(0, true)};
    if (edit) edit(f);
    return Order(std::move(f));
}

// Ids run from "i0" and equal the item's index, so a test can tell from an id where a part begins.
std::vector<OrderItem> plainItems(int count) {
    std::vector<OrderItem> items;
    for (int i = 0; i < count; ++i) items.push_back(item("i" + std::to_string(i)));
    return items;
}

// The begin index counts from the start of the whole order, not of the part.
struct ExpectedPart {
    std::size_t begin;
    std::size_t count;
    double height;
};

class SegmenterTest : public ::testing::Test {
protected:
    // The width stays at 260 so that only height and settings vary. Rows are cut against a limit
    // 48 below the given height: 400 leaves 352.
    OrderLaneSegmenter segmenter(double maxHeight, KDSSettings settings = KDSSettings::defaults()) {
        return OrderLaneSegmenter(measurer, "en", 260, maxHeight, std::move(settings));
    }
    // Returns void because ASSERT macros need that. A wrong number of parts ends this helper
    // before it indexes past the shorter list.
    static void expectParts(const OrderLaneCardSegments& segments, const std::vector<ExpectedPart>& expected) {
        ASSERT_EQ(segments.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE("part " + std::to_string(i));
            EXPECT_EQ(segments[i]->orderId, "o1");
            EXPECT_EQ(segments[i]->partIndex, static_cast<int>(i));
            EXPECT_EQ(segments[i]->isContinuation, i > 0);
            EXPECT_EQ(segments[i]->itemBegin, expected[i].begin);
            EXPECT_EQ(segments[i]->itemCount, expected[i].count);
            // Heights add fractions such as 17.6, so an exact comparison could fail on rounding.
            EXPECT_NEAR(segments[i]->height, expected[i].height, 1e-9);
        }
    }
    // Owned by the fixture, so it outlives the segmenters created inside a test body.
    test::FakeCardTextMeasurer measurer;
};

TEST_F(SegmenterTest, PiecesOfTheCardMeasureAsTheCardDrawsThem) {
    auto s = segmenter(400);
    const Order plain = order(plainItems(1));
    EXPECT_DOUBLE_EQ(s.firstPartTopHeight(plain), kTop);
    EXPECT_DOUBLE_EQ(s.continuationHeaderHeight(plain), kContinuationTop);
    EXPECT_EQ(s.headerTitle(plain), "#0012");
    // The table number is trimmed before it goes into the title.
    EXPECT_EQ(s.continuationTitle(order({}, [](Order::Fields& f) { f.tableNumber = " 5 "; })),
              "CONTINUED - Table 5 #0012");
    // Priority bar 12 + 24 and the order note block (16 px, 226 wide) + 16 join the top.
    KDSSettings block = KDSSettings::defaults().copyWith([](KDSSettings::Fields& f) { f.showAllItemNotesBlock = true; });
    // The block setting is what adds the order note to the top: 87 + 36 for the priority bar + 16
    // for the text + 16 around it = 155.
    auto withBlock = segmenter(400, block);
    const Order noted = order({}, [](Order::Fields& f) {
        f.isPriority = true;
        f.notes = "Allergy";
    });
    EXPECT_DOUBLE_EQ(withBlock.firstPartTopHeight(noted), kTop + 36 + 16 + 16);

    // Item: name 19, takeout label (13 x 1.05) + 12, 3 + modifiers 16 x 1.1, 3 + notes.
    const Order dineIn = order({}, [](Order::Fields& f) { f.type = OrderType::dineIn; });
    // The takeout flag adds a label because the order around it is dine-in. The sum is 19 + 25.65
    // + 20.6 + 20.6 = 85.85.
    OrderItem takeout(OrderItem::Fields{.id = "t", .name = "Burger", .modifiers = {Modifier("m", "Cheese")},
                                        .notes = {Modifier("n", "Well done")}, .isTakeout = true});
    EXPECT_NEAR(s.itemHeight(dineIn, takeout, 230), 19 + 13 * 1.05 + 12 + 3 + 17.6 + 3 + 17.6, 1e-9);
    // With nothing left to make, the takeout label disappears and takes its 25.65 with it, leaving
    // 60.2.
    const OrderItem done = takeout.copyWith([](OrderItem::Fields& f) { f.remainingQuantity = 0; });
    EXPECT_NEAR(s.itemHeight(dineIn, done, 230), 19 + 3 + 17.6 + 3 + 17.6, 1e-9);
}

TEST_F(SegmenterTest, CuttingTable) {
    struct Case {
        const char* name;
        double maxHeight;
        std::vector<OrderItem> items;
        std::vector<ExpectedPart> parts;
    };
    // The middle item is given its modifiers below; its neighbours are plain, to show that it
    // shares a part with neither.
    std::vector<OrderItem> tallThree = {item("a"),
                                        OrderItem(OrderItem::Fields{.id = "tall", .name = "Tall"}),
                                        item("c")};
    std::vector<Modifier> mods;
    for (int i = 0; i < 30; ++i) mods.push_back(Modifier("m" + std::to_string(i), "Extra"));
    tallThree[1] = tallThree[1].copyWith([&](OrderItem::Fields& f) { f.modifiers = mods; });
    // Comes to 550, well over the 352 limit. The part is still reported at its full height of 604,
    // not clamped to the lane.
    const double tall = 19 + 3 + 30 * 17.6;

    // A part is its top, 20, then 32 for the first plain item and 42 for each further one, and 10
    // at the end. The closing 10 is not held against the limit: six items reach 349 of 352 and are
    // reported as 359. In the combo row three plain items reach 223, opening the combo adds 10 +
    // 46 + 32 for 311, the second member adds 38 for 349, and the third would make 387, so it
    // moves on.
    const std::vector<Case> cases = {
        {"fits in one part", 400, plainItems(3), {{0, 3, kTop + 20 + 32 + 42 + 42 + 10}}},
        {"no items", 400, {}, {{0, 0, kTop + 30}}},
        // Limit 352: the first part ends before the 7th item (87 + 20 + 32 + 6 x 42 = 391).
        {"three parts with continuation headers",
         400,
         plainItems(16),
         {{0, 6, kTop + 20 + 32 + 5 * 42 + 10},
          {6, 7, kContinuationTop + 20 + 32 + 6 * 42 + 10},
          {13, 3, kContinuationTop + 20 + 32 + 2 * 42 + 10}}},
        // 87 + 20 + 32 + 5 x 42 = 349: equal to the limit still fits.
        {"exactly at the limit fits", 397, plainItems(7), {{0, 6, 359}, {6, 1, kContinuationTop + 62}}},
        {"one below the limit cuts", 396, plainItems(7), {{0, 5, 317}, {5, 2, kContinuationTop + 104}}},
        {"an item taller than the lane keeps its own part",
         400,
         tallThree,
         {{0, 1, kTop + 52 + 10}, {1, 1, kContinuationTop + 20 + tall + 10}, {2, 1, kContinuationTop + 62}}},
        // Combo members grow a part by item + 6; the header (and its 46) repeats in the next part.
        {"a combo straddling a cut",
         400,
         {item("a"), item("b"), item("c"), item("x", "Burger", "c1"), item("y", "Burger", "c1"),
          item("z", "Burger", "c1")},
         {{0, 5, kTop + 20 + 32 + 42 + 42 + 10 + 46 + 32 + 38 + 10},
          {5, 1, kContinuationTop + 20 + 46 + 32 + 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = segmenter(c.maxHeight);
        // No summary key and an empty query, so matching plays no part in the cuts.
        expectParts(s.buildSegmentsForOrder(std::nullopt, order(c.items), ""), c.parts);
    }
}

// Printed text or a printed image replaces the item rows, so the body is never cut. Its height is
// capped at the lane height instead.
TEST_F(SegmenterTest, PrintedBodiesAreOnePart) {
    auto s = segmenter(1000);
    const Order text = order({}, [](Order::Fields& f) { f.printedText = "Line"; });
    // One line of 22 x 1.35 = 29.7, plus 24 and the closing 10, gives 150.7 with the top.
    expectParts(s.buildSegmentsForOrder(std::nullopt, text, ""), {{0, 0, kTop + 22 * 1.35 + 24 + 10}});
    const Order longText = order({}, [](Order::Fields& f) { f.printedText = std::string(5000, 'x'); });
    expectParts(s.buildSegmentsForOrder(std::nullopt, longText, ""), {{0, 0, 1000}});

    // A 500 x 1000 PNG header scales to 250 x 500.
    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000001f4000003e8");
    // Both items still belong to the single part, but they add no height: 87 + 500 + 10 = 597.
    const Order image = order(plainItems(2), [&](Order::Fields& f) { f.printedImageBase64 = png.toBase64().toStdString(); });
    expectParts(s.buildSegmentsForOrder(std::nullopt, image, ""), {{0, 2, kTop + 500 + 10}});
    // This data has no readable image size, so the part takes the whole lane height of 300.
    const Order notPng = order({}, [](Order::Fields& f) { f.printedImageBase64 = std::string(40, 'A'); });
    expectParts(segmenter(300).buildSegmentsForOrder(std::nullopt, notPng, ""), {{0, 0, 300}});
    EXPECT_FALSE(OrderLaneSegmenter::pngSize("!!!!" + std::string(40, 'A')));
}

// Notes are compared without regard to case or outer spaces, so " no onions " already counts as
// "No onions" and is not repeated.
TEST_F(SegmenterTest, OrderNoteBecomesEveryItemsLastNoteUnlessItHasItAlready) {
    auto s = segmenter(400);
    const OrderItem own(OrderItem::Fields{.id = "a", .name = "Burger", .notes = {Modifier("n", " no onions ")}});
    const OrderItem other(OrderItem::Fields{.id = "b", .name = "Fries", .notes = {Modifier("n2", "Salt")}});
    const Order o = order({own, other}, [](Order::Fields& f) { f.notes = "No onions"; });
    ASSERT_EQ(s.displayNotesForItem(o, own).size(), 1u);
    const auto notes = s.displayNotesForItem(o, other);
    ASSERT_EQ(notes.size(), 2u);
    // The added note takes its id from the item, which keeps it distinct between items of one
    // order.
    EXPECT_EQ(notes[1].id(), "b-all-item-note");
    EXPECT_EQ(notes[1].text(), "No onions");

    // With the block on, a note equal to the order note is dropped.
    auto block = segmenter(400, KDSSettings::defaults().copyWith([](KDSSettings::Fields& f) { f.showAllItemNotesBlock = true; }));
    EXPECT_TRUE(block.displayNotesForItem(o, own).empty());
    // Only "Salt" remains: the block shows the order note, so it is not added to the items.
    EXPECT_EQ(block.displayNotesForItem(o, other).size(), 1u);
}

// Ten plain items are cut after the sixth, so indexes 0 to 5 form the first part and 6 to 9 the
// second. The outstanding fries sit at 8; the finished and voided ones at 2 and 3 must not mark
// the first part.
TEST_F(SegmenterTest, MatchMarksThePartHoldingAnOutstandingItem) {
    auto s = segmenter(400);
    std::vector<OrderItem> items = plainItems(10);
    items[8] = item("fries", "Large Fries");
    items[2] = item("doneFries", "Fries").copyWith([](OrderItem::Fields& f) { f.remainingQuantity = 0; });
    items[3] = item("voidFries", "Fries").copyWith([](OrderItem::Fields& f) { f.isVoided = true; });
    const Order o = order(items);

    // The query is trimmed, ignores case and may match inside a name, here "Large Fries".
    auto search = s.buildSegmentsForOrder(std::nullopt, o, "  FRIES ");
    ASSERT_EQ(search.size(), 2u);
    EXPECT_FALSE(search[0]->hasMatch);
    EXPECT_TRUE(search[1]->hasMatch);

    // The summary key counts only without a query.
    const std::optional<std::string> burgerKey = "Burger";
    auto summary = s.buildSegmentsForOrder(burgerKey, o, "");
    EXPECT_TRUE(summary[0]->hasMatch);
    EXPECT_TRUE(summary[1]->hasMatch);
    // If the key still counted, the burgers would mark the first part too.
    auto both = s.buildSegmentsForOrder(burgerKey, o, "fries");
    EXPECT_FALSE(both[0]->hasMatch);
    EXPECT_TRUE(both[1]->hasMatch);
}

TEST_F(SegmenterTest, SearchMatchesTheNameShownInTheLanguageMode) {
    // The search itself matches the shown name; the part holding the match must agree.
    std::vector<OrderItem> items = plainItems(10);
    // Index 8 falls in the second of the two parts. Only the secondary name contains the query.
    items[8] = item("soup", "Soup").copyWith([](OrderItem::Fields& f) { f.nameSecondary = "Sopa"; });
    const Order o = order(items);
    // Settings are changed by copying the fields out, editing them and building a new object.
    KDSSettings::Fields fields = KDSSettings::defaults().fields();
    fields.languageMode = LanguageMode::secondary;
    auto secondary = segmenter(400, KDSSettings(fields)).buildSegmentsForOrder(std::nullopt, o, "sopa");
    ASSERT_EQ(secondary.size(), 2u);
    EXPECT_TRUE(secondary[1]->hasMatch);
    auto primary = segmenter(400).buildSegmentsForOrder(std::nullopt, o, "sopa");
    EXPECT_FALSE(primary[1]->hasMatch);
}

// Sixteen items give the ranges 0 to 5, 6 to 12 and 13 to 15. With only 14 live items, the last
// range is cut down to index 13 alone.
TEST_F(SegmenterTest, SegmentsNameTheirItemsByRangeOfTheLiveOrder) {
    auto s = segmenter(400);
    const Order measured = order(plainItems(16));
    const auto segments = s.buildSegmentsForOrder(std::nullopt, measured, "");
    ASSERT_EQ(segments.size(), 3u);
    // A later order whose items got a new colour: drawing reads the live one.
    const Order live = measured.copyWith([](Order::Fields& f) {
        for (auto& it : f.items) it = it.copyWith([](OrderItem::Fields& i) { i.kdsColor = "#ff0000"; });
    });
    // The middle part covers i6 to i12 and returns the new colour, which shows that a part holds a
    // range and not copies of the measured items.
    const auto items = segments[1]->itemsOf(live);
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items.front().id(), "i6");
    EXPECT_EQ(items.front().kdsColor(), "#ff0000");
    // A live order with fewer items never reads past its end.
    EXPECT_EQ(segments[2]->itemsOf(order(plainItems(14))).size(), 1u);
}

} // namespace
} // namespace kds
