// The orders state over the real engine and store: what the board's model and
// properties show while orders come and go, the highlights on the fake
// scheduler, the auto-scroll request, search, filter and the actions.
#include "providers/orders_provider.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "data/models/summary_keys.h"
#include "services/orders/order_engine_test_fixture.h"

namespace kds::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// A ticket with one line in the canceled state. It sits on the board like an order, but closing it
// does not put it on the recall list.
Order cancelTicket(std::string id) {
    return ticket(std::move(id), {item("c1", "Fries", 1)}).copyWith([](Order::Fields& f) {
        f.cancelState = CancelState::canceled;
    });
}

// A ticket that came by way of the printer, whose type is a free label. The filter tests use it to
// get choices by label next to those by order type.
Order printedTicket(std::string id, std::string label) {
    return ticket(std::move(id), {item("p1", "Soup", 1)}).copyWith([&](Order::Fields& f) {
        f.orderSource = std::string(kCloverPrinterSource);
        f.printedTypeLabel = label;
    });
}

// Runs the provider over the real engine with a fake clock and scheduler, so time moves only by
// advance. The engine's events arrive in the event loop, which is why the helpers drain it before
// a test looks at the state.
class OrdersProviderTest : public OrderEngineTest {
protected:
    void SetUp() override {
        OrderEngineTest::SetUp();
        // Built before the engine starts, so the provider is already there for the first list the
        // engine publishes.
        provider = std::make_unique<OrdersProvider>(*engine, clock, scheduler);
    }
    void TearDown() override {
        // The provider holds a reference to the engine, so it goes first. The drain then delivers
        // what is still queued while the engine exists.
        provider.reset();
        drainEvents();
        OrderEngineTest::TearDown();
    }

    KDSSettings autoScrollSettings(bool on = true) const {
        return settings([&](KDSSettings::Fields& f) { f.autoScrollOnOrderUpdates = on; });
    }
    // Engine started and everything it published delivered.
    void start(const KDSSettings& s) {
        // These settings reach the engine only. A test that needs them in the provider too calls
        // its setSettings separately.
        startEngine(s);
        drainEvents();
    }
    void add(const Order& order) {
        intake(order);
        drainEvents();
    }
    std::vector<std::string> boardIds() const {
        std::vector<std::string> ids;
        for (const auto& row : provider->boardModel().rows()) ids.push_back(row.order.id());
        return ids;
    }

    std::unique_ptr<OrdersProvider> provider;
};

