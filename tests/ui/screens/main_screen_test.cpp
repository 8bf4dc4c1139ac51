// The main screen's QML over the real orders and settings states: the rail's
// counts, average item time and labels, the bars' places and the board's
// height, every key of the keyboard map, the rail's buttons, the switch to
// the customer layout and back, the dialogs' dimmed backdrop, and the wheel
// scrolling a lane sideways.
#include <QKeyEvent>
#include <QQmlAbstractUrlInterceptor>
#include <QSignalSpy>
#include <QWheelEvent>

#include <set>

#include "ui/qml/board_qml_test_fixture.h"

namespace kds::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Test fixture that puts the whole main screen in a window over the base fixture's orders provider
// and settings provider. Each test calls start() before load(); the helpers then find items and
// objects by object name, send real mouse and key events to the window, and settle before geometry
// is read.
class MainScreenTest : public BoardQmlTest {
protected:
    // Hides the base fixture's load(), which takes a QML body, because here the window always
    // holds one MainScreen and only its size varies. Gives null when the QML does not load, so the
    // tests assert on the result before they use the window.
    QQuickItem* load(int width = 1280, int height = 720) {
        if (!loadWindow("import QtQuick\nimport QtQuick.Controls.Material\nApplicationWindow {\n width: " +
                        QByteArray::number(width) + "; height: " + QByteArray::number(height) +
                        "; visible: true\n Material.theme: appTheme.dark ? Material.Dark : Material.Light\n"
                        " color: appTheme.background\n"
                        " MainScreen { objectName: \"screen\"; anchors.fill: parent }\n}")) {
            return nullptr;
        }
        // Items have the active focus only while their window is active, and the keyboard tests
        // depend on it.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        settle();
        return find("screen");
    }

    // Popups live in the window's overlay, outside the screen's own tree.
    QObject* findObject(const char* name) const { return window ? window->findChild<QObject*>(name) : nullptr; }
    QObject* screenState() const { return findObject("main-screen-state"); }
    QString text(const char* name) const {
        QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QStringLiteral("<no %1>").arg(name);
    }
    // isVisible() also takes the ancestors into account, so an item inside a hidden parent is not
    // shown. An item that was never made counts as not shown too; where that difference matters,
    // the tests compare find() with null.
    bool shows(const char* name) const {
        QQuickItem* item = find(name);
        return item != nullptr && item->isVisible();
    }
    // False for a dialog that was never made. One that is still fading out counts as open, since
    // its popup stays visible until the close animation is over.
    bool dialogOpen(const char* contentName) const {
        // The dialog's content item carries the name; the popup is its parent item's owner.
        QQuickItem* content = qobject_cast<QQuickItem*>(findObject(contentName));
        return content != nullptr && content->isVisible() && content->window() != nullptr &&
               content->parentItem() != nullptr && content->parentItem()->isVisible();
    }
    // Grabbing the window forces layout and a render at once, so positions read afterwards are
    // current; the image itself is thrown away. Needs a loaded window.
    void settle() {
        drainEvents();
        window->grabWindow();
    }
    // Settles first, because the click goes to a point in the window and a stale layout would put
    // it on another item. The ASSERT leaves only this helper: the calling test goes on after the
    // failure is recorded.
    void click(const char* name) {
        settle();
        QQuickItem* item = find(name);
        ASSERT_NE(item, nullptr) << name;
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
        drainEvents();
    }
    // Sends a press and its release straight to the window, which passes them to the item with the
    // active focus. With autoRepeat both carry the repeat flag, as a held key gives. The events
    // have no text, so this presses keys but does not type into a field.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}, bool autoRepeat = false) {
        QKeyEvent down(QEvent::KeyPress, key, modifiers, QString(), autoRepeat);
        QGuiApplication::sendEvent(window.get(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers, QString(), autoRepeat);
        QGuiApplication::sendEvent(window.get(), &up);
        drainEvents();
    }
    // Closes whichever of the two dialogs exists; the screen's property is null for one not made,
    // and that one is skipped. Waiting for both to be hidden matters because an open dialog takes
    // the keys and lies over the page.
    void closeDialogs() {
        for (const char* slot : {"filterDialog", "recallDialog"}) {
            auto* dialog = find("screen")->property(slot).value<QObject*>();
            if (dialog) QMetaObject::invokeMethod(dialog, "close");
        }
        // The close animation ends with the popups hidden.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialogOpen("filter-dialog") && !dialogOpen("recall-dialog"); }, 5000));
        settle();
    }
    void setScreenMode(ScreenMode mode) {
        runTask(settingsProvider->setScreenMode(mode));
        drainEvents();
        settle();
    }
    // Orders o1 to oN, oldest first and one minute apart, the newest a minute before kStart: for a
    // count of 2, o1 is at -2 minutes and o2 at -1. Each holds one Burger, so a search for it
    // matches every one of them.
    void storeOrders(int count) {
        for (int i = 0; i < count; ++i) {
            const std::string id = "o" + std::to_string(i + 1);
            storeActive(ticket(id, {item(id + "-i", "Burger", 1)}, kStart.add(minutes(i - count))));
        }
    }
    // -1 when there is no board, which no real height can be mistaken for.
    double boardHeight() const { return find("main-board") ? find("main-board")->height() : -1; }
};

