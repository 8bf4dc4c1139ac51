// Measuring and drawing one card whose longest text fills the order's text
// limit with one word (no break opportunity in 64 KiB): in a note, an item
// name and a modifier, and an order note in its block; beside them an
// ordinary card and one with a 290-character note of entries joined by
// commas without blanks. Each iteration measures from nothing (no kept
// extents), cuts the order into parts, builds the card, makes it in QML and
// renders the window (software renderer, offscreen), as the board does for
// a new order. Counters: the card's height, the characters the holding
// text laid out, and of each iteration's time the milliseconds spent
// measuring (cutting into parts) and drawing (making and rendering the card).
#include <benchmark/benchmark.h>

#include "bench_engine.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>
#include <memory>
#include <string>

#include "data/models/kds_settings.h"
#include "data/models/order.h"
#include "data/models/order_limits.h"
#include "ui/widgets/order_card/card_text_item.h"
#include "ui/widgets/order_card/card_text_measurer.h"
#include "ui/widgets/order_card/order_card_presenter.h"
#include "ui/widgets/order_card/order_card_qml_types.h"
#include "ui/widgets/order_card/order_lane_segmenter.h"

namespace {

using namespace kds;

std::string wordOf(std::size_t bytes) {
    std::string word;
    while (word.size() < bytes) word += "abcdefghijklmnopqrstuvwxyz";
    word.resize(bytes);
    return word;
}

const std::string kBurger = "Burger";
const std::string kAllergyNote =
    "ALLERGY:peanut,treenut,sesame,soy,shellfish,fish,egg,milk,wheat,gluten,mustard,celery,lupin,sulphites,"
    "mollusc,buckwheat,corn,coconut,kiwi,banana,avocado,chickpea,lentil,pea,pinenut,poppyseed,sunflower,"
    "pumpkinseed,garlic,onion,cinnamon,nutmeg,vanilla,cocoa,strawberry,NOCROSSCONTACT";

Order orderOf(std::vector<OrderItem> items, std::function<void(Order::Fields&)> edit = {}) {
    Order::Fields f{.id = "o1",
                    .orderNumber = "12",
                    .type = OrderType::dineIn,
                    .items = std::move(items),
                    .createdAt = KdsDateTime::fromMillisSinceEpoch(0)};
    if (edit) edit(f);
    return Order(std::move(f));
}

OrderItem itemOf(const std::string& name, std::function<void(OrderItem::Fields&)> edit = {}) {
    OrderItem::Fields f{.id = "a", .name = name};
    if (edit) edit(f);
    return OrderItem(std::move(f));
}

// The window and QML engine the cards are drawn in, made once.
struct CardStage {
    CardStage() {
        registerOrderCardQmlTypes();
        engine = std::make_unique<QQmlEngine>();
        window = std::make_unique<QQuickWindow>();
        window->resize(1280, 720);
        window->show();
        component = std::make_unique<QQmlComponent>(engine.get(), QUrl("qrc:/ui/qml/OrderCard.qml"));
    }
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQmlComponent> component;
};

CardStage& stage() {
    static CardStage shared;
    return shared;
}

void collectTexts(QQuickItem* root, std::size_t& longest) {
    for (QQuickItem* child : root->childItems()) {
        if (auto* text = qobject_cast<CardTextItem*>(child)) {
            longest = std::max(longest, static_cast<std::size_t>(text->text().size()));
        }
        collectTexts(child, longest);
    }
}

void measureAndDraw(benchmark::State& state, const Order& order, const KDSSettings& settings) {
    CardStage& s = stage();
    if (!s.component->isReady()) {
        state.SkipWithError(s.component->errorString().toStdString().c_str());
        return;
    }
    OrderCardContext context = bench::benchCardContext();
    context.settings = settings;
    double height = 0;
    std::size_t laidOut = 0;
    qint64 measureNs = 0;
    qint64 drawNs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const QtCardTextMeasurer measurer({}, CardTextExtentCaching::measureEachTime);
        OrderLaneSegmenter segmenter(measurer, "en", 260, 900, settings);
        const auto segments = segmenter.buildSegmentsForOrder(std::nullopt, order, "");
        measureNs += clock.nsecsElapsed();
        clock.restart();
        QVariantMap properties{{"card", buildOrderCard(order, *segments[0], context)}, {"focused", true}};
        std::unique_ptr<QObject> created(s.component->createWithInitialProperties(properties, s.engine->rootContext()));
        auto* card = qobject_cast<QQuickItem*>(created.get());
        card->setParentItem(s.window->contentItem());
        card->setPosition({20, 20});
        const QImage shot = s.window->grabWindow();
        benchmark::DoNotOptimize(shot.constBits());
        drawNs += clock.nsecsElapsed();
        height = card->height();
        state.PauseTiming();
        std::size_t longest = 0;
        collectTexts(card, longest);
        laidOut = std::min<std::size_t>(longest, kMaxCardTextLength);
        created.reset();
        state.ResumeTiming();
    }
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["measureMs"] = static_cast<double>(measureNs) / 1e6 / iterations;
    state.counters["drawMs"] = static_cast<double>(drawNs) / 1e6 / iterations;
    state.counters["cardHeight"] = height;
    state.counters["charsLaidOut"] = static_cast<double>(laidOut);
}

