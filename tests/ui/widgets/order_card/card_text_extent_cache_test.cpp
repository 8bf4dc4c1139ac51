/*
 * Checks that lane plans built from kept text extents equal plans built by measuring every text
 * anew, and that the store of extents stays bounded. Boards come from JSON fixtures and a seeded
 * generator; planOf sends each through the segmenter, a segment cache and the column planner, then
 * flattens the outcome into a Plan that can be compared. The second test drives
 * CardTextExtentCache directly with a counting callback, so a hit shows as a count that does not
 * move.
 */
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/models/kds_settings.h"
#include "data/models/order.h"
#include "ui/themes/app_fonts.h"
#include "ui/views/order_lane_column_planner.h"
#include "ui/views/order_lane_segment_cache.h"
#include "ui/widgets/order_card/card_text_extent_cache.h"
#include "ui/widgets/order_card/card_text_measurer.h"
#include "ui/widgets/order_card/order_lane_segmenter.h"

namespace kds {
namespace {

using Json = nlohmann::ordered_json;

class CardTextExtentCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The cast gives null both without an application and with a plain QCoreApplication.
        // GTEST_SKIP returns from SetUp, so neither the font registration nor the test body runs
        // then.
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
            GTEST_SKIP() << "needs QT_QPA_PLATFORM=offscreen";
        }
        registerApplicationFonts();
    }
};

struct Board {
    std::string name;
    KDSSettings settings;
    std::vector<Order> orders;
};

// Everything a lane pass decides from the measuring: the parts and their
// heights, the matches, and the tiles' places.
struct Plan {
    std::vector<std::string> parts;
    std::vector<double> heights;
    std::vector<int> columns;
    std::vector<double> tops;
    double totalHeight = 0;

    // Doubles are compared exactly, with no tolerance: a kept extent that shifts a height or a top
    // by one rounding step fails the test.
    bool operator==(const Plan&) const = default;
};

Plan planOf(const CardTextMeasurer& measurer, const Board& board, double maxHeight, const std::string& search) {
    OrderLaneSegmenter segmenter(measurer, "en", 260, maxHeight, board.settings);
    // The segment cache is new on each call, so the segments are built again and the measurer is
    // really asked. One shared between calls could answer the second call without measuring.
    OrderLaneSegmentCache cache;
    OrderLaneSegmentCacheKey key;
    key.maxHeight = maxHeight;
    key.searchQuery = search;
    // The fingerprints follow the order of board.orders, which is handed to resolveByOrder beside
    // them.
    for (const Order& order : board.orders) key.orderFingerprints.push_back(orderLaneSegmentFingerprint(order));
    auto build = [&](const Order& order) { return segmenter.buildSegmentsForOrder(std::nullopt, order, search); };
    const OrderLaneCardSegments segments = cache.resolveByOrder(build, key, board.orders);
    Plan plan;
    std::vector<std::vector<double>> partHeights;
    for (const auto& s : segments) {
        // For example "o3/1:8+5 match" is part 1 of order o3, holding 5 items from index 8, with a
        // search match.
        plan.parts.push_back(s->orderId + "/" + std::to_string(s->partIndex) + ":" + std::to_string(s->itemBegin) +
                             "+" + std::to_string(s->itemCount) + (s->hasMatch ? " match" : ""));
        plan.heights.push_back(s->height);
        // Parts are grouped by card: heights 300, 200 (a continuation) and 150 become {{300, 200},
        // {150}}. The empty check keeps back() valid even if the first segment is a continuation.
        if (!s->isContinuation || partHeights.empty()) partHeights.emplace_back();
        partHeights.back().push_back(s->height);
    }
    const OrderLaneTilePlan tiles = OrderLaneColumnPlanner{}.tile(TileArrangement::fillGaps, partHeights, 1260);
    plan.columns = tiles.columnOfTile;
    plan.tops = tiles.tileTops;
    plan.totalHeight = tiles.totalHeight;
    return plan;
}

std::vector<Board> fixtureBoards() {
    std::vector<Board> boards;
    const std::filesystem::path folder = std::filesystem::path(KDS_SOURCE_DIR) / "snapshot" / "fixtures";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".json") continue;
        QFile file(QString::fromStdString(entry.path().string()));
        // An unreadable file is passed over silently; the minimum board count in the test is what
        // notices when too many go missing.
        if (!file.open(QIODevice::ReadOnly)) continue;
        const Json json = Json::parse(file.readAll().toStdString());
        // A fixture without "settings" throws here and fails the test, while missing "orders" just
        // gives an empty list.
        Board board{entry.path().filename().string(), KDSSettings::fromJson(json.at("settings")), {}};
        for (const Json& order : json.value("orders", Json::array())) board.orders.push_back(Order::fromJson(order));
        // Boards without orders are dropped because the test asserts that each plan has parts.
        if (!board.orders.empty()) boards.push_back(std::move(board));
    }
    return boards;
}

