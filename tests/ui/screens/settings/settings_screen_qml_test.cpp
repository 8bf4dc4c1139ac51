// The settings page as QML over the real states: the settings state on the
// store's "settings" box, the orders state on the real engine, the screens
// state on the real station link, the theme state. Each test opens the page,
// works its controls by element key and checks the record stored in the box.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

#include "ui/screens/settings/settings_page_test_fixture.h"

namespace kds::test {
namespace {

// The engine's repository, whose clearAllOrders fails while `failClear` is set.
class ClearFailingRepository final : public OrderRepository {
public:
    // Keeps a reference and owns nothing, so the inner repository must outlive this wrapper. Apart
    // from clearing, each call is handed on unchanged, which keeps the engine working on the real
    // store.
    explicit ClearFailingRepository(OrderRepository& inner) : _inner(inner) {}
    std::vector<Order> getActiveOrders() const override { return _inner.getActiveOrders(); }
    std::vector<Order> getCompletedOrders(std::size_t limit) const override { return _inner.getCompletedOrders(limit); }
    Task<> saveOrder(const Order& order, StoreTransaction* tx) override { return _inner.saveOrder(order, tx); }
    Task<> saveOrderDurably(const Order& order) override { return _inner.saveOrderDurably(order); }
    Task<> deleteOrder(const std::string& id, StoreTransaction* tx) override { return _inner.deleteOrder(id, tx); }
    Task<> completeOrder(const Order& order, StoreTransaction* tx) override { return _inner.completeOrder(order, tx); }
    Task<Order> recallOrder(const std::string& orderId, StoreTransaction* tx) override {
        return _inner.recallOrder(orderId, tx);
    }
    Task<> cleanupOldOrders(std::chrono::microseconds maxAge, std::size_t maxCount) override {
        return _inner.cleanupOldOrders(maxAge, maxCount);
    }
    // This is a plain function that returns the inner task, so the error leaves the call itself
    // rather than an awaited task. The inner repository is not reached in that case, and the
    // stored orders stay as they were.
    Task<> clearAllOrders(StoreTransaction* tx) override {
        if (failClear) throw StateError("disk gone");
        return _inner.clearAllOrders(tx);
    }
    // Read on each call, so one test can make a clear fail and the next one succeed without
    // rebuilding the engine.
    bool failClear = false;

private:
    OrderRepository& _inner;
};

// Adds to the shared page fixture an engine whose clear can be made to fail, a recorded test sound
// and helpers that act like a user. The helpers find items by object name, send input, then drain
// events. Checks on stored values poll, because a write may finish after the input that caused it.
class SettingsScreenQmlTest : public SettingsPageQmlTest {
protected:
    // The order matters: the wrapper must exist before the engine that takes it, and the
    // subscriptions to the previous engine are dropped before that engine is replaced. subscribe()
    // then attaches to the new one.
    void prepareStation() override {
        // The engine again, over a repository whose clear can fail.
        failing = std::make_unique<ClearFailingRepository>(*repository);
        subscriptions.clear();
        engine = std::make_unique<OrderService>(*failing, *pos, *screenComm, *audio, *printer, clock, scheduler);
        subscribe();
        // The test sound's service, found in the registry as the program finds it.
        sl().registerSingleton<AudioService>(
            std::make_unique<AudioService>([this] { return std::make_unique<RecordingPlayer>(testSounds); }));
        runTask(sl().get<AudioService>().init());
    }
    // The engine was built over this wrapper, so it must make no more repository calls once this
    // hook has run.
    void releaseStation() override { failing.reset(); }

    // This overload hides the inherited ones of the same name, so the base version has to be
    // called with its class name.
    bool loadWindow(const QByteArray& body, int width, int height) {
        return SettingsPageQmlTest::loadWindow(body, width, height, "SettingsScreenTestHost.qml");
    }
    // The page alone, its loaders finished.
    bool openPage(int width = 1280, int height = 720) {
        return loadPageWindow("SettingsScreen { objectName: \"page\"; anchors.fill: parent }", width, height,
                              "SettingsScreenTestHost.qml");
    }

    // Dialogs live in the window's overlay, which is in the same tree.
    QQuickItem* findPopup(const QString& name) const { return find(name); }
    // A missing item yields a marker with its name instead of an empty string, so a failed
    // comparison tells which key was not found. The marker is never empty.
    QString text(const QString& name) const {
        QQuickItem* item = findPopup(name);
        return item ? item->property("text").toString() : "<no " + name + ">";
    }

