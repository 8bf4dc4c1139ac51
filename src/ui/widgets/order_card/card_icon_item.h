#pragma once
// CardIcon in QML: the order card's small type icons, drawn as plain shapes
// (no icon font ships with the application). `name` is the Material icon name
// the card asks for ("restaurant", "shopping_bag_outlined", "delivery_dining",
// "directions_car", "drive_eta", "receipt_long", "storefront"); any other name
// draws a dot. The glyph is drawn on a 24-unit grid scaled to the item.
#include "ui/widgets/glyph_icon_item.h"

namespace kds {

class CardIconItem : public GlyphIconItem {
    Q_OBJECT

public:
    explicit CardIconItem(QQuickItem* parent = nullptr);
};

} // namespace kds
