#pragma once
// Makes the settings page's C++ parts known to QML as module "Kds.Settings"
// 1.0: the creatable SettingsScreenController and SettingsIcon, and the
// singleton SettingsRules. Call once, before loading QML that imports it.
namespace kds {

void registerSettingsScreenQmlTypes();

} // namespace kds
