#pragma once
// The customer display's sizes, from the space a side gets: the unit size
// of a side of height H (H / 14, clamped to 24..68) and the number grid of
// a side (cells of the smaller of the cell extent and the grid height, 1 to
// 4 columns of at least 1.6 cell heights, as many rows as fit; when the
// entries do not fit, the last cell shows "+N" for the N left out).
namespace kds {

double customerDisplayUnitSize(double sideHeight);

struct CustomerNumberGrid {
    int columns = 0;
    int rows = 0;
    double cellWidth = 0;
    double cellHeight = 0;
    // Entries that get a cell of their own.
    int shown = 0;
    // Entries left out, counted by the "+N" cell (0: no such cell).
    int overflow = 0;

    bool operator==(const CustomerNumberGrid&) const = default;
};

// Nothing (all zero) without entries or without height.
CustomerNumberGrid customerNumberGrid(double width, double height, double cellExtent, int entryCount);

} // namespace kds
