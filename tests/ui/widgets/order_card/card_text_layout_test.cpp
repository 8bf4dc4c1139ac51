/*
 * Pins down how card texts are broken into lines, limited and sized, from single words to texts
 * far longer than a card can show. Several tests walk the placed lines in the QTextLayout behind
 * them and check that they cover the text without gaps, fit the width and add up to the reported
 * extent. Long runs may carry zero-width spaces as break points, so shownText strips these before
 * a text is compared with its source. The last test takes the layout through a real measurer into
 * the segmenter and checks how a long order is cut.
 */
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
        // No application fonts are registered here, so the natural line height depends on the font
        // at hand; the tests measure it or fix it with a multiple.
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
            GTEST_SKIP() << "needs QT_QPA_PLATFORM=offscreen";
        }
    }
};

TEST_F(CardTextLayoutTest, WrapsLimitsAndSizesLinesLikeTheCard) {
    CardTextStyle body{.pixelSize = 16};
    const QString longText = QString("Extra crispy bacon ").repeated(10);
    // The height of one natural line is the unit for the checks that follow, since the style sets
    // no line height multiple.
    const double one = layoutTextHeight("Bacon", body, 226);
    EXPECT_GT(one, 0);
    const double wrapped = layoutTextHeight(longText, body, 226);
    // The small slack allows for rounding when line heights are added up.
    EXPECT_GE(wrapped, 3 * one - 0.01);
    // An ellipsis without a line limit keeps one line; a limit of two keeps two.
    EXPECT_DOUBLE_EQ(layoutTextHeight(longText, body, 226, std::nullopt, true), one);
    EXPECT_NEAR(layoutTextHeight(longText, body, 226, 2), 2 * one, 0.01);
    // A line height multiple fixes each line at pixel size x multiple.
    CardTextStyle printed{.pixelSize = 22, .lineHeight = 1.35};
    // Two lines of 22 x 1.35 = 29.7 make 59.4, whatever the font's own metrics are.
    EXPECT_NEAR(layoutTextHeight("a\nb", printed, 226), 2 * 22 * 1.35, 1e-9);
    // An empty text is still one line tall.
    EXPECT_DOUBLE_EQ(layoutTextHeight("", body, 226), one);
    // Unbounded width reports the content width.
    const TextExtent wide = layoutText(longText, body);
    // No width is passed, so the text stays on a single line and its width goes past the 226 used
    // above.
    EXPECT_NEAR(wide.height, one, 0.01);
    EXPECT_GT(wide.width, 226);
}

QString letters(int count) {
    QString run;
    while (run.size() < count) run += QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    // The run grows by 26 letters at a time and is then cut to size: 257 letters are built as 260
    // and shortened.
    return run.left(count);
}

// The text a layout drew, without the break opportunities it was given.
QString shownText(const CardTextLines& lines) {
    QString shown = lines.layout->text();
    // This would also remove zero-width spaces that belong to the source, so the texts compared
    // through it must not contain any.
    shown.remove(QChar(0x200B));
    shown.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return shown;
}

// A kitchen note of about 290 characters, its entries joined by commas
// without blanks (no break opportunity from its start to its end).
const QString kAllergyNote = QStringLiteral(
    "ALLERGY:peanut,treenut,sesame,soy,shellfish,fish,egg,milk,wheat,gluten,mustard,celery,lupin,sulphites,"
    "mollusc,buckwheat,corn,coconut,kiwi,banana,avocado,chickpea,lentil,pea,pinenut,poppyseed,sunflower,"
    "pumpkinseed,garlic,onion,cinnamon,nutmeg,vanilla,cocoa,strawberry,tomato,NOCROSSCONTACT");

TEST_F(CardTextLayoutTest, OrdinaryTextsAreLaidOutAsTheyAre) {
    const CardTextStyle body{.pixelSize = 16};
    // CJK text has a break opportunity between its characters, however long it is.
    const QString cjk = QString::fromUtf8("\u756a\u8304\u7092\u86cb").repeated(200);
    struct Case {
        const char* name;
        QString text;
    };
    // 256 letters are the longest unbroken run expected to stay unchanged here; 257 letters open
    // the cases of the next test.
    const std::vector<Case> cases = {
        {"run of 256", letters(256)},
        {"words", QString("Extra crispy bacon ").repeated(40)},
        {"long CJK text", cjk},
        {"two paragraphs", "No onions\nWell done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (double width : {226.0, kUnboundedTextWidth}) {
            const CardTextLines lines = layoutTextLines(c.text, body, width);
            QString expected = c.text;
            // QTextLayout breaks at the line separator character and not at a newline, so the
            // layout's text holds separators in their place.
            expected.replace(QLatin1Char('\n'), QChar::LineSeparator);
            // The raw text is compared on purpose: shownText would hide break points that were
            // added where none are needed.
            EXPECT_EQ(lines.layout->text(), expected);
            EXPECT_EQ(lines.elided, nullptr);
        }
    }
}