TEST_F(MainScreenTest, StartsOnTheKitchenLayoutAndTheBarsTakeTheirHeightFromTheBoard) {
    start();
    ASSERT_NE(load(), nullptr);
    EXPECT_TRUE(shows("left-sidebar"));
    EXPECT_EQ(find("left-sidebar")->width(), 90) << "standard rail at 1280 x 720";
    EXPECT_EQ(find("rail-button-filter")->width(), 64);
    EXPECT_EQ(text("rail-button-summary"), "HIDE\nSUMMARY");
    EXPECT_EQ(text("rail-button-search"), "SHOW\nSEARCH");
    EXPECT_TRUE(shows("summary-bar-area"));
    EXPECT_FALSE(shows("search-bar-area"));
    EXPECT_EQ(find("main-column")->x(), 90);
    // The bars and the board share the column's 720 px: 608 are left beside the summary bar alone,
    // 720 - 112 - 60 = 548 beside both, 660 beside the search bar alone.
    EXPECT_EQ(boardHeight(), 720 - 112);
    EXPECT_EQ(find("summary-bar-area")->y(), 608);
    EXPECT_EQ(find("summary-bar-area")->width(), 1280 - 90);

    click("rail-button-search");
    EXPECT_EQ(text("rail-button-search"), "HIDE\nSEARCH");
    EXPECT_EQ(boardHeight(), 720 - 172) << "both bars shown";
    EXPECT_EQ(find("search-bar-area")->height(), 60);
    // A third of the column's width, not of the window's: 0.33 * 1190 = 392.7.
    EXPECT_NEAR(find("search-bar-area")->width(), 0.33 * (1280 - 90), 0.001);
    // The search bar goes between the board, which now ends at 548, and the summary bar, which
    // therefore stays at 608, where it was when alone.
    EXPECT_EQ(find("summary-bar-area")->y(), 548 + 60);

    click("rail-button-summary");
    EXPECT_EQ(text("rail-button-summary"), "SHOW\nSUMMARY");
    EXPECT_EQ(boardHeight(), 720 - 60);
    click("rail-button-search");
    EXPECT_EQ(boardHeight(), 720) << "neither bar";
    EXPECT_FALSE(shows("summary-bar-area"));
}

// The QML files the engine reads, by name.
class ReadFiles final : public QQmlAbstractUrlInterceptor {
public:
    QUrl intercept(const QUrl& url, DataType type) override {
        // The engine asks about other kinds of URL too, so only QML files are noted, by bare file
        // name without their directory. The URL is returned unchanged, so recording does not alter
        // what is loaded.
        if (type == QmlFile) names.insert(url.fileName());
        return url;
    }
    std::set<QString> names;
};

