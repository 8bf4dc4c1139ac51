/*
 * Makes four view-state and model classes creatable by name in QML that imports Kds.Board 1.0.
 */
#include "ui/views/order_board_qml_types.h"

#include <QtQml/qqml.h>

#include "ui/views/customer_display_view_state.h"
#include "ui/views/order_lane_model.h"
#include "ui/widgets/summary_bar/kds_search_bar_state.h"
#include "ui/widgets/summary_bar/summary_bar_model.h"

namespace kds {

// The registration is the initializer of a function-local static, which C++ runs once even with
// concurrent callers; later calls find it done and return.
void registerOrderBoardQmlTypes() {
    // A second call would only register the same type again.
    static const bool registered = [] {
        qmlRegisterType<OrderLaneModel>("Kds.Board", 1, 0, "OrderLaneModel");
        qmlRegisterType<SummaryBarModel>("Kds.Board", 1, 0, "SummaryBarModel");
        qmlRegisterType<KdsSearchBarState>("Kds.Board", 1, 0, "KdsSearchBarState");
        qmlRegisterType<CustomerDisplayViewState>("Kds.Board", 1, 0, "CustomerDisplayViewState");
        return true;
    }();
    (void)registered;
}

} // namespace kds
