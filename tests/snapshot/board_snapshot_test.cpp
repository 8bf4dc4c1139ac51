// Runs kds_board_snapshot on each committed fixture and checks what the
// picture must show: its size, the header colours by order state, where the
// columns and the parts of a long order stand, the empty lane and the empty
// board, the cancel watermark and the printed ticket's picture. No golden
// files: fonts and antialiasing may move single pixels, these facts do not.
#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRect>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "ui/themes/app_theme.h"

namespace {

constexpr QRgb kNew = 0xFF66BB6A;
constexpr QRgb kWarning = 0xFFFFA726;
constexpr QRgb kLate = 0xFFEF5350;
constexpr QRgb kGrey = 0xFFBDBDBD;
constexpr QRgb kContinuationDark = 0xFF4B5563;

// Column n of a lane starts here: the list's padding, then 260 + 12 per column.
int columnLeft(int n) { return 12 + n * 272; }
// A point of a card's header clear of its text and its rounded corners.
constexpr int kHeaderDx = 130;
constexpr int kHeaderY = 12;

QString snapshotProgram() {
#ifdef KDS_BOARD_SNAPSHOT_BINARY
    return QStringLiteral(KDS_BOARD_SNAPSHOT_BINARY);
#else
    return QDir(QCoreApplication::applicationDirPath()).filePath("../snapshot/kds_board_snapshot");
#endif
}

QString fixturePath(const char* name) {
    return QDir(QStringLiteral(KDS_SOURCE_DIR)).filePath(QStringLiteral("snapshot/fixtures/") +
                                                                   QString::fromLatin1(name));
}

bool near(QRgb actual, QRgb expected, int tolerance = 6) {
    return std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
           std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

std::string hex(QRgb colour) { return QColor(colour).name().toStdString(); }

int countPixels(const QImage& image, QRect area, const std::function<bool(QRgb)>& test) {
    area = area.intersected(image.rect());
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) count += test(image.pixel(x, y)) ? 1 : 0;
    }
    return count;
}

// The tops of the runs of a colour, at least minLength tall, down a column of pixels.
std::vector<int> runTops(const QImage& image, int x, QRgb colour, int fromY = 0, int minLength = 8) {
    std::vector<int> tops;
    int start = -1;
    for (int y = fromY; y <= image.height(); ++y) {
        const bool inside = y < image.height() && near(image.pixel(x, y), colour);
        if (inside && start < 0) start = y;
        if (!inside && start >= 0) {
            if (y - start >= minLength) tops.push_back(start);
            start = -1;
        }
    }
    return tops;
}

bool isHeaderColour(QRgb pixel) {
    return near(pixel, kNew) || near(pixel, kWarning) || near(pixel, kLate) || near(pixel, kGrey);
}

class BoardSnapshotTest : public ::testing::Test {
protected:
    // The picture of one fixture; fails the test when the program fails.
    QImage render(const char* fixture) {
        const QString out = QString::fromStdString((dir.path() / (std::string(fixture) + ".png")).string());
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(snapshotProgram(), {fixturePath(fixture), out});
        const bool finished = process.waitForFinished(120000);
        const std::string output = process.readAll().toStdString();
        EXPECT_TRUE(finished) << output;
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << output;
        EXPECT_EQ(process.exitCode(), 0) << output;
        QImage image(out);
        EXPECT_FALSE(image.isNull()) << output;
        return image.convertToFormat(QImage::Format_RGB32);
    }

    kds::test::TempDir dir;
};