    // Grabbing the window forces a frame, which brings pending layout up to date before positions
    // are read. The short wait then lets events queued by that frame run.
    void settle() {
        window->grabWindow();
        QTest::qWait(1);
    }
    // The panel is looked for by polling, since it may appear some time after the click. An ASSERT
    // in a helper like this one leaves just the helper, and the calling test goes on.
    void select(const QString& section) {
        click("kds-settings-nav-" + section);
        ASSERT_TRUE(QTest::qWaitFor([&] { return find(settingsPanelKey(section)) != nullptr; }, 2000)) << section.toStdString();
        settle();
    }
    static QString settingsPanelKey(const QString& section) { return "kds-settings-panel-" + section; }

    // Scrolls the item into view in its panel, then clicks its centre.
    void click(const QString& name) {
        // Layout is settled before the item is measured and again after scrolling, because a
        // position taken too early would send the click to the wrong place.
        settle();
        QQuickItem* item = findPopup(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        ASSERT_TRUE(item->isVisible()) << name.toStdString();
        scrollIntoView(item);
        settle();
        // Goes through the window as a real mouse event at the item's centre. A disabled or
        // covered control therefore does not react, as it would not for a user.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
        drainEvents();
    }
    void scrollIntoView(QQuickItem* item) {
        QQuickItem* scroll = find("settings-panel-scroll");
        // Items outside the panel's scroll area, such as the side list or a dialog, are left
        // alone; scrolling the panel would not move them.
        if (!scroll || !findQuickItem(scroll, item->objectName())) return;
        const double top = item->mapToItem(scroll, QPointF(0, 0)).y();
        const double contentY = scroll->property("contentY").toDouble();
        // Already wholly in view, so the position is kept.
        if (top >= 0 && top + item->height() <= scroll->height()) return;
        // Content shorter than the view would give a negative limit, and std::clamp needs its
        // upper bound to be no less than its lower one.
        const double maxY = std::max(0.0, scroll->property("contentHeight").toDouble() - scroll->height());
        // The item's top is measured from the visible edge, so the current offset is added, less
        // 40 to leave a margin above. With offset 0, content 1500 and view 600, an item at 700
        // gives 660; one at 1200 gives 1160, which is held to the limit of 900.
        scroll->setProperty("contentY", std::clamp(contentY + top - 40, 0.0, maxY));
    }
    // Emits the signal directly instead of opening the list, and sets no current index itself.
    // What the drop-down shows afterwards has to come from the page.
    void chooseInCombo(const QString& tile, int index) {
        QQuickItem* combo = find(tile + "-combo");
        ASSERT_NE(combo, nullptr) << tile.toStdString();
        ASSERT_TRUE(combo->isVisible()) << tile.toStdString();
        QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, index));
        drainEvents();
    }
    // Setting the value from code does not count as a user's move, so the moved signal is emitted
    // as well. The value must be set first, because the handler may read it.
    void moveSlider(const QString& tile, double value) {
        QQuickItem* slider = find(tile + "-slider");
        ASSERT_NE(slider, nullptr) << tile.toStdString();
        slider->setProperty("value", value);
        QMetaObject::invokeMethod(slider, "moved");
        drainEvents();
    }

    // Polls the stored record for up to three seconds. A miss is reported with the given text, but
    // as an EXPECT it lets the rest of the test run.
    void waitStored(const std::function<bool(const KDSSettings&)>& condition, const char* what) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return condition(stored()); }, 3000)) << what;
    }

    // Feeds discovery an announcement as if it had come from that address. Stations announced in
    // one test share the same fixed time.
    void announceStation(const std::string& id, const std::string& name, const std::string& address) {
        discovery.handleAnnouncement(Json{{"device_id", id}, {"station_name", name}}, address,
                                     KdsDateTime::fromMillisSinceEpoch(1'709'640'000'000));
        drainEvents();
    }

    std::unique_ptr<ClearFailingRepository> failing;
    std::vector<std::string> testSounds;
};

