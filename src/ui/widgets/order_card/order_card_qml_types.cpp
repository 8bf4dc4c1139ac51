/*
 * Registers the card's QML types on the first call and returns early on later ones. The flag is a
 * plain bool, so calls belong on one thread.
 */
#include "ui/widgets/order_card/order_card_qml_types.h"

#include <QQmlEngine>

#include "ui/widgets/order_card/card_format.h"
#include "ui/widgets/order_card/card_icon_item.h"
#include "ui/widgets/order_card/card_text_item.h"

namespace kds {

void registerOrderCardQmlTypes() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    qmlRegisterType<CardTextItem>("Kds.Card", 1, 0, "CardText");
    qmlRegisterType<CardIconItem>("Kds.Card", 1, 0, "CardIcon");
    // The QML engine owns the object this returns and deletes it.
    qmlRegisterSingletonType<CardFormat>("Kds.Card", 1, 0, "CardFormat",
                                         [](QQmlEngine*, QJSEngine*) -> QObject* { return new CardFormat(); });
}

} // namespace kds
