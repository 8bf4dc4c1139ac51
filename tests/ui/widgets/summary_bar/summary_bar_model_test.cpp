// The summary bar's state over the real orders state: the chips' order in
// two interleaved rows, the counts, the colours of a highlighted, flashing
// and last-changed chip, the 500-ms blink that starts lit and stops with the
// last flash, and the tap that toggles the highlight.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <functional>
#include <memory>

#include "data/models/summary_keys.h"
#include "providers/orders_provider.h"
#include "services/orders/order_engine_test_fixture.h"
#include "ui/themes/app_theme_object.h"
#include "ui/widgets/summary_bar/summary_bar_model.h"

namespace kds::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Green marks an increase, red a decrease and amber the highlight; the last is the count box of a
// chip with no flash and no last change.
const QColor kGreen(0xFF89D975);
const QColor kRed(0xFFEF5350);
const QColor kAmber(0xFFF59E0B);
const QColor kCountBox(0xFF1F2937);

// The id and count are placeholders: the key must come out the same for an item of this name with
// another id or count, or chip() would not find it.
std::string keyOf(const std::string& name) { return buildSummaryKeyForItem(item("x", name, 1)); }

// Runs the bar on a real provider and engine with a hand-driven scheduler. A test stores its
// opening orders, then calls start() and makeBar(); orders that should flash come in afterwards
// through intake().
class SummaryBarModelTest : public OrderEngineTest {
protected:
    void SetUp() override {
        OrderEngineTest::SetUp();
        provider = std::make_unique<OrdersProvider>(*engine, clock, scheduler);
    }
    // The bar goes before the provider it was given, and the provider before the engine of the
    // base fixture.
    void TearDown() override {
        bar.reset();
        provider.reset();
        drainEvents();
        OrderEngineTest::TearDown();
    }
    void start() {
        provider->setSettings(settings());
        startEngine();
        drainEvents();
    }
    // The scheduler and theme are set before the provider, so they are in place when the first
    // orders reach the bar. The model testers are attached before the events are drained and so
    // also check the row changes those events cause.
    void makeBar() {
        bar = std::make_unique<SummaryBarModel>();
        bar->setScheduler(scheduler);
        bar->setTheme(&theme);
        bar->setOrdersProvider(provider.get());
        firstTester = std::make_unique<QAbstractItemModelTester>(&bar->firstRowModel());
        secondTester = std::make_unique<QAbstractItemModelTester>(&bar->secondRowModel());
        drainEvents();
    }

    static std::vector<std::string> labelsWithCounts(const SummaryChipRowModel& row) {
        std::vector<std::string> out;
        for (const auto& r : row.rows()) out.push_back(r.chip.label + " " + formatSummaryCount(r.chip.count));
        return out;
    }
    // Looks in both rows, since a chip's row depends on its rank, and gives null when neither has
    // the key. The pointer leads into the model's own rows: look the chip up again after anything
    // that may change them.
    const SummaryChipRowModel::Row* chip(const std::string& name) const {
        for (const auto* model : {&bar->firstRowModel(), &bar->secondRowModel()}) {
            for (const auto& r : model->rows()) {
                if (r.chip.summaryKey == keyOf(name)) return &r;
            }
        }
        return nullptr;
    }

    AppThemeObject theme;
    std::unique_ptr<OrdersProvider> provider;
    std::unique_ptr<SummaryBarModel> bar;
    std::unique_ptr<QAbstractItemModelTester> firstTester;
    std::unique_ptr<QAbstractItemModelTester> secondTester;
};

TEST_F(SummaryBarModelTest, EntriesAlternateBetweenTwoRowsLargestFirst) {
    int n = 0;
    for (auto [name, count] : std::vector<std::pair<std::string, int>>{
             {"Soup", 3}, {"Fries", 9}, {"Tea", 2}, {"Burger", 7}, {"Cake", 5}}) {
        ++n;
        storeActive(ticket("o" + std::to_string(n), {item("i" + std::to_string(n), name, count)},
                           kStart.add(minutes(-n))));
    }
    start();
    makeBar();
    // Ranked by count the entries are 9, 7, 5, 3, 2; ranks 1, 3 and 5 go to the first row, ranks 2
    // and 4 to the second.
    EXPECT_EQ(labelsWithCounts(bar->firstRowModel()), (std::vector<std::string>{"Fries 9", "Cake 5", "Tea 2"}));
    EXPECT_EQ(labelsWithCounts(bar->secondRowModel()), (std::vector<std::string>{"Burger 7", "Soup 3"}));
    EXPECT_FALSE(bar->isEmpty());
}

