#pragma once
// Makes the board dialogs' C++ parts known to QML as module "Kds.Dialogs" 1.0:
// the creatable QuantityOverrideState and the singleton BoardDialogText.
// Call once, before loading QML that imports the module.
namespace kds {

void registerBoardDialogQmlTypes();

} // namespace kds
