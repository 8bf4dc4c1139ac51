#pragma once
// The order card's C++ pieces for QML, module "Kds.Card" 1.0: CardText (text
// drawn with the card's shared layout), CardIcon (type icons) and the
// CardFormat singleton. Call once before loading QML that imports the
// module; calling again does nothing.
namespace kds {

void registerOrderCardQmlTypes();

} // namespace kds