void BM_OrdinaryCard(benchmark::State& state) {
    measureAndDraw(state, orderOf({itemOf(kBurger, [](auto& f) { f.modifiers = {Modifier("m", "No onions")}; })}),
                   KDSSettings::defaults());
}
BENCHMARK(BM_OrdinaryCard)->Unit(benchmark::kMillisecond);

void BM_AllergyNoteWithoutBlanks(benchmark::State& state) {
    measureAndDraw(state, orderOf({itemOf(kBurger, [](auto& f) { f.notes = {Modifier("n", kAllergyNote)}; })}),
                   KDSSettings::defaults());
}
BENCHMARK(BM_AllergyNoteWithoutBlanks)->Unit(benchmark::kMillisecond);

void BM_LongestWordInANote(benchmark::State& state) {
    const std::string word = wordOf(kMaxOrderTextBytes - kBurger.size());
    measureAndDraw(state, orderOf({itemOf(kBurger)}, [&](auto& f) { f.notes = word; }), KDSSettings::defaults());
}
BENCHMARK(BM_LongestWordInANote)->Unit(benchmark::kMillisecond);

void BM_LongestWordInTheNoteBlock(benchmark::State& state) {
    const std::string word = wordOf(kMaxOrderTextBytes - kBurger.size());
    measureAndDraw(state, orderOf({itemOf(kBurger)}, [&](auto& f) { f.notes = word; }),
                   KDSSettings::defaults().copyWith([](KDSSettings::Fields& f) { f.showAllItemNotesBlock = true; }));
}
BENCHMARK(BM_LongestWordInTheNoteBlock)->Unit(benchmark::kMillisecond);

void BM_LongestWordAsAnItemName(benchmark::State& state) {
    measureAndDraw(state, orderOf({itemOf(wordOf(kMaxOrderTextBytes))}), KDSSettings::defaults());
}
BENCHMARK(BM_LongestWordAsAnItemName)->Unit(benchmark::kMillisecond);

void BM_LongestWordInAModifier(benchmark::State& state) {
    const std::string word = wordOf(kMaxOrderTextBytes - kBurger.size());
    measureAndDraw(state, orderOf({itemOf(kBurger, [&](auto& f) { f.modifiers = {Modifier("m", word)}; })}),
                   KDSSettings::defaults());
}
BENCHMARK(BM_LongestWordInAModifier)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QUICK_BACKEND", "software");
    return kds::bench::runGuiBenchmarks(argc, argv);
}
