/*
 * Makes the two state classes creatable from QML. The registration sits in a static's initialiser,
 * so it runs once per process, even with concurrent callers.
 */
#include "ui/screens/main_screen_qml_types.h"

#include <QtQml/qqml.h>

#include "ui/screens/left_sidebar_state.h"
#include "ui/screens/main_screen_state.h"

namespace kds {

void registerMainScreenQmlTypes() {
    static const bool registered = [] {
        qmlRegisterType<MainScreenState>("Kds.Screens", 1, 0, "MainScreenState");
        qmlRegisterType<LeftSidebarState>("Kds.Screens", 1, 0, "LeftSidebarState");
        return true;
    }();
    (void)registered;
}

} // namespace kds
