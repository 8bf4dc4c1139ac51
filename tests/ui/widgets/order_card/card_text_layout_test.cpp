#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QGuiApplication>

#include "data/models/kds_settings.h"
#include "ui/widgets/order_card/card_text_layout.h"
#include "ui/widgets/order_card/card_text_measurer.h"
#include "ui/widgets/order_card/order_lane_segmenter.h"

namespace kds {
namespace {

class CardTextLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
            GTEST_SKIP() << "needs QT_QPA_PLATFORM=offscreen";
        }
    }
};

TEST_F(CardTextLayoutTest, WrapsLimitsAndSizesLinesLikeTheCard) {
    CardTextStyle body{.pixelSize = 16};
    const QString longText = QString("Extra crispy bacon ").repeated(10);
    const double one = layoutTextHeight("Bacon", body, 226);
    EXPECT_GT(one, 0);
    const double wrapped = layoutTextHeight(longText, body, 226);
    EXPECT_GE(wrapped, 3 * one - 0.01);
    // An ellipsis without a line limit keeps one line; a limit of two keeps two.
    EXPECT_DOUBLE_EQ(layoutTextHeight(longText, body, 226, std::nullopt, true), one);
    EXPECT_NEAR(layoutTextHeight(longText, body, 226, 2), 2 * one, 0.01);
    // A line height multiple fixes each line at pixel size x multiple.
    CardTextStyle printed{.pixelSize = 22, .lineHeight = 1.35};
    EXPECT_NEAR(layoutTextHeight("a\nb", printed, 226), 2 * 22 * 1.35, 1e-9);
    // An empty text is still one line tall.
    EXPECT_DOUBLE_EQ(layoutTextHeight("", body, 226), one);
    // Unbounded width reports the content width.
    const TextExtent wide = layoutText(longText, body);
    EXPECT_NEAR(wide.height, one, 0.01);
    EXPECT_GT(wide.width, 226);
}

TEST_F(CardTextLayoutTest, OnlyRunsLongerThanAnyWordAreCutForLayout) {
    const CardTextStyle body{.pixelSize = 16};
    auto letters = [](int count) {
        QString run;
        while (run.size() < count) run += QStringLiteral("abcdefghijklmnopqrstuvwxyz");
        return run.left(count);
    };
    // CJK text has a break opportunity between its characters, however long it is.
    const QString cjk = QString::fromUtf8("\u756a\u8304\u7092\u86cb").repeated(200);
    const QString ellipsis(QChar(0x2026));
    struct Case {
        const char* name;
        QString text;
        QString laidOut;
    };
    const std::vector<Case> cases = {
        {"run of 256", letters(256), letters(256)},
        {"words", QString("Extra crispy bacon ").repeated(40), QString("Extra crispy bacon ").repeated(40)},
        {"long CJK text", cjk, cjk},
        {"run of 257", letters(257), letters(256) + ellipsis},
        {"long run between words", "No " + letters(5000) + " onions\nWell done", "No " + letters(256) + ellipsis + " onions" + QChar::LineSeparator + "Well done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (double width : {226.0, kUnboundedTextWidth}) {
            const CardTextLines lines = layoutTextLines(c.text, body, width);
            EXPECT_EQ(lines.layout->text().toStdString(), c.laidOut.toStdString());
        }
    }
}

TEST_F(CardTextLayoutTest, EnvironmentBoldAndScaleChangeTheFont) {
    const CardTextStyle style{.pixelSize = 10, .weight = 400};
    EXPECT_EQ(cardTextFont(style, CardTextEnvironment{.boldText = true}).weight(), QFont::Bold);
    EXPECT_EQ(cardTextFont(style, CardTextEnvironment{.textScale = 2.0}).pixelSize(), 20);
    EXPECT_GT(layoutTextHeight("Fries", style, 226, std::nullopt, false, CardTextEnvironment{.textScale = 2.0}),
              layoutTextHeight("Fries", style, 226) * 1.5);
}

TEST_F(CardTextLayoutTest, RealMeasurerCutsALongOrderWithinTheLane) {
    const QtCardTextMeasurer measurer;
    OrderLaneSegmenter segmenter(measurer, "en", 260, 700, KDSSettings::defaults());
    std::vector<OrderItem> items;
    for (int i = 0; i < 40; ++i) {
        items.push_back(OrderItem(OrderItem::Fields{.id = "i" + std::to_string(i), .name = "Double cheeseburger",
                                                    .modifiers = {Modifier("m", "No pickles")}}));
    }
    const Order order("o", "7", OrderType::dineIn, items, KdsDateTime::fromMillisSinceEpoch(0));
    const auto segments = segmenter.buildSegmentsForOrder(std::nullopt, order, "");
    ASSERT_GT(segments.size(), 1u);
    std::size_t next = 0;
    for (const auto& s : segments) {
        EXPECT_EQ(s->itemBegin, next);
        EXPECT_GT(s->itemCount, 0u);
        EXPECT_LE(s->height, 700 - 48 + 10);
        next += s->itemCount;
    }
    EXPECT_EQ(next, 40u);
}

} // namespace
} // namespace kds
