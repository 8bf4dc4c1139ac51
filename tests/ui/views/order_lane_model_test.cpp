// One lane of the board over the real orders state, engine and store, with
// the Qt text measuring and the fake clock: incremental rows, the split
// filter, focus and auto-scroll requests, the blink and the live order.
#include "ui/views/order_lane_model.h"

#include <QAbstractItemModelTester>
#include <QGuiApplication>
#include <QSignalSpy>

#include "data/datasources/local/settings_local_data_source.h"
#include "data/repositories/settings_repository.h"
#include "providers/orders_provider.h"
#include "providers/settings_provider.h"
#include "services/orders/order_engine_test_fixture.h"
#include "ui/themes/app_fonts.h"
#include "ui/widgets/summary_bar/summary_bar_model.h"
#include "core/async/intake_activity.h"
#include "support/manual_frame_pacer.h"

namespace kds::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// The Qt measurer, counting its calls: a pass that measures nothing leaves the count alone.
class CountingMeasurer final : public CardTextMeasurer {
public:
    TextExtent measure(const std::string& text, const CardTextStyle& style, double maxWidth,
                       std::optional<int> maxLines, bool ellipsis) const override {
        ++calls;
        return _inner.measure(text, style, maxWidth, maxLines, ellipsis);
    }
    double textScale() const override { return _inner.textScale(); }
    std::string textDirection() const override { return _inner.textDirection(); }

    mutable int calls = 0;

private:
    QtCardTextMeasurer _inner;
};

Order typed(std::string id, OrderType type, std::vector<OrderItem> items, KdsDateTime createdAt) {
    return ticket(std::move(id), std::move(items), createdAt).copyWith([&](Order::Fields& f) { f.type = type; });
}

class OrderLaneModelTest : public OrderEngineTest {
protected:
    void SetUp() override {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
            GTEST_SKIP() << "needs QT_QPA_PLATFORM=offscreen";
        }
        registerApplicationFonts();
        OrderEngineTest::SetUp();
        settingsSource = std::make_unique<SettingsLocalDataSource>(*db);
        settingsRepository = std::make_unique<SettingsRepositoryImpl>(*settingsSource);
        settingsProvider = std::make_unique<SettingsProvider>(
            *settingsRepository, [] { return false; }, pos->connectionStream(), pos->updateBootstrapStream());
        provider = std::make_unique<OrdersProvider>(*engine, clock, scheduler);
        measurer = std::make_shared<CountingMeasurer>();
    }
    void TearDown() override {
        if (!provider) return;
        lane.reset();
        provider.reset();
        settingsProvider.reset();
        drainEvents();
        OrderEngineTest::TearDown();
    }

    // A lane as QML makes it: inputs first, then the first pass.
    std::unique_ptr<OrderLaneModel> makeLane(const QString& filter = "all", const QString& arrangement = "",
                                             double width = 1400, double height = 900) {
        auto model = std::make_unique<OrderLaneModel>();
        model->classBegin();
        model->setTimeSource(clock, scheduler);
        model->setTextMeasurer(measurer);
        model->setOrdersProvider(provider.get());
        model->setSettingsProvider(settingsProvider.get());
        model->setLaneFilter(filter);
        model->setTileArrangement(arrangement);
        model->setAreaWidth(width);
        model->setAreaHeight(height);
        model->componentComplete();
        return model;
    }

    // The engine and the orders state on the same record as the settings state.
    void start() {
        provider->setSettings(settingsProvider->settings());
        startEngine(settingsProvider->settings());
        drainEvents();
    }
    void add(const Order& order) {
        intake(order);
        drainEvents();
    }
    void advance(milliseconds by) {
        scheduler.advance(by);
        drainEvents();
    }

    static QVariant value(const OrderLaneModel& model, int row, OrderLaneModel::Role role) {
        return model.data(model.index(row), role);
    }
    static std::vector<std::string> keys(const OrderLaneModel& model) {
        std::vector<std::string> out;
        for (int row = 0; row < model.rowCount(); ++row) {
            out.push_back(value(model, row, OrderLaneModel::SegmentKeyRole).toString().toStdString());
        }
        return out;
    }
    static QVariantMap card(const OrderLaneModel& model, int row) {
        return value(model, row, OrderLaneModel::CardRole).toMap();
    }
    // Five single-part orders a minute apart; only the third holds fries.
    void storeFiveOrders() {
        for (int i = 0; i < 5; ++i) {
            const std::string id = "o" + std::to_string(i + 1);
            storeActive(ticket(id, {item(id + "-i", i == 2 ? "Fries" : "Burger", 1)}, kStart.add(minutes(i - 5))));
        }
    }

    std::unique_ptr<SettingsLocalDataSource> settingsSource;
    std::unique_ptr<SettingsRepositoryImpl> settingsRepository;
    std::unique_ptr<SettingsProvider> settingsProvider;
    std::unique_ptr<OrdersProvider> provider;
    std::shared_ptr<CountingMeasurer> measurer;
    std::unique_ptr<OrderLaneModel> lane;
};

