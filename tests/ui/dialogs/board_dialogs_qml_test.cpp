// The three board dialogs as QML: each is loaded into a small window beside
// the application's own QML and driven by clicks on its named controls. The
// filter and recall dialogs run over a real orders state on the real engine.
#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>

#include "providers/orders_provider.h"
#include "services/orders/order_engine_test_fixture.h"
#include "support/popup_pixels.h"
#include "ui/dialogs/board_dialog_qml_types.h"
#include "ui/themes/app_fonts.h"
#include "ui/themes/app_theme_object.h"
#include "ui/views/board_clock.h"

namespace kds::test {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// A window holding one dialog (without its open and close animations), with
// the context properties the screens publish.
class DialogHost {
public:
    // Fonts, QML types and the theme are in place before load() creates a dialog, which looks them
    // up by name. Any further context object has to be published before load() too.
    DialogHost() {
        registerApplicationFonts();
        registerBoardDialogQmlTypes();
        engine.rootContext()->setContextProperty(QStringLiteral("appTheme"), &theme);
    }
    ~DialogHost() {
        // The window's bindings reach into the engine and the theme, so it goes before both.
        window.reset();
    }

    // The engine only refers to the object and does not own it: whatever is published has to
    // outlive the window that uses it.
    void publish(const char* name, QObject* object) { engine.rootContext()->setContextProperty(name, object); }

    // The dialog, or null with a failure recorded.
    QObject* load(const QByteArray& dialog, int width = 1280, int height = 700) {
        QQmlComponent component(&engine);
        // The dialog is created by its type name. The made-up URL places this host in the folder
        // of the application's QML, so that name resolves as it would for a file lying there. The
        // alias hands the dialog out to C++, and the null transitions make opening and closing
        // take effect without an animation.
        component.setData("import QtQuick\nimport QtQuick.Window\nWindow {\n width: " + QByteArray::number(width) +
                              "; height: " + QByteArray::number(height) +
                              "; visible: true\n property alias dialog: underTest\n" + dialog +
                              " {\n id: underTest\n enter: null\n exit: null\n }\n}",
                          QUrl("qrc:/ui/qml/BoardDialogsTestHost.qml"));
        // Replaces the window of an earlier load(), which deletes its dialog and items: pointers
        // taken from them are dead after this line.
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!window) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        // Grabs and clicks need a window that is really on show, so wait for that before handing
        // the dialog out.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window->property("dialog").value<QObject*>();
    }

    static bool isOpen(QObject* dialog) { return dialog->property("visible").toBool(); }

    void open(QObject* dialog) {
        // The dialog is known here only as a QObject, so open() is called by name. Waiting for
        // "opened" as well as "visible" means the popup has finished opening before a test clicks
        // in it.
        QMetaObject::invokeMethod(dialog, "open");
        EXPECT_TRUE(QTest::qWaitFor([&] { return isOpen(dialog) && dialog->property("opened").toBool(); }));
    }

    // The item of that name anywhere in the window's scene, popups included.
    QQuickItem* find(const QString& name) const { return findIn(window->contentItem(), name); }

    // A view applies model changes (its count, its delegates) only when the
    // next frame is prepared: both settle first, so that what they read does
    // not depend on whether a frame happened to come meanwhile.
    QString text(const QString& name) {
        settle();
        QQuickItem* item = find(name);
        // A missing item yields a text that names it, so the comparison in the test fails with a
        // readable message instead of a null pointer.
        return item ? item->property("text").toString() : QStringLiteral("<no %1>").arg(name);
    }
    bool shows(const QString& name) {
        settle();
        QQuickItem* item = find(name);
        // isVisible() also takes the parents into account, so an item inside a hidden panel counts
        // as not shown.
        return item != nullptr && item->isVisible();
    }

    // Layouts place their children when the next frame is prepared; a grab
    // prepares one now, so positions are current before a click.
    void settle() { window->grabWindow(); }

