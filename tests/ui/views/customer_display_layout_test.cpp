// The customer display's sizes: unit size by side height, and the number
// grid's columns, rows and overflow cell.
#include <gtest/gtest.h>

#include "ui/views/customer_display_layout.h"

namespace kds {
namespace {

// 1080 / 14 is about 77.1 and is cut to 68; 300 / 14 is about 21.4 and is raised to 24; 600 falls
// between the limits, so its quotient stands.
TEST(CustomerDisplayLayoutTest, UnitSizeIsAFourteenthOfTheHeightClampedTo24And68) {
    EXPECT_DOUBLE_EQ(customerDisplayUnitSize(1080), 68);
    EXPECT_NEAR(customerDisplayUnitSize(600), 42.857, 0.001);
    EXPECT_DOUBLE_EQ(customerDisplayUnitSize(300), 24);
    // At 1080 the ready cells are 2.1 x 68 high, the preparing cells 1.75 x 68.
    EXPECT_NEAR(2.1 * customerDisplayUnitSize(1080), 142.8, 1e-9);
    EXPECT_NEAR(1.75 * customerDisplayUnitSize(1080), 119, 1e-9);
}

TEST(CustomerDisplayLayoutTest, GridColumnsRowsAndOverflow) {
    struct Case {
        const char* name;
        double width, height, extent;
        int count;
        // In order: columns, rows, cell width, cell height, entries shown, overflow.
        CustomerNumberGrid expected;
    };
    // Rows are the whole cells that fit the height, at least one: 800 / 142.8 gives 5. Columns
    // split the full width, so 900 / 3 gives 300. When the entries exceed the cells, the last cell
    // is given up for the overflow count: 12 entries in 9 cells show 8 and leave 4, and 5 in 4
    // show 3 and leave 2.
    const Case cases[] = {
        {"900 wide, cells 142.8: 3 columns", 900, 800, 142.8, 2, {3, 5, 300, 142.8, 2, 0}},
        {"too narrow for one column still gets one", 100, 500, 142.8, 1, {1, 3, 100, 142.8, 1, 0}},
        {"very wide gets at most 4", 5000, 200, 100, 3, {4, 2, 1250, 100, 3, 0}},
        {"capacity 9 with 12 entries: 8 and +4", 500, 300, 100, 12, {3, 3, 500.0 / 3, 100, 8, 4}},
        {"exactly 9 fit", 500, 300, 100, 9, {3, 3, 500.0 / 3, 100, 9, 0}},
        {"grid lower than a cell: one row of the grid's height", 1000, 60, 100, 5, {4, 1, 250, 60, 3, 2}},
        {"no entries: nothing", 900, 800, 100, 0, {}},
        {"no height: nothing", 900, 0, 100, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CustomerNumberGrid grid = customerNumberGrid(c.width, c.height, c.extent, c.count);
        EXPECT_EQ(grid.columns, c.expected.columns);
        EXPECT_EQ(grid.rows, c.expected.rows);
        // 500 / 3 has no exact double, so the widths are compared with a small tolerance.
        EXPECT_DOUBLE_EQ(grid.cellWidth, c.expected.cellWidth);
        EXPECT_DOUBLE_EQ(grid.cellHeight, c.expected.cellHeight);
        EXPECT_EQ(grid.shown, c.expected.shown);
        EXPECT_EQ(grid.overflow, c.expected.overflow);
    }
}

} // namespace
} // namespace kds