TEST_F(BoardSnapshotTest, BusyClassicBoardColoursHeadersByStateInColumnsOf272) {
    const QImage image = render("busy_classic.json");
    ASSERT_EQ(image.size(), QSize(1280, 720));
    const QRgb background = image.pixel(1270, 710);

    // Oldest first: late, completed, warning, in progress, new.
    const QRgb expected[] = {kLate, kGrey, kWarning, kNew, kNew};
    for (int n = 0; n < 5; ++n) {
        const int x = columnLeft(n);
        EXPECT_TRUE(near(image.pixel(x + kHeaderDx, kHeaderY), expected[n]))
            << "column " << n << ": " << hex(image.pixel(x + kHeaderDx, kHeaderY));
        // The card's left edge stands at the column's start, the gap before it is board.
        EXPECT_TRUE(isHeaderColour(image.pixel(x + 1, 24))) << "column " << n << ": " << hex(image.pixel(x + 1, 24));
        EXPECT_EQ(image.pixel(x - 3, 24), background) << "column " << n;
    }
    // Cards stand 8 below the lane's top; nothing above them.
    EXPECT_EQ(image.pixel(columnLeft(0) + kHeaderDx, 4), background);
    // Below the cards the lane is empty board.
    EXPECT_EQ(countPixels(image, QRect(0, 400, 1280, 320), [&](QRgb p) { return p != background; }), 0);
}

TEST_F(BoardSnapshotTest, TiledFillGapsPutsLaterOrdersUnderTheShortestColumns) {
    const QImage image = render("tiled_fill_gaps.json");
    ASSERT_EQ(image.size(), QSize(1280, 720));
    std::vector<std::vector<int>> headers(5);
    for (int c = 0; c < 5; ++c) {
        for (QRgb colour : {kNew, kWarning}) {
            for (int top : runTops(image, columnLeft(c) + kHeaderDx, colour)) headers[c].push_back(top);
        }
        std::sort(headers[c].begin(), headers[c].end());
    }
    // 1280 - 24 wide: four columns. The tall first order keeps column 0 to
    // itself; the fifth and sixth orders fill the gaps under columns 1 and 3.
    EXPECT_EQ(headers[0].size(), 1u);
    EXPECT_EQ(headers[1].size(), 2u);
    EXPECT_EQ(headers[2].size(), 1u);
    EXPECT_EQ(headers[3].size(), 2u);
    EXPECT_TRUE(headers[4].empty());
    for (int c = 0; c < 4; ++c) {
        ASSERT_FALSE(headers[c].empty()) << "column " << c;
        EXPECT_EQ(headers[c][0], 8) << "column " << c;
    }
    EXPECT_TRUE(near(image.pixel(columnLeft(0) + kHeaderDx, kHeaderY), kWarning)); // 10 minutes old
    // The second tile of a column starts 12 below the first tile, which is as
    // tall as the card measures with its 5-px focus border: 10 more than an
    // unfocused card draws.
    ASSERT_EQ(headers[1].size(), 2u);
    const QRgb background = image.pixel(1270, 710);
    const int x = columnLeft(1) + 130;
    int bottom = headers[1][1] - 1;
    while (bottom > headers[1][0] && image.pixel(x, bottom) == background) --bottom;
    // Within the gap only the card's soft shadow (2 down) differs from the board.
    EXPECT_GE(headers[1][1] - bottom - 1, 18);
    EXPECT_LE(headers[1][1] - bottom - 1, 22);
}

TEST_F(BoardSnapshotTest, SplitBoardShowsTheEmptyDineInLaneAboveTheOtherOrders) {
    const QImage image = render("split_empty_lane.json");
    ASSERT_EQ(image.size(), QSize(1280, 720));
    const QRgb background = image.pixel(1270, 710);
    // Ratio otherLarge: the upper lane takes 4 of the 719 shared pixels.
    const int divider = 288;
    EXPECT_NE(image.pixel(640, divider), background);
    EXPECT_EQ(image.pixel(640, divider), image.pixel(10, divider));
    EXPECT_EQ(image.pixel(640, divider - 1), background);
    EXPECT_EQ(image.pixel(640, divider + 1), background);

    // The upper lane: no card, only its centred text.
    EXPECT_EQ(countPixels(image, QRect(0, 0, 1280, divider), isHeaderColour), 0);
    EXPECT_GT(countPixels(image, QRect(440, divider / 2 - 20, 400, 40), [&](QRgb p) { return p != background; }), 50);
    EXPECT_EQ(countPixels(image, QRect(0, 0, 400, divider), [&](QRgb p) { return p != background; }), 0);

    // The lower lane: its title, then cards in columns.
    const std::vector<int> lower = runTops(image, columnLeft(0) + kHeaderDx, kNew, divider + 1);
    ASSERT_FALSE(lower.empty());
    EXPECT_GT(lower[0], divider + 16);
    EXPECT_TRUE(near(image.pixel(columnLeft(1) + kHeaderDx, lower[0] + 4), kNew));
    EXPECT_GT(countPixels(image, QRect(12, divider + 1, 100, lower[0] - divider - 9),
                          [&](QRgb p) { return p != background; }),
              10)
        << "the lane's title";
}

