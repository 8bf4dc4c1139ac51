// The board's QML over the real orders and settings states: the lane scrolls
// to a search match after the frame, animated; a change of display mode or
// tile arrangement starts a fresh lane; the empty board; a header tap leaves
// the board as headerTapped(orderId).
#include <cmath>

#include <QPointer>
#include <QSignalSpy>

#include "support/qt_try.h"
#include "ui/qml/board_qml_test_fixture.h"
#include "ui/widgets/order_card/order_card_presenter.h"

namespace kds::test {
namespace {

using std::chrono::minutes;

class OrderBoardViewTest : public BoardQmlTest {
protected:
    QQuickItem* loadBoard() {
        if (!loadWindow("import QtQuick\nWindow {\n width: 1280; height: 720; visible: true\n"
                        " OrderBoardView { objectName: \"board\"; anchors.fill: parent }\n}")) {
            return nullptr;
        }
        return find("board");
    }

    QQuickItem* laneList() const { return find("order-lane-list"); }

    void storeFiveOrders() {
        for (int i = 0; i < 5; ++i) {
            const std::string id = "o" + std::to_string(i + 1);
            storeActive(ticket(id, {item(id + "-i", i == 2 ? "Fries" : "Burger", 1)}, kStart.add(minutes(i - 5))));
        }
    }
};

TEST_F(OrderBoardViewTest, SearchScrollsTheLaneToTheMatchAfterTheFrame) {
    storeFiveOrders();
    start();
    ASSERT_NE(loadBoard(), nullptr);
    QQuickItem* list = laneList();
    ASSERT_NE(list, nullptr);
    // 1280 wide shows four and a half columns: the list can scroll.
    const double origin = list->property("contentX").toDouble();
    EXPECT_EQ(origin, -12);

    // Narrow the window so that column 2 lies out of view.
    window->resize(600, 720);
    KDS_TRY_COMPARE(list->width(), 600.0);
    provider->setSearchQuery("fries");
    // Nothing moves inside the notification itself.
    EXPECT_EQ(list->property("contentX").toDouble(), origin);
    // Column 2's left edge at the list's left padding: 2 x 272 - 12.
    KDS_TRY_COMPARE_WITH_TIMEOUT(list->property("contentX").toDouble(), 532.0, 3000);

    // Scrolled back by hand, the same match on the next notification stays put:
    // the lane, which listens before these spies, asks for no scroll.
    list->setProperty("contentX", -12.0);
    QQuickItem* lane = find("order-lane");
    ASSERT_NE(lane, nullptr);
    QObject* laneModel = lane->findChild<QObject*>("order-lane-model");
    ASSERT_NE(laneModel, nullptr);
    QSignalSpy focusAsked(laneModel, SIGNAL(focusScrollRequested(qreal)));
    QSignalSpy autoAsked(laneModel, SIGNAL(autoScrollRequested(qreal)));
    QSignalSpy notified(provider.get(), &OrdersProvider::changed);
    runTask(provider->startOrder("o1"));
    drainEvents();
    KDS_TRY_VERIFY(notified.count() > 0);
    drainEvents();
    EXPECT_EQ(focusAsked.count(), 0);
    EXPECT_EQ(autoAsked.count(), 0);
    EXPECT_TRUE(std::isnan(lane->property("_pendingScroll").toDouble()));
    EXPECT_EQ(list->property("contentX").toDouble(), -12.0);

    // Cleared and typed again: it scrolls again.
    provider->setSearchQuery("");
    provider->setSearchQuery("fries");
    KDS_TRY_COMPARE_WITH_TIMEOUT(list->property("contentX").toDouble(), 532.0, 3000);
}

TEST_F(OrderBoardViewTest, ModeAndArrangementChangesStartAFreshLane) {
    storeFiveOrders();
    start();
    ASSERT_NE(loadBoard(), nullptr);
    QPointer<QQuickItem> classic = laneList();
    ASSERT_FALSE(classic.isNull());
    EXPECT_TRUE(classic->inherits("QQuickListView"));

    runTask(settingsProvider->setDisplayMode(DisplayMode::tiled));
    KDS_TRY_VERIFY(classic.isNull());
    QPointer<QQuickItem> tiles = laneList();
    ASSERT_FALSE(tiles.isNull());
    EXPECT_FALSE(tiles->inherits("QQuickListView"));
    EXPECT_EQ(tiles->property("contentY").toDouble(), 0);

    // Another arrangement: another lane again.
    runTask(settingsProvider->setTileArrangement(TileArrangement::fillGaps));
    KDS_TRY_VERIFY(tiles.isNull());
    ASSERT_NE(laneList(), nullptr);

    // Any other settings change keeps the lane.
    QPointer<QQuickItem> kept = laneList();
    runTask(settingsProvider->setShowAllItemNotesBlock(true));
    drainEvents();
    EXPECT_FALSE(kept.isNull());

    // Split: two lanes, titled.
    runTask(settingsProvider->setDisplayMode(DisplayMode::split));
    KDS_TRY_VERIFY(find("order-lane-other") != nullptr);
    auto* dineIn = find("order-lane-dine-in");
    auto* other = find("order-lane-other");
    ASSERT_NE(dineIn, nullptr);
    EXPECT_EQ(dineIn->property("title").toString(), "DINE-IN");
    EXPECT_EQ(other->property("title").toString(), "OTHER");
    EXPECT_EQ(dineIn->height(), 360); // 719 x 5 / 10, rounded
    EXPECT_EQ(other->y(), 361);
    // All five orders are dine-in: the lower lane reads "No OTHER Orders".
    auto* empty = findItem(other, "order-lane-empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->property("text").toString(), "No OTHER Orders");
}

TEST_F(OrderBoardViewTest, EmptyBoardThenHeaderTapLeavesTheBoard) {
    start();
    QQuickItem* board = loadBoard();
    ASSERT_NE(board, nullptr);
    auto* empty = find("order-board-empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(laneList(), nullptr);
    auto* picture = find("order-board-empty-image");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->property("status").toInt(), 1) << "the packaged picture loads (Image.Ready)";
    EXPECT_EQ(picture->height(), 100);

    intake(ticket("o1", {item("a", "Burger", 1)}));
    drainEvents();
    KDS_TRY_VERIFY(laneList() != nullptr);
    QSignalSpy tapped(board, SIGNAL(headerTapped(QString,QRectF,QPointF)));
    KDS_TRY_VERIFY(find("order-card-container-o1") != nullptr);
    QTest::qWait(50);
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(12 + 130, 20));
    ASSERT_EQ(tapped.count(), 1);
    EXPECT_EQ(tapped.at(0).at(0).toString(), "o1");
}

// Whether an item under `root` shows `text`.
bool showsText(QQuickItem* root, const QString& text) {
    if (root->isVisible() && root->property("text").toString() == text) return true;
    for (QQuickItem* child : root->childItems()) {
        if (showsText(child, text)) return true;
    }
    return false;
}

TEST_F(OrderBoardViewTest, ACardsTimerMovesOnWithTheBoardsClock) {
    storeActive(ticket("o1", {item("o1-i", "Burger", 1)}, kStart.add(-minutes(5))));
    start();
    ASSERT_NE(loadBoard(), nullptr);
    KDS_TRY_VERIFY(find("order-card-container-o1") != nullptr);
    const auto showsTimer = [&](std::chrono::microseconds elapsed) {
        return showsText(window->contentItem(), QString::fromStdString(formatTimerLabel(elapsed.count())));
    };
    EXPECT_TRUE(showsTimer(minutes(5)));
    scheduler.advance(std::chrono::seconds(65));
    drainEvents();
    EXPECT_TRUE(showsTimer(minutes(6) + std::chrono::seconds(5)));
}

TEST_F(OrderBoardViewTest, ANewOrdersCardBlinksForItsFlashAndTheOthersDoNot) {
    storeActive(ticket("o1", {item("o1-i", "Burger", 1)}, kStart.add(-minutes(3))));
    start();
    ASSERT_NE(loadBoard(), nullptr);
    KDS_TRY_VERIFY(find("order-card-container-o1") != nullptr);
    intake(ticket("o2", {item("o2-i", "Fries", 1)}));
    drainEvents();
    KDS_TRY_VERIFY(find("order-card-container-o2") != nullptr);
    QPointer<QQuickItem> fresh = find("order-card-container-o2");
    QPointer<QQuickItem> old = find("order-card-container-o1");

    std::vector<bool> phases;
    for (int flip = 0; flip < 6; ++flip) {
        scheduler.advance(std::chrono::milliseconds(500));
        drainEvents();
        ASSERT_TRUE(fresh && old);
        phases.push_back(fresh->property("blinkPhase").toBool());
        EXPECT_FALSE(old->property("blinkPhase").toBool()) << "flip " << flip;
    }
    for (std::size_t i = 1; i < phases.size(); ++i) EXPECT_NE(phases[i], phases[i - 1]) << "flip " << i;

    scheduler.advance(std::chrono::seconds(10));
    drainEvents();
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->property("blinkPhase").toBool()) << "the flash is over";
}

// Every visible item under `root` named `name`.
void visibleNamed(QQuickItem* root, const QString& name, std::vector<QQuickItem*>& found) {
    if (!root->isVisible()) return;
    if (root->objectName() == name) found.push_back(root);
    for (QQuickItem* child : root->childItems()) visibleNamed(child, name, found);
}

TEST_F(OrderBoardViewTest, CardsThatLeaveTheFrontHandTheirPlaceToTheNextWithNothingOfTheirOwn) {
    // Twelve orders, each with its own dishes and a different number of
    // them; the first three flash. Bumping the first five brings five
    // others into view, on the cards the list kept.
    const auto dish = [](int order, int line) { return "Dish " + std::to_string(order) + "." + std::to_string(line); };
    const auto orderOf = [&](int n) {
        std::vector<OrderItem> items;
        for (int line = 0; line < 1 + n % 3; ++line) {
            items.push_back(item("o" + std::to_string(n) + "-i" + std::to_string(line), dish(n, line), 1));
        }
        return ticket("o" + std::to_string(n), std::move(items), kStart.add(minutes(n - 20)));
    };
    for (int n = 1; n <= 12; ++n) storeActive(orderOf(n));
    start();
    ASSERT_NE(loadBoard(), nullptr);
    for (int n = 1; n <= 3; ++n) engine->orderAddedStream().add(orderOf(n));
    drainEvents();
    KDS_TRY_VERIFY(find("order-card-container-o1") != nullptr);
    ASSERT_NE(find("order-card-container-o1"), nullptr);
    // The flash's border fades in.
    KDS_TRY_VERIFY(find("order-card-container-o1")->property("shownBorderWidth").toDouble() == 3.0);
    ASSERT_EQ(find("order-card-container-o1")->property("shownBorderWidth").toDouble(), 3.0);

    for (int n = 1; n <= 5; ++n) {
        runTask(provider->bumpOrder("o" + std::to_string(n)));
        drainEvents();
    }
    const auto shown = [&](const char* name) {
        std::vector<QQuickItem*> cards;
        visibleNamed(window->contentItem(), name, cards);
        return !cards.empty();
    };
    KDS_TRY_VERIFY(!shown("order-card-container-o5") && shown("order-card-container-o10"));
    ASSERT_TRUE(!shown("order-card-container-o5") && shown("order-card-container-o10"));
    for (int n = 1; n <= 12; ++n) {
        SCOPED_TRACE(n);
        const QString name = QStringLiteral("order-card-container-o%1").arg(n);
        std::vector<QQuickItem*> cards;
        visibleNamed(window->contentItem(), name, cards);
        for (int line = 0; line < 3; ++line) {
            const bool ownsLine = line < 1 + n % 3;
            const QString text = QString::fromStdString(dish(n, line));
            if (n <= 5 || !ownsLine) {
                EXPECT_FALSE(showsText(window->contentItem(), text)) << text.toStdString();
            } else if (!cards.empty()) {
                EXPECT_TRUE(showsText(cards.front(), text)) << text.toStdString();
            }
        }
        if (n <= 5) {
            EXPECT_TRUE(cards.empty());
            continue;
        }
        ASSERT_LE(cards.size(), 1u);
        if (n <= 10) {
            ASSERT_EQ(cards.size(), 1u) << "in view";
        }
        if (cards.empty()) continue;
        // It does not fade from the border of a card that flashed before.
        EXPECT_EQ(cards.front()->property("shownBorderWidth").toDouble(),
                  cards.front()->property("borderWidth").toDouble());
    }
}

} // namespace
} // namespace kds::test
