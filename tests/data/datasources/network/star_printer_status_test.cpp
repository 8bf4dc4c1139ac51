/*
 * Checks that the status block carries the finished-job counter in byte 7, and that countJobEnd
 * and reset move the whole block between its fresh and counted states.
 */
#include "data/datasources/network/star_printer_status.h"

#include <gtest/gtest.h>

namespace kds {
namespace {

TEST(StarPrinterStatus, CounterBitsSpreadOverBitsOneToThreeAndFiveToSix) {
    // The low three bits of n move up by one and the next two by two, leaving bit 4 clear: 9 is 8
    // + 1, giving 0x20 | 0x02 = 0x22.
    const std::pair<int, std::uint8_t> cases[] = {{0, 0x00}, {1, 0x02}, {7, 0x0E}, {8, 0x20}, {31, 0x6E},
                                                  {16, 0x40}, {9, 0x22}};
    for (const auto& [n, bits] : cases) {
        EXPECT_EQ(StarPrinterStatus::counterBits(n), bits) << "n = " << n;
        StarPrinterStatus status;
        for (int i = 0; i < n; ++i) status.countJobEnd();
        EXPECT_EQ(status.asb()[7], bits) << "n = " << n;
    }
}

TEST(StarPrinterStatus, AsbLayoutAndEndOfJobFlag) {
    StarPrinterStatus status;
    const StarPrinterStatus::Asb fresh = {0x23, 0x86, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(status.asb(), fresh);

    for (int i = 0; i < 33; ++i) status.countJobEnd();  // wraps 31 -> 0 -> 1
    EXPECT_EQ(status.counter(), 1);
    const StarPrinterStatus::Asb afterJobs = {0x23, 0x86, 0x02, 0, 0, 0, 0, 0x02, 0, 0, 0};
    EXPECT_EQ(status.asb(), afterJobs);

    status.reset();
    EXPECT_EQ(status.asb(), fresh);
}

} // namespace
} // namespace kds
