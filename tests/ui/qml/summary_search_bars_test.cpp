// The summary and search bars as QML over the real orders state: a chip tap
// highlights the kind across the board (the lane focuses the oldest order
// holding it) and a second tap clears it; typing into the search field keeps
// a trailing space while the field has the focus, steps between matches and
// is emptied by the clear button or a chip tap.
#include <QSignalSpy>
#include <QTest>

#include "support/qt_try.h"
#include "data/models/summary_keys.h"
#include "ui/qml/board_qml_test_fixture.h"
#include "ui/views/order_lane_model.h"
#include "ui/widgets/summary_bar/summary_bar_model.h"

namespace kds::test {
namespace {

using std::chrono::minutes;

class SummarySearchBarsTest : public BoardQmlTest {
protected:
    // The board with both bars under it, as the main screen lays them out.
    bool loadBoardWithBars() {
        return load(" OrderBoardView { objectName: \"board\"; width: parent.width; height: parent.height - 172 }\n"
                    " KdsSearchBar { y: parent.height - 172; width: 420; height: 60 }\n"
                    " SummaryBar { y: parent.height - 112; width: parent.width; height: 112 }\n");
    }

    // Oldest first: o1 burger, o2 fries, o3 burger, o4 fries + shake.
    void storeOrders() {
        storeActive(ticket("o1", {item("o1-a", "Burger", 2)}, kStart.add(minutes(-9))));
        storeActive(ticket("o2", {item("o2-a", "Fries", 1)}, kStart.add(minutes(-8))));
        storeActive(ticket("o3", {item("o3-a", "Burger", 1)}, kStart.add(minutes(-7))));
        storeActive(ticket("o4", {item("o4-a", "Fries", 1), item("o4-b", "Shake", 1)}, kStart.add(minutes(-6))));
    }

    void click(QQuickItem* item) {
        ASSERT_NE(item, nullptr);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
    }

    // The rows of the lane's model that are focused, as order ids.
    std::vector<std::string> focusedOrders() const {
        std::vector<std::string> ids;
        QQuickItem* lane = find("order-lane");
        auto* model = lane ? lane->findChild<OrderLaneModel*>("order-lane-model") : nullptr;
        if (!model) return {"<no lane model>"};
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex at = model->index(row);
            if (model->data(at, OrderLaneModel::FocusedRole).toBool()) {
                ids.push_back(model->data(at, OrderLaneModel::OrderIdRole).toString().toStdString());
            }
        }
        return ids;
    }

    void type(const char* text) {
        for (const char* c = text; *c; ++c) QTest::keyClick(window.get(), *c);
    }

    QQuickItem* field() const { return find("search-field"); }
    QString fieldText() const { return field() ? field()->property("text").toString() : QStringLiteral("<none>"); }
};

TEST_F(SummarySearchBarsTest, ChipsInTwoInterleavedRowsAndATapHighlightsAcrossTheBoard) {
    storeOrders();
    start();
    ASSERT_TRUE(loadBoardWithBars());
    const std::string fries = buildSummaryKeyForItem(item("x", "Fries", 1));
    const std::string burger = buildSummaryKeyForItem(item("x", "Burger", 1));
    const QString friesChip = QString::fromStdString("summary-chip-" + fries);
    KDS_TRY_VERIFY(find(friesChip.toUtf8()) != nullptr);
    QQuickItem* burgerChip = find(("summary-chip-" + burger).c_str());
    QQuickItem* friesItem = find(friesChip.toUtf8());
    QQuickItem* shakeChip = find(("summary-chip-" + buildSummaryKeyForItem(item("x", "Shake", 1))).c_str());
    ASSERT_NE(burgerChip, nullptr);
    ASSERT_NE(shakeChip, nullptr);
    // Burger 3 and shake 1 in the first row, fries 2 in the second, under burger.
    EXPECT_EQ(burgerChip->mapToScene({0, 0}).y(), shakeChip->mapToScene({0, 0}).y());
    EXPECT_EQ(friesItem->mapToScene({0, 0}).y(), burgerChip->mapToScene({0, 0}).y() + 42 + 6);
    EXPECT_EQ(friesItem->mapToScene({0, 0}).x(), burgerChip->mapToScene({0, 0}).x());
    EXPECT_LT(burgerChip->mapToScene({0, 0}).x(), shakeChip->mapToScene({0, 0}).x());
    QQuickItem* count = find(("summary-chip-count-" + burger).c_str());
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->property("color").value<QColor>(), QColor(0xFF1F2937));

    click(friesItem);
    EXPECT_EQ(provider->highlightedSummaryKey(), std::optional<std::string>(fries));
    // The lane focuses the oldest order holding fries.
    KDS_TRY_COMPARE(focusedOrders(), std::vector<std::string>{"o2"});
    KDS_TRY_COMPARE(friesItem->property("color").value<QColor>(), QColor(0xFFF59E0B));

    // Tapped again: no highlight, no focus.
    click(friesItem);
    EXPECT_EQ(provider->highlightedSummaryKey(), std::nullopt);
    KDS_TRY_COMPARE(focusedOrders(), std::vector<std::string>{});
}