TEST_F(SummaryBarModelTest, OneEntryGivesOneRowAndCountsAbove99ShowAs99Plus) {
    // 100 is the smallest count that shows as 99+; 99 is checked below as the largest shown in
    // full.
    storeActive(ticket("o1", {item("a", "Fries", 100)}));
    start();
    makeBar();
    EXPECT_EQ(labelsWithCounts(bar->firstRowModel()), std::vector<std::string>{"Fries 99+"});
    EXPECT_EQ(bar->secondRowModel().count(), 0);
    EXPECT_EQ(formatSummaryCount(99), "99");
    const QModelIndex at = bar->firstRowModel().index(0);
    EXPECT_EQ(bar->firstRowModel().data(at, SummaryChipRowModel::CountTextRole).toString(), "99+");

    runTask(provider->clearAllOrders());
    drainEvents();
    EXPECT_TRUE(bar->isEmpty());
    EXPECT_EQ(bar->secondRowModel().count(), 0);
}

TEST_F(SummaryBarModelTest, AnIncreaseBlinksGreenForTenSecondsThenKeepsItsGreenBorderAndCountBox) {
    storeActive(ticket("o1", {item("a", "Burger", 1)}, kStart.add(minutes(-5))));
    start();
    makeBar();
    // Burger was stored before the start, so it belongs to the opening state and neither flashes
    // nor counts as a last change.
    const auto* burger = chip("Burger");
    ASSERT_NE(burger, nullptr);
    EXPECT_EQ(burger->rest, (SummaryChipColors{Qt::white, QColor(0xFF4B5563), kCountBox, QColor(0xFF111827)}));
    EXPECT_FALSE(bar->blinkOn());

    // A new order with fries: the fries chip flashes as an increase.
    intake(ticket("o2", {item("b", "Fries", 2)}));
    drainEvents();
    const auto* fries = chip("Fries");
    ASSERT_NE(fries, nullptr);
    EXPECT_EQ(fries->chip.flashKind, SummaryFlashKind::increase);
    EXPECT_TRUE(bar->blinkOn()) << "a blink starts in its lit phase";
    // Fill, border, count box and text, in that order. The lit colours fill the whole chip green;
    // the rest colours keep the green to the border and count box.
    EXPECT_EQ(fries->lit, (SummaryChipColors{kGreen, kGreen, kGreen, Qt::white}));
    EXPECT_EQ(fries->rest, (SummaryChipColors{Qt::white, kGreen, kGreen, QColor(0xFF111827)}));
    QModelIndex friesIndex;
    // Both rows are walked because only the fries chip may report a flash, wherever it stands.
    for (const auto* model : {&bar->firstRowModel(), &bar->secondRowModel()}) {
        for (int r = 0; r < model->count(); ++r) {
            if (model->rows()[static_cast<std::size_t>(r)].chip.summaryKey == keyOf("Fries")) {
                EXPECT_TRUE(model->data(model->index(r), SummaryChipRowModel::IsFlashingRole).toBool());
            } else {
                EXPECT_FALSE(model->data(model->index(r), SummaryChipRowModel::IsFlashingRole).toBool());
            }
        }
    }

    QSignalSpy flips(bar.get(), &SummaryBarModel::blinkOnChanged);
    // Each half second flips the phase once: unlit at 500 ms, lit again at 1000 ms.
    scheduler.advance(milliseconds(500));
    EXPECT_FALSE(bar->blinkOn());
    scheduler.advance(milliseconds(500));
    EXPECT_TRUE(bar->blinkOn());
    EXPECT_EQ(flips.count(), 2);

    // After 10 s the flash has expired: no blink, the green border stays.
    scheduler.advance(seconds(9));
    drainEvents();
    EXPECT_FALSE(bar->blinkOn());
    // Looked up afresh, as the expiry may have replaced the rows the old pointer led into.
    fries = chip("Fries");
    ASSERT_NE(fries, nullptr);
    EXPECT_EQ(fries->chip.flashKind, std::nullopt);
    EXPECT_TRUE(fries->chip.isLastChange);
    EXPECT_EQ(fries->rest, (SummaryChipColors{Qt::white, kGreen, kGreen, QColor(0xFF111827)}));
    // The count is taken after the expiry, so a timer still running would add about ten flips in
    // the next 5 s and show up.
    const int afterExpiry = flips.count();
    scheduler.advance(seconds(5));
    EXPECT_EQ(flips.count(), afterExpiry) << "no timer runs without a flash";
    EXPECT_EQ(bar->firstRowModel().count() + bar->secondRowModel().count(), 2);
}

