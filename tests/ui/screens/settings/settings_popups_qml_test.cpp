// The settings page's open lists and dialogs under the software renderer:
// each hides the rows beneath it on its own opaque surface, a tap outside
// one only closes it (no setting changes, nothing beneath opens), and the
// selected choice chip and the customer setup hint stay legible in both
// themes.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>
#include <memory>

#include "support/popup_pixels.h"
#include "ui/screens/settings/settings_page_test_fixture.h"

namespace kds::test {
namespace {

// Drives the page in a real window with simulated clicks and keys, then reads popup state,
// settings and pixels. A test opens the page first, selects a section, asks for a control's
// centre, clicks it, looks the popup up and waits for it to open. That order matters: controls are
// found only on the section being shown, and scrolling moves them, so a point is good only until
// the panel scrolls again. Openers and lookups are kept together as table entries, which lets one
// loop cover drop-down lists and dialogs alike. The window, the settings and the store come from
// the base fixture.
class SettingsPopupsQmlTest : public SettingsPageQmlTest {
protected:
    // Every drop-down of the page shown: the split board, the printer on.
    KDSSettings initialSettings() override {
        return settings([](KDSSettings::Fields& f) {
            f.displayMode = DisplayMode::split;
            f.printerEnabled = true;
        });
    }

    // The page in the application's window shell, its address detection done.
    bool openPage(int width = 1280, int height = 720) {
        // These are bindings, so switching appTheme between dark and light recolours the open
        // window without loading it again. SettingsScreen needs no import of its own because the
        // host file's address places it in the page's QML directory.
        return loadPageWindow(" Material.theme: appTheme.dark ? Material.Dark : Material.Light\n"
                              " Material.accent: appTheme.primary\n Material.primary: appTheme.primary\n"
                              " Material.background: appTheme.surface\n Material.foreground: appTheme.text\n"
                              " color: appTheme.background\n font: appTheme.bodyMediumFont\n"
                              " SettingsScreen { anchors.fill: parent }",
                              width, height, "SettingsPopupsTestHost.qml");
    }

