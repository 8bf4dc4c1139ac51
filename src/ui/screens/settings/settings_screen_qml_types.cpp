/*
 * Registers the settings page's C++ types with QML as module Kds.Settings 1.0; a static flag makes
 * repeated calls return at once.
 */
#include "ui/screens/settings/settings_screen_qml_types.h"

#include <QQmlEngine>

#include "ui/screens/settings/settings_icon_item.h"
#include "ui/screens/settings/settings_rules_object.h"
#include "ui/screens/settings/settings_screen_controller.h"

namespace kds {

void registerSettingsScreenQmlTypes() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    qmlRegisterType<SettingsScreenController>("Kds.Settings", 1, 0, "SettingsScreenController");
    qmlRegisterType<SettingsIconItem>("Kds.Settings", 1, 0, "SettingsIcon");
    // The callback runs when an engine first needs the singleton. That engine then owns the
    // returned object and deletes it, so nothing here keeps the pointer.
    qmlRegisterSingletonType<SettingsRulesObject>(
        "Kds.Settings", 1, 0, "SettingsRules", [](QQmlEngine*, QJSEngine*) -> QObject* { return new SettingsRulesObject(); });
}

} // namespace kds