TEST_F(MainScreenTest, KitchenStartReadsTheCustomerDisplayAndTheSearchBarOnlyWhenFirstShown) {
    ReadFiles read;
    // Has to be set before load(), or the reads made for the page itself would be missed.
    urlInterceptor = &read;
    start();
    ASSERT_NE(load(), nullptr);
    EXPECT_TRUE(read.names.count("OrderBoardView.qml")) << "the board is read with the page";
    EXPECT_TRUE(read.names.count("SummaryBar.qml")) << "shown on the first frame";
    // These absences mean something because the same two names are seen further down, once the
    // search bar and the customer display are first shown.
    EXPECT_FALSE(read.names.count("KdsSearchBar.qml"));
    EXPECT_FALSE(read.names.count("CustomerDisplayView.qml"));

    click("rail-button-search");
    EXPECT_TRUE(shows("search-field"));
    EXPECT_TRUE(read.names.count("KdsSearchBar.qml"));

    // The signal is given by name because find() returns a plain QQuickItem, whose C++ type has no
    // such member.
    QSignalSpy settingsAsked(find("screen"), SIGNAL(settingsRequested()));
    setScreenMode(ScreenMode::customer);
    EXPECT_TRUE(shows("customer-display"));
    EXPECT_TRUE(read.names.count("CustomerDisplayView.qml"));
    // The page still answers the display's own requests.
    QMetaObject::invokeMethod(find("customer-display"), "openSettingsRequested");
    EXPECT_EQ(settingsAsked.count(), 1);
    QMetaObject::invokeMethod(find("customer-display"), "exitRequested");
    // The exit ends in a settings change that need not be finished when the call returns, so it is
    // waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return settingsProvider->settings().screenMode() == ScreenMode::kitchen; }));
}

TEST_F(MainScreenTest, CustomerStartShowsTheCustomerDisplayInTheFirstFrame) {
    start();
    // Set before the window is loaded, so the page is created in customer mode and does not switch
    // to it later.
    runTask(settingsProvider->setScreenMode(ScreenMode::customer));
    drainEvents();
    // Uses loadWindow() and not load(), because load() handles events and draws; a display made
    // late would then be there as well and the test would prove nothing.
    ASSERT_NE(loadWindow("import QtQuick\nWindow {\n width: 1280; height: 720; visible: true\n"
                         " MainScreen { objectName: \"screen\"; anchors.fill: parent }\n}"),
              nullptr);
    // Nothing was drawn or handled yet: the display is made with the page.
    QQuickItem* display = find("customer-display");
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->width(), 1280);
    EXPECT_EQ(display->height(), 720);
    EXPECT_EQ(find("left-sidebar"), nullptr);
}

TEST_F(MainScreenTest, TileCountsEveryActiveOrderAndShowsTheAverageItemTime) {
    // Two plain orders and the canceled one below make the 3 the tile must show; the completed
    // order further down must not be counted.
    storeOrders(2);
    storeActive(ticket("cancel", {item("c-i", "Burger", 1)}, kStart.add(minutes(-1)))
                    .copyWith([](Order::Fields& f) { f.cancelState = CancelState::canceled; }));
    // One item finished today 3 min 25 s after it came in.
    const OrderItem done = item("d-i", "Fries", 1, 0).copyWith([](OrderItem::Fields& f) {
        f.receivedAt = kStart.add(minutes(-10));
        f.completedAt = kStart.add(minutes(-10)).add(minutes(3)).add(seconds(25));
    });
    // The order finishes 5 minutes after it came in but its item after 3 min 25 s, so 03:25 shows
    // that the item's own times are used and not the order's.
    storeCompleted(ticket("done", {done}, kStart.add(minutes(-10))).copyWith([](Order::Fields& f) {
        f.completedAt = kStart.add(minutes(-5));
    }));
    start();
    ASSERT_NE(load(), nullptr);
    EXPECT_EQ(text("sidebar-open-count"), "3") << "the cancel ticket on the board counts";
    EXPECT_EQ(text("sidebar-average-item-time"), "03:25");
    EXPECT_EQ(text("sidebar-open-label"), "OPEN");
    EXPECT_EQ(text("sidebar-average-label"), "AVG. ITEM");

    // Arrives through intake after the page is up, so the tile can reach 4 only by being told of
    // the change.
    intake(ticket("new", {item("n-i", "Salad", 1)}, kStart));
    drainEvents();
    EXPECT_EQ(text("sidebar-open-count"), "4") << "follows the orders state's notification";
}

