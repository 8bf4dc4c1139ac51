#pragma once
// The order board's QML types, in the module "Kds.Board" 1.0:
//   OrderLaneModel: one lane's rows, plan and blink (ui/views/order_lane_model.h).
// Call once before any QML that imports the module is loaded.
namespace kds {

void registerOrderBoardQmlTypes();

} // namespace kds
