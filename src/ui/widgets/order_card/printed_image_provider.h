#pragma once
// The printed ticket of an order as an image for QML:
// "image://printed/<orderId>/<hash>". The hash only changes the address when
// the order's image changes, so the engine's image cache never shows an old
// picture; the image itself is the live order's, decoded from its Base64 PNG
// at the time of the request.
//
// An order that is gone, or data that is not a decodable image, gives a null
// image and one log line. The card's Image must load synchronously
// (`asynchronous: false`, the default): the lookup reads the orders state,
// which lives on the interface's event loop.
#include <QQuickImageProvider>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/models/order.h"

namespace kds {

class PrintedImageProvider : public QQuickImageProvider {
public:
    // The provider id under which the engine knows this provider.
    static constexpr const char* kProviderId = "printed";

    // lookup: the printed image of the live order as standard Base64, none
    // when the order is gone or has no image.
    using Lookup = std::function<std::optional<std::string>(const std::string& orderId)>;

    explicit PrintedImageProvider(Lookup lookup);

    // id: "<orderId>/<hash>"; the order id (percent-encoded) is everything
    // before the last "/".
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    static std::string orderIdOf(const QString& id);

private:
    Lookup _lookup;
};

// The printed image of the order with that id among orders; none when the
// order is not there or carries no image.
std::optional<std::string> printedImageOf(const std::vector<Order>& orders, const std::string& orderId);

} // namespace kds
