/*
 * Turns a StarBitImage into a one-bit grey PNG held in memory, and can give it as Base64 text.
 * encode packs the dots into rows, compresses them with zlib and wraps header and data in chunks,
 * each with its length and checksum. A failed compression throws FormatError.
 */
#include "data/datasources/network/star_image_png.h"

#include <cstdint>
#include <vector>

#include <zlib.h>

#include "core/errors.h"

namespace kds {
namespace {

constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};

// Most significant byte first, as PNG requires: 302 becomes 00 00 01 2E.
void appendUint32(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>((value >> 24) & 0xFF));
    out.push_back(static_cast<char>((value >> 16) & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

void appendChunk(std::string& out, std::string_view type, std::string_view data) {
    appendUint32(out, static_cast<std::uint32_t>(data.size()));
    // Taken after the length is written, because the checksum covers the type and data but not the
    // length.
    const std::size_t crcStart = out.size();
    out.append(type);
    out.append(data);
    const auto* crcBytes = reinterpret_cast<const Bytef*>(out.data() + crcStart);
    appendUint32(out, static_cast<std::uint32_t>(crc32(0L, crcBytes, static_cast<uInt>(out.size() - crcStart))));
}

// Filter byte 0 and packed pixels per row; white dots set.
std::vector<Bytef> packedRows(const StarBitImage& image) {
    const std::size_t rowBytes = (static_cast<std::size_t>(image.width) + 7) / 8;
    // The zero fill already gives each row its filter byte and makes every pixel black, so the
    // loop sets only white bits.
    std::vector<Bytef> rows(static_cast<std::size_t>(image.height) * (rowBytes + 1), 0);
    for (int y = 0; y < image.height; ++y) {
        // Skips the filter byte. At width 10 a row takes 2 + 1 bytes, so the pixels of row 2 start
        // at 2 * 3 + 1 = 7.
        Bytef* row = rows.data() + static_cast<std::size_t>(y) * (rowBytes + 1) + 1;
        for (int x = 0; x < image.width; ++x)
            if (!image.isBlack(x, y)) row[x / 8] = static_cast<Bytef>(row[x / 8] | (0x80 >> (x % 8)));
    }
    return rows;
}

} // namespace

std::string StarImagePng::encode(const StarBitImage& image) {
    std::string header;
    appendUint32(header, static_cast<std::uint32_t>(image.width));
    appendUint32(header, static_cast<std::uint32_t>(image.height));
    header.push_back(1); // bit depth
    header.push_back(0); // colour type: grey
    header.push_back(0); // compression
    header.push_back(0); // filter method
    header.push_back(0); // no interlace

    const std::vector<Bytef> rows = packedRows(image);
    // The worst-case size goes in and compress2 replaces it with the real one, so only the first
    // compressedSize bytes of the buffer belong in IDAT.
    uLongf compressedSize = compressBound(static_cast<uLong>(rows.size()));
    std::vector<Bytef> compressed(compressedSize);
    if (compress2(compressed.data(), &compressedSize, rows.data(), static_cast<uLong>(rows.size()), Z_BEST_COMPRESSION) !=
        Z_OK)
        throw FormatError("Printed image could not be compressed");

    std::string png(kSignature);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT",
                std::string_view(reinterpret_cast<const char*>(compressed.data()), static_cast<std::size_t>(compressedSize)));
    appendChunk(png, "IEND", {});
    return png;
}

std::string StarImagePng::encodeBase64(const StarBitImage& image) { return base64(encode(image)); }

std::string StarImagePng::base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each group of three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form 24 bits, cut into four 6-bit indexes: "Man" gives 19, 22, 5, 46, which
        // is "TWFu".
        const std::uint32_t v = (static_cast<std::uint8_t>(bytes[i]) << 16) |
                                (static_cast<std::uint8_t>(bytes[i + 1]) << 8) | static_cast<std::uint8_t>(bytes[i + 2]);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    const std::size_t left = bytes.size() - i;
    if (left > 0) {
        // The missing low bytes count as zero and padding fills the group: "M" alone gives 19 and
        // 16, so "TQ==".
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << 16;
        if (left == 2) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(left == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

} // namespace kds