TEST_F(SettingsScreenQmlTest, CtrlSPushesThePageOverTheMainScreenAndBackReturns) {
    // The page stack as the window holds it: the main screen asks, the stack pushes.
    ASSERT_TRUE(loadWindow("StackView { id: stack; objectName: \"page-stack\"; anchors.fill: parent\n"
                           " onCurrentItemChanged: if (currentItem) currentItem.forceActiveFocus()\n"
                           " initialItem: MainScreen { onSettingsRequested: if (stack.depth === 1)"
                           " stack.push(Qt.resolvedUrl(\"SettingsScreen.qml\")) } }",
                           1280, 720));
    QQuickItem* stack = find("page-stack");
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(find("settings-scaffold"), nullptr);
    // The unmodified key goes first, while the main screen is still in front, to show that the
    // shortcut needs Ctrl.
    QTest::keyClick(window.get(), Qt::Key_S);
    drainEvents();
    EXPECT_EQ(find("settings-scaffold"), nullptr) << "S alone does nothing";

    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("settings-scaffold") != nullptr; }, 3000));
    EXPECT_EQ(stack->property("depth").toInt(), 2);
    // The page is open: the main screen's shortcuts do not act.
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
    drainEvents();
    EXPECT_EQ(stack->property("depth").toInt(), 2);
    EXPECT_EQ(window->findChild<QObject*>("recall-dialog"), nullptr);

    // During the transition the page is still moving, so a click aimed at the back button could
    // miss it. The test waits until the stack is at rest.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stack->property("busy").toBool(); }, 3000)) << "pushed";
    click("settings-back");
    ASSERT_TRUE(QTest::qWaitFor([&] { return stack->property("depth").toInt() == 1; }, 3000));
    // A separate wait, since the popped page may stay in the tree until its transition has ended,
    // after the depth has already dropped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("settings-scaffold") == nullptr; }, 3000));
}

TEST_F(SettingsScreenQmlTest, SideListSelectsOnePanelAndNarrowWindowsStackThemAll) {
    ASSERT_TRUE(openPage(1280, 720));
    ASSERT_NE(find("kds-settings-sidebar"), nullptr);
    EXPECT_NE(find(settingsPanelKey("station-network")), nullptr);
    EXPECT_EQ(find(settingsPanelKey("sound")), nullptr) << "one panel at a time";
    EXPECT_EQ(text("settings-device-ip-value").isEmpty(), false);
    EXPECT_NE(text("settings-device-ip-value"), "Detecting...");
    EXPECT_EQ(text("settings-station-name-value"), "Kitchen");
    EXPECT_EQ(text("settings-device-id-value"), "KDS-TEST0001");
    select("sound");
    EXPECT_EQ(find(settingsPanelKey("station-network")), nullptr);
    EXPECT_EQ(controller()->selectedSectionId(), "sound");

    // 1099 wide: no side list, all eight panels in order.
    window->resize(1099, 720);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("kds-settings-sidebar") == nullptr; }, 2000));
    settle();
    // Starts below zero so that a first panel at the very top passes. Each later panel must then
    // lie strictly lower than the one before it.
    double lastY = -1;
    for (const char* id : {"station-network", "display", "orders", "timing", "sound", "printer",
                           "screen-communication", "system-maintenance"}) {
        QQuickItem* panel = find(settingsPanelKey(id));
        ASSERT_NE(panel, nullptr) << id;
        const double y = panel->mapToScene({0, 0}).y();
        EXPECT_GT(y, lastY) << id;
        lastY = y;
    }
    // One pixel wider than before brings the side list back, so 1100 is the smallest width that
    // shows it and 1099 the largest that stacks the panels.
    window->resize(1100, 720);
    EXPECT_TRUE(QTest::qWaitFor([&] { return find("kds-settings-sidebar") != nullptr; }, 2000));
}

