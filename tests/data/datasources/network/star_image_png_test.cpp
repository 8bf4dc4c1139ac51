// PNG and Base64 form of decoded bit images.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>

#include "data/datasources/network/star_image_png.h"

namespace kds {
namespace {

// Fills the image row by row, one byte per pixel, with diagonal stripes rather than squares: row 0
// is black at x = 0, 5, 10 and row 1 at x = 1, 6, 11, because 7 + 3 = 10 divides by 5. The
// one-pixel shift per row makes swapped or skewed rows show up as wrong pixels.
StarBitImage checkerboard(int width, int height) {
    StarBitImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height))};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.black[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>((x * 7 + y * 3) % 5 == 0);
    return image;
}

TEST(StarImagePng, DecodesToTheSamePixels) {
    // Widths that fill whole bytes and ones that leave padding bits.
    for (const auto& [width, height] : {std::pair{576, 16}, std::pair{13, 9}, std::pair{1, 1}}) {
        const StarBitImage image = checkerboard(width, height);
        const std::string png = StarImagePng::encode(image);
        QImage decoded;
        ASSERT_TRUE(decoded.loadFromData(QByteArray(png.data(), static_cast<qsizetype>(png.size())), "PNG"));
        ASSERT_EQ(decoded.width(), width);
        ASSERT_EQ(decoded.height(), height);
        // Mismatches are counted and checked once per size, so a broken 576x16 image gives one
        // failure instead of up to 9216.
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const QRgb expected = image.isBlack(x, y) ? qRgba(0, 0, 0, 255) : qRgba(255, 255, 255, 255);
                if (decoded.pixel(x, y) != expected) ++wrong;
            }
        EXPECT_EQ(wrong, 0) << width << "x" << height;
    }
}

TEST(StarImagePng, Base64IsStandardWithPadding) {
    const struct {
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) EXPECT_EQ(StarImagePng::base64(c.bytes), c.expected) << c.expected;
    // The explicit length 4 keeps the NUL inside the string. FF FE 00 becomes "//4A", which needs
    // the standard alphabet's '/', and the lone 3F becomes "Pw==".
    EXPECT_EQ(StarImagePng::base64(std::string("\xFF\xFE\x00?", 4)), "//4APw==");

    const StarBitImage image = checkerboard(20, 8);
    const std::string base64 = StarImagePng::encodeBase64(image);
    const QByteArray png = QByteArray::fromBase64(QByteArray::fromStdString(base64));
    EXPECT_EQ(png.toStdString(), StarImagePng::encode(image));
}

} // namespace
} // namespace kds