// A chip on screen is told each change by its roles: its count goes up with
// a new order, and the flash's end brings its resting colours back.
TEST_F(SummarySearchBarsTest, AChipOnScreenFollowsItsCountAndTheEndOfItsFlash) {
    storeOrders();
    start();
    ASSERT_TRUE(loadBoardWithBars());
    const std::string burger = buildSummaryKeyForItem(item("x", "Burger", 1));
    KDS_TRY_VERIFY(find(("summary-chip-" + burger).c_str()) != nullptr);
    QQuickItem* chip = find(("summary-chip-" + burger).c_str());
    auto countText = [&] {
        QQuickItem* box = find(("summary-chip-count-" + burger).c_str());
        return box && !box->childItems().isEmpty() ? box->childItems().first()->property("text").toString()
                                                   : QStringLiteral("<none>");
    };
    EXPECT_EQ(countText(), "3");
    const QColor restFill = chip->property("color").value<QColor>();

    intake(ticket("o5", {item("o5-a", "Burger", 2)}));
    drainEvents();
    KDS_TRY_COMPARE(countText(), QStringLiteral("5"));
    EXPECT_TRUE(chip->property("isFlashing").toBool());
    EXPECT_TRUE(chip->property("blinkOn").toBool());
    KDS_TRY_COMPARE(chip->property("color").value<QColor>(),
                 chip->property("litColors").toMap().value("fill").value<QColor>());

    scheduler.advance(std::chrono::seconds(11));
    drainEvents();
    KDS_TRY_VERIFY(!chip->property("isFlashing").toBool());
    KDS_TRY_COMPARE(chip->property("color").value<QColor>(), restFill);
    EXPECT_EQ(countText(), "5");
}

TEST_F(SummarySearchBarsTest, TypingKeepsATrailingSpaceWhileFocusedAndStepsBetweenMatches) {
    storeOrders();
    start();
    ASSERT_TRUE(loadBoardWithBars());
    ASSERT_NE(field(), nullptr);
    QQuickItem* prev = find("search-prev-button");
    QQuickItem* next = find("search-next-button");
    QQuickItem* clear = find("search-clear-button");
    ASSERT_NE(prev, nullptr);
    ASSERT_NE(clear, nullptr);
    // Nothing searched: steps and clear disabled; the field does not take the focus itself.
    EXPECT_FALSE(prev->property("enabled").toBool());
    EXPECT_FALSE(clear->property("enabled").toBool());
    EXPECT_FALSE(field()->hasActiveFocus());

    click(field());
    KDS_TRY_VERIFY(field()->hasActiveFocus());
    type("fries ");
    // The stored query is trimmed; the field keeps its space and its caret.
    EXPECT_EQ(provider->searchQuery(), "fries");
    EXPECT_EQ(fieldText(), "fries ");
    EXPECT_EQ(field()->property("cursorPosition").toInt(), 6);
    // Another notification of the orders state leaves the focused field alone.
    runTask(provider->startOrder("o1"));
    drainEvents();
    EXPECT_EQ(fieldText(), "fries ");
    type("x");
    EXPECT_EQ(fieldText(), "fries x");
    EXPECT_EQ(provider->searchQuery(), "fries x");
    QTest::keyClick(window.get(), Qt::Key_Backspace);
    QTest::keyClick(window.get(), Qt::Key_Backspace);
    EXPECT_EQ(provider->searchQuery(), "fries");

    // Two matches (o2, o4): both steps enabled; next moves on and wraps.
    EXPECT_EQ(provider->searchMatchCount(), 2);
    EXPECT_TRUE(next->property("enabled").toBool());
    EXPECT_TRUE(clear->property("enabled").toBool());
    EXPECT_EQ(provider->searchIndex(), 0u);
    click(next);
    EXPECT_EQ(provider->searchIndex(), 1u);
    click(next);
    EXPECT_EQ(provider->searchIndex(), 0u);
    click(prev);
    EXPECT_EQ(provider->searchIndex(), 1u);

    // Clear: the search ends and the field empties.
    click(clear);
    EXPECT_EQ(provider->searchQuery(), "");
    EXPECT_EQ(fieldText(), "");

    // One match: the steps are disabled.
    click(field());
    type("shake");
    EXPECT_EQ(provider->searchMatchCount(), 1);
    EXPECT_FALSE(next->property("enabled").toBool());

    // A chip tap ends the search and empties the field, though it has the focus.
    QTest::keyClick(window.get(), Qt::Key_Space);
    EXPECT_EQ(fieldText(), "shake ");
    click(find(("summary-chip-" + buildSummaryKeyForItem(item("x", "Burger", 1))).c_str()));
    EXPECT_EQ(provider->searchQuery(), "");
    EXPECT_EQ(fieldText(), "");
    EXPECT_TRUE(provider->highlightedSummaryKey().has_value());
}