TEST_F(MainScreenTest, RailLabelsInChineseAreAQuarterLarger) {
    start();
    runTask(settingsProvider->setAppLanguage("zh"));
    languageScope.setLanguageCode("zh");
    ASSERT_NE(load(), nullptr);
    QQuickItem* label = find("rail-button-filter-label");
    ASSERT_NE(label, nullptr);
    // Makes sure the Chinese text is really in use before the sizes that depend on its script are
    // checked.
    EXPECT_NE(label->property("text").toString(), "FILTER");
    // 0.14 of the 64 px button is 8.96, and a quarter more for CJK text gives 11.2.
    EXPECT_DOUBLE_EQ(find("rail-button-filter")->property("labelPixelSize").toDouble(), 0.14 * 64 * 1.25);
    EXPECT_DOUBLE_EQ(find("sidebar-open-tile")->property("openLabelPixelSize").toDouble(), 0.14 * 64 * 1.25);
}

TEST_F(MainScreenTest, KeyboardMap) {
    start();
    ASSERT_NE(load(), nullptr);
    // The two requests come from different objects: settings from the page itself, recall from its
    // state object.
    QSignalSpy settingsAsked(find("screen"), SIGNAL(settingsRequested()));
    QSignalSpy recallAsked(screenState(), SIGNAL(recallRequested()));

    press(Qt::Key_S);
    EXPECT_EQ(settingsAsked.count(), 0) << "S alone";
    press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(settingsAsked.count(), 1) << "Ctrl+S";

    press(Qt::Key_R);
    EXPECT_EQ(recallAsked.count(), 0) << "R alone";
    EXPECT_FALSE(dialogOpen("recall-dialog"));
    press(Qt::Key_R, Qt::ControlModifier);
    press(Qt::Key_R, Qt::ControlModifier, true); // held down: repeats
    press(Qt::Key_R, Qt::ControlModifier, true);
    EXPECT_EQ(recallAsked.count(), 1) << "a held Ctrl+R acts once";
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialogOpen("recall-dialog"); }, 3000));
    // Keys go to the open dialog, not to the page.
    press(Qt::Key_S, Qt::ControlModifier);
    // Still the one request from before the dialog opened.
    EXPECT_EQ(settingsAsked.count(), 1);
    closeDialogs();
    press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(settingsAsked.count(), 2) << "the page has the keys again";

    // Escape clears a set filter, whatever modifiers are held.
    for (Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier),
                                            Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        // Set anew on each pass because the Escape before it cleared the filter; the ASSERT keeps
        // the check from passing on a filter that was never set.
        provider->setFilter(OrderFilter::ofType(OrderType::pickup));
        ASSERT_FALSE(provider->currentFilter().isEmpty());
        press(Qt::Key_Escape, modifiers);
        EXPECT_TRUE(provider->currentFilter().isEmpty()) << "modifiers " << modifiers.toInt();
    }

    // Space, Enter and the digits change nothing.
    provider->setFilter(OrderFilter::ofType(OrderType::pickup));
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_1, Qt::Key_5, Qt::Key_9}) press(key);
    EXPECT_FALSE(provider->currentFilter().isEmpty());
    // The totals from above: Ctrl+S once before and once after the recall dialog, and one Ctrl+R.
    EXPECT_EQ(settingsAsked.count(), 2);
    EXPECT_EQ(recallAsked.count(), 1);
    EXPECT_FALSE(dialogOpen("recall-dialog"));
}

TEST_F(MainScreenTest, RailButtonsOpenTheDialogsAndAskForSettings) {
    start();
    ASSERT_NE(load(), nullptr);
    QSignalSpy settingsAsked(find("screen"), SIGNAL(settingsRequested()));

    click("rail-button-filter");
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialogOpen("filter-dialog"); }, 3000));
    // The next click goes to a point in the window, so the dialog must be out of the way first.
    closeDialogs();
    EXPECT_FALSE(dialogOpen("filter-dialog"));

    click("rail-button-recall");
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialogOpen("recall-dialog"); }, 3000));
    closeDialogs();

    click("rail-button-settings");
    EXPECT_EQ(settingsAsked.count(), 1);
}