    void click(const QString& name) {
        settle();
        QQuickItem* item = find(name);
        // A failed ASSERT leaves only this method; the calling test goes on, with the failure
        // recorded.
        ASSERT_NE(item, nullptr) << name.toStdString();
        ASSERT_TRUE(item->isVisible()) << name.toStdString();
        // The click goes through the window at the item's centre, as a finger would, so an item
        // covered by something else does not get it.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
    }
    void clickAt(QPoint point) {
        settle();
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, point);
    }

    // Declared so that destruction runs backwards through window, engine and theme, each before
    // what it depends on.
    AppThemeObject theme;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;

    // Depth first, and the first match wins, the starting item included. Names used more than
    // once, such as the label inside each filter option, have to be searched from their own
    // parent.
    static QQuickItem* findIn(QQuickItem* item, const QString& name) {
        if (item == nullptr) return nullptr;
        if (item->objectName() == name) return item;
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = findIn(child, name)) return found;
        }
        return nullptr;
    }
};

// The test main makes a QGuiApplication only for the offscreen platform; with a plain
// QCoreApplication no window can be created, so the fixtures skip.
bool hasGuiApplication() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// --- quantity dialog ----------------------------------------------------------

class QuantityOverrideDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!hasGuiApplication()) GTEST_SKIP() << "needs QT_QPA_PLATFORM=offscreen";
        host = std::make_unique<DialogHost>();
        // Tells a QML file missing from the resources apart from one that fails to load.
        ASSERT_TRUE(QFile::exists(":/ui/qml/QuantityOverrideDialog.qml"));
    }

    // An open dialog over `initial` of `max`, with a spy on its result.
    QObject* openDialog(int initial, int max, int windowHeight = 700) {
        QObject* dialog = host->load("QuantityOverrideDialog", 1280, windowHeight);
        if (!dialog) return nullptr;
        // Both values are set before the dialog opens, because the entry starts from
        // initialQuantity at each opening.
        dialog->setProperty("initialQuantity", initial);
        dialog->setProperty("maxQuantity", max);
        // The signal is declared in QML and has no C++ member to point at, hence the string form.
        // A new spy for each dialog starts its count at 0.
        chosen = std::make_unique<QSignalSpy>(dialog, SIGNAL(quantityChosen(int)));
        host->open(dialog);
        return dialog;
    }
    QString shown() const { return host->text("quantity-display-text"); }

    std::unique_ptr<DialogHost> host;
    std::unique_ptr<QSignalSpy> chosen;
};

// The first key replaces the starting 3 and gives 4. The next would extend it to 42, which is over
// the maximum of 5, so the key is ignored and the entry stays 4.
TEST_F(QuantityOverrideDialogTest, KeysReplaceThenExtendAndSaveReturnsTheEntry) {
    QObject* dialog = openDialog(3, 5);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(host->shows("quantity-dialog"));
    EXPECT_EQ(shown(), "3");
    EXPECT_EQ(host->text("quantity-max-text"), "Max 5");

    host->click("keypad-4");
    EXPECT_EQ(shown(), "4");
    host->click("keypad-2"); // 42 exceeds 5
    EXPECT_EQ(shown(), "4");
    // Typing reports nothing; only saving does.
    EXPECT_EQ(chosen->count(), 0);

    host->click("quantity-save");
    ASSERT_EQ(chosen->count(), 1);
    EXPECT_EQ(chosen->at(0).at(0).toInt(), 4);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !DialogHost::isOpen(dialog); }));
}

// Backspace edits the starting value instead of replacing it: 12 becomes 1, and the 0 typed next
// extends that to 10, still within 12. An emptied entry shows 0, and 0 can be saved as a result.
TEST_F(QuantityOverrideDialogTest, BackspaceClearAndZero) {
    QObject* dialog = openDialog(12, 12);
    ASSERT_NE(dialog, nullptr);
    host->click("keypad-backspace");
    EXPECT_EQ(shown(), "1");
    host->click("keypad-0");
    EXPECT_EQ(shown(), "10");
    host->click("keypad-clear");
    EXPECT_EQ(shown(), "0");
    host->click("keypad-backspace"); // nothing left to remove
    EXPECT_EQ(shown(), "0");
    host->click("quantity-save");
    ASSERT_EQ(chosen->count(), 1);
    EXPECT_EQ(chosen->at(0).at(0).toInt(), 0);
}

