#pragma once
// Lower-case hexadecimal text of raw bytes (digests, HMACs).
#include <cstddef>
#include <string>

namespace kds {

inline std::string toLowerHex(const unsigned char* bytes, std::size_t length) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        hex.push_back(kHex[bytes[i] >> 4]);
        hex.push_back(kHex[bytes[i] & 0x0F]);
    }
    return hex;
}

} // namespace kds
