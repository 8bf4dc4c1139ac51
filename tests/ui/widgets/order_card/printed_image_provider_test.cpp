/*
 * Checks an image provider fed by a lookup callback: the fixture answers with base64 text from a
 * map and records the ids asked for, and a good image must decode without logging, while a failure
 * gives a null image, an invalid size and one log line.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <map>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "ui/widgets/order_card/printed_image_provider.h"

namespace kds {
namespace {

std::string pngBase64(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

class PrintedImageProviderTest : public ::testing::Test {
protected:

    // The lambda holds only this and reads the members when called, so it may name members
    // declared below it as long as no image is requested before the fixture is built.
    PrintedImageProvider provider{[this](const std::string& orderId) -> std::optional<std::string> {
        asked.push_back(orderId);
        auto found = images.find(orderId);
        if (found == images.end()) return std::nullopt;
        return found->second;
    }};
    std::map<std::string, std::string> images;
    std::vector<std::string> asked;
    test::LogCapture log;
};

TEST_F(PrintedImageProviderTest, DecodesTheLiveOrdersImageByItsId) {
    images["o/1 x"] = pngBase64(40, 80);
    QSize size;
    const QImage image = provider.requestImage("o%2F1%20x/0123abcd", &size, QSize());
    EXPECT_EQ(asked, std::vector<std::string>({"o/1 x"})) << "the id is percent-decoded, the hash dropped";
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(size, QSize(40, 80));
    EXPECT_EQ(image.pixelColor(3, 3), QColor(Qt::red));
    EXPECT_TRUE(log.lines().empty());

    // A requested width keeps the aspect ratio; the reported size stays the original.
    const QImage scaled = provider.requestImage("o%2F1%20x/0123abcd", &size, QSize(20, 0));
    // 80 * 20 / 40 = 40: the height follows from the width, and the requested 0 is not taken
    // literally.
    EXPECT_EQ(scaled.size(), QSize(20, 40));
    EXPECT_EQ(size, QSize(40, 80));
}

TEST_F(PrintedImageProviderTest, GoneOrUndecodableImagesAreNullWithOneLogLine) {
    images["bad"] = "not base64 at all!";
    images["notpng"] = QByteArray("GIF89a plain bytes").toBase64().toStdString();
    // 40 base64 characters decode to 30 bytes, which end inside the PNG header chunk (8 + 25
    // bytes), so it is the image decoding that fails here.
    images["cut"] = pngBase64(10, 10).substr(0, 40);
    for (const char* id : {"gone/h", "bad/h", "notpng/h", "cut/h"}) {
        SCOPED_TRACE(id);
        log.clear();
        // Starts valid, so the check below proves that a failure resets the size.
        QSize size(1, 1);
        EXPECT_TRUE(provider.requestImage(id, &size, QSize()).isNull());
        EXPECT_FALSE(size.isValid());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].rfind("PrintedImageProvider: ", 0), 0u) << log.lines()[0];
    }
}

} // namespace
} // namespace kds