TEST_F(OrdersProviderTest, BoardModelFollowsAddsUpdatesAndRemovalsRowByRow) {
    OrderListModel& board = provider->boardModel();
    QAbstractItemModelTester tester(&board, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&board, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&board, &QAbstractItemModel::rowsRemoved);
    QSignalSpy dataChanged(&board, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&board, &QAbstractItemModel::modelReset);
    QSignalSpy changed(provider.get(), &OrdersProvider::changed);

    // Stored before the start, so these orders come back as restored ones and not as new tickets.
    storeActive(ticket("o1", {item("i1", "Burger", 1)}));
    storeActive(cancelTicket("x1"));
    start(settings());
    EXPECT_TRUE(provider->hasReceivedOrders());
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(provider->activeCount(), 2); // the cancel ticket counts
    // Both restored rows arrive in one list, hence one notification for two insertions.
    EXPECT_EQ(changed.count(), 1);

    // A new ticket: the list inserts its row, the added event lights it up,
    // the summary event changes no row.
    changed.clear();
    inserted.clear();
    add(ticket("o2", {item("i2", "Fries", 2)}, kStart.add(seconds(5))));
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(dataChanged.count(), 1);
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(boardIds(), (std::vector<std::string>{"o1", "x1", "o2"}));
    EXPECT_EQ(board.data(board.index(2), OrderListModel::FlashKindRole).toString(), "increase");

    // Started: the list replaces one row; the update itself flashes nothing.
    dataChanged.clear();
    changed.clear();
    runTask(provider->startOrder("o1"));
    drainEvents();
    EXPECT_EQ(dataChanged.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    // The row is looked up by id, so the check does not rest on where the order stands.
    EXPECT_FALSE(board.data(board.index(board.indexOf("o1")), OrderListModel::StartedAtMsRole).isNull());

    // Bumped: its row goes and the recall list gains it.
    runTask(provider->bumpOrder("o1"));
    drainEvents();
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(boardIds(), (std::vector<std::string>{"x1", "o2"}));
    ASSERT_EQ(provider->completedOrders().size(), 1u);
    EXPECT_EQ(provider->completedModel().indexOf("o1"), 0);
    EXPECT_EQ(reset.count(), 0);
}

TEST_F(OrdersProviderTest, FlashesEndAfterTenSecondsOnTheScheduler) {
    start(settings());
    // The engine may have timers of its own, so the provider's are counted as the difference from
    // here on.
    const std::size_t engineTimers = scheduler.activeTimers();
    // This spy also serves as the listener: without one the provider starts no timer and nothing
    // would end on the scheduler.
    QSignalSpy changed(provider.get(), &OrdersProvider::changed);
    add(ticket("o1", {item("i1", "Fries", 2)}));
    const std::string key = buildSummaryKeyForItem(item("i1", "Fries", 2));

    EXPECT_EQ(provider->orderFlashKindForOrder("o1"), SummaryFlashKind::increase);
    EXPECT_EQ(provider->summaryFlashKindForKey(key), SummaryFlashKind::increase);
    EXPECT_TRUE(provider->isLastSummaryChangeForKey(key));
    // The order flash and the summary flash share one timer.
    EXPECT_EQ(scheduler.activeTimers(), engineTimers + 1);

    // A line highlight two seconds later: the timer still aims at the first expiry.
    scheduler.advance(seconds(2));
    // Sent straight into the engine's stream at 12:00:02, so this highlight lasts until 12:00:12
    // while the others end at 12:00:10.
    engine->itemUpdateStream().add(KdsItemUpdateEvent{"o1", {"i1"}});
    drainEvents();
    EXPECT_TRUE(provider->isItemUpdateFlashing("o1", "i1"));
    EXPECT_FALSE(provider->isItemUpdateFlashing("o1", "other"));

    changed.clear();
    // 2 s + 7.999 s is one millisecond short of the ten seconds, so nothing may have ended yet.
    scheduler.advance(milliseconds(7999));
    drainEvents();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(provider->hasActiveOrderFlashes());

    scheduler.advance(milliseconds(1)); // 12:00:10: the order and summary flashes end
    drainEvents();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(provider->hasActiveOrderFlashes());
    EXPECT_FALSE(provider->hasActiveSummaryFlashes());
    EXPECT_EQ(provider->boardModel().rows().at(0).flashKind, std::nullopt);
    // The last summary change is not a flash: it stays.
    EXPECT_EQ(provider->lastSummaryChangeKindForKey(key), SummaryFlashKind::increase);
    EXPECT_TRUE(provider->isItemUpdateFlashing("o1", "i1"));
    // The timer that fired was set again for the line highlight that is left.
    EXPECT_EQ(scheduler.activeTimers(), engineTimers + 1);

    scheduler.advance(seconds(2)); // 12:00:12: the line's highlight ends
    drainEvents();
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(provider->isItemUpdateFlashing("o1", "i1"));
    EXPECT_TRUE(provider->boardModel().rows().at(0).flashingItemIds.empty());
    // With no flash left the provider keeps no timer, and the count is back at the engine's own.
    EXPECT_EQ(scheduler.activeTimers(), engineTimers);
}

TEST_F(OrdersProviderTest, FlashesOfAnOrderThatLeftTheBoardGoWithIt) {
    // "a" and "a::b": a line key of the one starts like the other's keys.
    start(settings());
    QSignalSpy changed(provider.get(), &OrdersProvider::changed);
    add(ticket("a", {item("i1", "Fries", 2)}));
    add(ticket("a::b", {item("i2", "Cola", 1)}, kStart.add(seconds(1))));
    add(ticket("c", {item("i3", "Soup", 1)}, kStart.add(seconds(2))));
    engine->itemUpdateStream().add(KdsItemUpdateEvent{"a", {"i1"}});
    engine->itemUpdateStream().add(KdsItemUpdateEvent{"a::b", {"i2"}});
    engine->itemUpdateStream().add(KdsItemUpdateEvent{"c", {"i3"}});
    drainEvents();
    ASSERT_TRUE(provider->isItemUpdateFlashing("a", "i1"));

    const auto bump = [&](const std::string& orderId) {
        runTask(provider->bumpOrder(orderId));
        drainEvents();
    };
    bump("a");
    // A reference to the live state, so the checks below see each later change. The maps are read
    // directly because the provider's queries drop ended flashes themselves and would hide what
    // the removal did.
    const OrdersRuntimeState& state = provider->runtimeState();
    EXPECT_EQ(state.orderFlashStates.count("a"), 0u);
    EXPECT_EQ(state.itemFlashStates.count("a::i1"), 0u);
    EXPECT_EQ(state.orderFlashStates.count("a::b"), 1u);
    // The line key is the order id, "::" and the item id. "a::b::i2" also begins with "a::", so
    // dropping keys by that prefix alone would wrongly take this one when a leaves.
    EXPECT_EQ(state.itemFlashStates.count("a::b::i2"), 1u);
    EXPECT_EQ(state.orderFlashStates.count("c"), 1u);
    EXPECT_EQ(state.itemFlashStates.count("c::i3"), 1u);
    EXPECT_FALSE(state.summaryFlashStates.empty()); // a summary chip is no order's

    // The rest still ends on time: the timer aims at the next flash left.
    bump("a::b");
    // Only c is left now, in both maps.
    EXPECT_EQ(state.orderFlashStates.size(), 1u);
    EXPECT_EQ(state.itemFlashStates.size(), 1u);
    changed.clear();
    // Two seconds beyond the ten that a flash lasts, so all that was lit before has ended.
    scheduler.advance(seconds(12));
    drainEvents();
    EXPECT_GE(changed.count(), 1);
    EXPECT_TRUE(state.orderFlashStates.empty());
    EXPECT_TRUE(state.itemFlashStates.empty());
    EXPECT_TRUE(state.summaryFlashStates.empty());
}

TEST_F(OrdersProviderTest, WithoutListenersThereIsNoTimerAndFlashesEndAtTheNextQuery) {
    start(settings());
    const std::size_t engineTimers = scheduler.activeTimers();
    add(ticket("o1", {item("i1", "Fries", 2)}));
    // No spy is connected in this part, so the new flash starts no timer.
    EXPECT_EQ(scheduler.activeTimers(), engineTimers);

    scheduler.advance(seconds(10));
    drainEvents();
    EXPECT_EQ(provider->runtimeState().orderFlashStates.size(), 1u); // nobody asked yet
    // The query itself drops what has ended, which the raw map on the next line then shows.
    EXPECT_FALSE(provider->hasActiveOrderFlashes());
    EXPECT_TRUE(provider->runtimeState().orderFlashStates.empty());

    // A listener arriving while a flash is pending starts the timer; leaving stops it.
    add(ticket("o2", {item("i2", "Cola", 1)}, kStart.add(seconds(1))));
    EXPECT_EQ(scheduler.activeTimers(), engineTimers);
    auto connection = QObject::connect(provider.get(), &OrdersProvider::changed, [] {});
    drainEvents();
    // Checked after the event loop has run, as the timer follows a connection made while o2 is
    // still flashing.
    EXPECT_EQ(scheduler.activeTimers(), engineTimers + 1);
    QObject::disconnect(connection);
    drainEvents();
    EXPECT_EQ(scheduler.activeTimers(), engineTimers);

    // A view on the board model is a listener too.
    QSignalSpy viewSpy(&provider->boardModel(), &QAbstractItemModel::dataChanged);
    drainEvents();
    EXPECT_EQ(scheduler.activeTimers(), engineTimers + 1);
    // The flash of o2 began at the present fake time, so ten seconds take it exactly to its end.
    scheduler.advance(seconds(10));
    drainEvents();
    EXPECT_EQ(viewSpy.count(), 1); // the card's flash ended
}

TEST_F(OrdersProviderTest, AutoScrollSequenceGrowsByOnePerRequest) {
    // Two stored orders: the one-time scroll to restored orders happens at start.
    storeActive(ticket("r1", {item("r1", "Fries", 1)}, kStart.add(minutes(-2))));
    storeActive(ticket("r2", {item("r2", "Fries", 1)}, kStart.add(minutes(-1))));
    provider->setSettings(autoScrollSettings());
    start(autoScrollSettings());
    // Two restored orders still ask for a single scroll, so the sequence goes from 0 to 1.
    EXPECT_EQ(provider->runtimeState().autoScrollSequence, 1);

    add(ticket("o1", {item("i1", "Fries", 1)}));
    // The sequence rises by one for each new order, so a view can tell a new request from an old
    // one even if the order id were the same.
    EXPECT_EQ(provider->runtimeState().autoScrollSequence, 2);
    EXPECT_EQ(provider->qmlAutoScrollOrderId(), "o1");
    add(ticket("o2", {item("i2", "Fries", 1)}));
    EXPECT_EQ(provider->qmlAutoScrollSequence(), 3);
    EXPECT_EQ(provider->qmlAutoScrollOrderId(), "o2");

    // While a search runs or a kind is highlighted, new orders only flash.
    provider->setSearchQuery("fries");
    add(ticket("o3", {item("i3", "Fries", 1)}));
    EXPECT_EQ(provider->runtimeState().autoScrollSequence, 3);
    EXPECT_EQ(provider->orderFlashKindForOrder("o3"), SummaryFlashKind::increase);
    // Highlighting a kind ends the search, so from here the highlight alone holds the scroll back.
    provider->highlightSummaryItem(std::string("Fries"));
    add(ticket("o4", {item("i4", "Fries", 1)}));
    EXPECT_EQ(provider->runtimeState().autoScrollSequence, 3);

    // The highlight is cleared first, so that only the setting turned off below can be the reason
    // o5 does not scroll.
    provider->highlightSummaryItem(std::nullopt);
    provider->setSettings(autoScrollSettings(false));
    add(ticket("o5", {item("i5", "Fries", 1)}));
    EXPECT_EQ(provider->runtimeState().autoScrollSequence, 3);
    EXPECT_EQ(provider->orderFlashKindForOrder("o5"), SummaryFlashKind::increase);
    // The id still names the order of the last request, as o3, o4 and o5 made none.
    EXPECT_EQ(provider->qmlAutoScrollOrderId(), "o2");
}

TEST_F(OrdersProviderTest, RestoredOrdersAskForOneScrollToTheOrderThatStartedLast) {
    // "late" is stored first but started four minutes after "early", so the expected target
    // follows the start time and not the order of storing.
    storeActive(ticket("late", {item("i1", "Fries", 1)}, kStart.add(minutes(-5))));
    storeActive(ticket("early", {item("i2", "Fries", 1)}, kStart.add(minutes(-9))));
    provider->setSettings(autoScrollSettings());
    EXPECT_EQ(provider->runtimeState().autoScrollSequence, 0); // no list yet

    start(autoScrollSettings());
    EXPECT_EQ(provider->runtimeState().autoScrollSequence, 1);
    EXPECT_EQ(provider->runtimeState().autoScrollOrderId, "late");

    // Later lists and settings do not ask again.
    runTask(provider->startOrder("early"));
    drainEvents();
    provider->setSettings(autoScrollSettings());
    EXPECT_EQ(provider->runtimeState().autoScrollSequence, 1);
}

TEST_F(OrdersProviderTest, RestoredScrollWaitsForSettingsThatTurnItOn) {
    storeActive(ticket("a", {item("i1", "Fries", 1)}, kStart.add(minutes(-5))));
    storeActive(ticket("b", {item("i2", "Fries", 1)}, kStart.add(minutes(-9))));
    start(settings());
    // The provider has been given no settings yet, so the restored list arrives without a scroll.
    EXPECT_EQ(provider->runtimeState().autoScrollSequence, 0);

    QSignalSpy changed(provider.get(), &OrdersProvider::changed);
    provider->setSettings(autoScrollSettings(false));
    EXPECT_EQ(changed.count(), 1); // the first settings: the language mode is new
    // Equal settings given again change nothing and must not notify.
    provider->setSettings(autoScrollSettings(false));
    EXPECT_EQ(changed.count(), 1);
    provider->setSettings(autoScrollSettings(true));
    EXPECT_EQ(changed.count(), 2); // seeded
    EXPECT_EQ(provider->runtimeState().autoScrollOrderId, "a");
    // The provider hands its settings on to the engine, so both hold the same ones afterwards.
    EXPECT_EQ(engine->settings(), autoScrollSettings(true));
}

TEST_F(OrdersProviderTest, SearchMatchesNotifiesOnceAndFollowsTheList) {
    storeActive(ticket("o1", {item("a", "Cheeseburger", 1)}, kStart.add(minutes(-3))));
    // The name fits the search, but nothing of the item remains to be made, so this order is not a
    // match.
    storeActive(ticket("o2", {item("b", "Cheeseburger", 1, 0)}, kStart.add(minutes(-2))));
    storeActive(ticket("o3", {item("c", "Fries", 1), item("d", "Burger", 1)}, kStart.add(minutes(-1))));
    storeActive(ticket("o4", {item("e", "Veggie burger", 2)}));
    start(settings());
    provider->setSettings(settings());
    QSignalSpy changed(provider.get(), &OrdersProvider::changed);

    // The query is trimmed before it is compared, so the second call is the same search and sends
    // no notification.
    provider->setSearchQuery("  burger ");
    provider->setSearchQuery("burger");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(provider->searchQuery(), "burger");
    EXPECT_EQ(provider->searchMatchIds(), (std::vector<std::string>{"o1", "o3", "o4"}));
    EXPECT_EQ(provider->primaryHighlightedOrderId(), "o1");

    // Stepping back from the first match wraps round to the last, index 2, and the next step
    // forward wraps to o1 again.
    provider->searchPrev();
    EXPECT_EQ(provider->primaryHighlightedOrderId(), "o4");
    provider->searchNext();
    EXPECT_EQ(provider->primaryHighlightedOrderId(), "o1");
    provider->searchNext();
    EXPECT_EQ(provider->searchIndex(), 1u);
    // The search index counts matches and the row counts orders: o3 is match 1 but board row 2,
    // because o2 stays on the board without matching.
    EXPECT_TRUE(provider->boardModel().rows().at(2).isCurrentSearchMatch);

    // The list changes but o3 still matches: the current match stays on it.
    runTask(provider->startOrder("o1"));
    drainEvents();
    EXPECT_EQ(provider->primaryHighlightedOrderId(), "o3");
    // o3's burger is done: it no longer matches, the first match is current.
    runTask(provider->toggleItemCompletion("o3", "d"));
    // The matches were o1, o3 and o4 with o3 current. Once o3 drops out, the index goes back to 0
    // and does not move on to o4.
    drainEvents();
    EXPECT_EQ(provider->searchMatchIds(), (std::vector<std::string>{"o1", "o4"}));
    EXPECT_EQ(provider->searchIndex(), 0u);

    // A new language mode starts over at the first match.
    provider->searchNext();
    provider->setSettings(settings([](KDSSettings::Fields& f) { f.languageMode = LanguageMode::secondary; }));
    EXPECT_EQ(provider->searchIndex(), 0u);

    // Highlighting a kind ends the search; a search ends the highlight.
    provider->highlightSummaryItem(std::string("Cheeseburger"));
    EXPECT_FALSE(provider->isSearchActive());
    EXPECT_EQ(provider->searchMatchCount(), 0);
    EXPECT_EQ(provider->primaryHighlightedOrderId(), "o1");
    // The row carries the ids of the lines that belong to the highlighted kind, here line a alone.
    EXPECT_EQ(provider->boardModel().rows().at(0).highlightedItemIds, std::set<std::string>{"a"});
    provider->setSearchQuery("pizza");
    EXPECT_FALSE(provider->highlightedSummaryKey());
    // The new search has no match and the highlight is gone, so no order is left to stand out.
    EXPECT_EQ(provider->primaryHighlightedOrderId(), std::nullopt);

    // No matches: next and previous do nothing.
    changed.clear();
    provider->searchNext();
    provider->searchPrev();
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(OrdersProviderTest, FilterNarrowsTheBoardButNotTheCounters) {
    // One order with a plain type and two with printed labels, so that choices of both sorts
    // appear.
    storeActive(ticket("d1", {item("a", "Fries", 1)}));
    storeActive(printedTicket("p1", "Zulu"));
    storeActive(printedTicket("p2", "alpha"));
    start(settings());
    QSignalSpy changed(provider.get(), &OrdersProvider::changed);

    provider->setFilter(OrderFilter::ofLabel("Zulu"));
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(provider->orders().size(), 1u);
    EXPECT_EQ(provider->orders()[0].id(), "p1");
    EXPECT_EQ(boardIds(), std::vector<std::string>{"p1"});
    // Counted over all active orders, while the board shows just one of them.
    EXPECT_EQ(provider->activeCount(), 3);
    EXPECT_EQ(provider->summaryEntries().size(), 2u); // Fries and Soup, unfiltered

    const QVariantList choices = provider->qmlAvailableTypeFilters();
    // The choices are all, dine_in, Zulu and alpha. Zulu stands before alpha, so the labels are
    // not sorted without regard to case.
    ASSERT_EQ(choices.size(), 4);
    EXPECT_TRUE(choices[0].toMap().value("isAll").toBool());
    EXPECT_EQ(choices[1].toMap().value("type").toString(), "dine_in");
    EXPECT_EQ(choices[2].toMap().value("label").toString(), "Zulu");
    EXPECT_TRUE(choices[2].toMap().value("isSelected").toBool());
    EXPECT_EQ(choices[3].toMap().value("label").toString(), "alpha");

    // The map is one the provider gave out itself, so this is the round trip a view makes when a
    // choice is tapped.
    provider->requestFilter(choices[1].toMap());
    EXPECT_EQ(boardIds(), std::vector<std::string>{"d1"});
    // No order on the board has this type, so it is not among the choices and the request leaves
    // the dine-in filter in place.
    provider->requestFilter(QVariantMap{{"type", "take_away"}});
    EXPECT_EQ(provider->currentFilter(), OrderFilter::ofType(OrderType::dineIn));
    provider->clearFilters();
    EXPECT_EQ(boardIds().size(), 3u);
    // One each for Zulu, dine-in and the clearing; the refused request sent none.
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(OrdersProviderTest, SummaryEntriesCarryTheirFlashesAndLastChange) {
    start(settings());
    add(ticket("o1", {item("a", "Fries", 2), item("b", "Cola", 1)}));
    add(ticket("o2", {item("c", "Fries", 1)}, kStart.add(seconds(1))));

    const QVariantList entries = provider->qmlSummaryEntries();
    ASSERT_EQ(entries.size(), 2);
    const QVariantMap fries = entries[0].toMap();
    EXPECT_EQ(fries.value("key").toString(), "Fries");
    // Entries are added up over orders: 2 from o1 and 1 from o2. Cola came with the first ticket
    // only.
    EXPECT_EQ(fries.value("count").toLongLong(), 3);
    EXPECT_EQ(fries.value("countText").toString(), "3");
    EXPECT_EQ(fries.value("flashKind").toString(), "increase");
    EXPECT_TRUE(fries.value("isLastChange").toBool());
    // The second ticket's event replaced the first one's last change.
    EXPECT_FALSE(entries[1].toMap().value("isLastChange").toBool());

    // An event without items leaves the last change as it was.
    engine->summaryDeltaStream().add(SummaryDeltaEvent{SummaryFlashKind::decrease, {}});
    drainEvents();
    EXPECT_TRUE(provider->isLastSummaryChangeForKey("Fries"));
    EXPECT_EQ(provider->lastSummaryChangeKindForKey("Fries"), SummaryFlashKind::increase);
}

TEST_F(OrdersProviderTest, ActionsRefreshTheRecallListAndFailuresNotifyNothing) {
    storeActive(ticket("o1", {item("a", "Fries", 1)}));
    storeActive(cancelTicket("x1"));
    // The engine gets these settings, the provider none, which the first header tap below depends
    // on.
    start(settings([](KDSSettings::Fields& f) { f.printerEnabled = true; }));
    provider->init();
    EXPECT_TRUE(provider->completedOrders().empty());

    // Without settings in the orders state the header tap prints nothing.
    runTask(provider->closeOrderFromHeader("o1"));
    drainEvents();
    EXPECT_TRUE(printer->tickets.empty());
    // The order is completed all the same; only the printing depends on the provider's settings.
    EXPECT_EQ(provider->completedOrders().size(), 1u);

    runTask(provider->recallOrder("o1"));
    drainEvents();
    EXPECT_TRUE(provider->completedOrders().empty());
    // A recalled order lights up on the board just as a new one does.
    EXPECT_EQ(provider->orderFlashKindForOrder("o1"), SummaryFlashKind::increase);

    // Now the provider knows the header tap action too, so the same tap on the same order prints
    // one ticket.
    provider->setSettings(settings([](KDSSettings::Fields& f) {
        f.printerEnabled = true;
        f.headerTapAction = HeaderTapAction::printAll;
    }));
    runTask(provider->closeOrderFromHeader("o1"));
    drainEvents();
    EXPECT_EQ(printer->tickets.size(), 1u);

    // A cancel ticket closed from its header just leaves the board.
    runTask(provider->closeOrderFromHeader("x1"));
    drainEvents();
    EXPECT_TRUE(provider->allOrders().empty());

    QSignalSpy changed(provider.get(), &OrdersProvider::changed);
    // The error of the action reaches the caller. The checks after it show that a failed recall
    // leaves the recall list alone and tells no listener.
    EXPECT_THROW(runTask(provider->recallOrder("unknown")), StateError);
    EXPECT_EQ(changed.count(), 0);
    // Still o1 alone: the cancel ticket closed above was not added to the recall list.
    EXPECT_EQ(provider->completedOrders().size(), 1u);

    runTask(provider->clearAllOrders());
    drainEvents();
    EXPECT_TRUE(provider->completedOrders().empty());
    EXPECT_EQ(provider->completedModel().count(), 0);
    EXPECT_EQ(changed.count(), 2); // the engine's empty list, then the cleared recall list
}

TEST_F(OrdersProviderTest, HeldCompletedOrdersAreReadOnlyOnReleaseThenNotifyOnce) {
    // One item finished today 3 min 25 s after it came in.
    const OrderItem done = item("d-i", "Fries", 1, 0).copyWith([](OrderItem::Fields& f) {
        f.receivedAt = kStart.add(minutes(-10));
        f.completedAt = kStart.add(minutes(-10)).add(minutes(3)).add(seconds(25));
    });
    storeCompleted(ticket("done", {done}, kStart.add(minutes(-10))).copyWith([](Order::Fields& f) {
        f.completedAt = kStart.add(minutes(-5));
    }));
    QSignalSpy changed(provider.get(), &OrdersProvider::changed);
    QSignalSpy recallRows(&provider->completedModel(), &QAbstractItemModel::rowsInserted);

    // The hold has to come before init, whose reading of the completed orders is then put off
    // until the release.
    provider->holdCompletedOrders();
    provider->init();
    EXPECT_TRUE(provider->completedOrders().empty());
    EXPECT_EQ(provider->completedModel().count(), 0);
    // The average is held back together with the list and reads as zero until then.
    EXPECT_EQ(provider->averageItemTime(), seconds::zero());
    EXPECT_EQ(changed.count(), 0);

    provider->releaseCompletedOrders();
    ASSERT_EQ(provider->completedOrders().size(), 1u);
    EXPECT_EQ(provider->completedModel().indexOf("done"), 0);
    EXPECT_EQ(recallRows.count(), 1);
    // 3 x 60 + 25 = 205 seconds, taken from the one finished item.
    EXPECT_EQ(provider->averageItemTime(), seconds(205));
    EXPECT_EQ(changed.count(), 1) << "the rail reads the average again";

    provider->releaseCompletedOrders();
    EXPECT_EQ(changed.count(), 1) << "a second release does nothing";

    // Released without an init asked for: nothing is read, only the average comes back.
    OrdersProvider other(*engine, clock, scheduler);
    other.holdCompletedOrders();
    other.releaseCompletedOrders();
    EXPECT_TRUE(other.completedOrders().empty());
    EXPECT_EQ(other.averageItemTime(), seconds(205));
}

TEST_F(OrdersProviderTest, QmlRequestsReachTheEngine) {
    storeActive(ticket("o1", {item("a", "Fries", 3)}));
    start(settings());
    QSignalSpy finished(provider.get(), &OrdersProvider::clearAllOrdersFinished);

    // The request calls return nothing to wait for. Actions run in the order they were queued, so
    // once startOrder has finished both of these have too.
    provider->requestOverrideItemRemainingQuantity("o1", "a", 1);
    provider->requestToggleItemCompletion("o1", "a");
    runTask(provider->startOrder("o1")); // queued behind both
    drainEvents();
    // The remaining quantity starts at 3, the override sets it to 1 and the toggle completes the
    // item, which brings it to 0.
    EXPECT_EQ(engine->activeOrders().at(0).items().at(0).remainingQuantity(), 0);

    provider->requestSearchQuery(" fries ");
    EXPECT_EQ(provider->qmlSearchQuery(), "fries");
    provider->requestHighlightSummaryItem("Fries");
    EXPECT_EQ(provider->qmlHighlightedSummaryKey(), "Fries");
    provider->requestHighlightSummaryItem("");
    EXPECT_FALSE(provider->highlightedSummaryKey());

    provider->requestClearAllOrders();
    // The signal may already have come during the call. QSignalSpy::wait looks only for a further
    // emission, so waiting then would run into the timeout of 5000 ms.
    if (finished.isEmpty()) {
        ASSERT_TRUE(finished.wait(5000));
    }
    ASSERT_EQ(finished.count(), 1);
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    // The finished signal does not mean that the engine's last list has been delivered, so the
    // loop is drained before the board is read.
    drainEvents();
    EXPECT_TRUE(provider->allOrders().empty());
}

TEST_F(OrdersProviderTest, DisposedStateHearsAndTellsNothing) {
    start(settings());
    QSignalSpy changed(provider.get(), &OrdersProvider::changed);
    add(ticket("o1", {item("a", "Fries", 1)}));
    // Includes the provider's own timer, which runs because o1 is flashing and the spy is
    // listening.
    const std::size_t timers = scheduler.activeTimers();
    provider->dispose();
    // Exactly one timer goes: dispose stops the provider's and leaves the engine's running.
    EXPECT_EQ(scheduler.activeTimers(), timers - 1);

    changed.clear();
    // The engine still works and takes this order in; the provider just no longer hears of it.
    add(ticket("o2", {item("b", "Fries", 1)}));
    EXPECT_EQ(changed.count(), 0);
    // The provider keeps the last state it knew, with o1 alone, and can still be read.
    EXPECT_EQ(provider->activeCount(), 1);
}

} // namespace
} // namespace kds::test
