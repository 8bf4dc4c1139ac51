/*
 * Checks how a lane lays out its cards: one column per segment in the plain plan, or tiles placed
 * by their heights in as many columns as the width holds.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ui/views/order_lane_column_planner.h"

namespace kds {
namespace {

TEST(OrderLaneColumnPlanner, ColumnPlanIsOneColumnPerSegment) {
    const OrderLaneColumnPlanner planner;
    EXPECT_EQ(planner.plan(0), OrderLaneColumnPlan{});
    EXPECT_EQ(planner.plan(3), (OrderLaneColumnPlan{{0, 1, 2}}));
}

TEST(OrderLaneColumnPlanner, TileColumnsFollowTheWidth) {
    EXPECT_EQ(OrderLaneColumnPlanner::tileColumnCount(1000), 3);
    // 532 is the narrowest width with two columns; at 531 there is one, and even a negative width
    // keeps one.
    EXPECT_EQ(OrderLaneColumnPlanner::tileColumnCount(532), 2);
    EXPECT_EQ(OrderLaneColumnPlanner::tileColumnCount(531), 1);
    EXPECT_EQ(OrderLaneColumnPlanner::tileColumnCount(200), 1);
    EXPECT_EQ(OrderLaneColumnPlanner::tileColumnCount(-50), 1);
}

TEST(OrderLaneColumnPlanner, TilePlanTable) {
    struct Case {
        const char* name;
        TileArrangement arrangement;
        // One inner list per order, one height per part; the plan lists the tiles straight through
        // in that order.
        std::vector<std::vector<double>> heights;
        double width;
        OrderLaneTilePlan expected;
    };
    // At 544 there are two columns, and 12 lies between stacked tiles. For heights 100, 300 and
    // 50, inRows starts the third tile below the taller of the first two, 300 + 12 = 312, and ends
    // at 362. fillGaps puts it under the 100 at 112, so it ends at 162 and the total stays 300.
    const std::vector<Case> cases = {
        {"nothing", TileArrangement::inRows, {}, 1000, {}},
        {"rows share the tallest column's top", TileArrangement::inRows, {{100}, {300}, {50}}, 544,
         {{0, 1, 0}, {0, 0, 312}, 362}},
        {"gaps take the lowest column", TileArrangement::fillGaps, {{100}, {300}, {50}}, 544,
         {{0, 1, 0}, {0, 0, 112}, 300}},
        {"an order's parts stack in its column", TileArrangement::fillGaps, {{200, 150}, {50}}, 544,
         {{0, 0, 1}, {0, 212, 0}, 362}},
        {"equal lowest columns: leftmost", TileArrangement::fillGaps, {{100}, {100}, {40}}, 544,
         {{0, 1, 0}, {0, 0, 112}, 152}},
        {"one column", TileArrangement::inRows, {{100}, {50}}, 200, {{0, 0}, {0, 112}, 162}},
    };
    const OrderLaneColumnPlanner planner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OrderLaneTilePlan plan = planner.tile(c.arrangement, c.heights, c.width);
        EXPECT_EQ(plan.columnOfTile, c.expected.columnOfTile);
        EXPECT_EQ(plan.tileTops, c.expected.tileTops);
        EXPECT_DOUBLE_EQ(plan.totalHeight, c.expected.totalHeight);
    }
}

} // namespace
} // namespace kds
