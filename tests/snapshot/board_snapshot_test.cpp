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

} // namespace
