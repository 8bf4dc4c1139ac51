#pragma once
// Where a lane's segments go: one per column in a horizontally scrolling row
// (classic and split modes), or as tiles in a vertically scrolling grid
// (tiled mode). Tiles: columns of the card width 260 plus a gap of 12, so
// floor((width + 12) / 272) columns and at least one; all parts of an order
// stay in one column, one below another with a gap of 12.
#include <vector>

#include "data/models/settings_enums.h"

namespace kds {

struct OrderLaneColumnPlan {
    std::vector<int> columnOfSegment;

    bool operator==(const OrderLaneColumnPlan&) const = default;
};

struct OrderLaneTilePlan {
    std::vector<int> columnOfTile;
    std::vector<double> tileTops;
    double totalHeight = 0;

    bool operator==(const OrderLaneTilePlan&) const = default;
};

class OrderLaneColumnPlanner {
public:
    static constexpr double kTileWidth = 260;
    static constexpr double kTileGap = 12;

    OrderLaneColumnPlan plan(int segmentCount) const;
    // partHeightsByOrder: per order in lane order, its segments' heights in part order.
    OrderLaneTilePlan tile(TileArrangement arrangement, const std::vector<std::vector<double>>& partHeightsByOrder,
                           double width) const;
    // The number of tile columns a grid of this width holds.
    static int tileColumnCount(double width);
};

} // namespace kds
