/*
 * Assigns a lane's segments to columns. The scrolling row gives segment i column i; the grid keeps
 * a running height per column and places whole orders, either in the lowest column or row by row.
 * Each height includes the gap after the column's last tile, so the next tile can start right
 * there and the total takes one gap off at the end.
 */
#include "ui/views/order_lane_column_planner.h"

#include <algorithm>
#include <cmath>

namespace kds {

OrderLaneColumnPlan OrderLaneColumnPlanner::plan(int segmentCount) const {
    OrderLaneColumnPlan result;
    result.columnOfSegment.reserve(static_cast<std::size_t>(std::max(0, segmentCount)));
    for (int i = 0; i < segmentCount; ++i) result.columnOfSegment.push_back(i);
    return result;
}

int OrderLaneColumnPlanner::tileColumnCount(double width) {
    // The last column needs no gap after it, so one is added to the width: 804 gives 816 / 272 = 3
    // columns, while 803 gives 2.
    const double columns = std::floor((width + kTileGap) / (kTileWidth + kTileGap));
    // NaN or a negative width still gives one column.
    if (!(columns >= 1)) return 1;
    // Capped before the cast, because converting a double beyond the range of int is undefined.
    return columns > 10000 ? 10000 : static_cast<int>(columns);
}

OrderLaneTilePlan OrderLaneColumnPlanner::tile(TileArrangement arrangement,
                                               const std::vector<std::vector<double>>& partHeightsByOrder,
                                               double width) const {
    const int columns = tileColumnCount(width);
    std::vector<double> heights(static_cast<std::size_t>(columns), 0.0);
    double rowTop = 0;
    OrderLaneTilePlan result;
    for (std::size_t i = 0; i < partHeightsByOrder.size(); ++i) {
        int column = 0;
        double top = 0;
        if (arrangement == TileArrangement::fillGaps) {
            // Among equally low columns min_element returns the first, so ties go to the left.
            column = static_cast<int>(std::min_element(heights.begin(), heights.end()) - heights.begin());
            top = heights[static_cast<std::size_t>(column)];
        } else {
            column = static_cast<int>(i % static_cast<std::size_t>(columns));
            // A new row starts below the tallest column so far: with heights 112 and 212 both
            // orders of the next row start at 212.
            if (column == 0) rowTop = *std::max_element(heights.begin(), heights.end());
            top = rowTop;
        }
        for (double height : partHeightsByOrder[i]) {
            result.columnOfTile.push_back(column);
            result.tileTops.push_back(top);
            top += height + kTileGap;
        }
        heights[static_cast<std::size_t>(column)] = top;
    }
    result.totalHeight = result.tileTops.empty() ? 0 : *std::max_element(heights.begin(), heights.end()) - kTileGap;
    return result;
}

} // namespace kds
