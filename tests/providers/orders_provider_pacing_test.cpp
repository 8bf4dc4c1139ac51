// The orders state with a frame pacer: what the engine publishes notifies
// once per frame however many tickets came in between, the screens' own
// calls notify at once and take a waiting notification with them, and a
// provider gone before its frame is never called back.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>
#include <memory>
#include <vector>

#include "providers/orders_provider.h"
#include "services/orders/order_engine_test_fixture.h"

namespace kds::test {
namespace {

using std::chrono::minutes;

class ManualPacer final : public FramePacer {
public:
    void beforeNextFrame(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    // Draws one frame: runs the tasks asked for so far.
    void frame() {
        auto due = std::move(tasks);
        tasks.clear();
        for (auto& task : due) task();
    }
    std::vector<std::function<void()>> tasks;
};

class OrdersProviderPacingTest : public OrderEngineTest {
protected:
    void SetUp() override {
        OrderEngineTest::SetUp();
        provider = std::make_unique<OrdersProvider>(*engine, clock, scheduler);
        provider->setSettings(settings());
        startEngine();
        drainEvents();
        provider->setFramePacer(&pacer);
    }
    void TearDown() override {
        provider.reset();
        drainEvents();
        OrderEngineTest::TearDown();
    }

    ManualPacer pacer;
    std::unique_ptr<OrdersProvider> provider;
};

TEST_F(OrdersProviderPacingTest, TicketsBetweenTwoFramesNotifyOnce) {
    QSignalSpy changed(provider.get(), &OrdersProvider::changed);
    for (int i = 0; i < 3; ++i) intake(ticket("o" + std::to_string(i), {item("i" + std::to_string(i), "Burger", 1)}));
    drainEvents();
    // The orders are there to read; the board's rows and listeners wait for the frame.
    EXPECT_EQ(provider->allOrders().size(), 3u);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(provider->boardModel().rowCount(), 0);
    EXPECT_EQ(pacer.tasks.size(), 1u);
    pacer.frame();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(provider->boardModel().rowCount(), 3);
    // Nothing new: the next frame notifies nothing.
    pacer.frame();
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(OrdersProviderPacingTest, OwnCallsNotifyAtOnceAndTakeTheWaitingNotificationAlong) {
    QSignalSpy changed(provider.get(), &OrdersProvider::changed);
    intake(ticket("o1", {item("a", "Fries", 1)}));
    drainEvents();
    EXPECT_EQ(changed.count(), 0);
    provider->setSearchQuery("fries");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(provider->boardModel().rowCount(), 1);
    EXPECT_EQ(provider->searchMatchCount(), 1);
    pacer.frame();
    EXPECT_EQ(changed.count(), 1) << "the waiting notification went out with the search";
}

TEST_F(OrdersProviderPacingTest, AProviderGoneBeforeItsFrameIsNotCalledBack) {
    intake(ticket("o1", {item("a", "Fries", 1)}));
    drainEvents();
    ASSERT_EQ(pacer.tasks.size(), 1u);
    provider.reset();
    pacer.frame();
    SUCCEED();
}

} // namespace
} // namespace kds::test
