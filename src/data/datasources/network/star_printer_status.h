#pragma once
// The emulated printer's status, shared by every connection on both ports, and
// its automatic status block (ASB). Standard library only.
//
// ASB, 11 bytes:
//   0      0x23
//   1      0x86
//   2      0x02 once an end of job was counted since the last reset, else 0x00
//          (the offline bit 0x08 is never set: the printer is always online)
//   3..6   0x00
//   7      print-end counter n (0..31) over bits 1-3 and 5-6:
//          ((n & 7) << 1) | ((n & 0x18) << 2)
//   8..10  0x00
#include <array>
#include <cstdint>

namespace kds {

class StarPrinterStatus {
public:
    static constexpr int counterModulus = 32;
    using Asb = std::array<std::uint8_t, 11>;

    int counter() const { return _counter; }
    bool etbSeen() const { return _etbSeen; }

    // One finished job (end-of-job byte): the counter advances, wrapping 31 -> 0.
    void countJobEnd();
    // ESC RS 'E': counter back to 0, end-of-job flag cleared.
    void reset();

    Asb asb() const;

    // Byte 7 of the ASB for counter value n (taken modulo 32).
    static std::uint8_t counterBits(int n);

private:
    int _counter = 0;
    bool _etbSeen = false;
};

} // namespace kds
