/*
 * Holds orderJsonText to the output of order.toJson().dump(), byte for byte, and to the same error
 * message where dump throws. expectSameText runs an order through both paths, so no expected text
 * is typed in by hand. It is fed converted sample tickets, hand-built edge cases, orders that
 * RandomText draws field by field from a fixed seed, and long ASCII texts. Two further tests
 * compare the paths directly, one asking for several orders in turn, the other using malformed
 * UTF-8.
 */
#include "data/models/order_json_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/time/fake_clock.h"
#include "data/datasources/network/star_test_jobs.h"
#include "services/clover/clover_print_job_handler.h"
#include "support/time_zone.h"

namespace kds {
namespace {

constexpr std::int64_t kSecond = 1'000'000;
constexpr std::int64_t kMarch5 = 1709640429LL * kSecond; // 2024-03-05T12:07:09Z

// The written text must be exactly what the JSON value's dump gives.
void expectSameText(const Order& order) {
    const std::string expected = order.toJson().dump();
    const std::string written = orderJsonText(order);
    // A fatal gtest assertion returns from this helper only, so the calling test goes on to its
    // next order after a mismatch.
    ASSERT_EQ(written, expected) << order.toString();
}

// Strings drawn from pieces that exercise every escape and UTF-8 length.
class RandomText {
public:
    // Every draw advances this one engine, so a seed fixes the whole series of orders. The
    // standard leaves the distributions' algorithms open, so another standard library may draw a
    // different series.
    explicit RandomText(std::uint32_t seed) : _random(seed) {}