TEST_F(CardTextLayoutTest, LongRunsWithoutBreakOpportunitiesWrapAndShowWhole) {
    const CardTextStyle body{.pixelSize = 16, .lineHeight = 1.1};
    const double width = 168;
    const double line = 16 * 1.1;
    struct Case {
        const char* name;
        QString text;
    };
    const std::vector<Case> cases = {
        {"run of 257", letters(257)},
        {"long run between words", "No " + letters(1500) + " onions\nWell done"},
        {"digits", QString("0123456789").repeated(40)},
        {"rule", QString(300, QLatin1Char('='))},
        {"allergy note", kAllergyNote},
        {"address", QString("12MainStreet,Apt4B,Springfield,IL62704,RingTwice,LeaveAtDoor;").repeated(5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CardTextLines lines = layoutTextLines(c.text, body, width);
        EXPECT_EQ(shownText(lines), c.text);
        EXPECT_EQ(lines.elided, nullptr);
        // Must hold before the lines are walked, or the loop would check nothing.
        ASSERT_FALSE(lines.placed.empty());
        // Every line fits, the lines hold the whole text, and the height is theirs.
        int end = 0;
        for (const auto& placed : lines.placed) {
            const QTextLine l = lines.layout->lineAt(placed.lineIndex);
            // Each line has to start where the one before ended, beginning at 0, so no character
            // is skipped or laid out twice.
            EXPECT_EQ(l.textStart(), end);
            end = l.textStart() + l.textLength();
            EXPECT_LE(l.naturalTextWidth(), width + 0.01);
        }
        // The end is compared with the layout's own text, not the source, because positions count
        // the added break points as well.
        EXPECT_EQ(end, lines.layout->text().size());
        // Every line is 16 x 1.1 = 17.6 high, so 5 lines would give 88.
        EXPECT_NEAR(lines.extent.height, line * static_cast<double>(lines.placed.size()), 1e-6);
        EXPECT_GT(lines.placed.size(), 2u);
    }
}

TEST_F(CardTextLayoutTest, ARunOfEntriesWrapsBetweenThemLikeTheSameEntriesWithBlanks) {
    const CardTextStyle body{.pixelSize = 16, .lineHeight = 1.1};
    // The note has to be longer than the 256 characters that pass unchanged, or this test would
    // not reach the handling of long runs.
    ASSERT_GT(kAllergyNote.size(), 280);
    ASSERT_LT(kAllergyNote.size(), 300);
    QString withBlanks = kAllergyNote;
    withBlanks.replace(QLatin1Char(','), QStringLiteral(", "));
    withBlanks.replace(QLatin1Char(':'), QStringLiteral(": "));
    const CardTextLines run = layoutTextLines(kAllergyNote, body, 168);
    const CardTextLines blanks = layoutTextLines(withBlanks, body, 168);
    // All lines have the same fixed height, so equal heights mean equal numbers of lines.
    EXPECT_DOUBLE_EQ(run.extent.height, blanks.extent.height);
    // Each line ends after a comma, as with blanks, never inside an entry.
    for (std::size_t i = 0; i + 1 < run.placed.size(); ++i) {
        // The loop leaves out the last line, which ends where the note ends and has no comma
        // there.
        const QTextLine l = run.layout->lineAt(run.placed[i].lineIndex);
        QString text = run.layout->text().mid(l.textStart(), l.textLength());
        // A break point behind the comma belongs to the line's slice and would keep endsWith from
        // seeing the comma.
        text.remove(QChar(0x200B));
        EXPECT_TRUE(text.endsWith(QLatin1Char(',')) || text.endsWith(QLatin1Char(':'))) << text.toStdString();
    }
}

TEST_F(CardTextLayoutTest, ALayoutStopsAtWhatACardCanShowAndEndsInAnEllipsis) {
    const CardTextStyle body{.pixelSize = 16, .lineHeight = 1.1};
    CardTextStyle whole = body;
    // Lifts the height bound for this style, so the last case keeps all of its lines.
    whole.unboundedHeight = true;
    const QString ellipsis(QChar(0x2026));
    struct Case {
        const char* name;
        QString text;
        CardTextStyle style;
        double width;
        bool cut;
    };
    const QString word = letters(64 * 1024);
    const QString words = QString("Extra crispy bacon ").repeated(3000);
    // The text of 200 short lines stands here twice: under the plain style it is cut, with
    // unboundedHeight it is laid out whole. The case of 100 repeats, 1900 characters, shows that a
    // text of many lines is not cut merely for being tall.
    const std::vector<Case> cases = {
        {"longest word", word, body, 168, true},
        {"longest word, unbounded width", word, body, kUnboundedTextWidth, true},
        {"many words", words, body, 168, true},
        {"many lines, unbounded width", QString("Extra crispy bacon\n").repeated(200), body, kUnboundedTextWidth, true},
        {"a tall text within the bounds", QString("Extra crispy bacon ").repeated(100), body, 168, false},
        {"the printed ticket is laid out whole", QString("Extra crispy bacon\n").repeated(200), whole, 226, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CardTextLines lines = layoutTextLines(c.text, c.style, c.width);
        // Twice the length leaves room for break points beside the kept characters. The whole
        // ticket may not grow beyond its source at all.
        EXPECT_LE(lines.layout->text().size(), c.style.unboundedHeight ? c.text.size() : 2 * kMaxCardTextLength);
        if (!c.cut) {
            EXPECT_EQ(lines.elided, nullptr);
            EXPECT_EQ(shownText(lines), c.text);
            continue;
        }
        EXPECT_LE(lines.extent.height, kMaxCardTextHeight);
        ASSERT_NE(lines.elided, nullptr);
        const QString last = lines.elided->text();
        EXPECT_TRUE(last.endsWith(ellipsis));
        // The kept lines are the text's start; the last one ends in "…".
        const QTextLine kept = lines.layout->lineAt(lines.placed.back().lineIndex);
        // Puts together what is visible: the main layout's text before the last kept line, then
        // the elided line without its ellipsis. After the clean-up this has to be a beginning of
        // the source text.
        QString shown = lines.layout->text().left(kept.textStart()) + last.chopped(1);
        shown.remove(QChar(0x200B));
        shown.replace(QChar::LineSeparator, QLatin1Char('\n'));
        EXPECT_TRUE(c.text.startsWith(shown));
        // An empty text is a beginning of any text, so the check above would pass on its own even
        // if nothing were kept.
        EXPECT_GT(shown.size(), 100);
        // Measuring reads the same extent.
        const TextExtent measured = layoutText(c.text, c.style, c.width);
        EXPECT_DOUBLE_EQ(measured.height, lines.extent.height);
    }
}

TEST_F(CardTextLayoutTest, EnvironmentBoldAndScaleChangeTheFont) {
    const CardTextStyle style{.pixelSize = 10, .weight = 400};
    EXPECT_EQ(cardTextFont(style, CardTextEnvironment{.boldText = true}).weight(), QFont::Bold);
    EXPECT_EQ(cardTextFont(style, CardTextEnvironment{.textScale = 2.0}).pixelSize(), 20);
    // The height is only asked to grow by more than half, because rounded font metrics need not
    // double exactly with the scale.
    EXPECT_GT(layoutTextHeight("Fries", style, 226, std::nullopt, false, CardTextEnvironment{.textScale = 2.0}),
              layoutTextHeight("Fries", style, 226) * 1.5);
}

TEST_F(CardTextLayoutTest, TimerLabelsLaidOutUnshapedTakeTheSameRoomAsShaped) {
    // The timer's labels skip shaping because it changes nothing for them;
    // a font whose digits or signs kern would show here first.
    CardTextStyle shaped{.pixelSize = 15, .weight = 700, .tabularFigures = true};
    // Copied and then changed in one field, so a difference in size can only come from the
    // shaping.
    CardTextStyle unshaped = shaped;
    unshaped.unshaped = true;
    EXPECT_TRUE(cardTextFont(unshaped).styleStrategy() & QFont::PreferNoShaping);
    EXPECT_FALSE(cardTextFont(shaped).styleStrategy() & QFont::PreferNoShaping);
    // The labels bring in digits, colons, a space, "h", "d" and "+", including repeated digits and
    // pairs next to a sign, where kerning would change the width.
    for (const char* label : {"00:00", "09:59", "10:00", "12:34", "59:59", "01:00h", "23:59h", "1d 02:03", "99d+"}) {
        SCOPED_TRACE(label);
        const TextExtent a = layoutText(QString::fromLatin1(label), shaped);
        const TextExtent b = layoutText(QString::fromLatin1(label), unshaped);
        EXPECT_NEAR(a.width, b.width, 0.01);
        EXPECT_DOUBLE_EQ(a.height, b.height);
    }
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
    // With one part the checks below would say nothing about cutting.
    ASSERT_GT(segments.size(), 1u);
    std::size_t next = 0;
    for (const auto& s : segments) {
        // Parts must follow on without gap or overlap: if the first holds items 0 to 11, the next
        // has to begin at 12.
        EXPECT_EQ(s->itemBegin, next);
        EXPECT_GT(s->itemCount, 0u);
        // The sum comes to 662, so each part has to stay below the 700 given to the segmenter.
        EXPECT_LE(s->height, 700 - 48 + 10);
        next += s->itemCount;
    }
    // Together with the start checks this shows that all 40 items are placed, each exactly once.
    EXPECT_EQ(next, 40u);
}

} // namespace
} // namespace kds