TEST_F(QuantityOverrideDialogTest, ReopeningStartsFromTheStartingValueAgain) {
    QObject* dialog = openDialog(2, 9);
    ASSERT_NE(dialog, nullptr);
    host->click("keypad-7");
    host->click("quantity-cancel");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !DialogHost::isOpen(dialog); }));
    // The same dialog object is opened again, so the 7 typed before must not have survived.
    host->open(dialog);
    EXPECT_EQ(shown(), "2");
    // Extending would make 25, over the maximum of 9, and leave 2 on show; reading 5 proves that
    // the first key replaces once more.
    host->click("keypad-5"); // replaces again
    EXPECT_EQ(shown(), "5");
    EXPECT_EQ(chosen->count(), 0);
}

TEST_F(QuantityOverrideDialogTest, CancelEscapeAndTapOutsideCloseWithoutAResult) {
    // Each way of closing gets a newly loaded dialog, and takes the host as an argument because
    // the window changes with each load.
    const std::function<void(DialogHost&)> closers[] = {
        [](DialogHost& h) { h.click("quantity-cancel"); },
        [](DialogHost& h) { QTest::keyClick(h.window.get(), Qt::Key_Escape); },
        [](DialogHost& h) { h.clickAt({5, 5}); }, // the window's corner, outside the dialog
    };
    for (const auto& closeIt : closers) {
        QObject* dialog = openDialog(3, 5);
        ASSERT_NE(dialog, nullptr);
        // Changes the entry first, so there is an unsaved value that closing has to drop.
        host->click("keypad-1");
        closeIt(*host);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !DialogHost::isOpen(dialog); }));
        EXPECT_EQ(chosen->count(), 0);
    }
}

TEST_F(QuantityOverrideDialogTest, CompactLayoutInShortWindows) {
    struct Case {
        int windowHeight;
        double dialogHeight;
        bool compact;
        int entryPixelSize;
    };
    // The dialog is 640 high in a window of 700, which leaves 30 above and below. In a window of
    // 600 it shrinks to 552, which leaves 24, and switches to the compact layout with a smaller
    // entry font.
    for (const Case& c : {Case{700, 640, false, 34}, Case{600, 552, true, 28}}) {
        QObject* dialog = openDialog(3, 5, c.windowHeight);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->property("height").toDouble(), c.dialogHeight);
        EXPECT_EQ(dialog->property("width").toDouble(), 430);
        EXPECT_EQ(dialog->property("compact").toBool(), c.compact);
        EXPECT_EQ(host->find("quantity-display-text")->property("font").value<QFont>().pixelSize(), c.entryPixelSize);
        // The dialog is centred in the window.
        QQuickItem* body = host->find("quantity-dialog");
        const QPointF topLeft = body->mapToScene({0, 0});
        // The named item lies inside the dialog's edge, 24 in from the left and 20 down. For the
        // 700 window that is 425 + 24 = 449 across and 30 + 20 = 50 down; for the 600 window it is
        // 24 + 20 = 44 down.
        EXPECT_EQ(topLeft.x(), (1280 - 430) / 2 + 24);
        EXPECT_EQ(topLeft.y(), (c.windowHeight - c.dialogHeight) / 2 + 20);
        // Every key is on screen and at least 46 high.
        for (const char* key : {"keypad-1", "keypad-0", "keypad-clear"}) {
            QQuickItem* item = host->find(key);
            ASSERT_NE(item, nullptr);
            EXPECT_GE(item->height(), 46);
            // The lower edge of the key may reach 576 in the 600 window, exactly where the dialog
            // itself ends (24 + 552).
            EXPECT_LE(item->mapToScene({0, item->height()}).y(), c.windowHeight - 24);
        }
    }
}

