/*
 * Picks the body by precedence: an order with both printed text and items falls through to its
 * image, else its items.
 */
#include "ui/widgets/order_card/order_card_body.h"

namespace kds {

OrderCardBody orderCardBodyOf(const Order& order) {
    const auto& text = order.printedText();
    if (text && !text->empty() && order.items().empty()) return OrderCardBody::printedText;
    const auto& image = order.printedImageBase64();
    if (image && !image->empty()) return OrderCardBody::printedImage;
    return OrderCardBody::items;
}

} // namespace kds
