/*
 * Keeps the job counter and end-of-job flag, and packs both into the 11-byte status block.
 */
#include "data/datasources/network/star_printer_status.h"

namespace kds {

void StarPrinterStatus::countJobEnd() {
    _counter = (_counter + 1) % counterModulus;
    _etbSeen = true;
}

void StarPrinterStatus::reset() {
    _counter = 0;
    _etbSeen = false;
}

std::uint8_t StarPrinterStatus::counterBits(int n) {
    // For n = 13, the low bits 5 become 0x0A and the high bit 8 becomes 0x20, giving 0x2A.
    const unsigned value = static_cast<unsigned>(n) % counterModulus;
    return static_cast<std::uint8_t>(((value & 0x07u) << 1) | ((value & 0x18u) << 2));
}

StarPrinterStatus::Asb StarPrinterStatus::asb() const {
    Asb block{};
    block[0] = 0x23;
    block[1] = 0x86;
    block[2] = _etbSeen ? 0x02 : 0x00;
    block[7] = counterBits(_counter);
    return block;
}

} // namespace kds
