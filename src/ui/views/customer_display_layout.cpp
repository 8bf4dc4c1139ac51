/*
 * Pure size arithmetic for one side of the customer display, with no state between calls.
 */
#include "ui/views/customer_display_layout.h"

#include <algorithm>
#include <cmath>

namespace kds {

double customerDisplayUnitSize(double sideHeight) { return std::clamp(sideHeight / 14.0, 24.0, 68.0); }

CustomerNumberGrid customerNumberGrid(double width, double height, double cellExtent, int entryCount) {
    if (entryCount <= 0 || height <= 0) return {};
    CustomerNumberGrid grid;
    grid.cellHeight = std::min(cellExtent, height);
    // A width of 800 with cells 100 high has room for 800 / 160 = 5 columns, which is clamped to
    // 4.
    grid.columns = std::clamp(static_cast<int>(std::floor(width / (1.6 * grid.cellHeight))), 1, 4);
    grid.rows = std::max(1, static_cast<int>(std::floor(height / grid.cellHeight)));
    grid.cellWidth = width / grid.columns;
    const int capacity = grid.columns * grid.rows;
    if (entryCount <= capacity) {
        grid.shown = entryCount;
    } else {
        // One cell is given up for the counter: 20 entries in 12 cells show 11 and leave out 9.
        grid.shown = capacity - 1;
        grid.overflow = entryCount - capacity + 1;
    }
    return grid;
}

} // namespace kds