TEST_F(SummarySearchBarsTest, ALeadingSpaceAloneLeavesTheQueryEmptyAndGoesWhenTheFieldLosesTheFocus) {
    storeOrders();
    start();
    ASSERT_TRUE(loadBoardWithBars());
    click(field());
    KDS_TRY_VERIFY(field()->hasActiveFocus());
    QTest::keyClick(window.get(), Qt::Key_Space);
    EXPECT_EQ(provider->searchQuery(), "");
    EXPECT_EQ(fieldText(), " ");
    // Unfocused, the next rebuild brings the field in line with the query.
    field()->setFocus(false);
    window->contentItem()->forceActiveFocus();
    KDS_TRY_VERIFY(!field()->hasActiveFocus());
    provider->searchNext();
    runTask(provider->startOrder("o2"));
    drainEvents();
    EXPECT_EQ(fieldText(), "");
}

// A chip right of the bar's view is not made until the bar is scrolled to
// it, and then stands where it would have stood; a flip of a chip nobody sees
// would still draw a frame: only the flashing chips inside the bar's view
// follow the blink, and a chip scrolled in takes the phase the blink is in.
TEST_F(SummarySearchBarsTest, ChipsRightOfTheViewAreMadeWhenScrolledToAndOnlyChipsInViewFollowTheBlink) {
    // Thirty kinds, largest counts first: the bar is far wider than its view.
    std::vector<OrderItem> kinds;
    for (int k = 0; k < 30; ++k) kinds.push_back(item("k" + std::to_string(k), "Kind " + std::to_string(k), 40 - k));
    storeActive(ticket("o1", kinds, kStart.add(minutes(-5))));
    start();
    ASSERT_TRUE(loadBoardWithBars());
    // More of the largest kind (first, in view) and a new kind (last, out of view).
    intake(ticket("o2", {item("o2-a", "Kind 0", 1), item("o2-b", "Newcomer", 1)}));
    drainEvents();
    auto chipOf = [&](const char* name) {
        return find(("summary-chip-" + buildSummaryKeyForItem(item("x", name, 1))).c_str());
    };
    QQuickItem* bar = find("summary-bar");
    ASSERT_NE(bar, nullptr);
    auto* barModel = bar->findChild<SummaryBarModel*>("summary-bar-model");
    ASSERT_NE(barModel, nullptr);
    KDS_TRY_COMPARE(barModel->firstRowModel().count() + barModel->secondRowModel().count(), 31);
    KDS_TRY_VERIFY(chipOf("Kind 0") != nullptr);
    QQuickItem* seen = chipOf("Kind 0");
    QQuickItem* scroller = find("summary-bar-scroller");
    ASSERT_NE(scroller, nullptr);
    ASSERT_TRUE(seen->property("isFlashing").toBool());
    // Every chip that starts inside the view is there; the new kind is not.
    for (int k = 0; k < 30; ++k) {
        const std::string name = "Kind " + std::to_string(k);
        QQuickItem* chip = chipOf(name.c_str());
        if (!chip) continue;
        EXPECT_LT(chip->mapToItem(scroller, {0, 0}).x(), scroller->width()) << name << " was made out of view";
    }
    EXPECT_EQ(chipOf("Newcomer"), nullptr) << "a chip right of the view was made";
    EXPECT_EQ(chipOf("Kind 29"), nullptr);

    // The blink starts lit: the chip in view shows it.
    EXPECT_TRUE(seen->property("blinkOn").toBool());
    const double seenX = seen->mapToItem(scroller, {0, 0}).x();

    // Scrolled to the end (the slots not yet made only guessed their widths,
    // so the end moves as they are made), the new kind is made and takes the
    // lit phase; the first chip leaves the view.
    QQuickItem* away = nullptr;
    KDS_TRY_VERIFY((scroller->setProperty("contentX", scroller->property("contentWidth").toDouble() - scroller->width()),
                 (away = chipOf("Newcomer")) != nullptr &&
                     away->mapToItem(scroller, {0, 0}).x() + away->width() <= scroller->width() + 0.5));
    EXPECT_TRUE(away->property("isFlashing").toBool());
    EXPECT_TRUE(away->property("blinkOn").toBool());
    EXPECT_EQ(away->property("color").value<QColor>(),
              away->property("litColors").toMap().value("fill").value<QColor>());
    EXPECT_FALSE(seen->property("blinkOn").toBool());

    // And follows the flips while it stays in view.
    scheduler.advance(std::chrono::milliseconds(500));
    EXPECT_FALSE(away->property("blinkOn").toBool());
    scheduler.advance(std::chrono::milliseconds(500));
    EXPECT_TRUE(away->property("blinkOn").toBool());
    EXPECT_FALSE(seen->property("blinkOn").toBool());

    // Every kind was made on the way; back at the start the first chip stands where it stood.
    for (int k = 0; k < 30; ++k) {
        const std::string name = "Kind " + std::to_string(k);
        EXPECT_NE(chipOf(name.c_str()), nullptr) << name;
    }
    scroller->setProperty("contentX", 0.0);
    KDS_TRY_COMPARE(seen->mapToItem(scroller, {0, 0}).x(), seenX);
}

} // namespace
} // namespace kds::test