TEST_F(BoardSnapshotTest, LongOrderStandsInThreeColumnsWithContinuationHeaders) {
    const QImage image = render("long_order.json");
    ASSERT_EQ(image.size(), QSize(1280, 720));
    const QRgb background = image.pixel(1270, 710);
    EXPECT_TRUE(near(image.pixel(columnLeft(0) + kHeaderDx, kHeaderY), kNew));
    for (int n = 1; n <= 2; ++n) {
        const QRgb header = image.pixel(columnLeft(n) + 250, kHeaderY);
        EXPECT_TRUE(near(header, kContinuationDark)) << "part " << n << ": " << hex(header);
        EXPECT_TRUE(near(image.pixel(columnLeft(n) + 1, 20), kContinuationDark)) << "part " << n;
        EXPECT_EQ(image.pixel(columnLeft(n) - 3, 20), background) << "part " << n;
    }
    // No fourth part; every part ends above the lane's lower padding.
    EXPECT_EQ(countPixels(image, QRect(columnLeft(3), 0, 400, 720), [&](QRgb p) { return p != background; }), 0);
    EXPECT_EQ(countPixels(image, QRect(0, 720 - 8, 1280, 8), [&](QRgb p) { return p != background; }), 0);
}

TEST_F(BoardSnapshotTest, CancelledTicketIsGreyUnderItsRedWatermark) {
    const QImage image = render("cancel_ticket.json");
    ASSERT_EQ(image.size(), QSize(1280, 720));
    EXPECT_TRUE(near(image.pixel(columnLeft(0) + kHeaderDx, kHeaderY), kGrey));
    EXPECT_TRUE(near(image.pixel(columnLeft(1) + kHeaderDx, kHeaderY), kNew));
    // B91C1C at 70 % over the card: a strong red, only on the cancelled card.
    auto watermark = [](QRgb p) { return qRed(p) > 150 && qRed(p) - qGreen(p) > 70 && qRed(p) - qBlue(p) > 70; };
    EXPECT_GT(countPixels(image, QRect(columnLeft(0), 8, 260, 300), watermark), 200);
    EXPECT_EQ(countPixels(image, QRect(columnLeft(1), 8, 260, 300), watermark), 0);
}

TEST_F(BoardSnapshotTest, PrintedImageTicketShowsItsPictureInItsTile) {
    const QImage image = render("printed_image.json");
    ASSERT_EQ(image.size(), QSize(1280, 720));
    const QRgb background = image.pixel(1270, 710);
    EXPECT_TRUE(near(image.pixel(columnLeft(0) + kHeaderDx, kHeaderY), kNew));
    auto black = [](QRgb p) { return qRed(p) < 24 && qGreen(p) < 24 && qBlue(p) < 24; };
    // The ticket's black print below its header and type bar; none on the item card.
    EXPECT_GT(countPixels(image, QRect(columnLeft(0), 100, 260, 300), black), 2000);
    EXPECT_EQ(countPixels(image, QRect(columnLeft(1), 8, 260, 300), black), 0);
    // The tile is no taller than the lane allows.
    EXPECT_EQ(countPixels(image, QRect(columnLeft(0), 720 - 8, 260, 8), [&](QRgb p) { return p != background; }), 0);
}