TEST_F(SettingsScreenQmlTest, EachPanelStoresItsChangeAtOnce) {
    ASSERT_TRUE(openPage());

    select("display");
    click("kds-display-mode-tiled");
    waitStored([](const KDSSettings& s) { return s.displayMode() == DisplayMode::tiled; }, "display mode");
    // The arrangement choice belongs to the tiled mode. It appears after the mode change and is
    // gone again once split is chosen below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows("kds-tile-arrangement-fillGaps"); }, 2000));
    click("kds-tile-arrangement-fillGaps");
    waitStored([](const KDSSettings& s) { return s.tileArrangement() == TileArrangement::fillGaps; }, "tiles");
    click("kds-display-mode-split");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows("settings-lane-split-combo"); }, 2000));
    EXPECT_FALSE(shows("kds-tile-arrangement-fillGaps"));
    chooseInCombo("settings-lane-split", 0);
    waitStored([](const KDSSettings& s) { return s.laneSplitRatio() == KdsLaneSplitRatio::dineInLarge; }, "split");
    click("settings-dark-mode-switch");
    EXPECT_FALSE(themeProvider.isDarkMode()) << "the theme follows at once";
    waitStored([](const KDSSettings& s) { return !s.isDarkMode(); }, "dark mode stored false");
    // Customer mode swaps the controls of the display panel: the waiting time appears and the
    // display modes disappear. The modes are therefore tested before this step.
    click("kds-screen-mode-customer");
    waitStored([](const KDSSettings& s) { return s.screenMode() == ScreenMode::customer; }, "customer mode");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows("kds-customer-waiting-minutes"); }, 2000));
    EXPECT_FALSE(shows("kds-display-mode-split"));
    moveSlider("kds-customer-waiting-minutes", 120);
    waitStored([](const KDSSettings& s) { return s.customerWaitingMinutes() == 120; }, "waiting minutes");

    select("orders");
    click("settings-auto-remove-switch");
    waitStored([](const KDSSettings& s) { return s.autoRemoveCompletedTickets(); }, "auto remove");

    select("timing");
    // Both sliders move with no wait for the store in between. The final record must hold 7 and 12
    // together, so the second write may not bring back the old warning value.
    moveSlider("settings-warning-minutes", 7);
    moveSlider("settings-late-minutes", 12);
    waitStored([](const KDSSettings& s) { return s.warningThresholdMinutes() == 7 && s.lateThresholdMinutes() == 12; },
               "thresholds");
    EXPECT_EQ(stored().inProgressThresholdMinutes(), 2) << "only the moved thresholds change";
    EXPECT_EQ(text("settings-warning-minutes-badge"), "7");

    select("sound");
    EXPECT_EQ(text("settings-volume-badge"), "70%");
    // Zero is the edge of the range and must be stored as a real value, not taken for a missing
    // one.
    moveSlider("settings-volume", 0);
    waitStored([](const KDSSettings& s) { return s.volume() == 0; }, "volume");
    EXPECT_EQ(text("settings-volume-badge"), "0%");
    // Has to come before the sound is switched off, because that hides the other rows. The player
    // is called even though the volume was just set to 0.
    click("settings-test-sound");
    EXPECT_TRUE(QTest::qWaitFor([&] { return testSounds.size() == 1; }, 2000)) << "the registry's audio service";
    click("settings-sound-enabled-switch");
    waitStored([](const KDSSettings& s) { return !s.soundEnabled(); }, "sound off");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shows("settings-volume"); }, 2000)) << "hides the other sound rows";

    select("printer");
    EXPECT_FALSE(shows("settings-network-printer"));
    click("settings-printer-enabled-switch");
    waitStored([](const KDSSettings& s) { return s.printerEnabled(); }, "printer on");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows("settings-printer-ip-field"); }, 2000));
    EXPECT_EQ(text("settings-printer-ip-field"), "");
    EXPECT_EQ(find("settings-chinese-character-set-combo")->property("currentText").toString(), "GB2312 (Simplified)");
    click("settings-printer-ip-field");
    // Typed key by key, so the field is cleaned after each one. The second dot and the letter
    // vanish as they arrive: "192.168." stays the same after another dot, then "1", then "a" is
    // dropped and ".30" completes the address.
    for (const char c : std::string("192.168..1a.30")) QTest::keyClick(window.get(), c);
    drainEvents();
    EXPECT_EQ(text("settings-printer-ip-field"), "192.168.1.30");
    waitStored([](const KDSSettings& s) { return s.printerIp() == "192.168.1.30"; }, "printer address");
    chooseInCombo("settings-paper-width", 0);
    waitStored([](const KDSSettings& s) { return s.paperWidth() == 58; }, "paper width");
    // Entry 1 is the code page mode, and choosing it reveals the drop-down for the page itself.
    chooseInCombo("settings-chinese-print-mode", 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows("settings-chinese-code-page-combo"); }, 2000));
    EXPECT_EQ(find("settings-chinese-code-page-combo")->property("currentText").toString(), "0x1E");
    // Labels are hexadecimal while the record holds the plain number: this entry stores 31, which
    // is 0x1F, one above the 0x1E shown before.
    chooseInCombo("settings-chinese-code-page", 3);
    waitStored([](const KDSSettings& s) { return s.chineseCodePage() == 31; }, "code page");
    chooseInCombo("settings-header-tap-action", 2);
    waitStored([](const KDSSettings& s) { return s.headerTapAction() == HeaderTapAction::printRemaining; }, "tap");

    select("system-maintenance");
    EXPECT_FALSE(text("settings-app-version-value").isEmpty());
    // The version is loaded asynchronously, so the placeholder must have been replaced by the time
    // the page counts as opened.
    EXPECT_NE(text("settings-app-version-value"), "Loading...");
}