TEST_F(MainScreenTest, HidingTheSearchBarEndsTheSearch) {
    storeOrders(2);
    start();
    ASSERT_NE(load(), nullptr);
    click("rail-button-search");
    provider->setSearchQuery("burger");
    drainEvents();
    // Without a running search with matches, the empty query checked after hiding the bar would
    // show nothing.
    ASSERT_TRUE(provider->isSearchActive());
    ASSERT_EQ(provider->searchMatchCount(), 2);
    click("rail-button-search");
    EXPECT_EQ(provider->searchQuery(), "");
    EXPECT_EQ(provider->searchMatchCount(), 0);
    // Hiding the summary bar leaves a search alone.
    click("rail-button-search");
    provider->setSearchQuery("burger");
    click("rail-button-summary");
    EXPECT_EQ(provider->searchQuery(), "burger");
}

TEST_F(MainScreenTest, CustomerLayoutAndBackKeepTheBarsAndTheKeys) {
    start();
    ASSERT_NE(load(), nullptr);
    // Differs from the starting state on purpose: if coming back reset the bars, the summary bar
    // would be shown again and the checks at the end would fail.
    click("rail-button-summary"); // hidden
    QSignalSpy settingsAsked(find("screen"), SIGNAL(settingsRequested()));
    QSignalSpy layoutChanges(screenState(), SIGNAL(customerLayoutChanged()));

    setScreenMode(ScreenMode::customer);
    EXPECT_TRUE(shows("customer-display"));
    // Null means removed from the item tree, which is more than hidden.
    EXPECT_EQ(find("left-sidebar"), nullptr) << "rail, board and bars leave the page";
    EXPECT_EQ(find("main-board"), nullptr);
    EXPECT_EQ(layoutChanges.count(), 1);

    runTask(settingsProvider->setDisplayMode(DisplayMode::tiled));
    drainEvents();
    EXPECT_EQ(layoutChanges.count(), 1) << "other settings changes leave the layout alone";

    press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(settingsAsked.count(), 1) << "Ctrl+S in the customer layout";
    provider->setFilter(OrderFilter::ofType(OrderType::pickup));
    press(Qt::Key_Escape);
    EXPECT_TRUE(provider->currentFilter().isEmpty()) << "Escape in the customer layout";
    press(Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialogOpen("recall-dialog"); }, 3000));
    closeDialogs();

    // The customer display's exit.
    QMetaObject::invokeMethod(screenState(), "exitCustomerScreen");
    EXPECT_TRUE(QTest::qWaitFor([&] { return settingsProvider->settings().screenMode() == ScreenMode::kitchen; }));
    settle();
    EXPECT_TRUE(shows("left-sidebar"));
    EXPECT_FALSE(shows("summary-bar-area")) << "the summary bar stays hidden";
    EXPECT_EQ(text("rail-button-summary"), "SHOW\nSUMMARY");
    EXPECT_EQ(boardHeight(), 720);
}

TEST_F(MainScreenTest, ShortWindowScrollsTheUpperButtonsAndKeepsSettingsAtTheBottom) {
    start();
    ASSERT_NE(load(1280, 300), nullptr);
    QQuickItem* list = find("rail-list");
    ASSERT_NE(list, nullptr);
    EXPECT_GT(list->property("contentHeight").toDouble(), list->height()) << "the buttons do not fit";
    QQuickItem* settings = find("rail-button-settings");
    // The button's lower edge in window coordinates, 16 px above the bottom: 284.
    EXPECT_EQ(settings->mapToScene(QPointF(0, settings->height())).y(), 300 - 16);
    EXPECT_LE(list->height(), settings->y());
}

TEST_F(MainScreenTest, DialogBackdropDimsTheDarkBoard) {
    start();
    ASSERT_NE(load(), nullptr);
    // A point right of the 90 px rail and above the summary bar at 608. The same pixel is compared
    // before and after.
    const QPoint onBoard(300, 80);
    const QColor before = window->grabWindow().pixelColor(onBoard);
    click("rail-button-filter");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogOpen("filter-dialog"); }, 3000));
    // The backdrop fades in.
    QColor after;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Each poll grabs a new frame, so the fade is followed until the pixel is darker. That
            // needs a pixel that was not fully black to begin with.
            after = window->grabWindow().pixelColor(onBoard);
            return after.lightness() < before.lightness();
        },
        5000))
        << before.name().toStdString() << " -> " << after.name().toStdString();
}