TEST_F(BoardSnapshotTest, EmptyBoardShowsTheFaintPictureAndTheStationName) {
    const QImage image = render("empty_board.json");
    ASSERT_EQ(image.size(), QSize(1280, 720));
    const QRgb background = image.pixel(5, 5);
    EXPECT_EQ(countPixels(image, image.rect(), isHeaderColour), 0);
    // The plate's green, faint, above the centre; the name below it.
    auto greenish = [](QRgb p) { return qGreen(p) - qRed(p) >= 10; };
    EXPECT_GT(countPixels(image, QRect(540, 200, 200, 160), greenish), 100);
    EXPECT_GT(countPixels(image, QRect(240, 360, 800, 120), [&](QRgb p) { return p != background; }), 1000);
    // Faint: nothing stands out strongly from the board.
    EXPECT_EQ(countPixels(image, image.rect(), [&](QRgb p) { return !near(p, background, 60); }), 0);
}

// The whole main screen: the 90-wide rail (standard size at 1280 x 720) with
// its green open-orders tile and SETTINGS at the bottom, its divider, and the
// board beside it, in both themes.
TEST_F(BoardSnapshotTest, MainScreenShowsTheRailBesideTheBoardInBothThemes) {
    struct Theme {
        const char* fixture;
        QRgb surface;
        QRgb screen;
        QRgb divider;
    };
    const Theme themes[] = {
        {"main_screen_dark.json", 0xFF1F2937, 0xFF111827, 0xFF4B5563},
        {"main_screen_light.json", 0xFFFFFFFF, 0xFFF3F4F6, 0xFFE5E7EB},
    };
    constexpr QRgb kTileGreen = 0xFF10B981;
    constexpr int kRail = 90;
    for (const Theme& theme : themes) {
        SCOPED_TRACE(theme.fixture);
        const QImage image = render(theme.fixture);
        ASSERT_EQ(image.size(), QSize(1280, 720));
        // The tile starts 12 below the top, 64 wide and centred.
        EXPECT_TRUE(near(image.pixel(45, 16), kTileGreen)) << hex(image.pixel(45, 16));
        EXPECT_TRUE(near(image.pixel(16, 40), kTileGreen)) << hex(image.pixel(16, 40));
        EXPECT_FALSE(near(image.pixel(45, 8), kTileGreen)) << "12 of rail above the tile";
        // White count and time on the tile.
        EXPECT_GT(countPixels(image, QRect(13, 12, 64, 80), [](QRgb p) { return qRed(p) > 220 && qBlue(p) > 220; }),
                  20);
        // The rail's surface below SETTINGS, its divider, then the board.
        EXPECT_TRUE(near(image.pixel(45, 712), theme.surface)) << hex(image.pixel(45, 712));
        EXPECT_TRUE(near(image.pixel(kRail - 1, 712), theme.divider)) << hex(image.pixel(kRail - 1, 712));
        // Above the summary bar, which takes the lowest 112.
        EXPECT_TRUE(near(image.pixel(1270, 600), theme.screen)) << hex(image.pixel(1270, 600));
        // SETTINGS: a tinted square from 16 above the bottom, 64 high.
        EXPECT_FALSE(near(image.pixel(16, 720 - 16 - 32), theme.surface)) << hex(image.pixel(16, 720 - 16 - 32));
        // The board's first column starts after the rail.
        EXPECT_TRUE(near(image.pixel(kRail + columnLeft(0) + kHeaderDx, kHeaderY), kNew))
            << hex(image.pixel(kRail + columnLeft(0) + kHeaderDx, kHeaderY));
        EXPECT_EQ(countPixels(image, QRect(kRail, 0, columnLeft(0) - 2, 720), isHeaderColour), 0);
    }
}


// --- the main screen's bars and the customer display ------------------------

constexpr int kBarTop = 720 - 112;
// The bars start after the rail (90 wide at 1280 x 720).
constexpr int kMainLeft = 90;
constexpr QRgb kDarkBar = 0xFF1F2937;
constexpr QRgb kCountBox = 0xFF1F2937;