    std::string text() {
        // The NUL piece is built with a count because a plain literal holding it would end at once
        // and become an empty string. The piece that spells out a Unicode escape starts with a
        // real backslash, which must itself come out escaped.
        static const std::vector<std::string> pieces = {
            "",  "a", "Burger", " ", "\"", "\\", "/", "\b", "\f", "\n", "\r", "\t", std::string(1, '\0'),
            "\x01", "\x1f", "\x7f", "é", "ß", "€", "宫保鸡丁", "🍔", "\xef\xbb\xbf", "\xf4\x8f\xbf\xbf", "\xed\x9f\xbf",
            "\\u0041", "}{][,:"};
        std::uniform_int_distribution<std::size_t> count(0, 6);
        std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
        std::string out;
        for (std::size_t n = count(_random); n > 0; --n) out += pieces[pick(_random)];
        return out;
    }
    std::optional<std::string> optionalText() { return coin() ? std::optional<std::string>(text()) : std::nullopt; }
    std::int64_t integer() {
        static const std::vector<std::int64_t> edges = {0, 1, -1, 2, 10, -250, std::numeric_limits<std::int64_t>::max(),
                                                        std::numeric_limits<std::int64_t>::min()};
        // Half the draws come from the edges, since the range below reaches neither end of int64.
        // The minimum is a case of its own for digit writing: negating it overflows.
        if (coin()) return edges[std::uniform_int_distribution<std::size_t>(0, edges.size() - 1)(_random)];
        return std::uniform_int_distribution<std::int64_t>(-1'000'000, 1'000'000)(_random);
    }
    std::optional<std::int64_t> optionalInteger() {
        return coin() ? std::optional<std::int64_t>(integer()) : std::nullopt;
    }
    KdsDateTime date() {
        // 400 days either side take in both summer-time changes and a change of year. Half the
        // dates then lose their microsecond remainder: 1709640429123456 becomes 1709640429123000.
        const std::int64_t micros = kMarch5 + std::uniform_int_distribution<std::int64_t>(-kSecond * 86'400 * 400,
                                                                                          kSecond * 86'400 * 400)(_random);
        // Both kinds, with and without a micro remainder.
        return KdsDateTime::fromMicrosSinceEpoch(coin() ? micros : micros / 1000 * 1000, coin());
    }
    std::optional<KdsDateTime> optionalDate() { return coin() ? std::optional<KdsDateTime>(date()) : std::nullopt; }
    bool coin() { return std::uniform_int_distribution<int>(0, 1)(_random) == 1; }
    // The bound is included: upTo(4) gives 0 to 4. The enum casts rely on this, so an enumerator
    // above the bound is not drawn until the bound is raised.
    std::size_t upTo(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(_random); }

    Modifier modifier() {
        // Braced initialisers are evaluated from left to right, so the draws follow the field
        // order. Adding or moving a field gives other orders for the same seed.
        return Modifier(Modifier::Fields{.id = text(),
                                         .text = text(),
                                         .textSecondary = optionalText(),
                                         .quantity = integer(),
                                         .type = static_cast<ModifierType>(upTo(4)),
                                         .inferTypeFromText = coin()});
    }
    std::vector<Modifier> modifiers() {
        std::vector<Modifier> out;
        for (std::size_t n = upTo(3); n > 0; --n) out.push_back(modifier());
        return out;
    }
    OrderItem item() {
        std::map<std::string, std::int64_t> forwarded;
        // A key drawn twice overwrites its earlier entry, so the map can hold fewer entries than
        // were drawn.
        for (std::size_t n = upTo(3); n > 0; --n) forwarded[text()] = integer();
        return OrderItem(OrderItem::Fields{.id = text(),
                                           .name = text(),
                                           .nameSecondary = optionalText(),
                                           .kdsColor = optionalText(),
                                           .kitchenRemark = optionalText(),
                                           .quantity = integer(),
                                           .remainingQuantity = optionalInteger(),
                                           .modifiers = modifiers(),
                                           .notes = modifiers(),
                                           .station = optionalText(),
                                           .category = optionalText(),
                                           .comboParentId = optionalText(),
                                           .comboParentName = optionalText(),
                                           .syncLineId = optionalText(),
                                           .isTakeout = coin(),
                                           .isVoided = coin(),
                                           .isCompleted = coin(),
                                           .receivedAt = optionalDate(),
                                           .completedBy = optionalText(),
                                           .completedAt = optionalDate(),
                                           .forwardedQuantities = std::move(forwarded)});
    }
    Order order() {
        std::vector<OrderItem> items;
        for (std::size_t n = upTo(4); n > 0; --n) items.push_back(item());
        return Order(Order::Fields{.id = text(),
                                   .posOrderId = optionalText(),
                                   .orderNumber = text(),
                                   .type = static_cast<OrderType>(upTo(5)),
                                   .items = std::move(items),
                                   .createdAt = date(),
                                   .startedAt = optionalDate(),
                                   .completedAt = optionalDate(),
                                   .isAddOn = coin(),
                                   .addOnSequence = optionalInteger(),
                                   .parentOrderId = optionalText(),
                                   .tableNumber = optionalText(),
                                   .customerName = optionalText(),
                                   .serverName = optionalText(),
                                   .guestCount = optionalInteger(),
                                   .isPriority = coin(),
                                   .isRush = coin(),
                                   .cancelState = static_cast<CancelState>(upTo(2)),
                                   .notes = optionalText(),
                                   .isReprint = coin(),
                                   .orderSource = optionalText(),
                                   .serviceMode = optionalText(),
                                   .sourceDeviceId = optionalText(),
                                   .printedImageBase64 = optionalText(),
                                   .printedText = optionalText(),
                                   .printedTypeLabel = optionalText()});
    }

private:
    std::mt19937 _random;
};

// gtest builds a fresh fixture for each test, so the zone is in force for the whole body, where
// the dates are both built and written.
class OrderJsonTextTest : public ::testing::Test {
protected:
    // Local dates are written in the zone's offset-free form; a zone with
    // summer time shows that the text follows the date's own conversion.
    test::ScopedTimeZone zone{"Europe/Berlin"};
};

TEST_F(OrderJsonTextTest, SampleTicketsAndPlainOrders_SameTextAsTheJsonValue) {
    FakeClock clock(KdsDateTime::fromMicrosSinceEpoch(kMarch5 + 123'456));
    // The callback does nothing because the test uses only orderFromJob, which hands the built
    // order back directly.
    const CloverPrintJobHandler handler([](Order) -> Task<> { co_return; }, clock);
    for (const char* sample : {"dine_in.bin", "pickup.bin", "long_order.bin", "reprint.bin", "void_slip.bin",
                               "bit_image.bin"}) {
        SCOPED_TRACE(sample);
        expectSameText(handler.orderFromJob(test::sampleJob(sample)).first);
    }
    // Items sharing an instant, in one kind and in the other.
    const KdsDateTime at = KdsDateTime::fromMicrosSinceEpoch(kMarch5 + 7);
    std::vector<OrderItem> sharing;
    // The same instant repeats and alternates between its two kinds, then moves on by one
    // microsecond. Text reused from the previous item merely because the instant is equal would be
    // wrong at the third item.
    for (const KdsDateTime& time : {at, at, at.toUtc(), at, at.toUtc(), at.add(std::chrono::microseconds(1))})
        sharing.push_back(OrderItem(OrderItem::Fields{.id = "i", .receivedAt = time, .completedAt = time}));
    expectSameText(Order(Order::Fields{.id = "o2", .items = sharing, .createdAt = at, .startedAt = at.toUtc()}));
    // Every optional absent, no items.
    expectSameText(Order("o1", "1", OrderType::unspecified, {}, KdsDateTime::fromMicrosSinceEpoch(0, true)));
    // Every field present and empty.
    expectSameText(Order(Order::Fields{.id = "",
                                       .posOrderId = "",
                                       .orderNumber = "",
                                       .items = {OrderItem(OrderItem::Fields{.nameSecondary = "",
                                                                             .modifiers = {Modifier("", "")},
                                                                             .forwardedQuantities = {{"", 0}}})},
                                       .notes = "",
                                       .printedText = ""}));
}

TEST_F(OrderJsonTextTest, RandomOrders_SameTextAsTheJsonValue) {
    // All the orders come from one engine, so the order with traced number n is reached only by
    // drawing the n orders before it.
    RandomText random(20'241'216);
    for (int n = 0; n < 2000; ++n) {
        SCOPED_TRACE(n);
        expectSameText(random.order());
    }
}

TEST_F(OrderJsonTextTest, EveryAsciiByteAtEveryPlaceOfALongText_SameTextAsTheJsonValue) {
    // Plain text is taken eight bytes at a time: each byte that needs care
    // must be found wherever it stands in such a word, also next to another.
    const Order base("o1", "1", OrderType::pickup, {}, KdsDateTime::fromMicrosSinceEpoch(kMarch5));
    for (int byte = 0; byte < 0x80; ++byte) {
        // 19 bytes make two full words and a tail of three, so the byte visits every slot of a
        // word and the tail.
        for (std::size_t at = 0; at < 19; ++at) {
            SCOPED_TRACE(testing::Message() << "byte " << byte << " at " << at);
            std::string text(19, 'a');
            text[at] = static_cast<char>(byte);
            // A space is the lowest byte that JSON leaves unescaped, which makes it the closest
            // harmless neighbour to the control characters.
            if (at + 1 < text.size()) text[at + 1] = ' ';
            expectSameText(base.copyWith([&](Order::Fields& f) { f.printedText = text; }));
            // The second byte stands nine places on, wrapping round, so it never hits the first
            // one or the space: from 0 it lands on 9, from 12 on 2. Byte 0x22 is paired with 0x5D.
            text[(at + 9) % text.size()] = static_cast<char>(0x7F - byte);
            // The two-byte character makes the second copy start at offset 21, five bytes into a
            // word, so the same bytes are met at another alignment.
            expectSameText(base.copyWith([&](Order::Fields& f) { f.printedText = text + "\xc3\xa9" + text; }));
        }
    }
}

TEST_F(OrderJsonTextTest, AKeptTextIsOnlyGivenForItsOwnRecord) {
    // The last text is kept with its record: asked again for that order it is
    // the same text; an order changed from it (a record of its own, equal or
    // not) and the first one again each get their own.
    const Order first("o1", "1", OrderType::pickup, {OrderItem("i1", "Burger", 1)},
                      KdsDateTime::fromMicrosSinceEpoch(kMarch5));
    const Order renamed = first.copyWith([](Order::Fields& f) { f.customerName = "Ana"; });
    const Order equal = first.copyWith([](Order::Fields&) {});
    // Covers an immediate repeat, a switch to another record and a return to an earlier one.
    // renamed carries the check: equal has the same fields as first, so a text carried over
    // between those two would not show.
    for (const Order* order : {&first, &first, &renamed, &first, &equal, &renamed}) {
        EXPECT_EQ(orderJsonText(*order), order->toJson().dump());
    }
    // If the two texts were alike, the loop could not notice a text given for the wrong record.
    EXPECT_NE(orderJsonText(first), orderJsonText(renamed));
}

TEST_F(OrderJsonTextTest, TextThatIsNotUtf8_FailsAsTheJsonValueDoes) {
    // Stray continuation, overlong, surrogate, above U+10FFFF, truncated at the end.
    for (const std::string bad : {"\x80", "a\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe5\xae", "ok\xff"}) {
        SCOPED_TRACE(bad);
        // The bad bytes go into an order field, a nested item's field, and the end of a long text,
        // after forty plain bytes or five full words.
        for (int field = 0; field < 3; ++field) {
            Order order = Order("o1", "1", OrderType::pickup, {OrderItem("i1", "Burger", 1)},
                                KdsDateTime::fromMicrosSinceEpoch(kMarch5));
            order = order.copyWith([&](Order::Fields& f) {
                if (field == 0) f.customerName = bad;
                if (field == 1) f.items[0] = f.items[0].copyWith([&](OrderItem::Fields& i) { i.name = bad; });
                if (field == 2) f.printedText = std::string(40, 'x') + bad;
            });
            std::string expected;
            try {
                (void)order.toJson().dump();
                // FAIL returns from the whole test body, so the handler below does not see it and
                // the remaining samples are not tried.
                FAIL() << "dump accepted it";
            } catch (const nlohmann::ordered_json::type_error& error) {
                // The library's message describes the byte it stopped at, so comparing messages
                // checks more than the exception type.
                expected = error.what();
            }
            try {
                (void)orderJsonText(order);
                FAIL() << "written without an error";
            } catch (const nlohmann::ordered_json::type_error& error) {
                EXPECT_EQ(std::string(error.what()), expected);
            }
        }
    }
}

} // namespace
} // namespace kds
