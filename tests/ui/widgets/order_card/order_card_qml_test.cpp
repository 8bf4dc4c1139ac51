#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "data/models/kds_settings.h"
#include "data/models/order.h"
#include "data/models/order_limits.h"
#include "support/run_task.h"
#include "ui/dialogs/board_dialog_qml_types.h"
#include "ui/themes/app_fonts.h"
#include "ui/widgets/order_card/card_text_item.h"
#include "ui/widgets/order_card/card_text_measurer.h"
#include "ui/widgets/order_card/order_card_presenter.h"
#include "ui/widgets/order_card/order_card_texts.h"
#include "ui/widgets/order_card/order_card_qml_types.h"
#include "ui/widgets/order_card/order_lane_segmenter.h"
#include "ui/widgets/order_card/printed_image_provider.h"

namespace kds {
namespace {

// What the card asks of the orders state, recorded.
class FakeOrdersProvider : public QObject {
    Q_OBJECT

public:
    // QML calls this by name through the meta-object, so the name and the parameter types are part
    // of the contract. A call is stored as "o1/i0", which lets a test compare the order of calls
    // as well as their content.
    Q_INVOKABLE void requestToggleItemCompletion(const QString& orderId, const QString& itemId) {
        toggles.push_back(orderId + "/" + itemId);
    }
    // Stored as "o1/a=2", with the chosen quantity after the equals sign.
    Q_INVOKABLE void requestOverrideItemRemainingQuantity(const QString& orderId, const QString& itemId,
                                                          qint64 quantity) {
        overrides.push_back(orderId + "/" + itemId + "=" + QString::number(quantity));
    }

    QStringList toggles;
    QStringList overrides;
};

// Base of the clock in these tests. context() and show() both place "now" 10 seconds after it
// unless a test says otherwise.
constexpr std::int64_t kCreatedMs = 1'700'000'000'000;
// Low enough that thirty items with a modifier each need at least three parts, which the
// long-order cases below rely on.
constexpr double kLaneMaxHeight = 600;

// The edit works on the plain fields before the item is built from them, so the item starts with
// its final values. An empty edit leaves the fields as set here.
OrderItem item(const std::string& id, const std::string& name, std::function<void(OrderItem::Fields&)> edit = {}) {
    OrderItem::Fields f{.id = id, .name = name};
    if (edit) edit(f);
    return OrderItem(std::move(f));
}

// The id "o1" comes back in object names such as "order-item-a"'s container
// "order-card-container-o1" and in the recorded taps, so changing it breaks the lookups below.
Order order(std::vector<OrderItem> items, std::function<void(Order::Fields&)> edit = {}) {
    Order::Fields f{.id = "o1",
                    .posOrderId = "p1",
                    .orderNumber = "12",
                    .type = OrderType::dineIn,
                    .items = std::move(items),
                    .createdAt = KdsDateTime::fromMillisSinceEpoch(kCreatedMs)};
    if (edit) edit(f);
    return Order(std::move(f));
}

// Ids are "i" plus the index, so item 4 is drawn as "order-item-i4". PartsShowTheirOwnPieces uses
// this to go from a segment's first index to a row name.
std::vector<OrderItem> manyItems(int count) {
    std::vector<OrderItem> items;
    for (int i = 0; i < count; ++i) {
        items.push_back(item("i" + std::to_string(i), "Double cheeseburger " + std::to_string(i),
                             [](OrderItem::Fields& f) { f.modifiers = {Modifier("m", "No pickles")}; }));
    }
    return items;
}

// Makes a solid black PNG in memory and returns it as base64 text. Only its proportions matter to
// the tests.
QString pngBase64(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

// The longest text made of source's start and then thin letters whose drawn
// form (drawn(text)) still fits width on one line: a card that gave it a few
// pixels less would wrap it.
std::string fittingText(const std::string& source, const std::function<QString(const std::string&)>& drawn,
                        const CardTextStyle& style, double width) {
    // Measured without a wrapping width, so the result is the length of the text on a single line,
    // including whatever prefix drawn() adds.
    auto fits = [&](const std::string& text) { return layoutText(drawn(text), style).width <= width; };
    std::string text;
    // Taken one byte at a time, which is sound for plain ASCII sources such as the one used below.
    for (char c : source) {
        if (!fits(text + c)) break;
        text += c;
    }
    // The first loop can stop with almost a whole wide letter's room left. Filling with "i" and
    // then with "." brings the slack below what one more dot would add.
    for (const char* thin : {"i", "."}) {
        while (fits(text + thin)) text += thin;
    }
    return text;
}

// For texts that are drawn without a prefix.
QString asIs(const std::string& text) { return QString::fromStdString(text); }

// Starts from the defaults, so a test names just the setting it is about.
KDSSettings settingsWith(std::function<void(KDSSettings::Fields&)> edit) {
    return KDSSettings::defaults().copyWith(std::move(edit));
}

// Shared stage for the tests. SetUp loads the card component once per test and show() makes
// instances of it. The segmenter and the card must both see the same order and settings, or a
// height comparison says nothing.
class OrderCardQmlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Items and windows need a QGuiApplication. Skipping here keeps the test body from
        // running, but TearDown still runs, with the pointers unset.
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
            GTEST_SKIP() << "needs QT_QPA_PLATFORM=offscreen";
        }
        // Registration comes before the component is loaded, because the QML imports are resolved
        // at that point.
        registerApplicationFonts();
        registerOrderCardQmlTypes();
        // Fails early when the QML resources are not linked in, before any engine is set up.
        ASSERT_TRUE(QFile::exists(":/ui/qml/OrderCard.qml"));
        engine = std::make_unique<QQmlEngine>();
        // The context property must exist before a card is created in this context. The engine
        // does not take ownership of it; the object is a fixture member.
        engine->rootContext()->setContextProperty("ordersProvider", &orders);
        // The engine owns the provider. The lambda reads printedOrderId and printedImage when an
        // image is asked for, so a test may set them after SetUp but must do so before showing the
        // card.
        engine->addImageProvider(PrintedImageProvider::kProviderId,
                                 new PrintedImageProvider([this](const std::string& orderId) -> std::optional<std::string> {
                                     // Other orders have no printed image, so a request with a
                                     // wrong id shows up as a missing picture.
                                     if (orderId != printedOrderId) return std::nullopt;
                                     return printedImage;
                                 }));
        window = std::make_unique<QQuickWindow>();
        // Wide enough for a 260 pixel card placed at x = 20, which ends at 280.
        window->resize(300, 1400);
        window->setColor(Qt::white);
        window->show();
        // Clicks and grabs below depend on the window being on screen, offscreen platform
        // included.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        component = std::make_unique<QQmlComponent>(engine.get(), QUrl("qrc:/ui/qml/OrderCard.qml"));
        // A QML error surfaces here with its text instead of as a null card in each test.
        ASSERT_TRUE(component->isReady()) << component->errorString().toStdString();
    }