TEST_F(SettingsScreenQmlTest, LanguageDialogSwitchesTheInterfaceLanguage) {
    ASSERT_TRUE(openPage());
    select("display");
    EXPECT_TRUE(text("app-language-subtitle").startsWith("English\n"));
    click("app-language-setting");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows("app-language-fr"); }, 2000));
    // The check mark sits on the language in use, before another one is chosen.
    EXPECT_TRUE(shows("app-language-en-check"));
    EXPECT_FALSE(shows("app-language-fr-check"));
    click("app-language-fr");
    waitStored([](const KDSSettings& s) { return s.appLanguage() == "fr"; }, "language");
    // The language is named in its own words, and the subtitle follows the stored choice without
    // the page being reopened.
    EXPECT_TRUE(text("app-language-subtitle").startsWith("Français\n"));
}

// A language switch rebuilds every drop-down's entries; each must go on
// showing the stored value, now in the new language. The narrow page keeps
// every panel alive, so the printer panel's drop-downs see the switch too.
TEST_F(SettingsScreenQmlTest, DropDownsShowTheStoredValueAfterALanguageSwitch) {
    ASSERT_TRUE(openPage(1099, 720));
    click("kds-display-mode-split");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows("settings-lane-split-combo"); }, 2000));
    // A rebuilt list that loses its place tends to fall back to the first entry. The cases below
    // all use an index above 0, so such a fallback fails the test.
    chooseInCombo("settings-lane-split", 1);
    waitStored([](const KDSSettings& s) { return s.laneSplitRatio() == KdsLaneSplitRatio::even; }, "split even");
    click("settings-printer-enabled-switch");
    waitStored([](const KDSSettings& s) { return s.printerEnabled(); }, "printer on");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows("settings-header-tap-action-combo"); }, 2000));
    chooseInCombo("settings-header-tap-action", 2);
    chooseInCombo("settings-chinese-print-mode", 1);
    // Waits for both choices in one record, as they were made directly after each other.
    waitStored([](const KDSSettings& s) { return s.headerTapAction() == HeaderTapAction::printRemaining &&
                                                 s.chinesePrintMode() == ChinesePrintMode::codePage; },
               "printer choices");

    struct Shown {
        const char* tile;
        int index;
        QString english;
        QString french;
    };
    // The paper width is not touched by this test and reads the same in both languages, so its
    // case rests on the index and text surviving the rebuild.
    const std::vector<Shown> cases = {
        {"settings-lane-split", 1, "Even (50 / 50)", "Égal (50 / 50)"},
        {"settings-header-tap-action", 2, "Close + print remaining", "Fermer + imprimer le reste"},
        {"settings-chinese-print-mode", 1, "Code Page (GBK)", "Page de codes (GBK)"},
        {"settings-paper-width", 1, "80mm", "80mm"},
    };
    // Checks index and text separately: the right index with an old label means the entries were
    // not translated, the right label with a wrong index that the selection was lost.
    auto expectShown = [&](bool french) {
        for (const Shown& c : cases) {
            QQuickItem* combo = find(QString(c.tile) + "-combo");
            ASSERT_NE(combo, nullptr) << c.tile;
            EXPECT_EQ(combo->property("currentIndex").toInt(), c.index) << c.tile << (french ? " in French" : "");
            EXPECT_EQ(combo->property("currentText").toString(), french ? c.french : c.english) << c.tile;
        }
    };
    expectShown(false);

    click("app-language-setting");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows("app-language-fr"); }, 2000));
    click("app-language-fr");
    waitStored([](const KDSSettings& s) { return s.appLanguage() == "fr"; }, "language");
    // The application shell follows the stored language this way.
    languageScope.setLanguageCode("fr");
    settle();
    expectShown(true);
    EXPECT_EQ(stored().laneSplitRatio(), KdsLaneSplitRatio::even) << "the switch stores no other choice";
}

