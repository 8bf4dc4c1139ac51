// The search bar's state over the real orders state: when the field takes
// the stored query (never while it is focused and its trimmed text equals
// the query), and the step and clear buttons with the match stepping.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>

#include "providers/orders_provider.h"
#include "services/orders/order_engine_test_fixture.h"
#include "ui/widgets/summary_bar/kds_search_bar_state.h"

namespace kds::test {
namespace {

using std::chrono::minutes;

class KdsSearchBarStateTest : public OrderEngineTest {
protected:
    // The base fixture comes first because the provider is built from its engine, clock and
    // scheduler. The orders are stored before the engine starts, so the provider already holds
    // them when the state is connected.
    void SetUp() override {
        OrderEngineTest::SetUp();
        provider = std::make_unique<OrdersProvider>(*engine, clock, scheduler);
        storeActive(ticket("o1", {item("a", "Fries", 1)}, kStart.add(minutes(-3))));
        storeActive(ticket("o2", {item("b", "Burger", 1)}, kStart.add(minutes(-2))));
        storeActive(ticket("o3", {item("c", "Curly fries", 1)}, kStart.add(minutes(-1))));
        provider->setSettings(settings());
        startEngine();
        drainEvents();
        state.setOrdersProvider(provider.get());
    }
    // Runs in reverse: the state is a member and outlives the provider, so it must let go of it
    // first, and the provider must go before the base fixture takes down the engine it was built
    // on.
    void TearDown() override {
        state.setOrdersProvider(nullptr);
        provider.reset();
        drainEvents();
        OrderEngineTest::TearDown();
    }

    std::unique_ptr<OrdersProvider> provider;
    KdsSearchBarState state;
};

TEST_F(KdsSearchBarStateTest, FieldTakesTheQueryUnlessFocusedWithTheSameTrimmedText) {
    provider->setSearchQuery("fries");
    struct Case {
        const char* field;
        bool focused;
        bool replace;
    };
    // The query is "fries" throughout. Unfocused, the text must equal it exactly, so "fries " is
    // replaced; focused, a trailing or leading space is left alone while typing, but "Fries" is
    // replaced because the comparison minds case.
    const Case cases[] = {
        {"fries", false, false},  {"fries", true, false},  {"fries ", true, false}, {" fries", true, false},
        {"fries ", false, true},  {"burger", true, true},  {"", true, true},        {"", false, true},
        {"Fries", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.field + "\" focused " + (c.focused ? "yes" : "no"));
        EXPECT_EQ(state.shouldReplaceFieldText(QString::fromUtf8(c.field), c.focused), c.replace);
    }
    // A search ended elsewhere empties even a focused field.
    provider->highlightSummaryItem(std::string("k"));
    // The highlight has emptied the query: "fries " trims to something else and is replaced, while
    // " " trims to the empty query and stays as long as the field has focus.
    EXPECT_TRUE(state.shouldReplaceFieldText("fries ", true));
    EXPECT_FALSE(state.shouldReplaceFieldText(" ", true));
    EXPECT_TRUE(state.shouldReplaceFieldText(" ", false));
}

TEST_F(KdsSearchBarStateTest, StepsNeedTwoMatchesAndWrapAround) {
    QSignalSpy changed(&state, &KdsSearchBarState::changed);
    EXPECT_FALSE(state.canStep());
    EXPECT_FALSE(state.canClear());
    // The query is stored trimmed and matches o2 alone: one match can be cleared but gives nothing
    // to step to.
    state.setFieldText("burger ");
    EXPECT_EQ(state.query(), "burger");
    EXPECT_EQ(provider->searchMatchCount(), 1);
    EXPECT_FALSE(state.canStep());
    EXPECT_TRUE(state.canClear());
    EXPECT_EQ(changed.count(), 1);

    state.setFieldText("fries");
    EXPECT_TRUE(state.canStep());
    // Matching ignores case and finds text inside a name, so "Curly fries" counts too.
    EXPECT_EQ(provider->searchMatchIds(), (std::vector<std::string>{"o1", "o3"}));
    // With two matches the index goes 0, 1, 0, and a step back from 0 wraps to 1.
    state.next();
    EXPECT_EQ(provider->searchIndex(), 1u);
    state.next();
    EXPECT_EQ(provider->searchIndex(), 0u);
    state.previous();
    EXPECT_EQ(provider->searchIndex(), 1u);

    state.clear();
    EXPECT_EQ(state.query(), "");
    EXPECT_FALSE(state.canClear());
    EXPECT_FALSE(state.canStep());
}

} // namespace
} // namespace kds::test
