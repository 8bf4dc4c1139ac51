#include "ui/views/order_board_qml_types.h"

#include <QtQml/qqml.h>

#include "ui/views/order_lane_model.h"

namespace kds {

void registerOrderBoardQmlTypes() {
    // A second call would only register the same type again.
    static const bool registered = [] {
        qmlRegisterType<OrderLaneModel>("Kds.Board", 1, 0, "OrderLaneModel");
        return true;
    }();
    (void)registered;
}

} // namespace kds