// A kitchen's board: a small menu repeated over many cards, with every piece
// the card can show now and then.
Board randomBoard(unsigned seed) {
    // All draws come from this one generator, so the seed in the board's name is enough to build a
    // failing board again. Adding or removing a draw changes what the later ones give.
    std::mt19937 random(seed);
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    // The remainder runs from 0 to 99, so chance(20) holds for 0 to 19, which is 20 values in 100.
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    // The lists are short so that texts recur across cards and kept extents get reused; long names
    // and Chinese text bring different ways of wrapping.
    const std::vector<std::string> names = {"Cheeseburger", "Fries", "Grilled chicken sandwich with avocado and bacon",
                                            "Iced tea", "Caesar salad", "番茄炒蛋", "Margherita", "Kids meal",
                                            "Double bacon cheeseburger with fries and onion rings"};
    const std::vector<std::string> modifiers = {"No onions", "Extra cheese", "Peanut allergy", "Sauce on the side",
                                                "Well done", "Gluten free bun, please toast it twice", "Hold the ice"};
    const std::vector<std::string> people = {"Ana", "Alexandra Konstantinopoulou-Papadimitriou", "Li", "Table crew"};
    Board board{"random " + std::to_string(seed),
                KDSSettings::defaults().copyWith([&](KDSSettings::Fields& f) { f.showAllItemNotesBlock = chance(50); }),
                {}};
    for (int o = 0; o < 60; ++o) {
        std::vector<OrderItem> items;
        const int count = 1 + static_cast<int>(random() % 24);
        for (int i = 0; i < count; ++i) {
            OrderItem::Fields f{.id = "i" + std::to_string(i), .name = pick(names)};
            f.quantity = 1 + static_cast<int>(random() % 3);
            if (chance(20)) f.remainingQuantity = 0;
            // Gives 0 to 3 modifiers with ids counting down: a draw of 3 adds m3, m2 and m1.
            for (int m = static_cast<int>(random() % 4); m > 0; --m) {
                f.modifiers.push_back(Modifier(Modifier::Fields{.id = "m" + std::to_string(m), .text = pick(modifiers),
                                                                .quantity = 1 + static_cast<int>(random() % 2)}));
            }
            if (chance(25)) f.notes = {Modifier("n", pick(modifiers))};
            if (chance(30)) {
                f.comboParentId = "c" + std::to_string(random() % 3);
                // pick returns a copy, so the name outlives the temporary list it was chosen from.
                if (chance(50)) f.comboParentName = pick({"Lunch meal", "Family bucket for four"});
            }
            f.isTakeout = chance(15);
            f.isVoided = chance(5);
            items.push_back(OrderItem(std::move(f)));
        }
        // Orders are created 61 seconds apart, so the last of the 60 comes 59 x 61 = 3599 seconds
        // after the first.
        Order::Fields f{.id = "o" + std::to_string(o), .orderNumber = std::to_string(100 + o),
                        .type = chance(50) ? OrderType::dineIn : (chance(50) ? OrderType::pickup : OrderType::delivery),
                        .items = std::move(items), .createdAt = KdsDateTime::fromMillisSinceEpoch(1'700'000'000'000 + o * 61'000)};
        if (chance(50)) f.tableNumber = std::to_string(random() % 40);
        if (chance(40)) f.customerName = pick(people);
        if (chance(30)) f.notes = pick(modifiers);
        f.isReprint = chance(10);
        f.isAddOn = chance(10);
        if (f.isAddOn && chance(50)) f.addOnSequence = 2;
        f.isPriority = chance(10);
        // This comes after the items are filled in because it replaces them: such an order has no
        // items and carries its content in printedText.
        if (chance(8)) {
            f.orderSource = "clover_printer";
            f.items.clear();
            f.printedText = "TABLE 4\n2 x " + pick(names) + "\n" + pick(modifiers) + "\n\nThank you";
        }
        board.orders.push_back(Order(std::move(f)));
    }
    return board;
}

TEST_F(CardTextExtentCacheTest, PlanIsTheSameWithAndWithoutKeptExtents) {
    std::vector<Board> boards = fixtureBoards();
    ASSERT_GE(boards.size(), 5u);
    for (unsigned seed : {1u, 2u, 3u}) boards.push_back(randomBoard(seed));
    for (const CardTextEnvironment& environment : {CardTextEnvironment{}, CardTextEnvironment{.textScale = 1.3}}) {
        // Both measurers are made anew for each environment, so extents kept at the default scale
        // are not offered at 1.3.
        const QtCardTextMeasurer fresh(environment, CardTextExtentCaching::measureEachTime);
        // One measurer for every board and pass, as a lane keeps it across re-plans.
        const QtCardTextMeasurer keeping(environment);
        for (const Board& board : boards) {
            for (double maxHeight : {600.0, 900.0}) {
                for (const std::string search : {"", "fries"}) {
                    SCOPED_TRACE(board.name + " at " + std::to_string(maxHeight) + " search " + search);
                    const Plan expected = planOf(fresh, board, maxHeight, search);
                    ASSERT_FALSE(expected.parts.empty());
                    // The first pass may measure new texts while the second repeats the same
                    // requests, so both the filling and the reading of kept extents are compared
                    // with the fresh plan.
                    EXPECT_EQ(planOf(keeping, board, maxHeight, search), expected);
                    EXPECT_EQ(planOf(keeping, board, maxHeight, search), expected);
                }
            }
        }
        // Without this check the test would also pass if the measurer kept nothing at all.
        EXPECT_GT(keeping.keptExtents(), 0u);
    }
}

TEST_F(CardTextExtentCacheTest, KeepsWhatIsInUseWithinItsBoundAndForgetsOnAFontChange) {
    CardTextExtentCache cache;
    int measured = 0;
    auto extentOf = [&](const std::string& text, double width = 226) {
        // The callback returns the text's length as its height, so the 9 expected for "No onions"
        // shows that the extent belongs to that text. The counter moves only when the cache asks
        // for a measurement.
        return cache.extentOf(text, CardTextStyle{.pixelSize = 16}, width, std::nullopt, false, [&] {
            ++measured;
            return TextExtent{width, static_cast<double>(text.size())};
        });
    };
    EXPECT_EQ(extentOf("No onions").height, 9);
    EXPECT_EQ(extentOf("No onions").height, 9);
    EXPECT_EQ(measured, 1);
    // The same text at another width needs its own extent, so the count goes from 1 to 2.
    extentOf("No onions", 168);
    EXPECT_EQ(measured, 2);

    // Many texts, a few of them on every card: the bound holds and the ones in use stay.
    for (int i = 0; i < 5 * static_cast<int>(CardTextExtentCache::kMaxEntries); ++i) {
        extentOf("order " + std::to_string(i));
        // Asking again every 100 texts marks this one as in use. At most 99 other texts follow its
        // last use before the check after the loop.
        if (i % 100 == 0) extentOf("No onions");
        // Checked after every insertion, so a bound exceeded only for a moment would show too.
        EXPECT_LE(cache.size(), 2 * CardTextExtentCache::kMaxEntries);
    }
    measured = 0;
    extentOf("No onions");
    EXPECT_EQ(measured, 0);
    // Long texts are bounded by their bytes as well.
    for (int i = 0; i < 40; ++i) extentOf(std::string(60 * 1024, static_cast<char>('a' + i % 26)) + std::to_string(i));
    // Each text is slightly over 60 KiB, and the number at its end keeps all 40 distinct although
    // the letters repeat after 26. The division gives how many fit in kMaxTextBytes, plus one for
    // rounding, and twice that is allowed.
    EXPECT_LE(cache.size(), 2 * (CardTextExtentCache::kMaxTextBytes / (60 * 1024) + 1));

    // The long texts may have pushed this one out. Asking once puts it back, so the next call must
    // be a hit and a later measurement can be put down to the font.
    extentOf("No onions");
    measured = 0;
    extentOf("No onions");
    ASSERT_EQ(measured, 0);
    // A font added to the application may change any text's extent.
    const int id = QFontDatabase::addApplicationFont(":/fonts/Lato-Regular.ttf");
    ASSERT_NE(id, -1);
    extentOf("No onions");
    EXPECT_EQ(measured, 1);
    // Fonts are registered for the whole application, so this one is taken out again before other
    // tests run.
    QFontDatabase::removeApplicationFont(id);
}

} // namespace
} // namespace kds
