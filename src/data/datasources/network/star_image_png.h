#pragma once
// PNG form of a decoded bit image, as stored in an order's printedImageBase64.
//
// Format: 8-byte PNG signature, IHDR (colour type 0 grey, bit depth 1, no
// interlace), one IDAT holding the zlib stream of all rows (each row a filter
// byte 0 and the pixels packed 8 to a byte, most significant bit first, 1 =
// white), IEND. Every chunk carries its zlib crc32.
#include <string>
#include <string_view>

#include "data/datasources/network/star_bit_image.h"

namespace kds {

class StarImagePng {
public:
    // The PNG file bytes. Throws FormatError when compression fails.
    static std::string encode(const StarBitImage& image);
    // encode, then standard Base64 with "=" padding.
    static std::string encodeBase64(const StarBitImage& image);
    // Standard Base64 (RFC 4648 alphabet, "=" padding).
    static std::string base64(std::string_view bytes);
};

} // namespace kds
