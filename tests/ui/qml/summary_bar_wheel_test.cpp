// The summary bar as QML over the real orders state: a vertical mouse wheel
// scrolls its chips sideways, as it does a lane, and stops at the ends.
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "support/qt_try.h"
#include "data/models/summary_keys.h"
#include "ui/qml/board_qml_test_fixture.h"

namespace kds::test {
namespace {

using std::chrono::minutes;

class SummaryBarWheelTest : public BoardQmlTest {
protected:
    // Forty kinds of item: far more chips than the window is wide.
    void storeManyKinds() {
        for (int i = 0; i < 40; ++i) {
            const std::string id = "o" + std::to_string(i + 1);
            storeActive(ticket(id, {item(id + "-i", "Dish number " + std::to_string(i + 1), 1)},
                               kStart.add(minutes(i - 40))));
        }
    }
    void wheel(QQuickItem* over, QPoint angleDelta) {
        const QPointF at = over->mapToScene(QPointF(over->width() / 2, over->height() / 2));
        QWheelEvent event(at, window->mapToGlobal(at.toPoint()), QPoint(), angleDelta, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(window.get(), &event);
        drainEvents();
    }
};

TEST_F(SummaryBarWheelTest, VerticalWheelScrollsTheChipsSidewaysAndStopsAtTheEnds) {
    storeManyKinds();
    start();
    ASSERT_TRUE(load(" SummaryBar { y: parent.height - 112; width: parent.width; height: 112 }\n"));
    QQuickItem* scroller = find("summary-bar-scroller");
    ASSERT_NE(scroller, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return scroller->property("contentWidth").toDouble() > 2 * scroller->width(); },
                                3000))
        << scroller->property("contentWidth").toDouble();
    EXPECT_EQ(scroller->property("contentX").toDouble(), 0);

    wheel(scroller, QPoint(0, -120)); // one notch down
    EXPECT_EQ(scroller->property("contentX").toDouble(), 120);
    wheel(scroller, QPoint(0, 120)); // and back up
    EXPECT_EQ(scroller->property("contentX").toDouble(), 0);
    wheel(scroller, QPoint(0, 120)); // up at the start stays there
    EXPECT_EQ(scroller->property("contentX").toDouble(), 0);

    // The chips right of the view are made as the bar comes to them, so the
    // end is known once it is reached: there the wheel stops, with the last
    // chip at the view's right edge.
    auto rightmost = [&] {
        double edge = 0;
        for (int i = 0; i < 40; ++i) {
            const std::string name = "Dish number " + std::to_string(i + 1);
            QQuickItem* chip = find(("summary-chip-" + buildSummaryKeyForItem(item("x", name, 1))).c_str());
            if (chip) edge = std::max(edge, chip->mapToItem(scroller, {0, 0}).x() + chip->width());
        }
        return edge;
    };
    auto maxX = [&] { return scroller->property("contentWidth").toDouble() - scroller->width(); };
    KDS_TRY_VERIFY_WITH_TIMEOUT((wheel(scroller, QPoint(0, -120)),
                              scroller->property("contentX").toDouble() == maxX() &&
                                  std::abs(rightmost() - scroller->width()) < 0.5),
                             10000);
    EXPECT_GT(maxX(), scroller->width());
    const double end = scroller->property("contentX").toDouble();
    wheel(scroller, QPoint(0, -120));
    EXPECT_EQ(scroller->property("contentX").toDouble(), end) << "stops at the last chip";
    EXPECT_EQ(scroller->property("contentY").toDouble(), 0);
}

} // namespace
} // namespace kds::test
