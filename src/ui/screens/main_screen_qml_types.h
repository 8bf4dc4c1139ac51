#pragma once

namespace kds {

// Registers the main screen's state types as Kds.Screens 1.0
// (MainScreenState, LeftSidebarState). Needs no application object; a second
// call does nothing.
void registerMainScreenQmlTypes();

} // namespace kds