// --- filter and recall dialogs ---------------------------------------------------

Order printedTicket(std::string id, std::string label) {
    // The printer source together with a label makes an order that the filter lists under its
    // printed label.
    return ticket(std::move(id), {item("p1", "Soup", 1)}).copyWith([&](Order::Fields& f) {
        f.orderSource = std::string(kCloverPrinterSource);
        f.printedTypeLabel = label;
    });
}

class BoardDialogsOverOrdersTest : public OrderEngineTest {
protected:
    void SetUp() override {
        if (!hasGuiApplication()) GTEST_SKIP() << "needs QT_QPA_PLATFORM=offscreen";
        // The base fixture comes first: the provider is built on its engine, clock and scheduler.
        // The host comes last, so the provider and the board clock exist when they are published.
        OrderEngineTest::SetUp();
        provider = std::make_unique<OrdersProvider>(*engine, clock, scheduler);
        boardClock = std::make_unique<BoardClock>(clock, scheduler);
        host = std::make_unique<DialogHost>();
        host->publish("ordersProvider", provider.get());
        host->publish("boardClock", boardClock.get());
    }
    void TearDown() override {
        // Taken down in the reverse order of SetUp: the QML goes while the objects it is bound to
        // still exist, then the provider. Events still queued are delivered before the base
        // fixture takes its engine away.
        host.reset();
        boardClock.reset();
        provider.reset();
        drainEvents();
        OrderEngineTest::TearDown();
    }
    // Tests store their orders before calling this, so the engine finds them when it starts.
    void start() {
        startEngine(settings());
        drainEvents();
    }
    // The labels of the filter options shown, in order.
    std::vector<std::string> optionLabels() const {
        std::vector<std::string> labels;
        // The options are named by consecutive numbers from 0, so the first number without an item
        // ends the list.
        for (int i = 0;; ++i) {
            QQuickItem* option = host->find(QStringLiteral("filter-option-%1").arg(i));
            if (!option) return labels;
            // Searched from the option, not from the window, because every option's label has the
            // same name.
            QQuickItem* label = DialogHost::findIn(option, QStringLiteral("filter-option-label"));
            labels.push_back(label ? label->property("text").toString().toStdString() : "<no label>");
        }
    }
    bool optionSelected(int index) const {
        QQuickItem* option = host->find(QStringLiteral("filter-option-%1").arg(index));
        // An option that does not exist reads as not selected, so an expected false does not prove
        // that it is there.
        return option != nullptr && option->property("selected").toBool();
    }

    std::unique_ptr<OrdersProvider> provider;
    std::unique_ptr<BoardClock> boardClock;
    std::unique_ptr<DialogHost> host;
};

TEST_F(BoardDialogsOverOrdersTest, FilterDialogListsChoicesAndSetsTheFilter) {
    // The printed order is stored first, yet its label is expected after the order type: the
    // choices do not follow the order of arrival.
    storeActive(printedTicket("p1", "Zulu"));
    storeActive(ticket("d1", {item("a", "Fries", 1)}));
    start();
    QObject* dialog = host->load("FilterDialog");
    ASSERT_NE(dialog, nullptr);
    host->open(dialog);

    EXPECT_EQ(optionLabels(), (std::vector<std::string>{"All Orders", "Dine-In", "Zulu"}));
    EXPECT_TRUE(optionSelected(0));
    EXPECT_FALSE(host->shows("filter-clear")) << "nothing to clear while all orders show";

    // A new order type arriving while the dialog is open becomes a choice.
    intake(ticket("k1", {item("b", "Cola", 1)}).copyWith([](Order::Fields& f) { f.type = OrderType::pickup; }));
    drainEvents();
    // Pickup goes in before the printed label and moves "Zulu" from index 2 to 3, which is the
    // option clicked next.
    EXPECT_EQ(optionLabels(), (std::vector<std::string>{"All Orders", "Dine-In", "Pickup", "Zulu"}));

    host->click("filter-option-3");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !DialogHost::isOpen(dialog); }));
    // The filter holds the printed label itself, not an order type.
    EXPECT_EQ(provider->currentFilter(), OrderFilter::ofLabel("Zulu"));

    host->open(dialog);
    // The selection is read back from the provider's filter: the choice made before closing is
    // marked, and "All Orders" no longer is.
    EXPECT_TRUE(optionSelected(3));
    EXPECT_FALSE(optionSelected(0));
    ASSERT_TRUE(host->shows("filter-clear"));
    EXPECT_EQ(host->text("filter-clear"), "Clear Filter");
    host->click("filter-clear");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !DialogHost::isOpen(dialog); }));
    // Clearing takes effect at once and closes the dialog, leaving the empty filter that shows all
    // orders.
    EXPECT_TRUE(provider->currentFilter().isEmpty());
}