// The runs [start, end) of pixels matching along row y.
std::vector<std::pair<int, int>> runsAlongRow(const QImage& image, int y, const std::function<bool(QRgb)>& test,
                                              int minLength = 4) {
    std::vector<std::pair<int, int>> runs;
    int start = -1;
    for (int x = 0; x <= image.width(); ++x) {
        const bool inside = x < image.width() && test(image.pixel(x, y));
        if (inside && start < 0) start = x;
        if (!inside && start >= 0) {
            if (x - start >= minLength) runs.emplace_back(start, x);
            start = -1;
        }
    }
    return runs;
}

// The chips of one row of the summary bar, found along a line just inside
// their top border, where the rounded corners (radius 8) take 3 pixels off
// each side: [left + 3, right - 3) of each.
std::vector<std::pair<int, int>> chipsInRow(const QImage& image, int rowTop, QRgb fill) {
    auto runs = runsAlongRow(image, rowTop + 3, [&](QRgb p) { return near(p, fill, 3); }, 20);
    std::erase_if(runs, [](const std::pair<int, int>& run) { return run.first < kMainLeft; });
    return runs;
}

// The count box of a chip starting at chipLeft: its width, found along its
// top edge (above the digits).
int countBoxWidth(const QImage& image, int chipLeft, int rowTop) {
    const int x = chipLeft + 12 + 2;
    int top = rowTop;
    while (top < rowTop + 42 && !near(image.pixel(x, top), kCountBox, 3)) ++top;
    int right = x;
    while (right < image.width() && near(image.pixel(right, top + 2), kCountBox, 3)) ++right;
    int left = x;
    while (left > 0 && near(image.pixel(left - 1, top + 2), kCountBox, 3)) --left;
    return right - left;
}

TEST_F(BoardSnapshotTest, MainScreenShowsTheSummaryBarUnderTheBoardWithChipsByCount) {
    const QImage image = render("bars_dark.json");
    ASSERT_EQ(image.size(), QSize(1280, 720));
    // The bar: 112 high at the bottom, across the column beside the rail, filled 1F2937 in the dark theme.
    EXPECT_TRUE(near(image.pixel(1270, kBarTop + 3), kDarkBar)) << hex(image.pixel(1270, kBarTop + 3));
    EXPECT_TRUE(near(image.pixel(kMainLeft + 4, 716), kDarkBar));
    EXPECT_FALSE(near(image.pixel(1270, kBarTop - 20), kDarkBar));
    // The board above it still shows its three cards' headers.
    EXPECT_TRUE(isHeaderColour(image.pixel(kMainLeft + columnLeft(0) + kHeaderDx, kHeaderY)));

    // Rows of 42 with a gap of 6, centred in the 92 inside the padding.
    const int firstRow = kBarTop + 10 + 1;
    const int secondRow = firstRow + 42 + 6;
    // Fries 100 and shake 2 in the first row, burger 3 under fries.
    const auto first = chipsInRow(image, firstRow, 0xFFFFFFFF);
    const auto second = chipsInRow(image, secondRow, 0xFFFFFFFF);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NEAR(first[0].first, kMainLeft + 16 + 3, 1) << "the first chip starts at the bar's padding";
    EXPECT_NEAR(second[0].first, first[0].first, 1);
    EXPECT_NEAR(first[1].first - first[0].second, 8 + 2 * 3, 1) << "chips stand 8 apart";
    // "99+" widens its count box beyond the 34 that holds one digit.
    EXPECT_GT(countBoxWidth(image, first[0].first - 3, firstRow), 44);
    EXPECT_NEAR(countBoxWidth(image, first[1].first - 3, firstRow), 34, 1);
    EXPECT_NEAR(countBoxWidth(image, second[0].first - 3, secondRow), 34, 1);
    // The chip's 1-wide border in 4B5563 at its left edge.
    EXPECT_TRUE(near(image.pixel(kMainLeft + 16, firstRow + 21), 0xFF4B5563, 12))
        << hex(image.pixel(kMainLeft + 16, firstRow + 21));
}

