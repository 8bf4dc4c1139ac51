/*
 * Drives KdsFlickable and KdsListView with simulated mouse drags and checks how far their content
 * moves. Each test passes a QML snippet to the fixture, which wraps it in a 200 x 200 window and
 * hands back the item named "scroller"; the test then drags across that window and reads contentX
 * or contentY. The engine and the current window are shared through the fixture, so a snippet has
 * to be loaded before anything is dragged.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

#include "ui/themes/app_fonts.h"

namespace {

// Loads `body` as if it were a file beside the application's own QML, so the
// scroll components resolve as they do for the screens.
class KdsFlickableTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
            GTEST_SKIP() << "needs QT_QPA_PLATFORM=offscreen";
        }
        // As the application does; it also makes this test use the
        // application library, whose resources hold the QML.
        kds::registerApplicationFonts();
        ASSERT_TRUE(QFile::exists(":/ui/qml/KdsFlickable.qml"));
    }

    // The snippet must give its scroll item the objectName "scroller", otherwise the result is
    // null even though the window loaded. The window owns the returned item, so a further call
    // destroys the item an earlier call returned.
    QQuickItem* load(const QByteArray& body) {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport QtQuick.Window\nWindow {\n width: 200; height: 200; visible: true\n" +
                              body + "\n}",
                          QUrl("qrc:/ui/qml/KdsFlickableTestHost.qml"));
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!window) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window->findChild<QQuickItem*>("scroller");
    }

    // A press, a slow drag in steps and a release.
    void drag(QPoint from, QPoint to) {
        QTest::mousePress(window.get(), Qt::LeftButton, {}, from);
        constexpr int steps = 10;
        for (int i = 1; i <= steps; ++i) {
            // Each move covers a tenth of the way: from y 190 to y 20 the pointer visits 173, 156
            // and so on, and the tenth step lands exactly on `to`.
            QTest::mouseMove(window.get(), from + (to - from) * i / steps, 16);
        }
        QTest::mouseRelease(window.get(), Qt::LeftButton, {}, to, 16);
    }

    QQmlEngine engine;
    // Declared after the engine so that it is destroyed first; the QML objects in it must not
    // outlive their engine.
    std::unique_ptr<QQuickWindow> window;
};

} // namespace

TEST_F(KdsFlickableTest, MouseDragScrollsAndStopsAtTheTop) {
    QQuickItem* flickable = load(R"(
        KdsFlickable {
            objectName: "scroller"
            anchors.fill: parent
            contentHeight: 2000
            Rectangle { width: 200; height: 2000; color: "red" }
        })");
    ASSERT_NE(flickable, nullptr);

    drag({100, 190}, {100, 20});
    EXPECT_GT(flickable->property("contentY").toDouble(), 50);

    // Starting from exactly 0, a downward drag has nothing left to reveal, so an overshoot would
    // show as a negative contentY.
    flickable->setProperty("contentY", 0);
    drag({100, 20}, {100, 190});
    EXPECT_EQ(flickable->property("contentY").toDouble(), 0) << "it must not overshoot its top";
}

TEST_F(KdsFlickableTest, ContentThatFitsDoesNotMove) {
    QQuickItem* flickable = load(R"(
        KdsFlickable {
            objectName: "scroller"
            anchors.fill: parent
            contentWidth: 200
            contentHeight: 150
        })");
    ASSERT_NE(flickable, nullptr);
    // The drag is diagonal, 80 left and 170 up, to try both axes at once; 200 x 150 of content
    // leaves neither any range.
    drag({100, 190}, {20, 20});
    EXPECT_EQ(flickable->property("contentY").toDouble(), 0);
    EXPECT_EQ(flickable->property("contentX").toDouble(), 0);
}

TEST_F(KdsFlickableTest, ListsScrollByMouseInTheirDirection) {
    QQuickItem* list = load(R"(
        KdsListView {
            objectName: "scroller"
            anchors.fill: parent
            model: 100
            delegate: Rectangle { width: 200; height: 40; color: index % 2 ? "white" : "grey" }
        })");
    ASSERT_NE(list, nullptr);
    drag({100, 190}, {100, 20});
    EXPECT_GT(list->property("contentY").toDouble(), 50);

    // This replaces the first window, so `list` must not be used from here on.
    QQuickItem* row = load(R"(
        KdsListView {
            objectName: "scroller"
            anchors.fill: parent
            orientation: ListView.Horizontal
            model: 100
            delegate: Rectangle { width: 40; height: 200; color: index % 2 ? "white" : "grey" }
        })");
    ASSERT_NE(row, nullptr);
    drag({190, 100}, {20, 100});
    EXPECT_GT(row->property("contentX").toDouble(), 50);
    EXPECT_EQ(row->property("contentY").toDouble(), 0);
}