TEST_F(BoardDialogsOverOrdersTest, FilterDialogCloseAndTapOutsideChangeNothing) {
    storeActive(ticket("d1", {item("a", "Fries", 1)}));
    start();
    // Set before the dialog is loaded, so any change by closing would show. Index 0 is "All
    // Orders", which puts Dine-In at index 1.
    provider->setFilter(OrderFilter::ofType(OrderType::dineIn));
    QObject* dialog = host->load("FilterDialog");
    ASSERT_NE(dialog, nullptr);

    host->open(dialog);
    EXPECT_TRUE(optionSelected(1));
    host->click("filter-close");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !DialogHost::isOpen(dialog); }));
    host->open(dialog);
    host->clickAt({5, 5});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !DialogHost::isOpen(dialog); }));
    EXPECT_EQ(provider->currentFilter(), OrderFilter::ofType(OrderType::dineIn));

    // Tapping the selected choice sets it again and closes.
    host->open(dialog);
    // A choice does not toggle: tapping the selected one must not clear the filter.
    host->click("filter-option-1");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !DialogHost::isOpen(dialog); }));
    EXPECT_EQ(provider->currentFilter(), OrderFilter::ofType(OrderType::dineIn));
}

TEST_F(BoardDialogsOverOrdersTest, EveryBoardDialogHidesWhatLiesBeneathInBothThemes) {
    storeActive(ticket("d1", {item("a", "Fries", 1)}));
    start();
    for (const char* type : {"FilterDialog", "RecallDialog", "QuantityOverrideDialog"}) {
        for (const bool dark : {true, false}) {
            SCOPED_TRACE(std::string(type) + (dark ? " dark" : " light"));
            // Set before the load, so the dialog is created in the theme under test.
            host->theme.setDark(dark);
            QObject* dialog = host->load(type);
            ASSERT_NE(dialog, nullptr);
            host->open(dialog);
            // The check gives -1 when the popup is not shown or cannot be probed, so comparing
            // with exactly 0 also fails a dialog that was never examined.
            EXPECT_EQ(pixelsShowingThrough(*host->window, dialog), 0);
        }
    }
}

TEST_F(BoardDialogsOverOrdersTest, RecallDialogIsEmptyOnAFreshStore) {
    start();
    QObject* dialog = host->load("RecallDialog");
    ASSERT_NE(dialog, nullptr);
    host->open(dialog);
    // The empty notice and the list replace each other: exactly one of them is expected to show.
    EXPECT_TRUE(host->shows("recall-empty"));
    EXPECT_EQ(host->text("recall-empty-text"), "No completed orders");
    EXPECT_FALSE(host->shows("recall-list"));
}