TEST_F(SettingsScreenQmlTest, ScreenCommunicationTargetsGoToSettingsAndScreensState) {
    // Announced before the page opens, so both stations are already known when the target lists
    // are first shown.
    announceStation("KDS-AAAA0001", "Expo", "10.0.0.21");
    announceStation("KDS-BBBB0002", "Grill", "10.0.0.22");
    ASSERT_TRUE(openPage());
    select("screen-communication");
    EXPECT_FALSE(shows("multi-sync-target-list"));
    click("settings-multi-sync-switch");
    // One switch on the page sets two stored flags, and both must be on.
    waitStored([](const KDSSettings& s) { return s.prepExpoEnabled() && s.multiClearEnabled(); }, "multi-sync on");
    EXPECT_TRUE(screenComm->prepExpoEnabled());
    click("settings-send-to-next-switch");
    waitStored([](const KDSSettings& s) { return s.sendToNextEnabled(); }, "send-to-next on");
    EXPECT_TRUE(screenComm->sendToNextEnabled());

    // Rows are keyed by list name and device id, so the same station has one row in each of the
    // two lists.
    click("multi-sync-target-list-KDS-AAAA0001");
    waitStored([](const KDSSettings& s) { return s.prepExpoTargetScreenId() == "KDS-AAAA0001"; }, "multi target");
    ASSERT_TRUE(screensProvider->prepExpoTarget().has_value());
    EXPECT_EQ(screensProvider->prepExpoTarget()->deviceId(), "KDS-AAAA0001");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows("multi-sync-target-list-KDS-AAAA0001-check"); }, 2000));
    // Taken in the other list: disabled and saying so.
    QQuickItem* taken = find("send-to-next-target-list-KDS-AAAA0001");
    ASSERT_NE(taken, nullptr);
    // A station can be the target of one list at a time. The row stays visible but cannot be
    // pressed, and its subtitle gives the reason after the address.
    EXPECT_FALSE(taken->isEnabled());
    EXPECT_EQ(text("send-to-next-target-list-KDS-AAAA0001-subtitle"), "10.0.0.21 • Already selected as Multi-Sync target");

    click("send-to-next-target-list-KDS-BBBB0002");
    waitStored([](const KDSSettings& s) { return s.sendToNextTargetScreenId() == "KDS-BBBB0002"; }, "next target");
    ASSERT_TRUE(screenComm->sendToNextTarget().has_value());
    EXPECT_EQ(screenComm->sendToNextTarget()->deviceId(), "KDS-BBBB0002") << "the station link sends there";
    // A finished item goes to that station.
    intake(ticket("o9", {item("i1", "Fries", 2)}));
    runTask(engine->toggleItemCompletion("o9", "i1"));
    // A finished item goes to the Send-to-Next station, its status to the Multi-Sync one.
    EXPECT_EQ(pendingCommands(), (std::vector<std::string>{"ITEM_FORWARD_UPDATE i1 2", "ITEM_STATUS"}));
    // The forward is queued first and the status second, so the entries are checked by position.
    // Mixed-up targets would swap the two device ids.
    EXPECT_EQ(outboxDocument()["pending"][0]["target"]["deviceId"], "KDS-BBBB0002");
    EXPECT_EQ(outboxDocument()["pending"][1]["target"]["deviceId"], "KDS-AAAA0001");

    // Tapping the selected station clears the choice in both states.
    click("send-to-next-target-list-KDS-BBBB0002");
    waitStored([](const KDSSettings& s) { return !s.sendToNextTargetScreenId().has_value(); }, "cleared");
    EXPECT_FALSE(screensProvider->sendToNextTarget().has_value());
    EXPECT_FALSE(shows("settings-target-conflict"));
}

