/*
 * Drives the order list model with whole snapshots through setRows and checks which row signals
 * come out and what the roles then return. Small builders make rows that compare equal when their
 * id and number are equal, so a test decides exactly which rows differ. The fixture attaches a
 * fatal model tester and a set of signal spies to one model before the first snapshot. Tests that
 * count signals clear the spies between steps, because the counts otherwise add up over calls. The
 * last expected state is read back through index and data, as a view would do it.
 */
#include "providers/order_list_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <algorithm>
#include <random>

namespace kds {
namespace {

// One creation time shared by the orders built here, so building the same id and number twice
// gives equal rows.
const KdsDateTime kNoon = *KdsDateTime::parse("2024-03-05T12:00:00.000");

OrderRow row(const std::string& id, std::string number = "1") {
    return OrderRow{.order = Order(id, std::move(number), OrderType::dineIn, {OrderItem("i1", "Fries", 2)}, kNoon)};
}

std::vector<OrderRow> rows(std::initializer_list<const char*> ids) {
    std::vector<OrderRow> out;
    for (const char* id : ids) out.push_back(row(id));
    return out;
}

// Reads ids by role instead of from rows(), so the count, the index and the data lookup are tested
// along with the order.
std::vector<std::string> ids(const OrderListModel& model) {
    std::vector<std::string> out;
    for (int i = 0; i < model.rowCount(); ++i) {
        out.push_back(model.data(model.index(i), OrderListModel::OrderIdRole).toString().toStdString());
    }
    return out;
}

// Counts of every structural signal the model sends.
struct Spies {
    // The spies hear only what is sent after this constructor, so it has to run before the first
    // setRows.
    explicit Spies(OrderListModel& model)
        : inserted(&model, &QAbstractItemModel::rowsInserted),
          removed(&model, &QAbstractItemModel::rowsRemoved),
          moved(&model, &QAbstractItemModel::rowsMoved),
          changed(&model, &QAbstractItemModel::dataChanged),
          reset(&model, &QAbstractItemModel::modelReset),
          count(&model, &OrderListModel::countChanged) {}
    void clear() {
        // The list holds addresses because a QSignalSpy is a QObject and can't be copied.
        for (QSignalSpy* spy : {&inserted, &removed, &moved, &changed, &reset, &count}) spy->clear();
    }
    QSignalSpy inserted, removed, moved, changed, reset, count;
};

class OrderListModelTest : public ::testing::Test {
protected:
    // Must stay the first member: the tester and the spies are built from it, and they are
    // destroyed before it.
    OrderListModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    Spies spies{model};
};

TEST_F(OrderListModelTest, EachKindOfChangeGivesItsOwnRowSignals) {
    model.setRows(rows({"a", "b", "c"}));
    // Three rows into an empty list come as three insertions, while countChanged is sent once for
    // the whole snapshot.
    EXPECT_EQ(spies.inserted.count(), 3);
    EXPECT_EQ(spies.count.count(), 1);
    spies.clear();

    // The same snapshot again: nothing at all.
    model.setRows(rows({"a", "b", "c"}));
    EXPECT_EQ(spies.inserted.count() + spies.removed.count() + spies.moved.count() + spies.changed.count(), 0);

    // One order replaced in place: one dataChanged for its row only.
    auto next = rows({"a", "b", "c"});
    next[1] = row("b", "42");
    model.setRows(next);
    ASSERT_EQ(spies.changed.count(), 1);
    // The first argument of dataChanged is the top left index, so this is the row that was
    // replaced.
    EXPECT_EQ(spies.changed.at(0).at(0).value<QModelIndex>().row(), 1);
    EXPECT_EQ(model.data(model.index(1), OrderListModel::OrderNumberRole).toString(), "42");
    spies.clear();

    // A decoration change counts as a data change too.
    next[2].flashKind = SummaryFlashKind::decrease;
    // The snapshot still carries number 42 for b, so c is the only row that differs.
    model.setRows(next);
    EXPECT_EQ(spies.changed.count(), 1);
    EXPECT_EQ(model.data(model.index(2), OrderListModel::FlashKindRole).toString(), "decrease");
    spies.clear();

    // Removal of the middle row, insertion at the front.
    model.setRows(rows({"z", "a", "c"}));
    EXPECT_EQ(spies.removed.count(), 1);
    EXPECT_EQ(spies.inserted.count(), 1);
    EXPECT_EQ(spies.count.count(), 0); // three rows before and after
    EXPECT_EQ(ids(model), (std::vector<std::string>{"z", "a", "c"}));
    spies.clear();

    // A reorder is a move, not a remove and insert.
    model.setRows(rows({"c", "z", "a"}));
    // Only c has to travel, from row 2 to row 0; z and a keep their order.
    EXPECT_EQ(spies.moved.count(), 1);
    EXPECT_EQ(spies.removed.count() + spies.inserted.count(), 0);
    EXPECT_EQ(ids(model), (std::vector<std::string>{"c", "z", "a"}));

    model.setRows({});
    EXPECT_EQ(model.count(), 0);
    EXPECT_EQ(spies.reset.count(), 0);
}

TEST_F(OrderListModelTest, ContiguousRemovalsAreOneSignal) {
    model.setRows(rows({"a", "b", "c", "d", "e"}));
    spies.clear();
    model.setRows(rows({"a", "e"}));
    ASSERT_EQ(spies.removed.count(), 1);
    // Arguments 1 and 2 are the first and last removed row, both included: b, c and d stood at 1
    // to 3.
    EXPECT_EQ(spies.removed.at(0).at(1).toInt(), 1);
    EXPECT_EQ(spies.removed.at(0).at(2).toInt(), 3);
}

TEST_F(OrderListModelTest, RandomSnapshotsAlwaysEndAsTheSnapshot) {
    std::mt19937 random(7);
    std::vector<std::string> pool;
    for (int i = 0; i < 12; ++i) pool.push_back("o" + std::to_string(i));
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> wanted = pool;
        std::shuffle(wanted.begin(), wanted.end(), random);
        // The + 1 makes both the empty snapshot and the full pool of 12 possible.
        wanted.resize(random() % (pool.size() + 1));
        std::vector<OrderRow> next;
        for (const auto& id : wanted) {
            // With just three numbers to draw from, a kept order sometimes stays equal and
            // sometimes changes.
            next.push_back(row(id, std::to_string(random() % 3)));
            if (random() % 4 == 0) next.back().isSearchMatch = true;
        }
        model.setRows(next);
        ASSERT_EQ(ids(model), wanted) << "round " << round;
        ASSERT_EQ(model.rows(), next);
    }
    EXPECT_EQ(spies.reset.count(), 0);
}

TEST_F(OrderListModelTest, DuplicateIdsStillEndAsTheSnapshot) {
    // Two rows share one key here, and the next snapshot wants only one of them, so the surplus
    // row must go.
    model.setRows(rows({"a", "a", "b"}));
    model.setRows(rows({"b", "a"}));
    EXPECT_EQ(ids(model), (std::vector<std::string>{"b", "a"}));
}

TEST_F(OrderListModelTest, RolesAndItemMaps) {
    OrderRow r = row("o1");
    r.order = r.order.copyWith([](Order::Fields& f) {
        f.items = {OrderItem(OrderItem::Fields{.id = "i1", .name = "Fries", .nameSecondary = "薯条", .quantity = 3,
                                               .remainingQuantity = 1})};
        f.tableNumber = "12";
    });
    r.languageMode = LanguageMode::secondary;
    r.flashingItemIds = {"i1"};
    r.isCurrentSearchMatch = true;
    model.setRows({r});

    const QModelIndex at = model.index(0);
    EXPECT_EQ(model.indexOfOrder("o1"), 0);
    EXPECT_EQ(model.indexOfOrder("nope"), -1);
    EXPECT_EQ(model.data(at, OrderListModel::TableNumberRole).toString(), "12");
    // A field the order does not have comes back as a null variant, which QML can tell from a
    // text.
    EXPECT_TRUE(model.data(at, OrderListModel::CustomerNameRole).isNull());
    EXPECT_EQ(model.data(at, OrderListModel::OrderTypeRole).toString(), "dine_in");
    EXPECT_EQ(model.data(at, OrderListModel::CreatedAtMsRole).toLongLong(), kNoon.millisSinceEpoch());
    EXPECT_TRUE(model.data(at, OrderListModel::IsCurrentSearchMatchRole).toBool());
    EXPECT_EQ(model.data(at, OrderListModel::FlashKindRole).toString(), "");
    const QVariantMap item = model.data(at, OrderListModel::ItemsRole).toList().at(0).toMap();
    // The secondary language mode set on the row selects the secondary name for display.
    EXPECT_EQ(item.value("displayName").toString(), QString::fromUtf8("薯条"));
    EXPECT_EQ(item.value("remainingQuantity").toLongLong(), 1);
    // The flag comes from the row's flashingItemIds, which name i1. No highlighted ids were set,
    // so the next one is false.
    EXPECT_TRUE(item.value("isUpdateFlashing").toBool());
    EXPECT_FALSE(item.value("isSummaryHighlighted").toBool());
    EXPECT_TRUE(model.roleNames().values().contains("isPrimaryHighlighted"));
}

} // namespace
} // namespace kds
