/*
 * Checks how a lane picks its scroll targets. The planner gets the segments, their positions and
 * what was handled last time, and returns a target only for something new. The caller must hand
 * back the returned focus key and sequence on the next pass, or the same scroll would be asked for
 * again.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/views/order_lane_focus_planner.h"

namespace kds {
namespace {

OrderLaneCardSegmentPtr segment(const std::string& orderId, int part, bool match) {
    return std::make_shared<const OrderLaneCardSegment>(
        OrderLaneCardSegment{.orderId = orderId, .isContinuation = part > 0, .partIndex = part, .hasMatch = match});
}

class FocusTest : public ::testing::Test {
protected:
    // a (two parts, the second matching), b (one part).
    OrderLaneCardSegments segments = {segment("a", 0, false), segment("a", 1, true), segment("b", 0, false)};
    // One scroll position per segment, matched by index.
    std::vector<double> positions = {0, 1, 2};
    OrderLaneFocusPlanner planner;
};

TEST_F(FocusTest, FocusesTheMatchingPartOnceUntilItMoves) {
    const auto first = planner.plan(segments, positions, "a", "Burger", std::nullopt, 0, std::nullopt, 0);
    EXPECT_EQ(first.focusSegmentIndex, 1);
    EXPECT_EQ(first.focusKey, "a|Burger|1");
    EXPECT_EQ(first.focusTarget, 1.0);

    // Same input with the first key handed back: the segment is still reported as focused, but
    // there is no second scroll.
    const auto again = planner.plan(segments, positions, "a", "Burger", first.focusKey, 0, std::nullopt, 0);
    EXPECT_EQ(again.focusSegmentIndex, 1);
    EXPECT_EQ(again.focusTarget, std::nullopt);

    // The old key comes back, but the part has moved from 1 to 2, so it is scrolled to again.
    const auto moved = planner.plan(segments, {1, 2, 3}, "a", "Burger", first.focusKey, 0, std::nullopt, 0);
    EXPECT_EQ(moved.focusTarget, 2.0);
    EXPECT_EQ(planner.plan(segments, positions, "a", std::nullopt, std::nullopt, 0, std::nullopt, 0).focusKey,
              "a|null|1");

    // No matching part, or no highlighted order: nothing to focus.
    const auto none = planner.plan(segments, positions, "b", "Burger", std::nullopt, 0, std::nullopt, 0);
    EXPECT_EQ(none, OrderLaneFocusPlan{});
    EXPECT_EQ(planner.plan(segments, positions, std::nullopt, "Burger", std::nullopt, 0, std::nullopt, 0),
              OrderLaneFocusPlan{});
}

TEST_F(FocusTest, AutoScrollServesEachSequenceOncePerLane) {
    // Sequence 4 is newer than the handled 3, so b, at index 2, gives its position 2 and 4 is
    // returned as handled.
    const auto served = planner.plan(segments, positions, std::nullopt, std::nullopt, std::nullopt, 3, "b", 4);
    EXPECT_EQ(served.autoScrollTarget, 2.0);
    EXPECT_EQ(served.handledAutoScrollSequence, 4);

    const auto handled = planner.plan(segments, positions, std::nullopt, std::nullopt, std::nullopt, 4, "b", 4);
    EXPECT_EQ(handled.autoScrollTarget, std::nullopt);
    EXPECT_EQ(handled.handledAutoScrollSequence, 4);

    // An order of the other lane leaves the request pending here.
    const auto elsewhere = planner.plan(segments, positions, std::nullopt, std::nullopt, std::nullopt, 3, "zz", 4);
    EXPECT_EQ(elsewhere.autoScrollTarget, std::nullopt);
    // Stays at 3, so sequence 4 still counts as new if the order turns up on a later pass.
    EXPECT_EQ(elsewhere.handledAutoScrollSequence, 3);

    // The first part of the order is the target, not a later one.
    const auto firstPart = planner.plan(segments, {5, 6, 7}, std::nullopt, std::nullopt, std::nullopt, 0, "a", 1);
    EXPECT_EQ(firstPart.autoScrollTarget, 5.0);
}

} // namespace
} // namespace kds