TEST_F(SettingsScreenQmlTest, ResetKeepsTheDeviceIdAndTheStationName) {
    // Changes made through the provider before the page opens. The name must survive the reset,
    // while the printer values and the warning time of 20 must not.
    runTask(settingsProvider->applySyncedStationName("Line 2"));
    runTask(settingsProvider->setPrinterSettings({.enabled = true, .ip = "10.1.1.1"}));
    runTask(settingsProvider->setTimingThresholds({.warning = 20}));
    ASSERT_TRUE(openPage());
    select("system-maintenance");
    click("reset-button-final");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows("reset-settings-dialog"); }, 2000));
    click("reset-settings-cancel");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shows("reset-settings-dialog"); }, 2000));
    // Read without waiting, after the dialog has closed. 20 is not the default, so a reset that
    // ran anyway would show.
    EXPECT_EQ(stored().warningThresholdMinutes(), 20) << "cancel changes nothing";

    click("reset-button-final");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows("reset-settings-confirm"); }, 2000));
    click("reset-settings-confirm");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shows("reset-settings-dialog"); }, 2000)) << "closes at once";
    // 10 is the default warning time. Once it is in the record the reset has been written, and the
    // other fields can be read in one go.
    waitStored([](const KDSSettings& s) { return s.warningThresholdMinutes() == 10; }, "reset");
    const KDSSettings after = stored();
    EXPECT_EQ(after.deviceId(), "KDS-TEST0001");
    EXPECT_EQ(after.stationName(), "Line 2");
    EXPECT_FALSE(after.printerEnabled());
    // After a reset the address is absent from the record, unlike a field emptied by hand, which
    // stores an empty string. The controller's text is empty in both cases.
    EXPECT_FALSE(after.printerIp().has_value());
    EXPECT_TRUE(themeProvider.isDarkMode()) << "the theme is not touched";
    EXPECT_EQ(controller()->printerIpText(), "");
}

TEST_F(SettingsScreenQmlTest, ClearAllOrdersClosesTheDialogOnSuccessAndOnFailureShowsIt) {
    // The order goes into the store first and the engine is initialised afterwards, so the engine
    // loads it as an active order.
    storeActive(ticket("o1", {item("a", "Soup", 1)}));
    runTask(engine->init(settingsProvider->settings()));
    drainEvents();
    ASSERT_TRUE(openPage());
    select("system-maintenance");

    // The page is already open, and the flag takes effect at the next clear.
    failing->failClear = true;
    click("clear-orders-button-final");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows("clear-orders-confirm"); }, 2000));
    click("clear-orders-confirm");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shows("clear-orders-dialog"); }, 3000)) << "never stays open";
    // The failure is shown on the page itself, because the dialog that started the clear has
    // closed by then.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows("settings-clear-orders-failed"); }, 3000));
    EXPECT_EQ(storedActive().count("o1"), 1u) << "the order is still stored";

    failing->failClear = false;
    click("clear-orders-button-final");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows("clear-orders-confirm"); }, 2000));
    click("clear-orders-confirm");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shows("clear-orders-dialog"); }, 3000));
    // The message from the first attempt must be gone after a clear that worked.
    EXPECT_FALSE(shows("settings-clear-orders-failed"));
    EXPECT_TRUE(storedActive().empty());
    // The store and the engine's own list are checked separately, since clearing one does not
    // prove that the other was cleared.
    EXPECT_TRUE(engine->activeOrders().empty());

    // With nothing left it still completes and closes.
    click("clear-orders-button-final");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows("clear-orders-confirm"); }, 2000));
    click("clear-orders-confirm");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shows("clear-orders-dialog"); }, 3000));
}

TEST_F(SettingsScreenQmlTest, RefusedNumbersLeaveTheStoredValueShown) {
    ASSERT_TRUE(openPage());
    select("timing");
    const KDSSettings before = stored();
    // A value beyond the slider's own range never reaches the store.
    EXPECT_FALSE(controller()->setNumber("late", 75));
    EXPECT_FALSE(controller()->setNumber("inProgress", -3));
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(text("settings-late-minutes-badge"), "15");
    // The badge and the slider are read separately, so neither may keep the refused 75 while the
    // record stays at 15.
    EXPECT_EQ(find("settings-late-minutes-slider")->property("value").toDouble(), 15);
}

} // namespace
} // namespace kds::test
