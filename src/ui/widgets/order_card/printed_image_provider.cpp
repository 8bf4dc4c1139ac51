/*
 * Gives QML the printed ticket image of an order. requestImage takes the order id out of the
 * requested address, asks the lookup for the Base64 text, decodes it as PNG and scales it to the
 * requested size. When the lookup has nothing or decoding fails, it logs the order id and returns
 * a null image. printedImageOf finds such a text in a list of orders.
 */
#include "ui/widgets/order_card/printed_image_provider.h"

#include <QByteArray>
#include <QImage>
#include <QUrl>

#include "core/log.h"

namespace kds {

PrintedImageProvider::PrintedImageProvider(Lookup lookup)
    : QQuickImageProvider(QQuickImageProvider::Image), _lookup(std::move(lookup)) {}

std::string PrintedImageProvider::orderIdOf(const QString& id) {
    // The card percent-encodes the order id in the address.
    const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
    // Cut first and decoded after: a slash inside the order id is still encoded at the cut, so
    // "a%2Fb/3" gives "a/b". An id without a slash is taken whole.
    return QUrl::fromPercentEncoding((slash < 0 ? id : id.left(slash)).toUtf8()).toStdString();
}

QImage PrintedImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const std::string orderId = orderIdOf(id);
    // An empty lookup function counts as having no image.
    const std::optional<std::string> base64 = _lookup ? _lookup(orderId) : std::nullopt;
    if (!base64) {
        logError("PrintedImageProvider: no printed image for order " + orderId);
        if (size) *size = QSize();
        return {};
    }
    QImage image;
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(*base64),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (decoded) image = QImage::fromData(decoded.decoded, "PNG");
    if (image.isNull()) {
        logError("PrintedImageProvider: cannot decode the printed image of order " + orderId);
        if (size) *size = QSize();
        return {};
    }
    // Qt expects the image's original size here, so it is set before scaling.
    if (size) *size = image.size();
    // With both sides given the image fits inside the box and keeps its proportions: 200 x 400
    // asked for as 100 x 100 becomes 50 x 100. With one side given the other follows; with neither
    // it stays as decoded.
    if (requestedSize.width() > 0 && requestedSize.height() > 0) {
        image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    } else if (requestedSize.width() > 0) {
        image = image.scaledToWidth(requestedSize.width(), Qt::SmoothTransformation);
    } else if (requestedSize.height() > 0) {
        image = image.scaledToHeight(requestedSize.height(), Qt::SmoothTransformation);
    }
    return image;
}

// The first order with the id decides; a later one with the same id is not looked at, even if the
// first has no image.
std::optional<std::string> printedImageOf(const std::vector<Order>& orders, const std::string& orderId) {
    for (const Order& order : orders) {
        if (order.id() != orderId) continue;
        const auto& image = order.printedImageBase64();
        if (!image || image->empty()) return std::nullopt;
        return *image;
    }
    return std::nullopt;
}

} // namespace kds