TEST_F(MainScreenTest, VerticalWheelScrollsTheLaneSideways) {
    storeOrders(12);
    start();
    ASSERT_NE(load(), nullptr);
    QQuickItem* list = find("order-lane-list");
    ASSERT_NE(list, nullptr);
    // The list need not start at 0, so the movement is measured from where it stands.
    const double origin = list->property("contentX").toDouble();
    const QPointF at = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
    for (int i = 0; i < 3; ++i) {
        // Only the angle delta is filled in, with no pixel delta and no scroll phase, as a plain
        // mouse wheel reports; -120 is one notch down.
        QWheelEvent wheel(at, window->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(window.get(), &wheel);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->property("contentX").toDouble() > origin + 100; }, 3000))
        << list->property("contentX").toDouble();
    EXPECT_EQ(list->property("contentY").toDouble(), 0);
}

// A wet finger touches twice: the first tap bumps the order under it, the
// next order slides into its place, and a second touch there within 500 ms
// (by the injected clock) belongs to the first; a tap on another header
// meanwhile, or one there later, acts.
TEST_F(MainScreenTest, AHeaderTapBouncingWithinHalfASecondOfABumpThereBumpsNothing) {
    intake(ticket("o1", {item("a", "Burger", 1)}, kStart.add(minutes(-3))));
    intake(ticket("o2", {item("b", "Fries", 1)}, kStart.add(minutes(-2))));
    intake(ticket("o3", {item("c", "Salad", 1)}, kStart.add(minutes(-1))));
    start();
    ASSERT_NE(load(), nullptr);
    // The header is looked up inside its own card, since every card's header has the same object
    // name. Null once the order's card is gone.
    auto headerOf = [&](const char* orderId) -> QQuickItem* {
        QQuickItem* card = find((std::string("order-card-container-") + orderId).c_str());
        return card ? findItem(card, "order-card-header") : nullptr;
    };
    // In window coordinates. For a card that is gone the rectangle is empty and contains no point,
    // so the waits below can poll it without a null check.
    auto areaOf = [&](const char* orderId) {
        QQuickItem* header = headerOf(orderId);
        return header ? header->mapRectToScene(QRectF(0, 0, header->width(), header->height())) : QRectF();
    };
    auto tap = [&](QPointF at) {
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, at.toPoint());
        drainEvents();
    };
    settle();
    ASSERT_NE(headerOf("o1"), nullptr);
    // Taken once and kept: the later taps must land on the same spot of the window whichever order
    // has moved there.
    const QPointF finger = areaOf("o1").center();

    tap(finger);
    ASSERT_TRUE(QTest::qWaitFor([&] { return active("o1") == nullptr; }, 3000));
    // The next order slides under the finger.
    ASSERT_TRUE(QTest::qWaitFor([&] { settle(); return areaOf("o2").contains(finger); }, 3000));

    clock.advance(milliseconds(250));
    tap(finger);
    EXPECT_NE(active("o2"), nullptr) << "the bounce 250 ms after the bump bumps nothing";

    clock.advance(milliseconds(50));
    // Makes sure the next tap really is on another header and not on the spot of the first bump.
    ASSERT_FALSE(areaOf("o3").contains(finger));
    tap(areaOf("o3").center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return active("o3") == nullptr; }, 3000)) << "a tap elsewhere acts";
    EXPECT_NE(active("o2"), nullptr);

    // 250 + 50 + 300 = 600 ms on the injected clock since o1 was bumped, and 300 ms since o3 was,
    // on another header. Real time spent in the waits does not count.
    clock.advance(milliseconds(300));
    settle();
    ASSERT_TRUE(areaOf("o2").contains(finger));
    tap(finger);
    EXPECT_TRUE(QTest::qWaitFor([&] { return active("o2") == nullptr; }, 3000)) << "600 ms after the bump it acts";
}

} // namespace
} // namespace kds::test
