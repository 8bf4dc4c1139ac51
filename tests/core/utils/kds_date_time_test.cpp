/*
 * Pins how KdsDateTime turns text into an instant in microseconds plus a UTC or local kind, and
 * how it writes that pair back. The zone is fixed to Europe/Berlin for each test, since a local
 * text carries no offset and its instant depends on the zone in force. Expected values are mostly
 * offsets from one reference instant, kMarch5, which reads 12:07:09 in UTC and 13:07:09 in Berlin.
 * The ends of the int64 range appear throughout, because parsing, writing and arithmetic must each
 * reach them without overflowing.
 */
#include "core/utils/kds_date_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "support/time_zone.h"

namespace kds {
namespace {

// One second in microseconds, the unit of the instants below.
constexpr std::int64_t kSecond = 1'000'000;
// 2024-03-05T12:07:09Z
constexpr std::int64_t kMarch5 = 1709640429LL * kSecond;

// Local times are read and written in Europe/Berlin (CET +1, CEST +2 from
// 2024-03-31 01:00Z to 2024-10-27 01:00Z).
class KdsDateTimeTest : public ::testing::Test {
private:
    // Constructed with the fixture, so the zone is in force before a test body runs and the
    // results do not depend on the machine's own setting.
    test::ScopedTimeZone _zone{"Europe/Berlin"};
};

// An accepted text with the instant and kind it must give. Text with Z or a numeric offset is of
// the UTC kind; text without either is local.
struct Accepted {
    const char* text;
    std::int64_t micros;
    bool isUtc;
};

TEST_F(KdsDateTimeTest, Parse_AcceptedForms_GiveInstantAndKind) {
    // An offset is subtracted and then forgotten: 14:07:09+02:00 becomes 12:07:09 UTC. Missing
    // minutes and seconds count as zero, so 12Z lies 7 * 60 + 9 seconds before kMarch5. Fraction
    // digits after the sixth are cut, not rounded: .1204569999 gives 120456 microseconds. A bare
    // date is local midnight, which in March is 23:00 UTC on the day before.
    const Accepted cases[] = {
        {"2024-03-05T12:07:09Z", kMarch5, true},
        {"2024-03-05T12:07:09z", kMarch5, true},
        {"2024-03-05T12:07:09 Z", kMarch5, true},
        {"2024-03-05T14:07:09+02:00", kMarch5, true},
        {"2024-03-05T14:07:09 +0200", kMarch5, true},
        {"2024-03-05T14:07:09+02", kMarch5, true},
        {"2024-03-05T07:07:09-05:00", kMarch5, true},
        {"2024-03-05T12:07:09.120Z", kMarch5 + 120'000, true},
        {"2024-03-05T12:07:09,5Z", kMarch5 + 500'000, true},
        {"2024-03-05T12:07:09.120450Z", kMarch5 + 120'450, true},
        {"2024-03-05T12:07:09.1204569999Z", kMarch5 + 120'456, true},
        {"20240305T120709Z", kMarch5, true},
        {"2024-0305T1207:09Z", kMarch5, true},
        {"+002024-03-05T12:07:09Z", kMarch5, true},
        {"2024-03-05T12Z", kMarch5 - (7 * 60 + 9) * kSecond, true},
        // Local: CET in March.
        {"2024-03-05T13:07:09", kMarch5, false},
        {"2024-03-05 13:07", kMarch5 - 9 * kSecond, false},
        {"2024-03-05", 1709593200LL * kSecond, false},
        {"2024-07-01T12:00:00", 1719828000LL * kSecond, false},
        {"2024-02-29T00:00:00Z", 1709164800LL * kSecond, true},
        {"1969-12-31T23:59:59.999999Z", -1, true},
        // Longest year first, like a greedy match: the year 20240, Oct 11.
        {"202401011", KdsDateTime::parse("+020240-10-11")->microsSinceEpoch(), false},
        {"+294247-01-10T04:00:54.775807Z", std::numeric_limits<std::int64_t>::max(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = KdsDateTime::parse(c.text);
        // Stops this test before the optional is dereferenced, as an empty one has no value to
        // read.
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->microsSinceEpoch(), c.micros);
        EXPECT_EQ(parsed->isUtc(), c.isUtc);
    }
}

TEST_F(KdsDateTimeTest, Parse_RejectsMalformedAndOutOfRange) {
    // Dates that do not exist are refused and not rolled over, so 2023-02-29 does not become March
    // 1. Hour 24 and second 60 are refused as well. A zone needs a time before it, and at most one
    // space may stand between the two. Nothing may follow the zone, not even a space.
    const char* cases[] = {
        "",
        "05/03/2024",
        "2024/03/05",
        "2024-3-5",
        "024-03-05",
        "1234567-03-05",
        "2024-13-01",
        "2024-00-10",
        "2024-03-00",
        "2024-04-31",
        "2023-02-29",
        "2024-03-05T24:00",
        "2024-03-05T14:60",
        "2024-03-05T14:07:60",
        "2024-03-05T14:7",
        "2024-03-05T14:07:09.",
        "2024-03-05T14:07:09.12a",
        "2024-03-05T14:07:09Z ",
        " 2024-03-05",
        "2024-03-05Z",
        "2024-03-05X14:07",
        "2024-03-05T14:07:09+2",
        "2024-03-05T14:07:09+24:00",
        "2024-03-05T14:07:09+02:60",
        "2024-03-05T14:07:09+02:00:00",
        "2024-03-05T14:07:09  Z",
        "+999999-12-31T00:00:00Z", // beyond the int64 microsecond range
        "-999999-01-01",
        ("\xef\xbc\x92" "024-03-05"), // a full-width digit
    };
    for (const char* text : cases) {
        EXPECT_FALSE(KdsDateTime::parse(text).has_value()) << text;
    }
}

TEST_F(KdsDateTimeTest, ToIsoString_MillisAlwaysMicrosOnlyWhenNotZero) {
    // The fraction has three digits when the microseconds are a multiple of 1000 and six
    // otherwise: 120000 gives .120 and 7 gives .000007. Seconds are rounded down, so -1 lies in
    // the last second of 1969 with the fraction .999999. At the minimum the rounded-down second is
    // -9223372036855, which times 10^6 no longer fits in int64; from 775808 microseconds later on
    // the product fits again.
    const struct {
        KdsDateTime value;
        const char* text;
    } cases[] = {
        {KdsDateTime::fromMicrosSinceEpoch(kMarch5 + 120'000, true), "2024-03-05T12:07:09.120Z"},
        {KdsDateTime::fromMicrosSinceEpoch(kMarch5 + 120'450, true), "2024-03-05T12:07:09.120450Z"},
        {KdsDateTime::fromMicrosSinceEpoch(kMarch5 + 7, true), "2024-03-05T12:07:09.000007Z"},
        {KdsDateTime::fromMicrosSinceEpoch(kMarch5 + 120'000), "2024-03-05T13:07:09.120"},
        {KdsDateTime::fromMicrosSinceEpoch(1719828000LL * kSecond), "2024-07-01T12:00:00.000"},
        {KdsDateTime::fromMicrosSinceEpoch(-1, true), "1969-12-31T23:59:59.999999Z"},
        {KdsDateTime::fromMillisSinceEpoch(0, true), "1970-01-01T00:00:00.000Z"},
        {KdsDateTime::fromMicrosSinceEpoch(std::numeric_limits<std::int64_t>::min(), true),
         "-290308-12-21T19:59:05.224192Z"},
        // The last value whose whole seconds times 10^6 lie below the range, and the first after.
        {KdsDateTime::fromMicrosSinceEpoch(std::numeric_limits<std::int64_t>::min() + 775'807, true),
         "-290308-12-21T19:59:05.999999Z"},
        {KdsDateTime::fromMicrosSinceEpoch(std::numeric_limits<std::int64_t>::min() + 775'808, true),
         "-290308-12-21T19:59:06.000Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.toIsoString(), c.text);
    }
}

TEST_F(KdsDateTimeTest, RoundTrip_WrittenTextReadsBackEqual) {
    // The list leaves out the repeated hour of the fall-back night, where a local text reads as
    // the earlier instant and the later one could not come back. The maximum written as Berlin
    // time shows a clock later than the last UTC time in range, so reading must not refuse it
    // before the offset is taken off.
    const std::int64_t micros[] = {kMarch5,
                                   kMarch5 + 120'000,
                                   kMarch5 + 120'450,
                                   1719828000LL * kSecond + 999'999,
                                   -1,
                                   -86'400LL * 365 * 3000 * kSecond,
                                   std::numeric_limits<std::int64_t>::max(),
                                   std::numeric_limits<std::int64_t>::min()};
    for (std::int64_t us : micros) {
        // False gives the local kind, whose text has no suffix; true gives UTC with a Z.
        for (bool utc : {false, true}) {
            const auto value = KdsDateTime::fromMicrosSinceEpoch(us, utc);
            SCOPED_TRACE(value.toIsoString());
            const auto back = KdsDateTime::parse(value.toIsoString());
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(*back, value);
        }
    }
}

TEST_F(KdsDateTimeTest, LocalTimes_AcrossDaylightSavingChanges) {
    // 02:30 does not exist on the spring-forward night: read with the winter
    // offset, i.e. 03:30 summer time.
    const auto gap = KdsDateTime::parse("2024-03-31T02:30:00");
    ASSERT_TRUE(gap);
    // 02:30 less the winter hour is 01:30Z. That is half an hour after the change, so it is
    // written back with +2 as 03:30.
    EXPECT_EQ(gap->microsSinceEpoch(), 1711848600LL * kSecond);
    EXPECT_EQ(gap->toIsoString(), "2024-03-31T03:30:00.000");
    // 02:30 happens twice on the fall-back night: the earlier instant.
    const auto overlap = KdsDateTime::parse("2024-10-27T02:30:00");
    ASSERT_TRUE(overlap);
    // 02:30 at +2 is 00:30Z; the second 02:30 of that night would be 3600 seconds later.
    EXPECT_EQ(overlap->microsSinceEpoch(), 1729989000LL * kSecond);
    EXPECT_EQ(overlap->toIsoString(), "2024-10-27T02:30:00.000");
    // Just after the change the later offset applies.
    EXPECT_EQ(KdsDateTime::parse("2024-10-27T03:30:00")->microsSinceEpoch(), 1729996200LL * kSecond);
}

TEST_F(KdsDateTimeTest, Equality_NeedsSameInstantAndKind) {
    const auto local = KdsDateTime::fromMicrosSinceEpoch(kMarch5);
    const auto utc = local.toUtc();
    // Equality and hash take in the kind, while compareInstant, isBefore and isAfter look at the
    // instant alone. One moment in two kinds is therefore unequal, yet neither value is before the
    // other.
    EXPECT_NE(local, utc);
    EXPECT_EQ(local.compareInstant(utc), 0);
    EXPECT_FALSE(local.isBefore(utc));
    EXPECT_FALSE(local.isAfter(utc));
    EXPECT_EQ(utc.toLocal(), local);
    EXPECT_EQ(utc, *KdsDateTime::parse("2024-03-05T14:07:09+02:00"));
    EXPECT_EQ(local, *KdsDateTime::parse("2024-03-05T13:07:09"));
    EXPECT_EQ(local.hash(), KdsDateTime::fromMicrosSinceEpoch(kMarch5).hash());
    EXPECT_NE(local.hash(), utc.hash());

    // The result stays local, so the comparisons with utc below are across kinds and see only the
    // one microsecond between them.
    const auto later = local.addMicros(1);
    EXPECT_TRUE(local.isBefore(later));
    EXPECT_TRUE(later.isAfter(utc));
    EXPECT_EQ(later.compareInstant(utc), 1);
    EXPECT_EQ(later - utc, std::chrono::microseconds(1));
    EXPECT_EQ(utc - later, std::chrono::microseconds(-1));
    EXPECT_EQ(local.add(std::chrono::minutes(2)).microsSinceEpoch(), kMarch5 + 120 * kSecond);
    EXPECT_FALSE(local.add(std::chrono::minutes(2)).isUtc());
}

TEST_F(KdsDateTimeTest, Arithmetic_FloorsMillisAndSaturatesAtTheEnds) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // Division rounds down and not toward zero: -1 microsecond is millisecond -1, while 1999 is
    // millisecond 1.
    EXPECT_EQ(KdsDateTime::fromMicrosSinceEpoch(-1).millisSinceEpoch(), -1);
    EXPECT_EQ(KdsDateTime::fromMicrosSinceEpoch(1999).millisSinceEpoch(), 1);
    EXPECT_EQ(KdsDateTime::fromMillisSinceEpoch(-2).microsSinceEpoch(), -2000);
    // The factor of 1000 would overflow here, so the result stops at the nearest end of the range.
    EXPECT_EQ(KdsDateTime::fromMillisSinceEpoch(kMax).microsSinceEpoch(), kMax);
    EXPECT_EQ(KdsDateTime::fromMillisSinceEpoch(kMin).microsSinceEpoch(), kMin);
    EXPECT_EQ(KdsDateTime::fromMicrosSinceEpoch(kMax).addMicros(5).microsSinceEpoch(), kMax);
    EXPECT_EQ(KdsDateTime::fromMicrosSinceEpoch(kMin).addMicros(-5).microsSinceEpoch(), kMin);
    // The true difference is 2^64 - 1, which wrapped arithmetic would turn into -1. It is held at
    // the maximum instead, and the reverse difference at the minimum.
    EXPECT_EQ((KdsDateTime::fromMicrosSinceEpoch(kMax) - KdsDateTime::fromMicrosSinceEpoch(kMin)).count(), kMax);
    EXPECT_EQ((KdsDateTime::fromMicrosSinceEpoch(kMin) - KdsDateTime::fromMicrosSinceEpoch(kMax)).count(), kMin);
}

} // namespace
} // namespace kds