    // Layouts place their children when a frame is prepared.
    void settle() {
        // Grabbing the window forces a frame at once, which completes pending layout; the events
        // this queues are then handled. Positions read before this may be stale.
        window->grabWindow();
        drainEvents();
    }
    void select(const QString& section) {
        controller()->selectSectionById(section);
        // The panel may appear only some time after the section is selected, so it is polled for
        // up to two seconds. A fatal assertion ends this helper, not the test that called it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return find("kds-settings-panel-" + section) != nullptr; }, 2000));
        settle();
    }
    // Scrolls the panel so the item shows (`nearTop`: as high as the panel
    // allows, so a list opened there fits below it), and returns its centre
    // in the window.
    QPoint centreOf(const QString& name, bool nearTop = false) {
        settle();
        QQuickItem* item = find(name);
        if (!item || !item->isVisible()) {
            ADD_FAILURE() << "no visible " << name.toStdString();
            return {};
        }
        QQuickItem* scroll = find("settings-panel-scroll");
        // Controls outside the scrolling panel, such as the section navigation, are not moved.
        if (scroll && findQuickItem(scroll, name)) {
            // Measured from the top edge of the visible area, so it is negative for an item
            // scrolled off above.
            const double top = item->mapToItem(scroll, QPointF(0, 0)).y();
            if (nearTop || top < 0 || top + item->height() > scroll->height()) {
                const double maxY = std::max(0.0, scroll->property("contentHeight").toDouble() - scroll->height());
                // Aims to put the item 120 below the panel's top, within the scroll limits. With
                // contentY 0 and the item at 700, the goal is 580; if the content is 1000 high and
                // the panel 600, the limit is 400 and the item ends up at 300.
                scroll->setProperty("contentY",
                                    std::clamp(scroll->property("contentY").toDouble() + top - 120, 0.0, maxY));
                settle();
            }
        }
        // Mapped only after any scrolling, since that changes where the item lies in the window.
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    void clickAt(QPoint point) {
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, point);
        drainEvents();
    }
    // The "opened" property turns true once the opening transition has ended, so pixels are not
    // read from a half-faded popup. A null popup counts as not opened and gives false.
    bool waitOpened(QObject* popup) {
        return popup && QTest::qWaitFor([&] { return popup->property("opened").toBool(); }, 3000);
    }
    // Closing is read from "visible" because that stays true until the closing transition has
    // ended, whereas "opened" drops earlier.
    bool waitClosed(QObject* popup) {
        return popup && QTest::qWaitFor([&] { return !popup->property("visible").toBool(); }, 3000);
    }

public:
    // A drop-down's list, or a dialog by the element key of its content.
    QObject* listOf(const QString& tile) const {
        QQuickItem* combo = find(tile + "-combo");
        return combo ? combo->property("popup").value<QObject*>() : nullptr;
    }
    QObject* dialogOf(const QString& contentKey) const { return popupOfContent(find(contentKey)); }
};

// How to open one popup of the page: its section, what to click, and where
// the popup is found once asked for.
struct PopupCase {
    const char* section;
    const char* opener;
    // A function instead of a pointer, because the table is built before the section is shown and
    // the popup can be looked up only later.
    std::function<QObject*(const SettingsPopupsQmlTest&)> popup;
};

// The code-page list is left out because it needs a different print mode from the other entries;
// the test that uses this table opens it separately.
std::vector<PopupCase> everyPopupOfThePage() {
    // The returned lambda copies the tile pointer. That stays valid after this function returns
    // because the names are string literals.
    const auto list = [](const char* tile) {
        return [tile](const SettingsPopupsQmlTest& t) { return t.listOf(tile); };
    };
    const auto dialog = [](const char* key) {
        return [key](const SettingsPopupsQmlTest& t) { return t.dialogOf(key); };
    };
    return {
        {"display", "settings-lane-split-combo", list("settings-lane-split")},
        {"display", "app-language-setting", dialog("app-language-dialog")},
        {"printer", "settings-header-tap-action-combo", list("settings-header-tap-action")},
        {"printer", "settings-chinese-print-mode-combo", list("settings-chinese-print-mode")},
        {"printer", "settings-chinese-character-set-combo", list("settings-chinese-character-set")},
        {"printer", "settings-paper-width-combo", list("settings-paper-width")},
        {"system-maintenance", "reset-button-final", dialog("reset-settings-dialog")},
        {"system-maintenance", "clear-orders-button-final", dialog("clear-orders-dialog")},
    };
}

TEST_F(SettingsPopupsQmlTest, EveryListAndDialogHidesTheRowsBeneathInBothThemes) {
    ASSERT_TRUE(openPage());
    for (const bool dark : {true, false}) {
        appTheme.setDark(dark);
        // The colours and the theme state are separate objects here, so both are switched to keep
        // them in agreement.
        themeProvider.setDarkMode(dark);
        for (const PopupCase& c : everyPopupOfThePage()) {
            SCOPED_TRACE(std::string(c.opener) + (dark ? " dark" : " light"));
            select(c.section);
            clickAt(centreOf(c.opener));
            QObject* popup = c.popup(*this);
            ASSERT_TRUE(waitOpened(popup));
            EXPECT_EQ(pixelsShowingThrough(*window, popup), 0);
            // Escape closes the popup without touching a button, so the reset and clear dialogs
            // are dismissed rather than confirmed and the later cases keep their settings.
            QTest::keyClick(window.get(), Qt::Key_Escape);
            // The next case must not start while this popup is still closing, as it could catch
            // the next click.
            ASSERT_TRUE(waitClosed(popup));
        }
    }
    // The code-page list, shown in the code-page mode only.
    runTask(settingsProvider->setPrinterSettings({.chinesePrintMode = ChinesePrintMode::codePage}));
    // The loop ends on the maintenance section, so the printer section has to be chosen again. The
    // theme is still light from the last pass, and this list is checked in that theme only.
    select("printer");
    clickAt(centreOf("settings-chinese-code-page-combo"));
    QObject* codePages = listOf("settings-chinese-code-page");
    ASSERT_TRUE(waitOpened(codePages));
    EXPECT_EQ(pixelsShowingThrough(*window, codePages), 0);
}

TEST_F(SettingsPopupsQmlTest, ATapOutsideAnOpenPopupOnlyClosesIt) {
    ASSERT_TRUE(openPage());
    // Each popup, and a control beneath it (outside the popup) that a tap
    // going through would work.
    const struct {
        PopupCase open;
        const char* beneath;
        // A dialog the tap would open if it went through, or null where the target opens none.
        // Only the case that taps the reset button sets it.
        const char* mustStayHidden;
    } cases[] = {
        {{"display", "settings-lane-split-combo", [](const auto& t) { return t.listOf("settings-lane-split"); }},
         "kds-screen-mode-customer", nullptr},
        {{"display", "settings-lane-split-combo", [](const auto& t) { return t.listOf("settings-lane-split"); }},
         "settings-dark-mode-switch", nullptr},
        {{"printer", "settings-chinese-print-mode-combo",
          [](const auto& t) { return t.listOf("settings-chinese-print-mode"); }},
         "settings-header-tap-action-combo", nullptr},
        {{"printer", "settings-paper-width-combo", [](const auto& t) { return t.listOf("settings-paper-width"); }},
         "settings-cut-paper-switch", nullptr},
        {{"display", "app-language-setting", [](const auto& t) { return t.dialogOf("app-language-dialog"); }},
         "kds-display-mode-classic", nullptr},
        {{"system-maintenance", "reset-button-final", [](const auto& t) { return t.dialogOf("reset-settings-dialog"); }},
         "kds-settings-nav-display", nullptr},
        {{"system-maintenance", "clear-orders-button-final",
          [](const auto& t) { return t.dialogOf("clear-orders-dialog"); }},
         "reset-button-final", "reset-settings-dialog"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.open.opener) + " over " + c.beneath);
        select(c.open.section);
        // Taken after the section is shown and queued writes are done, so a late write from an
        // earlier step is not mistaken for an effect of the tap.
        const KDSSettings before = stored();
        const bool darkBefore = themeProvider.isDarkMode();
        // Scrolls the opener high in the panel even if it is already visible, leaving room for its
        // list below it.
        clickAt(centreOf(c.open.opener, true));
        QObject* popup = c.open.popup(*this);
        ASSERT_TRUE(waitOpened(popup));
        settle();
        // Looked up after the popup is open and the page has settled, because bringing the opener
        // into view may have moved the target.
        QQuickItem* target = find(c.beneath);
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->isVisible());
        const QPoint point = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        // Guards the test itself: a tap inside the popup would never reach the control beneath,
        // and the checks that follow would prove nothing.
        ASSERT_FALSE(popupArea(popup).contains(point)) << "the tap lands outside the popup";