TEST_F(OrderLaneModelTest, NewTicketInsertsItsRowAndLeavesTheOtherRowsAlone) {
    storeActive(ticket("o1", {item("a", "Burger", 1)}, kStart.add(minutes(-2))));
    storeActive(ticket("o2", {item("b", "Fries", 2)}, kStart.add(minutes(-1))));
    start();
    lane = makeLane();
    QAbstractItemModelTester tester(lane.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(keys(*lane), (std::vector<std::string>{"o1#0", "o2#0"}));
    EXPECT_EQ(value(*lane, 1, OrderLaneModel::ColumnRole).toInt(), 1);
    EXPECT_EQ(value(*lane, 1, OrderLaneModel::TileXRole).toDouble(), 272);
    EXPECT_EQ(value(*lane, 0, OrderLaneModel::FixedHeightRole).toDouble(), -1);
    EXPECT_EQ(lane->maxHeight(), 884);
    const QVariantMap firstCard = card(*lane, 0);
    EXPECT_EQ(firstCard.value("orderId").toString(), "o1");

    QSignalSpy inserted(lane.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(lane.get(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(lane.get(), &QAbstractItemModel::rowsMoved);
    QSignalSpy reset(lane.get(), &QAbstractItemModel::modelReset);
    QSignalSpy dataChanged(lane.get(), &QAbstractItemModel::dataChanged);
    const int callsBefore = measurer->calls;

    add(ticket("o3", {item("c", "Cola", 1)}));
    EXPECT_EQ(keys(*lane), (std::vector<std::string>{"o1#0", "o2#0", "o3#0"}));
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(removed.count() + moved.count() + reset.count(), 0);
    // Only the new card changes afterwards (its flash lights up).
    for (const auto& call : dataChanged) EXPECT_EQ(call.at(0).toModelIndex().row(), 2);
    EXPECT_EQ(card(*lane, 0), firstCard);
    EXPECT_GT(measurer->calls, callsBefore);

    // Only the new order was measured: measuring o1 and o2 again would cost
    // as much as the whole first pass did.
    const int measuredNewOrder = measurer->calls - callsBefore;
    auto fresh = makeLane();
    EXPECT_GT(measurer->calls - callsBefore - measuredNewOrder, measuredNewOrder);

    // Bumped: its row goes, nothing else moves.
    inserted.clear();
    dataChanged.clear();
    runTask(provider->bumpOrder("o1"));
    drainEvents();
    EXPECT_EQ(keys(*lane), (std::vector<std::string>{"o2#0", "o3#0"}));
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(inserted.count() + reset.count(), 0);
    EXPECT_EQ(value(*lane, 0, OrderLaneModel::ColumnRole).toInt(), 0);
    EXPECT_EQ(value(*lane, 1, OrderLaneModel::ColumnRole).toInt(), 1);
    // The cards after it move one column back, told in one signal.
    int toldColumns = 0;
    for (const auto& call : dataChanged) {
        if (!call.at(2).value<QList<int>>().contains(OrderLaneModel::ColumnRole)) continue;
        ++toldColumns;
        EXPECT_EQ(call.at(0).toModelIndex().row(), 0);
        EXPECT_EQ(call.at(1).toModelIndex().row(), 1);
    }
    EXPECT_EQ(toldColumns, 1);
}

TEST_F(OrderLaneModelTest, SplitLanesTakeDineInOrTheRest) {
    storeActive(typed("d1", OrderType::dineIn, {item("a", "Soup", 1)}, kStart.add(minutes(-4))));
    storeActive(typed("p1", OrderType::pickup, {item("b", "Soup", 1)}, kStart.add(minutes(-3))));
    storeActive(typed("v1", OrderType::delivery, {item("c", "Soup", 1)}, kStart.add(minutes(-2))));
    storeActive(typed("d2", OrderType::dineIn, {item("d", "Soup", 1)}, kStart.add(minutes(-1))));
    start();

    struct Case {
        QString filter;
        std::vector<std::string> keys;
    };
    for (const Case& c : {Case{"all", {"d1#0", "p1#0", "v1#0", "d2#0"}}, Case{"dineIn", {"d1#0", "d2#0"}},
                          Case{"other", {"p1#0", "v1#0"}}}) {
        auto model = makeLane(c.filter);
        EXPECT_EQ(keys(*model), c.keys) << c.filter.toStdString();
        EXPECT_FALSE(model->isEmpty());
        EXPECT_EQ(model->count(), static_cast<int>(c.keys.size()));
    }

    // A lane with nothing to show is empty and does not blink while another order flashes.
    runTask(provider->bumpOrder("d1"));
    runTask(provider->bumpOrder("d2"));
    drainEvents();
    auto dineIn = makeLane("dineIn");
    add(typed("p2", OrderType::pickup, {item("e", "Soup", 1)}, kStart));
    EXPECT_TRUE(provider->hasActiveOrderFlashes());
    EXPECT_TRUE(dineIn->isEmpty());
    EXPECT_EQ(dineIn->count(), 0);
    EXPECT_FALSE(dineIn->blinkPhase());
}

TEST_F(OrderLaneModelTest, SearchScrollsToTheMatchOncePerFocus) {
    storeFiveOrders();
    start();
    lane = makeLane();
    QSignalSpy focus(lane.get(), &OrderLaneModel::focusScrollRequested);
    QSignalSpy autoScroll(lane.get(), &OrderLaneModel::autoScrollRequested);

    provider->setSearchQuery("fries");
    ASSERT_EQ(focus.count(), 1);
    EXPECT_EQ(focus.takeFirst().at(0).toDouble(), 544); // 2 x 272
    EXPECT_TRUE(value(*lane, 2, OrderLaneModel::FocusedRole).toBool());
    EXPECT_FALSE(value(*lane, 1, OrderLaneModel::FocusedRole).toBool());

    // The next notification keeps the same focus: no scroll.
    runTask(provider->startOrder("o1"));
    drainEvents();
    lane->refresh();
    EXPECT_EQ(focus.count(), 0);

    // Cleared and typed again: the highlighted order was none in between.
    provider->setSearchQuery("");
    EXPECT_FALSE(value(*lane, 2, OrderLaneModel::FocusedRole).toBool());
    provider->setSearchQuery("fries");
    ASSERT_EQ(focus.count(), 1);
    EXPECT_EQ(focus.takeFirst().at(0).toDouble(), 544);
    EXPECT_EQ(autoScroll.count(), 0);

    // Tiled, one column: the scroll goes down to the tile's top.
    provider->setSearchQuery("");
    auto tiled = makeLane("all", "fill_gaps", 300);
    QSignalSpy tiledFocus(tiled.get(), &OrderLaneModel::focusScrollRequested);
    provider->setSearchQuery("fries");
    ASSERT_EQ(tiledFocus.count(), 1);
    const double top = value(*tiled, 2, OrderLaneModel::TileYRole).toDouble();
    EXPECT_EQ(top, value(*tiled, 0, OrderLaneModel::SegmentHeightRole).toDouble() +
                       value(*tiled, 1, OrderLaneModel::SegmentHeightRole).toDouble() + 24);
    EXPECT_EQ(tiledFocus.takeFirst().at(0).toDouble(), top);
    EXPECT_EQ(value(*tiled, 2, OrderLaneModel::TileXRole).toDouble(), 0);
    EXPECT_GT(tiled->contentHeight(), top);
}

TEST_F(OrderLaneModelTest, AutoScrollRunsOncePerSequence) {
    runTask(settingsProvider->setAutoScrollOnOrderUpdates(true));
    storeActive(ticket("o1", {item("a", "Burger", 1)}, kStart.add(minutes(-2))));
    storeActive(ticket("o2", {item("b", "Burger", 1)}, kStart.add(minutes(-1))));
    lane = makeLane();
    QSignalSpy autoScroll(lane.get(), &OrderLaneModel::autoScrollRequested);
    start();
    // The restored orders: one request for the newest.
    ASSERT_EQ(autoScroll.count(), 1);
    EXPECT_EQ(autoScroll.takeFirst().at(0).toDouble(), 272);

    add(ticket("o3", {item("c", "Burger", 1)}));
    ASSERT_EQ(autoScroll.count(), 1);
    EXPECT_EQ(autoScroll.takeFirst().at(0).toDouble(), 544);

    // The flash ends, a redraw: the sequence was handled.
    advance(seconds(10));
    lane->refresh();
    EXPECT_EQ(autoScroll.count(), 0);

    // A request for an order a lane does not hold stays pending in that lane.
    auto other = makeLane("other");
    QSignalSpy otherScroll(other.get(), &OrderLaneModel::autoScrollRequested);
    other->refresh();
    EXPECT_EQ(otherScroll.count(), 0);
    add(typed("p1", OrderType::pickup, {item("d", "Burger", 1)}, kStart.add(seconds(11))));
    ASSERT_EQ(otherScroll.count(), 1);
    EXPECT_EQ(otherScroll.takeFirst().at(0).toDouble(), 0);
    ASSERT_EQ(autoScroll.count(), 1);
    EXPECT_EQ(autoScroll.takeFirst().at(0).toDouble(), 3 * 272);
}

TEST_F(OrderLaneModelTest, FlashingCardsBlinkEveryHalfSecondUntilTheFlashesEnd) {
    storeActive(ticket("o1", {item("a", "Burger", 1)}, kStart.add(minutes(-1))));
    start();
    const std::size_t timersBefore = scheduler.activeTimers();
    lane = makeLane();
    EXPECT_FALSE(lane->blinkPhase());
    QSignalSpy phase(lane.get(), &OrderLaneModel::blinkPhaseChanged);

    add(ticket("o2", {item("b", "Fries", 1)}));
    EXPECT_TRUE(lane->blinkPhase());
    EXPECT_EQ(value(*lane, 1, OrderLaneModel::FlashKindRole).toString(), "increase");
    EXPECT_TRUE(value(*lane, 1, OrderLaneModel::IsFlashingRole).toBool());
    EXPECT_EQ(value(*lane, 0, OrderLaneModel::FlashKindRole).toString(), "");
    EXPECT_FALSE(value(*lane, 0, OrderLaneModel::IsFlashingRole).toBool());

    phase.clear();
    advance(milliseconds(499));
    EXPECT_EQ(phase.count(), 0);
    advance(milliseconds(1));
    EXPECT_FALSE(lane->blinkPhase());
    advance(milliseconds(500));
    EXPECT_TRUE(lane->blinkPhase());
    EXPECT_EQ(phase.count(), 2);

    // Focused by a search: the focus border wins, the part does not blink.
    provider->setSearchQuery("fries");
    EXPECT_TRUE(value(*lane, 1, OrderLaneModel::FocusedRole).toBool());
    EXPECT_FALSE(value(*lane, 1, OrderLaneModel::IsFlashingRole).toBool());
    EXPECT_EQ(value(*lane, 1, OrderLaneModel::FlashKindRole).toString(), "increase");
    provider->setSearchQuery("");

    // A line's update highlight reaches the card of the same live order.
    auto firstItem = [&] {
        return card(*lane, 1).value("groups").toList().at(0).toMap().value("items").toList().at(0).toMap();
    };
    EXPECT_FALSE(firstItem().value("isUpdateFlashing").toBool());
    engine->itemUpdateStream().add(KdsItemUpdateEvent{"o2", {"b"}});
    drainEvents();
    EXPECT_TRUE(firstItem().value("isUpdateFlashing").toBool());

    // Ten seconds after the flash began it ends; the blink stops with the phase off.
    advance(milliseconds(9000));
    EXPECT_FALSE(provider->hasActiveOrderFlashes());
    EXPECT_FALSE(lane->blinkPhase());
    EXPECT_FALSE(value(*lane, 1, OrderLaneModel::IsFlashingRole).toBool());
    EXPECT_EQ(value(*lane, 1, OrderLaneModel::FlashKindRole).toString(), "");
    phase.clear();
    advance(seconds(2));
    EXPECT_EQ(phase.count(), 0);

    // The lane's timers go with it.
    add(ticket("o3", {item("c", "Cola", 1)}, kStart.add(seconds(20))));
    EXPECT_TRUE(lane->blinkPhase());
    lane.reset();
    drainEvents();
    advance(seconds(11));
    EXPECT_EQ(scheduler.activeTimers(), timersBefore);
}

// Every lane and the summary bar follow one blink: a lane whose flash
// begins while another lane blinks joins in the other's phase, and a flip
// reaches all of them in the same turn.
TEST_F(OrderLaneModelTest, LanesAndTheSummaryBarBlinkInOnePhase) {
    storeActive(typed("d0", OrderType::dineIn, {item("a", "Burger", 1)}, kStart.add(minutes(-3))));
    storeActive(typed("p0", OrderType::pickup, {item("b", "Cola", 1)}, kStart.add(minutes(-2))));
    start();
    auto dineIn = makeLane("dineIn");
    auto other = makeLane("other");
    SummaryBarModel bar;
    bar.classBegin();
    bar.setScheduler(scheduler);
    bar.setOrdersProvider(provider.get());
    bar.componentComplete();
    auto inStep = [&] {
        return dineIn->blinkPhase() == bar.blinkOn() && other->blinkPhase() == bar.blinkOn();
    };

    add(typed("d1", OrderType::dineIn, {item("c", "Fries", 1)}, kStart));
    EXPECT_TRUE(dineIn->blinkPhase());
    EXPECT_TRUE(bar.blinkOn());
    EXPECT_TRUE(inStep());
    advance(milliseconds(250));
    // A quarter into the lit half the other lane's flash begins: it joins lit
    // and flips with the rest, not 500 ms after its own start.
    add(typed("p1", OrderType::pickup, {item("d", "Fries", 1)}, kStart.add(milliseconds(250))));
    EXPECT_TRUE(other->blinkPhase());
    EXPECT_TRUE(inStep());
    advance(milliseconds(250));
    EXPECT_FALSE(bar.blinkOn()) << "500 ms after the blink began";
    EXPECT_TRUE(inStep());
    for (int step = 0; step < 12; ++step) {
        advance(milliseconds(125));
        EXPECT_TRUE(inStep()) << "at step " << step;
    }
}

// While messages come in, a board update that brings many new orders at once
// reaches a lane in slices on later turns of the event loop, so the sockets
// are served in between; without intake the lane takes them all at once.
TEST_F(OrderLaneModelTest, ManyNewOrdersDuringIntakeArriveInSlices) {
    ManualFramePacer frames;
    IntakeActivity intakeActivity(clock);
    storeActive(ticket("o0", {item("a", "Burger", 1)}, kStart.add(minutes(-5))));
    start();
    lane = makeLane();
    ASSERT_EQ(lane->count(), 1);
    provider->setFramePacer(&frames);
    provider->setIntakeActivity(&intakeActivity);

    const int fresh = static_cast<int>(OrderLaneModel::kOrderChangesPerSlice) + 4;
    for (int i = 1; i <= fresh; ++i) {
        add(ticket("n" + std::to_string(i), {item("n" + std::to_string(i) + "-a", "Fries", 1)},
                   kStart.add(seconds(i))));
    }
    // The board's update is held while intake goes on, then given at its bound.
    for (int waited = 0; lane->count() == 1 && waited < 400; waited += 4) {
        intakeActivity.note();
        frames.frame();
        scheduler.advance(milliseconds(4));
    }
    EXPECT_EQ(lane->count(), 1 + static_cast<int>(OrderLaneModel::kOrderChangesPerSlice));
    EXPECT_EQ(keys(*lane).front(), "o0#0");
    drainEvents();
    EXPECT_EQ(lane->count(), 1 + fresh) << "the rest follow on later turns";
    EXPECT_EQ(keys(*lane).back(), "n" + std::to_string(fresh) + "#0");

    provider->setFramePacer(nullptr);
    provider->setIntakeActivity(nullptr);
}

// The same for many changed orders: past one slice a card stays as it was
// shown until a later turn, and then every card shows its order's change.
TEST_F(OrderLaneModelTest, ManyChangedOrdersDuringIntakeArriveInSlices) {
    const int changed = static_cast<int>(OrderLaneModel::kOrderChangesPerSlice) + 4;
    for (int i = 0; i < changed; ++i) {
        const std::string id = "o" + std::to_string(i);
        storeActive(ticket(id, {item(id + "-a", "Burger", 1), item(id + "-b", "Fries", 1)},
                           kStart.add(minutes(i - 30))));
    }
    start();
    ManualFramePacer frames;
    IntakeActivity intakeActivity(clock);
    lane = makeLane();
    ASSERT_EQ(lane->count(), changed);
    std::vector<QVariantMap> before;
    for (int row = 0; row < changed; ++row) before.push_back(card(*lane, row));
    provider->setFramePacer(&frames);
    provider->setIntakeActivity(&intakeActivity);
    auto cardsChanged = [&] {
        int count = 0;
        for (int row = 0; row < changed; ++row) count += card(*lane, row) != before[static_cast<std::size_t>(row)];
        return count;
    };

    for (int i = 0; i < changed; ++i) {
        const std::string id = "o" + std::to_string(i);
        runTask(provider->toggleItemCompletion(id, id + "-a"));
    }
    drainEvents();
    // Held while intake goes on, then given at the hold's bound.
    for (int waited = 0; cardsChanged() == 0 && waited < 400; waited += 4) {
        intakeActivity.note();
        frames.frame();
        scheduler.advance(milliseconds(4));
    }
    EXPECT_EQ(cardsChanged(), static_cast<int>(OrderLaneModel::kOrderChangesPerSlice));
    drainEvents();
    EXPECT_EQ(cardsChanged(), changed) << "the rest follow on later turns";
    EXPECT_EQ(lane->count(), changed);

    provider->setFramePacer(nullptr);
    provider->setIntakeActivity(nullptr);
}

// The same for many orders leaving the lane at once (the full board's cap
// takes the oldest, the first cards on screen): past one slice an order gone
// keeps its card where it was until a later turn, so one turn never brings a
// screen of new cards in; then the lane shows exactly what is left.
TEST_F(OrderLaneModelTest, ManyOrdersLeavingDuringIntakeLeaveInSlices) {
    const int gone = static_cast<int>(OrderLaneModel::kOrderChangesPerSlice) + 4;
    for (int i = 0; i < gone; ++i) {
        const std::string id = "o" + std::to_string(i);
        storeActive(ticket(id, {item(id + "-a", "Burger", 1)}, kStart.add(minutes(i - 30))));
    }
    storeActive(ticket("keep", {item("keep-a", "Fries", 1)}, kStart.add(minutes(-1))));
    start();
    ManualFramePacer frames;
    IntakeActivity intakeActivity(clock);
    lane = makeLane();
    ASSERT_EQ(lane->count(), gone + 1);
    provider->setFramePacer(&frames);
    provider->setIntakeActivity(&intakeActivity);

    for (int i = 0; i < gone; ++i) runTask(engine->bumpOrder("o" + std::to_string(i)));
    drainEvents();
    // Held while intake goes on, then given at the hold's bound.
    for (int waited = 0; lane->count() == gone + 1 && waited < 400; waited += 4) {
        intakeActivity.note();
        frames.frame();
        scheduler.advance(milliseconds(4));
    }
    const int slice = static_cast<int>(OrderLaneModel::kOrderChangesPerSlice);
    EXPECT_EQ(lane->count(), gone + 1 - slice) << "one slice of the gone orders in one turn";
    std::vector<std::string> expected;
    for (int i = slice; i < gone; ++i) expected.push_back("o" + std::to_string(i) + "#0");
    expected.push_back("keep#0");
    EXPECT_EQ(keys(*lane), expected) << "the gone orders kept stay where they were shown";
    drainEvents();
    EXPECT_EQ(keys(*lane), std::vector<std::string>{"keep#0"}) << "the rest leave on later turns";

    provider->setFramePacer(nullptr);
    provider->setIntakeActivity(nullptr);
}

TEST_F(OrderLaneModelTest, CardsDrawTheLiveOrderWithoutMeasuringAgain) {
    storeActive(ticket("o1", {item("a", "Burger", 1)}));
    storeActive(ticket("o2", {item("b", "Fries", 1)}, kStart.add(minutes(3))));
    start();
    lane = makeLane();
    const int calls = measurer->calls;
    const QVariantMap secondCard = card(*lane, 1);
    EXPECT_EQ(card(*lane, 0).value("headerColor").toString().toUpper(), "#66BB6A");
    QSignalSpy dataChanged(lane.get(), &QAbstractItemModel::dataChanged);

    // Started: a change outside the layout.
    runTask(provider->startOrder("o1"));
    drainEvents();
    EXPECT_EQ(measurer->calls, calls);

    // Ten minutes on the engine turns o1 to warning and publishes its list:
    // the header follows the live order, from the cached segment.
    dataChanged.clear();
    advance(minutes(10));
    EXPECT_EQ(card(*lane, 0).value("headerColor").toString().toUpper(), "#FFA726");
    EXPECT_EQ(card(*lane, 1), secondCard);
    EXPECT_EQ(measurer->calls, calls);
    ASSERT_GE(dataChanged.count(), 1);
    for (const auto& call : dataChanged) {
        EXPECT_EQ(call.at(0).toModelIndex().row(), 0);
        EXPECT_EQ(call.at(2).value<QList<int>>(), QList<int>{OrderLaneModel::CardRole});
    }
}

TEST_F(OrderLaneModelTest, LiveTimedHeaderChangesColourAtItsBoundaryOnItsOwn) {
    runTask(settingsProvider->setKeepCompletedTicketsLiveTiming(true));
    // Every item done but not bumped: the header keeps following its age.
    const OrderItem done = item("a", "Burger", 1, 0).copyWith([](OrderItem::Fields& f) {
        f.completedAt = kStart.add(minutes(1));
    });
    storeActive(ticket("o1", {done}));
    start();
    lane = makeLane();
    const std::size_t timers = scheduler.activeTimers();
    EXPECT_EQ(card(*lane, 0).value("headerColor").toString().toUpper(), "#66BB6A");
    QSignalSpy dataChanged(lane.get(), &QAbstractItemModel::dataChanged);

    advance(minutes(10) - milliseconds(1));
    EXPECT_EQ(card(*lane, 0).value("headerColor").toString().toUpper(), "#66BB6A");
    EXPECT_EQ(dataChanged.count(), 0);
    QSignalSpy providerChanged(provider.get(), &OrdersProvider::changed);
    advance(milliseconds(1)); // 12:10, o1's warning boundary
    EXPECT_EQ(card(*lane, 0).value("headerColor").toString().toUpper(), "#FFA726");
    ASSERT_EQ(dataChanged.count(), 1);
    EXPECT_EQ(dataChanged.at(0).at(0).toModelIndex().row(), 0);
    EXPECT_EQ(providerChanged.count(), 0) << "the engine has nothing to publish for a completed order";

    // Then the late boundary, with one timer pending at a time.
    EXPECT_EQ(scheduler.activeTimers(), timers);
    advance(minutes(5));
    EXPECT_EQ(card(*lane, 0).value("headerColor").toString().toUpper(), "#EF5350");
    EXPECT_EQ(scheduler.activeTimers(), timers - 1);
}

} // namespace
} // namespace kds::test