    // Cards go first: they hang in the window's item tree and their bindings are evaluated by the
    // engine. The resets are harmless on null pointers, which is what a skipped SetUp leaves.
    void TearDown() override {
        cards.clear();
        window.reset();
        engine.reset();
    }

    // What the presenter needs besides the order. The default time matches the nowMs that show()
    // gives to the QML side; a test that passes another time changes the presenter's clock alone.
    OrderCardContext context(KDSSettings settings = KDSSettings::defaults(), std::int64_t nowMs = kCreatedMs + 10'000) {
        OrderCardContext c;
        c.settings = std::move(settings);
        c.now = KdsDateTime::fromMillisSinceEpoch(nowMs);
        return c;
    }

    // Cuts the order for a lane of cards 260 wide and at most kLaneMaxHeight high, using the real
    // text measurer. The width has to be that of the drawn card, otherwise texts wrap differently
    // in plan and drawing.
    OrderLaneCardSegments segmentsOf(const Order& o, const KDSSettings& settings) {
        OrderLaneSegmenter segmenter(measurer, "en", 260, kLaneMaxHeight, settings);
        return segmenter.buildSegmentsForOrder(std::nullopt, o, "");
    }

    // A card at (20, 20), laid out and drawn once.
    QQuickItem* show(const QVariantMap& card, bool focused, QVariantMap extra = {}) {
        // Destroys the card shown before, so a pointer returned by an earlier call is dangling
        // after this line. Finish with one card before showing the next.
        cards.clear();
        // These three inserts overwrite entries of the same name in extra, which is meant for
        // other properties such as flashKind, blinkPhase, darkTheme or fixedHeight.
        extra.insert("card", card);
        extra.insert("focused", focused);
        // A QML number is a double. Millisecond times of this size are far below 2^53, so the
        // conversion is exact.
        extra.insert("nowMs", static_cast<double>(kCreatedMs + 10'000));
        // Initial properties are set before creation completes, so the card's first bindings
        // already see its map.
        QObject* created = component->createWithInitialProperties(extra, engine->rootContext());
        auto* item = qobject_cast<QQuickItem*>(created);
        if (!item) {
            ADD_FAILURE() << component->errorString().toStdString();
            // Covers a root object that is not an item as well as a failed creation, where
            // deleting null does nothing.
            delete created;
            return nullptr;
        }
        // This sets the visual parent only. Ownership stays with the cards vector.
        item->setParentItem(window->contentItem());
        item->setPosition({20, 20});
        cards.emplace_back(item);
        // Grabbing renders a frame and so runs the pending layout work. Sizes are final when the
        // caller reads them, and the picture stays available for pixel checks.
        lastShot = window->grabWindow();
        return item;
    }

    // By the visual tree: items made by loaders and repeaters need not be
    // QObject children of the card.
    static QQuickItem* find(QQuickItem* root, const QString& name) {
        // Accepting null lets calls be nested, as in find(find(card, a), b), without a check in
        // between.
        if (!root) return nullptr;
        for (QQuickItem* child : root->childItems()) {
            // Depth first, a child before its own children, and the first match wins. The root's
            // own name is not tested, so a card is not found by searching from itself.
            if (child->objectName() == name) return child;
            if (QQuickItem* found = find(child, name)) return found;
        }
        return nullptr;
    }

    // Presses and releases at the centre of the target, rounded to a whole pixel. Whichever item
    // takes events at that point receives the tap, which need not be the target.
    void click(QQuickItem* target) {
        // A fatal assertion in a helper ends the helper only; the failure is recorded and the
        // calling test goes on.
        ASSERT_NE(target, nullptr);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
    }

    QtCardTextMeasurer measurer;
    FakeOrdersProvider orders;
    // Read by the image provider. While empty, an order called "o1" has no image there.
    std::string printedOrderId;
    std::string printedImage;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQmlComponent> component;
    // Owns the shown card. Clearing it is also how a test removes a card from the window.
    std::vector<std::unique_ptr<QQuickItem>> cards;
    // The window as drawn by the latest show(). Property changes made afterwards are not in it.
    QImage lastShot;
};

// Each case is cut, drawn three times and compared with its segment: focused, unfocused and
// flashing. The first cases cover the kinds of content; the later ones use texts that sit right at
// the wrapping limit, where a few pixels of difference between plan and drawing would add a line.
TEST_F(OrderCardQmlTest, DrawnHeightEqualsTheMeasuredSegment) {
    const KDSSettings plain = KDSSettings::defaults();
    const KDSSettings block = settingsWith([](KDSSettings::Fields& f) { f.showAllItemNotesBlock = true; });
    struct Case {
        const char* name;
        Order order;
        KDSSettings settings;
        // Index of the segment to draw. It stays 0 except for the cases about later parts of a
        // long order.
        int part = 0;
    };
    std::vector<Case> cases = {
        {"plain", order({item("a", "Burger"), item("b", "Fries", [](auto& f) { f.quantity = 3; })}), plain},
        {"combo",
         order({item("a", "Burger", [](auto& f) { f.comboParentId = "X"; f.comboParentName = "Lunch meal"; }),
                item("b", "Cola"),
                item("c", "Fries", [](auto& f) { f.comboParentId = "X"; }),
                item("d", "Shake", [](auto& f) { f.comboParentId = " Y "; })}),
         plain},
        {"modifiers",
         order({item("a", "Burger", [](auto& f) {
             f.modifiers = {Modifier("m1", "Peanut allergy"), Modifier("m2", "No onions"),
                            Modifier(Modifier::Fields{.id = "m3", .text = "Extra cheese", .quantity = 2}),
                            Modifier("m4", "Sauce on the side, not on the bun, please, really on the side")};
         })}),
         plain},
        {"notes and order note",
         order({item("a", "Burger", [](auto& f) { f.notes = {Modifier("n1", "Well done")}; }),
                item("b", "Salad", [](auto& f) { f.notes = {Modifier("n2", "no onions")}; })},
               [](auto& f) { f.notes = "No onions"; }),
         plain},
        {"takeout label on dine-in", order({item("a", "Burger", [](auto& f) { f.isTakeout = true; })}), plain},
        {"reprint and add-on badges",
         order({item("a", "Burger")}, [](auto& f) {
             f.isReprint = true;
             f.isAddOn = true;
             f.addOnSequence = 3;
         }),
         plain},
        {"priority", order({item("a", "Burger")}, [](auto& f) { f.isPriority = true; }), plain},
        {"note block", order({item("a", "Burger")}, [](auto& f) { f.notes = "Birthday table, bring candles with the dessert"; }),
         block},
        {"long title", order({item("a", "Burger")}, [](auto& f) {
             f.type = OrderType::pickup;
             f.customerName = "Alexandra Konstantinopoulou-Papadimitriou the Third";
         }),
         plain},
        {"long item name",
         order({item("a", "Grilled chicken sandwich with avocado, bacon and chipotle mayonnaise")}), plain},
        {"second part of a long order", order(manyItems(30)), plain, 1},
        {"third part of a long order", order(manyItems(30)), plain, 2},
        {"printed text",
         order({}, [](auto& f) {
             f.orderSource = "clover_printer";
             f.printedText = "TABLE 4\n2 x Burger\n1 x Fries with a long line that wraps round\n\nThank you";
         }),
         plain},
        {"no items", order({}), plain},
    };
    // Texts that just fit their columns: one line there, two lines a few pixels narrower.
    const std::string source = "Grilled chicken sandwich with avocado and chipotle mayonnaise";
    // The styles and widths here have to match those of the card, or the fitted texts no longer
    // sit at its limits. Members of a combo have 30 pixels less: 186 becomes 156 for names, and
    // 168 becomes 138 for the lines below them.
    const CardTextStyle nameStyle{.pixelSize = 19, .weight = 700};
    const CardTextStyle lineStyle{.pixelSize = 16, .lineHeight = 1.1};
    const CardTextStyle comboStyle{.pixelSize = 20, .weight = 700};
    const CardTextStyle blockStyle{.pixelSize = 16, .weight = 800};
    const CardTextStyle printedStyle{.pixelSize = 22, .lineHeight = 1.35};
    const std::string name = fittingText(source, asIs, nameStyle, 186);
    const std::string memberName = fittingText(source, asIs, nameStyle, 156);
    // Measured in its drawn form, since the text that modifierText adds takes up part of the 168
    // pixels.
    const std::string modifier = fittingText(source, [](const std::string& t) {
        return QString::fromStdString(card_texts::modifierText(Modifier("m", t), LanguageMode::primary));
    }, lineStyle, 168);
    const std::string memberNote = fittingText(source, [](const std::string& t) {
        return QString::fromStdString(card_texts::noteText(Modifier("n", t), LanguageMode::primary));
    }, lineStyle, 138);
    const std::string comboName = fittingText(source, asIs, comboStyle, 208);
    // The label is part of the line in the note block, so it is counted in the 226 pixels.
    const std::string orderNote = fittingText(source, [](const std::string& t) {
        return QString::fromStdString("Order note: " + t);
    }, blockStyle, 226);
    const std::string printed = fittingText(source, asIs, printedStyle, 226);
    // Checks the four texts drawn without additions. Each must be lower at its full width than at
    // 6 pixels less; if the filling left too much slack, the case would pass without touching the
    // limit.
    for (auto [text, style, width] : {std::tuple{asIs(name), nameStyle, 186.0}, std::tuple{asIs(memberName), nameStyle, 156.0},
                                      std::tuple{asIs(comboName), comboStyle, 208.0}, std::tuple{asIs(printed), printedStyle, 226.0}}) {
        ASSERT_LT(layoutTextHeight(text, style, width), layoutTextHeight(text, style, width - 6)) << text.toStdString();
    }
    // Built after the texts they use. The lambdas capture by reference, which is fine because
    // order() and item() run them at once and keep only the result.
    const std::vector<Case> fitting = {
        {"name at its column width",
         order({item("a", name, [&](auto& f) { f.modifiers = {Modifier("m", modifier)}; })}), plain},
        {"combo member at its column width",
         order({item("a", memberName, [&](auto& f) {
             f.comboParentId = "X";
             f.comboParentName = comboName;
             f.notes = {Modifier("n", memberNote)};
         })}),
         plain},
        {"order note at the block width", order({item("a", "Burger")}, [&](auto& f) { f.notes = orderNote; }), block},
        {"printed text at its width", order({}, [&](auto& f) {
             f.orderSource = "clover_printer";
             f.printedText = printed;
         }),
         plain},
    };
    cases.insert(cases.end(), fitting.begin(), fitting.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto segments = segmentsOf(c.order, c.settings);
        // Guards the index below. A case with part 2 needs at least three segments.
        ASSERT_GT(static_cast<int>(segments.size()), c.part);
        const OrderLaneCardSegment& segment = *segments[c.part];
        // The map is built from the very segment whose height is compared, with the same settings
        // that were used for cutting.
        const QVariantMap card = buildOrderCard(c.order, segment, context(c.settings));
        QQuickItem* focused = show(card, true);
        ASSERT_NE(focused, nullptr);
        // The focused card has the widest border, 5 pixels, and the measured height allows for it.
        // Hence equality here, within half a pixel.
        EXPECT_NEAR(focused->height(), segment.height, 0.5);
        QQuickItem* unfocused = show(card, false);
        ASSERT_NE(unfocused, nullptr);
        // Without focus the border is thinner or absent, so the card may come out lower than
        // planned, but it must not exceed its place in the lane.
        EXPECT_LE(unfocused->height(), segment.height + 1e-6);
        // The off phase is chosen on purpose: its border is invisible but still takes up room.
        QQuickItem* flashing = show(card, false, {{"flashKind", "increase"}, {"blinkPhase", false}});
        ASSERT_NE(flashing, nullptr);
        EXPECT_LE(flashing->height(), segment.height + 1e-6);
    }
}

// An order with a printed image shows the picture instead of rows, scaled to the card's inner
// width.
TEST_F(OrderCardQmlTest, PrintedImageIsDrawnAtTheContentWidth) {
    // Set before the card is shown, because the provider looks at both values when the image is
    // requested.
    printedOrderId = "o1";
    printedImage = pngBase64(100, 50).toStdString();
    const Order o = order({item("a", "Burger")}, [&](auto& f) { f.printedImageBase64 = printedImage; });
    const auto segments = segmentsOf(o, KDSSettings::defaults());
    ASSERT_EQ(segments.size(), 1u);
    QQuickItem* card = show(buildOrderCard(o, *segments[0], context()), true);
    ASSERT_NE(card, nullptr);
    QQuickItem* image = find(card, "printed-ticket-o1");
    ASSERT_NE(image, nullptr);
    // The inner width is 260 minus two focus borders of 5, so 250. The 100 by 50 picture is scaled
    // by 2.5 and becomes 125 high.
    EXPECT_DOUBLE_EQ(image->width(), 250);
    EXPECT_DOUBLE_EQ(image->height(), 125);
    EXPECT_NEAR(card->height(), segments[0]->height, 0.5);
    EXPECT_EQ(find(card, "order-item-a"), nullptr) << "an image body shows no rows";

    // With a fixed height the body fills the rest and scrolls.
    QQuickItem* fixed = show(buildOrderCard(o, *segments[0], context()), true, {{"fixedHeight", 150}});
    ASSERT_NE(fixed, nullptr);
    EXPECT_DOUBLE_EQ(fixed->height(), 150);
}

// The first part of a split order carries the header, the type bar and the badges. A later part
// has a continuation header in their place and starts with its own first item.
TEST_F(OrderCardQmlTest, PartsShowTheirOwnPieces) {
    const Order o = order(manyItems(30), [](auto& f) {
        f.isReprint = true;
        f.isPriority = true;
        f.tableNumber = "5";
    });
    const auto segments = segmentsOf(o, KDSSettings::defaults());
    ASSERT_GE(segments.size(), 2u);

    QQuickItem* first = show(buildOrderCard(o, *segments[0], context()), true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->objectName(), "order-card-container-o1");
    for (const char* present : {"order-card-header", "order-type-bar", "order-type-bar-timer",
                                "order-header-reprint-badge", "order-cancel-clip-o1", "order-item-i0"}) {
        EXPECT_NE(find(first, present), nullptr) << present;
    }
    // The order is a reprint but not an add-on, is not cancelled and has no takeout item, so these
    // pieces must not exist at all, not merely be hidden.
    for (const char* absent : {"order-card-continue-header-o1-0", "order-header-add-on-badge",
                               "all-item-notes-block", "order-cancel-watermark-o1", "item-takeout-label"}) {
        EXPECT_EQ(find(first, absent), nullptr) << absent;
    }

    // The light theme is asked for because the colour expected below belongs to it.
    QQuickItem* second = show(buildOrderCard(o, *segments[1], context()), true, {{"darkTheme", false}});
    ASSERT_NE(second, nullptr);
    // A later part appends its index to the name, so the parts of one order stay distinguishable;
    // the first part has no suffix.
    EXPECT_EQ(second->objectName(), "order-card-container-o1-1");
    QQuickItem* continuation = find(second, "order-card-continue-header-o1-1");
    ASSERT_NE(continuation, nullptr);
    EXPECT_EQ(continuation->property("color").value<QColor>(), QColor("#E5E7EB"));
    for (const char* absent : {"order-card-header", "order-type-bar", "all-item-notes-block", "order-item-i0"}) {
        EXPECT_EQ(find(second, absent), nullptr) << absent;
    }
    // itemBegin is an index into the order's items. If part two began at item 9, the row looked
    // for would be "order-item-i9".
    const std::string firstOfPart = "order-item-i" + std::to_string(segments[1]->itemBegin);
    EXPECT_NE(find(second, QString::fromStdString(firstOfPart)), nullptr);
}

// Same order, three states: 10 seconds old, two hours old, and cancelled. The cancelled one is as
// young as the new one, so its grey can come only from the state.
TEST_F(OrderCardQmlTest, HeaderColourFollowsTheState) {
    struct Case {
        const char* name;
        std::function<void(Order::Fields&)> edit;
        std::int64_t nowMs;
        QRgb colour;
    };
    const std::vector<Case> cases = {
        {"new order", {}, kCreatedMs + 10'000, qRgb(0x66, 0xBB, 0x6A)},
        {"late", {}, kCreatedMs + 2 * 3600'000, qRgb(0xEF, 0x53, 0x50)},
        {"cancelled", [](Order::Fields& f) { f.cancelState = CancelState::canceled; }, kCreatedMs + 10'000,
         qRgb(0xBD, 0xBD, 0xBD)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Order o = order({item("a", "Burger")}, c.edit);
        const auto segments = segmentsOf(o, KDSSettings::defaults());
        // The case's time goes to the presenter alone, while show() still gives the card the usual
        // 10 seconds. The red of the late case therefore comes from the map and not from the
        // card's own clock.
        QQuickItem* card = show(buildOrderCard(o, *segments[0], context(KDSSettings::defaults(), c.nowMs)), true);
        ASSERT_NE(card, nullptr);
        QQuickItem* header = find(card, "order-card-header");
        ASSERT_NE(header, nullptr);
        // Inside the header's right padding, clear of its text and of the focus border.
        const QPointF at = header->mapToScene(QPointF(header->width() - 4, 6));
        // Scene position and pixel position coincide as long as the window is drawn at scale 1.
        // The comparison is exact, so the sampled spot must be plain background.
        EXPECT_EQ(lastShot.pixel(at.toPoint()), c.colour);
    }
}

// The text is shrunk to fit the card but not enlarged, and it lies over the content without
// catching the mouse.
TEST_F(OrderCardQmlTest, CancelledCardsCarryAWatermarkThatFitsAndTakesNoTaps) {
    for (auto [state, text] : {std::pair{CancelState::canceled, "CANCELED"}, std::pair{CancelState::voided, "VOID"}}) {
        SCOPED_TRACE(text);
        // The init capture makes a plain copy, since capturing a structured binding by name is not
        // accepted by every compiler.
        const Order o = order({item("a", "Burger")}, [state = state](auto& f) { f.cancelState = state; });
        const auto segments = segmentsOf(o, KDSSettings::defaults());
        QQuickItem* card = show(buildOrderCard(o, *segments[0], context()), true);
        ASSERT_NE(card, nullptr);
        QQuickItem* watermark = find(card, "order-cancel-watermark-o1");
        ASSERT_NE(watermark, nullptr);
        EXPECT_EQ(watermark->property("text").toString(), text);
        // width() and height() ignore the scale, so the drawn size is their product with it.
        EXPECT_LE(watermark->width() * watermark->scale(), card->width() + 1e-6);
        EXPECT_LE(watermark->height() * watermark->scale(), card->height() + 1e-6);
        EXPECT_LE(watermark->scale(), 1.0);

        // The header beneath still takes its tap; the cancelled order's row takes none.
        QSignalSpy headerTaps(card, SIGNAL(headerTapped(QRectF,QPointF)));
        click(find(card, "order-card-header"));
        EXPECT_EQ(headerTaps.count(), 1);
        click(find(card, "order-item-a"));
        // The recorder is not emptied between the two states, so this also confirms that the first
        // round left nothing behind.
        EXPECT_TRUE(orders.toggles.isEmpty());
    }
}

TEST_F(OrderCardQmlTest, TapsReachTheHeaderActionAndTheOrdersState) {
    const Order o = order(manyItems(30), [](auto& f) {
        // Items 1 and 2 are replaced before the order is built: one voided, one with nothing left
        // to make. Item 0 stays untouched as the ordinary case.
        f.items[1] = f.items[1].copyWith([](OrderItem::Fields& i) { i.isVoided = true; });
        f.items[2] = f.items[2].copyWith([](OrderItem::Fields& i) { i.remainingQuantity = 0; });
    });
    const auto segments = segmentsOf(o, KDSSettings::defaults());
    ASSERT_GE(segments.size(), 2u);
    QQuickItem* card = show(buildOrderCard(o, *segments[0], context()), true);
    ASSERT_NE(card, nullptr);
    // The signal is declared in QML and has no C++ member to point to, so it is looked up by its
    // signature text. The spy belongs to this card; the next one needs its own.
    QSignalSpy headerTaps(card, SIGNAL(headerTapped(QRectF,QPointF)));
    click(find(card, "order-card-header"));
    click(find(card, "order-type-bar"));
    // Two clicks were sent, so a count of 1 means that just the header's arrived.
    EXPECT_EQ(headerTaps.count(), 1) << "the type bar takes no tap";
    // The tap carries the header's area and its point, in scene coordinates.
    auto expectTapOn = [](const QSignalSpy& taps, QQuickItem* header) {
        ASSERT_EQ(taps.count(), 1);
        const QRectF area = header->mapRectToScene(QRectF(0, 0, header->width(), header->height()));
        EXPECT_EQ(taps.at(0).at(0).toRectF(), area);
        // click() rounds the centre to a whole pixel, and the expected point is rounded the same
        // way: a centre at y = 37.5 is tapped and reported at 38.
        EXPECT_EQ(taps.at(0).at(1).toPointF(), QPointF(area.center().toPoint()));
    };
    expectTapOn(headerTaps, find(card, "order-card-header"));

    click(find(card, "order-item-i0"));
    click(find(card, "order-item-i1")); // voided: no tap
    click(find(card, "order-item-i2")); // done: reopened by a tap
    // Marking an item done and reopening it are the same request. The list also fixes the order
    // and leaves no entry for i1.
    EXPECT_EQ(orders.toggles, QStringList({"o1/i0", "o1/i2"}));

    // This removes the first card, so the pointers and the spy of that card are not used from here
    // on.
    QQuickItem* continued = show(buildOrderCard(o, *segments[1], context()), true);
    ASSERT_NE(continued, nullptr);
    QSignalSpy continuationTaps(continued, SIGNAL(headerTapped(QRectF,QPointF)));
    click(find(continued, "order-card-continue-header-o1-1"));
    EXPECT_EQ(continuationTaps.count(), 1);
    expectTapOn(continuationTaps, find(continued, "order-card-continue-header-o1-1"));
}

// A row and its pill are shaded while pressed, over the whole row or pill,
// and the shades are gone once released.
TEST_F(OrderCardQmlTest, RowAndPillAreShadedOnlyWhilePressed) {
    // The tap on the pill below opens a dialog, whose QML types SetUp does not register.
    registerBoardDialogQmlTypes();
    const Order o = order({item("a", "Burger")});
    const auto segments = segmentsOf(o, KDSSettings::defaults());
    ASSERT_FALSE(segments.empty());
    QQuickItem* card = show(buildOrderCard(o, *segments[0], context()), false);
    ASSERT_NE(card, nullptr);
    QQuickItem* row = find(card, "order-item-a");
    QQuickItem* pill = find(row, "item-qty-pill");
    ASSERT_NE(pill, nullptr);
    // The shades are expected to be missing from the tree, not just invisible, until something is
    // pressed.
    EXPECT_EQ(find(card, "order-item-press-shade"), nullptr);
    EXPECT_EQ(find(card, "item-qty-pill-press-shade"), nullptr);

    struct Case {
        const char* name;
        QQuickItem* target;
        QPointF at;
        const char* shade;
    };
    // The points are in the target's own coordinates. The row is pressed 10 pixels from its right
    // edge, which is off the pill; the middle of the pill lies within the row as well, so it shows
    // which of the two gets the press.
    const Case cases[] = {
        {"row", row, QPointF(row->width() - 10, row->height() / 2), "order-item-press-shade"},
        {"pill", pill, QPointF(pill->width() / 2, pill->height() / 2), "item-qty-pill-press-shade"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint point = c.target->mapToScene(c.at).toPoint();
        // Press and release are sent separately, because the shade can be seen only in between.
        QTest::mousePress(window.get(), Qt::LeftButton, {}, point);
        QQuickItem* shade = find(c.target, c.shade);
        ASSERT_NE(shade, nullptr);
        // Compares the whole size, so a shade that covers just the text would fail.
        EXPECT_EQ(shade->size(), c.target->size());
        QTest::mouseRelease(window.get(), Qt::LeftButton, {}, point);
        EXPECT_EQ(find(card, c.shade), nullptr);
    }
    EXPECT_EQ(orders.toggles, QStringList({"o1/a"})) << "the row's tap toggles, the pill's does not";
    // The dialog is kept in a property of some ancestor, so the search walks up to the first item
    // that has it. isValid() is true for a declared property even when it holds null, so the
    // ancestor is also found while no dialog is open.
    QQuickItem* list = row->parentItem();
    while (list && !list->property("_dialog").isValid()) list = list->parentItem();
    ASSERT_NE(list, nullptr);
    QObject* dialog = list->property("_dialog").value<QObject*>();
    ASSERT_NE(dialog, nullptr) << "the pill's tap opens the quantity dialog";
    // Closed before the next step, which sends mouse events to the card again and expects no
    // dialog at its end.
    QMetaObject::invokeMethod(dialog, "close");
    // The dialog lets go of the list once its closing has run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->property("_dialog").value<QObject*>() == nullptr; }));

    // A press that starts on the pill and ends on the row is no tap of either.
    const QPoint onPill = pill->mapToScene(QPointF(pill->width() / 2, pill->height() / 2)).toPoint();
    const QPoint onRow = row->mapToScene(QPointF(row->width() - 10, row->height() / 2)).toPoint();
    QTest::mousePress(window.get(), Qt::LeftButton, {}, onPill);
    // The move happens with the button held, so the pointer leaves the pill before the release.
    QTest::mouseMove(window.get(), onRow);
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, onRow);
    // The one toggle is that of the row's tap in the loop above.
    EXPECT_EQ(orders.toggles.size(), 1);
    EXPECT_EQ(list->property("_dialog").value<QObject*>(), nullptr);
}

// Follows the dialog from the tap to the recorded answer, and then checks that removing the card
// removes an open dialog with it.
TEST_F(OrderCardQmlTest, PillOpensTheQuantityDialogWhoseAnswerCountsOnlyWhileTheCardIsShown) {
    registerBoardDialogQmlTypes();
    // Quantity and remaining quantity differ, so that the dialog's start value, 3, cannot be
    // mistaken for its maximum, 4.
    const Order o = order({item("a", "Burger", [](auto& f) {
                               f.quantity = 4;
                               f.remainingQuantity = 3;
                           }),
                           item("v", "Fries", [](auto& f) { f.isVoided = true; })});
    const auto segments = segmentsOf(o, KDSSettings::defaults());
    // Taps the pill in the named row and returns the dialog held by the nearest ancestor with a
    // "_dialog" property. Null means there is no such row or that no dialog is open.
    auto openDialogOn = [&](QQuickItem* card, const char* itemName) -> QObject* {
        QQuickItem* row = find(card, itemName);
        if (!row) return nullptr;
        click(find(row, "item-qty-pill"));
        QQuickItem* list = row->parentItem();
        while (list && !list->property("_dialog").isValid()) list = list->parentItem();
        return list ? list->property("_dialog").value<QObject*>() : nullptr;
    };

    QQuickItem* card = show(buildOrderCard(o, *segments[0], context()), true);
    ASSERT_NE(card, nullptr);
    // Tried before any dialog has been opened; afterwards a non-null result could stem from an
    // earlier tap.
    EXPECT_EQ(openDialogOn(card, "order-item-v"), nullptr) << "a voided row's pill takes no tap";
    QObject* dialog = openDialogOn(card, "order-item-a");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property("initialQuantity").toInt(), 3);
    EXPECT_EQ(dialog->property("maxQuantity").toInt(), 4);
    // Emits the dialog's signal by name, in place of a user choosing 2. The argument type has to
    // match the declared one.
    QMetaObject::invokeMethod(dialog, "quantityChosen", Q_ARG(int, 2));
    EXPECT_EQ(orders.overrides, QStringList({"o1/a=2"}));

    // A card that is gone takes its dialog along: no answer can arrive.
    QMetaObject::invokeMethod(dialog, "close");
    // Closing finishes in the event loop. Without this the second tap could meet the first dialog.
    test::drainEvents();
    // A QPointer turns null when its object is deleted, which makes the deletion below observable
    // without touching freed memory.
    QPointer<QObject> second = openDialogOn(card, "order-item-a");
    ASSERT_FALSE(second.isNull());
    cards.clear();
    test::drainEvents();
    EXPECT_TRUE(second.isNull());
    // Still the one answer from the first dialog.
    EXPECT_EQ(orders.overrides.size(), 1);
}

// One order covers grouping, search match, takeout and update flash, with a row for each and one
// row that has none of them.
TEST_F(OrderCardQmlTest, RowsShowTheirHighlightsLabelsAndGroups) {
    // The two members of combo X are separated by item b, so grouping cannot rest on neighbouring
    // positions.
    const Order o = order(
        {item("a", "Burger", [](auto& f) { f.comboParentId = "X"; }),
         item("b", "Large Fries"),
         item("c", "Cola", [](auto& f) { f.comboParentId = "X"; }),
         item("t", "Soup", [](auto& f) { f.isTakeout = true; }),
         item("u", "Salad")});
    auto ctx = context();
    // Blanks around the query and the capitals are there to show that "Large Fries" is matched
    // regardless of both.
    ctx.searchQuery = " FRIES ";
    // Item b flashes and matches the search at once, which is how the test sees that the match
    // wins. Item u only flashes.
    ctx.isItemUpdateFlashing = [](const std::string&, const std::string& itemId) { return itemId == "u" || itemId == "b"; };
    const auto segments = segmentsOf(o, KDSSettings::defaults());
    QQuickItem* card = show(buildOrderCard(o, *segments[0], ctx), true);
    ASSERT_NE(card, nullptr);

    QQuickItem* combo = find(card, "combo-group-X");
    ASSERT_NE(combo, nullptr);
    EXPECT_NE(find(combo, "combo-group-header-X"), nullptr);
    EXPECT_NE(find(combo, "order-item-a"), nullptr);
    EXPECT_NE(find(combo, "order-item-c"), nullptr) << "a later member joins its combo";
    // Item b stands between the members in the order but must not be drawn into their group.
    EXPECT_EQ(find(combo, "order-item-b"), nullptr);
    // Neither member names the combo, so the header falls back to a general word.
    EXPECT_EQ(find(combo, "combo-group-header-X")->property("text").toString(), "Combo");

    struct Layers {
        const char* itemId;
        bool match, takeout, flash;
    };
    for (const Layers& l : {Layers{"b", true, false, false}, Layers{"t", false, true, false},
                            Layers{"u", false, false, true}, Layers{"a", false, false, false}}) {
        SCOPED_TRACE(l.itemId);
        const QString id = QString::fromLatin1(l.itemId);
        // Comparing presence with the flag checks both directions: a layer that should be there
        // and one that should not.
        EXPECT_EQ(find(card, "order-item-highlight-" + id) != nullptr, l.match);
        EXPECT_EQ(find(card, "order-item-takeout-highlight-" + id) != nullptr, l.takeout);
        EXPECT_EQ(find(card, "order-item-update-flash-" + id) != nullptr, l.flash) << "a matched row shows no flash";
    }
    QQuickItem* takeoutRow = find(card, "order-item-t");
    ASSERT_NE(takeoutRow, nullptr);
    EXPECT_NE(find(takeoutRow, "item-takeout-label"), nullptr);
    EXPECT_EQ(find(find(card, "order-item-u"), "item-takeout-label"), nullptr);
}

// The label is recomputed from the card's properties, so setting nowMs stands in for the passing
// of time and no waiting is needed.
TEST_F(OrderCardQmlTest, TimerRunsWithTheBoardClockUntilTheOrderHasAnEnd) {
    const Order o = order({item("a", "Burger")});
    const auto segments = segmentsOf(o, KDSSettings::defaults());
    QQuickItem* card = show(buildOrderCard(o, *segments[0], context()), true);
    ASSERT_NE(card, nullptr);
    QQuickItem* chip = find(card, "order-type-bar-timer");
    ASSERT_NE(chip, nullptr);
    // The label has no name to search for and is taken as the chip's first child. value(0) gives
    // null for a chip without children.
    QQuickItem* label = chip->childItems().value(0);
    ASSERT_NE(label, nullptr);
    // Taken from the map the presenter made, so the times below are offsets from the start the
    // card really uses.
    const double start = card->property("card").toMap().value("timerStartMs").toDouble();
    // 7 minutes and 42 seconds are 462 seconds, or 462,000 ms, shown as "07:42".
    card->setProperty("nowMs", start + (7 * 60 + 42) * 1000.0);
    EXPECT_EQ(label->property("text").toString(), "07:42");
    // 3605 seconds are one hour and five seconds. From an hour on, the label shows hours and
    // minutes, so the five seconds vanish.
    card->setProperty("nowMs", start + 3605 * 1000.0);
    EXPECT_EQ(label->property("text").toString(), "01:00h");

    // toMap() returns a copy. The end has to be inserted into it and the whole map set again, as
    // changing the copy alone does not reach the card.
    QVariantMap ended = card->property("card").toMap();
    // nowMs is still 3605 seconds after the start at this point, so "00:59" shows that the end
    // replaces the clock.
    ended.insert("timerEndMs", start + 59'000.0);
    card->setProperty("card", ended);
    EXPECT_EQ(label->property("text").toString(), "00:59");
    card->setProperty("nowMs", start + 9'999'000.0);
    EXPECT_EQ(label->property("text").toString(), "00:59") << "an ended timer stands still";
}

// Focus takes precedence over a flash, a flash over nothing. The off phase of a flash changes the
// colour but not the width, so the content does not jump with the blink.
TEST_F(OrderCardQmlTest, FocusAndFlashSetTheBorder) {
    const Order o = order({item("a", "Burger")});
    const auto segments = segmentsOf(o, KDSSettings::defaults());
    const QVariantMap map = buildOrderCard(o, *segments[0], context());
    struct Case {
        const char* name;
        bool focused;
        const char* flash;
        bool blink;
        double border;
        QRgb edge; // the pixel just inside the card's left edge, halfway down
    };
    // The first case is focused and flashing at once and must look focused. The third has a 3
    // pixel border that is transparent, which is why its edge reads as white.
    const std::vector<Case> cases = {
        {"focused", true, "decrease", true, 5, qRgb(0x8E, 0xD9, 0x75)},
        {"flash on", false, "decrease", true, 3, qRgb(0xEF, 0x53, 0x50)},
        {"flash off keeps its width", false, "increase", false, 3, qRgb(0xFF, 0xFF, 0xFF)},
        {"plain", false, "", false, 0, qRgb(0xFF, 0xFF, 0xFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QQuickItem* card = show(map, c.focused, {{"flashKind", c.flash}, {"blinkPhase", c.blink}});
        ASSERT_NE(card, nullptr);
        EXPECT_DOUBLE_EQ(card->property("shownBorderWidth").toDouble(), c.border);
        QQuickItem* clip = find(card, "order-cancel-clip-o1");
        ASSERT_NE(clip, nullptr);
        // The clipped content gives up the border on both sides: 250 wide with 5, 254 with 3, and
        // the full 260 without a border.
        EXPECT_DOUBLE_EQ(clip->width(), 260 - 2 * c.border);
        // The probe lies one pixel in from the left and 20 above the bottom, within a border of 3
        // or 5 pixels.
        const QPointF at = card->mapToScene(QPointF(1, card->height() - 20));
        EXPECT_EQ(lastShot.pixel(at.toPoint()), c.edge);
    }
}

TEST_F(OrderCardQmlTest, TheBlinkStepsBetweenItsPhasesWithoutAnimating) {
    const Order o = order({item("a", "Burger")});
    const auto segments = segmentsOf(o, KDSSettings::defaults());
    const QVariantMap map = buildOrderCard(o, *segments[0], context());
    // Starts in the off phase, so the first step of the loop is a real change.
    QQuickItem* card = show(map, false, {{"flashKind", "decrease"}, {"blinkPhase", false}});
    ASSERT_NE(card, nullptr);
    // A running fade would keep the window drawing frames for most of the blink.
    for (bool phase : {true, false, true}) {
        SCOPED_TRACE(phase);
        card->setProperty("blinkPhase", phase);
        // Read straight after the change, with no event loop turn in between. An animated colour
        // would still be at or near its old value here.
        EXPECT_EQ(card->property("shownBorderColor").value<QColor>(),
                  phase ? QColor(0xEF, 0x53, 0x50) : QColor(Qt::transparent));
    }
}

// Every CardText of the drawn card, by the visual tree.
void collectTexts(QQuickItem* root, std::vector<CardTextItem*>& texts) {
    // Appends in drawing-tree order, parents before their children, and leaves earlier entries in
    // the vector alone.
    for (QQuickItem* child : root->childItems()) {
        if (auto* text = qobject_cast<CardTextItem*>(child)) texts.push_back(text);
        collectTexts(child, texts);
    }
}

// The text item's own lines, laid out as it lays them out.
CardTextLines linesOf(const CardTextItem& text) {
    // Repeats the item's layout from its own properties. A property that affects layout but is
    // left out here would give other lines than the drawn ones.
    return layoutTextLines(text.text(),
                           CardTextStyle{.pixelSize = text.pixelSize(), .weight = text.weight(),
                                         .letterSpacing = text.letterSpacing(), .lineHeight = text.lineHeight(),
                                         .families = text.families(), .unboundedHeight = text.unboundedHeight()},
                           text.layoutWidth());
}

// Returns the first text that contains the part, or null. It searches the full text of the item,
// so a part cut off in the drawing is still found.
const CardTextItem* textHolding(QQuickItem* card, const QString& part) {
    std::vector<CardTextItem*> texts;
    collectTexts(card, texts);
    const auto holder =
        std::find_if(texts.begin(), texts.end(), [&](CardTextItem* t) { return t->text().contains(part); });
    return holder == texts.end() ? nullptr : *holder;
}

// The largest texts an order may hold must not make layout unbounded: the card lays out a limited
// piece, ends it with an ellipsis, and still has the planned height.
TEST_F(OrderCardQmlTest, LongestWordTheLimitsAllowIsMeasuredAndDrawnAsFarAsACardShows) {
    // One word of letters only (no line-break opportunity) filling the order's text limit.
    auto wordOf = [](std::size_t bytes) {
        std::string word;
        while (word.size() < bytes) word += "abcdefghijklmnopqrstuvwxyz";
        // The loop may overshoot by up to 25 letters; this cuts back to the exact size.
        word.resize(bytes);
        // The first eight letters are replaced by the eight of "Unbroken", so the length stays and
        // the word begins with "Unbrokenijklmnop", the probe used below. It needs at least 8
        // bytes.
        return "Unbroken" + word.substr(8);
    };
    const KDSSettings plain = KDSSettings::defaults();
    const KDSSettings block = settingsWith([](KDSSettings::Fields& f) { f.showAllItemNotesBlock = true; });
    const std::string burger = "Burger";
    // The item name counts towards the limit too, so its 6 bytes are taken off and the two
    // together fill it exactly.
    const std::string word = wordOf(kMaxOrderTextBytes - burger.size());
    struct Case {
        const char* name;
        Order order;
        KDSSettings settings;
    };
    const std::vector<Case> cases = {
        {"order note, shown on the item", order({item("a", burger)}, [&](auto& f) { f.notes = word; }), plain},
        {"order note, shown in its block", order({item("a", burger)}, [&](auto& f) { f.notes = word; }), block},
        {"item name", order({item("a", wordOf(kMaxOrderTextBytes))}), plain},
        {"modifier", order({item("a", burger, [&](auto& f) { f.modifiers = {Modifier("m", word)}; })}), plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes sure the case is an order the limits accept; otherwise it would test something
        // that cannot occur.
        ASSERT_EQ(orderLimitProblem(c.order), std::nullopt);
        const auto segments = segmentsOf(c.order, c.settings);
        ASSERT_EQ(segments.size(), 1u);
        QQuickItem* card = show(buildOrderCard(c.order, *segments[0], context(c.settings)), true);
        ASSERT_NE(card, nullptr);
        EXPECT_NEAR(card->height(), segments[0]->height, 0.5);

        // The word wraps from its start, and only what a card can show is laid out.
        const CardTextItem* text = textHolding(card, QStringLiteral("Unbrokenijklmnop"));
        ASSERT_NE(text, nullptr);
        const CardTextLines lines = linesOf(*text);
        // The factor of two leaves room for the zero-width spaces that the layout adds between
        // characters as places to break.
        EXPECT_LE(lines.layout->text().size(), 2 * kMaxCardTextLength);
        EXPECT_LE(lines.extent.height, kMaxCardTextHeight);
        // A modifier line holds the 3 above it.
        EXPECT_NEAR(text->implicitHeight() - text->topPadding(), lines.extent.height, 1e-6);
        EXPECT_EQ(text->lineCount(), static_cast<int>(lines.placed.size()));
        // Guards against a text that was cut too early: more than fifty lines must remain.
        EXPECT_GT(lines.placed.size(), 50u);
        ASSERT_NE(lines.elided, nullptr);
        // U+2026 is the ellipsis that marks the cut.
        EXPECT_TRUE(lines.elided->text().endsWith(QChar(0x2026)));
        // A prefix such as "* " may stand alone on the first line, the word's start then opens the second.
        EXPECT_EQ(lines.layout->lineAt(lines.placed[0].lineIndex).textStart(), 0);
        const QTextLine second = lines.layout->lineAt(lines.placed[1].lineIndex);
        // Takes all text up to the end of the second line and drops the zero-width spaces. What is
        // left must be the exact beginning of the item's text, so no character was lost or swapped
        // by the added breaks.
        QString shown = lines.layout->text().left(second.textStart() + second.textLength());
        shown.remove(QChar(0x200B));
        EXPECT_TRUE(text->text().startsWith(shown));
        EXPECT_TRUE(shown.contains(QStringLiteral("Unbrokenijklmnop")));
    }
}

// Draws the same note with and without blanks after its separators, in the three places a note can
// appear, and expects both to need the same height.
TEST_F(OrderCardQmlTest, ANoteOfEntriesWithoutBlanksShowsWholeAsTallAsWithBlanks) {
    // About 290 characters, commas without blanks: no break opportunity in it.
    const std::string note =
        "ALLERGY:peanut,treenut,sesame,soy,shellfish,fish,egg,milk,wheat,gluten,mustard,celery,lupin,sulphites,"
        "mollusc,buckwheat,corn,coconut,kiwi,banana,avocado,chickpea,lentil,pea,pinenut,poppyseed,sunflower,"
        "pumpkinseed,garlic,onion,cinnamon,nutmeg,vanilla,cocoa,strawberry,NOCROSSCONTACT";
    ASSERT_GT(note.size(), 280u);
    std::string withBlanks;
    // Puts a blank after each comma and colon: "egg,milk" becomes "egg, milk".
    for (char c : note) {
        withBlanks += c;
        if (c == ',' || c == ':') withBlanks += ' ';
    }
    const KDSSettings plain = KDSSettings::defaults();
    const KDSSettings block = settingsWith([](KDSSettings::Fields& f) { f.showAllItemNotesBlock = true; });
    // The order is a function of the note, so that both variants are built in the same way.
    struct Case {
        const char* name;
        std::function<Order(const std::string&)> order;
        KDSSettings settings;
    };
    const std::vector<Case> cases = {
        {"item note",
         [&](const std::string& n) { return order({item("a", "Burger", [&](auto& f) { f.notes = {Modifier("n", n)}; })}); },
         plain},
        {"order note in its block", [&](const std::string& n) { return order({item("a", "Burger")}, [&](auto& f) { f.notes = n; }); },
         block},
        {"modifier",
         [&](const std::string& n) {
             return order({item("a", "Burger", [&](auto& f) { f.modifiers = {Modifier("m", n)}; })});
         },
         plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double heights[2] = {0, 0};
        // Round 0 takes the note as written, round 1 the one with blanks.
        for (int blanks = 0; blanks < 2; ++blanks) {
            const Order o = c.order(blanks ? withBlanks : note);
            const auto segments = segmentsOf(o, c.settings);
            ASSERT_EQ(segments.size(), 1u);
            QQuickItem* card = show(buildOrderCard(o, *segments[0], context(c.settings)), true);
            ASSERT_NE(card, nullptr);
            // The plan's height is the drawn one.
            EXPECT_NEAR(card->height(), segments[0]->height, 0.5);
            heights[blanks] = segments[0]->height;
            // The note shows whole: every character on a line, no "…".
            const CardTextItem* text = textHolding(card, QStringLiteral("ALLERGY:"));
            ASSERT_NE(text, nullptr);
            EXPECT_TRUE(text->text().endsWith(QStringLiteral("NOCROSSCONTACT")));
            const CardTextLines lines = linesOf(*text);
            EXPECT_EQ(lines.elided, nullptr);
            // The last placed line must end where the laid-out text ends; an earlier end would
            // mean characters that are not drawn.
            const QTextLine last = lines.layout->lineAt(lines.placed.back().lineIndex);
            EXPECT_EQ(last.textStart() + last.textLength(), lines.layout->text().size());
            // Many lines are expected, so the equal heights below do not come from a note that
            // hardly wraps.
            EXPECT_GT(lines.placed.size(), 8u);
        }
        // Missing blanks must not cost the card extra lines, nor save any.
        EXPECT_DOUBLE_EQ(heights[0], heights[1]);
    }
}

} // namespace
} // namespace kds

#include "order_card_qml_test.moc"