TEST_F(BoardSnapshotTest, LightMainScreenShowsTheSearchBarAboveTheSummaryBar) {
    const QImage image = render("bars_light.json");
    ASSERT_EQ(image.size(), QSize(1280, 720));
    const kds::KdsThemeData light = kds::AppTheme::lightTheme();
    const QRgb page = light.scaffoldBackground.rgb();
    // The summary bar in the page colour under a 1-wide divider line.
    EXPECT_TRUE(near(image.pixel(1270, kBarTop + 4), page)) << hex(image.pixel(1270, kBarTop + 4));
    EXPECT_TRUE(near(image.pixel(1270, kBarTop), light.dividerColor.rgb(), 8)) << hex(image.pixel(1270, kBarTop));
    // Chips in the theme's card colour: a search is active, none is highlighted.
    const int firstRow = kBarTop + 10 + 1;
    EXPECT_EQ(chipsInRow(image, firstRow, light.cardColor.rgb()).size(), 2u);
    EXPECT_EQ(countPixels(image, QRect(0, kBarTop, 1280, 112), [](QRgb p) { return near(p, 0xFFF59E0B, 3); }), 0);

    // The search bar: 60 high above the summary bar, a third of the width.
    const int searchTop = kBarTop - 60;
    EXPECT_TRUE(near(image.pixel(kMainLeft + 200, searchTop), light.dividerColor.rgb(), 8))
        << hex(image.pixel(kMainLeft + 200, searchTop));
    EXPECT_FALSE(near(image.pixel(kMainLeft + 600, searchTop), light.dividerColor.rgb(), 8));
    // One match: both step buttons are disabled, filled in the on-surface colour at 18 %.
    const QColor on = light.colorScheme.onSurface;
    const QColor bg(page);
    const QRgb disabled = qRgb(qRound(on.red() * 0.18 + bg.red() * 0.82), qRound(on.green() * 0.18 + bg.green() * 0.82),
                               qRound(on.blue() * 0.18 + bg.blue() * 0.82));
    const int left = kMainLeft + 16;
    EXPECT_TRUE(near(image.pixel(left + 4, searchTop + 30), disabled, 8)) << hex(image.pixel(left + 4, searchTop + 30));
    EXPECT_TRUE(near(image.pixel(left + 44 + 12 + 4, searchTop + 30), disabled, 8));
    EXPECT_TRUE(near(image.pixel(left + 44 + 12 + 44 + 8, searchTop + 30), page)) << "the gap before the field";
    // The field, in the card colour, starts after the gap of 16.
    EXPECT_TRUE(near(image.pixel(left + 44 + 12 + 44 + 16 + 40, searchTop + 12), light.cardColor.rgb(), 4))
        << hex(image.pixel(left + 44 + 12 + 44 + 16 + 40, searchTop + 12));
}

struct CustomerPalette {
    QRgb page, readySide, preparingNumbers, preparingBar, ready;
};