TEST_F(BoardDialogsOverOrdersTest, RecallDialogFollowsCompletionsAndRecallsAtOnce) {
    // Three lines with a total quantity of 7, so the "3 items" expected below can only be the
    // number of lines.
    storeActive(ticket("o1", {item("a", "Fries", 2), item("b", "Cola", 1), item("c", "Soup", 4)})
                    .copyWith([](Order::Fields& f) { f.tableNumber = "T4"; }));
    start();
    QObject* dialog = host->load("RecallDialog");
    ASSERT_NE(dialog, nullptr);
    host->open(dialog);
    ASSERT_TRUE(host->shows("recall-empty"));

    // Completed while the dialog is open: its tile appears.
    runTask(provider->bumpOrder("o1"));
    drainEvents();
    EXPECT_FALSE(host->shows("recall-empty"));
    ASSERT_TRUE(host->shows("recall-button-o1"));
    EXPECT_EQ(host->text("recall-title-o1"), "Dine-In");
    EXPECT_EQ(host->text("recall-subtitle-o1"), QString::fromUtf8("3 items • Completed just now"));

    // The time is read when the dialog opens (and when the orders state
    // notifies), not by a timer of its own.
    scheduler.advance(minutes(5));
    // Advancing the scheduler moves the test's clock as well. The open dialog keeps its old text,
    // so it is closed and opened again to read "5m ago".
    drainEvents();
    host->clickAt({5, 5});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !DialogHost::isOpen(dialog); }));
    host->open(dialog);
    EXPECT_EQ(host->text("recall-subtitle-o1"), QString::fromUtf8("3 items • Completed 5m ago"));

    host->click("recall-button-o1");
    // Checked right after the click without waiting: the close must not depend on the recall,
    // which is still running and is waited for on its own below.
    EXPECT_FALSE(DialogHost::isOpen(dialog)) << "closes without waiting for the engine";
    EXPECT_TRUE(QTest::qWaitFor([&] { return provider->completedOrders().empty(); }));
    // The recalled order is back among the active ones under its own id, and only once.
    ASSERT_EQ(provider->allOrders().size(), 1u);
    EXPECT_EQ(provider->allOrders()[0].id(), "o1");
}

TEST_F(BoardDialogsOverOrdersTest, RecallDialogGrowsWithItsListUpTo600AndThenScrolls) {
    for (int i = 0; i < 20; ++i) {
        const std::string id = "c" + std::to_string(i);
        storeCompleted(ticket(id, {item("a" + id, "Fries", 1)}).copyWith([&](Order::Fields& f) {
            // c0 is completed last and c19 is 19 seconds older, which fixes the order that "newest
            // first" has to give.
            f.completedAt = kStart.add(seconds(-i));
        }));
    }
    start();
    provider->init();
    // The height checks mean something only if all 20 orders have reached the provider.
    ASSERT_EQ(provider->completedOrders().size(), 20u);

    QObject* dialog = host->load("RecallDialog", 1280, 900);
    ASSERT_NE(dialog, nullptr);
    host->open(dialog);
    host->settle();
    // A window of 900 has room for more than 600, so the limit comes from the dialog and not from
    // the window.
    EXPECT_EQ(dialog->property("height").toDouble(), 600);
    QQuickItem* list = host->find("recall-list");
    ASSERT_NE(list, nullptr);
    // Content taller than the list is what makes it scroll.
    EXPECT_GT(list->property("contentHeight").toDouble(), list->height());
    // Newest first.
    EXPECT_TRUE(host->shows("recall-button-c0"));

    // One tile: the panel is only as tall as its content.
    for (int i = 1; i < 20; ++i) runTask(provider->recallOrder("c" + std::to_string(i)));
    drainEvents();
    // Loading again deletes the first window, so the earlier dialog and list pointers must not be
    // used from here on. Only c0 is still completed, since the loop recalled c1 to c19.
    QObject* small = host->load("RecallDialog", 1280, 900);
    ASSERT_NE(small, nullptr);
    host->open(small);
    host->settle();
    // A loose bound on purpose of the check: one tile must take far less than the 600 limit,
    // whatever its exact height.
    EXPECT_LT(small->property("height").toDouble(), 200);
    EXPECT_TRUE(host->shows("recall-button-c0"));
}

} // namespace
} // namespace kds::test