// A chip is told only what changed: each field names its roles, and a row
// with nothing changed names none.
TEST(SummaryChipRowModelTest, AChangedRowNamesOnlyTheRolesThatChanged) {
    using Row = SummaryChipRowModel::Row;
    using R = SummaryChipRowModel::Role;
    // Each case below must set a value that differs from this one, or it would name no role.
    const Row base{.chip = {.summaryKey = "k", .label = "Fries", .count = 2},
                   .rest = {Qt::white, kGreen, kCountBox, Qt::black},
                   .lit = {kGreen, kGreen, kGreen, Qt::white}};
    // The role lists are compared in order as well as content. Some fields feed two roles: a count
    // also changes its text, and a flash that begins also changes whether the chip is flashing.
    const std::vector<std::pair<std::function<void(Row&)>, QList<int>>> cases{
        {[](Row&) {}, {}},
        {[](Row& r) { r.chip.label = "Chips"; }, {R::LabelRole}},
        {[](Row& r) { r.chip.count = 3; }, {R::CountRole, R::CountTextRole}},
        {[](Row& r) { r.chip.isHighlighted = true; }, {R::IsHighlightedRole}},
        {[](Row& r) { r.chip.isLastChange = true; }, {R::IsLastChangeRole}},
        {[](Row& r) { r.chip.lastChangeKind = SummaryFlashKind::increase; }, {R::LastChangeKindRole}},
        {[](Row& r) { r.chip.flashKind = SummaryFlashKind::increase; }, {R::FlashKindRole, R::IsFlashingRole}},
        {[](Row& r) { r.rest.border = kRed; }, {R::RestColorsRole}},
        {[](Row& r) { r.lit.fill = kAmber; }, {R::LitColorsRole}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A fresh copy for each case keeps one edit from leaking into the next.
        Row after = base;
        cases[i].first(after);
        EXPECT_EQ(SummaryChipRowModel::changedRoles(base, after), cases[i].second) << "case " << i;
    }
    // One kind of flash for another: the chip still flashes.
    Row increase = base;
    increase.chip.flashKind = SummaryFlashKind::increase;
    Row decrease = base;
    decrease.chip.flashKind = SummaryFlashKind::decrease;
    EXPECT_EQ(SummaryChipRowModel::changedRoles(increase, decrease), QList<int>{R::FlashKindRole});
}

// The end of a flash tells the chip its flash and colours, not its label or count.
TEST_F(SummaryBarModelTest, AFlashsEndTellsTheChipOnlyItsFlashAndColours) {
    // The bar starts empty, so the fries chip is the only one and sits in the first row, the one
    // watched below.
    start();
    makeBar();
    intake(ticket("o1", {item("a", "Fries", 2)}));
    drainEvents();
    ASSERT_NE(chip("Fries"), nullptr);
    ASSERT_TRUE(chip("Fries")->chip.flashKind.has_value());

    // Attached after the chip has appeared, so neither its insertion nor the start of its flash is
    // counted.
    QSignalSpy changes(&bar->firstRowModel(), &QAbstractItemModel::dataChanged);
    // 11 s takes the flash past its 10 s. The blink flips many times on the way, yet a single
    // dataChanged is expected: the phase is told through blinkOn, not through the rows.
    scheduler.advance(seconds(11));
    drainEvents();
    ASSERT_FALSE(chip("Fries")->chip.flashKind.has_value());
    ASSERT_EQ(changes.count(), 1);
    // The third argument of dataChanged is the list of changed roles.
    const auto roles = changes.at(0).at(2).value<QList<int>>();
    EXPECT_TRUE(roles.contains(SummaryChipRowModel::IsFlashingRole));
    EXPECT_TRUE(roles.contains(SummaryChipRowModel::FlashKindRole));
    EXPECT_FALSE(roles.contains(SummaryChipRowModel::LabelRole));
    EXPECT_FALSE(roles.contains(SummaryChipRowModel::CountTextRole));
}

TEST_F(SummaryBarModelTest, ColoursByState) {
    const KdsThemeData dark = AppTheme::darkTheme();
    const KdsThemeData light = AppTheme::lightTheme();
    // Each chip builds on an earlier one, adding a last change, then a flash, then the highlight,
    // so neighbouring cases differ by one state.
    SummaryChip plain{.summaryKey = "k", .label = "Fries", .count = 2};
    SummaryChip lastDecrease = plain;
    lastDecrease.isLastChange = true;
    lastDecrease.lastChangeKind = SummaryFlashKind::decrease;
    SummaryChip flashingDecrease = lastDecrease;
    flashingDecrease.flashKind = SummaryFlashKind::decrease;
    SummaryChip highlightedFlashing = flashingDecrease;
    highlightedFlashing.isHighlighted = true;
    SummaryChip highlighted = plain;
    highlighted.isHighlighted = true;

    struct Case {
        const char* name;
        SummaryChip chip;
        bool blinkOn;
        bool dark;
        SummaryChipColors expected;
    };
    // The highlight outranks a flash for fill and border, but a lit flash still colours the count
    // box, hence amber with a red box in the last case. A lit phase alone changes nothing for a
    // chip that is not flashing, as "highlighted" shows. Plain chips take the theme's colours in
    // light mode and fixed ones in dark mode.
    const Case cases[] = {
        {"plain, dark", plain, false, true, {Qt::white, QColor(0xFF4B5563), kCountBox, QColor(0xFF111827)}},
        {"plain, light", plain, false, false, {light.cardColor, light.dividerColor, kCountBox, light.textColor}},
        {"last change a decrease", lastDecrease, false, true, {Qt::white, kRed, kRed, QColor(0xFF111827)}},
        {"flashing decrease, lit", flashingDecrease, true, true, {kRed, kRed, kRed, Qt::white}},
        {"flashing decrease, unlit", flashingDecrease, false, true, {Qt::white, kRed, kRed, QColor(0xFF111827)}},
        {"highlighted", highlighted, true, true, {kAmber, kAmber, kCountBox, Qt::white}},
        {"highlighted and flashing, lit", highlightedFlashing, true, false, {kAmber, kAmber, kRed, Qt::white}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The dark flag and the theme data are passed separately, so both are picked from the same
        // field to keep them in step.
        EXPECT_EQ(summaryChipColors(c.chip, c.blinkOn, c.dark, c.dark ? dark : light), c.expected);
    }
}

TEST_F(SummaryBarModelTest, TapTogglesTheHighlightAndEndsASearch) {
    storeActive(ticket("o1", {item("a", "Burger", 1)}, kStart.add(minutes(-5))));
    storeActive(ticket("o2", {item("b", "Fries", 1)}, kStart.add(minutes(-4))));
    start();
    makeBar();
    provider->setSearchQuery("burger");
    const QString fries = QString::fromStdString(keyOf("Fries"));
    // While searching no chip is highlighted, whatever the key.
    EXPECT_FALSE(chip("Fries")->chip.isHighlighted);
    // One tap does both: it ends the search and highlights the chip. A second tap on the same chip
    // takes the highlight off again.
    bar->tap(fries);
    EXPECT_EQ(provider->searchQuery(), "");
    EXPECT_EQ(provider->highlightedSummaryKey(), keyOf("Fries"));
    EXPECT_TRUE(chip("Fries")->chip.isHighlighted);
    EXPECT_EQ(chip("Fries")->rest.fill, kAmber);
    bar->tap(fries);
    EXPECT_EQ(provider->highlightedSummaryKey(), std::nullopt);
    EXPECT_FALSE(chip("Fries")->chip.isHighlighted);
    // Another chip's tap moves the highlight.
    bar->tap(fries);
    // Fries is highlighted at this point, so a tap on Burger must replace that key rather than
    // clear it.
    bar->tap(QString::fromStdString(keyOf("Burger")));
    EXPECT_EQ(provider->highlightedSummaryKey(), keyOf("Burger"));
}

} // namespace
} // namespace kds::test