        clickAt(point);
        EXPECT_TRUE(waitClosed(popup));
        settle();
        EXPECT_EQ(stored(), before) << "no setting changes";
        // The stored record and the settings in memory are compared separately, since a change
        // could show in one without the other.
        EXPECT_EQ(settingsProvider->settings(), before);
        EXPECT_EQ(themeProvider.isDarkMode(), darkBefore);
        // Catches a tap that reached the navigation: the reset dialog case taps the display entry
        // while the maintenance section is shown.
        EXPECT_EQ(controller()->selectedSectionId(), QString(c.open.section));
        // Nothing beneath opened either.
        for (const char* tile : {"settings-header-tap-action", "settings-lane-split", "settings-paper-width"}) {
            // These lists are spread over two sections, so some are missing in each case; null
            // means there is nothing that could have opened. The case's own list is also covered
            // if it reopened after closing.
            if (QObject* other = listOf(tile)) {
                EXPECT_FALSE(other->property("visible").toBool()) << tile;
            }
        }
        if (c.mustStayHidden) {
            EXPECT_FALSE(shows(c.mustStayHidden));
        }
    }
}

// Every chip of the display card and the customer setup hint against the
// card beneath them, in both themes: at least 4.5:1.
TEST_F(SettingsPopupsQmlTest, SelectedChipsAndTheSetupHintAreLegibleInBothThemes) {
    ASSERT_TRUE(openPage());
    select("display");
    // Chips are recognised by having both a "selected" property and a background item, so they
    // need no element keys. The walk is a std::function because a plain lambda cannot call itself
    // by name. A missing tile gives an empty list, which the size check then reports.
    const auto chipsIn = [&](const char* tile) {
        std::vector<QQuickItem*> chips;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->property("selected").isValid() && item->property("background").value<QQuickItem*>()) {
                chips.push_back(item);
            }
            for (QQuickItem* child : item->childItems()) walk(child);
        };
        if (QQuickItem* root = find(tile)) walk(root);
        return chips;
    };
    const auto checkChips = [&](const char* tile) {
        const std::vector<QQuickItem*> chips = chipsIn(tile);
        ASSERT_GE(chips.size(), 2u) << tile;
        int selected = 0;
        for (QQuickItem* chip : chips) {
            const QColor fill = chip->property("background").value<QQuickItem*>()->property("color").value<QColor>();
            const QColor text = chip->property("contentItem").value<QQuickItem*>()->property("color").value<QColor>();
            // The chip's fill may be translucent, so it is first blended over the card; the
            // contrast is then taken against the colour that is really seen behind the text.
            const QColor beneath = over(fill, appTheme.card());
            const bool isSelected = chip->property("selected").toBool();
            selected += isSelected ? 1 : 0;
            EXPECT_GE(contrastRatio(text, beneath), 4.5)
                << tile << (isSelected ? " selected " : " ") << text.name(QColor::HexArgb).toStdString() << " on "
                << beneath.name().toStdString();
        }
        // Exactly one selected chip proves that the selected look was measured too. With none
        // marked, the contrast checks could pass on unselected chips alone.
        EXPECT_EQ(selected, 1) << tile;
    };
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        appTheme.setDark(dark);
        // Set at the start of each pass because the dark pass leaves the page in customer mode,
        // and the light pass has to begin from the same state.
        runTask(settingsProvider->setScreenMode(ScreenMode::kitchen));
        settle();
        for (const char* tile : {"settings-screen-mode", "settings-display-mode", "settings-display-size"}) {
            checkChips(tile);
        }
        runTask(settingsProvider->setScreenMode(ScreenMode::customer));
        // The hint belongs to customer mode and may appear a little after the switch, so its
        // colour is read only once it is visible.
        ASSERT_TRUE(QTest::qWaitFor([&] { return shows("settings-customer-setup-hint"); }, 2000));
        checkChips("settings-screen-mode");
        const QColor hint = find("settings-customer-setup-hint")->property("color").value<QColor>();
        // The hint is compared with the card colour directly, without the blending step the chips
        // need for their own fill.
        EXPECT_GE(contrastRatio(hint, appTheme.card()), 4.5) << hint.name().toStdString();
    }
}

} // namespace
} // namespace kds::test
