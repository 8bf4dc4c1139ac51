#include <gtest/gtest.h>

#include <vector>

#include "ui/screens/header_tap_guard.h"

namespace kds {
namespace {

// A header of one card, and a point on it and one beside it.
const QRectF kHeader(20, 8, 250, 60);
const QPointF kOnIt(140, 30);
const QPointF kBeside(400, 30);
const QRectF kOtherHeader(290, 8, 250, 60);

TEST(HeaderTapGuardTest, ATapOnTheBumpedHeadersAreaWithinHalfASecondActsOnNothing) {
    struct Tap {
        std::int64_t atMs;
        QRectF header;
        QPointF point;
        bool acts;
    };
    struct Case {
        const char* name;
        std::vector<Tap> taps;
    };
    const std::vector<Case> cases = {
        {"the first tap acts", {{1000, kHeader, kOnIt, true}}},
        {"a bounce at 250 ms", {{1000, kHeader, kOnIt, true}, {1250, kHeader, kOnIt, false}}},
        {"a bounce at 500 ms", {{1000, kHeader, kOnIt, true}, {1500, kHeader, kOnIt, false}}},
        {"a tap at 501 ms", {{1000, kHeader, kOnIt, true}, {1501, kHeader, kOnIt, true}}},
        {"a tap on another header meanwhile", {{1000, kHeader, kOnIt, true}, {1100, kOtherHeader, kBeside, true}}},
        // The ignored bounce does not lengthen the wait; the one at 600 ms acts.
        {"bounces, then a tap at 600 ms",
         {{1000, kHeader, kOnIt, true}, {1250, kHeader, kOnIt, false}, {1450, kHeader, kOnIt, false},
          {1600, kHeader, kOnIt, true}}},
        // A tap that acted elsewhere is the bump the next ones are measured against.
        {"after a bump elsewhere",
         {{1000, kHeader, kOnIt, true}, {1100, kOtherHeader, kBeside, true}, {1200, kHeader, kOnIt, true},
          {1300, kHeader, kOnIt, false}}},
        {"a clock set back", {{1000, kHeader, kOnIt, true}, {900, kHeader, kOnIt, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderTapGuard guard;
        for (std::size_t i = 0; i < c.taps.size(); ++i) {
            const Tap& tap = c.taps[i];
            EXPECT_EQ(guard.admit(tap.atMs, tap.header, tap.point), tap.acts) << "tap " << i;
        }
    }
}

} // namespace
} // namespace kds
