/*
 * Holds CardTextItem to the layout functions: its implicit size must equal what layoutText gives
 * for the same text, style and width, and its painting is read back from grabs of a shown window.
 * SetUp opens a white window and addText puts black text into it, so any pixel that is not white
 * counts as ink. The size checks set properties and read the results without rendering, while the
 * paint checks grab the window anew after a change. The ellipsis test needs no item and asks
 * layoutTextLines directly.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <QTest>

#include <cmath>
#include <memory>

#include "ui/themes/app_fonts.h"
#include "ui/widgets/order_card/card_text_item.h"
#include "ui/widgets/order_card/card_text_layout.h"

namespace kds {
namespace {

class CardTextItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
            GTEST_SKIP() << "needs QT_QPA_PLATFORM=offscreen";
        }
        registerApplicationFonts();
        // Created only after the application check, since a window needs a QGuiApplication; a
        // skipped test leaves the pointer null.
        window = std::make_unique<QQuickWindow>();
        window->resize(400, 400);
        window->setColor(Qt::white);
        window->show();
        // Grabs need a window that is really on screen. A failure here is fatal in SetUp, so the
        // test body does not run on an unexposed window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    CardTextItem* addText() {
        // The content item is the parent, which makes the text part of the window's scene and lets
        // it go with the window when a test does not delete it.
        auto* item = new CardTextItem(window->contentItem());
        item->setColor(Qt::black);
        return item;
    }

    // Pixels that are not the window's white.
    static int inkIn(const QImage& image, const QRect& area) {
        int ink = 0;
        // QRect's bottom and right are the last row and column inside it, hence <=: a rectangle at
        // y 60 with height 40 covers rows 60 to 99. Item coordinates are used as pixel
        // coordinates, which holds at a device pixel ratio of 1.
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                if (image.pixel(x, y) != qRgb(255, 255, 255)) ++ink;
            }
        }
        return ink;
    }

    std::unique_ptr<QQuickWindow> window;
};

TEST_F(CardTextItemTest, ImplicitHeightIsTheSharedLayoutsHeightAtTheItemsWidth) {
    struct Case {
        const char* name;
        QString text;
        CardTextStyle style;
        double width;
        int maxLines;
        bool elide;
    };
    const QString longText = QString("Extra crispy bacon with cheddar ").repeated(6);
    const std::vector<Case> cases = {
        {"one line", "Burger", {.pixelSize = 19, .weight = 700}, 186, -1, false},
        {"wraps", longText, {.pixelSize = 19, .weight = 700}, 186, -1, false},
        {"modifier line height", longText, {.pixelSize = 16, .lineHeight = 1.1}, 168, -1, false},
        {"printed text", "TABLE 4\n2 Burger\n\n1 Fries", {.pixelSize = 22, .lineHeight = 1.35}, 226, -1, false},
        {"title ellipsis", longText, {.pixelSize = 18, .weight = 700}, 226, -1, true},
        {"two lines cut", longText, {.pixelSize = 16}, 226, 2, true},
        {"spaced caps", "CONTINUED - TABLE 12 #0012", {.pixelSize = 12, .weight = 700, .letterSpacing = 0.4}, 120, 1,
         true},
        {"heavy label", "TAKEOUT ITEM", {.pixelSize = 13, .weight = 900, .lineHeight = 1.05}, 60, -1, false},
        {"empty", "", {.pixelSize = 16}, 226, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardTextItem* item = addText();
        item->setText(c.text);
        // Each style field is set, even where a case leaves it at its default, so the item and the
        // style agree whatever the item starts with.
        item->setPixelSize(c.style.pixelSize);
        item->setWeight(c.style.weight);
        item->setLetterSpacing(c.style.letterSpacing);
        item->setLineHeight(c.style.lineHeight);
        item->setMaxLines(c.maxLines);
        item->setElide(c.elide);
        item->setWidth(c.width);
        // The item takes -1 for no limit where layoutText takes an empty optional: 2 stays 2, and
        // -1 becomes nullopt.
        const std::optional<int> lines = c.maxLines >= 0 ? std::optional<int>(c.maxLines) : std::nullopt;
        const TextExtent expected = layoutText(c.text, c.style, c.width, lines, c.elide);
        EXPECT_DOUBLE_EQ(item->implicitHeight(), expected.height);
        EXPECT_DOUBLE_EQ(item->height(), expected.height) << "the height follows the implicit height";
        // The implicit width is that of the text without a width bound or ellipsis, so it does not
        // depend on the width just set.
        EXPECT_DOUBLE_EQ(item->implicitWidth(), layoutText(c.text, c.style, kUnboundedTextWidth, lines).width);
        // A narrower width re-lays the text out.
        item->setWidth(c.width / 2);
        // For the first case 186 becomes 93; a layout kept from the old width would still report
        // the old height.
        EXPECT_DOUBLE_EQ(item->implicitHeight(), layoutText(c.text, c.style, c.width / 2, lines, c.elide).height);
        // Deleted here so that the items of earlier cases do not pile up in the window.
        delete item;
    }
}

TEST_F(CardTextItemTest, UnwrappedTextIsOneUnboundedLinePerParagraph) {
    CardTextItem* item = addText();
    item->setText("REPRINT");
    item->setPixelSize(11);
    item->setWeight(700);
    item->setLineHeight(1.0);
    item->setWrap(false);
    const TextExtent natural = layoutText("REPRINT", CardTextStyle{.pixelSize = 11, .weight = 700, .lineHeight = 1.0});
    EXPECT_DOUBLE_EQ(item->implicitWidth(), natural.width);
    // The multiple fixes the line at 11 px x 1.0 = 11, whatever the font's own line height is.
    EXPECT_DOUBLE_EQ(item->implicitHeight(), 11.0);
    // Sizing it to its natural width (or narrower) never wraps it.
    item->setWidth(natural.width);
    EXPECT_EQ(item->lineCount(), 1);
    // Far narrower than the word, where wrapping would have to break inside it; the text runs over
    // its width instead.
    item->setWidth(5);
    EXPECT_EQ(item->lineCount(), 1);
    EXPECT_DOUBLE_EQ(item->implicitHeight(), 11.0);
}

TEST_F(CardTextItemTest, ElidedLineEndsInAnEllipsisWithinTheWidth) {
    const CardTextStyle title{.pixelSize = 18, .weight = 700};
    struct Case {
        const char* name;
        QString text;
        std::optional<int> maxLines;
        QString lastStarts;
    };
    const std::vector<Case> cases = {
        {"long line", "Lobby Tablet with a very long customer name #0012", std::nullopt, "Lobby"},
        {"second paragraph dropped", "Short\nsecond paragraph", std::nullopt, "Short"},
        {"two lines kept", QString("word ").repeated(40), 2, "word"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CardTextLines lines = layoutTextLines(c.text, title, 150, c.maxLines, true);
        // The elided layout exists only when something was cut, so this must stop the case before
        // the pointer is used.
        ASSERT_NE(lines.elided, nullptr);
        const QString shown = lines.elided->text();
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_LE(lines.elided->lineAt(0).naturalTextWidth(), 150);
        // An ellipsis without a line limit keeps a single line, hence the 1.
        EXPECT_EQ(static_cast<int>(lines.placed.size()), c.maxLines.value_or(1));
        // The elided layout holds only the last kept line, so with two lines its text starts at
        // the second line's first word.
        EXPECT_TRUE(shown.startsWith(c.lastStarts)) << shown.toStdString();
        EXPECT_DOUBLE_EQ(lines.extent.height, layoutText(c.text, title, 150, c.maxLines, true).height);
    }
    // Lines after the kept one were dropped, so the ellipsis shows though "Short" fits.
    EXPECT_EQ(layoutTextLines("Short\nsecond", title, 150, std::nullopt, true).elided->text(),
              QString("Short") + QChar(0x2026));
    // A text that fits has no ellipsis.
    EXPECT_EQ(layoutTextLines("#12", title, 150, std::nullopt, true).elided, nullptr);
}

TEST_F(CardTextItemTest, PaintsTextAndStrikeThrough) {
    CardTextItem* item = addText();
    item->setText("Cheeseburger");
    item->setPixelSize(19);
    item->setWeight(700);
    item->setWidth(200);
    item->setPosition({10, 10});
    QImage shot = window->grabWindow();
    // The height is read after the text, font and width are set, since it follows from them.
    const QRect area(10, 10, 200, static_cast<int>(item->height()));
    EXPECT_GT(inkIn(shot, area), 50) << "the text is drawn";
    EXPECT_EQ(inkIn(shot, QRect(10, 60, 200, 40)), 0) << "nothing below it";

    auto redPixels = [&](const QImage& image) {
        int red = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The strike colour is red 239, green 68, blue 68. Black text and its grey edges
                // have about equal channels, so they cannot be both above 200 in red and below 120
                // in the others.
                if (c.red() > 200 && c.green() < 120 && c.blue() < 120) ++red;
            }
        }
        return red;
    };
    // Taken before the strike is turned on, so that red found later can only come from it.
    EXPECT_EQ(redPixels(shot), 0);
    item->setStrikeThrough(true);
    item->setStrikeColor(QColor("#EF4444"));
    item->setStrikeThickness(1.4);
    shot = window->grabWindow();
    EXPECT_GT(redPixels(shot), 60) << "a line through the text";

    // Centred lines start further right than left-aligned ones.
    auto firstInkColumn = [&](const QImage& image) {
        // Columns are the outer loop, so the first hit is the leftmost inked column of any row; -1
        // means the area is blank.
        for (int x = area.left(); x <= area.right(); ++x) {
            for (int y = area.top(); y <= area.bottom(); ++y) {
                if (image.pixel(x, y) != qRgb(255, 255, 255)) return x;
            }
        }
        return -1;
    };
    // The strike is turned off first because its left end could otherwise be taken for the first
    // ink of the text.
    item->setStrikeThrough(false);
    const int left = firstInkColumn(window->grabWindow());
    item->setHorizontalAlignment(Qt::AlignHCenter);
    const int centred = firstInkColumn(window->grabWindow());
    // Centring puts half of the free room on the left: content 120 wide in 200 moves by 40. The
    // tolerance of 1.5 allows for whole-pixel columns.
    const double expectedShift = (200 - item->contentWidth()) / 2;
    EXPECT_NEAR(centred - left, expectedShift, 1.5);
}

TEST_F(CardTextItemTest, PaddedBulletedLineWrapsInsideItsPaddingAndDrawsItsDot) {
    const QString text = QString("Salt on the side please, not on top ").repeated(3);
    CardTextStyle style;
    style.pixelSize = 16;
    style.lineHeight = 1.1;
    CardTextItem* item = addText();
    item->setText(text);
    item->setPixelSize(16);
    item->setLineHeight(1.1);
    item->setWidth(200);
    item->setPosition({10, 10});
    // Both plain values are read before the padding is set, as the base for the comparisons below.
    const double plainHeight = item->implicitHeight();
    const int plainLines = item->lineCount();

    item->setLeftPadding(18);
    item->setTopPadding(3);
    item->setBulletColor(QColor("#2563EB"));
    // 200 less the left padding of 18 leaves 182 for the text.
    const TextExtent inside = layoutText(text, style, 182);
    EXPECT_NEAR(item->implicitHeight(), 3 + inside.height, 1e-6) << "wraps at the width less the padding";
    EXPECT_GE(item->lineCount(), plainLines);
    // Less width cannot give fewer lines, so the height grows by at least the top padding of 3.
    EXPECT_GE(item->implicitHeight(), plainHeight + 3);

    const QImage shot = window->grabWindow();
    // The dot: 4 px at x 8, centred on the first line; the text starts at 18.
    const int dotTop = 10 + 3 + static_cast<int>(std::round((16 * 1.1 - 4) / 2));
    // The line is 17.6 high, so the dot starts (17.6 - 4) / 2 = 6.8, rounded to 7, below the
    // padding, at y 20. The probe at (19, 21) is one pixel in from the dot's corner, and 0xEB is
    // the blue part of its colour.
    EXPECT_EQ(shot.pixelColor(10 + 9, dotTop + 1).blue(), 0xEB);
    EXPECT_EQ(inkIn(shot, QRect(10, 10, 7, static_cast<int>(item->height()))), 0) << "nothing left of the dot";
    EXPECT_EQ(inkIn(shot, QRect(10, 10, 200, 3)), 0) << "nothing in the top padding";
    // The dot ends at x 22 and the text starts at x 28, so columns 23 to 26 must stay white. The
    // check begins at y 26, below the dot.
    EXPECT_EQ(inkIn(shot, QRect(10 + 13, dotTop + 6, 4, static_cast<int>(item->height()) - 12)), 0)
        << "the gap between the dot and the text";
    EXPECT_GT(inkIn(shot, QRect(10 + 18, 13, 182, static_cast<int>(item->height()) - 3)), 100);

    // An empty line keeps its dot's height.
    item->setTopPadding(0);
    item->setText("");
    // With the top padding back at 0, the 4 px can only come from the line itself.
    EXPECT_GE(item->implicitHeight(), 4);
}

} // namespace
} // namespace kds
