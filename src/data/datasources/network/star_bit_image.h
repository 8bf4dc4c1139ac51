#pragma once
// A monochrome picture decoded from a bit-image print job: one dot is one
// pixel, every pixel black or white.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kds {

struct StarBitImage {
    int width = 0;
    int height = 0;
    // Row-major, width * height entries: 1 black, 0 white.
    std::vector<std::uint8_t> black;

    bool isBlack(int x, int y) const {
        return black[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] != 0;
    }
};

} // namespace kds