void checkCustomerDisplay(const QImage& image, const CustomerPalette& palette) {
    ASSERT_EQ(image.size(), QSize(1280, 720));
    // Preparing 5 parts, ready 7 parts of 1280.
    const int split = 533;
    EXPECT_TRUE(near(image.pixel(split - 3, 700), palette.page)) << hex(image.pixel(split - 3, 700));
    EXPECT_TRUE(near(image.pixel(split + 3, 700), palette.readySide)) << hex(image.pixel(split + 3, 700));
    EXPECT_TRUE(near(image.pixel(1275, 700), palette.readySide));

    // The ready heading's bar, across the side inside its padding of 0.9 units.
    const double unit = 720.0 / 14;
    const int pad = static_cast<int>(0.9 * unit);
    int barY = -1;
    for (int y = 0; y < 300 && barY < 0; ++y) {
        if (near(image.pixel(split + pad + 10, y), palette.ready, 8) &&
            near(image.pixel(1280 - pad - 10, y), palette.ready, 8))
            barY = y;
    }
    ASSERT_GT(barY, 0) << "no ready heading bar";
    EXPECT_FALSE(near(image.pixel(split + pad - 4, barY), palette.ready, 8)) << "the bar starts at the padding";
    // The preparing bar at the same height on the left.
    EXPECT_TRUE(near(image.pixel(pad + 10, barY), palette.preparingBar, 8)) << hex(image.pixel(pad + 10, barY));
    EXPECT_TRUE(near(image.pixel(split - pad - 10, barY), palette.preparingBar, 8));

    // Below the bar: the preparing numbers 0801 and 0802 in the first two of
    // three cells, the ready number 0803 in the first cell of three.
    const int gridTop = barY + 4 + static_cast<int>(0.5 * unit);
    const double preparingCell = (split - 2 * 0.9 * unit) / 3;
    const double readyCell = (1280 - split - 2 * 0.9 * unit) / 3;
    auto numberPixels = [&](double left, double width, QRgb colour) {
        return countPixels(image, QRect(static_cast<int>(left) + 2, gridTop, static_cast<int>(width) - 4, 120),
                           [&](QRgb p) { return near(p, colour, 10); });
    };
    EXPECT_GT(numberPixels(0.9 * unit, preparingCell, palette.preparingNumbers), 100);
    EXPECT_GT(numberPixels(0.9 * unit + preparingCell, preparingCell, palette.preparingNumbers), 100);
    EXPECT_EQ(numberPixels(0.9 * unit + 2 * preparingCell, preparingCell, palette.preparingNumbers), 0);
    EXPECT_GT(numberPixels(split + 0.9 * unit, readyCell, palette.ready), 100);
    EXPECT_EQ(numberPixels(split + 0.9 * unit + readyCell, readyCell, palette.ready), 0);
}

TEST_F(BoardSnapshotTest, CustomerDisplayShowsPreparingAndReadyInTheDarkPalette) {
    checkCustomerDisplay(render("customer_dark.json"), {0xFF0B0D10, 0xFF0E1712, 0xFFC9D0DA, 0xFF2A313B, 0xFF35D07F});
}

TEST_F(BoardSnapshotTest, CustomerDisplayShowsPreparingAndReadyInTheLightPalette) {
    checkCustomerDisplay(render("customer_light.json"), {0xFFFFFFFF, 0xFFF1FAF4, 0xFF4B5563, 0xFFE3E7EC, 0xFF0E9F4F});
}

// The exit dialog clicked open: the page and the ready side half as bright
// around it, the dialog's centre in the theme's dialog colour.
TEST_F(BoardSnapshotTest, CustomerExitDialogDimsThePageInBothThemes) {
    const struct {
        const char* fixture;
        QRgb page, readySide, dialog;
    } cases[] = {
        {"customer_exit_dark.json", 0xFF0B0D10, 0xFF0E1712, 0xFF374151},
        {"customer_exit_light.json", 0xFFFFFFFF, 0xFFF1FAF4, 0xFFFFFFFF},
    };
    const auto half = [](QRgb c) { return qRgb(qRed(c) / 2, qGreen(c) / 2, qBlue(c) / 2); };
    for (const auto& c : cases) {
        const QImage image = render(c.fixture);
        ASSERT_EQ(image.size(), QSize(1280, 720)) << c.fixture;
        EXPECT_TRUE(near(image.pixel(8, 700), half(c.page), 3)) << c.fixture << " " << hex(image.pixel(8, 700));
        EXPECT_TRUE(near(image.pixel(1275, 700), half(c.readySide), 3)) << c.fixture << " " << hex(image.pixel(1275, 700));
        // Inside the dialog, left of its text and below its buttons.
        EXPECT_TRUE(near(image.pixel(430, 420), c.dialog, 3)) << c.fixture << " " << hex(image.pixel(430, 420));
    }
}

} // namespace
