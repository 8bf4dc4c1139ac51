// The customer display as the main screen shows it: a station whose screen
// mode is "customer" opens on it; an order finished in the kitchen moves
// from the preparing side to the ready side; the cells are sized from the
// window; the exit dialog's "Stay" keeps it and "Kitchen view" switches the
// station back to the board. The exit dialog dims the screen and hides the
// numbers beneath it, and a tap outside it only closes it.
#include <QSignalSpy>
#include <QTest>

#include "support/qt_try.h"
#include "support/popup_pixels.h"
#include "ui/qml/board_qml_test_fixture.h"

namespace kds::test {
namespace {

using std::chrono::minutes;

Order finishedTicket(const std::string& id, const std::string& number, KdsDateTime createdAt) {
    OrderItem::Fields f{.id = id + "-a", .name = "Burger", .quantity = 1};
    f.forwardedQuantities = {{"KDS-GRILL001", 1}};
    return Order(Order::Fields{.id = id,
                               .orderNumber = number,
                               .type = OrderType::pickup,
                               .items = {OrderItem(std::move(f))},
                               .createdAt = createdAt});
}

Order sourceTicket(const std::string& id, const std::string& number, KdsDateTime createdAt) {
    return Order(Order::Fields{.id = id,
                               .orderNumber = number,
                               .type = OrderType::pickup,
                               .items = {item(id + "-a", "Burger", 1)},
                               .createdAt = createdAt});
}

class CustomerDisplayViewTest : public BoardQmlTest {
protected:
    bool loadMainScreen() { return load(" MainScreen { objectName: \"main\"; anchors.fill: parent }\n"); }
    // The exit dialog is fully open: shown, its opening transition ended.
    bool exitDialogOpened() const {
        QObject* dialog = window ? window->findChild<QObject*>("customer-display-exit-dialog") : nullptr;
        return dialog != nullptr && dialog->property("opened").toBool();
    }
};

TEST_F(CustomerDisplayViewTest, CustomerStationShowsPreparingThenReadyAndExitsToTheKitchen) {
    runTask(settingsProvider->init());
    runTask(settingsProvider->setScreenMode(ScreenMode::customer));
    storeActive(sourceTicket("s7", "7", kStart.add(minutes(-3))));
    storeActive(sourceTicket("s8", "8", kStart.add(minutes(-2))));
    start();
    ASSERT_TRUE(loadMainScreen());
    KDS_TRY_VERIFY(find("customer-display") != nullptr);
    EXPECT_EQ(find("order-board-empty"), nullptr);
    KDS_TRY_VERIFY(find("customer-preparing-number:0007") != nullptr);
    EXPECT_NE(find("customer-preparing-number:0008"), nullptr);
    EXPECT_EQ(find("customer-ready-number:0007"), nullptr);

    // 720 high: unit 720 / 14; ready cells 2.1 units, preparing cells 1.75.
    const double unit = 720.0 / 14;
    QQuickItem* preparingCell = find("customer-preparing-number:0007");
    EXPECT_NEAR(preparingCell->height(), 1.75 * unit, 0.01);
    // The preparing side is 5/12 of 1280 wide, less 0.9 units each side; 3 columns fit.
    EXPECT_NEAR(preparingCell->width(), (std::round(1280.0 * 5 / 12) - 1.8 * unit) / 3, 0.01);
    EXPECT_EQ(find("customer-preparing")->width(), std::round(1280.0 * 5 / 12));

    // The kitchen finishes order 7: its finished-item ticket arrives.
    intake(finishedTicket("f7", "7", kStart));
    drainEvents();
    KDS_TRY_VERIFY(find("customer-ready-number:0007") != nullptr);
    KDS_TRY_VERIFY(find("customer-preparing-number:0007") == nullptr);
    EXPECT_NE(find("customer-preparing-number:0008"), nullptr);
    EXPECT_NEAR(find("customer-ready-number:0007")->height(), 2.1 * unit, 0.01);

    // Exit, then "Stay": still the customer display.
    auto click = [this](QQuickItem* item) {
        ASSERT_NE(item, nullptr);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
    };
    click(find("customer-display-exit"));
    KDS_TRY_VERIFY(find("customer-display-exit-stay") != nullptr && find("customer-display-exit-stay")->isVisible());
    KDS_TRY_VERIFY(exitDialogOpened()); // its opening transition has ended
    click(find("customer-display-exit-stay"));
    KDS_TRY_VERIFY(!find("customer-display-exit-stay") || !find("customer-display-exit-stay")->isVisible());
    drainEvents();
    EXPECT_EQ(settingsProvider->settings().screenMode(), ScreenMode::customer);
    EXPECT_NE(find("customer-display"), nullptr);

    // Exit, then "Kitchen view": the board comes back.
    click(find("customer-display-exit"));
    KDS_TRY_VERIFY(find("customer-display-exit-confirm") != nullptr &&
                find("customer-display-exit-confirm")->isVisible());
    KDS_TRY_VERIFY(exitDialogOpened()); // its opening transition has ended
    click(find("customer-display-exit-confirm"));
    KDS_TRY_COMPARE(settingsProvider->settings().screenMode(), ScreenMode::kitchen);
    KDS_TRY_VERIFY(find("customer-display") == nullptr);
    EXPECT_NE(find("order-lane"), nullptr);
    EXPECT_NE(find("summary-bar"), nullptr);
    EXPECT_EQ(find("search-bar"), nullptr);
}

TEST_F(CustomerDisplayViewTest, ExitDialogDimsAndHidesTheNumbersAndATapOutsideOnlyClosesIt) {
    runTask(settingsProvider->init());
    runTask(settingsProvider->setScreenMode(ScreenMode::customer));
    for (int n = 1; n <= 12; ++n) {
        storeActive(sourceTicket("s" + std::to_string(n), std::to_string(700 + n), kStart.add(minutes(-n))));
    }
    start();
    ASSERT_TRUE(loadMainScreen());
    KDS_TRY_VERIFY(find("customer-preparing-number:0701") != nullptr);
    QQuickItem* main = find("main");
    ASSERT_NE(main, nullptr);
    QSignalSpy settingsAsked(main, SIGNAL(settingsRequested()));
    QObject* dialog = find("customer-display")->findChild<QObject*>("customer-display-exit-dialog");
    ASSERT_NE(dialog, nullptr);
    const auto centre = [](QQuickItem* item) {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    };
    const QPoint exitButton = centre(find("customer-display-exit"));
    const QPoint settingsButton = centre(find("customer-display-settings"));
    // A point of the page's own colour, far from the dialog, and one of the ready side.
    const QPoint pagePoint(8, 712);
    const QPoint readyPoint(1272, 712);

    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        theme.setDark(dark);
        // The exit button's tip, shown while the pointer rests on it, is opaque too.
        QObject* tip = find("customer-display")->findChild<QObject*>("customer-display-exit-tip");
        ASSERT_NE(tip, nullptr);
        QTest::mouseMove(window.get(), exitButton);
        KDS_TRY_VERIFY(tip->property("opened").toBool());
        EXPECT_EQ(pixelsShowingThrough(*window, tip, 3), 0);
        QTest::mouseMove(window.get(), QPoint(640, 600));
        KDS_TRY_VERIFY(!tip->property("visible").toBool());

        const QImage before = window->grabWindow();
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, exitButton);
        KDS_TRY_VERIFY(dialog->property("opened").toBool());
        // The backdrop settles over 150 ms.
        const QImage open = [&] {
            QImage picture;
            // Checked below; the wait only lets the fade finish.
            static_cast<void>(QTest::qWaitFor(
                [&] {
                    picture = window->grabWindow();
                    return qRed(picture.pixel(pagePoint)) <= qRed(before.pixel(pagePoint)) / 2 + 2;
                },
                2000));
            return picture;
        }();
        for (const QPoint point : {pagePoint, readyPoint}) {
            const QRgb was = before.pixel(point);
            const QRgb is = open.pixel(point);
            // Dimmed: every channel about half of what it was, never brighter.
            EXPECT_LE(qRed(is), qRed(was) / 2 + 2) << std::hex << was << " -> " << is;
            EXPECT_LE(qGreen(is), qGreen(was) / 2 + 2) << std::hex << was << " -> " << is;
            EXPECT_LE(qBlue(is), qBlue(was) / 2 + 2) << std::hex << was << " -> " << is;
        }
        EXPECT_EQ(pixelsShowingThrough(*window, dialog), 0) << "the numbers stay hidden behind the dialog";
        ASSERT_FALSE(popupArea(dialog).contains(settingsButton));

        // A tap on the settings button beneath only closes the dialog.
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, settingsButton);
        KDS_TRY_VERIFY(!dialog->property("visible").toBool());
        drainEvents();
        EXPECT_EQ(settingsAsked.count(), 0);
        EXPECT_EQ(settingsProvider->settings().screenMode(), ScreenMode::customer);
        EXPECT_NE(find("customer-display"), nullptr);
    }
}

} // namespace
} // namespace kds::test
